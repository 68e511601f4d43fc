/*
 * Drives the deals search window (TfmMSdelka) against a test database seeded once per suite. Each
 * test sets filter widgets, clicks the query button and reads rows or captions back from the grid.
 * SetUp loads user 10 as the current user, opens the data module's main and user queries and
 * builds a fresh window. TearDown destroys that window before it clears the rights and the user.
 * The Search and Listed helpers are the main path: pick a mode, run the query, then read one
 * column back, sorted. A derived fixture deletes a goods item that a sale still uses, to check how
 * such a line is shown.
 */
#include "core/CoreFixture.h"

#include "core/ModuleWindows.h"
#include "core/Users.h"
#include "deals/SdelkaSearch.h"
#include "deals/fmMSdelka.h"
#include "reports/SelectColumnForm.h"
#include "reports/fmExportTo.h"

#include "controls/DateEdit.h"
#include "db/CodePage.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "support/ExportDialogs.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// --- the window over a database

QDateTime At(int y, int m, int d, int h = 0, int min = 0)
{
    // Builds the timestamps used by the seed data and the date filters. Hour and minute default to
    // midnight, so At(2024, 3, 31, 14, 0) is the afternoon time the range tests depend on.
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

using testing_support::chooseTextFile;
using testing_support::whenShown;

// Sends a key press only, with no release and no modifiers, through sendEvent. The widget's key
// handler runs synchronously, without focus and without a shown window.
void Key(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// The seed rows are shared by every test in the suite, while each test gets its own window and
// current user. Tests may change filters freely, but rows written by one test stay in place for
// the others.
class DealsList : public CoreDatabaseTest {
protected:
    static void SetUpTestSuite()
    {
        // The base suite setup runs first so that params() names a ready database. The seed
        // statements then go through a separate connection, which is closed at the end.
        CoreDatabaseTest::SetUpTestSuite();
        fw::Database d;
        d.setParams(params());
        d.connect();
        // Users 10 and 11 share department 1, and user 12 is in department 2; the per-mode test
        // uses this to show that user 12's deal, stage and sale are hidden. Only user 10 gets
        // PRAVA rows, and the export test expects user 11 to have no export button.
        for (const char* sql : {
                 "update ver set VALUTA1 = 'руб', VALUTA2 = 'USD', PRIZNAK1 = 'Учебный', PRIZNAK2 = 'Апгрейд'",
                 "insert into OTDEL (IDOTDEL, OTDEL) values (1, 'Продажи')",
                 "insert into OTDEL (IDOTDEL, OTDEL) values (2, 'Склад')",
                 "insert into USERS (IDUSER, IDOTDEL, NAME) values (10, 1, 'Иванов')",
                 "insert into USERS (IDUSER, IDOTDEL, NAME) values (11, 1, 'Петров')",
                 "insert into USERS (IDUSER, IDOTDEL, NAME) values (12, 2, 'Сидоров')",
                 "insert into PRAVA (IDPRAVA, IDUSER, IDPRAVO) values (1001, 10, 1020)",
                 "insert into PRAVA (IDPRAVA, IDUSER, IDPRAVO) values (1002, 10, 1055)",
                 "insert into GRTOVAR (IDGRTOVAR, GRTOVAR) values (1, 'Софт')",
                 "insert into GRTOVAR (IDGRTOVAR, GRTOVAR) values (2, 'Железо')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (1, 1, 'Офис')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (2, 2, 'Сервер')",
                 "insert into ETAP (IDETAP, ETAP) values (1, 'Звонок')",
                 "insert into ETAP (IDETAP, ETAP) values (2, 'Встреча')",
                 "insert into PRICHINA (IDPRICHINA, PRICHINA) values (1, 'Реклама')",
                 "insert into PRICHINA2 (IDPRICHINA2, IDPRICHINA, PRICHINA2) values (1, 1, 'Газета')",
                 "insert into PRICHINA2 (IDPRICHINA2, IDPRICHINA, PRICHINA2) values (2, 1, 'Радио')",
                 "insert into SDELKATYPE (IDSDELKATYPE, SDELKATYPE) values (1, 'Продажа')",
                 "insert into OTKAZ (IDOTKAZ, IDSDELKATYPE, OTKAZ) values (1, 1, 'Дорого')",
                 "insert into CUSTOMER (IDCUST, IDUSER, COMPANY) values (1, 10, 'Ромашка')",
                 "insert into CUSTOMER (IDCUST, IDUSER, COMPANY) values (2, 11, 'Лютик')",
                 "insert into CUSTOMER (IDCUST, IDUSER, COMPANY) values (3, 12, 'Кактус')",
             })
            d.execute(sql);
        // Every seeded deal gets reason 1, second reason 2 and type 1. Only the status and an
        // optional end date vary; a null fw::Value leaves the end empty.
        const auto deal = [&](int id, int cust, int user, const QString& name, const QDateTime& begin,
                              const fw::Value& end, int status) {
            d.execute("insert into SDELKA (IDSDELKA, IDCUST, IDUSER, NAME, DATE_BEGIN, DATE_END, IDSDELKA_ST, "
                      "IDPRICHINA, IDPRICHINA2, IDSDELKATYPE) values (:id, :cust, :user, :name, :b, :e, :st, 1, 2, 1)",
                      {{"id", id}, {"cust", cust}, {"user", user}, {"name", name}, {"b", begin}, {"e", end},
                       {"st", status}});
        };
        // Deal 101 ends at 14:00 on its last day, and deals 102 and 103 have no end. Deal 103
        // belongs to user 12's department, so user 10 never sees it listed.
        deal(101, 1, 10, "Поставка \"Офис\"", At(2024, 3, 1), At(2024, 3, 31, 14, 0), 1);
        deal(102, 2, 11, "Сервер", At(2024, 3, 10, 14, 0), fw::Value(), 3);
        deal(103, 3, 12, "Чужая", At(2024, 3, 1), fw::Value(), 1);
        const auto stage = [&](int id, int deal, int user, int etap, const QDateTime& begin, const fw::Value& plan,
                               const fw::Value& fact) {
            d.execute("insert into ETAPS (IDETAPS, IDSDELKA, IDUSER, IDETAP, DATEBEGIN, DATEPLAN, DATEFACT) "
                      "values (:id, :sd, :user, :etap, :b, :p, :f)",
                      {{"id", id}, {"sd", deal}, {"user", user}, {"etap", etap}, {"b", begin}, {"p", plan},
                       {"f", fact}});
        };
        // Stage 201 is closed because it has a fact date, and 202 is open with a plan date at
        // 14:00. As a result, deal 101 has one closed and one open stage, and deal 102 has only an
        // open one.
        stage(201, 101, 10, 1, At(2024, 3, 1), fw::Value(), At(2024, 3, 5));
        stage(202, 101, 11, 2, At(2024, 3, 6), At(2024, 3, 20, 14, 0), fw::Value());
        stage(203, 102, 11, 1, At(2024, 3, 10), fw::Value(), fw::Value());
        stage(204, 103, 12, 1, At(2024, 3, 1), fw::Value(), fw::Value());
        // Every sale is recorded by user 10 with quantity 2. Goods item 1 is in group 1 and item 2
        // in group 2, so deal 101 has a line in each group and deal 102 has a line in group 2
        // only.
        const auto sale = [&](int id, int deal, int cust, int tovar, double plan) {
            d.execute("insert into SALES (IDSALE, IDSDELKA, IDCUST, IDUSER, IDTOVAR, KOLVO, SUMMADP) "
                      "values (:id, :sd, :cust, 10, :t, 2, :p)",
                      {{"id", id}, {"sd", deal}, {"cust", cust}, {"t", tovar}, {"p", plan}});
        };
        sale(301, 101, 1, 1, 100);
        sale(302, 101, 1, 2, 50);
        sale(303, 102, 2, 2, 70);
        sale(304, 103, 3, 1, 10);
        // Sale 301 is paid 100 on 10.04 at 15:30, and sale 303 is paid its full 70 on 02.04. Deal
        // 101 plans 150 and has 100 paid; deal 102 plans 70 and has 70 paid. That is why the
        // plan/fact check keeps only 101.
        d.execute("insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAD) values (401, 301, 10, :d, 100)",
                  {{"d", At(2024, 4, 10, 15, 30)}});
        d.execute("insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAD) values (402, 303, 11, :d, 70)",
                  {{"d", At(2024, 4, 2)}});
        d.disconnect();
    }

    // The rights object, user 10 and the shared queries are set up before the window is built. The
    // first test shows that the window reads its export right when it is built: a second window
    // built after switching to user 11 has export disabled.
    void SetUp() override
    {
        CoreDatabaseTest::SetUp();
        UserRights = new TUsers;
        ASSERT_TRUE(UserRights->GetUser(10, TSession::required().CurrentUser));
        dm->qryMain.open();
        dm->qryUser.open();
        w = std::make_unique<TfmMSdelka>();
    }
    void TearDown() override
    {
        // The window is destroyed first, while the rights and the database it was built over still
        // exist.
        w.reset();
        UserRights = nullptr;
        CurrentUser = {};
        CoreDatabaseTest::TearDown();
    }

    // One column of the listed rows, as the grid shows it.
    QStringList Listed(const QString& field)
    {
        // Reads whatever data set the current mode bound to the grid. With no data set it returns
        // the single marker "<closed>", so the comparison fails instead of crashing. Values are
        // display text, so formatting such as "100.00" is part of each expectation, and sorting
        // removes any dependence on row order.
        QStringList out;
        fw::DataSet* ds = w->dbg->dataSet();
        if (!ds) return {"<closed>"};
        for (int row = 0; row < ds->rowCount(); ++row) out << ds->displayTextAt(row, ds->fieldByName(field));
        out.sort();
        return out;
    }
    // Mode 0 lists deals, 1 stages and 2 sales lines, judging by the key columns read after each.
    // Clicking tbZapros runs the query, and the tests expect the list page to be current
    // afterwards.
    QStringList Search(int regim, const QString& field)
    {
        w->rgRegim->setItemIndex(regim);
        w->tbZapros->click();
        return Listed(field);
    }
    // Text of the list tab, where the count button appends the row count in parentheses.
    QString ListCaption() const { return w->pcMain->tabText(w->pcMain->indexOf(w->tsList)); }
    // Column headers in grid order; they check both which columns each mode shows and how many.
    QStringList Titles() const
    {
        QStringList t;
        for (int i = 0; i < w->dbg->columnCount(); ++i) t << w->dbg->columnTitle(i);
        return t;
    }
    // Sets the key and then clicks, so the combo's click handling runs with the new key. The
    // cascade test shows that this click is what refilters the dependent lists.
    static void Choose(fw::DBLookupCombo* c, int key)
    {
        c->setKeyValue(key);
        c->click();
    }

    // Scripted answers for the window's message boxes: a test queues the expected text before the
    // action and can check pending() afterwards.
    fw::ScriptedDialogs dialogs;
    std::unique_ptr<TfmMSdelka> w;
};

TEST_F(DealsList, OpensOnTheQueryPageWithExportByRight)
{
    EXPECT_EQ(w->windowTitle(), "Сделки");
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsZapros);
    EXPECT_EQ(w->pcZapros->currentWidget(), w->tsZapSdelka);
    EXPECT_EQ(w->pcZapros->tabText(1), "Этапы");
    EXPECT_TRUE(w->tbExport->isEnabled());
    EXPECT_TRUE(w->qryTovar.active());
    EXPECT_TRUE(dm->qryEtap.active());
    for (fw::Query* q : {&w->qrySdelka, &w->qryEtaps, &w->qrySales}) EXPECT_FALSE(q->canModify());
    // Read-only results: the navigator offers no insert, delete or edit.
    using B = fw::DBNavigator::Button;
    for (B b : {B::Insert, B::Delete, B::Edit, B::Post, B::Cancel})
        EXPECT_FALSE(w->DBNavigator1->visibleButtons().testFlag(b));
    EXPECT_TRUE(w->DBNavigator1->visibleButtons().testFlag(B::Next));

    // Switches the session user to 11, who has no PRAVA rows, and builds a second window. The
    // fixture's own window is left as it was.
    ASSERT_TRUE(UserRights->GetUser(11, TSession::required().CurrentUser));
    TfmMSdelka other;
    EXPECT_FALSE(other.tbExport->isEnabled());
}

TEST_F(DealsList, EachModeListsWhatTheUserMaySee)
{
    // Deals of the user's department only; Сидоров's are not shown.
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101", "102"}));
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsList);
    EXPECT_EQ(w->dbg->dataSource(), &w->dsSdelka);
    // Mode 0 puts the deal columns first. The currency parts of the captions come from VALUTA1 and
    // VALUTA2 in ver, as seeded.
    EXPECT_EQ(Titles().mid(0, 13),
              QStringList({"Компания", "Название сделки", "Куратор сделки", "Статус сделки", "Дата начала сделки",
                           "Дата окончания сделки", "Причина сделки", "Причина сделки2", "Тип сделки",
                           "Сделка USD (план)", "Сделка USD (факт)", "Сделка руб (план)", "Сделка руб (факт)"}));
    EXPECT_EQ(Titles().size(), 22);
    EXPECT_EQ(Listed("SdUser"), QStringList({"Иванов", "Петров"}));
    EXPECT_EQ(Listed("SdStatus"), QStringList({"Отказ", "Открыта"}));
    // Both deals were seeded with second reason 2, so the same name appears twice.
    EXPECT_EQ(Listed("SdPrichina2"), QStringList({"Радио", "Радио"}));
    // OPLATDF is the paid sum of each deal with two decimals: 100 for deal 101, where one of its
    // two lines is paid, and 70 for deal 102.
    EXPECT_EQ(Listed("OPLATDF"), QStringList({"100.00", "70.00"}));

    // Only the stages of visible deals are listed, so 204 of deal 103 is missing. Switching the
    // mode also closes the deal query, as checked next.
    EXPECT_EQ(Search(1, "IDETAPS"), QStringList({"201", "202", "203"}));
    EXPECT_EQ(w->dbg->dataSource(), &w->dsEtaps);
    EXPECT_FALSE(w->qrySdelka.active());
    EXPECT_EQ(Titles().size(), 28);
    EXPECT_EQ(Listed("EtUser"), QStringList({"Иванов", "Петров", "Петров"}));
    // SdUser is the deal's curator, so both stages of deal 101 show user 10, while EtUser names
    // each stage's own user.
    EXPECT_EQ(Listed("SdUser"), QStringList({"Иванов", "Иванов", "Петров"}));

    // Sales mode adds goods columns and a column captioned with PRIZNAK2 from ver.
    EXPECT_EQ(Search(2, "IDSALE"), QStringList({"301", "302", "303"}));
    EXPECT_EQ(Titles().size(), 38);
    EXPECT_TRUE(Titles().contains("Апгрейд"));
    EXPECT_TRUE(Titles().contains("Товар USD (план)"));
    EXPECT_EQ(Listed("GrTovar"), QStringList({"Железо", "Железо", "Софт"}));
    EXPECT_EQ(Listed("Tovar"), QStringList({"Офис", "Сервер", "Сервер"}));
}

// A database made before goods items could not be deleted while used.
class DealsListWithAMissingGoodsItem : public DealsList {
protected:
    // Runs after the base seeding. It drops the key from SALES to TOVAR so that goods item 3 can
    // be deleted while sale 305 on deal 102 still points at it.
    static void SetUpTestSuite()
    {
        DealsList::SetUpTestSuite();
        fw::Database d(params());
        d.connect();
        d.execute("alter table SALES drop constraint FK_SALES_IDTOVAR");
        d.execute("insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (3, 1, 'Снятый')");
        d.execute("insert into SALES (IDSALE, IDSDELKA, IDCUST, IDUSER, IDTOVAR, KOLVO, SUMMADP) "
                  "values (305, 102, 2, 10, 3, 1, 30)");
        d.execute("delete from TOVAR where IDTOVAR = 3");
    }
};

TEST_F(DealsListWithAMissingGoodsItem, ItsGoodsLineIsListedUnderNone)
{
    EXPECT_EQ(Search(2, "IDSALE"), QStringList({"301", "302", "303", "305"}));
    // With no goods row to join, both the group and the goods name show "-". The line is still
    // listed with its own plan sum of 30.
    EXPECT_EQ(Listed("GrTovar"), QStringList({"-", "Железо", "Железо", "Софт"}));
    EXPECT_EQ(Listed("Tovar"), QStringList({"-", "Офис", "Сервер", "Сервер"}));
    EXPECT_EQ(Listed("SUMMADP"), QStringList({"100.00", "30.00", "50.00", "70.00"}));
}

TEST_F(DealsList, LastDayOfARangeKeepsItsAfternoon)
{
    // Deal 101 ends on 31.03 at 14:00, its payment was on 10.04 at 15:30,
    // and its open stage is planned for 20.03 at 14:00.
    w->rgSdEnd->setChecked(true);
    // A range that starts and ends on the same day still includes later hours of that day, so deal
    // 101's end at 14:00 matches.
    w->deSdDateFrom->SetDate(QDate(2024, 3, 31));
    w->deSdDateTo->SetDate(QDate(2024, 3, 31));
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101"}));

    // The same one-day range now applies to payment dates: deal 101's payment at 15:30 on 10.04
    // matches.
    w->rgSdOplata->setChecked(true);
    w->deSdDateFrom->SetDate(QDate(2024, 4, 10));
    w->deSdDateTo->SetDate(QDate(2024, 4, 10));
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101"}));
    // An empty from-date leaves that side open; up to 09.04 catches only deal 102's payment of
    // 02.04.
    w->deSdDateFrom->SetDate(QDate());
    w->deSdDateTo->SetDate(QDate(2024, 4, 9));
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"102"}));

    // With the to-date cleared and stage plan dates chosen, stage 202's plan at 14:00 on 20.03
    // falls within a to-date of 20.03.
    w->deSdDateTo->SetDate(QDate());
    w->dblcEtPlan->setChecked(true);
    w->deEtTo->SetDate(QDate(2024, 3, 20));
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101"}));
}

TEST_F(DealsList, NameWithAQuoteStageAndGoodsConditions)
{
    // A name containing double quotes still matches exactly one deal.
    w->edSdName->setText("\"Офис\"");
    EXPECT_EQ(Search(0, "NAME"), QStringList({"Поставка \"Офис\""}));
    w->edSdName->clear();

    // Petrov's open stages: the rows themselves in mode 1, their deals otherwise.
    Choose(w->dblcEtEtUser, 11);
    w->rbEtEtOpen->setChecked(true);
    EXPECT_EQ(Search(1, "IDETAPS"), QStringList({"202", "203"}));
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101", "102"}));
    // A deal having a closed stage, listed with all its stages.
    w->tbCrear->click();
    w->rbEtSdClose->setChecked(true);
    // Only deal 101 has a closed stage (201), so its open stage 202 is listed too.
    EXPECT_EQ(Search(1, "IDETAPS"), QStringList({"201", "202"}));

    w->tbCrear->click();
    Choose(w->cbGrTovar, 1);
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101"}));
    EXPECT_EQ(Search(2, "IDSALE"), QStringList({"301", "302"}));
    Choose(w->cbGrTovar, 2);
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101", "102"}));
    w->cbPlanFact->setChecked(true);   // 102 is paid in full
    EXPECT_EQ(Search(0, "IDSDELKA"), QStringList({"101"}));
}

TEST_F(DealsList, CountShowsInTheCaptionUntilTheNextSearch)
{
    // Before any search there is nothing to count, and the caption stays plain.
    w->tbKolvo->click();
    EXPECT_EQ(ListCaption(), "Список");
    Search(1, "IDETAPS");
    w->tbKolvo->click();
    // Stages 201 to 203 are the ones user 10 can see.
    EXPECT_EQ(ListCaption(), "Список (3)");
    Search(0, "IDSDELKA");
    EXPECT_EQ(ListCaption(), "Список");
}

TEST_F(DealsList, PickListsCascadeAndEscClears)
{
    // Both seeded second reasons belong to reason 1, so filtering by it leaves two records.
    Choose(w->dblcSdPrichina, 1);
    EXPECT_EQ(w->qryPrichina2.filter(), "idPrichina=1");
    EXPECT_EQ(w->qryPrichina2.recordCount(), 2);
    Choose(w->dblcSdType, 1);
    EXPECT_EQ(w->qryOtkaz.filter(), "idSdelkaType=1");
    Choose(w->cbGrTovar, 2);
    EXPECT_EQ(w->qryTovar.filter(), "idGrTovar=2");
    Choose(w->cbTovar, 2);

    // Esc on the reason combo clears its key and removes the dependent filter. Esc on the goods
    // combo leaves the group filter it depends on in place.
    Key(w->dblcSdPrichina, Qt::Key_Escape);
    EXPECT_TRUE(w->dblcSdPrichina->keyValue().isNull());
    EXPECT_EQ(w->qryPrichina2.filter(), "");
    Key(w->cbTovar, Qt::Key_Escape);
    EXPECT_TRUE(w->cbTovar->keyValue().isNull());
    EXPECT_EQ(w->qryTovar.filter(), "idGrTovar=2");

    // A click on a "Куратор" label picks the current user.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w->Label12, &press);
    // Label12 fills the stage section's curator with user 10, and the deal section's curator stays
    // empty.
    EXPECT_EQ(w->dblcEtSdUser->keyValue().asInt(), 10);
    EXPECT_TRUE(w->dblcSdUser->keyValue().isNull());
}

TEST_F(DealsList, ClearEmptiesTheFiltersButKeepsModeAndDateColumn)
{
    w->rgRegim->setItemIndex(2);
    w->rgSdEnd->setChecked(true);
    w->edSdName->setText("x");
    Choose(w->dblcSdPrichina, 1);
    Choose(w->dblcSdType, 1);
    Choose(w->cbGrTovar, 1);
    Choose(w->dblcEtEtEtap, 2);
    w->deSdDateTo->SetDate(QDate(2024, 3, 1));
    w->cbPlanFact->setChecked(true);
    w->rbEtSdOpen->setChecked(true);
    w->rbEtEtClose->setChecked(true);

    // Radio groups fall back to their "any" buttons, and every pick-list filter is dropped. The
    // mode and the choice of date column survive.
    w->tbCrear->click();
    EXPECT_TRUE(w->edSdName->text().isEmpty());
    for (fw::DBLookupCombo* c : {w->dblcSdPrichina, w->dblcSdType, w->cbGrTovar, w->dblcEtEtEtap})
        EXPECT_TRUE(c->keyValue().isNull()) << c->objectName().toStdString();
    EXPECT_FALSE(w->deSdDateTo->Date().isValid());
    EXPECT_FALSE(w->cbPlanFact->isChecked());
    EXPECT_TRUE(w->rbEtSdAny->isChecked());
    EXPECT_TRUE(w->rbEtEtAny->isChecked());
    EXPECT_EQ(w->qryPrichina2.filter(), "");
    EXPECT_EQ(w->qryOtkaz.filter(), "");
    EXPECT_EQ(w->qryTovar.filter(), "");
    EXPECT_EQ(w->rgRegim->itemIndex(), 2);
    EXPECT_TRUE(w->rgSdEnd->isChecked());
    // Nothing of the cleared filters is left in the statement.
    TSdelkaSearch blank;
    // The blank filter copies the mode and the date-column record from the window. Any difference
    // in the generated SQL could therefore only come from a filter that survived the clear.
    blank.Regim = 2;
    blank.Rec = w->SearchFilter().Rec;
    EXPECT_EQ(SdelkaSearchSql(w->SearchFilter()), SdelkaSearchSql(blank));
}

TEST_F(DealsList, EnterOnTheQueryPageSearches)
{
    // Return in an edit on the query page runs the search and switches to the list.
    Key(w->edSdName, Qt::Key_Return);
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsList);
    EXPECT_EQ(Listed("IDSDELKA"), QStringList({"101", "102"}));
    // On the list page Enter is the grid's.
    w->qrySdelka.close();
    Key(w->dbg, Qt::Key_Return);
    EXPECT_FALSE(w->qrySdelka.active());
}

TEST_F(DealsList, WithoutTheClientsWindowNoCurrentClientNoContractNoCard)
{
    // cbCurrent is forced on and a contract key set, then a window activation is sent. No clients
    // window is open in this test, so both are reset.
    w->cbCurrent->setEnabled(true);
    w->cbCurrent->setChecked(true);
    w->dblcDog->setKeyValue(5);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(w.get(), &activate);
    EXPECT_FALSE(w->cbCurrent->isEnabled());
    EXPECT_FALSE(w->cbCurrent->isChecked());
    EXPECT_TRUE(w->dblcDog->keyValue().isNull());

    w->tbGoToKar->click();   // nothing listed: nothing to do
    Search(0, "IDSDELKA");
    // With a deal listed, opening its card needs the clients module. The warning is queued before
    // the click, and pending() of 0 confirms that it was raised.
    dialogs.expectWarning("Модуль Клиенты не открыт!");
    w->tbGoToKar->click();
    EXPECT_EQ(dialogs.pending(), 0);
}

TEST_F(DealsList, ExportWritesTheListedDeals)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("deals.txt");
    Search(0, "IDSDELKA");
    // whenShown answers the column dialog when the export click opens it. After the checks are
    // inverted, items 0 and 2 are ticked, and the header checked below shows only those two
    // columns.
    whenShown<TSelectColumnForm>([](TSelectColumnForm* d) {
        EXPECT_EQ(d->windowTitle(), "Выбор столбцов - Сделки");
        d->InvertChecks();
        d->clbColumns->item(0)->setCheckState(Qt::Checked);
        d->clbColumns->item(2)->setCheckState(Qt::Checked);
        d->btnOK->click();
    });
    // The save dialog is answered with the temporary path. Both answers are set up before the
    // click that opens the dialogs.
    chooseTextFile(file);
    dialogs.expectInformation("Экспорт успешно завершен.");
    w->tbExport->click();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is CP1251 text with CRLF line ends. Splitting on "\r\n" leaves an empty last
    // element after the final terminator.
    const QString text = fw::fromCp1251(f.readAll());
    QStringList lines = text.split("\r\n");
    ASSERT_EQ(lines.takeLast(), "");
    // One header plus the two deals user 10 can see. The rows are sorted so that their order does
    // not matter.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.takeFirst(), "Компания\tКуратор сделки");
    lines.sort();
    EXPECT_EQ(lines, QStringList({"Лютик\tПетров", "Ромашка\tИванов"}));
}

} // namespace
