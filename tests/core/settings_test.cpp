/*
 * Tests the general settings window and the personal settings dialog against a test database.
 * Writes happen only when a field is edited, and a failed write keeps the window open with the
 * typed values. A wrong gate password rejects the dialog, and saved values reach both the users
 * table and the in-memory users object. Failed writes are forced by a before-update trigger that
 * raises FAIL_WRITE, so a test that expects no write passes only if none is attempted.
 */
#include "CoreFixture.h"

#include "core/Users.h"
#include "core/fmLogin.h"
#include "core/fmSettings.h"
#include "widgets/FieldLabels.h"
#include "core/fmSetupMy.h"
#include "db/DbError.h"
#include "widgets/DBControls.h"
#include "widgets/ScriptedDialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

class SettingsTest : public CoreDatabaseTest {
protected:
    fw::ScriptedDialogs dialogs;
    TUserRecord user;

    void SetUp() override
    {
        CoreDatabaseTest::SetUp();
        UserRights = new TUsers;
        user = {-1, 0, "Иванов", "", "old@example.com"};
        UserRights->AddUser(user);   // the password column stays NULL
        CurrentUser = user;
        // The exception is created only when absent, so SetUp works on a database that already
        // holds it; creating it a second time would fail.
        if (db.selectValue("select count(*) from rdb$exceptions where rdb$exception_name = 'FAIL_WRITE'").asInt() == 0)
            db.execute("create exception FAIL_WRITE 'Сбой записи'");
    }
    void TearDown() override
    {
        UserRights = nullptr;
        CurrentUser = {};
        CoreDatabaseTest::TearDown();
    }
    // Any write of that table fails: a test that expects no write shows no error.
    void refuseWrites(const QString& table, const QString& name)
    {
        // The trigger fires before every update of the table, so any attempted write raises
        // FAIL_WRITE until dropTrigger is called with the same name.
        db.execute(QString("create trigger %1 for %2 before update as begin exception FAIL_WRITE; end")
                       .arg(name, table));
    }
    void dropTrigger(const QString& name) { db.execute("drop trigger " + name); }
    // Clears the editor with select-all and Delete, then types key by key, so the widget sees real
    // edits and a data-aware control puts its dataset into edit state.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Reads a column of the fixture user's row straight from the database, apart from the users
    // object, so a test can compare the two.
    QString stored(const char* column)
    {
        return db.selectValue(QString("select %1 from users where idUser = %2").arg(column).arg(user.IdUser)).asString();
    }
};

TEST_F(SettingsTest, GeneralSettingsAreWrittenOnlyWhenEditedAndStayOpenOnFailure)
{
    dm->qryMain.open();
    refuseWrites("VER", "FAIL_VER");
    {
        auto* w = new TfmSettings;
        QPointer<TfmSettings> guard(w);
        EXPECT_EQ(w->pcMain->currentIndex(), 0);
        w->show();
        // Closing succeeds despite the VER trigger because an unedited window writes nothing.
        EXPECT_TRUE(w->close());   // nothing edited: no write, so no refusal
        // Deferred deletes are flushed so the guard shows whether closing destroyed the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
    auto* w = new TfmSettings;
    w->show();
    // Messages about the settings row name its fields as the window does.
    EXPECT_EQ(fw::fieldCaption(dm->qryMain, "COMPANY"), "Название компании");
    EXPECT_EQ(fw::fieldCaption(dm->qryMain, "BODYINFO"), "Тело письма");
    EXPECT_EQ(fw::fieldCaption(dm->qryMain, "ENDPHONECHAR"), "Символ окончания телефонного номера");
    type(w->dbeCompany, "Tolmar");
    ASSERT_EQ(dm->qryMain.state(), fw::DataSetState::Edit);
    // Declining the confirmation after the refused write keeps the window open with the edit
    // intact.
    dialogs.expectConfirm(false);   // back to the edit
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->dbeCompany->text(), "Tolmar");

    dropTrigger("FAIL_VER");
    // With the trigger gone, the pending edit is written on close.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(db.selectValue("select company from ver").asString(), "Tolmar");
    delete w;
}

TEST_F(SettingsTest, WrongGatePasswordClosesAtOnce)
{
    db.execute(QString("update users set pass = 'Secret' where idUser = %1").arg(user.IdUser));
    TfmSetupMy dlg;
    dlg.show();
    // Differs from the stored 'Secret' only in case, and the test expects a rejection for it.
    type(dlg.EditPass, "secret");
    dialogs.expectError("Пароль указан не верно!");
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // The personal fields panel stays hidden when the gate password fails.
    EXPECT_FALSE(dlg.Panel2->isVisible());
}

TEST_F(SettingsTest, UnchangedPersonalSettingsWriteNothing)
{
    refuseWrites("USERS", "FAIL_USERS");
    TfmSetupMy dlg;
    dlg.show();
    dlg.btnOk->click();   // the stored NULL password is the empty one
    ASSERT_TRUE(dlg.Panel2->isVisible());
    type(dlg.DBEEmail, "new@example.com");
    // Typing the old address back leaves the value equal to the stored one, so OK must not write
    // and the trigger never fires.
    type(dlg.DBEEmail, "old@example.com");
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    dropTrigger("FAIL_USERS");
}

TEST_F(SettingsTest, SavedPersonalSettingsReachTheUsersObject)
{
    TfmSetupMy dlg;
    dlg.show();
    dlg.btnOk->click();
    ASSERT_TRUE(dlg.Panel2->isVisible());
    EXPECT_EQ(dlg.DBEPass->echoMode(), QLineEdit::Password);
    // The check box switches the password editor to plain echo.
    dlg.CBoxPass->click();
    EXPECT_EQ(dlg.DBEPass->echoMode(), QLineEdit::Normal);
    type(dlg.DBEEmail, "new@example.com");
    type(dlg.DBEPass, "pw1");
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(stored("email"), "new@example.com");
    EXPECT_EQ(stored("pass"), "pw1");
    TUserRecord read;
    ASSERT_TRUE(UserRights->GetUser(user.IdUser, read));
    EXPECT_EQ(read.Email, "new@example.com");
    EXPECT_EQ(read.Pass, "pw1");
}

// Every password field of the program masks with "*", as the login does.
TEST_F(SettingsTest, PasswordFieldsShowStars)
{
    // Asks the widget's style for its password character instead of reading any text.
    const auto mask = [](QLineEdit* e) { return QChar(e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e)); };
    TfmLogin login;
    EXPECT_EQ(mask(login.edPass), '*');

    TfmSetupMy dlg;
    dlg.show();
    EXPECT_EQ(mask(dlg.EditPass), '*');
    dlg.btnOk->click();
    ASSERT_TRUE(dlg.Panel2->isVisible());
    EXPECT_EQ(mask(dlg.DBEPass), '*');
    QTest::mouseClick(dlg.CBoxPass, Qt::LeftButton);
    EXPECT_EQ(dlg.DBEPass->echoMode(), QLineEdit::Normal);
    dlg.btnCancel->click();
}

TEST_F(SettingsTest, FailedSaveKeepsTheDialogOpenWithTypedValues)
{
    refuseWrites("USERS", "FAIL_USERS");
    TfmSetupMy dlg;
    int finished = 0;
    // Counts finished signals, proving the failed save neither accepted nor rejected the dialog.
    QObject::connect(&dlg, &QDialog::finished, [&] { ++finished; });
    dlg.show();
    dlg.btnOk->click();
    type(dlg.DBEEmail, "new@example.com");
    dialogs.expectError();
    dlg.btnOk->click();
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.DBEEmail->text(), "new@example.com");
    // After the failure the old address remains both in the table and in the users object.
    EXPECT_EQ(stored("email"), "old@example.com");
    TUserRecord read;
    UserRights->GetUser(user.IdUser, read);
    EXPECT_EQ(read.Email, "old@example.com");

    dropTrigger("FAIL_USERS");
    // Retrying after the trigger is dropped saves the kept value and finishes the dialog once.
    dlg.btnOk->click();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(stored("email"), "new@example.com");
}

} // namespace
