// What a login opens, the next login takes away: every module window and data
// module of the previous login is destroyed and none of them stays reachable.

#include "RelayedLogin.h"

#include "clients/dmKl.h"
#include "clients/fmKlient.h"
#include "core/ModuleWindows.h"
#include "core/fmLogin.h"
#include "core/fmMain.h"
#include "deals/dmKlSd.h"
#include "deals/dmZakaz.h"
#include "deals/fmMSdelka.h"
#include "deals/fmSdelka.h"
#include "deals/fmZakaz.h"

#include "os/UserSettings.h"
#include "widgets/DBLookupCombo.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <random>

namespace {

class Relogin : public LoggedInTest {
protected:
    void SetUp() override
    {
        LoggedInTest::SetUp();
        for (int code : {1000, 1034, 1038}) UserRights->AddPravo(me.IdUser, code);
        db.execute("update ver set ver = 7");
        settings = std::make_unique<fw::UserSettingsScope>(dir.filePath("user.ini"));
        previous = fw::setDialogs(&dialogs);
        ModuleWindows() = {};
        RegisterKlientModule();
        RegisterZakazModule();
        ModuleWindows().MSdelka = ModuleWindow(fmMSdelka);
        fmMain = new TfmMain;
    }
    void TearDown() override
    {
        delete fmMain.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ModuleWindows() = {};
        fw::setDialogs(previous);
        settings.reset();
        LoggedInTest::TearDown();
    }

    void login()
    {
        whenModal<TfmLogin>([this](TfmLogin& f) {
            f.dblcOtdel->setKeyValue(me.IdOtdel);
            f.dblcOtdelClick();
            f.dblcUser->setKeyValue(me.IdUser);
            f.dblcUserClick();
            f.edPass->clear();
            f.btnOk->click();
        });
        fmMain->mmiLoginClick();
        ASSERT_TRUE(fmMain->IsLogged);
    }

    QTemporaryDir dir;
    std::unique_ptr<fw::UserSettingsScope> settings;
    UserDialogs dialogs;
    fw::Dialogs* previous = nullptr;
};

// Generated: random sequences of opening the module windows, deal cards and
// group operations (which make the deal module on first need), closing the
// clients window (which frees it) and logging in again. At every step each
// data module has one owner of this login and at most one of a kind lives;
// after a login nothing of the one before is alive or reachable.
TEST_F(Relogin, NothingOfALoginOutlivesIt)
{
    enum Step { Clients, Deals, Mailing, DealCard, GroupOperation, CloseClients, Login, StepCount };
    std::mt19937 random(4107);
    login();
    QList<QPointer<QObject>> thisLogin, earlier;
    const auto note = [&] {
        for (QObject* o : std::initializer_list<QObject*>{fmKlient, fmMSdelka, fmZakaz, dmKl, dmKlSd, dmZakaz})
            if (o && !thisLogin.contains(o)) thisLogin << o;
    };
    QStringList steps;
    for (int n = 0; n < 60; ++n) {
        const Step step = Step(random() % StepCount);
        steps << QString::number(step);
        SCOPED_TRACE(steps.join(' ').toStdString());
        switch (step) {
        case Clients: fmMain->mmiKlient->trigger(); break;
        case Deals: fmMain->mmiSdelka->trigger(); break;
        case Mailing: fmMain->mmiRass->trigger(); break;
        case DealCard: std::make_unique<TfmSdelka>(fmKlient ? static_cast<QWidget*>(fmKlient) : fmMain.data()); break;
        case GroupOperation: TdmKlSd::Need(); break;
        case CloseClients: {
            const bool open = fmKlient;
            for (QMdiSubWindow* s : fmMain->mdiArea->subWindowList())
                if (s->widget() == fmKlient) s->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(!open || dmKlSd.isNull());
            break;
        }
        case Login:
            earlier << thisLogin;
            thisLogin.clear();
            login();
            EXPECT_TRUE(fmKlient.isNull() && fmMSdelka.isNull() && fmZakaz.isNull());
            EXPECT_TRUE(dmKl.isNull() && dmKlSd.isNull() && dmZakaz.isNull());
            break;
        case StepCount: break;
        }
        note();
        for (const QPointer<QObject>& o : earlier) EXPECT_TRUE(o.isNull()) << o->metaObject()->className();

        TSession* session = TSession::current();
        ASSERT_TRUE(session);
        EXPECT_TRUE(!dmKl || dmKl->parent() == fmKlient.data());
        EXPECT_TRUE(!dmZakaz || dmZakaz->parent() == fmZakaz.data());
        EXPECT_TRUE(!dmKlSd || dmKlSd->parent() == session);
        QHash<QByteArray, int> alive;
        for (const QPointer<QObject>& o : thisLogin)
            EXPECT_LE(o ? ++alive[o->metaObject()->className()] : 0, 1) << o->metaObject()->className();
    }
    EXPECT_GE(steps.count(QString::number(Login)), 3);
}

} // namespace
