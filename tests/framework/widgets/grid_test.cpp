/*
 * Tests that a DBGrid bound to the fixture's data source stays in step with its query: the current
 * row, edits, inserts, deletes, lookup lists, painting hooks, column widths, Tab traversal and
 * pasting. Each Grid test starts from an open query shown in a three-column grid inside an active
 * window that holds the focus. The tests then drive it only through key presses, mouse clicks and
 * signals, and check the query's state, the grid's model and what reached the database through
 * stored() and storedCount(). ScriptedDialogs answers and checks each error or confirmation the
 * grid raises on the way.
 */
#include "WidgetFixture.h"

#include "db/DbError.h"
#include "widgets/DBGrid.h"
#include "widgets/ExceptionHandler.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <random>

using namespace fw;
using Indicator = DataSetModel::Indicator;

namespace {

class Grid : public WidgetTest {
protected:
    // Builds the same grid for every test: the query is opened first, then the grid is created,
    // bound and given its three titled columns.
    void SetUp() override
    {
        // The base fixture's own setup runs first, since qry and src come from it.
        WidgetTest::SetUp();
        qry.open();
        grid = new DBGrid(&window);
        grid->setObjectName("dbg");
        grid->setDataSource(&src);
        grid->setColumns({{"NAME", "Клиент"}, {"QTY", "Кол-во"}, {"FLAG", "Флаг"}});
        grid->resize(420, 220);
        window.resize(440, 240);
        // The window is shown active and the grid focused, so the key presses the tests send reach
        // the grid.
        showActive(window);
        grid->setFocus(Qt::OtherFocusReason);
    }

    // Clicks the centre of a cell given in model coordinates; the rectangle comes from the grid
    // itself, so it follows column widths and scrolling.
    void click(int row, int column)
    {
        const QRect r = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The open cell editor is whatever line edit holds the application focus; it is null when the
    // focus is on a combo box or outside any editor.
    QLineEdit* editor() const { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }
    // The department's name as a lookup field "Otdel" of the clients.
    void addOtdelLookup()
    {
        // The departments must be open before the lookup is declared. The client query is closed
        // around addLookupField because fields are added only to a closed data set. "Otdel" then
        // shows OTDEL of the department whose IDOTDEL matches the client's.
        otdel.open();
        qry.close();
        qry.addLookupField("Otdel", "IDOTDEL", &otdel, "IDOTDEL", "OTDEL");
        qry.open();
    }
    // The vertical header reports the row's marker as an int under IndicatorRole; it is cast back
    // to the enum here.
    Indicator indicator(int row) const
    {
        return Indicator(grid->model()->headerData(row, Qt::Vertical, DataSetModel::IndicatorRole).toInt());
    }

    QWidget window;
    DBGrid* grid = nullptr;
};

TEST_F(Grid, CurrentRowIsSharedWithTheDataSetBothWays)
{
    // The first row is current on opening, and its header shows the current marker.
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(indicator(0), Indicator::Current);

    qry.last();
    // Five rows: last() puts the grid on row 4; locating ID 2 puts it on row 1 and moves the
    // marker off row 4.
    EXPECT_EQ(grid->currentIndex().row(), 4);
    qry.locate("ID", 2);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_EQ(indicator(1), Indicator::Current);
    EXPECT_EQ(indicator(4), Indicator::None);

    // A click on row 3, column 1 moves the query there and selects the QTY column. Down then
    // reaches row 4, whose ID is 5, and Ctrl+Home goes back to row 0.
    click(3, 1);
    EXPECT_EQ(qry.currentRow(), 3);
    EXPECT_EQ(grid->selectedIndex(), 1);
    EXPECT_EQ(grid->selectedField()->name(), "QTY");
    key(Qt::Key_Down);
    EXPECT_EQ(qry.fieldByName("ID").asInteger(), 5);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(qry.currentRow(), 0);

    // A refused move leaves both where they were.
    qry.beforeScroll = [](DataSet&) { throw UserError("Сначала сохраните карточку"); };
    // beforeScroll throws on any move, so the click on row 2 must show its message and leave the
    // query and the grid both on row 0.
    ScriptedDialogs d;
    d.expectError("Сначала сохраните карточку");
    click(2, 0);
    EXPECT_EQ(qry.currentRow(), 0);
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(Grid, RowsFollowInsertsDeletesAndReopening)
{
    auto* model = grid->dataModel();
    // ID 3 is row 2. Inserting there makes six model rows, with the new one at row 2 and "Гамма"
    // pushed down to row 3.
    qry.locate("ID", 3);
    qry.insert();                                   // before the current row, not yet posted
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(indicator(2), Indicator::Insert);
    EXPECT_EQ(model->index(3, 0).data().toString(), "Гамма");
    qry.fieldByName("NAME").setAsString("Новый");
    // A value set on the field appears in the model before any post.
    EXPECT_EQ(model->index(2, 0).data().toString(), "Новый");
    qry.post();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(indicator(2), Indicator::Current);
    // Removing the just-posted row brings back five rows, with "Гамма" again at row 2.
    qry.remove();
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->index(2, 0).data().toString(), "Гамма");

    // The filter leaves two rows, and the grid goes to the first. Closing empties the model;
    // reopening keeps both the filter and the column titles.
    qry.setFilter("IDOTDEL=1");
    qry.setFiltered(true);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    qry.close();
    EXPECT_EQ(model->rowCount(), 0);
    qry.open();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(grid->columnTitle(1), "Кол-во");
}

TEST_F(Grid, EditRefusedByTheDataSetShowsTheMessageAndChangesNothing)
{
    // Typing a letter starts an edit, so beforeEdit is where the refusal comes. The message is
    // shown, no editor opens, and the field keeps "Альфа".
    qry.beforeEdit = [](DataSet&) { throw UserError("Вы не можете изменять чужую запись!"); };
    ScriptedDialogs d;
    d.expectError("Вы не можете изменять чужую запись!");
    type(grid, "Я");
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_FALSE(grid->editorMode());
    EXPECT_EQ(qry.fieldByName("NAME").asString(), "Альфа");
    // No dialog is left pending: the one expected error was shown exactly once.
    EXPECT_EQ(d.pending(), 0);

    // A silent refusal shows nothing either.
    qry.beforeEdit = [](DataSet&) { throw Abort(); };
    // Abort refuses without a message; no further dialog is expected here.
    type(grid, "Я");
    EXPECT_EQ(qry.state(), DataSetState::Browse);
}

TEST_F(Grid, TypingEditsTheCellAndLeavingTheRowPostsIt)
{
    // Typing opens the editor with the typed text in place of the cell's, and puts the query and
    // the row marker into Edit.
    type(grid, "Омега");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "Омега");
    EXPECT_EQ(qry.state(), DataSetState::Edit);
    EXPECT_EQ(indicator(0), Indicator::Edit);
    // Leaving the row by Down posts it: ID 1 is stored with the new name.
    key(Qt::Key_Down);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(qry.currentRow(), 1);
    EXPECT_EQ(stored(1, "NAME"), "Омега");

    // Edit mode without a change is cancelled on leaving: nothing is written.
    int writes = 0;
    // afterPost counts writes. F2 enters edit mode without a change, and leaving must cancel
    // rather than post.
    qry.afterPost = [&](DataSet&) { ++writes; };
    key(Qt::Key_F2);
    EXPECT_TRUE(grid->editorMode());
    key(Qt::Key_Down);
    EXPECT_EQ(writes, 0);
}

TEST_F(Grid, UntouchedAppendedRowGoesAwayTouchedOnePosts)
{
    // Every new record gets FLAG "-" from onNewRecord, which the later stored check relies on.
    qry.onNewRecord = [](DataSet& ds) { ds.fieldByName("FLAG").setAsString("-"); };
    qry.last();
    // Down from the last row appends a new row at model row 5.
    key(Qt::Key_Down);
    EXPECT_EQ(qry.state(), DataSetState::Insert);
    EXPECT_EQ(grid->model()->rowCount(), 6);
    EXPECT_EQ(grid->currentIndex().row(), 5);
    key(Qt::Key_Down);                               // no second new row below an untouched one
    EXPECT_EQ(grid->model()->rowCount(), 6);
    // Up from the untouched new row cancels it: five model rows and five stored rows again.
    key(Qt::Key_Up);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(grid->model()->rowCount(), 5);
    EXPECT_EQ(qry.currentRow(), 4);
    EXPECT_EQ(storedCount(), 5);

    // Once typed into, the appended row posts on leaving, here under ID 101, with the FLAG set by
    // onNewRecord.
    key(Qt::Key_Down);
    type(grid, "Зета");
    key(Qt::Key_Up);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(storedCount(), 6);
    EXPECT_EQ(stored(101, "NAME"), "Зета");
    EXPECT_EQ(stored(101, "FLAG"), "-");

    // Leaving the grid cancels an untouched new row too.
    QLineEdit other(&window);
    // A second focusable widget, so the focus can leave the grid. Leaving also cancels a new row
    // that was never typed into.
    other.show();
    key(Qt::Key_Insert);
    EXPECT_EQ(qry.state(), DataSetState::Insert);
    other.setFocus(Qt::TabFocusReason);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(storedCount(), 6);
}

TEST_F(Grid, InsertingFollowsTheGridsOptions)
{
    // Without AllowInsert, neither Down past the last row nor the Insert key adds a row.
    grid->setOption(DBGrid::Option::AllowInsert, false);
    qry.last();
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    grid->setOption(DBGrid::Option::AllowInsert);
    // Read-only: typing starts no edit, and the row count stays at five.
    grid->setReadOnly(true);
    key(Qt::Key_Down);
    type(grid, "x");
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(grid->model()->rowCount(), 5);
}

TEST_F(Grid, EscRevertsTheCellThenCancelsTheRow)
{
    // The first Esc drops the editor's text but keeps the row in Edit; the second cancels the row.
    type(grid, "abc");
    key(Qt::Key_Escape);
    EXPECT_FALSE(grid->editorMode());
    EXPECT_EQ(qry.state(), DataSetState::Edit);
    EXPECT_EQ(qry.fieldByName("NAME").asString(), "Альфа");
    key(Qt::Key_Escape);
    EXPECT_EQ(qry.state(), DataSetState::Browse);

    // Return moves the cell's text into the field and closes the editor. Esc then cancels the row,
    // restoring "Альфа" in the field, and nothing was written.
    type(grid, "zz");
    key(Qt::Key_Return);                             // the cell goes into the field
    EXPECT_FALSE(grid->editorMode());
    EXPECT_EQ(qry.fieldByName("NAME").asString(), "zz");
    key(Qt::Key_Escape);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    EXPECT_EQ(qry.fieldByName("NAME").asString(), "Альфа");
    EXPECT_EQ(stored(1, "NAME"), "Альфа");

    // Esc on an inserted row removes it.
    key(Qt::Key_Insert);
    type(grid, "Новый");
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(grid->model()->rowCount(), 5);
    EXPECT_EQ(storedCount(), 5);
}

TEST_F(Grid, ValueTheFieldRejectsStaysInTheEditor)
{
    // QTY takes integers only. Two identical errors are scripted: one for the outside post, one
    // for the Down press.
    grid->setSelectedField("QTY");
    ScriptedDialogs d;
    d.expectError("'1x' is not a valid integer value").expectError("'1x' is not a valid integer value");
    type(grid, "1x");
    // A post from outside (a navigator) is refused the same way.
    EXPECT_FALSE(runGuarded([&] { qry.post(); }));
    EXPECT_EQ(qry.state(), DataSetState::Edit);
    // Down must not leave the row. The editor stays open with "1x", and the field keeps its old
    // value of 10.
    key(Qt::Key_Down);
    ASSERT_TRUE(grid->editorMode());
    EXPECT_EQ(qry.currentRow(), 0);
    EXPECT_EQ(qry.fieldByName("QTY").asInteger(), 10);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "1x");

    // Backspace leaves "1", which the field accepts, so Down now posts it and moves to row 1.
    key(Qt::Key_Backspace);
    key(Qt::Key_Down);
    EXPECT_EQ(stored(1, "QTY"), "1");
    EXPECT_EQ(qry.currentRow(), 1);
}

TEST_F(Grid, TriggerErrorOnPostKeepsTheTypedRowAndIsShown)
{
    ScriptedDialogs d;
    d.expectError();
    // The name "ОШИБКА" is refused by the database on post, and the text shown contains the
    // trigger's message.
    type(grid, "ОШИБКА");
    key(Qt::Key_Down);
    ASSERT_EQ(d.shown().size(), 1);
    EXPECT_TRUE(d.shown()[0].text.contains("Недопустимое название клиента"));
    // The refused row stays in Edit on row 0 with the typed name, while the database still holds
    // "Альфа".
    EXPECT_EQ(qry.state(), DataSetState::Edit);
    EXPECT_EQ(qry.currentRow(), 0);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(qry.fieldByName("NAME").asString(), "ОШИБКА");
    EXPECT_EQ(stored(1, "NAME"), "Альфа");

    // Corrected, the same row posts.
    key(Qt::Key_F2);
    key(Qt::Key_End);
    type(grid, "2");
    key(Qt::Key_Down);
    EXPECT_EQ(stored(1, "NAME"), "ОШИБКА2");
}

TEST_F(Grid, CtrlDeleteIsOffUnlessAllowedAndAsksFirst)
{
    // Without AllowDelete, Ctrl+Delete asks nothing and deletes nothing.
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedCount(), 5);

    grid->setOption(DBGrid::Option::AllowDelete);
    ScriptedDialogs d;
    // The first confirmation is declined and the second accepted; after the second press ID 1 is
    // gone, so stored() finds no name for it.
    d.expectConfirm(false, "Delete record?").expectConfirm(true, "Delete record?");
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedCount(), 5);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedCount(), 4);
    EXPECT_EQ(stored(1, "NAME"), "");
    EXPECT_EQ(grid->model()->rowCount(), 4);
}

TEST_F(Grid, LookupColumnChoosesTheKey)
{
    addOtdelLookup();
    grid->setColumns({{"NAME"}, {"Otdel", "Отдел"}});
    // The lookup column shows the department name ("Склад" for row 1), not the key.
    EXPECT_EQ(grid->model()->index(1, 1).data().toString(), "Склад");
    grid->setSelectedIndex(1);
    key(Qt::Key_F2);
    // F2 on a lookup cell opens a combo box at the current row's department.
    auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "Продажи");
    // A typed letter picks the first item starting with it. Return commits, and the client's
    // IDOTDEL becomes that item's key, 2.
    type(grid, "С");                                 // the first item starting with the letter
    key(Qt::Key_Return);
    EXPECT_EQ(qry.fieldByName("IDOTDEL").asInteger(), 2);
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), "Склад");
}

// Alt+Down drops a lookup's list; it does not move to the next row.
TEST_F(Grid, LookupListDropsWithAltDown)
{
    addOtdelLookup();
    grid->setColumns({{"NAME"}, {"Otdel", "Отдел"}});
    grid->setSelectedIndex(1);
    key(Qt::Key_F2);
    auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_NE(combo, nullptr);
    // Alt+Down goes to the combo itself; the short wait lets the popup appear before it is
    // checked.
    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    QTest::qWait(20);
    EXPECT_TRUE(combo->view()->isVisible());
    EXPECT_EQ(qry.currentRow(), 0);
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    // The item is chosen in the open list and committed there. The grid's own Return then puts the
    // key into the field.
    combo->view()->setCurrentIndex(combo->model()->index(combo->findText("Склад"), 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    key(Qt::Key_Return);
    EXPECT_EQ(qry.fieldByName("IDOTDEL").asInteger(), 2);
}

TEST_F(Grid, HooksSeeTheDrawnRowAndTheGridReportsEvents)
{
    // Like the deal grids: rows with a "+" flag are painted in a colour of their own.
    QList<int> styled;
    // The styler records each row whose FLAG is "+" when the first column is painted, and colours
    // it green unless it is the focused cell.
    grid->setCellStyler([&](const GridCell& cell, CellStyle& style) {
        if (cell.column == 0 && cell.value("FLAG").asString() == "+") {
            styled << cell.row;
            if (!cell.focused) style.background = QColor(0, 128, 0);
        }
    });
    // Moving to the last row takes the focus off row 0, so row 0 is painted green; row 1, whose
    // flag differs, is not.
    qry.last();
    const QImage image = grid->viewport()->grab().toImage();
    EXPECT_EQ(styled.size() > 0, true);
    EXPECT_TRUE(styled.contains(0) && styled.contains(2) && !styled.contains(1));
    const QRect r0 = grid->visualRect(grid->model()->index(0, 0));
    const QRect r1 = grid->visualRect(grid->model()->index(1, 0));
    EXPECT_EQ(image.pixelColor(r0.left() + 1, r0.center().y()), QColor(0, 128, 0));
    EXPECT_NE(image.pixelColor(r1.left() + 1, r1.center().y()), QColor(0, 128, 0));

    QList<int> entered, exited, titles;
    int doubleClicks = 0;
    QObject::connect(grid, &DBGrid::columnEntered, grid, [&](int c) { entered << c; });
    QObject::connect(grid, &DBGrid::columnExited, grid, [&](int c) { exited << c; });
    QObject::connect(grid, &DBGrid::titleClicked, grid, [&](int c) { titles << c; });
    QObject::connect(grid, &QAbstractItemView::doubleClicked, grid, [&] { ++doubleClicks; });
    // keyDown lets a handler claim a key; setting *handled stops the grid's own handling of Down.
    QObject::connect(grid, &DBGrid::keyDown, grid, [](QKeyEvent* e, bool* handled) {
        if (e->key() == Qt::Key_Down) *handled = true;
    });
    // Right leaves column 0 and enters column 1, each reported once. Up goes from row 4 to row 3.
    key(Qt::Key_Right);
    EXPECT_EQ(exited, QList<int>{0});
    EXPECT_EQ(entered, QList<int>{1});
    key(Qt::Key_Up);
    EXPECT_EQ(qry.currentRow(), 3);
    key(Qt::Key_Down);                               // swallowed by the handler
    EXPECT_EQ(qry.currentRow(), 3);
    const QHeaderView* h = grid->horizontalHeader();
    // A click in the third title's section reports title 2 and leaves the current row alone.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 5, h->height() / 2));
    EXPECT_EQ(titles, QList<int>{2});
    EXPECT_EQ(qry.currentRow(), 3);                  // a title click moves nothing
    // The grid is made read-only before the double click, which doubleClicked reports once.
    grid->setReadOnly(true);
    const QRect r = grid->visualRect(grid->model()->index(3, 1));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(doubleClicks, 1);

    // A hook that throws is shown once and dropped.
    grid->setCellStyler([](const GridCell&, CellStyle&) { throw UserError("Ошибка отрисовки"); });
    ScriptedDialogs d;
    d.expectError("Ошибка отрисовки");
    grid->viewport()->grab();
    QCoreApplication::processEvents();
    grid->viewport()->grab();
    QCoreApplication::processEvents();
}

// A lookup cell reached by the keyboard: the list keys drop the list, with the
// editor open or not, and never move the row; a letter opens the list on its match.
TEST_F(Grid, LookupCellDropsItsListFromTheKeyboard)
{
    addOtdelLookup();
    // The lookup is column 0 here. NAME is selected first, so Shift+Tab lands on the lookup cell
    // by the keyboard.
    grid->setColumns({{"Otdel", "Отдел"}, {"NAME", "Клиент"}});
    grid->setSelectedIndex(1);
    // The cell's combo is the index widget at the current index. dropped() waits briefly for the
    // popup to become visible.
    const auto combo = [&] { return qobject_cast<QComboBox*>(grid->indexWidget(grid->currentIndex())); };
    const auto dropped = [&] { QTest::qWait(10); return combo() && combo()->view()->isVisible(); };
    qry.locate("ID", 2);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    for (auto [k, mods] : {std::pair{Qt::Key_Down, Qt::AltModifier}, std::pair{Qt::Key_Up, Qt::AltModifier},
                           std::pair{Qt::Key_F4, Qt::NoModifier}}) {
        // Each key is pressed twice: first with no editor open, then with the editor the first
        // press left open. The list drops both times, and the row stays on ID 2.
        for (int open = 0; open < 2; ++open) {
            key(k, mods);
            EXPECT_TRUE(dropped()) << k << " open " << open;
            combo()->hidePopup();
        }
        EXPECT_EQ(qry.currentRow(), 1);
        key(Qt::Key_Escape);
    }
    EXPECT_EQ(qry.state(), DataSetState::Browse);
    // A letter opens the list on its first match without choosing it, so IDOTDEL stays at row 1's
    // key, 2.
    type(grid, "Б");
    ASSERT_TRUE(dropped());
    EXPECT_EQ(combo()->view()->currentIndex().data().toString(), "Бухгалтерия");
    EXPECT_EQ(qry.fieldByName("IDOTDEL").asInteger(), 2);   // nothing chosen yet
    // Return takes the highlighted line at once (key 3), and Down posts it for ID 2.
    key(Qt::Key_Return);                                     // the line is the value at once
    EXPECT_FALSE(dropped());
    EXPECT_EQ(qry.fieldByName("IDOTDEL").asInteger(), 3);
    key(Qt::Key_Down);
    EXPECT_EQ(stored(2, "IDOTDEL"), "3");
}

// Columns as wide as their titles and the texts in sight: the given width is
// the least, the grid's width the most, and a width the user dragged stays.
TEST_F(Grid, ColumnsFitTheirTitlesAndTexts)
{
    // Given widths of 30, 20 and 90 are minimums. NAME and QTY grow to fit their text and title,
    // while FLAG keeps 90 because nothing in it is wider.
    grid->setColumns({{"NAME", "Клиент", 30}, {"QTY", "Количество на складе", 20}, {"FLAG", "Флаг", 90}});
    const QFontMetrics fm = grid->fontMetrics();
    const auto width = [&](int c) { return grid->horizontalHeader()->sectionSize(c); };
    // "Эпсилон" is the widest name in sight, and the column gives it at least 6 pixels of margin.
    EXPECT_GE(width(0), fm.horizontalAdvance("Эпсилон") + 6);
    EXPECT_GE(width(1), fm.horizontalAdvance("Количество на складе"));
    EXPECT_EQ(width(2), 90);
    const QString longName = "Общество с ограниченной ответственностью";
    type(grid, longName);
    key(Qt::Key_Down);
    // After a longer name is posted, the column grows to the text plus 8, capped at the viewport
    // width less 2.
    EXPECT_EQ(width(0), std::min(grid->viewport()->width() - 2, fm.horizontalAdvance(longName) + 8));
    // A width the user dragged survives reopening the query, while the other columns are still
    // fitted.
    grid->horizontalHeader()->resizeSection(0, 50);
    qry.close();
    qry.open();
    EXPECT_EQ(width(0), 50);
    EXPECT_GE(width(1), fm.horizontalAdvance("Количество на складе"));

    // A window with room shows every column.
    window.resize(200, 240);
    grid->resize(180, 220);
    // widenWindow takes the room the window has beyond the grid, and no horizontal scrolling is
    // left.
    grid->widenWindow(window.width() - grid->width());
    grid->resize(window.width() - 20, 220);
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
}

// The focused cell shows its button; a click on it opens the editor and
// presses it, and a date is in sight in the editor beside the button.
TEST_F(Grid, FocusedCellShowsItsButton)
{
    qry.close();
    // DATEPLAN is a constant date, so every row has one to show beside its button.
    qry.setSql({"select k.*, cast('09.12.2026' as date) as DATEPLAN from KLIENT k", "order by ID"});
    qry.open();
    grid->setColumns({{"NAME", "Клиент"}, {"DATEPLAN", "Дата", 40, {}, true, false, GridColumn::Button::Ellipsis}});
    int presses = 0;
    QObject::connect(grid, &DBGrid::editButtonClicked, grid, [&] { ++presses; });
    // Right makes the date cell current. Its left edge is painted in the highlight colour and its
    // top right is not, because the button's face covers it.
    key(Qt::Key_Right);
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    const QImage shown = grid->viewport()->grab().toImage();
    const QColor highlight = grid->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(shown.pixelColor(cell.left() + 2, cell.center().y()), highlight);
    EXPECT_NE(shown.pixelColor(cell.right() - 3, cell.top() + 3), highlight);   // the button's face
    // A click 4 pixels inside the right edge hits the button: the press is reported once and the
    // editor is open.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 4, cell.center().y()));
    EXPECT_EQ(presses, 1);
    ASSERT_NE(editor(), nullptr);
    const auto caret = [&] { return editor()->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
    // The caret at the text's start and at its end stays within the editor, clear of the 16 pixels
    // the button takes.
    editor()->home(false);
    EXPECT_GE(caret(), 0);
    editor()->end(false);
    EXPECT_LE(caret(), editor()->width() - 16);
}

} // namespace

namespace {

// One generated grid: its columns and options, whether it is read-only, the filter, the direction
// and kind of Tab press, and whether a name is typed first.
struct TabCase {
    QList<GridColumn> columns;
    DBGrid::Options options;
    bool readOnly = false;
    QString filter;
    bool back = false, ctrl = false, typeFirst = false;
    int startRow = 0, startColumn = 0;
};

} // namespace

// Tab runs through the cells of the current row and then on to the next control,
// Shift+Tab back through them to the previous one, Ctrl+Tab and Ctrl+Shift+Tab at
// once: no grid keeps the keyboard, and it is left the same way in both directions
// from any row. Leaving is a row change: a typed row is posted, an untouched new
// one goes. Generated over grids of every shape, option and starting cell.
TEST_F(Grid, TabLeavesEveryGridAndLeavingPostsTheRow)
{
    // Line edits on both sides of the grid in the tab order give the focus somewhere known to go
    // in each direction.
    QLineEdit before(&window), after(&window);
    before.setObjectName("before");
    after.setObjectName("after");
    before.show();
    after.show();
    QWidget::setTabOrder(&before, grid);
    QWidget::setTabOrder(grid, &after);
    // A fixed seed makes each of the 80 rounds repeatable; pick(n) returns 0..n-1.
    std::mt19937 random(32);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QStringList fields{"NAME", "QTY", "FLAG", "SUMMA"};
    for (int round = 0; round < 80; ++round) {
        TabCase t;
        // Each field is kept with chance 2/3, read-only with 1/4 and hidden with 1/6. A grid with
        // no visible column falls back to NAME alone.
        for (const QString& f : fields) {
            if (pick(3) == 0) continue;
            GridColumn c{f};
            c.readOnly = pick(4) == 0;
            c.visible = pick(6) != 0;
            t.columns << c;
        }
        if (t.columns.isEmpty() || std::none_of(t.columns.begin(), t.columns.end(), [](auto& c) { return c.visible; }))
            t.columns = {GridColumn{"NAME"}};
        // Titles is always on, and each of the three listed options is added with chance 3/4.
        // RowSelect is added with chance 1/10.
        t.options = DBGrid::Option::Titles;
        for (DBGrid::Option o : {DBGrid::Option::Tabs, DBGrid::Option::AllowInsert, DBGrid::Option::CancelOnExit})
            if (pick(4) != 0) t.options |= o;
        if (pick(10) == 0) t.options |= DBGrid::Option::RowSelect;
        t.readOnly = pick(8) == 0;
        t.filter = QStringList{"", "IDOTDEL=1", "IDOTDEL=3", "IDOTDEL=9"}[pick(4)];
        t.back = pick(2);
        t.ctrl = pick(4) == 0;
        t.typeFirst = pick(3) == 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << " filter '" << t.filter.toStdString() << "' back "
                                          << t.back << " ctrl " << t.ctrl << " type " << t.typeFirst);

        grid->setOptions(t.options);
        grid->setReadOnly(t.readOnly);
        grid->setColumns(t.columns);
        qry.setFilter(t.filter);
        qry.setFiltered(!t.filter.isEmpty());
        // A filter may leave no rows, so the row pick and the later row checks require rows > 0.
        const int rows = qry.recordCount();
        const int stored0 = storedCount();
        if (rows > 0) qry.setCurrentRow(pick(rows));
        QList<int> shown;
        for (int c = 0; c < t.columns.size(); ++c)
            if (t.columns[c].visible) shown << c;
        grid->setSelectedIndex(shown[pick(int(shown.size()))]);
        grid->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), grid);

        // A name typed into the row first: it is in the database once the grid is left.
        int typedId = -1;
        const GridColumn& at = t.columns[grid->selectedIndex()];
        // A name is typed only where the cell would take it: a writable NAME column in a writable
        // grid without whole-row selection.
        if (t.typeFirst && rows > 0 && at.fieldName == "NAME" && !at.readOnly && !t.readOnly
            && !t.options.testFlag(DBGrid::Option::RowSelect)) {
            typedId = qry.fieldByName("ID").asInteger();
            type(grid, "Таб");
        }
        // The cells Tab passes before it leaves: those of the row beyond the current one.
        const bool tabsThroughCells = t.options.testFlag(DBGrid::Option::Tabs) && !t.ctrl && rows > 0
            && !t.options.testFlag(DBGrid::Option::RowSelect) && std::any_of(t.columns.begin(), t.columns.end(),
                           [&](const GridColumn& c) { return c.visible && !c.readOnly && !t.readOnly; });
        int passed = 0;
        for (int c : shown)
            if (t.back ? c < grid->selectedIndex() : c > grid->selectedIndex()) ++passed;
        const int startRow = qry.currentRow();
        int presses = 0;
        // A cap on presses, so a grid that keeps the focus fails the checks instead of looping
        // forever.
        const int enough = (rows + 2) * int(t.columns.size()) + 3;
        const auto inGrid = [&] { QWidget* f = QApplication::focusWidget(); return f == grid || grid->isAncestorOf(f); };
        while (inGrid() && presses++ < enough) {
            Qt::KeyboardModifiers mods = t.ctrl ? Qt::ControlModifier : Qt::NoModifier;
            if (t.back) mods |= Qt::ShiftModifier;
            key(t.back && !t.ctrl ? Qt::Key_Backtab : Qt::Key_Tab, mods);
        }
        EXPECT_EQ(QApplication::focusWidget(), t.back ? &before : &after) << presses << " presses";
        EXPECT_EQ(presses, tabsThroughCells ? passed + 1 : 1);
        // The row is checked only in Browse with the start row still in range, since a cancelled
        // new row can shift the rows.
        if (rows > 0 && qry.state() == DataSetState::Browse && startRow < qry.recordCount()) {
            EXPECT_EQ(qry.currentRow(), startRow) << "Tab never changes the row";
        }
        // An untouched new row stays pending only where the grid is told to keep it.
        if (t.options.testFlag(DBGrid::Option::CancelOnExit)) {
            EXPECT_EQ(qry.state(), DataSetState::Browse);
        } else {
            EXPECT_FALSE(qry.modified());
        }
        // Typing edits an existing row, so the stored count never changes; only the typed name is
        // new in the database.
        EXPECT_EQ(storedCount(), stored0) << "no row was written but the typed one";
        if (typedId >= 0) {
            EXPECT_EQ(stored(typedId, "NAME"), "Таб");
        }
        // Each round starts from Browse, whatever the last one left.
        if (qry.state() != DataSetState::Browse) qry.cancel();
    }
}

// Ctrl+Tab in a grid of an MDI window leaves the grid; it does not switch the windows.
TEST_F(Grid, CtrlTabLeavesTheGridAheadOfTheWindowSwitching)
{
    // The page and the second subwindow are given to the area, which owns them from then on.
    QMdiArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* before = new QLineEdit;
    auto* g = new DBGrid;
    g->setDataSource(&src);
    g->setColumns({{"NAME"}});
    auto* after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(g);
    layout->addWidget(after);
    QMdiSubWindow* first = area.addSubWindow(page);
    area.addSubWindow(new QLineEdit)->show();
    first->show();
    area.resize(700, 500);
    showActive(area);
    area.setActiveSubWindow(first);
    g->setFocus(Qt::OtherFocusReason);
    // The typed name must be posted by Ctrl+Tab, which has to leave the grid for the next line
    // edit rather than switch subwindows.
    type(g, "Окно");
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_EQ(stored(1, "NAME"), "Окно");
    g->setFocus(Qt::OtherFocusReason);
    // Ctrl+Shift+Tab leaves backwards, and the first subwindow stays active.
    key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_EQ(area.activeSubWindow(), first);
}

// Ctrl+V pastes into the current cell as typing does, in a new row as in any
// other; a read-only or lookup cell and an empty clipboard take nothing.
TEST_F(Grid, CtrlVPastesIntoTheCellAsTypingDoes)
{
    QGuiApplication::clipboard()->setText("Вставка");
    // A new row is started first: paste must open the editor there as typing would.
    key(Qt::Key_Insert);
    ASSERT_EQ(qry.state(), DataSetState::Insert);
    ASSERT_FALSE(grid->editorMode());
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "Вставка");
    // Down posts the pasted row: six rows stored, one of them with the pasted name.
    key(Qt::Key_Down);
    EXPECT_EQ(storedCount(), 6);
    EXPECT_EQ(db.selectValue("select count(*) from KLIENT where NAME = 'Вставка'").asInt(), 1);

    qry.locate("ID", 2);
    // On an existing row, the pasted text replaces the cell's text, as a typed letter does.
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor()->text(), "Вставка") << "the cell's text gives way, as to a typed letter";
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    // What passes the field's length stays out, and the cell says so.
    QGuiApplication::clipboard()->setText(QString(60, QChar(0x0416)));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor()->text(), QString(50, QChar(0x0416)));
    auto* notice = window.findChild<QLabel*>("fwLengthNotice");
    ASSERT_TRUE(notice && notice->isVisible());
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    // A read-only column takes no paste: no editor opens and the row stays in Browse.
    GridColumn fixed{"NAME"};
    fixed.readOnly = true;
    grid->setColumns({fixed});
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(grid->editorMode());
    EXPECT_EQ(qry.state(), DataSetState::Browse);
}

// The lookup list's type-ahead keeps the program's one pace: letters a second
// apart still look up together; after a longer pause a new search begins.
TEST_F(Grid, LookupListTypeAheadKeepsTheProgramsPace)
{
    // A fourth department starting with the same letter; the guard deletes it again at the end of
    // the test.
    db.execute("insert into OTDEL values (4, 'Пакеты')");
    const auto cleanup = qScopeGuard([this] { db.execute("delete from OTDEL where IDOTDEL = 4"); });
    qint64 now = 50000;
    // The type-ahead clock is replaced by a value the test moves by hand, and restored to the
    // default when the test ends.
    TypeAhead::clock = [&] { return now; };
    const auto restore = qScopeGuard([] { TypeAhead::clock = {}; });
    addOtdelLookup();
    grid->setColumns({{"NAME"}, {"Otdel", "Отдел"}});
    grid->setSelectedIndex(1);
    const auto line = [&] {
        auto* combo = qobject_cast<QComboBox*>(grid->indexWidget(grid->currentIndex()));
        return combo ? combo->view()->currentIndex().data().toString() : QString();
    };
    type(grid, "П");
    EXPECT_EQ(line(), "Продажи");
    // 800 is within the pace, so "а" extends the search to "Па" and finds "Пакеты".
    now += 800;
    type(grid, "а");
    EXPECT_EQ(line(), "Пакеты");
    // Past the pace, "С" starts a new search and lands on "Склад".
    now += TypeAhead::Pace + 1;
    type(grid, "С");
    EXPECT_EQ(line(), "Склад");
    key(Qt::Key_Escape);
}

// The field-length notice of a cell at the right and bottom edges of the screen
// stays on the screen, its sentence whole.
TEST_F(Grid, LengthNoticeOfACellAtTheScreensEdgeStaysOnTheScreen)
{
    const QRect area = screenArea(&window);
    // The window's frame is put against the screen area's right and bottom edges, and the last row
    // puts the cell at the bottom.
    window.move(area.right() - window.frameGeometry().width() + 1, area.bottom() - window.frameGeometry().height() + 1);
    QApplication::processEvents();
    qry.last();
    QGuiApplication::clipboard()->setText(QString(60, QChar(0x0416)));
    // A too-long paste raises the length notice, which must fit inside the screen area and be no
    // narrower than its own size hint.
    key(Qt::Key_V, Qt::ControlModifier);
    auto* notice = window.findChild<QLabel*>("fwLengthNotice");
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_TRUE(area.contains(notice->frameGeometry()));
    EXPECT_GE(notice->width(), notice->sizeHint().width()) << "the sentence is not cut";
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
}
