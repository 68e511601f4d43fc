// The deals list returns the rows of its statement as first built
// (SearchBefore.h) in every mode, for random filters and every kind of reader,
// embedded and on the server.
#include "testing/SearchBefore.h"
#include "deals/SdelkaSearch.h"
#include "support/SearchData.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

using searchData::Chooser;

// Runs once embedded and once on the server, as chosen by the two instantiations below.
class SdelkaRows : public testing_support::OnServerOrNot<searchData::RowsTest> {};

// A mode and one to four filters, each set at random.
TSdelkaSearch randomSearch(Chooser& c)
{
    using Set = std::function<void(TSdelkaSearch&, Chooser&)>;
    // Each entry sets one filter or group of filters of a search, drawing its values from the
    // chooser; the lists hold both keys that exist and ones that match nothing.
    static const QList<Set> filters{
        [](auto& f, auto& c) { f.IdCust = c.pick(QList<int>{1, 2, 3, 77, 900001, 900002, 900003}); },
        [](auto& f, auto& c) { f.IdDog = c.key(60); },
        [](auto& f, auto& c) { f.Name = c.pick(QStringList{"Пост", "\"", "а", "Ничья", "zz"}); },
        [](auto& f, auto& c) { f.IdUser = c.key(7); },
        [](auto& f, auto& c) { f.IdSdelkaSt = c.key(3); },
        [](auto& f, auto& c) { f.IdPrichina = c.key(4); },
        [](auto& f, auto& c) { f.IdPrichina2 = c.key(8); },
        [](auto& f, auto& c) {
            // The date column is picked from the first three SdDate values, and either end of the
            // range may be left unset.
            f.SdDateColumn = TSdelkaSearch::SdDate(c.between(0, 2));
            f.SdFrom = c.maybeDate(80);
            // Half the time, when From is set, To lies 0 to 90 days after it; otherwise To is
            // drawn on its own and may fall before From.
            f.SdTo = c.chance(50) && f.SdFrom.isValid() ? f.SdFrom.addDays(c.between(0, 90)) : c.maybeDate(60);
        },
        [](auto& f, auto& c) { f.IdSdelkaType = c.key(3); },
        [](auto& f, auto& c) { f.IdOtkaz = c.key(7); },
        [](auto& f, auto&) { f.PlanNotFact = true; },
        [](auto& f, auto& c) { f.EtSdEtap = c.key(4); },
        [](auto& f, auto& c) { f.EtSdUser = c.key(7); },
        [](auto& f, auto& c) {
            f.EtDateColumn = TSdelkaSearch::EtDate(c.between(0, 2));
            f.EtFrom = c.maybeDate(80);
            f.EtTo = c.maybeDate(60);
        },
        [](auto& f, auto& c) { f.EtSdState = c.chance(50) ? TSdelkaSearch::Open : TSdelkaSearch::Closed; },
        [](auto& f, auto& c) { f.EtEtEtap = c.key(4); },
        [](auto& f, auto& c) { f.EtEtUser = c.key(7); },
        [](auto& f, auto& c) { f.EtEtState = c.chance(50) ? TSdelkaSearch::Open : TSdelkaSearch::Closed; },
        [](auto& f, auto& c) { f.IdGrTovar = c.key(6); },
        [](auto& f, auto& c) { f.IdTovar = c.key(19); },
    };
    // A search starts from default filters, so a pick of no setters tests the mode alone.
    TSdelkaSearch f;
    f.Regim = c.between(0, 2);
    // Setters are drawn from the list and applied in turn; if one is drawn twice, its later values
    // replace the earlier ones.
    for (int n = c.between(0, 4); n > 0; --n) c.pick(filters)(f, c);
    return f;
}

// Compares the current statement with the one in SearchBefore.h for every reader, 40 random
// searches each.
TEST_P(SdelkaRows, EveryModeReturnsTheRowsOfBefore)
{
    Chooser c(40);
    for (const searchData::Reader& r : readers)
        for (int i = 0; i < 40; ++i) {
            TSdelkaSearch f = randomSearch(c);
            // The reader's visibility goes into the search and, through searchData::before, into
            // the older builder, so both statements see the same records.
            f.Rec = r.visibility;
            // The trace names the reader, the mode and the search's index, so a failing search can
            // be found again.
            expectSameRows(SdelkaSearchSql(f).join('\n'),
                           searchBefore::SdelkaSearchSql(f, searchData::before(r.visibility)).join('\n'),
                           r.caption.toStdString() + QString(" mode %1 #%2").arg(f.Regim).arg(i).toStdString());
        }
    // Requires more than 100 comparisons to have counted in nonEmpty, so the suite cannot pass
    // only on searches that matched nothing.
    EXPECT_GT(nonEmpty, 100);
}

// The parameter is false for the embedded reader and true for the server.
INSTANTIATE_TEST_SUITE_P(Embedded, SdelkaRows, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OnServer, SdelkaRows, ::testing::Values(true));

} // namespace
