/*
 * Tests the calendar page of the clients window and the reminder check against the test database.
 * The fixture logs in, grants rights, builds the data module and the calendar, and inserts one
 * customer; helpers then add history rows for it and read back what the calendar query lists.
 * Tests drive the page through its filter controls, refresh calls, keyboard and mouse, and check
 * the query rows, the stored columns and the card requests recorded through the GoToKar hook.
 * Reminder tests run TBudilCheck until its finished signal while a timer polls for the reminder
 * window and answers it. The global windows fmBudil and fmSelectItem are shared, and tests or
 * TearDown delete them.
 */
#include "clients/ClientFixture.h"

#include "clients/Budil.h"
#include "clients/KlientCalendar.h"
#include "clients/KlientHost.h"
#include "clients/dmKl.h"
#include "controls/DateEdit.h"
#include "core/FormParts.h"
#include "core/Users.h"
#include "core/fmSelectItem.h"
#include "db/DbError.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ScriptedDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records one request to open the card (customer, record, contacts id and card page), so tests can
// compare what the calendar or the reminder asked for.
struct CardCall {
    int idCust = 0, idRecord = 0, idContacts = 0;
    QString page;
};

// Fixture for the calendar tests: one customer owned by the current user, a data module and a
// calendar whose card hook only records calls.
class CalendarPage : public LoggedInTest {
protected:
    // Receives the captions the data module sets; tests read calendarCaptions from it.
    CaptionHost host;
    // Scripted answers for confirm and error dialogs; tests queue what they expect and can check
    // how many are still pending.
    fw::ScriptedDialogs dialogs;
    TdmKl* kl = nullptr;
    TKlientCalendar* cal = nullptr;
    int idCust = 0;
    QDate today;
    // Each GoToKar call from the calendar is appended here in call order.
    QList<CardCall> cardCalls;

    void SetUp() override
    {
        LoggedInTest::SetUp();
        // Department rows visible; add, edit and delete own rows.
        Grant({1020, 1016, 1017, 1018, 1054});
        kl = new TdmKl(&host);
        AskTheUser(*kl);   // as the clients window does
        cal = new TKlientCalendar;
        // The hook returns true without opening anything, so card navigation can be checked
        // without a card window.
        cal->GoToKar = [this](int c, int r, int k, const QString& p) {
            cardCalls << CardCall{c, r, k, p};
            return true;
        };
        // Taken from the server clock, so the default period and the inserted rows agree with the
        // database's idea of today.
        today = GetServerDate().date();
        // Every row added by addHist hangs on this customer, so the Company column of the calendar
        // always reads "Альфа".
        idCust = db.executeProcedure("ID_CUST").asInt();
        db.execute("insert into Customer (idCust, idUser, company) values (:id, :u, 'Альфа')",
                   {{"id", idCust}, {"u", me.IdUser}});
    }
    // Tears down in reverse order of use: the reminder window first, then the calendar, then the
    // data module it reads from.
    void TearDown() override
    {
        // data() is null when no reminder window exists, and deleting null does nothing.
        delete fmBudil.data();
        delete cal;
        delete kl;
        LoggedInTest::TearDown();
    }
    // Inserts one history row for the fixture customer and returns its new id. History "-" makes a
    // plan and "+" a history note, budil "+" marks a reminder, and owner -2 stands for the current
    // user. Access is always '+' and Prior always '-'; tests change Prior afterwards where they
    // need it. Example: addHist(at, "-", "+") gives the current user's plan with a reminder at
    // time at.
    int addHist(const QDateTime& at, const QString& history, const QString& budil = "-", int owner = -2,
                const QString& note = "", int type = 0)
    {
        const int id = db.executeProcedure("ID_HIST").asInt();
        db.execute("insert into history (idHist, idCust, idUser, DateCr, History, Access, Budil, Prior, Note, "
                   "idHistType) values (:id, :c, :u, :d, :h, '+', :b, '-', :n, :t)",
                   {{"id", id}, {"c", idCust}, {"u", owner == -2 ? me.IdUser : owner}, {"d", at}, {"h", history},
                    {"b", budil}, {"n", note}, {"t", type}});
        return id;
    }
    // Collects idHist of every calendar row in the query's own order; it leaves the cursor at the
    // end, so tests locate a row before acting on it.
    QList<int> listed()
    {
        QList<int> ids;
        fw::Query& q = kl->qryCal;
        for (q.first(); !q.eof(); q.next()) ids << q.fieldByName("idHist").asInteger();
        return ids;
    }
    // Only sets the two date edits; the calendar is not refreshed until RefreshCalendar or a
    // showing.
    void period(const QDate& from, const QDate& to)
    {
        cal->deCalFrom->SetDate(from);
        cal->deCalTo->SetDate(to);
    }
    // Reads one column straight from the table, bypassing the calendar query, so it shows what was
    // really posted.
    QString stored(const QString& column, int idHist)
    {
        return db.selectValue(QString("select %1 from history where idHist = %2").arg(column).arg(idHist)).asString();
    }
};

// Checks the period bounds: with 1–31 March 2024, a plan at 29 February 23:59 and one at 1 April
// 00:00 are left out, while 1 March 00:00 and 31 March 14:00 are both listed, so the whole last
// day counts.
TEST_F(CalendarPage, ListsThePeriodWholeLastDayIncluded)
{
    const QDate from(2024, 3, 1), to(2024, 3, 31);
    const int before = addHist(QDateTime(from.addDays(-1), QTime(23, 59)), "-");
    const int first = addHist(QDateTime(from, QTime(0, 0)), "-");
    const int lastDay = addHist(QDateTime(to, QTime(14, 0)), "-");
    const int after = addHist(QDateTime(to.addDays(1), QTime(0, 0)), "-");
    const int note = addHist(QDateTime(to, QTime(10, 0)), "+");

    // Defaults: today, plans, the current user.
    EXPECT_EQ(cal->deCalFrom->Date(), today);
    // Index 1 of the show group lists plans, index 0 history notes, index 2 both.
    EXPECT_EQ(cal->rgCalShow->itemIndex(), 1);
    EXPECT_EQ(cal->dblcCalUser->keyValue(), fw::Value(me.IdUser));

    period(from, to);
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({first, lastDay}));
    cal->rgCalShow->setItemIndex(0);
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({note}));
    cal->rgCalShow->setItemIndex(2);
    cal->RefreshCalendar();
    // In the "both" mode, rows come in date order: 1 March, then the note at 31 March 10:00, then
    // the plan at 14:00.
    EXPECT_EQ(listed(), QList<int>({first, note, lastDay}));
    EXPECT_EQ(kl->qryCal.fieldByName("Company").asString(), "Альфа");
    // These two rows exist only to be absent from every list.
    Q_UNUSED(before);
    Q_UNUSED(after);
    // The count button puts the number of listed rows into the caption: three rows in the "both"
    // mode give "Календарь (3)".
    cal->tbCalKolvoClick();
    EXPECT_EQ(host.calendarCaptions.last(), "Календарь (3)");
}

TEST_F(CalendarPage, UserTypeAndTextFilters)
{
    const QDateTime at(today, QTime(12, 0));
    const int mine = addHist(at, "-", "-", -2, "Позвонить директору", 0);
    const int theirs = addHist(at.addSecs(60), "-", "-", colleague.IdUser, "Отправить счёт", 0);
    const int typed = addHist(at.addSecs(120), "-", "-", -2, "Встреча \"в офисе\"", 0);
    db.execute("insert into HistType (idHistType, HistType) values (5, 'Звонок')");
    db.execute(QString("update history set idHistType = 5 where idHist = %1").arg(typed));
    // Closing the type list makes it re-read HistType, so the new type 5 can be picked and shown.
    dm->qryHiType.close();
    // The first showing refreshes with the defaults, so only the current user's two plans appear.
    cal->tsCalShow();
    EXPECT_EQ(listed(), QList<int>({mine, typed}));

    // An empty key removes the user filter, and the colleague's plan appears as well.
    cal->dblcCalUser->setKeyValue(fw::Value());
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({mine, theirs, typed}));

    cal->dblcCalTypeHist->setKeyValue(5);
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({typed}));
    EXPECT_EQ(kl->qryCal.fieldByName("HistType").asString(), "Звонок");

    cal->dblcCalTypeHist->setKeyValue(fw::Value());
    // The search text keeps its double quotes and still finds the note that contains them.
    cal->deCalNote->setText("\"в офисе\"");
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({typed}));
    // Upper-case "СЧЁТ" finds the note "счёт", so the text filter ignores case.
    cal->deCalNote->setText("СЧЁТ");
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({theirs}));
}

// Esc empties the user and type filters, so all users' plans can be listed; a click on
// "Фамилия" brings the current user back.
TEST_F(CalendarPage, FiltersAreEmptiedWithEscAndTheUserLabelRestoresTheUser)
{
    const QDateTime at(today, QTime(12, 0));
    const int mine = addHist(at, "-");
    const int theirs = addHist(at.addSecs(60), "-", "-", colleague.IdUser);
    cal->tsCalShow();
    cal->show();
    // A type is set first so that Esc on the type combo has something to empty.
    cal->dblcCalTypeHist->setKeyValue(0);
    for (QWidget* combo : {static_cast<QWidget*>(cal->dblcCalUser), static_cast<QWidget*>(cal->dblcCalTypeHist)}) {
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Escape);
    }
    EXPECT_TRUE(cal->dblcCalUser->keyValue().isNull());
    EXPECT_TRUE(cal->dblcCalTypeHist->keyValue().isNull());
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({mine, theirs}));

    // A click on the user label refills the current user even though the combo was emptied.
    QTest::mouseClick(cal->lbCalUser, Qt::LeftButton);
    EXPECT_EQ(cal->dblcCalUser->keyValue(), fw::Value(me.IdUser));
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({mine}));
}

// Both lists begin with an empty entry; picking it, with the mouse or the keyboard, empties the
// filter, so every user's plans and every type are listed.
TEST_F(CalendarPage, EmptyEntryOfTheListsListsEveryUserAndType)
{
    // Upsert, so the statement works whether or not type 5 already exists.
    db.execute("update or insert into HistType (idHistType, HistType) values (5, 'Звонок') matching (idHistType)");
    const QDateTime at(today, QTime(12, 0));
    const int mine = addHist(at, "-");
    const int theirs = addHist(at.addSecs(60), "-", "-", colleague.IdUser, "", 5);
    cal->tsCalShow();
    cal->show();
    // Lets the show events run, so the first fill has happened before the list is read.
    QApplication::processEvents();
    EXPECT_EQ(listed(), QList<int>({mine}));
    fw::DBLookupCombo* user = cal->dblcCalUser;
    fw::DBLookupCombo* type = cal->dblcCalTypeHist;
    EXPECT_EQ(user->itemText(0), "");
    // One entry per row of users, plus the empty one in front.
    EXPECT_EQ(user->count(), 1 + db.selectValue("select count(*) from users").asInt());
    // After the empty entry come type 0, shown as "-", and type 5.
    EXPECT_EQ(QStringList({type->itemText(0), type->itemText(1), type->itemText(2)}),
              QStringList({"", "-", "Звонок"}));

    // The mouse: open the user list and pick its first, empty entry.
    QTest::mouseClick(user, Qt::LeftButton);
    ASSERT_TRUE(user->listVisible());
    QAbstractItemView* view = user->view();
    // The list takes no click in the first moments after it opens.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // A picture of the open list is saved only when BRONTAL_SHOTS names a folder.
    if (const QString dir = qEnvironmentVariable("BRONTAL_SHOTS"); !dir.isEmpty())
        view->window()->grab().save(QDir(dir).filePath("calendar-users.png"));
    // Clicks the centre of row 0 in the popup, the empty entry.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    EXPECT_FALSE(user->listVisible());
    EXPECT_EQ(user->currentText(), "");
    // An emptied user filter is reported as -1.
    EXPECT_EQ(cal->Filter().idUser, -1);
    QTest::mouseClick(cal->tbCalRefresh, Qt::LeftButton);
    EXPECT_EQ(listed(), QList<int>({mine, theirs}));

    // The keyboard: the last type, then back to the empty entry, then past it.
    type->setFocus();
    // End goes to the last type, 5, and only the colleague's plan of that type is listed.
    QTest::keyClick(type, Qt::Key_End);
    EXPECT_EQ(type->keyValue(), fw::Value(5));
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({theirs}));
    QTest::keyClick(type, Qt::Key_Home);
    EXPECT_EQ(type->currentText(), "");
    // An emptied type filter is reported as -1 as well.
    EXPECT_EQ(cal->Filter().idHistType, -1);
    cal->RefreshCalendar();
    EXPECT_EQ(listed(), QList<int>({mine, theirs}));
    // Down from the empty entry reaches type 0, so the empty entry does not trap the keyboard.
    QTest::keyClick(type, Qt::Key_Down);
    EXPECT_EQ(type->keyValue(), fw::Value(0));

    // "Фамилия" brings the current user back; "Очистить" the defaults.
    QTest::mouseClick(cal->lbCalUser, Qt::LeftButton);
    EXPECT_EQ(user->keyValue(), fw::Value(me.IdUser));
    EXPECT_EQ(user->currentText(), me.Name);
    // Clear resets the type to empty and the user to the current one.
    QTest::mouseClick(cal->tbCalClear, Qt::LeftButton);
    EXPECT_EQ(cal->Filter().idHistType, -1);
    EXPECT_EQ(cal->Filter().idUser, me.IdUser);
}

TEST_F(CalendarPage, CompleteEditAndDelete)
{
    const QDateTime at(today.addDays(1), QTime(9, 0));
    const int plan = addHist(at, "-", "+");
    const int other = addHist(at.addSecs(3600), "-");
    // Only the first plan gets priority, and it sorts first even though both fall in the period.
    db.execute(QString("update history set Prior = '+' where idHist = %1").arg(plan));
    period(today, today.addDays(1));
    cal->RefreshCalendar();
    ASSERT_EQ(listed(), QList<int>({plan, other}));   // priority first: "+" sorts before "-"

    // Without the dialog hook nothing is touched.
    cal->tbCalPlanComplitClick();
    // The page stays in Browse, so no edit was opened or left hanging.
    EXPECT_EQ(kl->qryCal.state(), fw::DataSetState::Browse);

    // Cancel in the dialog leaves the plan as it was.
    QString seenHistory;
    // The hook sees the row as completion prepares it, with History already "+", and cancels.
    cal->EditHistRecord = [&](fw::DataSet& ds) {
        seenHistory = ds.fieldByName("History").asString();
        return false;
    };
    kl->qryCal.locate("idHist", plan);
    cal->tbCalPlanComplitClick();
    EXPECT_EQ(seenHistory, "+");
    EXPECT_EQ(kl->qryCal.state(), fw::DataSetState::Browse);
    // After the cancel both the table and the query still show the row as a plan.
    EXPECT_EQ(stored("History", plan), "-");
    EXPECT_EQ(kl->qryCal.fieldByName("History").asString(), "-");

    // Opened so the test can see completion close it.
    kl->qryHist.open();
    cal->EditHistRecord = [](fw::DataSet& ds) {
        ds.fieldByName("Note").setAsString("Сделано");
        return true;
    };
    kl->qryCal.locate("idHist", plan);
    // Taken before the completion so the new DateCr can be checked against it within 60 seconds.
    const QDateTime now = GetServerDate();
    cal->tbCalPlanComplitClick();
    // Completion turns the plan into a history note, clears its reminder and priority, keeps the
    // note typed in the dialog and moves DateCr to the server time.
    EXPECT_EQ(stored("History", plan), "+");
    EXPECT_EQ(stored("Budil", plan), "-");
    EXPECT_EQ(stored("Prior", plan), "-");
    EXPECT_EQ(stored("Note", plan), "Сделано");
    EXPECT_LE(qAbs(db.selectValue(QString("select DateCr from history where idHist = %1").arg(plan))
                       .asDateTime()
                       .secsTo(now)),
              60);
    EXPECT_FALSE(kl->qryHist.active());   // the card re-reads it

    kl->qryCal.locate("idHist", other);
    cal->EditHistRecord = [](fw::DataSet& ds) {
        ds.fieldByName("Note").setAsString("Перенесено");
        return true;
    };
    // Editing keeps the row a plan and stores only what the dialog changed.
    cal->tbCalPlanEditClick();
    EXPECT_EQ(stored("Note", other), "Перенесено");
    EXPECT_EQ(stored("History", other), "-");

    // Two confirms are queued: the first answered No makes delete throw fw::Abort and leaves the
    // row; the second answered Yes deletes it.
    dialogs.expectConfirm(false, "Удалить?").expectConfirm(true, "Удалить?");
    EXPECT_THROW(cal->tbCalPlanDelClick(), fw::Abort);
    EXPECT_EQ(db.selectValue(QString("select count(*) from history where idHist = %1").arg(other)).asInt(), 1);
    cal->tbCalPlanDelClick();
    EXPECT_EQ(db.selectValue(QString("select count(*) from history where idHist = %1").arg(other)).asInt(), 0);
    // After the delete the calendar lists only the remaining row.
    EXPECT_EQ(listed(), QList<int>({plan}));
}

// Without the right to back-date, editing an overdue plan is refused; the dialog
// comes back with what was typed, and once cancelled nothing posts it again.
TEST_F(CalendarPage, ARefusedEditComesBackToTheUserAndIsNeverPostedLater)
{
    // The plan is three days overdue and has a reminder.
    const int overdue = addHist(QDateTime(today.addDays(-3), QTime(9, 0)), "-", "+", -2, "Позвонить");
    period(today.addDays(-7), today);
    cal->RefreshCalendar();
    ASSERT_TRUE(kl->qryCal.locate("idHist", overdue));
    QStringList seen;
    // First call: the user changes the note and accepts. Second call, after the refusal: the
    // dialog shows the typed note again and the user cancels.
    cal->EditHistRecord = [&](fw::DataSet& ds) {
        seen << ds.fieldByName("Note").asString();
        if (seen.size() == 1) {
            ds.fieldByName("Note").setAsString("Перезвонить");
            return true;
        }
        return false;   // the user gives up
    };
    // The refusal must be shown exactly once during the edit.
    dialogs.expectError("Запрещено вводить план или историю задним числом!");
    cal->tbCalPlanEditClick();
    EXPECT_EQ(seen, (QStringList{"Позвонить", "Перезвонить"}));
    EXPECT_EQ(kl->qryCal.state(), fw::DataSetState::Browse);
    // Nothing from the refused edit reached the table.
    EXPECT_EQ(stored("Note", overdue), "Позвонить");
    cal->sbCalenRefreshClick();   // no refusal again
    // No queued dialog is left, and the refresh caused no new error.
    EXPECT_EQ(dialogs.pending(), 0);
}

TEST_F(CalendarPage, CardEntryAndReturnToTheRememberedRow)
{
    const QDateTime at(today, QTime(15, 0));
    const int a = addHist(at, "-");
    const int b = addHist(at.addSecs(60), "-");
    const int c = addHist(at.addSecs(120), "-");
    // A row without contacts makes the card request carry 0 as the contacts id.
    db.execute(QString("update history set idContacts = null where idHist = %1").arg(b));

    // The first showing fills the calendar; later showings keep it.
    cal->tsCalShow();
    ASSERT_EQ(listed(), QList<int>({a, b, c}));
    // -1 means no row is remembered for the next showing.
    EXPECT_EQ(kl->CalendarRowId, -1);
    kl->qryCal.locate("idHist", b);
    cal->SpeedButtonGoKartClick();
    ASSERT_EQ(cardCalls.size(), 1);
    EXPECT_EQ(cardCalls[0].idCust, idCust);
    EXPECT_EQ(cardCalls[0].idRecord, b);
    EXPECT_EQ(cardCalls[0].idContacts, 0);
    // A plan row opens the card on the plan page.
    EXPECT_EQ(cardCalls[0].page, "tsPlan");

    // Added after the first fill, so only a re-read can list it.
    const int later = addHist(at.addSecs(180), "-");
    // The card deleted b: the calendar closed and remembers the row after it.
    kl->InvalidateCalendar(b, true);
    EXPECT_FALSE(kl->qryCal.active());
    // The row after the deleted one, c, is remembered.
    EXPECT_EQ(kl->CalendarRowId, c);
    db.execute(QString("delete from history where idHist = %1").arg(b));
    cal->tsCalShow();
    // The closed query re-reads on the next showing: b is gone and the new row appears.
    EXPECT_EQ(listed(), QList<int>({a, c, later}));
    kl->qryCal.locate("idHist", a);
    // false remembers c itself; the next showing puts the cursor back on c and forgets it again.
    kl->InvalidateCalendar(c, false);
    cal->tsCalShow();
    EXPECT_EQ(kl->qryCal.fieldByName("idHist").asInteger(), c);
    EXPECT_EQ(kl->CalendarRowId, -1);

    // A history row opens the history sub-page.
    db.execute(QString("update history set History = '+' where idHist = %1").arg(c));
    cal->rgCalShow->setItemIndex(0);
    cal->RefreshCalendar();
    cal->SpeedButtonGoKartClick();
    EXPECT_EQ(cardCalls.last().page, "tsHist");
    EXPECT_EQ(cardCalls.last().idRecord, c);
}

// Runs until the check has ended, answering the reminder window with tbGoToKar
// (or closing it) and noting what it listed.
struct BudilRun {
    // idHist of every row the reminder window showed, sorted once the run ends.
    QList<int> listed;
    // Set when the window was seen visible at any poll.
    bool shown = false;
};

// Runs one reminder check to its end. The spy is made before the start so an immediate finish is
// caught; every 20 ms the poll reads the visible window's rows and either presses the card button
// or closes the window. It waits at most 15 seconds, and only if the finished signal has not come
// yet. Sorting makes the result independent of the grid order.
BudilRun RunCheck(TBudilCheck& check, bool goToKar)
{
    BudilRun run;
    QSignalSpy done(&check, &TBudilCheck::finished);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // fmBudil stays null until a reminder window has been created.
        if (!fmBudil || !fmBudil->isVisible()) return;
        run.shown = true;
        fw::DataSet* ds = fmBudil->DBGrid1->dataSet();
        if (ds)
            for (int r = 0; r < ds->rowCount(); ++r) run.listed << ds->valueAt(r, ds->fieldByName("idHist")).asInt();
        if (goToKar) fmBudil->tbGoToKar->click();
        else fmBudil->reject();
    });
    poll.start(20);
    check.StartBudilCheck();
    if (done.isEmpty()) done.wait(15000);
    std::sort(run.listed.begin(), run.listed.end());
    return run;
}

TEST_F(CalendarPage, ReminderListsOnlyTheUsersDueMarkedPlans)
{
    const QDateTime now = GetServerDate();
    const int due = addHist(now.addSecs(-3600), "-", "+");
    const int due2 = addHist(now.addDays(-2), "-", "+");
    // Each of these four rows fails exactly one reminder condition.
    addHist(now.addSecs(-3600), "-", "-");                       // no reminder mark
    addHist(now.addSecs(3600), "-", "+");                        // not yet due
    addHist(now.addSecs(-3600), "-", "+", colleague.IdUser);     // someone else's
    addHist(now.addSecs(-3600), "+", "+");                       // a history note
    // The due row without contacts must still be listed.
    db.execute(QString("update history set idContacts = null where idHist = %1").arg(due));

    TBudilCheck check(nullptr);
    QList<CardCall> calls;
    check.GoToKar = [&](int c, int r, int k, const QString& p) {
        calls << CardCall{c, r, k, p};
        return true;
    };
    // Checks that the running flag goes true at the start and false at the end, two changes in
    // all.
    QSignalSpy running(&check, &TBudilCheck::runningChanged);
    const BudilRun run = RunCheck(check, true);
    EXPECT_TRUE(run.shown);
    EXPECT_EQ(run.listed, QList<int>({due, due2}));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].idCust, idCust);
    EXPECT_EQ(calls[0].page, "tsPlan");
    // Either due plan may be current when the card button is pressed.
    EXPECT_TRUE(calls[0].idRecord == due || calls[0].idRecord == due2);
    EXPECT_FALSE(check.BudilRunning());
    ASSERT_EQ(running.size(), 2);
    EXPECT_TRUE(running[0][0].toBool());
    EXPECT_FALSE(running[1][0].toBool());
    EXPECT_FALSE(kl->dbBudil.connected());   // "На карточку" lets the connection go
    // After a run the timer goes back to 300000 ms between checks.
    EXPECT_EQ(kl->tmrBudil.interval(), 300000);

    // Closed the other way: nothing happens, and the reminders come again.
    const BudilRun again = RunCheck(check, false);
    EXPECT_EQ(again.listed, QList<int>({due, due2}));
    EXPECT_EQ(calls.size(), 1);

    // Nothing due: no window.
    db.execute("update history set Budil = '-'");
    // The old window is deleted so that the next check can prove it creates none.
    delete fmBudil.data();
    const BudilRun none = RunCheck(check, true);
    EXPECT_FALSE(none.shown);
    EXPECT_FALSE(fmBudil);
}

TEST_F(CalendarPage, ReminderWaitsForDialogsAndRunsOncePerCheck)
{
    addHist(GetServerDate().addSecs(-60), "-", "+");
    TBudilCheck check(nullptr);
    QSignalSpy done(&check, &TBudilCheck::finished);

    // A pick dialog is open: the check is put off in 3-second steps.
    fmSelectItem = new TfmSelectItem;
    fmSelectItem->setWindowModality(Qt::ApplicationModal);   // as its caller shows it
    fmSelectItem->show();
    check.StartBudilCheck();
    EXPECT_FALSE(check.BudilRunning());
    EXPECT_EQ(kl->tmrBudil.interval(), 3000);
    delete fmSelectItem.data();

    // Running: a second start does nothing.
    QTimer poll;
    int windows = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fmBudil && fmBudil->isVisible()) {
            ++windows;
            fmBudil->reject();
        }
    });
    poll.start(20);
    check.StartBudilCheck();
    EXPECT_TRUE(check.BudilRunning());
    // A start while a check is running is ignored: one finished signal and one window.
    check.StartBudilCheck();
    ASSERT_TRUE(done.wait(15000));
    QApplication::processEvents();
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(kl->tmrBudil.interval(), 300000);
}

TEST_F(CalendarPage, FailedReminderCheckEndsQuietly)
{
    addHist(GetServerDate().addSecs(-60), "-", "+");
    // Points the reminder connection at a file that does not exist, so connecting fails.
    fw::ConnectParams bad = kl->dbBudil.params();
    bad.path = QDir::temp().filePath("no-such-brontal-db.fdb");
    kl->dbBudil.setParams(bad);
    TBudilCheck check(nullptr);
    const BudilRun run = RunCheck(check, true);
    EXPECT_FALSE(run.shown);
    EXPECT_FALSE(check.BudilRunning());
    EXPECT_EQ(kl->tmrBudil.interval(), 300000);
    // The failure ends the check without a window and without an error dialog, and the timer goes
    // back to its normal interval.
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// Offscreen pictures of the page and the reminder window (BRONTAL_SHOTS=folder).
// A keyboard user finishes an edit in the calendar without the mouse: the note is
// typed, Tab runs past the last cell on to the next control, Shift+Tab before the
// first back to the previous one, and the row is stored without "Запомнить".
TEST_F(CalendarPage, TheKeyboardLeavesTheGridAndTheRowIsStored)
{
    const QDateTime at(today, QTime(11, 0));
    const int first = addHist(at, "-", "-", -2, "Позвонить");
    const int last = addHist(at.addSecs(60), "-", "-", -2, "Написать");
    cal->tsCalShow();
    ASSERT_EQ(listed(), QList<int>({first, last}));
    // A fixed window size makes pictures and tab order the same on every run.
    cal->resize(1000, 420);
    cal->show();
    cal->activateWindow();
    // Key events go to the focus widget, so the window must be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(cal));
    fw::DBGrid* g = cal->dbgCal;
    // Also true when the focus is in the cell editor inside the grid.
    const auto inGrid = [g] { QWidget* f = QApplication::focusWidget(); return f == g || g->isAncestorOf(f); };
    const auto press = [](Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(QApplication::focusWidget(), k, mods); };

    kl->qryCal.locate("idHist", last);
    g->setFocus(Qt::OtherFocusReason);
    g->setSelectedField("NOTE");
    for (QChar ch : QString("Отправить письмо")) {
        // Each character is sent as a key press carrying its text; only the space gets a key code.
        QKeyEvent key(QEvent::KeyPress, ch == ' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(QApplication::focusWidget(), &key);
    }
    // The picture is taken while the editor is open and saved only at the end, if BRONTAL_SHOTS is
    // set.
    const QImage editing = cal->grab().toImage();
    int presses = 0;
    while (inGrid() && presses++ < 10) press(Qt::Key_Tab);
    EXPECT_FALSE(inGrid());
    EXPECT_EQ(presses, 4) << "Компания, Фамилия and Ссылка follow the note";
    EXPECT_NE(QApplication::focusWidget(), nullptr);
    // Leaving the grid posted the edit: Browse again, with the new note in the table.
    EXPECT_EQ(kl->qryCal.state(), fw::DataSetState::Browse);
    EXPECT_EQ(stored("Note", last), "Отправить письмо");

    kl->qryCal.locate("idHist", first);
    g->setFocus(Qt::OtherFocusReason);
    g->setSelectedField("HistType");
    // From HistType, one Shift+Tab stays in the grid on the date; the second leaves it.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(inGrid()) << "on to the date";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(inGrid());
    g->setFocus(Qt::OtherFocusReason);
    // Ctrl+Tab also moves the focus out of the grid.
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(inGrid());
    const QString dir = qEnvironmentVariable("BRONTAL_SHOTS");
    if (!dir.isEmpty()) editing.save(QDir(dir).filePath("calendar-keyboard.png"));
}

TEST_F(CalendarPage, RendersItsControls)
{
    const QDateTime at(today, QTime(10, 0));
    addHist(at, "-", "+");
    const int prior = addHist(at.addSecs(600), "-", "+");
    addHist(at.addSecs(1200), "+");
    db.execute(QString("update history set Prior = '+', Note = 'Срочно перезвонить' where idHist = %1").arg(prior));
    cal->rgCalShow->setItemIndex(2);
    cal->tsCalShow();
    cal->resize(1000, 420);
    cal->show();
    QApplication::processEvents();
    const QImage page = cal->grab().toImage();

    // Opens the reminder query directly, with the current user and tomorrow's date as the limit;
    // both marked plans of today are due, and the note is not listed, which gives two rows.
    kl->qryBudil.paramByName("idUser").setValue(me.IdUser);
    kl->qryBudil.paramByName("DateCr").setValue(GetServerDate().addDays(1));
    kl->qryBudil.open();
    fmBudil = new TfmBudil;
    fmBudil->show();
    QApplication::processEvents();
    EXPECT_EQ(fmBudil->DBGrid1->dataSet()->recordCount(), 2);
    const QString dir = qEnvironmentVariable("BRONTAL_SHOTS");
    if (!dir.isEmpty()) {
        page.save(QDir(dir).filePath("calendar.png"));
        fmBudil->grab().save(QDir(dir).filePath("budil.png"));
    }
    // Hidden and closed here, so TearDown only has to delete the window.
    fmBudil->hide();
    kl->qryBudil.close();
}

} // namespace
