// The client search, the calendar, the reminder and the card's detail sets
// return the rows of the statements as first built (SearchBefore.h), for
// random inputs and every kind of reader, embedded and on the server.
#include "testing/SearchBefore.h"
#include "clients/KlientCalendar.h"
#include "clients/KlientQuery.h"
#include "clients/dmKl.h"
#include "support/SearchData.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

using searchData::Chooser;

// Each test runs twice, with the parameter false and then true, as the two instantiations at the
// end set it up. The members readers, db, nonEmpty and expectSameRows come from the RowsTest base.
class SearchRows : public testing_support::OnServerOrNot<searchData::RowsTest> {};

// Parts of the texts the demo writes, common and rare, and some it never writes.
const QStringList kTexts{"о", "е", "а", "и", "1", "ООО", "Вектор", "ст", "495", "@", ".example", "SN", "12",
                         "Дилер", "Пост", "\"", "zz"};

// One to four inputs of the page, each set at random.
TKlientQueryInput randomInput(Chooser& c)
{
    using Set = std::function<void(TKlientQueryInput&, Chooser&)>;
    // Each entry fills one input, or a group of inputs that only make sense together, such as a
    // range's two ends or a group list with its mode. The list is static, so it is built once and
    // shared by every call.
    static const QList<Set> inputs{
        [](auto& in, auto& c) { in.company = c.pick(kTexts); },
        [](auto& in, auto& c) { in.address = c.pick(kTexts); },
        [](auto& in, auto& c) { in.fax = c.pick(kTexts); },
        [](auto& in, auto& c) { in.city = c.pick(kTexts); },
        [](auto& in, auto& c) { in.www = c.pick(kTexts); },
        [](auto& in, auto& c) { in.idCountry = c.key(5); },
        [](auto& in, auto& c) { in.idRegion = c.key(25); },
        [](auto& in, auto& c) { in.idPersp = c.key(3); },
        [](auto& in, auto& c) { in.idUser = c.key(7); },
        [](auto& in, auto& c) { in.idOtdel = c.key(3); },
        [](auto& in, auto& c) { in.idReklama = c.key(5); },
        [](auto& in, auto& c) { in.idReklama2 = c.key(11); },
        [](auto& in, auto& c) { in.idSegment = c.key(5); },
        [](auto& in, auto& c) { in.idSegment2 = c.key(14); },
        [](auto& in, auto& c) { in.regFrom = c.maybeDate(100); in.regTo = c.maybeDate(60); },
        [](auto& in, auto& c) { in.contact = c.pick(kTexts); },
        [](auto& in, auto& c) { in.title = c.pick(kTexts); },
        [](auto& in, auto& c) { in.dep = c.pick(kTexts); },
        [](auto& in, auto& c) { in.phone = c.pick(kTexts); },
        [](auto& in, auto& c) { in.email = c.pick(kTexts); },
        [](auto& in, auto& c) { in.comm = c.pick(kTexts); },
        [](auto& in, auto& c) { in.idContactUser = c.key(7); },
        [](auto& in, auto& c) {
            // One to three keys are appended, each drawn on its own, so the list can hold the same
            // key twice. The mode is drawn from 0 to 2.
            for (int n = c.between(1, 3); n > 0; --n) in.glGroups.append(c.key(6));
            in.glMode = c.between(0, 2);
        },
        [](auto& in, auto& c) {
            for (int n = c.between(1, 3); n > 0; --n) in.locGroups.append(c.key(25));
            in.locMode = c.between(0, 2);
        },
        [](auto& in, auto& c) { in.idGrTovar = c.key(6); },
        [](auto& in, auto& c) { in.idTovar = c.key(19); },
        [](auto& in, auto&) { in.priznak1 = true; },
        [](auto& in, auto&) { in.priznak2 = true; },
        [](auto& in, auto&) { in.oplachen = true; },
        [](auto& in, auto& c) { in.tovarNumber = c.pick(kTexts); in.numberBack = c.chance(50); },
        [](auto& in, auto& c) { in.tovRegBegin = c.maybeDate(80); in.tovRegEnd = c.maybeDate(60); },
        [](auto& in, auto&) { in.back = true; },
        [](auto& in, auto&) { in.tovarInSdelka = true; },
        [](auto& in, auto& c) { in.sdName = c.pick(kTexts); },
        [](auto& in, auto& c) { in.idSdStatus = c.key(3); },
        [](auto& in, auto& c) { in.idSdUser = c.key(7); },
        [](auto& in, auto& c) { in.idSdType = c.key(3); },
        [](auto& in, auto& c) { in.idSdOtkaz = c.key(7); },
        [](auto& in, auto& c) { in.idSdPrichina = c.key(4); },
        [](auto& in, auto& c) { in.idSdPrichina2 = c.key(8); },
        [](auto& in, auto& c) {
            in.sdFrom = c.maybeDate(80);
            in.sdTo = c.maybeDate(60);
            in.sdByBegin = c.chance(50);
        },
        [](auto& in, auto& c) { in.dogNum = c.pick(QStringList{"/25", "1", "\""}); },
        [](auto& in, auto& c) { in.dogComm = c.pick(kTexts); },
        [](auto& in, auto& c) { in.dogSkidka = fw::Currency::fromScaled(c.pick(QList<qint64>{0, 30000, 50000, 55000})); },
        [](auto& in, auto& c) { in.idDogUser = c.key(7); },
        [](auto& in, auto& c) {
            in.dogSrokBegin = c.maybeDate(80);
            in.dogSrokEnd = c.maybeDate(60);
            in.dogSrokByBegin = c.chance(50);
        },
        [](auto& in, auto& c) { in.dogDateBegin = c.maybeDate(80); in.dogDateEnd = c.maybeDate(60); },
    };
    TKlientQueryInput in;
    // Setters are picked with replacement, so the same one can run twice. A repeated text or key
    // setter overwrites its field, while a repeated group setter appends more keys and redraws the
    // mode.
    for (int n = c.between(1, 3); n > 0; --n) c.pick(inputs)(in, c);
    return in;
}

TEST_P(SearchRows, ClientSearchReturnsTheRowsOfBefore)
{
    // One Chooser, built from the fixed number 38, is shared by the loops over all readers. Each
    // reader therefore gets its own run of draws rather than a repeat of the first reader's.
    Chooser c(38);
    for (const searchData::Reader& r : readers)
        for (int i = 0; i < 60; ++i) {
            TKlientQueryInput in = randomInput(c);
            // When a department is chosen, its user list is filled from the database before either
            // statement is built. Both statements then read the same otdelUsers.
            if (in.idOtdel) in.otdelUsers = WithOtdelUsers(db, {TVisibility::Otdel, *in.idOtdel, {}}).users;
            // The reader's visibility is passed as both arguments. The statement of before gets it
            // mapped through searchData::before. The lines are joined into one text, and the label
            // "caption #i" names the failing draw.
            const QString now = KlientQuerySql(in, r.visibility, r.visibility).join('\n');
            const QString before = searchBefore::KlientQuerySql(in, searchData::before(r.visibility),
                                                                searchData::before(r.visibility)).join('\n');
            expectSameRows(now, before, r.caption.toStdString() + QString(" #%1").arg(i).toStdString());
        }
    // The inputs found rows often enough to tell the statements apart.
    EXPECT_GT(nonEmpty, 100);
}

TEST_P(SearchRows, CalendarReminderAndCardDetailsReturnTheRowsOfBefore)
{
    Chooser c(39);
    for (const searchData::Reader& r : readers) {
        for (int i = 0; i < 25; ++i) {
            TCalendarFilter f;
            f.from = c.maybeDate(100);
            // In most draws the range ends 0 to 60 days after from. Otherwise the end is drawn on
            // its own and may fall before from.
            f.to = c.chance(70) ? f.from.addDays(c.between(0, 60)) : c.maybeDate(100);
            f.show = c.between(0, 2);
            // Each filter is either a drawn key or -1, so the statements are compared both with
            // the filter and without it.
            f.idUser = c.chance(50) ? c.key(7) : -1;
            f.idHistType = c.chance(30) ? c.key(6) : -1;
            f.note = c.maybeText(kTexts, 15);
            expectSameRows(CalendarSql(r.visibility, f).join('\n'),
                           searchBefore::CalendarSql(searchData::before(r.visibility), f).join('\n'),
                           "calendar " + r.caption.toStdString());
        }
        const TCardDetailSql now = CardDetailSql(r.visibility);
        // The six detail lists are paired with the result of before by index k. Their order here
        // must match the order searchBefore::CardDetailSql returns.
        const QList<QStringList> details{now.Hist, now.Plan, now.Contacts, now.Sales, now.Sdelka, now.Dog};
        const QList<QStringList> before = searchBefore::CardDetailSql(searchData::before(r.visibility));
        // The statements are built once per reader and then run for seven customer keys, each
        // bound as the idCust parameter.
        for (int idCust : {1, 2, 3, 77, 900001, 900002, 900003})
            for (qsizetype k = 0; k < details.size(); ++k)
                expectSameRows(details[k].join('\n'), before[k].join('\n'), "card " + r.caption.toStdString(),
                               {{"idCust", idCust}});
    }
    // The reminder statement takes no reader, so it is checked once, outside the reader loop. Each
    // of the 40 runs binds a drawn user and a drawn date with a random hour and minute.
    for (int i = 0; i < 40; ++i) {
        const QDateTime now(c.maybeDate(100), QTime(c.between(0, 23), c.between(0, 59)));
        const QList<QPair<QString, fw::Value>> params{{"idUser", c.key(7)}, {"DateCr", now}};
        expectSameRows(BudilSql().join('\n'), searchBefore::kBudilSql.join('\n'), "reminder", params);
    }
    EXPECT_GT(nonEmpty, 100);
}

INSTANTIATE_TEST_SUITE_P(Embedded, SearchRows, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OnServer, SearchRows, ::testing::Values(true));

} // namespace
