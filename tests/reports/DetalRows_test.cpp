// The report's detail list returns the rows of its restrictions as first
// written, for random restrictions, periods and readers, embedded and on the
// server.
#include "reports/dmRep.h"
#include "reports/fmReport.h"

#include "core/Session.h"
#include "core/Users.h"
#include "core/dm.h"
#include "core/dmUsers.h"
#include "support/SearchData.h"

#include <gtest/gtest.h>

namespace {

using searchData::Chooser;

// Fixture for the detail-list comparison. SetUp opens the data module's connection with the base
// fixture's params(), creates the users module, begins a session and loads user 1 into it as the
// current user, then builds the report window whose OgrRecs the test draws from. TearDown deletes
// the window first, ends the session, deletes the two modules and then runs the base teardown.
class DetalRowsBase : public searchData::RowsTest {
protected:
    void SetUp() override
    {
        RowsTest::SetUp();
        dm = new Tdm;
        dm->db.beforeConnect = nullptr;
        dm->db.setParams(params());
        dm->db.connect();
        dm->qryMain.open();
        dmUsers = new TdmUsers;
        TSession::begin();
        UserRights = new TUsers;
        // Needs the session begun just above, so TSession::begin must come first.
        UserRights->GetUser(1, TSession::required().CurrentUser);
        w = new TfmReport;   // it sets out the restrictions
    }
    void TearDown() override
    {
        delete w;
        TSession::end();
        delete dmUsers;
        delete dm;
        RowsTest::TearDown();
    }
    TfmReport* w = nullptr;
};

// Runs every test twice: the false instance embedded, the true one on the server (see the two
// instantiations below).
class DetalRows : public testing_support::OnServerOrNot<DetalRowsBase> {};

// For each reader, twelve random reports: `now` gets the restriction lines as built today, and
// `before` gets the same lines with " + 0 in (" turned back into " in (". Both detail queries must
// return the same rows.
TEST_P(DetalRows, RestrictionsReturnTheRowsOfBefore)
{
    Chooser c(41);
    for (const searchData::Reader& r : readers)
        for (int i = 0; i < 12; ++i) {
            TRepParams now;
            now.Razrez = MakeRazrezRecs()[0];
            now.Money = c.chance(70);
            now.From = QDate(2024, 1, 1).addDays(c.between(0, 600));   // the payments' two years
            now.To = now.From.addDays(c.between(30, 700));
            now.RecFilter = r.visibility.Clause();
            TRepParams before = now;
            // The count is 1 or 2, less 1 half the time, so a report has zero, one or two
            // restriction lines.
            for (int n = c.between(1, 2) - (c.chance(50) ? 1 : 0); n > 0; --n) {
                // The memberships (the last two) half the time.
                const int last = int(w->OgrRecs.size()) - 1;
                // Half the time only the last two restrictions are chosen; otherwise any of them.
                const TOgrRec& o = w->OgrRecs[size_t(c.chance(50) ? c.between(last - 1, last) : c.between(0, last))];
                QStringList ids;
                for (int k = c.between(1, 3); k > 0; --k) ids << QString::number(c.key(k == 1 ? 25 : 6));
                const QString line = (now.Money ? o.PrefixOplata : o.PrefixSdelka) + ids.join(", ")
                                     + (now.Money ? o.SuffixOplata : o.SuffixSdelka);
                now.OgrLines << line;
                // The only difference between the two lines is this replacement. A line without "
                // + 0 in (" is the same in both lists.
                before.OgrLines << QString(line).replace(" + 0 in (", " in (");
            }
            expectSameRows(DetalSql(now).join('\n'), DetalSql(before).join('\n'),
                           r.caption.toStdString() + " " + now.OgrLines.join(' ').toStdString());
        }
    // Guards against a seed whose random reports mostly return no rows, which would make the
    // comparison prove little.
    EXPECT_GT(nonEmpty, 30);
}

INSTANTIATE_TEST_SUITE_P(Embedded, DetalRows, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OnServer, DetalRows, ::testing::Values(true));

} // namespace
