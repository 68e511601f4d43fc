/*
 * Tests the draw grid's in-place editor and pick list through GridForm: a 3x4 grid in a shown
 * widget, with callbacks that make column 2 a pick-list column, fill the list from `lines`, read
 * and write cell text through the `cells` map keyed by (column, row), and count cancellations.
 * Each test builds its own form, moves to a cell, shows the editor and drives it with key and
 * mouse events. It then checks the list's state, the editor's text and what reached `cells`. The
 * free functions for pick-list placement and for drawing cell text through the shared bitmap are
 * called directly.
 */
#include "ControlsTestUtil.h"
#include "controls/DrawGrid.h"
#include "controls/VclUtils.h"

#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <random>

namespace {
// The grid is a child of w, so it is destroyed with the form. The callbacks read lines and cells
// only when they are called, so a test may fill these after construction as long as it does so
// before the editor or list opens.
struct GridForm {
    QWidget w;
    TBrDrawGrid* grid;
    QStringList lines;
    QMap<QPair<int, int>, QString> cells;
    // Counts OnCancelEdit calls. The Esc test compares it before and after to tell whether the
    // grid or the framework handled the key.
    int cancels = 0;
    GridForm()
    {
        grid = new TBrDrawGrid(&w);
        grid->setObjectName("dgFields");
        grid->setGeometry(0, 0, 300, 200);
        grid->SetColCount(3);
        grid->SetRowCount(4);
        // Without goEditing, neither ShowEditor nor typing on the grid would open an editor in
        // these tests.
        grid->SetOptions(grid->Options() | goEditing);
        // Only column 2 gets the pick-list style; every other column keeps the style it is given,
        // which is why editPickCell moves to column 2.
        grid->OnGetEditStyle = [](TBrDrawGrid*, int c, int, TInplaceEditStyle& s) { if (c == 2) s = iePickList; };
        grid->OnGetPicklist = [this](TBrDrawGrid*, int, int, QStringList& l) { l = lines; };
        grid->OnGetEditText = [this](int c, int r, QString& t) { t = cells.value({c, r}); };
        grid->OnSetEditText = [this](int c, int r, const QString& t) { cells[{c, r}] = t; };
        grid->OnCancelEdit = [this](TBrDrawGrid*) { ++cancels; };
        w.resize(320, 220);
        // The form is shown, focused and has its pending events processed, so simulated keys reach
        // the grid as they would in a running window.
        w.show();
        grid->setFocus();
        QApplication::processEvents();
    }
    // The editor may not exist before ShowEditor, so tests ASSERT_TRUE on it before using it.
    TBrInplaceEdit* editor() { return static_cast<TBrInplaceEdit*>(grid->InplaceEditor()); }
    void editPickCell()
    {
        // Column 2 holds the pick list; row 1 lies below row 0, which FixedButtonsClick treats as
        // a fixed cell.
        grid->MoveTo(2, 1);
        grid->ShowEditor();
    }
};
}

// With an empty line list, Alt+Down still opens the list. Its height is then only the 4 pixels
// added to the rows (0 * item height + 4, as in 8 * ih + 4 below). Return on an empty list closes
// it and leaves the editor empty, so the typed "x" is gone.
TEST(DrawGrid, EmptyPickListIsFourPixelsHigh)
{
    GridForm f;
    f.editPickCell();
    ASSERT_TRUE(f.editor());
    f.editor()->setText("x");
    sendKey(f.editor(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(f.editor()->ListVisible());
    EXPECT_EQ(f.editor()->PickList()->height(), 4);
    sendKey(f.editor(), Qt::Key_Return);
    EXPECT_FALSE(f.editor()->ListVisible());
    EXPECT_EQ(f.editor()->text(), "");
}

TEST(DrawGrid, NineLinesShowEightWithAScrollBar)
{
    GridForm f;
    // Nine items, one more than the eight the list shows at once.
    for (int i = 1; i <= 9; ++i) f.lines << QString("Строка %1").arg(i);
    f.editPickCell();
    f.editor()->DropDown();
    TPopupListbox* l = f.editor()->PickList();
    // The row height is the larger of the list's ItemHeight and the editor font's line height. For
    // example, with ItemHeight 16 and a font height of 18, eight rows plus 4 give 8 * 18 + 4 =
    // 148.
    const int ih = std::max(l->ItemHeight, QFontMetrics(f.editor()->font()).height());
    EXPECT_EQ(l->height(), 8 * ih + 4);
    EXPECT_EQ(l->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_GT(l->width(), f.editor()->width());
    f.editor()->CloseUp(false);
}

TEST(DrawGrid, PickListSelectsTheEditorsTextAndAccepts)
{
    GridForm f;
    f.lines = {"Москва", "Минск", "Киев"};
    // The editor opens with the cell's text "Минск", so dropping down selects row 1. Down then
    // moves to row 2, and Return puts "Киев" into the editor.
    f.cells[{2, 1}] = "Минск";
    f.editPickCell();
    f.editor()->DropDown();
    EXPECT_EQ(f.editor()->PickList()->currentRow(), 1);
    sendKey(f.editor(), Qt::Key_Down);
    sendKey(f.editor(), Qt::Key_Return);
    EXPECT_EQ(f.editor()->text(), "Киев");
}

TEST(DrawGrid, TypeAheadInTheList)
{
    GridForm f;
    qint64 now = 100000;
    // The type-ahead clock is replaced so the test sets the time between keys by hand; it is
    // cleared again before the test ends.
    fw::TypeAhead::clock = [&] { return now; };
    f.lines = {"Абакан", "Москва", "Минск", "Мурманск"};
    f.editPickCell();
    f.editor()->DropDown();
    TPopupListbox* l = f.editor()->PickList();
    typeText(f.editor(), QString::fromUtf8("М"));
    EXPECT_EQ(l->currentRow(), 1);
    // After a gap of 1000 ms, "и" extends the search to "Ми", whose first match is Минск at row 2.
    now += 1000;
    typeText(f.editor(), QString::fromUtf8("и"));
    EXPECT_EQ(l->currentRow(), 2);
    // After a gap of 4001 ms the search restarts, so "А" alone is the search text and selects
    // Абакан at row 0.
    now += 4001;
    typeText(f.editor(), QString::fromUtf8("А"));
    EXPECT_EQ(l->SearchText(), QString::fromUtf8("А"));
    EXPECT_EQ(l->currentRow(), 0);
    // Forty more keys still leave a search text of only 32 characters.
    for (int i = 0; i < 40; ++i) typeText(f.editor(), "x");
    EXPECT_EQ(l->SearchText().size(), 32);
    fw::TypeAhead::clock = {};
    f.editor()->CloseUp(false);
}

TEST(DrawGrid, PickListNearTheBottomOpensAbove)
{
    // For a list 50 high under a cell at y 100 with height 18, the list opens at 100 + 18 = 118.
    // At y 560 the list would end at 578 + 50 = 628, below the 600-pixel screen, so it opens above
    // at 560 - 50 = 510.
    const QRect screen(0, 0, 800, 600);
    EXPECT_EQ(PickListPlacement(QRect(100, 100, 80, 18), QSize(80, 50), screen), QPoint(100, 118));
    EXPECT_EQ(PickListPlacement(QRect(100, 560, 80, 18), QSize(80, 50), screen), QPoint(100, 510));
}

TEST(DrawGrid, EscCancelsWithoutSettingTheText)
{
    GridForm f;
    f.cells[{1, 1}] = "old";
    f.grid->MoveTo(1, 1);
    f.grid->ShowEditor();
    f.editor()->setText("new");
    sendKey(f.editor(), Qt::Key_Escape);
    // Without goAlwaysShowEditor, Esc leaves editor mode, keeps "old" in cells and fires
    // OnCancelEdit exactly once.
    EXPECT_FALSE(f.grid->EditorMode());
    EXPECT_EQ(f.cells.value({1, 1}), "old");
    EXPECT_EQ(f.cancels, 1);
    // with goAlwaysShowEditor Esc is the framework's
    f.grid->SetOptions(f.grid->Options() | goAlwaysShowEditor);
    f.grid->ShowEditor();
    f.editor()->setText("new");
    sendKey(f.editor(), Qt::Key_Escape);
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(f.editor()->text(), "old");
}

TEST(DrawGrid, EnterCommitsTheText)
{
    GridForm f;
    f.grid->MoveTo(1, 2);
    // A letter typed on the grid opens the editor holding that letter. Down then leaves the cell,
    // and OnSetEditText stores "abc".
    typeText(f.grid, "a");
    ASSERT_TRUE(f.grid->EditorMode());
    typeText(f.editor(), "bc");
    sendKey(f.editor(), Qt::Key_Down);
    EXPECT_EQ(f.cells.value({1, 2}), "abc");
}

TEST(DrawGrid, FixedButtonsClick)
{
    GridForm f;
    // With FixedButtons, a press on fixed cell (1,0) starts tracking, and a release over the same
    // cell reports one click. Once OnCheckButton disables that button, the same press and release
    // add no click.
    f.grid->FixedButtons = true;
    QList<QPoint> clicks;
    f.grid->OnFixedCellClick = [&](TBrDrawGrid*, int c, int r) { clicks << QPoint(c, r); };
    const QRect cell = f.grid->CellRect(1, 0);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(f.grid->Tracking());
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], QPoint(1, 0));
    f.grid->OnCheckButton = [](TBrDrawGrid*, int, int, bool& en) { en = false; };
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(clicks.size(), 1);
}

TEST(DrawGrid, CellTextWithLineBreaksGoesThroughTheSharedBitmap)
{
    // The bitmap is freed first, so a non-null bitmap afterwards comes from this draw of text
    // holding "\r".
    FreeSharedBitmap();
    QPixmap target(100, 40);
    target.fill(Qt::white);
    QPainter p(&target);
    DrawGridCellText(nullptr, 0, 0, "one\rtwo", QRect(0, 0, 100, 40), Qt::AlignLeft, 0, false, false, p);
    EXPECT_NE(SharedBitmap(), nullptr);
}

// The list keys and a letter open a pick-list cell's list from the cell; its
// keys work whichever window the system made active; an always-shown editor
// follows a click to another cell.
TEST(DrawGrid, PickListOpensFromTheCellAndKeepsItsEditor)
{
    // Delivers a key to the focused widget, or to the active window when nothing has focus, the
    // way a user's key would arrive.
    const auto userKey = [](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, mods);
    };
    GridForm f;
    f.lines = {"Москва", "Минск", "Киев"};
    f.w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.w));
    f.grid->MoveTo(2, 1);
    f.grid->setFocus();
    // Alt+Down, Alt+Up and F4 each open the list from the grid cell itself. The first Esc closes
    // only the list and leaves the editor focused; the second leaves editor mode, so each pass
    // starts again from the grid.
    for (auto [key, mods] : {std::pair{Qt::Key_Down, Qt::AltModifier}, std::pair{Qt::Key_Up, Qt::AltModifier},
                             std::pair{Qt::Key_F4, Qt::NoModifier}}) {
        userKey(key, mods);
        ASSERT_TRUE(f.editor() && f.editor()->ListVisible()) << key;
        userKey(Qt::Key_Escape);
        EXPECT_FALSE(f.editor()->ListVisible()) << key;
        EXPECT_TRUE(f.editor()->hasFocus()) << key;
        userKey(Qt::Key_Escape);
        EXPECT_FALSE(f.grid->EditorMode()) << key;
    }
    // A letter typed on the grid opens the list and selects the first item that starts with it.
    typeText(f.grid, QString::fromUtf8("К"));
    ASSERT_TRUE(f.editor()->ListVisible());
    EXPECT_EQ(f.editor()->PickList()->currentItem()->text(), "Киев");
    userKey(Qt::Key_Return);
    EXPECT_EQ(f.editor()->text(), "Киев");
    // Typing "Ми" after Return starts a new search rather than extending "К", so it selects Минск.
    typeText(QApplication::focusWidget(), QString::fromUtf8("Ми"));   // a new opening, a new search
    EXPECT_EQ(f.editor()->PickList()->currentItem()->text(), "Минск");
    // The first Return accepts the list's choice; the second commits the editor's text to the
    // cell.
    userKey(Qt::Key_Return);
    userKey(Qt::Key_Return);
    EXPECT_EQ(f.cells.value({2, 1}), "Минск");

    // With goAlwaysShowEditor, clicking row 3 while the list is open closes the list and moves to
    // row 3. The editor stays visible and focused.
    f.grid->SetOptions(f.grid->Options() | goAlwaysShowEditor);
    userKey(Qt::Key_Down, Qt::AltModifier);
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.grid->CellRect(2, 3).center());
    EXPECT_FALSE(f.editor()->ListVisible());
    EXPECT_EQ(f.grid->Row(), 3);
    EXPECT_TRUE(f.editor()->isVisible() && f.editor()->hasFocus());
}

// Tab and Shift+Tab run through the cells of the current row with goTabs and then on
// to the next or previous control, from the grid or from its editor (one always shown
// too), from any row alike; Ctrl+Tab leaves at once; what was typed is the cell's.
// Generated over shapes and options.
TEST(DrawGrid, TabLeavesTheGridForTheNextOrPreviousControl)
{
    // A fixed seed gives the same 60 grid shapes and option sets on every run.
    std::mt19937 random(4101);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 60; ++round) {
        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        auto* before = new QLineEdit(&w);
        auto* grid = new TBrDrawGrid(&w);
        auto* after = new QLineEdit(&w);
        layout->addWidget(before);
        layout->addWidget(grid);
        layout->addWidget(after);
        QMap<QPair<int, int>, QString> cells;
        grid->OnGetEditText = [&](int c, int r, QString& t) { t = cells.value({c, r}); };
        grid->OnSetEditText = [&](int c, int r, const QString& t) { cells[{c, r}] = t; };
        // Two to five columns and two to five rows.
        grid->SetColCount(2 + pick(4));
        grid->SetRowCount(2 + pick(4));
        TGridOptions o = grid->Options();
        if (pick(3)) o |= goTabs;
        if (pick(3)) o |= goEditing;
        // goAlwaysShowEditor is only added together with goEditing.
        if ((o & goEditing) && pick(2)) o |= goAlwaysShowEditor;
        grid->SetOptions(o);
        const bool back = pick(2), ctrl = pick(4) == 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << " options " << o << " back " << back << " ctrl " << ctrl);
        w.resize(400, 300);
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        // The start cell is picked from column 1 and row 1 upward.
        grid->MoveTo(1 + pick(grid->ColCount() - 1), 1 + pick(grid->RowCount() - 1));
        grid->setFocus(Qt::OtherFocusReason);
        const QPair<int, int> typedAt{grid->Col(), grid->Row()};
        const bool typing = (o & goEditing) && pick(2);
        if (typing) {
            grid->ShowEditor();
            typeText(QApplication::focusWidget(), "x");
        }
        // Focus counts as inside the grid when it is on the grid itself or on any child, such as
        // the in-place editor.
        const auto inGrid = [&] { QWidget* f = QApplication::focusWidget(); return f == grid || grid->isAncestorOf(f); };
        ASSERT_TRUE(inGrid());
        int presses = 0;
        // Presses are capped at the cell count plus three, so a grid that never gives up focus
        // ends the loop instead of looping forever.
        while (inGrid() && presses++ < grid->ColCount() * grid->RowCount() + 3) {
            Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
            if (back) mods |= Qt::ShiftModifier;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
        }
        EXPECT_EQ(QApplication::focusWidget(), back ? before : after) << presses << " presses";
        // This is the number of cells Tab moves through before leaving. Going forward from column
        // 1 of 4, that is 4 - 1 - 1 = 2, so 3 presses are expected. Going back from column 1 with
        // one fixed column, it is 0, so 1 press.
        const int passed = back ? typedAt.first - grid->FixedCols() : grid->ColCount() - 1 - typedAt.first;
        EXPECT_EQ(presses, ctrl || !(o & goTabs) ? 1 : passed + 1);
        EXPECT_EQ(grid->Row(), typedAt.second) << "Tab never changes the row";
        // Text typed before tabbing is committed to the cell it was typed in.
        if (typing) {
            EXPECT_EQ(cells.value(typedAt), "x");
        }
    }
}
