/*
 * Tests the date edit and the calculator edits, bound through a DataSource to a query on one
 * table, and then all the data-aware controls together. SetUpTestSuite creates the DOC table once.
 * Each SetUp refills it with a full row 1 and a mostly-null row 2, opens the query in id order
 * with an UpdateSql, and lays the edits out on a shown form; a plain QLineEdit there takes the
 * focus away from them. Control errors go into errors through SetControlErrorHandler, and TearDown
 * removes the handler. DataControls adds a text edit, a memo, a check box and a radio group, then
 * drives every control with a seeded random sequence of actions.
 */
#include "ControlsTestUtil.h"
#include "controls/DBCalcEdit.h"
#include "controls/DBDateEdit.h"
#include "widgets/ScriptedDialogs.h"
#include "controls/VclUtils.h"
#include "db/Query.h"
#include "db/SqlScript.h"
#include "db/UpdateSql.h"
#include "support/TestDatabase.h"
#include "widgets/DBControls.h"
#include "widgets/FieldLabels.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>

using fw::Currency;
using fw::DataSetState;

namespace {

// Row 1's date. Its time, 14:30, must survive every change of the day made through the date edit.
const QDateTime kMay5(QDate(2024, 5, 5), QTime(14, 30));

// One document row bound to a date edit and three calculator edits.
class DBEdits : public ::testing::Test {
protected:
    // Runs once for the suite; the table lasts between tests and SetUp empties it.
    static void SetUpTestSuite()
    {
        params_ = testing_support::createEmptyDatabase("dbedits");
        fw::Database db(params_);
        db.connect();
        fw::runSqlScript(db, "create table DOC (ID integer not null primary key, DATECR date,"
                             " SUMMA numeric(15,2), QTY numeric(15,3), N integer,"
                             " TXT varchar(20), NOTE varchar(200), FLAG char(1), KIND char(1));");
    }

    void SetUp() override
    {
        db.setParams(params_);
        db.connect();
        // Emptying the table first gives each test the same two rows, whatever an earlier test
        // posted.
        db.execute("delete from DOC");
        db.execute("insert into DOC values (1, :D, 10.5, 2.5, 3, 'один', 'первая', '+', 'A')",
                   {{"D", fw::Value(kMay5)}});
        // Row 2 is null in every bound column except FLAG and KIND, which makes it the empty case
        // for the date and number edits.
        db.execute("insert into DOC values (2, null, null, null, null, null, null, '-', 'B')");
        // The modify statement sets only DATECR, SUMMA, QTY and N, so a post writes back no other
        // column.
        usql.setModifySql({"update DOC set DATECR = :DATECR, SUMMA = :SUMMA, QTY = :QTY, N = :N",
                           "where ID = :OLD_ID"});
        q.setDatabase(&db);
        // With this order, row 0 is the full row, and q.next() moves to the null row.
        q.setSql({"select * from DOC", "order by ID"});
        q.setUpdateObject(&usql);
        q.open();
        src.setDataSet(&q);

        auto* l = new QFormLayout(form.get());
        de = new TDBDateEdit(form.get());
        // Four-digit years: the date edit's text reads like 05.05.2024.
        de->SetYearDigits(dyFour);
        sum = new TBrDBCalcEdit(form.get());
        qty = new TBrDBCalcEdit(form.get());
        // QTY is numeric(15,3), so three decimals are kept, and the '#' places drop trailing zeros
        // in the display.
        qty->SetDecimalPlaces(3);
        qty->SetDisplayFormat(",0.###");
        num = new TBrDBCalcEdit(form.get());
        other = new QLineEdit(form.get());
        l->addRow("Дата:", de);
        l->addRow("Сумма:", sum);
        l->addRow("Количество:", qty);
        l->addRow("Номер:", num);
        l->addRow("", other);
        const std::pair<TBrDBCalcEdit*, const char*> numbers[] = {{sum, "SUMMA"}, {qty, "QTY"}, {num, "N"}};
        for (auto [e, name] : numbers) {
            // With ZeroEmpty off, a typed 0 stays a zero value; one test switches it on to get
            // null instead.
            e->SetZeroEmpty(false);
            e->setDataSource(&src);
            e->setDataField(name);
        }
        de->setDataSource(&src);
        de->setDataField("DATECR");
        form->resize(260, 150);
        // Shown and activated so that setFocus takes effect, because the tests finish an edit by
        // moving the focus away.
        form->show();
        form->activateWindow();
        QApplication::processEvents();
        // Messages are collected instead of shown, so tests can compare their exact text and count
        // them.
        SetControlErrorHandler([this](QWidget*, const QString& m) { errors << m; });
    }

    void TearDown() override { SetControlErrorHandler({}); }

    // processEvents delivers the focus-in and focus-out events, on which the edits start and
    // finish a change.
    void focus(QWidget* w)
    {
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    // Types into an edit with all its text selected, then leaves it.
    void enter(QLineEdit* e, const QString& text)
    {
        focus(e);
        e->selectAll();
        typeText(e, text);
        focus(other);
    }
    // Reads the column straight from the database, so it sees only posted values.
    fw::Value stored(const QString& column, int id = 1)
    {
        return db.selectValue(QString("select %1 from DOC where ID = %2").arg(column).arg(id));
    }
    fw::Field& field(const char* name) { return q.fieldByName(name); }

    static fw::ConnectParams params_;
    fw::Database db;
    fw::UpdateSql usql;
    fw::Query q;
    fw::DataSource src;
    // Owns the form; the edits created with it as parent are deleted along with it.
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    TDBDateEdit* de;
    TBrDBCalcEdit *sum, *qty, *num;
    QLineEdit* other;
    QStringList errors;
};
fw::ConnectParams DBEdits::params_;

} // namespace

TEST_F(DBEdits, TypedDateKeepsTheTimeOfDay)
{
    EXPECT_EQ(de->Text(), "05.05.2024");
    EXPECT_TRUE(de->isReadOnly());   // browsing: no typing until editing starts
    // Eight digits fill the dd.MM.yyyy mask. Only the day changes, from 5 to 7, and 14:30 stays.
    enter(de, "07052024");
    EXPECT_EQ(q.state(), DataSetState::Edit);
    EXPECT_EQ(field("DATECR").asDateTime(), QDateTime(QDate(2024, 5, 7), QTime(14, 30)));
    q.post();
    EXPECT_EQ(stored("DATECR").asDateTime(), QDateTime(QDate(2024, 5, 7), QTime(14, 30)));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DBEdits, EmptiedDateStoresNullOrTodayWithDefaultToday)
{
    // Fixes today as 10 June 2026 for DefaultToday.
    FixedClock clock(QDate(2026, 6, 10));
    focus(de);
    de->selectAll();
    sendKey(de, Qt::Key_Delete);   // starts editing
    focus(other);
    // Without DefaultToday, an emptied date becomes null.
    EXPECT_TRUE(field("DATECR").isNull());
    q.cancel();
    de->SetDefaultToday(true);
    focus(de);
    de->selectAll();
    sendKey(de, Qt::Key_Delete);
    focus(other);
    // With DefaultToday, the empty text becomes today's date, still with row 1's 14:30.
    EXPECT_EQ(field("DATECR").asDateTime(), QDateTime(QDate(2026, 6, 10), QTime(14, 30)));
}

TEST_F(DBEdits, DefaultTodayFillsANullDateWhenEditingStarts)
{
    FixedClock clock(QDate(2026, 6, 10), QTime(9, 15));
    // Row 2, whose date is null.
    q.next();
    q.edit();
    EXPECT_TRUE(field("DATECR").isNull());   // not without DefaultToday
    q.cancel();
    de->SetDefaultToday(true);
    q.edit();
    // Entering edit mode fills the null date with both the date and the time of the fixed clock,
    // 9:15.
    EXPECT_EQ(field("DATECR").asDateTime(), QDateTime(QDate(2026, 6, 10), QTime(9, 15)));
    EXPECT_EQ(de->Text(), "10.06.2026");
}

TEST_F(DBEdits, UnreadableDateKeepsTheFieldAndTheFocus)
{
    // February 2024 has no 31st day.
    enter(de, "31022024");
    ASSERT_EQ(errors, QStringList{"'31.02.2024' is not a valid date"});
    EXPECT_TRUE(de->hasFocus());
    EXPECT_EQ(de->selectedText(), "31.02.2024");
    EXPECT_EQ(field("DATECR").asDateTime(), kMay5);
    // a post asks the edit first and is stopped the same way
    EXPECT_THROW(q.post(), EConvertError);
    EXPECT_EQ(q.state(), DataSetState::Edit);
    EXPECT_EQ(stored("DATECR").asDateTime(), kMay5);
    // Esc brings the field's date back
    sendKey(de, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_EQ(de->Text(), "05.05.2024");
    focus(other);
    // Leaving after Esc raises no second error.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(DBEdits, CalendarChoiceStartsEditingAndKeepsTheTime)
{
    focus(de);
    // Alt+Down opens the calendar on the field's date, PageDown moves it one month from 5 May to 5
    // June, and Return chooses it.
    sendKey(de, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(de->PopupVisible());
    sendKey(de, Qt::Key_PageDown);
    sendKey(de, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(q.state(), DataSetState::Edit);
    EXPECT_EQ(field("DATECR").asDateTime(), QDateTime(QDate(2024, 6, 5), QTime(14, 30)));
}

TEST_F(DBEdits, ProtectedEditsCannotChange)
{
    // Every key and the popup are ignored while the edit is read-only. The calculator edit below
    // likewise keeps row 1's 10.5, shown with a decimal comma.
    de->SetReadOnly(true);
    focus(de);
    sendKey(de, Qt::Key_Down, Qt::AltModifier);
    EXPECT_FALSE(de->PopupVisible());
    sendKey(de, Qt::Key_T, Qt::NoModifier, "t");
    sendKey(de, Qt::Key_Plus, Qt::KeypadModifier, "+");
    typeText(de, "1");
    sendKey(de, Qt::Key_Delete);
    sum->SetReadOnly(true);
    sendKey(sum, Qt::Key_Down, Qt::AltModifier);
    EXPECT_FALSE(sum->PopupVisible());
    typeText(sum, "5");
    sendKey(sum, Qt::Key_Delete);
    EXPECT_EQ(sum->Text(), "10,5");
    // protected while the calendar is open: the choice is refused
    de->SetReadOnly(false);
    sendKey(de, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(de->PopupVisible());
    de->SetReadOnly(true);
    sendKey(de, Qt::Key_PageDown);
    sendKey(de, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(q.state(), DataSetState::Browse);
    EXPECT_EQ(de->Text(), "05.05.2024");
    // a read-only field protects it in the same way, also in edit mode
    de->SetReadOnly(false);
    field("DATECR").setReadOnly(true);
    q.edit();
    EXPECT_TRUE(de->isReadOnly());
    sendKey(de, Qt::Key_T, Qt::NoModifier, "t");
    EXPECT_EQ(de->Text(), "05.05.2024");
}

TEST_F(DBEdits, RefusedEditModeDropsTheKey)
{
    fw::ScriptedDialogs dialogs;
    dialogs.expectError("Нет прав");     // an Abort shows nothing, a refusal its message
    // Throwing Abort from beforeEdit refuses edit mode silently, and the typed '1' is dropped.
    q.beforeEdit = [](fw::DataSet&) { throw fw::Abort(); };
    focus(de);
    de->setCursorPosition(0);
    typeText(de, "1");
    // A UserError refusal shows its message, which is the one expectError above consumes.
    q.beforeEdit = [](fw::DataSet&) { throw fw::UserError("Нет прав"); };
    typeText(num, "5");
    EXPECT_EQ(q.state(), DataSetState::Browse);
    EXPECT_EQ(de->Text(), "05.05.2024");
    // Row 1's N is still 3.
    EXPECT_EQ(num->Text(), "3");
    EXPECT_EQ(dialogs.pending(), 0);
    // a letter in the date edit, and a key the number refuses, never start editing
    q.beforeEdit = nullptr;
    typeText(de, "x");
    typeText(num, "x");
    EXPECT_EQ(q.state(), DataSetState::Browse);
}

TEST_F(DBEdits, IntegerFieldTakesWholeNumbers)
{
    focus(num);
    // The calculator on the integer field: 7/2 gives 3.5, and N receives 3.
    sendKey(num, Qt::Key_Down, Qt::AltModifier);
    typeText(num, "7/2=");
    QApplication::processEvents();
    EXPECT_EQ(field("N").value(), fw::Value(3));   // truncated
    // With default params the integer field gets 0 decimal places, so the comma in "12,5" is
    // refused and the text reads 125.
    num->SetDefaultParams(true);
    EXPECT_EQ(num->DecimalPlaces(), 0);
    enter(num, "12,5");
    EXPECT_EQ(num->Text(), "125");
    q.post();
    EXPECT_EQ(stored("N").asInt(), 125);
}

TEST_F(DBEdits, ZeroClearsTheFieldOnlyWithZeroEmpty)
{
    enter(sum, "0");
    // A zero value, not null, while ZeroEmpty is off.
    EXPECT_EQ(field("SUMMA").asCurrency(), Currency());
    EXPECT_FALSE(field("SUMMA").isNull());
    sum->SetZeroEmpty(true);
    enter(sum, "0");
    EXPECT_TRUE(field("SUMMA").isNull());
    q.post();
    EXPECT_TRUE(stored("SUMMA").isNull());
}

TEST_F(DBEdits, MoneyFromTheCalculatorIsExact)
{
    focus(sum);
    sendKey(sum, Qt::Key_Down, Qt::AltModifier);
    // 0,1+0,2 must give exactly 0.3 in the money field, with no binary rounding; the '=' closes
    // the calculator.
    typeText(sum, "0,1+0,2=");
    QApplication::processEvents();
    ASSERT_FALSE(sum->PopupVisible());
    EXPECT_EQ(field("SUMMA").asCurrency(), *Currency::parse("0.3"));
    enter(qty, "1,005");
    q.post();
    // The comparison runs in SQL, so the stored numerics must equal 0.3 and 1.005 exactly.
    EXPECT_EQ(db.selectValue("select count(*) from DOC where SUMMA = 0.3 and QTY = 1.005").asInt(), 1);
    EXPECT_EQ(sum->Text(), "0,3");

    // Typing over a calculator result in the same edit stores what was typed.
    focus(sum);
    sendKey(sum, Qt::Key_Down, Qt::AltModifier);
    typeText(sum, "2*3=");
    QApplication::processEvents();
    enter(sum, "7,25");
    q.post();
    EXPECT_EQ(stored("SUMMA").asCurrency(), *Currency::parse("7.25"));
}

TEST_F(DBEdits, MoneyTheFieldCannotHoldIsRefusedAloud)
{
    sum->SetBeepOnError(false);
    // Sixteen nines are outside the money range. Two errors are reported, and the field ends up
    // holding fourteen nines.
    enter(sum, QString(16, '9'));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].contains("вне диапазона денежных сумм")) << errors[0].toStdString();
    EXPECT_EQ(field("SUMMA").asCurrency(), *Currency::parse("99999999999999"));
    q.cancel();

    errors.clear();
    focus(sum);
    sendKey(sum, Qt::Key_Down, Qt::AltModifier);
    // 10^9 × 10^6 = 1E15, which is out of range. The single error names the result, and the field
    // keeps its 10.5.
    typeText(sum, "1000000000*1000000=");
    QApplication::processEvents();
    ASSERT_FALSE(sum->PopupVisible());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("1E15")) << errors[0].toStdString();
    EXPECT_EQ(field("SUMMA").asCurrency(), *Currency::parse("10.5"));
}

// Saves a picture of the form and checks only that the file was written.
TEST_F(DBEdits, Picture)
{
    focus(other);
    EXPECT_TRUE(form->grab().save("/tmp/dbedits.png"));
}

TEST_F(DBEdits, ClickedIntoAnEmptyDateThenTyped)
{
    // Row 2, whose date is empty. The click lands near the right end of the edit, and the eight
    // digits must still give 7 May 2024.
    q.next();
    QTest::mouseClick(de, Qt::LeftButton, {}, QPoint(de->width() - 30, de->height() / 2));
    typeText(de, "07052024");
    focus(other);
    EXPECT_EQ(field("DATECR").asDateTime().date(), QDate(2024, 5, 7));
}

namespace {

// Every data-aware control, of the framework and of the extended controls,
// bound to one field each of the same rows.
class DataControls : public DBEdits {
protected:
    // A control, the column it is bound to, and a function that reads what the control shows as a
    // string comparable with expected().
    struct Bound {
        QWidget* widget;
        const char* field;
        std::function<QString(QWidget*)> shown;
    };

    void SetUp() override
    {
        DBEdits::SetUp();
        auto* l = static_cast<QFormLayout*>(form->layout());
        auto* radio = new fw::DBRadioGroup(form.get());
        // The radio items match the KIND values 'A' and 'B' of the two rows.
        radio->setItems({"A", "B"});
        // The control, its field, and what it shows.
        controls = {
            {new fw::DBEdit(form.get()), "TXT", [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }},
            {new fw::DBMemo(form.get()), "NOTE",
             [](QWidget* w) { return static_cast<fw::DBMemo*>(w)->toPlainText(); }},
            {new fw::DBCheckBox("Да", form.get()), "FLAG",
             [](QWidget* w) { return QString(static_cast<QCheckBox*>(w)->isChecked() ? "+" : "-"); }},
            {radio, "KIND", [](QWidget* w) { return static_cast<fw::DBRadioGroup*>(w)->value(); }},
        };
        for (Bound& c : controls) {
            l->addRow(c.field, c.widget);
            auto* dc = dynamic_cast<fw::DataControl*>(c.widget);
            dc->setDataSource(&src);
            dc->setDataField(c.field);
        }
        // The date and money edits from DBEdits join the list; they were bound in DBEdits::SetUp.
        controls.push_back({de, "DATECR", [](QWidget* w) { return static_cast<TDBDateEdit*>(w)->Date().toString("dd.MM.yyyy"); }});
        controls.push_back({sum, "SUMMA", [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }});
        QApplication::processEvents();
    }

    // What the control shows for the active record as the user sees it.
    QString expected(const Bound& c) const
    {
        const fw::Field* f = q.active() ? q.findField(c.field) : nullptr;
        const fw::Value v = f ? f->value() : fw::Value();
        const QString field = c.field;
        if (field == "FLAG") return v.asString().trimmed() == "+" ? "+" : "-";
        if (field == "DATECR") return v.isNull() ? QString() : v.asDateTime().toString("dd.MM.yyyy");
        if (field == "SUMMA") return v.isNull() ? "0" : QString::number(v.asCurrency().toDouble()).replace('.', ',');
        if (field == "KIND") return v.asString().trimmed();
        return v.asString();
    }
    // The user's change: a key, a click.
    void change(Bound& c)
    {
        // Focuses the control before making the user's change. The radio group clicks the button
        // that is not current, the check box toggles with Space, and edits get "1" typed at the
        // start.
        c.widget->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (auto* radio = qobject_cast<fw::DBRadioGroup*>(c.widget)) {
            const int next = radio->itemIndex() == 0 ? 1 : 0;
            auto* b = radio->findChildren<QAbstractButton*>().at(next);
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
        } else if (qobject_cast<QCheckBox*>(c.widget)) {
            QTest::keyClick(c.widget, Qt::Key_Space);
        } else {
            if (auto* e = qobject_cast<QLineEdit*>(c.widget)) e->setCursorPosition(0);
            typeText(c.widget, "1");
        }
    }

    std::vector<Bound> controls;
};

// A control looks read-only when its active Base colour equals its parent's Window colour.
bool looksReadOnly(const QWidget* w)
{
    return w->palette().color(QPalette::Active, QPalette::Base)
        == w->parentWidget()->palette().color(QPalette::Active, QPalette::Window);
}

} // namespace

// Whatever the order of moves, closes, protections and changes: each control
// shows its field of the active record, looks read-only exactly when it can
// never change the field, and a change either puts the data set into edit mode
// or, when the control, its field or a closed data set forbid it, changes nothing.
TEST_F(DataControls, EveryControlFollowsItsFieldAndTheRulesOfChange)
{
    // A fixed seed, so every run repeats the same 150 steps and a reported step number can be
    // reproduced.
    QRandomGenerator rng(41);
    std::vector<bool> own(controls.size(), false);
    for (int step = 0; step < 150; ++step) {
        const size_t i = rng.bounded(quint32(controls.size()));
        Bound& c = controls[i];
        switch (rng.bounded(6)) {
        case 0:
            if (q.active()) q.setCurrentRow(int(rng.bounded(2)));
            break;
        case 1:
            // own tracks each control's own read-only setting, indexed like controls.
            own[i] = !own[i];
            if (auto* e = dynamic_cast<fw::DBEdit*>(c.widget)) e->setReadOnly(own[i]);
            else if (auto* m = dynamic_cast<fw::DBMemo*>(c.widget)) m->setReadOnly(own[i]);
            else if (auto* b = dynamic_cast<fw::DBCheckBox*>(c.widget)) b->setReadOnly(own[i]);
            else if (auto* r = dynamic_cast<fw::DBRadioGroup*>(c.widget)) r->setReadOnly(own[i]);
            else if (auto* d = dynamic_cast<TDBDateEdit*>(c.widget)) d->SetReadOnly(own[i]);
            else static_cast<TBrDBCalcEdit*>(c.widget)->SetReadOnly(own[i]);
            break;
        case 2:
            // A field's protection is set before its data set opens.
            if (!q.active()) q.fieldByName(c.field).setReadOnly(!q.fieldByName(c.field).readOnly());
            break;
        case 3:
            // Alternates between closing and opening the set; field protections can change only
            // while it is closed.
            q.active() ? q.close() : q.open();
            break;
        default: {
            // A change takes effect only on an open, non-empty set when neither the control nor
            // its field is read-only.
            const bool may = q.active() && !q.isEmpty() && !own[i] && !q.fieldByName(c.field).readOnly();
            const fw::Value before = q.active() ? q.fieldByName(c.field).value() : fw::Value();
            change(c);
            other->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_EQ(q.state(), may ? DataSetState::Edit : q.active() ? DataSetState::Browse : DataSetState::Inactive)
                << c.field << " at step " << step;
            // When an open set refuses the change, the field's value must be unchanged.
            if (!may && q.active()) {
                EXPECT_EQ(q.fieldByName(c.field).value(), before) << c.field;
            }
            // The cancel returns the set to browse mode, so each step starts from the seeded data.
            if (may) q.cancel();
        }
        }
        for (size_t k = 0; k < controls.size(); ++k) {
            const Bound& b = controls[k];
            ASSERT_EQ(b.shown(b.widget), expected(b)) << b.field << " at step " << step;
            const bool fieldReadOnly = q.active() && q.fieldByName(b.field).readOnly();
            // Buttons and group boxes are left out of the colour check.
            if (!qobject_cast<QAbstractButton*>(b.widget) && !qobject_cast<QGroupBox*>(b.widget)) {
                ASSERT_EQ(looksReadOnly(b.widget), own[k] || fieldReadOnly) << b.field << " at step " << step;
            }
            // The data link that dataLinkOf finds for the widget must be that control's own link.
            EXPECT_EQ(fw::dataLinkOf(b.widget), &dynamic_cast<fw::DataControl*>(b.widget)->dataLink());
        }
    }
}
