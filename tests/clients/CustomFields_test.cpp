/*
 * Tests the user-defined client fields. Adding a field through the fields dialog creates a
 * CUSTOMER column named "field" plus the row's id, and a CustomFields row that describes it. After
 * that the clients window shows the field on the card, on the search page and in the grid, and its
 * modify and insert statements write it. Most tests share the suite's database through the
 * CustomFields fixture, whose TearDown drops every FIELD column and every row, so each test starts
 * with no fields. Tests that need a second attachment use a fresh server database in
 * CustomFieldsOnServer, which is skipped when no server host is set. Dialogs are driven by
 * whenShown callbacks, and the messages they show are checked through ScriptedDialogs.
 */
#include "clients/ClientFixture.h"

#include "clients/KlientQuery.h"
#include "clients/dmKl.h"
#include "clients/fmCustomFields.h"
#include "clients/fmKlient.h"
#include "controls/ControlsTestUtil.h"
#include "core/schema/Schema.h"
#include "support/Refusal.h"
#include "support/WhenShown.h"

#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/ScriptedDialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <gtest/gtest.h>

using testing_support::refusal;
using testing_support::whenShown;

namespace {

// The caption holds double quotes, so every comparison of a stored or shown caption also checks
// that the quotes come back as typed.
const QString kCaption = "Код \"А\"";

// No database is needed here: the two functions only rewrite lists of SQL lines.
TEST(CustomFieldStatements, ClientStatements)
{
    // Each field goes in right after "set", and at the end of both lists of the insert.
    const QStringList modify{"update Customer", "set", "  IDCUST = :IDCUST,", "  WWW = :WWW", "where",
                             "  IDCUST = :OLD_IDCUST"};
    // Each call inserts right after "set", so field2 then field9 puts field9 first. Both get a
    // trailing comma because a line always follows them.
    EXPECT_EQ(AddCustomFieldToModifySql(AddCustomFieldToModifySql(modify, "field2"), "field9"),
              (QStringList{"update Customer", "set", "  field9 = :field9,", "  field2 = :field2,",
                           "  IDCUST = :IDCUST,", "  WWW = :WWW", "where", "  IDCUST = :OLD_IDCUST"}));
    const QStringList insert{"insert into Customer", "  (IDCUST, WWW)", "values", "  (:IDCUST, :WWW)"};
    // The insert appends in call order instead: "(IDCUST, WWW)" becomes "(IDCUST, WWW, field2,
    // field9)", and the values list grows the same way with colon-prefixed parameters.
    EXPECT_EQ(AddCustomFieldToInsertSql(AddCustomFieldToInsertSql(insert, "field2"), "field9"),
              (QStringList{"insert into Customer", "  (IDCUST, WWW, field2, field9)", "values",
                           "  (:IDCUST, :WWW, :field2, :field9)"}));
}

// The user-defined columns of CUSTOMER and the fields' rows, removed after each
// test: the suite's database is shared by its tests.
void DropCustomFields(fw::Database& db)
{
    // The names are read into a list and the query's scope ends before the first alter table runs,
    // so no cursor over the system tables is open while columns are dropped.
    QStringList columns;
    {
        fw::Query q(&db);
        // The names in rdb$relation_fields are padded CHAR values, so trim gives the bare name
        // that alter table needs. Custom columns are stored in upper case, which is why the match
        // is on 'FIELD'.
        q.setSql({"select trim(rdb$field_name) from rdb$relation_fields",
                  "where rdb$relation_name = 'CUSTOMER' and rdb$field_name starting with 'FIELD'"});
        q.open();
        for (; !q.eof(); q.next()) columns << q.field(0).asString();
    }
    for (const QString& c : columns) db.execute("alter table customer drop " + c);
    // The describing rows go only after their columns, and with no where clause.
    db.execute("delete from CustomFields");
}

// Length, character set and collation of a CUSTOMER column.
QString ColumnType(fw::Database& db, const QString& column)
{
    // For a varchar(30) column this gives "30 WIN1251 PXW_CYRL". The collation is the column's
    // own, or the domain's when the column has none (the coalesce). The tests expect an empty
    // string once the column is gone.
    return db
        .selectValue("select f.rdb$character_length || ' ' || trim(cs.rdb$character_set_name) || ' '"
                     " || trim(co.rdb$collation_name)"
                     " from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
                     " join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id"
                     " join rdb$collations co on co.rdb$character_set_id = f.rdb$character_set_id"
                     "  and co.rdb$collation_id = coalesce(rf.rdb$collation_id, f.rdb$collation_id)"
                     " where rf.rdb$relation_name = 'CUSTOMER' and rf.rdb$field_name = :c",
                     {{"c", column.toUpper()}})
        .asString();
}

// The window itself is built only by open(), so dialog-only tests never create it and fm stays
// null for TearDown.
class CustomFields : public LoggedInTest {
protected:
    fw::ScriptedDialogs dialogs;
    TfmKlient* fm = nullptr;

    void SetUp() override
    {
        LoggedInTest::SetUp();
        Grant({1001, 1002, 1016, 1017, 1018, 1033});
        // The main data module's query is opened before any window is built.
        dm->qryMain.open();
    }
    void TearDown() override
    {
        // fm is null when open() never ran, and deleting null does nothing.
        delete fm;
        // A test may leave the fixture's connection closed (the delete test disconnects it), and
        // DropCustomFields needs it.
        if (!db.connected()) db.connect();
        DropCustomFields(db);
        LoggedInTest::TearDown();
    }
    void open()
    {
        // The window asks this question while it is being constructed, so the answer must be
        // queued before the new.
        dialogs.expectConfirm(false, "Проверить невыполненные планы?");
        fm = new TfmKlient;
        fm->resize(1100, 720);
    }
    // The fields dialog from the menu, with f run while it is shown; closed afterwards.
    void withFieldsDialog(std::function<void(TfmCustomFields*)> f)
    {
        // The callback is registered before the menu item fires because the dialog runs modally
        // inside trigger(). reject() then ends that modal run so trigger() returns.
        whenShown<TfmCustomFields>([f](TfmCustomFields* d) {
            f(d);
            d->reject();
        });
        fm->mmiCustomField->trigger();
    }
    int addClient(const QString& company)
    {
        // The id comes from the ID_CUST procedure. The row is written with plain SQL, so the
        // window sees it only when it reads the table.
        const int id = db.executeProcedure("ID_CUST").asInt();
        db.execute("insert into Customer (idCust, idUser, company, DateCr, polzov, regpolzov) "
                   "values (:id, :u, :c, :d, '-', '-')",
                   {{"id", id}, {"u", me.IdUser}, {"c", company}, {"d", GetServerDate()}});
        return id;
    }
    int fieldCount() { return db.selectValue("select count(*) from CustomFields").asInt(); }
    bool tabVisible(QTabWidget* tabs, QWidget* page) { return tabs->isTabVisible(tabs->indexOf(page)); }
    // The captions of the labels in a scroll box, top to bottom.
    static QStringList captionsOf(QScrollArea* box)
    {
        // The labels are sorted by their y position, so the order is the one on screen, whatever
        // order findChildren returns.
        QList<QLabel*> labels = box->widget()->findChildren<QLabel*>();
        std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
        QStringList captions;
        for (QLabel* l : labels) captions << l->text();
        return captions;
    }
};

TEST_F(CustomFields, AddedFieldIsAColumnTheCardStoresAndTheSearchFinds)
{
    const int alfa = addClient("Альфа");
    addClient("Бета");
    open();
    EXPECT_TRUE(fm->mmiCustomField->isEnabled());
    // With no fields yet, both "other" tabs are hidden.
    EXPECT_FALSE(tabVisible(fm->pcDown, fm->tsOther));
    EXPECT_FALSE(tabVisible(fm->KlientQuery->pcZapros, fm->KlientQuery->tsZOther));
    // The statements without any field are kept, to check later that adding the field changed them
    // exactly as AddCustomField* would.
    const QStringList plainModify = dmKl->usqlCust.modifySql();
    const QStringList plainInsert = dmKl->usqlCust.insertSql();

    withFieldsDialog([this](TfmCustomFields* d) {
        // This dialog is opened by tbAdd from inside the fields dialog, so a second whenShown is
        // nested here. The warning is shown when adding, and hidden when renaming.
        whenShown<TfmCustomFieldsEdit>([](TfmCustomFieldsEdit* e) {
            EXPECT_TRUE(e->lblWarning->isVisible());
            typeText(e->edCaption, kCaption);
            e->seLength->setValue(30);
            e->btnOK->click();
        });
        d->tbAdd->click();
        ASSERT_EQ(d->lvCustomFields->topLevelItemCount(), 1);
        EXPECT_EQ(d->lvCustomFields->topLevelItem(0)->text(1), "30");
    });

    // The table holds only this row, because TearDown emptied it after the previous test.
    const int id = db.selectValue("select IDCUSTOMFIELDS from CustomFields").asInt();
    const QString name = "field" + QString::number(id);
    // The row holds its position, the column name, the caption, the entity "kar", the type
    // "string" and the size 30, joined by '|'.
    EXPECT_EQ(db.selectValue("select POS || '|' || FIELDNAME || '|' || CAPTION || '|' || ENTITY || '|' || FIELDTYPE"
                             " || '|' || FIELDSIZE from CustomFields")
                  .asString(),
              QString("%1|%2|%3|kar|string|30").arg(id).arg(name, kCaption));
    EXPECT_EQ(ColumnType(db, name), "30 WIN1251 PXW_CYRL");

    // The card, the search page and the list show the field; the statements write it.
    EXPECT_TRUE(tabVisible(fm->pcDown, fm->tsOther));
    EXPECT_TRUE(tabVisible(fm->KlientQuery->pcZapros, fm->KlientQuery->tsZOther));
    EXPECT_EQ(captionsOf(fm->scrlboxOther), QStringList{kCaption});
    EXPECT_EQ(captionsOf(fm->KlientQuery->scrlboxZKar), QStringList{kCaption});
    auto* cardEdit = fm->scrlboxOther->findChild<fw::DBEdit*>();
    ASSERT_NE(cardEdit, nullptr);
    auto* searchEdit = fm->KlientQuery->scrlboxZKar->findChild<QLineEdit*>(name);
    ASSERT_NE(searchEdit, nullptr);
    // The new field becomes the grid's last column, and its field name and title are checked
    // together.
    const fw::GridColumn& column = fm->dbgCust->column(fm->dbgCust->columnCount() - 1);
    EXPECT_EQ(column.fieldName + column.title, name + kCaption);
    EXPECT_EQ(dmKl->usqlCust.modifySql(), AddCustomFieldToModifySql(plainModify, name));
    EXPECT_EQ(dmKl->usqlCust.insertSql(), AddCustomFieldToInsertSql(plainInsert, name));

    // Typed on the card, stored, shown again.
    ASSERT_TRUE(fm->GoToKar(alfa, 0, 0));
    fm->pcDown->setCurrentWidget(fm->tsOther);
    cardEdit->setFocus();
    typeText(cardEdit, "Синий");
    dmKl->qryCust.post();
    EXPECT_EQ(db.selectValue("select " + name + " from Customer where idCust=:id", {{"id", alfa}}).asString(), "Синий");
    // The query is closed and reopened, so the edit shows what was read back from the table, not
    // what stayed in the data set.
    dmKl->qryCust.close();
    ASSERT_TRUE(fm->GoToKar(alfa, 0, 0));
    EXPECT_EQ(cardEdit->text(), "Синий");

    // A new client gets its value through the insert statement.
    dmKl->qryCust.append();
    dmKl->qryCust.fieldByName("COMPANY").setAsString("Гамма");
    dmKl->qryCust.fieldByName(name).setAsString("Зелёный");
    dmKl->qryCust.post();
    EXPECT_EQ(db.selectValue("select " + name + " from Customer where company='Гамма'").asString(), "Зелёный");

    // The search by the field finds only that client.
    typeText(searchEdit, "ини");
    fm->KlientQuery->RunQuery();
    ASSERT_EQ(dmKl->qryCust.recordCount(), 1);
    EXPECT_EQ(dmKl->qryCust.fieldByName("COMPANY").asString(), "Альфа");
    // The clear button also empties the custom search edits.
    fm->KlientQuery->SBClear->click();
    EXPECT_EQ(searchEdit->text(), "");
}

TEST_F(CustomFields, MoveSwapsPositionsAndTheCardFollowsTheNewOrder)
{
    open();
    withFieldsDialog([this](TfmCustomFields* d) {
        for (const char* caption : {"Первое", "Второе", "Третье"}) d->AddField(caption, 10);
        // Four digits, one per button: edit, delete, up, down. The last row gives "1110", the
        // first "1101", a middle row "1111", and no selection "0000".
        const auto buttons = [d] {
            return QString("%1%2%3%4").arg(d->tbEdit->isEnabled()).arg(d->tbDel->isEnabled())
                .arg(d->tbMoveUp->isEnabled()).arg(d->tbMoveDown->isEnabled());
        };
        EXPECT_EQ(d->SelectedIndex(), 2);     // the new field
        EXPECT_EQ(buttons(), "1110");
        d->SelectIndex(0);
        EXPECT_EQ(buttons(), "1101");
        d->SelectIndex(1);
        EXPECT_EQ(buttons(), "1111");
        d->lvCustomFields->clearSelection();
        EXPECT_EQ(buttons(), "0000");

        // The positions of the second and third fields are recorded first. Moving the third up
        // must swap the two POS values, not renumber them.
        const QList<int> posBefore{db.selectValue("select pos from CustomFields where caption='Второе'").asInt(),
                                   db.selectValue("select pos from CustomFields where caption='Третье'").asInt()};
        d->SelectIndex(2);
        d->tbMoveUp->click();
        EXPECT_EQ(d->SelectedIndex(), 1);
        EXPECT_EQ(d->lvCustomFields->topLevelItem(1)->text(0), "Третье");
        EXPECT_EQ(db.selectValue("select pos from CustomFields where caption='Третье'").asInt(), posBefore[0]);
        EXPECT_EQ(db.selectValue("select pos from CustomFields where caption='Второе'").asInt(), posBefore[1]);
    });
    // Once the dialog closes, the card, the search page and the grid are rebuilt in POS order. The
    // grid's last column is therefore "Второе".
    const QStringList order{"Первое", "Третье", "Второе"};
    EXPECT_EQ(captionsOf(fm->scrlboxOther), order);
    EXPECT_EQ(captionsOf(fm->KlientQuery->scrlboxZKar), order);
    EXPECT_EQ(fm->dbgCust->column(fm->dbgCust->columnCount() - 1).title, "Второе");
}

TEST_F(CustomFields, RenameShowsTheLengthGreyedAndKeepsIt)
{
    // The dialog works without the clients window: it is created directly, with no parent, and
    // AddField writes to the database on its own.
    TfmCustomFields form(nullptr);
    const int id = form.AddField("Старое", 40);
    form.SelectIndex(0);
    whenShown<TfmCustomFieldsEdit>([](TfmCustomFieldsEdit* e) {
        EXPECT_EQ(e->windowTitle(), "Изменение названия поля");
        EXPECT_FALSE(e->seLength->isEnabled());
        EXPECT_FALSE(e->lblLength->isEnabled());
        // When renaming, the length is shown but cannot be changed, and the warning is hidden.
        EXPECT_FALSE(e->lblWarning->isVisible());
        EXPECT_EQ(e->seLength->value(), 40);
        EXPECT_EQ(e->edCaption->text(), "Старое");
        e->edCaption->setText("Новое \"имя\"");
        e->btnOK->click();
    });
    form.lvCustomFieldsDblClick();
    EXPECT_EQ(db.selectValue("select CAPTION || '|' || FIELDSIZE from CustomFields").asString(), "Новое \"имя\"|40");
    // The column keeps length 40, character set and collation after the rename: only CAPTION
    // changed.
    EXPECT_EQ(ColumnType(db, "field" + QString::number(id)), "40 WIN1251 PXW_CYRL");
    EXPECT_EQ(form.SelectedIndex(), 0);
}

// Each refusal must leave CustomFields empty, as fieldCount() checks.
TEST_F(CustomFields, BadInputAndAFailedColumnWriteNothing)
{
    TfmCustomFields form(nullptr);
    // A caption may be at most 20 characters, and the length must be 1 to 255. Both ends of the
    // length range are tried.
    EXPECT_EQ(refusal([&] { form.AddField(QString(21, 'a'), 10); }),
              "Название поля не может быть длиннее 20 символов!");
    EXPECT_EQ(refusal([&] { form.AddField("Код", 0); }), "Длина поля должна быть от 1 до 255 символов!");
    EXPECT_EQ(refusal([&] { form.AddField("Код", 256); }), "Длина поля должна быть от 1 до 255 символов!");
    EXPECT_EQ(fieldCount(), 0);

    // The dialog keeps what was typed when OK is refused, and takes no more than 20 characters.
    TfmCustomFieldsEdit edit;
    edit.show();
    dialogs.expectError("Укажите название поля!");
    // An empty caption is refused and the dialog stays open.
    edit.btnOK->click();
    EXPECT_TRUE(edit.isVisible());
    // A character the database cannot store is named with the field, never with a statement.
    typeText(edit.edCaption, "Рубль ₽");
    dialogs.expectError("В поле «Название» «Рубль ₽» есть символ U+20BD «₽», которого нет в кодировке "
                        "Windows-1251.\nЗамените или удалите этот символ.");
    edit.btnOK->click();
    EXPECT_TRUE(edit.isVisible());
    EXPECT_EQ(edit.edCaption->text(), "Рубль ₽");
    edit.edCaption->clear();
    // 25 characters are typed but only 20 are kept: the edit itself cuts the input.
    typeText(edit.edCaption, QString(25, QChar(u'Ж')));
    EXPECT_EQ(edit.edCaption->text().size(), 20);
    edit.btnOK->click();
    EXPECT_EQ(edit.result(), QDialog::Accepted);

    // A column that already exists fails the change: no row describes it.
    const int next = db.selectValue("select gen_id(GEN_CUSTOMFIELDS, 0) + 1 from rdb$database").asInt();
    db.execute("alter table customer add field" + QString::number(next) + " varchar(5)");
    // The failed alter table leaves no transaction open, no describing row and no list item.
    EXPECT_THROW(form.AddField("Дубль", 10), fw::DbError);
    EXPECT_FALSE(dm->db.inTransaction());
    EXPECT_EQ(fieldCount(), 0);
    EXPECT_EQ(form.lvCustomFields->topLevelItemCount(), 0);
}

TEST_F(CustomFields, DeletingTheLastFieldLeavesThePlainClientStatements)
{
    const int alfa = addClient("Альфа");
    open();
    const QStringList plainModify = dmKl->usqlCust.modifySql();
    const QStringList plainInsert = dmKl->usqlCust.insertSql();
    // The grid's column count before any field is added is kept for the comparison at the end.
    const int plainColumns = fm->dbgCust->columnCount();
    withFieldsDialog([](TfmCustomFields* d) { d->AddField("Код", 30); });
    ASSERT_EQ(fm->dbgCust->columnCount(), plainColumns + 1);

    // Alone on the database: the test's own connection goes; the window's
    // reminder connection is its own and does not count.
    db.disconnect();
    dmKl->dbBudil.connect();
    withFieldsDialog([this](TfmCustomFields* d) {
        d->SelectIndex(0);
        // The first confirmation is answered no, and the field stays. The second is answered yes.
        dialogs.expectConfirm(false, "Удалить поле?");
        d->tbDel->click();
        EXPECT_EQ(d->lvCustomFields->topLevelItemCount(), 1);
        dialogs.expectConfirm(true, "Удалить поле?");
        d->tbDel->click();
        EXPECT_EQ(d->lvCustomFields->topLevelItemCount(), 0);
        EXPECT_FALSE(d->tbDel->isEnabled());
    });
    // These queries go through dm->db because the fixture's own connection is closed.
    EXPECT_EQ(dm->db.selectValue("select count(*) from rdb$relation_fields where rdb$relation_name = 'CUSTOMER'"
                                 " and rdb$field_name starting with 'FIELD'").asInt(), 0);
    EXPECT_EQ(dm->db.selectValue("select count(*) from CustomFields").asInt(), 0);
    EXPECT_EQ(dmKl->usqlCust.modifySql(), plainModify);
    EXPECT_EQ(dmKl->usqlCust.insertSql(), plainInsert);
    EXPECT_EQ(fm->dbgCust->columnCount(), plainColumns);
    // With no fields left, the card's scroll box holds no widgets at all.
    EXPECT_TRUE(fm->scrlboxOther->widget()->findChildren<QWidget*>().isEmpty());

    // An edit of a plain column still posts, so the statements no longer name the dropped column.
    ASSERT_TRUE(fm->GoToKar(alfa, 0, 0));
    dmKl->qryCust.edit();
    dmKl->qryCust.fieldByName("CITY").setAsString("Тверь");
    dmKl->qryCust.post();
    EXPECT_EQ(dm->db.selectValue("select city from Customer where idCust=:id", {{"id", alfa}}).asString(), "Тверь");
}

TEST_F(CustomFields, ALengthTypedOutsideItsLimitsIsRefusedAndStaysAsTyped)
{
    TfmCustomFields form(nullptr);
    whenShown<TfmCustomFieldsEdit>([this](TfmCustomFieldsEdit* e) {
        typeText(e->edCaption, "Kod");
        for (const QString typed : {"0", "256"}) {
            // Ctrl+A selects the spin box's text, so the typed value replaces it. Return then asks
            // for OK.
            QTest::keyClick(e->seLength, Qt::Key_A, Qt::ControlModifier);
            typeText(e->seLength, typed);
            dialogs.expectError("Длина поля должна быть от 1 до 255 символов!");
            QTest::keyClick(e->seLength, Qt::Key_Return);
            EXPECT_TRUE(e->isVisible());
            // The dialog stays open, and the out-of-range text is kept as typed instead of being
            // clamped.
            EXPECT_EQ(e->seLength->text(), typed);
        }
        // The arrows lead back into the limits and no further.
        QTest::keyClick(e->seLength, Qt::Key_Down);
        EXPECT_EQ(e->seLength->text(), "255");
        QTest::keyClick(e->seLength, Qt::Key_Up);
        EXPECT_EQ(e->seLength->text(), "255");
        QTest::keyClick(e->seLength, Qt::Key_A, Qt::ControlModifier);
        typeText(e->seLength, "120");
        QTest::keyClick(e->seLength, Qt::Key_Return);
        EXPECT_FALSE(e->isVisible());
    });
    form.tbAdd->click();
    EXPECT_EQ(db.selectValue("select CAPTION || '|' || FIELDSIZE from CustomFields").asString(), "Kod|120");
}

// Several users on one database: only the server lets a second attachment in.
class CustomFieldsOnServer : public ::testing::Test {
protected:
    LoginSession login;
    fw::ScriptedDialogs dialogs;
    fw::ConnectParams params;

    void SetUp() override
    {
        // The suite is skipped when no server host is configured.
        if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server for this run";
        params = testing_support::createServerDatabase("customfields");
        {
            // The schema is built through a separate connection that closes at the end of this
            // scope, before dm connects.
            fw::Database schemaDb(params);
            schemaDb.connect();
            schema::createObjects(schemaDb);
        }
        dm = new Tdm;
        dm->db.beforeConnect = nullptr;
        dm->db.setParams(params);
        dm->db.connect();
    }
    void TearDown() override
    {
        if (!dm) return;
        // The server database is dropped through dm's connection before dm is deleted.
        dm->db.drop();
        delete dm;
        dm = nullptr;
    }
};

TEST_F(CustomFieldsOnServer, DeleteIsRefusedWhileAnotherUserIsAttached)
{
    TfmCustomFields form(nullptr);
    const int id = form.AddField("Код", 30);
    const QString name = "field" + QString::number(id);

    fw::Database other(params);
    other.connect();
    // The refusal counts both attachments and leaves both the row and the column in place, as the
    // other connection confirms.
    EXPECT_EQ(refusal([&] { form.DeleteField(id); }),
              "Обнаружено более одного подключение к базе.\rУдаление поля невозможно!\rВсего подключений: 2");
    EXPECT_EQ(other.selectValue("select count(*) from CustomFields").asInt(), 1);
    EXPECT_EQ(ColumnType(other, name), "30 WIN1251 PXW_CYRL");
    other.disconnect();

    dialogs.expectConfirm(true, "Удалить поле?");
    form.SelectIndex(0);
    // Once the other user has left, the same delete goes through. ColumnType returns "" because
    // the column is gone.
    form.DeleteField(id);
    EXPECT_EQ(dm->db.selectValue("select count(*) from CustomFields").asInt(), 0);
    EXPECT_EQ(ColumnType(dm->db, name), "");
}

// Another user removes a field while this one's list still shows it.
TEST_F(CustomFieldsOnServer, RenameOrDeleteOfAFieldAnotherUserRemovedSaysSoAndReloads)
{
    TfmCustomFields form(nullptr);
    const int kept = form.AddField("Код", 30);
    QList<int> ids;
    for (const char* caption : {"Цвет", "Размер", "Вес"}) ids << form.AddField(caption, 10);
    fw::Database other(params);
    other.connect();
    // The other user drops the column and deletes its row in one committed transaction.
    const auto removedByOther = [&other](int id) {
        other.startTransaction();
        other.execute("alter table customer drop field" + QString::number(id));
        other.execute("delete from CustomFields where idCustomFields=" + QString::number(id));
        other.commit();
    };
    const auto listed = [&form] {
        QStringList captions;
        for (int i = 0; i < form.lvCustomFields->topLevelItemCount(); ++i)
            captions << form.lvCustomFields->topLevelItem(i)->text(0);
        return captions;
    };

    // While the new name is being typed, and before the rename is asked for.
    form.SelectIndex(1);
    whenShown<TfmCustomFieldsEdit>([&](TfmCustomFieldsEdit* e) {
        removedByOther(ids[0]);
        e->edCaption->setText("Оттенок");
        e->btnOK->click();
    });
    dialogs.expectError("Поле «Цвет» удалено другим пользователем.\nСписок полей обновлён.");
    form.tbEdit->click();
    EXPECT_EQ(listed(), QStringList({"Код", "Размер", "Вес"}));
    // "Размер" is now at index 1. It is removed before tbEdit is pressed, so the error must come
    // before any rename dialog opens.
    removedByOther(ids[1]);
    form.SelectIndex(1);
    // A rename dialog for a field that is gone would wait for a user.
    QTimer::singleShot(3000, &form, [] {
        if (!fmCustomFieldsEdit) return;
        ADD_FAILURE() << "the rename of a removed field was asked for";
        fmCustomFieldsEdit->reject();
    });
    dialogs.expectError("Поле «Размер» удалено другим пользователем.\nСписок полей обновлён.");
    form.tbEdit->click();
    EXPECT_EQ(listed(), QStringList({"Код", "Вес"}));

    // Deleted by the other user, who then leaves.
    removedByOther(ids[2]);
    // The other user leaves, so the attachment check passes and the delete reaches the missing
    // field. The error is then shown after the confirmation.
    other.disconnect();
    form.SelectIndex(1);
    dialogs.expectConfirm(true, "Удалить поле?")
        .expectError("Поле «Вес» удалено другим пользователем.\nСписок полей обновлён.");
    form.tbDel->click();
    EXPECT_EQ(listed(), QStringList({"Код"}));
    EXPECT_EQ(dm->db.selectValue("select CAPTION from CustomFields").asString(), "Код");
    // The field that was never touched keeps its row and its column, and no transaction is left
    // open.
    EXPECT_EQ(ColumnType(dm->db, "field" + QString::number(kept)), "30 WIN1251 PXW_CYRL");
    EXPECT_FALSE(dm->db.inTransaction());
}

} // namespace
