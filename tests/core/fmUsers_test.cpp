/*
 * Drives the users-and-rights window against a test database. The fixture installs a fresh rights
 * registry with two departments and two users, and makes the first user current. Each test then
 * clicks the window's buttons and tree items while scripted dialogs answer the expected questions.
 * Results are checked both in the window's trees and in the stored users, otdel and prava rows, so
 * a test fails if either side drifts. User 0 in department 0, the administrator, is exercised as
 * the account nobody else may alter.
 */
#include "CoreFixture.h"

#include "core/Users.h"
#include "core/fmUser.h"
#include "core/fmUsers.h"
#include "db/DbError.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Error text raised whenever someone other than the administrator acts on the administrator; tests
// compare it exactly.
const QString NotAdmin = "Вы не можете выполнять эти действия с Администратором!";

class UsersWindowTest : public CoreDatabaseTest {
protected:
    fw::ScriptedDialogs dialogs;
    // The -1 ids are placeholders. SetUp and the tests read IdOtdel and IdUser only after the Add
    // calls, relying on those calls to leave the assigned keys in these members.
    TOtdelRecord sales{-1, "Продажи"};
    // A department that never gets a user, used for the empty-department cases.
    TOtdelRecord empty{-1, "Склад"};
    TUserRecord ivanov, petrov;

    void SetUp() override
    {
        CoreDatabaseTest::SetUp();
        // Each test gets its own TUsers registry; TearDown resets the global pointer to null
        // before the base fixture tears down the database.
        UserRights = new TUsers;
        UserRights->AddOtdel(sales);
        UserRights->AddOtdel(empty);
        ivanov = {-1, sales.IdOtdel, "Иванов", "", "iv@example.com"};
        petrov = {-1, sales.IdOtdel, "Петров", "", ""};
        UserRights->AddUser(ivanov);
        UserRights->AddUser(petrov);
        // Only the first user receives rights (codes 1000, 1043, 1046). The second starts with
        // none, which the toggle and paste tests rely on.
        for (int code : {1000, 1043, 1046}) UserRights->AddPravo(ivanov.IdUser, code);
        // The first user is current, so by default the tests act as someone who is not the
        // administrator.
        CurrentUser = ivanov;
    }
    void TearDown() override
    {
        UserRights = nullptr;
        CurrentUser = {};
        CoreDatabaseTest::TearDown();
    }
    // Runs a scalar query and returns it as an int; used for row counts and for single ids.
    int count(const QString& sql) { return db.selectValue(sql).asInt(); }
    QList<int> storedCodesOf(int idUser)
    {
        QList<int> codes;
        fw::Query q(&db);
        // Reads the rights rows straight from the database in ascending code order, so comparisons
        // with a sorted QList do not depend on the window's own state.
        q.setSql({QString("select idPravo from prava where idUser = %1 order by idPravo").arg(idUser)});
        for (q.open(); !q.eof(); q.next()) codes << q.field(0).asInteger();
        return codes;
    }
    void selectUser(TfmUsers& w, int idOtdel, int idUser)
    {
        // The ASSERT inside this helper only returns from the helper, so the calling test carries
        // on after a failure here.
        w.tvUsers->setCurrentItem(w.UserNode(w.OtdelNode(idOtdel), idUser));
        ASSERT_EQ(w.Mode, 0);
    }
    QStringList childNames(QTreeWidgetItem* node)
    {
        QStringList names;
        for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
        return names;
    }
};

TEST_F(UsersWindowTest, OpensOnFirstDepartmentListingItsUsers)
{
    TfmUsers w;
    // A fresh window is in mode 1 with the users button checked. Paste is disabled because nothing
    // has been copied.
    EXPECT_EQ(w.Mode, 1);
    EXPECT_TRUE(w.btnUsers->isChecked());
    EXPECT_FALSE(w.tbPaste->isEnabled());
    // Three departments: the two added here plus department 0, which the administrator tests
    // select.
    ASSERT_EQ(w.tvUsers->topLevelItemCount(), 3);
    const int firstOtdel = w.tvUsers->topLevelItem(0)->data(0, TfmUsers::IdRole).toInt();
    // Filtering is switched off before counting, so the expected number covers every user of the
    // first department in the registry.
    UserRights->SetFiltered(false);
    int expected = 0;
    for (const TUserRecord& u : UserRights->Users) expected += u.IdOtdel == firstOtdel;
    EXPECT_EQ(w.lvUsers->topLevelItemCount(), expected);
}

TEST_F(UsersWindowTest, NobodyButTheAdministratorActsOnTheAdministrator)
{
    TfmUsers w;
    selectUser(w, 0, 0);
    // Copy is clicked first so that Paste is enabled and can be tried as well.
    w.tbCopy->click();   // holding the administrator's rights is allowed
    const QList<int> adminRights = storedCodesOf(0);
    for (QToolButton* b : {w.tbUserEdit, w.tbUserDel, w.tbUserOtdel, w.tbUserPass, w.tbPaste}) {
        // Each button must be enabled, so the refusal comes from the click's own check and not
        // from a disabled control. An error is expected anew before every click.
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        dialogs.expectError(NotAdmin);
        b->click();
    }
    QString shown;
    // Clicking a right throws rather than showing a dialog, so the message is caught here and
    // compared.
    try {
        w.tvPravaMouseDown(w.PravoNode(1046));
    } catch (const fw::Error& e) {
        shown = e.message();
    }
    EXPECT_EQ(shown, NotAdmin);
    EXPECT_EQ(storedCodesOf(0), adminRights);
    EXPECT_EQ(count("select count(*) from users where idUser = 0"), 1);
    // State 1 on a right node marks it as held; it must stay so after the refused toggle.
    EXPECT_EQ(w.PravoNode(1046)->data(0, TfmUsers::StateRole).toInt(), 1);
}

TEST_F(UsersWindowTest, RightsToggleByClickAndAdministratorKeepsUsersRight)
{
    // Signed in as the administrator, a click on a right toggles it both in the tree and in the
    // prava table.
    CurrentUser = {0, 0, "Администратор", "", ""};
    TfmUsers w;
    selectUser(w, sales.IdOtdel, petrov.IdUser);
    QTreeWidgetItem* node = w.PravoNode(1038);
    // State 2 means not held and state 1 held: the second user starts without 1038, one click
    // grants and stores it, and a second click deletes it.
    EXPECT_EQ(node->data(0, TfmUsers::StateRole).toInt(), 2);
    w.tvPravaMouseDown(node);
    EXPECT_EQ(node->data(0, TfmUsers::StateRole).toInt(), 1);
    EXPECT_EQ(storedCodesOf(petrov.IdUser), QList<int>{1038});
    w.tvPravaMouseDown(node);
    EXPECT_TRUE(storedCodesOf(petrov.IdUser).isEmpty());

    selectUser(w, 0, 0);
    // Even for the administrator, right 1046 on user 0 cannot be removed: fw::UserError is thrown
    // and the node keeps state 1.
    EXPECT_THROW(w.tvPravaMouseDown(w.PravoNode(1046)), fw::UserError);
    EXPECT_EQ(w.PravoNode(1046)->data(0, TfmUsers::StateRole).toInt(), 1);
}

TEST_F(UsersWindowTest, OnlyAnEmptyDepartmentIsDeletedAfterConfirmation)
{
    TfmUsers w;
    w.tvUsers->setCurrentItem(w.OtdelNode(sales.IdOtdel));
    // A department that still has users cannot be deleted; it stays in the tree.
    dialogs.expectError("Нельзя удалять отдел, в котором есть пользователи!");
    w.tbGroupDel->click();
    EXPECT_NE(w.OtdelNode(sales.IdOtdel), nullptr);

    w.tvUsers->setCurrentItem(w.OtdelNode(empty.IdOtdel));
    dialogs.expectConfirm(false, "Удалить отдел \"Склад\"?");
    w.tbGroupDel->click();
    // Answering no to the confirmation leaves the otdel row in place.
    EXPECT_EQ(count(QString("select count(*) from otdel where idOtdel = %1").arg(empty.IdOtdel)), 1);
    dialogs.expectConfirm(true, "Удалить отдел \"Склад\"?");
    w.tbGroupDel->click();
    EXPECT_EQ(count(QString("select count(*) from otdel where idOtdel = %1").arg(empty.IdOtdel)), 0);
    // Answering yes removes the row from both the table and the tree.
    EXPECT_EQ(w.OtdelNode(empty.IdOtdel), nullptr);

    // Every remaining department still lists its own users.
    w.tvUsers->setCurrentItem(w.OtdelNode(sales.IdOtdel));
    QStringList listed;
    for (int i = 0; i < w.lvUsers->topLevelItemCount(); ++i) listed << w.lvUsers->topLevelItem(i)->text(0);
    // Sorted before comparing, because only the set of names is checked, not their order.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Иванов", "Петров"}));
}

TEST_F(UsersWindowTest, AUserWhoOwnsRowsIsDeletedOnlyByHandingThemToHisDepartment)
{
    // Sole user of the otherwise empty department; he owns customer 902 and has no colleague to
    // hand it to.
    TUserRecord keeper{-1, empty.IdOtdel, "Кладовщик", "", ""};
    UserRights->AddUser(keeper);
    db.execute("insert into CUSTOMER (IDCUST, IDUSER, COMPANY) values (901, :u, 'Ромашка')", {{"u", petrov.IdUser}});
    db.execute("insert into CUSTOMER (IDCUST, IDUSER, COMPANY) values (902, :u, 'Лютик')", {{"u", keeper.IdUser}});
    TfmUsers w;

    // Alone in his department: nobody to take his rows.
    selectUser(w, empty.IdOtdel, keeper.IdUser);
    // The deletion is confirmed first, and the refusal then names the number of client cards (1
    // here).
    dialogs.expectConfirm(true, "Удалить пользователя \"Кладовщик\"?")
        .expectError("Пользователь «Кладовщик» указан в 1 карточке клиента; удалить его нельзя: в его отделе нет "
                     "другого пользователя, которому их можно передать.");
    w.tbUserDel->click();
    EXPECT_NE(w.UserNode(w.OtdelNode(empty.IdOtdel), keeper.IdUser), nullptr);

    const QString offer = "Пользователь «Петров» указан в 1 карточке клиента.\n"
                          "Передать эти записи другому пользователю его отдела и удалить \"Петров\"?";
    selectUser(w, sales.IdOtdel, petrov.IdUser);
    // Declining the transfer offer leaves the user row in place.
    dialogs.expectConfirm(true, "Удалить пользователя \"Петров\"?").expectConfirm(false, offer);
    w.tbUserDel->click();
    EXPECT_EQ(count(QString("select count(*) from users where idUser = %1").arg(petrov.IdUser)), 1);

    // Accepting the offer and picking the first candidate, the only other user of that department,
    // moves customer 901 to him and deletes the user.
    dialogs.expectConfirm(true, "Удалить пользователя \"Петров\"?").expectConfirm(true, offer).expectPickItem(0);
    w.tbUserDel->click();
    EXPECT_EQ(w.UserNode(w.OtdelNode(sales.IdOtdel), petrov.IdUser), nullptr);
    EXPECT_EQ(count(QString("select count(*) from users where idUser = %1").arg(petrov.IdUser)), 0);
    EXPECT_EQ(count(QString("select idUser from customer where idCust = 901")), ivanov.IdUser);
}

TEST_F(UsersWindowTest, RightViewShowsHoldersUnderEveryDepartment)
{
    TfmUsers w;
    // The rights view is mode 2: the two trees swap panels, and buttons that act on a single user
    // are disabled.
    w.btnPrava->click();
    ASSERT_EQ(w.Mode, 2);
    EXPECT_EQ(w.tvPrava->parentWidget(), w.Panel1);
    EXPECT_EQ(w.tvUsers->parentWidget(), w.Panel2);
    for (QToolButton* b : {w.tbGroupAdd, w.tbUserAdd, w.tbUserEdit, w.tbCopy, w.tbPaste}) EXPECT_FALSE(b->isEnabled());

    w.tvPrava->setCurrentItem(w.PravoNode(1043));
    // With a right selected, each department lists only the users holding it; the empty department
    // stays, with no children.
    EXPECT_EQ(childNames(w.OtdelNode(sales.IdOtdel)), QStringList{"Иванов"});
    ASSERT_NE(w.OtdelNode(empty.IdOtdel), nullptr);
    EXPECT_EQ(w.OtdelNode(empty.IdOtdel)->childCount(), 0);

    w.btnUsers->click();
    EXPECT_EQ(w.Mode, 1);
    // Back in the users view, the department again lists both of its users.
    EXPECT_EQ(w.OtdelNode(sales.IdOtdel)->childCount(), 2);
}

TEST_F(UsersWindowTest, PastedRightsReplaceTheTargetsRights)
{
    // The target already holds 1038, so a replacing paste must drop it.
    UserRights->AddPravo(petrov.IdUser, 1038);
    TfmUsers w;
    selectUser(w, sales.IdOtdel, ivanov.IdUser);
    // Nothing has been copied yet, so paste starts disabled.
    EXPECT_FALSE(w.tbPaste->isEnabled());
    w.tbCopy->click();
    selectUser(w, sales.IdOtdel, petrov.IdUser);
    ASSERT_TRUE(w.tbPaste->isEnabled());

    // A declined confirmation leaves the stored rights as they were.
    dialogs.expectConfirm(false, "Установить новые права?");
    w.tbPaste->click();
    EXPECT_EQ(storedCodesOf(petrov.IdUser), QList<int>{1038});

    dialogs.expectConfirm(true, "Установить новые права?");
    w.tbPaste->click();
    // Once confirmed, the target holds exactly the copied set and 1038 is gone, in the table as
    // well as in the tree states.
    EXPECT_EQ(storedCodesOf(petrov.IdUser), (QList<int>{1000, 1043, 1046}));
    EXPECT_EQ(w.PravoNode(1043)->data(0, TfmUsers::StateRole).toInt(), 1);
    EXPECT_EQ(w.PravoNode(1038)->data(0, TfmUsers::StateRole).toInt(), 2);
}

TEST_F(UsersWindowTest, MovingToTheSameDepartmentIsRefused)
{
    TfmUsers w;
    selectUser(w, sales.IdOtdel, petrov.IdUser);
    // The pick answer must be the sales department's position in GetOtdels order, found by this
    // loop.
    int index = 0;
    for (const TOtdelRecord& o : UserRights->GetOtdels()) {
        if (o.IdOtdel == sales.IdOtdel) break;
        ++index;
    }
    // Choosing the department the user is already in is refused with an error.
    dialogs.expectPickItem(index).expectError("Пользователь уже находится в этом отделе!");
    w.tbUserOtdel->click();
}

TEST_F(UsersWindowTest, EditingNameAndEmailKeepsAPasswordChangedElsewhere)
{
    TfmUsers w;
    selectUser(w, sales.IdOtdel, petrov.IdUser);
    // The password is changed directly in the database after the window has loaded; the save of
    // name and e-mail must leave it as stored.
    db.execute(QString("update users set pass = 'secret' where idUser = %1").arg(petrov.IdUser));
    // The edit dialog is modal, so this zero-delay timer fills it in once the dialog's event loop
    // runs inside the click.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<TfmUser*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->edOtdel->text(), "Продажи");
        dlg->edName->setText("Петров П.");
        dlg->edEmail->setText("pp@example.com");
        dlg->accept();
    });
    w.tbUserEdit->click();
    fw::Query q(&db);
    q.setSql({QString("select name, email, pass from users where idUser = %1").arg(petrov.IdUser)});
    q.open();
    EXPECT_EQ(q.field(0).asString(), "Петров П.");
    EXPECT_EQ(q.field(1).asString(), "pp@example.com");
    EXPECT_EQ(q.field(2).asString(), "secret");
    // The tree node shows the new name after the dialog is accepted.
    EXPECT_EQ(w.tvUsers->currentItem()->text(0), "Петров П.");
}

TEST_F(UsersWindowTest, TooLongValuesAreRefusedBeforeAnythingChanges)
{
    TUserRecord u = petrov;
    // A 31-character name and, below, a 31-character password are both refused with fw::UserError.
    u.Name = QString(31, QChar(0x0416));
    EXPECT_THROW(UserRights->UpdateUserColumns(u, {"NAME", "EMAIL"}), fw::UserError);
    u = petrov;
    u.Pass = QString(31, 'x');
    EXPECT_THROW(UserRights->UpdateUserColumns(u, {"PASS"}), fw::UserError);
    TUserRecord read;
    // Afterwards the registry copy and the stored row still hold the original values, so nothing
    // was written in part.
    UserRights->GetUser(petrov.IdUser, read);
    EXPECT_EQ(read.Name, "Петров");
    EXPECT_EQ(read.Pass, "");
    EXPECT_EQ(db.selectValue(QString("select name from users where idUser = %1").arg(petrov.IdUser)).asString(),
              "Петров");
}

} // namespace
