/*
 * Checks the sales report at three levels: MakeIntervals splitting a period into column ranges,
 * ItogoSql and IntervalSql building the statements, and the TfmReport window run end to end on a
 * small seeded database. SetUpTestSuite fills one database that every window test reads. SetUp
 * then gives each test a new window set to March 2024, the first currency and a Russian locale, so
 * numbers show a decimal comma. Tests drive the window through its widgets: tbZapros runs the
 * report, and pcMain and pcResult switch pages. They read results back from sgRazrez cells or the
 * dmRep queries. TearDown deletes the window and resets the user globals and locale.
 */
#include "reports/ReportChart.h"
#include "reports/dmRep.h"
#include "reports/fmReport.h"

#include "controls/DateEdit.h"
#include "core/CoreFixture.h"
#include "core/ModuleWindows.h"
#include "core/Users.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QDir>
#include <QTabBar>
#include <QTest>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Keeps only the captions, in order, so a whole interval list is compared in one expectation.
QStringList captions(const QList<TIntervalRec>& intervals)
{
    QStringList c;
    for (const TIntervalRec& i : intervals) c << i.Caption;
    return c;
}

TEST(ReportIntervals, ColumnsEndOnPeriodBoundsAndOnTheLastDay)
{
    // Decades end on the 10th, the 20th and the month's last day, but the first column starts on
    // the period's own start (5th) and the last one ends on the period's end (25th), not the 31st.
    const auto decades = MakeIntervals(QDate(2024, 3, 5), QDate(2024, 3, 25), ikDecade);
    EXPECT_EQ(captions(decades), (QStringList{"10.03.2024", "20.03.2024", "25.03.2024"}));
    ASSERT_EQ(decades.size(), 3);
    EXPECT_EQ(decades[0].DateFrom, QDate(2024, 3, 5));
    // Each column starts the day after the previous one ends: the 10th plus one day is the 11th.
    EXPECT_EQ(decades[1].DateFrom, QDate(2024, 3, 11));
    EXPECT_EQ(decades[2].DateFrom, QDate(2024, 3, 21));

    // From 15 Nov to 20 Feb gives full month ends for Nov, Dec and Jan, and the last column is cut
    // at 20 Feb.
    EXPECT_EQ(captions(MakeIntervals(QDate(2023, 11, 15), QDate(2024, 2, 20), ikMonth)),
              (QStringList{"30.11.2023", "31.12.2023", "31.01.2024", "20.02.2024"}));
    // 2024 is a leap year, so a period inside February's last decade gives one column ending on
    // the 29th.
    EXPECT_EQ(captions(MakeIntervals(QDate(2024, 2, 21), QDate(2024, 2, 29), ikDecade)), QStringList{"29.02.2024"});
    // A period starting mid-February still ends its first column on 31 March; 10 January 2024
    // closes a short fifth column.
    EXPECT_EQ(captions(MakeIntervals(QDate(2023, 2, 15), QDate(2024, 1, 10), ikQuarter)),
              (QStringList{"31.03.2023", "30.06.2023", "30.09.2023", "31.12.2023", "10.01.2024"}));
    // A period ending on 1 January gives a one-day column after the full year 2023.
    EXPECT_EQ(captions(MakeIntervals(QDate(2022, 7, 1), QDate(2024, 1, 1), ikYear)),
              (QStringList{"31.12.2022", "31.12.2023", "01.01.2024"}));

    // With ikNone there is a single column for the whole period, captioned "from - to".
    const auto whole = MakeIntervals(QDate(2024, 3, 1), QDate(2024, 3, 31), ikNone);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].Caption, "01.03.2024 - 31.03.2024");
    EXPECT_EQ(whole[0].DateTo, QDate(2024, 3, 31));
}

TEST(ReportSql, PaymentsAreSummedFirstOverAHalfOpenPeriodAndNamedLast)
{
    TRepParams p;
    p.Razrez = MakeRazrezRecs()[0];   // "Группа товара", through the goods item
    p.Valuta = 0;
    p.From = QDate(2024, 3, 1);
    p.To = QDate(2024, 3, 31);
    // As the expected text shows, a restriction on o. goes inside the payment sub-select and one
    // on sl. goes into the outer where.
    p.OgrLines = {"and sl.idTovar in (2, 5)", "and o.idUser in (7, 8)"};
    // The record filter is placed on the table being summed: o.idUser here, sd.idUser in quantity
    // mode below.
    p.RecFilter = "idUser=7";
    // Payments are summed per sale first, then per goods item, and only the outermost select joins
    // names. The inclusive end of 31 March becomes "< 1 April", so a payment at any hour of the
    // last day counts. With SortByTotal left at its default, rows come out by sum, descending.
    EXPECT_EQ(ItogoSql(p), (QStringList{
        "select t.idGrTovar as idName, iif(n.idGrTovar is null, '-', n.GrTovar) as Name, sum(g.Summa) as Summa",
        "from (select sl.idTovar as k, sum(pl.Summa) as Summa",
        "from (select o.idSale + 0 as idSale, sum(o.SummaR) as Summa",
        "  from Oplata o",
        "  where o.idUser=7",
        "  and o.DateOpl >= timestamp '2024-03-01' and o.DateOpl < timestamp '2024-04-01'",
        "  and o.idUser in (7, 8)",
        "  group by o.idSale + 0) pl, Sales sl, Sdelka sd, Customer c",
        "where sl.idSale = pl.idSale and sd.idSdelka = sl.idSdelka and c.idCust = sd.idCust",
        "and sl.idTovar in (2, 5)",
        "group by 1) g",
        "left join Tovar t on t.idTovar = g.k",
        "left join GrTovar n on n.idGrTovar = t.idGrTovar",
        "group by t.idGrTovar, n.idGrTovar, n.GrTovar",
        "order by 3 desc"}));

    // Quantity mode sums sl.Kolvo over deals by their waybill date instead of payments by payment
    // date.
    p.Money = false;
    p.SortByTotal = false;
    p.OgrLines = {"and sl.idTovar in (2, 5)"};
    // A decade column: its DateTo of 20 March becomes the bound "< 21 March".
    const TIntervalRec decade{QDate(2024, 3, 11), QDate(2024, 3, 20), "20.03.2024"};
    // The per-interval statement returns only the slice key and its sum, with no name join and no
    // ordering.
    EXPECT_EQ(IntervalSql(p, decade), (QStringList{
        "select t.idGrTovar, sum(g.Summa) as Summa",
        "from (select sl.idTovar as k, sum(sl.Kolvo) as Summa",
        "from Sdelka sd, Sales sl, Customer c",
        "where sl.idSdelka + 0 = sd.idSdelka + 0 and c.idCust + 0 = sd.idCust + 0 and sd.idUser=7",
        "and sd.DateNakl >= timestamp '2024-03-11' and sd.DateNakl < timestamp '2024-03-21'",
        "and sl.idTovar in (2, 5)",
        "group by 1) g",
        "left join Tovar t on t.idTovar = g.k",
        "group by 1"}));
    // With SortByTotal off, the totals are ordered by the slice name.
    EXPECT_EQ(ItogoSql(p).last(), "order by n.GrTovar");
}

// Three goods groups, two clients, three deals and seven payments around March 2024.
class ReportWindowTest : public CoreDatabaseTest {
protected:
    // Runs once per suite, on a connection of its own that is closed afterwards.
    static void SetUpTestSuite()
    {
        DatabaseTest::SetUpTestSuite();
        fw::Database d;
        d.setParams(params());
        d.connect();
        // Several rows sit at edges of March 2024. Deal 2 and payment 4 are at 14:00 on 31 March,
        // which tests the inclusive last day. Payment 6 (February), payment 5 and deal 3 (April)
        // must fall outside. Each user owns one personal client group.
        for (const char* sql : {
                 "update VER set VALUTA1 = 'руб', VALUTA2 = 'USD', PRIZNAK1 = 'Учебная', PRIZNAK2 = 'Апгрейд'",
                 "insert into OTDEL (IDOTDEL, OTDEL) values (1, 'Продажи')",
                 "insert into USERS (IDUSER, IDOTDEL, NAME) values (1, 1, 'Иванов')",
                 "insert into USERS (IDUSER, IDOTDEL, NAME) values (2, 1, 'Петров')",
                 "insert into PRAVA (IDPRAVA, IDUSER, IDPRAVO) values (gen_id(GEN_PRAVA, 1), 1, 1023)",
                 "insert into PRAVA (IDPRAVA, IDUSER, IDPRAVO) values (gen_id(GEN_PRAVA, 1), 1, 1056)",
                 "insert into GRTOVAR (IDGRTOVAR, GRTOVAR) values (1, 'Принтеры')",
                 "insert into GRTOVAR (IDGRTOVAR, GRTOVAR) values (2, 'Сканеры')",
                 "insert into GRTOVAR (IDGRTOVAR, GRTOVAR) values (3, 'Бумага')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (1, 1, 'Принтер А')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (2, 1, 'Принтер Б')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (3, 2, 'Сканер В')",
                 "insert into TOVAR (IDTOVAR, IDGRTOVAR, TOVAR) values (4, 3, 'Бумага А4')",
                 "insert into CUSTOMER (IDCUST, IDUSER, COMPANY, IDREGION, IDCOUNTRY) values (1, 1, 'Альфа', 0, 0)",
                 "insert into CUSTOMER (IDCUST, IDUSER, COMPANY, IDREGION, IDCOUNTRY) values (2, 2, 'Бета', 0, 0)",
                 "insert into SDELKA (IDSDELKA, IDCUST, IDUSER, DATENAKL, NAME) values (1, 1, 1, '07.03.2024', 'Первая')",
                 "insert into SDELKA (IDSDELKA, IDCUST, IDUSER, DATENAKL, NAME) values (2, 2, 2, '31.03.2024 14:00', 'Вторая')",
                 "insert into SDELKA (IDSDELKA, IDCUST, IDUSER, DATENAKL, NAME) values (3, 1, 1, '10.04.2024', 'Третья')",
                 "insert into SALES (IDSALE, IDCUST, IDSDELKA, IDTOVAR, KOLVO) values (1, 1, 1, 1, 2)",
                 "insert into SALES (IDSALE, IDCUST, IDSDELKA, IDTOVAR, KOLVO) values (2, 1, 1, 3, 1)",
                 "insert into SALES (IDSALE, IDCUST, IDSDELKA, IDTOVAR, KOLVO) values (3, 2, 2, 2, 5)",
                 "insert into SALES (IDSALE, IDCUST, IDSDELKA, IDTOVAR, KOLVO) values (4, 1, 3, 4, 10)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (1, 1, 1, '05.03.2024 10:00', 1000, 10)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (2, 1, 1, '12.03.2024', 500.5, 5)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (3, 2, 1, '25.03.2024', 300, 3)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (4, 3, 2, '31.03.2024 14:00', 2000, 20)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (5, 3, 2, '02.04.2024', 700, 7)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (6, 2, 1, '10.02.2024', 100, 1)",
                 "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR, SUMMAD) values (7, 4, 1, '21.03.2024', 50, 0.5)",
                 "insert into LOCGRKL (IDLOCGRKL, LOCGRKL, IDUSER) values (1, 'Мои клиенты', 1)",
                 "insert into LOCGRKL (IDLOCGRKL, LOCGRKL, IDUSER) values (2, 'Чужая группа', 2)",
                 "insert into LOC_KL (IDLOC_KL, IDCUST, IDLOCGRKL) values (1, 1, 1)",
                 "insert into LOC_KL (IDLOC_KL, IDCUST, IDLOCGRKL) values (2, 2, 2)"})
            d.execute(QString::fromUtf8(sql));
        d.disconnect();
    }

    void SetUp() override
    {
        CoreDatabaseTest::SetUp();
        // The Russian locale gives the decimal comma used by every cell expectation, e.g.
        // "1000,00".
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        dm->qryMain.open();
        UserRights = new TUsers;
        // A new TUsers is loaded for user 1, the user given rights in the seed data.
        UserRights->GetUser(1, TSession::required().CurrentUser);
        w = new TfmReport;
        // The window is also stored in the fmReport global, which ClosingClearsTheGlobals checks
        // is reset on deletion.
        fmReport = w;
        w->show();
        // Every test starts on March 2024 and the first currency, whatever the server date and the
        // window's own defaults.
        w->deFrom->SetDate(QDate(2024, 3, 1));
        w->deTo->SetDate(QDate(2024, 3, 31));
        w->rgMoney->setItemIndex(0);
    }
    void TearDown() override
    {
        // Deleting the window resets fmReport and dmRep. The user globals and default locale are
        // then restored so later tests do not inherit them.
        delete w;
        UserRights = nullptr;
        CurrentUser = {};
        QLocale::setDefault(QLocale::c());
        CoreDatabaseTest::TearDown();
    }

    QString cell(int row, int col) const
    {
        const QTableWidgetItem* item = w->sgRazrez->item(row, col);
        return item ? item->text() : QString("<none>");
    }
    QStringList column(int col) const
    {
        QStringList c;
        // Every row, the title row and the totals row included.
        for (int r = 0; r < w->sgRazrez->rowCount(); ++r) c << cell(r, col);
        return c;
    }
    QStringList items(QListWidget* list) const
    {
        QStringList names;
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
        return names;
    }
    // The restrictions page is shown before the tab is picked; after this the tab's list is
    // expected to be loaded (see ClosingClearsTheGlobals).
    void showOgrTab(int tab)
    {
        w->pcMain->setCurrentWidget(w->tsOgr);
        w->tcOgr->setCurrentIndex(tab);
    }
    void choose(const QString& name)
    {
        const QList<QListWidgetItem*> found = w->lbFrom->findItems(name, Qt::MatchExactly);
        // The name must match exactly one entry. Being in a void helper, a failed assert only
        // leaves the helper, though the test is still marked failed.
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        found[0]->setSelected(true);
        // Selects the entry and presses the add button, as a user would.
        w->btnAdd->click();
    }

    // Each test states the warning or error it expects before the click that raises it.
    fw::ScriptedDialogs dialogs;
    TfmReport* w = nullptr;
};

TEST_F(ReportWindowTest, OpensOnTheServersMonthWithTheSettingsCurrencies)
{
    // The fixture's window had its dates changed, so a new one is needed to see the defaults.
    delete w;
    w = new TfmReport;
    TfmReport& fresh = *w;
    const QDate today = GetServerDate().date();
    EXPECT_EQ(fresh.deFrom->Date(), QDate(today.year(), today.month(), 1));
    // The default period runs from the first of the server's month to the day before the next
    // month's first.
    EXPECT_EQ(fresh.deTo->Date().addDays(1), QDate(today.year(), today.month(), 1).addMonths(1));
    // Currency captions come from the VER row updated in SetUpTestSuite.
    EXPECT_EQ(fresh.rgMoney->items(), (QStringList{"руб", "USD"}));
    EXPECT_EQ(fresh.rgMoney->itemIndex(), 1);
    EXPECT_EQ(fresh.rgSort->itemIndex(), 1);
    EXPECT_EQ(fresh.cbInterval->currentIndex(), -1);
    // Fifteen slices are offered.
    EXPECT_EQ(fresh.cbRazrez->count(), 15);
    EXPECT_TRUE(fresh.tbExport->isEnabled());
    fresh.rgType->setItemIndex(1);
    // Quantity mode makes the currency choice meaningless, so it is disabled.
    EXPECT_FALSE(fresh.rgMoney->isEnabled());
}

TEST_F(ReportWindowTest, MoneyTableByDecadesWithTotalsAndZeroCells)
{
    w->cbInterval->setCurrentIndex(ikDecade);
    w->tbZapros->click();
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsResult);
    // Five rows: title, three groups, totals. Five columns: names, three decades, totals.
    ASSERT_EQ(w->sgRazrez->rowCount(), 5);
    ASSERT_EQ(w->sgRazrez->columnCount(), 5);
    EXPECT_EQ(column(0), (QStringList{"Группа товара", "Принтеры", "Сканеры", "Бумага", "Итого:"}));
    // The first decade, 1–10 March, holds only payment 1 (1000); the February payment is outside.
    EXPECT_EQ(column(1), (QStringList{"10.03.2024", "1000,00", "0,00", "0,00", "1000,00"}));
    // Payment 2 (500,50) on 12 March falls in the second decade.
    EXPECT_EQ(column(2), (QStringList{"20.03.2024", "500,50", "0,00", "0,00", "500,50"}));
    // The third decade holds payment 4 (2000, item 2 of the printers group), payment 3 (300,
    // scanner) and payment 7 (50, paper). Groups with nothing show 0,00.
    EXPECT_EQ(column(3), (QStringList{"31.03.2024", "2000,00", "300,00", "50,00", "2350,00"}));
    // Printers: 1000 + 500,50 + 2000 = 3500,50; grand total 3850,50.
    EXPECT_EQ(column(4), (QStringList{"Итого:", "3500,50", "300,00", "50,00", "3850,50"}));
    EXPECT_TRUE(w->ReportChart->tbLine->isEnabled());

    w->rgMoney->setItemIndex(1);
    w->tbZapros->click();
    // The second currency sums SummaD: printers 10 + 5 + 20 = 35, scanners 3, paper 0,50.
    EXPECT_EQ(column(4), (QStringList{"Итого:", "35,00", "3,00", "0,50", "38,50"}));
}

TEST_F(ReportWindowTest, QuantityFollowsTheWaybillDateAndSortsByName)
{
    w->rgType->setItemIndex(1);
    // Sort index 0 orders by name.
    w->rgSort->setItemIndex(0);
    w->tbZapros->click();
    // Without an interval: names, one whole-period column, totals.
    ASSERT_EQ(w->sgRazrez->columnCount(), 3);
    EXPECT_EQ(cell(0, 1), "01.03.2024 - 31.03.2024");
    // The deal at 14:00 on the last day is counted; the April one is not.
    EXPECT_EQ(column(0), (QStringList{"Группа товара", "Принтеры", "Сканеры", "Итого:"}));
    // Printers 7 = sale 1 (2) + sale 3 (5), from deals of 7 and 31 March. Scanners 1 comes from
    // sale 2. Paper is absent because its deal is dated 10 April.
    EXPECT_EQ(column(2), (QStringList{"Итого:", "7,00", "1,00", "8,00"}));

    w->rgType->setItemIndex(0);
    w->tbZapros->click();
    // Money mode includes paper, paid in March, and keeps the name order.
    EXPECT_EQ(column(0), (QStringList{"Группа товара", "Бумага", "Принтеры", "Сканеры", "Итого:"}));
}

TEST_F(ReportWindowTest, LastDayKeepsAnAfternoonPaymentAndOnlyTheOwnRowsAreSeen)
{
    // The one-day period of 31 March catches only payment 4 at 14:00.
    w->deFrom->SetDate(QDate(2024, 3, 31));
    w->tbZapros->click();
    EXPECT_EQ(column(0), (QStringList{"Группа товара", "Принтеры", "Итого:"}));
    EXPECT_EQ(column(2), (QStringList{"Итого:", "2000,00", "2000,00"}));

    // Petrov has no right to see others' rows: only his own payments count.
    UserRights->GetUser(2, TSession::required().CurrentUser);
    // User 2's only March payment is payment 4, so the full month gives the same 2000.
    w->deFrom->SetDate(QDate(2024, 3, 1));
    w->tbZapros->click();
    EXPECT_EQ(column(2), (QStringList{"Итого:", "2000,00", "2000,00"}));
}

TEST_F(ReportWindowTest, NoIntervalLeavesOnlyPieAndBarCharts)
{
    // Kind is set to 2 to show that a run without intervals resets it.
    w->ReportChart->Kind = 2;
    // Enter on the parameters page runs the report.
    w->activateWindow();
    // Key clicks reach the combo box only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->cbRazrez->setFocus();
    QTest::keyClick(w->cbRazrez, Qt::Key_Return);
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsResult);
    EXPECT_EQ(w->sgRazrez->columnCount(), 3);
    EXPECT_FALSE(w->ReportChart->tbLine->isEnabled());
    EXPECT_FALSE(w->ReportChart->tbArea->isEnabled());
    EXPECT_EQ(w->ReportChart->Kind, 0);
}

TEST_F(ReportWindowTest, RestrictionNarrowsRowsAndClearingAllRestoresThem)
{
    showOgrTab(1);
    // Sixteen restriction tabs.
    EXPECT_EQ(w->tcOgr->count(), 16);
    ASSERT_TRUE(w->cbFilter->isEnabled());
    // Before filtering, the goods tab lists all four items.
    EXPECT_EQ(w->lbFrom->count(), 4);
    w->cbFilter->setCurrentIndex(w->cbFilter->findText("Принтеры"));
    // The list narrows on activated, which Qt emits only for user choices, not for
    // setCurrentIndex, so it is emitted by hand.
    emit w->cbFilter->activated(w->cbFilter->currentIndex());
    EXPECT_EQ(items(w->lbFrom), (QStringList{"Принтер А", "Принтер Б"}));
    choose("Принтер Б");
    EXPECT_EQ(items(w->lbTo), QStringList{"Принтер Б"});
    EXPECT_EQ(items(w->lbFrom), QStringList{"Принтер А"});
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape clears the filter and lists every item again, except the one already chosen.
    QApplication::sendEvent(w->cbFilter, &esc);
    EXPECT_EQ(w->cbFilter->currentIndex(), -1);
    EXPECT_EQ(items(w->lbFrom), (QStringList{"Бумага А4", "Принтер А", "Сканер В"}));

    w->tbZapros->click();
    // Only Printer B (sale 3, deal 2) is chosen, so only its 2000 payment remains.
    EXPECT_EQ(column(0), (QStringList{"Группа товара", "Принтеры", "Итого:"}));
    EXPECT_EQ(column(2), (QStringList{"Итого:", "2000,00", "2000,00"}));

    showOgrTab(1);
    // Moves every chosen entry back, restoring the full list in name order.
    w->ToolButton1->click();
    EXPECT_EQ(w->lbTo->count(), 0);
    EXPECT_EQ(items(w->lbFrom), (QStringList{"Бумага А4", "Принтер А", "Принтер Б", "Сканер В"}));
    w->tbZapros->click();
    EXPECT_EQ(w->sgRazrez->rowCount(), 5);
}

// Every slice and every restriction is valid SQL in both modes, detail list included.
TEST_F(ReportWindowTest, EverySliceAndRestrictionRunsInBothModes)
{
    w->cbInterval->setCurrentIndex(ikMonth);
    qsizetype lines[2] = {};   // of the last slice's statement without restrictions
    // Every slice runs in both modes, and showing the detail page proves the detail statement
    // opens too.
    for (int type : {0, 1}) {
        w->rgType->setItemIndex(type);
        for (int i = 0; i < w->cbRazrez->count(); ++i) {
            w->cbRazrez->setCurrentIndex(i);
            w->tbZapros->click();
            ASSERT_TRUE(dmRep->qryItogo.active()) << i;
            EXPECT_GE(w->sgRazrez->rowCount(), 2) << i;
            w->pcResult->setCurrentWidget(w->tsDetal);
            EXPECT_TRUE(dmRep->qryDetal.active()) << i;
        }
        // The line count of the last slice's totals statement without restrictions, per mode.
        lines[type] = dmRep->qryItogo.sql().count();
    }
    int chosen = 0;
    // Chooses the first entry of each tab that has any; tabs with no entries are skipped.
    for (int tab = 0; tab < 16; ++tab) {
        showOgrTab(tab);
        if (w->lbFrom->count() == 0) continue;
        w->MoveToSelected(0);
        ++chosen;
    }
    // At least 14 of the 16 tabs have entries in the seed data.
    EXPECT_GE(chosen, 14);
    for (int type : {0, 1}) {
        w->rgType->setItemIndex(type);
        w->tbZapros->click();
        // Each chosen restriction adds exactly one line, so the count grows by chosen.
        EXPECT_EQ(dmRep->qryItogo.sql().count(), lines[type] + chosen);
        w->pcResult->setCurrentWidget(w->tsDetal);
        EXPECT_TRUE(dmRep->qryDetal.active());
    }
}

TEST_F(ReportWindowTest, PersonalGroupsListOnlyTheUsersOwn)
{
    // Tab 15 has no filter and lists only the current user's own personal group.
    showOgrTab(15);
    EXPECT_EQ(w->tcOgr->tabText(15), "Личная группа");
    EXPECT_FALSE(w->cbFilter->isEnabled());
    EXPECT_EQ(items(w->lbFrom), QStringList{"Мои клиенты"});
    choose("Мои клиенты");
    w->tbZapros->click();
    // Client 1's March payments: printers 1000 + 500,50, scanners 300, paper 50; client 2's
    // payment 4 drops out.
    EXPECT_EQ(column(2), (QStringList{"Итого:", "1500,50", "300,00", "50,00", "1850,50"}));
}

TEST_F(ReportWindowTest, WrongPeriodWarnsAndRunsNothing)
{
    w->deFrom->SetDate(QDate(2024, 4, 1));
    dialogs.expectWarning("Неверно указан период!");
    // From after To is refused before any query: the page stays on the parameters and qryItogo
    // stays closed.
    w->tbZapros->click();
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsParams);
    EXPECT_EQ(w->sgRazrez->rowCount(), 0);
    EXPECT_FALSE(dmRep->qryItogo.active());
}

TEST_F(ReportWindowTest, DetailListIsLabelledAndOpenedOnItsPage)
{
    w->tbZapros->click();
    // The detail query opens only when its page is shown.
    EXPECT_FALSE(dmRep->qryDetal.active());
    w->pcResult->setCurrentWidget(w->tsDetal);
    fw::Query& q = dmRep->qryDetal;
    ASSERT_TRUE(q.active());
    EXPECT_EQ(q.fieldCount(), 54);
    // Payments 1, 2, 3, 4 and 7 fall in March.
    EXPECT_EQ(q.recordCount(), 5);
    EXPECT_EQ(q.fieldByName("cidCust").displayLabel(), "Код компании");
    EXPECT_EQ(q.fieldByName("sdUser").displayLabel(), "Куратор сделки");
    EXPECT_EQ(q.fieldByName("sdSummaDP").displayLabel(), "Сумма сделки USD(план)");
    // Flag and currency labels come from the VER row set by the seed.
    EXPECT_EQ(q.fieldByName("slPriznak1").displayLabel(), "Учебная");
    EXPECT_EQ(q.fieldByName("oSummaR").displayLabel(), "Сумма оплаты руб");
    EXPECT_EQ(q.fieldByName("oSummaR").displayFormat(), "# ### ### ##0.00");
    EXPECT_LE(q.fieldByName("sdNote").displayWidth(), 50);
    EXPECT_EQ(w->dbgDetal->columnTitle(0), "Код компании");

    // A new run goes back to the table; the quantity detail has no payment columns.
    w->rgType->setItemIndex(1);
    w->tbZapros->click();
    // A new run switches back to the summary page.
    EXPECT_EQ(w->pcResult->currentWidget(), w->tsSvod);
    w->pcResult->setCurrentWidget(w->tsDetal);
    // The quantity detail has 54 - 49 = 5 fields fewer.
    EXPECT_EQ(q.fieldCount(), 49);
    EXPECT_EQ(q.findField("oDateOpl"), nullptr);
}

TEST_F(ReportWindowTest, CardNeedsDetailRowsAndTheClientsWindow)
{
    // January 2020 has no rows, so the card button refuses with an error.
    w->deFrom->SetDate(QDate(2020, 1, 1));
    w->deTo->SetDate(QDate(2020, 1, 31));
    w->tbZapros->click();
    w->pcResult->setCurrentWidget(w->tsDetal);
    dialogs.expectError("На вкладке \"Детальный\" нет информации!");
    w->tbGoToKar->click();

    w->deFrom->SetDate(QDate(2024, 3, 1));
    w->deTo->SetDate(QDate(2024, 3, 31));
    w->tbZapros->click();
    w->pcResult->setCurrentWidget(w->tsDetal);
    ASSERT_FALSE(dmRep->qryDetal.isEmpty());
    // With rows present, the card still needs the clients module window, which this test never
    // opens.
    dialogs.expectWarning("Модуль Клиенты не открыт!");
    w->tbGoToKar->click();
}

TEST_F(ReportWindowTest, ClosingClearsTheGlobals)
{
    showOgrTab(0);
    // The first tab's list is loaded, so the window holds loaded data when it is deleted.
    ASSERT_TRUE(w->OgrRecs[0].Loaded);
    delete w;
    w = nullptr;
    EXPECT_TRUE(fmReport.isNull());
    EXPECT_EQ(dmRep, nullptr);
}

} // namespace

namespace {

TEST_F(ReportWindowTest, EnterInAnOpenDropDownOnlyPicks)
{
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The period's calendar: Enter takes the day, the report does not run.
    w->deTo->setFocus();
    // Alt+Down opens the calendar. Left moves from 31 to 30 March and Enter takes that day.
    QTest::keyClick(w->deTo, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(w->deTo->PopupVisible());
    QTest::keyClick(w->deTo, Qt::Key_Left);
    QTest::keyClick(w->deTo, Qt::Key_Return);
    EXPECT_FALSE(w->deTo->PopupVisible());
    EXPECT_EQ(w->deTo->Date(), QDate(2024, 3, 30));
    // Enter went to the popup, so the report did not run.
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsParams);

    // The interval list: Enter picks the month.
    w->cbInterval->setFocus();
    w->cbInterval->showPopup();
    ASSERT_TRUE(w->cbInterval->view()->isVisible());
    // Highlights the month row in the open list before Enter.
    w->cbInterval->view()->setCurrentIndex(w->cbInterval->model()->index(ikMonth, 0));
    QTest::keyClick(w->cbInterval->view(), Qt::Key_Return);
    EXPECT_EQ(w->cbInterval->currentIndex(), int(ikMonth));
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsParams);

    // Closed, Enter runs the report.
    QTest::keyClick(w->cbInterval, Qt::Key_Return);
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsResult);
    // The first month column ends on 30 March, because the period's end was changed above.
    EXPECT_EQ(cell(0, 1), "30.03.2024");
}

} // namespace

namespace {

// Scrolled to its far corner, the table still shows its titles and its names.
TEST_F(ReportWindowTest, TitleRowAndNameColumnStayWhileScrolling)
{
    w->cbInterval->setCurrentIndex(ikDecade);
    // Decades from January 2023 to March 2024 give far more columns than fit.
    w->deFrom->SetDate(QDate(2023, 1, 1));
    w->tbZapros->click();
    // A small window forces both scroll bars.
    w->resize(520, 260);
    w->pcResult->setCurrentWidget(w->tsSvod);
    QApplication::processEvents();
    QTableWidget* t = w->sgRazrez;
    t->horizontalScrollBar()->setValue(t->horizontalScrollBar()->maximum());
    t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum());
    ASSERT_GT(t->horizontalScrollBar()->value(), 0);
    QApplication::processEvents();
    const auto shownAt = [&](QPoint p) {
        // Maps a point of the table to the index shown there by whichever view draws it, so it
        // works when fixed rows or columns are drawn by a view over the main one.
        auto* view = qobject_cast<QTableView*>(t->childAt(p)->parentWidget());
        return view ? view->indexAt(view->viewport()->mapFrom(t, p)) : QModelIndex();
    };
    const QPoint origin = t->viewport()->geometry().topLeft();
    // Just right of the name column at the top, row 0 is still shown although the column there has
    // scrolled past the second.
    const QModelIndex title = shownAt(origin + QPoint(t->columnWidth(0) + 5, 3));
    EXPECT_EQ(title.row(), 0);
    EXPECT_GT(title.column(), 1);
    // At the last row's height the name column still shows the totals caption.
    const QModelIndex name = shownAt(origin + QPoint(5, t->rowViewportPosition(t->rowCount() - 1) + 3));
    EXPECT_EQ(name.column(), 0);
    EXPECT_EQ(name.data().toString(), "Итого:");
    // Saves a screenshot to the temp directory to look at by eye.
    EXPECT_TRUE(w->grab().save(QDir::temp().filePath("report-fixed.png")));
}

} // namespace
