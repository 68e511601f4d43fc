// An edit that cannot be written when its window closes (alone, or with all
// of them for a login or at the program's end) is never dropped without a
// word: the user is told why and goes back to it, or discards it knowingly.

#include "RelayedLogin.h"

#include "clients/dmKl.h"
#include "clients/fmKlient.h"
#include "core/ModuleWindows.h"
#include "core/Sprav.h"
#include "core/fmMain.h"
#include "core/fmSettings.h"
#include "core/fmSetupList.h"
#include "deals/dmZakaz.h"
#include "deals/fmZakaz.h"

#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <random>

namespace {

// A module window with a row being edited: the table, key and column the edit
// goes to, and how the window is made with the edit typed.
struct EditedWindow {
    const char* name;
    QString table, where, column;
    std::function<QWidget*(const QString& typed)> open;
    std::function<fw::DataSet&()> data;
};

class UnwrittenEditsFixture : public RelayedLoginTest {
protected:
    void SetUp() override
    {
        RelayedLoginTest::SetUp();
        fmMain = new TfmMain;
        idCust = addClient("Альфа");
        db.execute("insert into Orders (idOrder, idUser, idCust, email, subject, DateCr, idOrderStatus) "
                   "values (7001, :u, :c, 'a@example.ru', 'Прайс', 'today', 0)",
                   {{"u", me.IdUser}, {"c", idCust}});
        db.execute("insert into GrTovar (idGrTovar, GrTovar) values (7002, 'Станки')");
        if (!dm->qryMain.active()) dm->qryMain.open();
    }
    void TearDown() override
    {
        delete fmMain.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RelayedLoginTest::TearDown();
    }
    QString stored(const EditedWindow& w)
    {
        return db.selectValue(QString("select %1 from %2 %3").arg(w.column, w.table, w.where)).asString();
    }

    QList<EditedWindow> windows()
    {
        const auto edit = [](fw::DataSet& ds, const QString& column, const QString& typed) {
            ds.edit();
            ds.fieldByName(column).setAsString(typed);
        };
        return {
            {"clients", "Customer", QString("where idCust = %1").arg(idCust), "CITY",
             [=, this](const QString& typed) {
                 auto* w = new TfmKlient;
                 w->GoToKar(idCust, 0, 0);
                 edit(dmKl->qryCust, "CITY", typed);
                 return w;
             },
             [] () -> fw::DataSet& { return dmKl->qryCust; }},
            {"mailing", "Orders", "where idOrder = 7001", "SUBJECT",
             [=](const QString& typed) {
                 auto* w = new TfmZakaz;
                 w->OpenOrders(-1);
                 if (!dmZakaz->qryOrders.locate("IDORDER", 7001)) ADD_FAILURE() << "no order";
                 edit(dmZakaz->qryOrders, "SUBJECT", typed);
                 return w;
             },
             []() -> fw::DataSet& { return dmZakaz->qryOrders; }},
            {"settings", "Ver", "", "COMPANY",
             [=](const QString& typed) {
                 auto* w = new TfmSettings;
                 fmSettings = w;
                 edit(dm->qryMain, "COMPANY", typed);
                 return w;
             },
             []() -> fw::DataSet& { return dm->qryMain; }},
            {"reference lists", "GrTovar", "where idGrTovar = 7002", "GRTOVAR",
             [=](const QString& typed) {
                 auto* w = new TfmSetupList;
                 fmSetupList = w;
                 w->cbSprav->setCurrentIndex(1);
                 fw::Query& groups = *w->SpravMan->GetSprav(1)->Queries[0];
                 if (!groups.locate("idGrTovar", 7002)) ADD_FAILURE() << "no goods group";
                 edit(groups, "GRTOVAR", typed);
                 return w;
             },
             []() -> fw::DataSet& { return *fmSetupList->SpravMan->GetSprav(1)->Queries[0]; }},
        };
    }

    int idCust = 0;
};

class UnwrittenEdits : public testing_support::OnServerOrNot<UnwrittenEditsFixture> {};

// Generated: every module window with an edit that a conflict, a lost
// connection or a refused value keeps from being written, closed alone or
// with all windows, in random order. The first time the user goes back to
// the edit: the window stays with what he typed. The second time he discards
// it: the window goes, and the database holds what it held.
TEST_P(UnwrittenEdits, AnEditThatCannotBeWrittenIsToldAndDiscardedOnlyKnowingly)
{
    enum Cause { Conflict, Lost, Refused };
    const char* causes[] = {"конфликт", "потеря связи", "недопустимое значение"};
    const char* told[] = {"Другой пользователь уже изменил эту запись", "Соединение с сервером базы данных потеряно",
                          "Windows-1251"};
    struct Case {
        int window;
        Cause cause;
        bool all;
    };
    QList<Case> cases;
    for (int w = 0; w < 4; ++w)
        for (Cause c : {Conflict, Lost, Refused}) cases << Case{w, c, bool((w + int(c)) % 2)};
    std::mt19937 random(3903);
    std::shuffle(cases.begin(), cases.end(), random);

    int n = 0;
    for (const Case& k : cases) {
        const EditedWindow w = windows()[k.window];
        SCOPED_TRACE(QString("%1, %2, %3").arg(w.name, causes[k.cause], k.all ? "all windows" : "the window").toStdString());
        const QString typed = QString(k.cause == Refused ? "Набор ₽ %1" : "Набор %1").arg(++n);
        const QString other = QString("Чужое %1").arg(n);
        QPointer<QWidget> window = w.open(typed);
        QMdiSubWindow* sub = fmMain->ShowMDIChild(window);
        if (k.cause == Conflict)
            db.execute(QString("update %1 set %2 = '%3' %4").arg(w.table, w.column, other, w.where));
        if (k.cause == Lost) loseTheServer();
        const QString before = stored(w);
        const auto close = [&] {
            if (k.all) return fmMain->CloseMDIChildren();
            return sub->close();
        };

        dialogs.shown.clear();
        dialogs.discard = {false};
        EXPECT_FALSE(close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(window.isNull());
        ASSERT_EQ(dialogs.shown.size(), 1) << dialogs.shown.join(" | ").toStdString();
        EXPECT_TRUE(dialogs.shown[0].contains(told[k.cause])) << dialogs.shown[0].toStdString();
        EXPECT_TRUE(dialogs.shown[0].endsWith("Отменить несохранённые изменения и закрыть окно?"));
        EXPECT_EQ(w.data().state(), fw::DataSetState::Edit);
        EXPECT_EQ(w.data().fieldByName(w.column).asString(), typed);

        dialogs.discard = {true};
        EXPECT_TRUE(close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(dialogs.discard.isEmpty());
        EXPECT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join(" | ").toStdString();
        if (dm->db.connectionLost()) fw::Database::reconnectLost();
        EXPECT_EQ(stored(w), before);
        EXPECT_NE(stored(w), typed);
        if (w.table == "Ver") dm->qryMain.refresh();
    }
}

INSTANTIATE_TEST_SUITE_P(OnServer, UnwrittenEdits, ::testing::Values(true));

} // namespace
