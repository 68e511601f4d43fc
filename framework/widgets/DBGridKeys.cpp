// The data grid's keyboard and mouse: moving between rows and cells, inserting
// and deleting rows, and leaving the grid.
#include "GridParts.h"

#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "FieldDataLink.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTimer>

namespace fw {

bool isDropDownKey(const QKeyEvent* e)
{
    const Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    if (e->key() == Qt::Key_F4) return m == Qt::NoModifier;
    return (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) && m == Qt::AltModifier;
}

bool DBGrid::navigate(QKeyEvent* e)
{
    DataSet* ds = dataSet();
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const int rows = model_->rowCount();
    const int row = ds ? ds->currentRow() : -1;
    const bool canInsert = ds && !readOnly_ && testOption(Option::AllowInsert)
        && !testOption(Option::RowSelect) && ds->canModify();
    // Down (or Tab) past the last row appends, unless that row is itself an untouched new one.
    const bool untouchedNew = ds && ds->state() == DataSetState::Insert && !ds->modified() && !editorChanged();
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
    switch (e->key()) {
    case Qt::Key_Up:
        if (row > 0) moveTo(row - 1, selected_);
        else if (row == 0 && untouchedNew) moveTo(row + 1, selected_);
        return true;
    case Qt::Key_Down:
        if (row >= rows - 1) {
            if (canInsert && !untouchedNew) insertRow(true);
        } else {
            moveTo(row + 1, selected_);
        }
        return true;
    case Qt::Key_PageUp:
        moveTo(std::max(0, row - page), selected_);
        return true;
    case Qt::Key_PageDown:
        moveTo(std::min(rows - 1, row + page), selected_);
        return true;
    case Qt::Key_Home:
        if (ctrl) moveTo(0, selected_);
        else moveTo(row, std::max(0, visibleColumn(0, 1)));
        return true;
    case Qt::Key_End:
        if (ctrl) moveTo(rows - 1, selected_);
        else moveTo(row, std::max(0, visibleColumn(columnCount() - 1, -1)));
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (ctrl || testOption(Option::RowSelect)) return false;
        const int c = visibleColumn(selected_ + (e->key() == Qt::Key_Left ? -1 : 1), e->key() == Qt::Key_Left ? -1 : 1);
        if (c >= 0) moveTo(row, c);
        return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Through the cells of the current row. False where Tab leaves the grid:
        // without Tabs, with Ctrl, in a grid with nothing to edit, past the row's
        // last cell and before its first, so that leaving works both ways alike.
        if (!testOption(Option::Tabs) || ctrl || !anyCellEditable() || row < 0) return false;
        const bool back = isBackTab(e);
        const int c = visibleColumn(selected_ + (back ? -1 : 1), back ? -1 : 1);
        if (c < 0) return false;
        moveTo(row, c);
        return true;
    }
    default:
        return false;
    }
}

void DBGrid::insertRow(bool append)
{
    DataSet* ds = dataSet();
    if (!ds) return;
    if (editor_) {
        if (!commitGuarded()) return;
        discardEditor();
    }
    runGuarded([&] { append ? ds->append() : ds->insert(); });
}

void DBGrid::deleteRow()
{
    DataSet* ds = dataSet();
    if (!testOption(Option::AllowDelete) || readOnly_ || !ds || !ds->canModify() || ds->isEmpty()) return;
    runGuarded([&] {
        if (testOption(Option::ConfirmDelete) && !dialogs().confirm("Delete record?")) return;
        discardEditor();
        ds->remove();
    });
}

void DBGrid::keyPressEvent(QKeyEvent* e)
{
    if (ownerTookKey(e, [&](bool* handled) { emit keyDown(e, handled); })) return;
    if (refuseMoves_) {
        e->accept();
        return;
    }
    if (isDropDownKey(e) && lookupColumn(selected_) && cellEditable(selected_)) {
        if (startEdit(nullptr)) dropDownEditor();
        e->accept();
        return;
    }
    if (navigate(e)) {
        e->accept();
        return;
    }
    if (isTabKey(e)) {
        // Without Ctrl the view's focusNextPrevChild moves on when the key is
        // ignored; Ctrl+Tab comes here directly.
        if (e->modifiers().testFlag(Qt::ControlModifier)) leaveGrid(!isBackTab(e));
        else e->ignore();
        return;
    }
    DataSet* ds = dataSet();
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_Insert:
        if (mods == Qt::NoModifier && ds && !readOnly_ && testOption(Option::AllowInsert)
            && !testOption(Option::RowSelect) && ds->canModify()) {
            insertRow(false);
            e->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (mods == Qt::ControlModifier) {
            deleteRow();
            e->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (editingState(ds)) {
            runGuarded([&] { ds->cancel(); });
            e->accept();
            return;
        }
        e->ignore();
        return;
    case Qt::Key_F2:
        if (cellEditable(selected_)) {
            startEdit(nullptr);
            e->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (e->matches(QKeySequence::Paste)) {
        // A paste is typing: the cell's text gives way to the clipboard's.
        if (cellEditable(selected_) && !lookupColumn(selected_) && !QGuiApplication::clipboard()->text().isEmpty())
            startEdit(e);
        e->accept();
        return;
    }
    if (keyModifiesText(e) && e->key() != Qt::Key_Delete && e->key() != Qt::Key_Backspace) {
        // Typing starts the edit of the cell; in a read-only cell it does nothing.
        if (cellEditable(selected_)) startEdit(e);
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

void DBGrid::mousePressEvent(QMouseEvent* e)
{
    if (refuseMoves_) {
        e->accept();
        return;
    }
    const QModelIndex idx = indexAt(e->position().toPoint());
    if (!idx.isValid()) {
        QTableView::mousePressEvent(e);
        return;
    }
    const bool sameCell = idx == currentIndex();
    if (!sameCell) {
        DataSet* ds = dataSet();
        if (!moveTo(idx.row(), idx.column()) || !ds || ds->currentRow() != idx.row()) {
            e->accept();
            return;
        }
    }
    QTableView::mousePressEvent(e);
    // A click on the current cell opens its editor; one on its button presses the button too.
    if (sameCell && e->button() == Qt::LeftButton && !editor_ && cellEditable(selected_)) {
        const CellButton b = cellButton(selected_);
        const bool onButton = cellButtonRect(visualRect(idx), b).contains(e->position().toPoint());
        if (!startEdit(nullptr) || !onButton) return;
        if (b == CellButton::Ellipsis) editButton();
        else if (b == CellButton::DropDown) dropDownEditor();
    }
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    if (!idx.isValid()) return;
    if (idx != currentIndex()) {
        mousePressEvent(e);
        return;
    }
    runGuarded([&] { emit doubleClicked(idx); });
}

void DBGrid::focusInEvent(QFocusEvent* e)
{
    QTableView::focusInEvent(e);
    takeCtrlTab(this, [this](bool next) { leaveGrid(next); });
    viewport()->update();
}

void DBGrid::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    viewport()->update();
    const Qt::FocusReason r = e->reason();
    if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason || r == Qt::MenuBarFocusReason) return;
    QWidget* now = QApplication::focusWidget();
    if (!(now && (now == this || isAncestorOf(now)))) leftGrid();
}

void DBGrid::cancelOnExit()
{
    DataSet* ds = dataSet();
    if (testOption(Option::CancelOnExit) && ds && ds->state() == DataSetState::Insert && !ds->modified())
        runGuarded([&] { ds->cancel(); });
}

void DBGrid::leftGrid()
{
    DataSet* ds = dataSet();
    if (!(editingState(ds) && ds->modified())) {
        cancelOnExit();
        return;
    }
    if (runGuarded([&] { ds->checkBrowseMode(); })) return;
    // The row stays with what was typed; the grid takes the focus back to have it mended or cancelled.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && editingState(dataSet())) setFocus(Qt::OtherFocusReason);
    });
}

void DBGrid::leaveGrid(bool next)
{
    if (editor_) {
        if (!commitGuarded()) return;
        discardEditor();
    }
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    // Past the view's own Tab handling, which would move between the cells.
    QAbstractScrollArea::focusNextPrevChild(next);
}

} // namespace fw
