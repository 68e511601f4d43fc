/*
 * Drives the goods registration window, opened from the sbReg button on the client card's sales
 * tab, through the card fixture: its defaults, its checks on close, how it protects deal goods
 * from deletion, and the user's right to open it. SetUp seeds two goods groups with one item each
 * and the version captions, then grants right 1028. Each test opens a card and registers a handler
 * with whenModal that drives the window while it is modal. The test then clicks sbReg, and once
 * the window has closed it checks the database and the card's refreshed lists. Expected message
 * boxes are queued on dialogs before the action that raises them.
 */
#include "clients/KlientCardFixture.h"

#include "clients/Budil.h"
#include "clients/KlientQuery.h"
#include "clients/fmReg.h"

#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

class RegWindow : public KlientCardTest {
protected:
    void SetUp() override
    {
        KlientCardTest::SetUp();
        // Before the window opens: it reads the goods names once.
        db.execute("update or insert into GrTovar (idGrTovar, GrTovar) values (501, 'Принтеры')");
        db.execute("update or insert into GrTovar (idGrTovar, GrTovar) values (502, 'Сканеры')");
        db.execute("update or insert into Tovar (idTovar, idGrTovar, Tovar) values (601, 501, 'Принтер А4')");
        db.execute("update or insert into Tovar (idTovar, idGrTovar, Tovar) values (602, 502, 'Сканер')");
        // Every ver row gets these two captions, which the first test reads back from dbcbPriznak1
        // and dbcbPriznak2.
        db.execute("update ver set Priznak1 = 'Учебный', Priznak2 = 'Обновление'");
        // Right 1028 is the one the second test revokes at its end, after which sbReg shows only
        // an error.
        Grant({1028});
    }
    // Sets the group lookup's key and clicks it, as a user's choice would. On an empty list this
    // inserts a new row; on an existing row it puts that row in edit mode with IDTOVAR cleared.
    void chooseGroup(int idGrTovar)
    {
        fmReg->dblcGrTovar->setKeyValue(idGrTovar);
        fmReg->dblcGrTovar->click();
    }
    // Selecting all first makes keyClicks replace a line edit's text; other widgets get the keys
    // added at the caret.
    static void type(QWidget* edit, const QString& text)
    {
        if (auto* e = qobject_cast<QLineEdit*>(edit)) e->selectAll();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(RegWindow, NewGoodsAreCheckedRegisteredShownAndFound)
{
    const int idCust = addClient(me.IdUser, "Альфа");
    addClient(me.IdUser, "Бета");
    open();
    ASSERT_TRUE(fm->tsSales->sbReg->isEnabled());

    // Without a client the card's goods list is closed: no window.
    QTimer::singleShot(0, [] {
        if (!fmReg) return;
        ADD_FAILURE() << "registration opened without a client";
        fmReg->reject();
    });
    fm->pcDown->setCurrentWidget(fm->tsSales);
    fm->tsSales->sbReg->click();
    // Runs the queued check whether or not a window appeared.
    QCoreApplication::processEvents();

    card(idCust, fm->tsSales);
    // Expected registration date: the server's date with the time set to midnight, not the local
    // clock.
    const QDateTime today(GetServerDate().date(), QTime(0, 0));
    // Assertions inside the handler return from the handler only, not from the test.
    whenModal([&] {
        ASSERT_TRUE(fmReg);
        EXPECT_EQ(fmReg->windowTitle(), "Регистрация товара");
        EXPECT_EQ(fmReg->pcReg->currentWidget(), fmReg->tsTovar);
        EXPECT_EQ(fmReg->dbcbPriznak1->text(), "Учебный");
        EXPECT_EQ(fmReg->dbcbPriznak2->text(), "Обновление");
        // TBudilCheck must report a modal window busy while this one is up, and must not once it
        // has closed.
        EXPECT_TRUE(TBudilCheck::IsModalBusy());
        fw::Query& s = fmReg->qrySales;
        EXPECT_TRUE(s.isEmpty());

        // A group chosen on the empty list starts a row with the defaults and that group's goods.
        chooseGroup(501);
        EXPECT_EQ(s.state(), fw::DataSetState::Insert);
        EXPECT_EQ(s.fieldByName("DATEREG").asDateTime(), today);
        EXPECT_EQ(s.fieldByName("KOLVO").asInteger(), 1);
        // All three flags default to '-', so the concatenation is "---".
        EXPECT_EQ(s.fieldByName("BACK").asString() + s.fieldByName("UCHEB").asString()
                      + s.fieldByName("UPGRADE").asString(), "---");
        EXPECT_TRUE(s.fieldByName("IDTOVAR").isNull());
        EXPECT_EQ(s.fieldByName("IDCUST").asInteger(), idCust);
        EXPECT_EQ(s.fieldByName("IDUSER").asInteger(), me.IdUser);
        // Only the single goods item of group 501 is offered.
        EXPECT_EQ(fmReg->dblcTovar->count(), 1);

        // Closing posts first; a refused row keeps the window open while the user goes back to it.
        const QString back = "Отменить несохранённые изменения и закрыть окно?";
        // The first accept fails on the missing goods. Answering no to the discard question keeps
        // the window open on the unsaved row.
        dialogs.expectError("Не указан товар!").expectConfirm(false, back);
        fmReg->accept();
        EXPECT_TRUE(fmReg->isVisible());
        s.fieldByName("IDTOVAR").setAsInteger(601);
        // A quantity of 0 fails the second check, and the row stays in insert mode.
        type(fmReg->dbeKolvo, "0");
        dialogs.expectError("Количество не может быть меньше 1!").expectConfirm(false, back);
        fmReg->accept();
        EXPECT_EQ(s.state(), fw::DataSetState::Insert);
        type(fmReg->dbeKolvo, "2");
        type(fmReg->dbeSerNum, "SN-77");
        // With goods, quantity 2 and a serial number, the row posts and the window closes.
        fmReg->accept();
    });
    // Opens the window that the handler above drives; by the next line it has closed and fmReg is
    // cleared.
    fm->tsSales->sbReg->click();
    EXPECT_TRUE(fmReg.isNull());
    EXPECT_FALSE(TBudilCheck::IsModalBusy());
    // Kolvo is stored with three decimals and SummaDP with two. A row outside any deal has a null
    // idSdelka, which coalesce shows as 0.
    EXPECT_EQ(db.selectValue(QString("select Kolvo || '|' || SerNum || '|' || coalesce(idSdelka, 0) || '|' || SummaDP "
                                     "from Sales where idCust = %1").arg(idCust)).asString(),
              "2.000|SN-77|0|0.00");

    // The card's goods list was read again, and the search finds the client by those goods.
    ASSERT_EQ(dmKl->qrySales.recordCount(), 1);
    EXPECT_EQ(dmKl->qrySales.fieldByName("Tovar").asString(), "Принтер А4");
    // Searching by goods 601 must find only Альфа, not Бета, which owns no goods.
    fm->KlientQuery->dblcZTovar->setKeyValue(601);
    fm->KlientQuery->RunQuery();
    ASSERT_EQ(dmKl->qryCust.recordCount(), 1);
    EXPECT_EQ(dmKl->qryCust.fieldByName("Company").asString(), "Альфа");
    EXPECT_EQ(dialogs.pending(), 0);
}

TEST_F(RegWindow, DealGoodsStayInTheirDealRegisteredOnesCanGo)
{
    const int idCust = addClient(me.IdUser, "Альфа");
    const QList<QPair<QString, fw::Value>> c{{"c", idCust}, {"u", me.IdUser}};
    db.execute("insert into Sdelka (idSdelka, idCust, idUser, Name) values (701, :c, :u, 'Поставка')", c);
    // Sale 801 belongs to deal 701 and has a payment of 40; sale 802 is outside any deal.
    db.execute("insert into Sales (idSale, idCust, idUser, idSdelka, idTovar, Kolvo, SerNum, SummaDP, back) "
               "values (801, :c, :u, 701, 601, 1, 'D-1', 100, '-')", c);
    db.execute("insert into Oplata (idOplata, idSale, idUser, SummaD, SummaR) values (901, 801, :u, 40, 0)",
               {{"u", me.IdUser}});
    db.execute("insert into Sales (idSale, idCust, idUser, idTovar, Kolvo, SerNum, back) "
               "values (802, :c, :u, 602, 1, 'R-1', '-')", c);
    open();
    card(idCust, fm->tsSales);
    // Selecting 801 on the card makes it the window's current row when the window opens.
    ASSERT_TRUE(dmKl->qrySales.locate("idSale", 801));

    whenModal([&] {
        ASSERT_TRUE(fmReg);
        fw::Query& s = fmReg->qrySales;
        EXPECT_EQ(s.recordCount(), 2);
        EXPECT_EQ(s.fieldByName("idSale").asInteger(), 801);   // the card's row

        // Deal goods are refused with an error and no confirmation, and both rows remain.
        dialogs.expectError("Этот товар входит в сделку и здесь не удаляется.\rУдалите его на карточке сделки.");
        fmReg->tbDel->click();
        EXPECT_EQ(s.recordCount(), 2);
        s.edit();
        s.fieldByName("NOTE").setAsString("Гарантия");
        s.post();

        // Another group's goods asked for: the row is edited with no goods, and a
        // cancel offers every goods again.
        const int allGoods = fmReg->dblcTovar->count();
        chooseGroup(502);
        EXPECT_EQ(s.state(), fw::DataSetState::Edit);
        EXPECT_TRUE(s.fieldByName("IDTOVAR").isNull());
        // The cancel restores goods 601, clears the group and lifts the filter on goods.
        s.cancel();
        EXPECT_EQ(s.fieldByName("IDTOVAR").asInteger(), 601);
        EXPECT_TRUE(fmReg->dblcGrTovar->keyValue().isNull());
        EXPECT_EQ(fmReg->dblcTovar->count(), allGoods);
        EXPECT_EQ(fmReg->dblcTovar->text(), "Принтер А4");

        ASSERT_TRUE(s.locate("idSale", 802));
        // Answering no keeps row 802; answering yes deletes it.
        dialogs.expectConfirm(false, "Удалить товар?");
        fmReg->tbDel->click();
        dialogs.expectConfirm(true, "Удалить товар?");
        fmReg->tbDel->click();
        EXPECT_EQ(s.recordCount(), 1);
        // Even after a reject, the posted note and the deletion remain, as the checks below show.
        fmReg->reject();
    });
    fm->tsSales->sbReg->click();
    // Sale 801 keeps its deal, its planned sum of 100 and the new note, and SummaDF reads 40, the
    // SummaD of its payment.
    EXPECT_EQ(db.selectValue("select idSdelka || '|' || SummaDP || '|' || SummaDF || '|' || Note from Sales "
                             "where idSale = 801").asString(),
              "701|100.00|40.00|Гарантия");
    EXPECT_EQ(count("select count(*) from Oplata where idSale = 801"), 1);
    EXPECT_EQ(count("select count(*) from Sales where idSale = 802"), 0);
    EXPECT_EQ(dialogs.pending(), 0);

    // A right revoked since the window opened is refused.
    UserRights->DeletePravo(me.IdUser, 1028);
    dialogs.expectError("У Вас нет права регистрировать товар!");
    fm->tsSales->sbReg->click();
}

} // namespace
