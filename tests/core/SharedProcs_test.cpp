/*
 * Tests the shared core helpers against scripted message boxes, a recording shell and the core
 * test database. Modal dialogs are driven by a zero-delay timer that is queued before the call
 * that opens them. The SQL editor needs both the Shift flag and the armed flag, and the current
 * user id must be 0. It returns the edited text only for what it accepts as a select. The other
 * tests cover value selection from a list dialog, Enter and Esc handling in dialogs, Esc clearing
 * of filter controls, link opening, closing a data module, grid column titles and attached user
 * names.
 */
#include "CoreFixture.h"

#include "controls/DateEdit.h"
#include "core/ModifySQLForm.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/fmSelectItem.h"
#include "os/Shell.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ScriptedDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Runs f once the modal dialog that the next call opens is up.
void whenShown(std::function<void()> f)
{
    // The zero delay queues f for the next event-loop pass. The call under test blocks in the
    // dialog's own loop, so f runs while that dialog is up. It must therefore be queued before
    // that call, not after.
    QTimer::singleShot(0, [f = std::move(f)] { f(); });
}

class EditSQLTest : public ::testing::Test {
protected:
    // Each test starts a session whose user id is 0. The first test shows that id 5 keeps the
    // editor closed even with both flags set.
    void SetUp() override { TSession::begin().CurrentUser.IdUser = 0; }
    void TearDown() override
    {
        // Resetting both global flags and deleting the form keeps one test's Shift state and
        // editor window out of the next test. Deleting the form also leaves ModifySQLForm null,
        // which the tests check with isNull.
        TSession::end();
        ShiftPressed = SqlEditArmed = false;
        delete ModifySQLForm.data();
    }
    // Message boxes the code shows are matched against the expect calls on dialogs. The shell
    // records what was copied to the clipboard.
    fw::ScriptedDialogs dialogs;
    fw::RecordingShell shell;
};

TEST_F(EditSQLTest, NeedsShiftAtLoginAndInTheClientsWindow)
{
    // Armed alone: EditSQL gives back its argument unchanged and leaves the flag set.
    SqlEditArmed = true;   // Shift held in the clients window only
    EXPECT_EQ(EditSQL("select * from Cust"), "select * from Cust");
    EXPECT_TRUE(SqlEditArmed);
    // Shift alone: the text is again unchanged and no editor form is created.
    ShiftPressed = true;
    SqlEditArmed = false;
    EXPECT_EQ(EditSQL("select * from Cust"), "select * from Cust");
    EXPECT_TRUE(ModifySQLForm.isNull());
    // Both held, but not the administrator.
    TSession::required().CurrentUser.IdUser = 5;
    ShiftPressed = SqlEditArmed = true;
    EXPECT_EQ(EditSQL("select * from Cust"), "select * from Cust");
    EXPECT_TRUE(ModifySQLForm.isNull());
}

TEST_F(EditSQLTest, OnlyASelectIsTaken)
{
    ShiftPressed = SqlEditArmed = true;
    whenShown([] {
        ModifySQLForm->memo->setPlainText(" select * from Cust where 1=1");
        ModifySQLForm->btnOK->click();
    });
    // The edited text starts with a space, so it is refused with this error. EditSQL then returns
    // the original SQL and disarms, and the clipboard stays empty.
    dialogs.expectError("Error. Select only.");
    EXPECT_EQ(EditSQL("select * from Cust"), "select * from Cust");
    EXPECT_FALSE(SqlEditArmed);   // one edit per Shift press
    EXPECT_TRUE(shell.clipboard.isEmpty());

    // Each call disarms, so the flag is set again before every further edit.
    SqlEditArmed = true;
    whenShown([] {
        EXPECT_EQ(ModifySQLForm->windowTitle(), "SQL Edit");
        EXPECT_EQ(ModifySQLForm->memo->toPlainText(), "select * from Cust");
        ModifySQLForm->memo->setPlainText("Select idCust from Cust");
        // A checked copy box sends the accepted text to the clipboard as well as returning it.
        ModifySQLForm->cbCopyToClipboard->setChecked(true);
        ModifySQLForm->btnOK->click();
    });
    EXPECT_EQ(EditSQL("select * from Cust"), "Select idCust from Cust");
    EXPECT_EQ(shell.clipboard, "Select idCust from Cust");

    SqlEditArmed = true;
    whenShown([] {
        ModifySQLForm->memo->setPlainText("select 1 from rdb$database");
        ModifySQLForm->btnCancel->click();
    });
    // Cancel returns the original SQL even though the memo was changed.
    EXPECT_EQ(EditSQL("select * from Cust"), "select * from Cust");
}

class SelectValueTest : public CoreDatabaseTest {
protected:
    fw::ScriptedDialogs dialogs;
};

TEST_F(SelectValueTest, PicksAKeyAndItsName)
{
    // With user 0 included, the where clause yields three rows, and the administrator is listed
    // first.
    db.execute("insert into users (idUser, idOtdel, name) values (501, 0, 'Яковлев')");
    db.execute("insert into users (idUser, idOtdel, name) values (502, 0, 'Борисов')");
    int id = 501;
    QString text;
    whenShown([] {
        ASSERT_TRUE(fmSelectItem);
        EXPECT_EQ(fmSelectItem->windowTitle(), "Ответственный");
        QListWidget* lb = fmSelectItem->findChild<QListWidget*>("lb");
        ASSERT_EQ(lb->count(), 3);
        EXPECT_EQ(lb->currentItem()->text(), "Яковлев");   // the given id is preselected
        EXPECT_EQ(lb->item(0)->text(), "Администратор");
        lb->setCurrentRow(1);
        fmSelectItem->btnOK->click();
    });
    // Kind 0 is the users list. OK writes the chosen key and name into id and text and returns
    // true, and the form pointer is null afterwards.
    EXPECT_TRUE(SelectValue(0, id, text, "where idUser in (0, 501, 502)", "Ответственный"));
    EXPECT_EQ(id, 502);
    EXPECT_EQ(text, "Борисов");
    EXPECT_TRUE(fmSelectItem.isNull());
}

TEST_F(SelectValueTest, OKNeedsAChoiceAndCancelKeepsTheValue)
{
    // The -7 and the old text are sentinels showing that Cancel writes nothing back.
    int id = -7;
    QString text = "прежнее";
    dialogs.expectWarning("Вы не выбрали значение!");
    whenShown([] {
        ASSERT_TRUE(fmSelectItem);
        // OK with no row chosen only warns and keeps the form open.
        fmSelectItem->btnOK->click();
        EXPECT_TRUE(fmSelectItem->isVisible());
        fmSelectItem->btnCancel->click();
    });
    EXPECT_FALSE(SelectValue(1, id, text, "", "Регион"));
    EXPECT_EQ(id, -7);
    EXPECT_EQ(text, "прежнее");
}

TEST_F(SelectValueTest, UnknownKindIsRefused)
{
    int id = 0;
    QString text;
    // Kinds 5 and -1 both throw before any selection form is made.
    EXPECT_THROW(SelectValue(5, id, text, "", "x"), fw::Error);
    EXPECT_THROW(SelectValue(-1, id, text, "", "x"), fw::Error);
    EXPECT_TRUE(fmSelectItem.isNull());
}

TEST(DialogKeys, EnterAndEscCloseUnlessACalendarIsOpen)
{
    QDialog dlg;
    auto* date = new TDateEdit(&dlg);
    auto* edit = new QLineEdit(&dlg);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(date);
    layout->addWidget(edit);
    dlg.show();
    date->setFocus();
    // The cast calls ButtonPressed through the combo-edit base to open the calendar popup.
    static_cast<TCustomComboEdit*>(date)->ButtonPressed();   // the calendar button
    ASSERT_TRUE(date->PopupVisible());
    // While the popup is open, Enter and Esc are ignored, so the dialog stays visible.
    EXPECT_FALSE(NoDropDownActive(&dlg));
    DialogKeyDown(&dlg, Qt::Key_Return);
    DialogKeyDown(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    date->ClosePopup(false);

    edit->setFocus();
    EXPECT_TRUE(NoDropDownActive(&dlg));
    // With plain focus, Tab leaves the dialog open, Return accepts it and, after it is shown
    // again, Esc rejects it.
    DialogKeyDown(&dlg, Qt::Key_Tab);
    EXPECT_TRUE(dlg.isVisible());
    DialogKeyDown(&dlg, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    dlg.show();
    DialogKeyDown(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(FilterControls, EscClearsAndRunsTheClickHandler)
{
    fw::DBLookupCombo lookup;
    lookup.setKeyValue(5);
    QComboBox combo;
    combo.addItems({"a", "b"});
    int clicks = 0;
    QObject::connect(&lookup, &fw::DBLookupCombo::activated, [&] { ++clicks; });
    QObject::connect(&combo, &QComboBox::activated, [&] { ++clicks; });
    // Keys other than Escape do nothing. Escape sets the lookup key to null and the combo index to
    // -1, and emits activated once per control, so clicks ends at 2.
    ClearOnEsc(&lookup, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    ClearOnEsc(&lookup, Qt::Key_Escape);
    ClearOnEsc(&combo, Qt::Key_Escape);
    EXPECT_TRUE(lookup.keyValue().isNull());
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(clicks, 2);
}

TEST(SharedProcs, OpenLinkReportsAFailure)
{
    fw::ScriptedDialogs dialogs;
    fw::RecordingShell shell;
    // OpenLink returns true when the shell opens the link. With openResult false it shows an error
    // naming the link and returns false.
    EXPECT_TRUE(OpenLink(nullptr, "www.firm.ru"));
    shell.openResult = false;
    dialogs.expectError("Ошибка открытия ссылки:\nwww.firm.ru");
    EXPECT_FALSE(OpenLink(nullptr, "www.firm.ru"));
}

class DataModuleProcs : public CoreDatabaseTest {};

TEST_F(DataModuleProcs, CloseDataModulePostsThenClosesEverything)
{
    fw::Query& q = dmUsers->qryOtdel;
    q.open();
    ASSERT_TRUE(q.prepared());
    // The appended row gets a key from spOtdel and is left unposted. A count of 1 afterwards shows
    // CloseDataModule posted it before closing and unpreparing every query and the procedure.
    q.append();
    q.fieldByName("idOtdel").setAsInteger(dmUsers->NewKey(dmUsers->spOtdel));
    q.fieldByName("Otdel").setAsString("Закрытие");
    dmUsers->qryUsers.open();
    CloseDataModule(dmUsers);
    EXPECT_EQ(db.selectValue("select count(*) from otdel where otdel = 'Закрытие'").asInt(), 1);
    for (fw::Query* each : {&dmUsers->qryOtdel, &dmUsers->qryUsers, &dmUsers->qryPrava}) {
        EXPECT_FALSE(each->active());
        EXPECT_FALSE(each->prepared());
    }
    EXPECT_FALSE(dmUsers->spOtdel.prepared());
}

TEST_F(DataModuleProcs, ColumnTitlesFromTheSettingsRow)
{
    // The ver row supplies both currency names and both flag captions.
    db.execute("update ver set valuta1 = 'руб.', valuta2 = 'USD', priznak1 = 'Учебный', priznak2 = 'Апгрейд'");
    dm->qryMain.open();
    fw::DBGrid grid;
    grid.setColumns({{"SUMMAR"}, {"SUMMADF"}, {"OPLATRP"}, {"UCHEB"}, {"UPGRADE"}, {"NAME", "Фамилия"},
                     {"summad", "как было"}});
    // Money columns get titles built from valuta1 and valuta2. UCHEB and UPGRADE take priznak1 and
    // priznak2, and other fields keep their given title. The lowercase summad is left alone
    // because names match exactly.
    SetColumnTitles(&grid);
    EXPECT_EQ(grid.columnTitle(0), "руб.");
    EXPECT_EQ(grid.columnTitle(1), "Товар USD (факт)");
    EXPECT_EQ(grid.columnTitle(2), "Сделка руб. (план)");
    EXPECT_EQ(grid.columnTitle(3), "Учебный");
    EXPECT_EQ(grid.columnTitle(4), "Апгрейд");
    EXPECT_EQ(grid.columnTitle(5), "Фамилия");
    EXPECT_EQ(grid.columnTitle(6), "как было");   // field names are matched exactly
}

TEST_F(DataModuleProcs, AttachedUserNames)
{
    // A live connection lists SYSDBA among attached users, and a disconnected one throws
    // fw::Error.
    EXPECT_TRUE(GetAttachedUserNames(dm->db).contains("SYSDBA"));
    dm->db.disconnect();
    EXPECT_THROW(GetAttachedUserNames(dm->db), fw::Error);
}

} // namespace
