/*
 * Exercises the main window's login path end to end. The fixture seeds departments, users and
 * rights once and resets the stored format version to 7. Each test then drives the login dialog
 * with real mouse clicks and key presses, as a person would. Checks cover the window title, the
 * visible menus and enabled actions, the global rights registry and current user, and the
 * remembered login id. The cases include version checks, an unreachable database, wrong and empty
 * passwords, a user removed while the dialog was open, and a second login with open child windows,
 * including a child that refuses to close.
 */
#include "MainWindowFixture.h"

#include "core/Users.h"
#include "core/fmLogin.h"
#include "core/fmSplash.h"

#include "db/DbError.h"
#include "widgets/DBLookupCombo.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Sales (department 1): Иванов with a password and some rights, Петров with
// none of either. Support (department 2): Сидоров.
class Login : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Seeding runs only when user 1 is missing, so the rows are inserted once and kept for
        // later tests. Prava keys are 100 plus the right code, e.g. 1034 becomes 1134.
        if (db.selectValue("select count(*) from users where idUser = 1").asInt() == 0) {
            db.execute("insert into otdel (idOtdel, otdel) values (1, 'Продажи')");
            db.execute("insert into otdel (idOtdel, otdel) values (2, 'Сопровождение')");
            db.execute("insert into users (idUser, idOtdel, name, pass) values (1, 1, 'Иванов', 'Secret')");
            db.execute("insert into users (idUser, idOtdel, name, pass) values (2, 1, 'Петров', '')");
            db.execute("insert into users (idUser, idOtdel, name, pass) values (3, 2, 'Сидоров', 'x')");
            for (int code : {1000, 1034, 1043})
                db.execute(QString("insert into prava (idPrava, idUser, idPravo) values (%1, 1, %2)")
                               .arg(100 + code).arg(code));
        }
        // Every test starts at format 7; the tests that change it rely on this reset.
        db.execute("update ver set ver = 7");
    }

    // Picks the item with that text from the combo's list with the mouse.
    static void choose(fw::DBLookupCombo* combo, const QString& text)
    {
        // A negative row means the text is not in the combo's current list, for example a user of
        // another department.
        const int row = combo->findText(text);
        ASSERT_GE(row, 0) << text.toStdString();
        combo->setFocus();
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        // The click lands at the centre of that row's cell in the popup view. The popup must be
        // closed afterwards, as after a real choice.
        const QRect cell = list->visualRect(list->model()->index(row, combo->modelColumn()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_FALSE(combo->listVisible());
    }
    static void type(QWidget* w, const QString& text)
    {
        // The widget gets focus first, then receives one key event per character.
        w->setFocus();
        QTest::keyClicks(w, text);
    }
    // Keys go to the control with the focus, as on the keyboard.
    static void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        w->setFocus();
        QTest::keyClick(w, key, modifiers);
    }

    void login(const std::function<void(TfmLogin&)>& drive)
    {
        // Opens the login dialog through the main window's login command and hands the dialog to
        // drive.
        withModal<TfmLogin>([] { fmMain->mmiLoginClick(); }, drive);
    }
    // As a person would: department, name, password, OK.
    void loginAs(const QString& otdel, const QString& name, const QString& pass)
    {
        login([&](TfmLogin& f) {
            choose(f.dblcOtdel, otdel);
            choose(f.dblcUser, name);
            type(f.edPass, pass);
            f.btnOk->click();
        });
    }

    // The logged-out state: plain title, module, setup and window menus hidden, no rights
    // registry, current user id -1, and the user query unfiltered.
    static void expectLoggedOut()
    {
        EXPECT_FALSE(fmMain->IsLogged);
        EXPECT_EQ(fmMain->windowTitle(), "Brontal");
        EXPECT_FALSE(visible(fmMain->mmiModul));
        EXPECT_FALSE(visible(fmMain->mmiSetup));
        EXPECT_FALSE(visible(fmMain->mmiWindow));
        EXPECT_EQ(UserRights, nullptr);
        EXPECT_EQ(CurrentUser->IdUser, -1);
        EXPECT_FALSE(dm->qryUser.filtered());
    }
};

TEST_F(Login, FormatOtherThanSevenIsRefused)
{
    fmSplash = new TfmSplash;
    fmSplash->show();
    // Format -1 is refused with the conversion message and the database is disconnected.
    db.execute("update ver set ver = -1");
    dialogs->expectError("Процесс конвертации небыл успешно завершен!\nПодключение к данной БД невозможно!");
    fmMain->mmiLoginClick();
    EXPECT_FALSE(dm->db.connected());
    // fmSplash reads false only after pending events are processed, so the splash is gone by then.
    flush();
    EXPECT_FALSE(fmSplash);
    expectLoggedOut();

    db.execute("update ver set ver = 6");
    // Version 6 gets a different message, which names the version found.
    dialogs->expectError("Структура базы не соответствует версии программы!\nОбнаружена БД для версии 1.6");
    fmMain->mmiLoginClick();
    EXPECT_FALSE(dm->db.connected());
    expectLoggedOut();
}

TEST_F(Login, UnreachableDatabaseLeavesOnlyFileAndHelp)
{
    fmSplash = new TfmSplash;
    fmSplash->show();
    fw::ConnectParams p = dm->db.params();
    p.path = dir.filePath("missing.fdb");
    dm->db.disconnect();
    dm->db.setParams(p);
    // A missing database file makes mmiLoginClick throw DbError instead of showing a dialog; only
    // the File and Help menus stay visible.
    EXPECT_THROW(fmMain->mmiLoginClick(), fw::DbError);
    EXPECT_FALSE(dm->db.connected());
    flush();
    EXPECT_FALSE(fmSplash);
    expectLoggedOut();
    EXPECT_TRUE(visible(fmMain->mmiFile));
    EXPECT_TRUE(visible(fmMain->mmiHelp));
}

TEST_F(Login, UserLogsInWithTheRightsGranted)
{
    // The first user holds rights 1000, 1034 and 1043. The checks show which actions these enable,
    // that the rest stay disabled, and that his id is remembered for the next login.
    loginAs("Продажи", "Иванов", "Secret");
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(fmMain->windowTitle(), "Brontal Иванов");
    EXPECT_EQ(CurrentUser->IdUser, 1);
    EXPECT_EQ(CurrentUser->IdOtdel, 1);
    ASSERT_NE(UserRights, nullptr);
    EXPECT_TRUE(visible(fmMain->mmiModul));
    EXPECT_TRUE(visible(fmMain->mmiSetup));
    EXPECT_TRUE(visible(fmMain->mmiWindow));
    EXPECT_TRUE(fmMain->mmiKlient->isEnabled());
    EXPECT_TRUE(fmMain->mmiSdelka->isEnabled());
    EXPECT_FALSE(fmMain->mmiRass->isEnabled());
    EXPECT_FALSE(fmMain->mmiReport->isEnabled());
    EXPECT_TRUE(fmMain->miSetMy->isEnabled());
    EXPECT_FALSE(fmMain->miSetSpr->isEnabled());
    EXPECT_FALSE(fmMain->miSetGl->isEnabled());
    EXPECT_FALSE(fmMain->miSetUsers->isEnabled());
    EXPECT_EQ(fmMain->LoadLoginUserId(), 1);
    EXPECT_FALSE(dm->qryUser.filtered());
}

TEST_F(Login, AdministratorGetsEveryItem)
{
    // The administrator's empty password is accepted, and every listed action is enabled for him.
    loginAs("Администрация", "Администратор", "");
    EXPECT_EQ(fmMain->windowTitle(), "Brontal Администратор");
    EXPECT_EQ(CurrentUser->IdUser, 0);
    for (QAction* a : {fmMain->mmiKlient, fmMain->mmiSdelka, fmMain->mmiRass, fmMain->mmiReport, fmMain->miSetMy,
                       fmMain->miSetSpr, fmMain->miSetGl, fmMain->miSetUsers})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
}

// Clients written one by one since the figures were taken (everyday work):
// the administrator's login measures the indexes anew, anyone else's leaves them.
TEST_F(Login, TheAdministratorsLoginMeasuresIndexesTheRowsHaveOutgrown)
{
    // Inserts 1500 customers in one block.
    db.execute("execute block as declare i integer = 0; begin while (i < 1500) do begin"
               " insert into Customer (idCust, idUser, Company) values (gen_id(GEN_CUSTOMER, 1), 1, 'Клиент');"
               " i = i + 1; end end");
    // For a unique index with fresh statistics, selectivity times row count is about 1, e.g.
    // 1/1500 × 1500. Before any login the product stays below 0.5, so the stored figure predates
    // these rows.
    const auto measured = [&] {
        return db.selectValue("select rdb$statistics from rdb$indices where rdb$index_name = 'PK_CUSTOMER'")
                   .asDouble() * db.selectValue("select count(*) from Customer").asInt();
    };
    ASSERT_LT(measured(), 0.5);
    loginAs("Продажи", "Иванов", "Secret");
    // A non-administrator's login leaves the statistic as it was.
    EXPECT_LT(measured(), 0.5);
    dialogs->expectConfirm(true, "Войти под другим именем?");
    loginAs("Администрация", "Администратор", "");
    EXPECT_EQ(CurrentUser->IdUser, 0);
    // The administrator's login brings the figure back to about 1.
    EXPECT_NEAR(measured(), 1.0, 1e-5);
    // The customers are deleted so that later tests start without them.
    db.execute("delete from Customer");
}

TEST_F(Login, PasswordMustMatchExactly)
{
    // The comparison is case sensitive: "secret" does not match the stored "Secret".
    dialogs->expectError("Ошибка идентификации!");
    loginAs("Продажи", "Иванов", "secret");
    expectLoggedOut();
    EXPECT_EQ(fmMain->LoadLoginUserId(), -1);
    // The failed attempt keeps the database connected and remembers no id.
    EXPECT_TRUE(dm->db.connected());

    // An empty stored password is matched by an empty field.
    loginAs("Продажи", "Петров", "");
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(CurrentUser->IdUser, 2);

    // ... and by nothing else.
    dialogs->expectConfirm(true, "Войти под другим именем?");
    dialogs->expectError("Ошибка идентификации!");
    loginAs("Продажи", "Петров", " ");
    expectLoggedOut();
}

TEST_F(Login, MasterPasswordLogsInAsTheChosenUser)
{
    // The master password is accepted for the chosen user, who gets only his own rights, so the
    // users item stays disabled.
    loginAs("Продажи", "Иванов", "kwelto");
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(CurrentUser->IdUser, 1);
    EXPECT_EQ(CurrentUser->Name, "Иванов");
    EXPECT_TRUE(fmMain->mmiKlient->isEnabled());
    EXPECT_FALSE(fmMain->miSetUsers->isEnabled());
}

TEST_F(Login, UserRemovedWhileTheDialogWasOpenIsRefused)
{
    db.execute("insert into users (idUser, idOtdel, name, pass) values (9, 2, 'Уволенный', '')");
    dialogs->expectError("Ошибка идентификации!");
    login([&](TfmLogin& f) {
        choose(f.dblcOtdel, "Сопровождение");
        choose(f.dblcUser, "Уволенный");
        // The user is deleted after being chosen but before OK, and the login is still refused.
        // The check at OK therefore does not rely on the list loaded when the dialog opened.
        db.execute("delete from users where idUser = 9");
        f.btnOk->click();
    });
    expectLoggedOut();
}

TEST_F(Login, OkNeedsAUserOfTheChosenDepartment)
{
    // No user remembered: nothing chosen, and Enter does not close the dialog.
    login([&](TfmLogin& f) {
        EXPECT_EQ(f.windowTitle(), "Идентификация");
        EXPECT_TRUE(f.dblcUser->text().isEmpty());
        EXPECT_FALSE(f.btnOk->isEnabled());
        // The password field takes at most 30 characters and hides them.
        EXPECT_EQ(f.edPass->maxLength(), 30);
        EXPECT_EQ(f.edPass->echoMode(), QLineEdit::Password);
        // With no user chosen, OK is disabled and Return in the password field leaves the dialog
        // open.
        press(f.edPass, Qt::Key_Return);
        EXPECT_TRUE(f.isVisible());
        f.btnCancel->click();
    });
    expectLoggedOut();

    // With user 1 remembered, the dialog preselects him and puts the focus on the password.
    fmMain->SaveLoginUserId(1);
    login([&](TfmLogin& f) {
        // The remembered user is chosen and the password is next.
        EXPECT_EQ(f.dblcUser->text(), "Иванов");
        EXPECT_TRUE(f.btnOk->isEnabled());
        EXPECT_EQ(f.focusWidget(), f.edPass);

        // Changing the department clears the user (empty text, key -1, OK disabled) and lists only
        // that department's one user.
        choose(f.dblcOtdel, "Сопровождение");
        EXPECT_TRUE(f.dblcUser->text().isEmpty());
        EXPECT_EQ(f.dblcUser->keyValue().asInt(), -1);
        EXPECT_FALSE(f.btnOk->isEnabled());
        EXPECT_EQ(f.dblcUser->count(), 1);   // only Сидоров
        press(f.edPass, Qt::Key_Return);
        EXPECT_TRUE(f.isVisible());

        choose(f.dblcUser, "Сидоров");
        EXPECT_TRUE(f.btnOk->isEnabled());
        type(f.edPass, "x");
        // With a user chosen and the right password, Return in the password field accepts the
        // dialog.
        press(f.edPass, Qt::Key_Return);
        EXPECT_FALSE(f.isVisible());
    });
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(CurrentUser->IdUser, 3);
    EXPECT_FALSE(dm->qryUser.filtered());
}

TEST_F(Login, EscCancelsAndShiftIsRemembered)
{
    // Escape on the department combo cancels the dialog.
    login([&](TfmLogin& f) { press(f.dblcOtdel, Qt::Key_Escape); });
    expectLoggedOut();

    ShiftPressed = false;
    login([&](TfmLogin& f) {
        choose(f.dblcOtdel, "Продажи");
        choose(f.dblcUser, "Петров");
        // Return with Shift held sets ShiftPressed; it is reset afterwards so that other tests
        // start with it false.
        press(f.edPass, Qt::Key_Return, Qt::ShiftModifier);
    });
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_TRUE(ShiftPressed);
    ShiftPressed = false;
}

TEST_F(Login, SecondLoginAnsweredNoChangesNothing)
{
    loginAs("Продажи", "Иванов", "Secret");
    // Opening the client module creates fmDummy, which must survive a declined re-login.
    fmMain->mmiKlient->trigger();
    ASSERT_TRUE(fmDummy);
    TUsers* rights = UserRights;

    // Answering no keeps the same registry object, current user, title and open child window.
    dialogs->expectConfirm(false, "Войти под другим именем?");
    fmMain->mmiLoginClick();
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(UserRights, rights);
    EXPECT_EQ(CurrentUser->IdUser, 1);
    EXPECT_TRUE(fmDummy);
    EXPECT_EQ(fmMain->windowTitle(), "Brontal Иванов");
}

TEST_F(Login, ChildThatRefusesStopsTheNextLogin)
{
    loginAs("Администрация", "Администратор", "");
    fmMain->mmiKlient->trigger();
    fmMain->mmiReport->trigger();
    // A child window that refuses to close aborts the re-login before the dialog appears, leaving
    // everything as it was.
    fmDummy2->refuse = true;
    TUsers* rights = UserRights;

    dialogs->expectConfirm(true, "Войти под другим именем?");
    fmMain->mmiLoginClick();   // no login dialog
    // Pending events are processed so that any deferred closing would already have happened before
    // the checks.
    flush();
    EXPECT_TRUE(fmMain->IsLogged);
    EXPECT_EQ(UserRights, rights);
    EXPECT_EQ(CurrentUser->IdUser, 0);
    EXPECT_TRUE(fmDummy);
    EXPECT_TRUE(fmDummy2);
    EXPECT_TRUE(visible(fmMain->mmiModul));

    // Once it agrees, every window closes and a cancelled login logs out.
    fmDummy2->refuse = false;
    dialogs->expectConfirm(true, "Войти под другим именем?");
    // Once the child agrees, every child window is closed before the dialog shows. Cancelling the
    // dialog then logs out with no subwindows left.
    login([&](TfmLogin& f) {
        EXPECT_FALSE(fmDummy);
        EXPECT_FALSE(fmDummy2);
        f.btnCancel->click();
    });
    expectLoggedOut();
    EXPECT_EQ(fmMain->mdiArea->subWindowList().size(), 0);
}

} // namespace
