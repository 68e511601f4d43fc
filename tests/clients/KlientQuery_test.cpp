/*
 * Tests the client search page TKlientQuery. The page reads the search inputs into SQL for the
 * module's qryCust, and its result depends on the rights granted to the logged-in user. Its sort
 * line and the "own clients" statement come from free functions. The fixture empties the
 * client-related tables before each test, since the database lives for the whole suite. It builds
 * a fresh module and page each time, and records a request to show the list in shown. Tests feed
 * inputs through the page's widgets and handlers, then compare sorted company names or the built
 * SQL.
 */
#include "clients/ClientFixture.h"

#include "clients/KlientHost.h"
#include "clients/KlientQuery.h"
#include "clients/dmKl.h"
#include "controls/CalcEdit.h"
#include "controls/DateEdit.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The sort line and the statement of "Показать только своих клиентов" are fixed texts.
TEST(KlientQuerySql, SortLinesAndOwnClients)
{
    // Index -1, meaning no sort chosen, gives no order line at all.
    EXPECT_EQ(KlientQueryOrderLine(-1), "");
    EXPECT_EQ(KlientQueryOrderLine(1), "order by Company");
    EXPECT_EQ(KlientQueryOrderLine(10), "order by idSegment2");
    EXPECT_EQ(KlientQuerySortItems().size(), 11);
    EXPECT_EQ(MyClientsSql(5), "select * from customer where idUser=5");
}

class KlientQueryPage : public LoggedInTest {
protected:
    CaptionHost host;
    fw::ScriptedDialogs dialogs;
    TdmKl* kl = nullptr;
    TKlientQuery* page = nullptr;
    QStringList shown;

    KlientQueryPage() : LoggedInTest(true) {}
    void SetUp() override
    {
        LoggedInTest::SetUp();
        // The database lives for the suite: every test starts without clients.
        for (const char* table : {"Sales", "Sdelka", "Gr_Kl", "GrKlient", "Customer", "Region", "Country"})
            db.execute(QString("delete from %1").arg(table));
        kl = new TdmKl(&host);
        page = new TKlientQuery;
        // Records each request to show the list, so tests can tell whether a search ended by
        // showing it.
        page->ShowClientList = [this] { shown << "list"; };
    }
    void TearDown() override
    {
        delete page;
        delete kl;
        LoggedInTest::TearDown();
    }
    int addClient(int owner, const QString& company, const QDateTime& created = QDateTime())
    {
        const int id = db.executeProcedure("ID_CUST").asInt();
        db.execute("insert into Customer (idCust, idUser, company, DateCr) values (:id, :u, :c, :d)",
                   {{"id", id}, {"u", owner}, {"c", company}, {"d", created.isValid() ? fw::Value(created) : fw::Value()}});
        return id;
    }
    QStringList companies()
    {
        QStringList names;
        for (kl->qryCust.first(); !kl->qryCust.eof(); kl->qryCust.next())
            names << kl->qryCust.fieldByName("Company").asString();
        names.sort();
        return names;
    }
};

TEST_F(KlientQueryPage, SearchListsMatchingVisibleClientsAndShowsTheList)
{
    addClient(me.IdUser, "ООО \"Рога\"", QDateTime(QDate(2024, 3, 31), QTime(14, 0)));
    addClient(me.IdUser, "Рогатка", QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
    addClient(stranger.IdUser, "Рога чужие", QDateTime(QDate(2024, 3, 5), QTime(9, 0)));

    // The quotes are matched as typed, so Рогатка is not found.
    page->edZCompany->setText("\"Рога\"");
    page->RunQuery();
    EXPECT_EQ(companies(), QStringList{"ООО \"Рога\""});
    EXPECT_EQ(shown, QStringList{"list"});

    // Only the user's own clients are visible without the rights to see more;
    // a client registered at 14:00 on the last day of the range still counts.
    page->edZCompany->setText("Рога");
    page->deZKarRegFrom->SetDate(QDate(2024, 3, 1));
    // Range 1–31 March: the 14:00 client on the 31st is in, Рогатка (1 April) is out, and the
    // stranger's client is hidden by rights.
    page->deZKarRegTo->SetDate(QDate(2024, 3, 31));
    page->cbZSort->setCurrentIndex(1);
    page->btnZQueryClick();
    EXPECT_EQ(companies(), QStringList{"ООО \"Рога\""});
    // Sort index 1 becomes the statement's last line.
    EXPECT_EQ(kl->qryCust.sql().last(), "order by Company");

    // With right 1011 granted, the stranger's client is found too, and the cleared dates no longer
    // limit the search.
    UserRights->AddPravo(me.IdUser, 1011);
    page->deZKarRegFrom->SetDate(QDate());
    page->deZKarRegTo->SetDate(QDate());
    page->RunQuery();
    EXPECT_EQ(companies(), (QStringList{"ООО \"Рога\"", "Рога чужие", "Рогатка"}));

    page->ToolButton21Click();
    EXPECT_EQ(host.listCaptions.last(), "Список (3)");
    // Once the page has its own caption callback, the caption "Список (3)" reaches that callback.
    page->SetListPageCaption = [this](const QString& c) { shown << c; };
    page->ToolButton21Click();
    EXPECT_EQ(shown.last(), "Список (3)");
}

TEST_F(KlientQueryPage, SearchByGroupGoodsAndDeal)
{
    UserRights->AddPravo(me.IdUser, 1011);
    UserRights->AddPravo(me.IdUser, 1023);
    const int a = addClient(me.IdUser, "Альфа"), b = addClient(stranger.IdUser, "Бета");
    addClient(me.IdUser, "Гамма");
    db.execute("insert into GrKlient (idGrKlient, GrKlient) values (901, 'Дилеры')");
    db.execute("insert into Gr_Kl (idGr_Kl, idCust, idGrKlient) values (1, :c, 901)", {{"c", a}});
    db.execute("insert into Sdelka (idSdelka, idCust, idUser, Name) values (501, :c, :u, 'Поставка')",
               {{"c", b}, {"u", stranger.IdUser}});
    db.execute("insert into Sales (idSale, idCust, idSdelka, SerNum, back) values (1, :c, 501, 'SN-1', '-')",
               {{"c", b}});

    // Showing the group page fills the checklist from GrKlient.
    page->tsZGroupShow();
    ASSERT_EQ(page->clbZGlGr->count(), 1);
    EXPECT_EQ(page->clbZGlGr->item(0)->text(), "Дилеры");
    page->clbZGlGr->item(0)->setCheckState(Qt::Checked);
    page->RunQuery();
    EXPECT_EQ(companies(), QStringList{"Альфа"});
    // Choice 2 returns the clients outside the checked group: Бета and Гамма, but not Альфа.
    page->rgAll->setItemIndex(2);
    page->RunQuery();
    EXPECT_EQ(companies(), (QStringList{"Бета", "Гамма"}));

    UncheckAll(page->clbZGlGr);
    // The serial number "SN" finds Бета through its sale SN-1.
    page->edZTovarNumber->setText("SN");
    page->RunQuery();
    EXPECT_EQ(companies(), QStringList{"Бета"});
    page->cbTovarInSdelka->setChecked(true);
    // Goods are now searched within deals: "Пост" matches the deal 'Поставка', and "Ремонт"
    // matches none.
    page->edZSdName->setText("Пост");
    page->RunQuery();
    EXPECT_EQ(companies(), QStringList{"Бета"});
    page->edZSdName->setText("Ремонт");
    page->RunQuery();
    EXPECT_EQ(companies(), QStringList{});
}

TEST_F(KlientQueryPage, ShowMyClientsIgnoresTheSearchAndTheVisibility)
{
    UserRights->AddPravo(me.IdUser, 1011);
    addClient(me.IdUser, "Своя");
    addClient(stranger.IdUser, "Чужая");
    page->edZCompany->setText("Чуж");
    // Uses the fixed own-clients statement, so the search text and the right to see others are
    // both ignored, and the list is not shown.
    page->ShowMyClients();
    EXPECT_EQ(companies(), QStringList{"Своя"});
    EXPECT_EQ(kl->qryCust.sql(), QStringList{MyClientsSql(me.IdUser)});
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(KlientQueryPage, FailedOpenLeavesTheSelectionClosedAndThePageShown)
{
    kl->qryCust.beforeOpen = [](fw::DataSet&) { throw std::runtime_error("engine refused"); };
    page->edZCompany->setText("x");
    // The exception leaves the page and reaches the caller; the query stays closed and the list is
    // not shown.
    EXPECT_THROW(page->RunQuery(), std::runtime_error);
    EXPECT_FALSE(kl->qryCust.active());
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(KlientQueryPage, ClearingEmptiesInputsFiltersAndSortButKeepsModes)
{
    kl->qryZRegion.open();
    page->edZCompany->setText("Альфа");
    page->dblcZPersp->setKeyValue(0);
    page->deTovRegEnd->SetDate(QDate(2024, 1, 1));
    page->cbZBack->setChecked(true);
    page->ceZapDogSkid->SetText("5,5");
    page->rbZSdEnd->setChecked(true);
    page->rgPerson->setItemIndex(2);
    page->cbZSort->setCurrentIndex(3);
    page->dblcZCountry->setKeyValue(0);
    page->dblcZCountry->click();
    EXPECT_EQ(kl->qryZRegion.filter(), "idCountry=0");
    page->tsZGroupShow();

    // Clearing makes the statement the same as for empty input and drops the region filter and the
    // sort, but keeps the person and deal-state choices.
    page->SBClearClick();
    EXPECT_EQ(page->BuildQuerySQL(), KlientQuerySql({}, CustVisibility(), RecVisibility()));
    EXPECT_EQ(kl->qryZRegion.filter(), "");
    EXPECT_EQ(page->cbZSort->currentIndex(), -1);
    EXPECT_EQ(page->rgPerson->itemIndex(), 2);
    EXPECT_TRUE(page->rbZSdEnd->isChecked());
}

TEST_F(KlientQueryPage, CascadesEscAndCuratorLabels)
{
    db.execute("insert into Country (idCountry, Country) values (10, 'Россия')");
    db.execute("insert into Region (idRegion, idCountry, Region) values (20, 10, 'Тверская')");
    db.execute("insert into Country (idCountry, Country) values (11, 'Беларусь')");
    db.execute("insert into Region (idRegion, idCountry, Region) values (21, 11, 'Минская')");
    page->tsZKarShow();
    page->dblcZRegion->setKeyValue(21);
    page->dblcZCountry->setKeyValue(10);
    // Choosing another country filters regions by it and clears region 21, which belongs to the
    // other country.
    page->dblcZCountry->click();
    EXPECT_EQ(kl->qryZRegion.filter(), "idCountry=10");
    EXPECT_TRUE(page->dblcZRegion->keyValue().isNull());
    EXPECT_EQ(kl->qryZRegion.recordCount(), 1);

    page->dblcZRegion->setKeyValue(20);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Esc on the country clears it and its filter, but keeps the region already chosen.
    QApplication::sendEvent(page->dblcZCountry, &esc);
    EXPECT_TRUE(page->dblcZCountry->keyValue().isNull());
    EXPECT_EQ(kl->qryZRegion.filter(), "");
    EXPECT_EQ(page->dblcZRegion->keyValue(), fw::Value(20));

    page->cbZSort->setCurrentIndex(2);
    QApplication::sendEvent(page->cbZSort, &esc);
    EXPECT_EQ(page->cbZSort->currentIndex(), -1);

    for (QLabel* l : {page->lblZUser, page->lblZContactKurator, page->lblZSdUser, page->lblZapDogUser})
        page->lblUserClick(l);
    TKlientQueryInput in = page->QueryInput();
    EXPECT_EQ(in.idUser, me.IdUser);
    EXPECT_EQ(in.idContactUser, me.IdUser);
    EXPECT_EQ(in.idSdUser, me.IdUser);
    EXPECT_EQ(in.idDogUser, me.IdUser);
}

TEST_F(KlientQueryPage, DiscountTypedWithACommaIsWrittenWithAPoint)
{
    page->ceZapDogSkid->SetText("5,5");
    // The comma typed in the discount is written with a point in the SQL; on failure the whole
    // statement is printed.
    EXPECT_TRUE(page->BuildQuerySQL().filter("Skidka = 5.5").size() == 1) << page->BuildQuerySQL().join('\n').toStdString();
    page->ceZapDogSkid->SetText("");
    EXPECT_EQ(page->BuildQuerySQL(), KlientQuerySql({}, CustVisibility(), RecVisibility()));
}

// Overtyping "с" with a date that does not exist is refused on leaving the
// edit, and the search never runs with the date that was there before.
TEST_F(KlientQueryPage, AnUnreadableDateIsRefusedAndNeverSearchedAsTheOldOne)
{
    addClient(me.IdUser, "Ранняя", QDateTime(QDate(2024, 1, 10), QTime(10, 0)));
    page->show();
    QApplication::setActiveWindow(page);
    page->deZKarRegFrom->SetDate(QDate(2024, 4, 14));
    page->deZKarRegFrom->setFocus();
    page->deZKarRegFrom->selectAll();
    // The eight digits fill the date mask as 31.02.2025, a day that does not exist.
    for (Qt::Key k : {Qt::Key_3, Qt::Key_1, Qt::Key_0, Qt::Key_2, Qt::Key_2, Qt::Key_0, Qt::Key_2, Qt::Key_5})
        QTest::keyClick(page->deZKarRegFrom, k);
    ASSERT_EQ(page->deZKarRegFrom->Text(), "31.02.2025");
    dialogs.expectError("'31.02.2025' is not a valid date");
    // Leaving with Tab raises the scripted error and keeps focus in the edit.
    QTest::keyClick(page->deZKarRegFrom, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(page->deZKarRegFrom->hasFocus());
    page->RunQuery();
    EXPECT_FALSE(kl->qryCust.sql().join("\n").contains("2024-04-14"));
    // Ранняя (10 January) would be excluded by the old date 14 April, so finding it shows no
    // from-date was applied.
    EXPECT_EQ(companies(), QStringList{"Ранняя"});
}

} // namespace
