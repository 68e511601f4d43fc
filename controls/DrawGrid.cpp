/*
 * Implements an owner-drawn grid on a scroll area, together with its in-place line editor.
 * Geometry lives in the per-column widths and per-row heights, plus the first scrollable row and
 * column shown (topRow_, leftCol_). CellRect turns these into viewport rectangles, and hit
 * testing, invalidation, painting and editor placement all rely on it. MoveTo is the one path that
 * changes the current cell: OnSelectCell may veto the move, then the editor is saved or hidden,
 * the view scrolls and the cells repaint. Editor text flows through GetEditText and SetEditText.
 * With goAlwaysShowEditor the editor reappears wherever the focused grid moves; hidingEditor_
 * stops this while the grid takes the focus back on purpose.
 */
#include "DrawGrid.h"

#include "widgets/DBControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

bool IsTypedChar(const QKeyEvent* e)
{
    const QString t = e->text();
    // Characters below 32 are control characters, and Ctrl or Alt combinations are shortcuts;
    // neither counts as typing.
    return !t.isEmpty() && t[0].unicode() >= 32 && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

// --- TInplaceEdit -------------------------------------------------------------

TInplaceEdit::TInplaceEdit(TDrawGrid* grid) : QLineEdit(grid->viewport()), grid_(grid)
{
    setFrame(false);
    fw::noteLengthLimit(this);
    // The editor stays hidden until ShowEditor places it over the current cell.
    hide();
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange) OnChange();
    });
}

void TInplaceEdit::UpdateContents()
{
    // A limit of zero or less means no limit from the grid, and 32767 is used instead.
    setMaxLength(grid_->GetEditLimit() > 0 ? grid_->GetEditLimit() : 32767);
    setText(grid_->GetEditText(grid_->Col(), grid_->Row()));
    // All text is selected so that the first key typed replaces the cell's value.
    selectAll();
}

void TInplaceEdit::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Return: case Qt::Key_Enter:
    case Qt::Key_Escape: case Qt::Key_F2:
        // Navigation, commit and cancel keys go to the grid's KeyDown instead of the line edit, so
        // they move between cells or end editing.
        grid_->KeyDown(e);
        return;
    default:
        break;
    }
    // A printable character the grid refuses is swallowed, so it never reaches the text.
    if (!e->text().isEmpty() && e->text()[0].unicode() >= 32 && !grid_->CanEditAcceptKey(e->text()[0])) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TInplaceEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    QWidget* to = QApplication::focusWidget();
    const bool insideGrid = to && (to == grid_ || grid_->isAncestorOf(to));
    // Only a real move of focus outside the grid counts. Switching windows or opening a popup
    // keeps the editor as it is. With goAlwaysShowEditor the text is written and the editor stays;
    // otherwise HideEditor writes the text and closes it.
    if (!insideGrid && e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) {
        if (grid_->Options() & goAlwaysShowEditor) grid_->SetEditText(grid_->Col(), grid_->Row(), text());
        else grid_->HideEditor();
    }
}

// --- TDrawGrid ----------------------------------------------------------------

TDrawGrid::TDrawGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    // A new grid has 5 x 5 cells, with the default single fixed row and column.
    SetColCount(5);
    SetRowCount(5);
}

void TDrawGrid::setCount(QVector<int>& sizes, int n, int size)
{
    // There is always at least one entry. New entries take size, and any entry of zero or less is
    // also reset to size. For example, {64, 0} with n 3 and size 64 becomes {64, 64, 64}.
    sizes.resize(std::max(n, 1), size);
    for (int& s : sizes)
        if (s <= 0) s = size;
    // The current cell and the top-left cell are clamped after the count changes, so none of them
    // points past a removed row or column.
    clampCurrent();
    refresh();
}

void TDrawGrid::SetColCount(int n) { setCount(colWidths_, n, defaultColWidth_); }

void TDrawGrid::SetRowCount(int n) { setCount(rowHeights_, n, defaultRowHeight_); }

void TDrawGrid::SetColWidth(int c, int w)
{
    if (c < 0 || c >= colWidths_.size() || colWidths_[c] == w) return;
    // The test above compares against the raw w, but a negative width is stored as 0.
    colWidths_[c] = std::max(w, 0);
    refresh();
    ColWidthsChanged();
}

void TDrawGrid::SetRowHeight(int r, int h)
{
    if (r < 0 || r >= rowHeights_.size() || rowHeights_[r] == h) return;
    rowHeights_[r] = std::max(h, 0);
    refresh();
    RowHeightsChanged();
}

void TDrawGrid::SetDefaultColWidth(int w)
{
    defaultColWidth_ = w;
    // Every column is reset, including those that had a width of their own.
    colWidths_.fill(w);
    refresh();
}

void TDrawGrid::SetDefaultRowHeight(int h)
{
    defaultRowHeight_ = h;
    rowHeights_.fill(h);
    refresh();
}

void TDrawGrid::clampCurrent()
{
    // The lower bound is min(fixed, count - 1), so a grid made only of fixed cells still gets a
    // valid index. For example, ColCount 1 and fixedCols_ 1 give clamp(col, 0, 0).
    col_ = std::clamp(col_, std::min(fixedCols_, ColCount() - 1), ColCount() - 1);
    row_ = std::clamp(row_, std::min(fixedRows_, RowCount() - 1), RowCount() - 1);
    topRow_ = std::clamp(topRow_, std::min(fixedRows_, RowCount() - 1), RowCount() - 1);
    leftCol_ = std::clamp(leftCol_, std::min(fixedCols_, ColCount() - 1), ColCount() - 1);
}

void TDrawGrid::refresh()
{
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDrawGrid::updateScrollBars()
{
    // Scroll bars count scrollable rows only, so value 0 means topRow_ equals fixedRows_. For
    // example, 10 rows with 1 fixed give a range of 0 to 8.
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - fixedRows_ - 1));
    verticalScrollBar()->setValue(topRow_ - fixedRows_);
    horizontalScrollBar()->setRange(0, std::max(0, ColCount() - fixedCols_ - 1));
    horizontalScrollBar()->setValue(leftCol_ - fixedCols_);
}

void TDrawGrid::scrollContentsBy(int, int)
{
    // The scroll bar values are turned back into row and column indexes by adding the fixed
    // counts.
    const int t = verticalScrollBar()->value() + fixedRows_;
    const int l = horizontalScrollBar()->value() + fixedCols_;
    if (t != topRow_ || l != leftCol_) {
        topRow_ = t;
        leftCol_ = l;
        TopLeftChanged();
        placeEditor();
        viewport()->update();
    }
}

void TDrawGrid::SetTopRow(int r)
{
    // The upper bound is max(fixed, count - 1), so the clamp range is never inverted when there
    // are no scrollable rows.
    r = std::clamp(r, fixedRows_, std::max(fixedRows_, RowCount() - 1));
    if (r == topRow_) return;
    topRow_ = r;
    TopLeftChanged();
    refresh();
}

QRect TDrawGrid::CellRect(int c, int r) const
{
    if (c < 0 || r < 0 || c >= ColCount() || r >= RowCount()) return QRect();
    // Columns and rows scrolled out of view, between the fixed ones and leftCol_ or topRow_, have
    // no rectangle.
    if ((c >= fixedCols_ && c < leftCol_) || (r >= fixedRows_ && r < topRow_)) return QRect();
    // Each cell is followed by a 1-pixel line only when the matching option is on; fixed cells use
    // the fixed-line flags.
    auto vline = [&](int k) { return (k < fixedCols_ ? options_ & goFixedVertLine : options_ & goVertLine) ? 1 : 0; };
    auto hline = [&](int k) { return (k < fixedRows_ ? options_ & goFixedHorzLine : options_ & goHorzLine) ? 1 : 0; };
    int x = 0;
    // The sum skips columns scrolled out of view. For example, with 1 fixed column, leftCol_ 3,
    // widths of 64 and all lines on, column 4 starts at 65 + 65 = 130.
    for (int k = 0; k < c; ++k) {
        if (k >= fixedCols_ && k < leftCol_) continue;
        x += colWidths_[k] + vline(k);
    }
    int y = 0;
    for (int k = 0; k < r; ++k) {
        if (k >= fixedRows_ && k < topRow_) continue;
        y += rowHeights_[k] + hline(k);
    }
    return QRect(x, y, colWidths_[c], rowHeights_[r]);
}

QPoint TDrawGrid::MouseCoord(const QPoint& p) const
{
    for (int r = 0; r < RowCount(); ++r)
        for (int c = 0; c < ColCount(); ++c) {
            const QRect cell = CellRect(c, r);
            // The 1-pixel extension counts a click on the line right of or below a cell as a click
            // on that cell.
            if (!cell.isEmpty() && cell.adjusted(0, 0, 1, 1).contains(p)) return QPoint(c, r);
            // Rows are scanned from the top down; once a cell starts below p, no later row can
            // contain it.
            if (cell.top() > p.y()) return QPoint(-1, -1);
        }
    return QPoint(-1, -1);
}

void TDrawGrid::InvalidateCell(int c, int r)
{
    const QRect cell = CellRect(c, r);
    // The area is padded by a pixel on each side so the cell's grid lines are repainted too.
    if (!cell.isEmpty()) viewport()->update(cell.adjusted(-1, -1, 2, 2));
}

void TDrawGrid::InvalidateRow(int r)
{
    const QRect cell = CellRect(0, r);
    viewport()->update(QRect(0, cell.top() - 1, viewport()->width(), cell.height() + 3));
}

bool TDrawGrid::selectCell(int c, int r)
{
    bool ok = true;
    // A grid with no handler allows every cell.
    if (OnSelectCell) OnSelectCell(c, r, ok);
    return ok;
}

void TDrawGrid::MoveTo(int c, int r)
{
    c = std::clamp(c, fixedCols_, ColCount() - 1);
    r = std::clamp(r, fixedRows_, RowCount() - 1);
    if (c == col_ && r == row_) return;
    if (!selectCell(c, r)) return;
    // With goAlwaysShowEditor the editor stays open, and its text is first written to the cell
    // being left.
    const bool keepEditor = editorShown_ && (options_ & goAlwaysShowEditor);
    if (editorShown_ && !keepEditor) HideEditor();
    else if (keepEditor) SetEditText(col_, row_, editor_->text());
    // The old cell is repainted before col_ and row_ change, and the new one after.
    InvalidateCell(col_, row_);
    if (options_ & goRowSelect) InvalidateRow(row_);
    col_ = c;
    row_ = r;
    // keep the current cell in view
    const int visibleRows = [&] {
        // This counts the rows that fit wholly below the fixed rows, starting at topRow_, with 1
        // pixel per line. For example, a 100-pixel viewport, one fixed row of 24 and rows of 24
        // give 3. The result is at least one.
        int h = 0, n = 0;
        for (int k = 0; k < fixedRows_; ++k) h += rowHeights_[k] + 1;
        for (int k = topRow_; k < RowCount() && h + rowHeights_[k] <= viewport()->height(); ++k, ++n)
            h += rowHeights_[k] + 1;
        return std::max(n, 1);
    }();
    if (r < topRow_) SetTopRow(r);
    else if (r >= topRow_ + visibleRows) SetTopRow(r - visibleRows + 1);
    // Horizontally, only a column left of the view scrolls it, by making c the first scrollable
    // column shown.
    if (c < leftCol_) { leftCol_ = c; TopLeftChanged(); refresh(); }
    InvalidateCell(col_, row_);
    if (options_ & goRowSelect) InvalidateRow(row_);
    if (keepEditor) {
        placeEditor();
        // The kept editor moves to the new cell and is reloaded from it.
        editor_->UpdateContents();
    } else {
        alwaysShowEditor();
    }
}

void TDrawGrid::alwaysShowEditor()
{
    // The editor of goAlwaysShowEditor comes back wherever the focused grid goes,
    // but not while it is being hidden on purpose.
    if (hidingEditor_ || !(options_ & goEditing) || !(options_ & goAlwaysShowEditor) || !hasFocus()) return;
    if (!editorShown_) ShowEditor();
    else if (editor_ && editor_->isVisible()) editor_->setFocus();
}

void TDrawGrid::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // fw::takeCtrlTab is given a callback that leaves the grid.
    fw::takeCtrlTab(this, [this](bool next) { LeaveGrid(next); });
    alwaysShowEditor();
}

bool TDrawGrid::TabMove(bool next)
{
    // Within the current row only, so that the grid is left from its first cell
    // as from its last one; rows are changed with the arrows.
    if (!(options_ & goTabs)) return false;
    const int c = col_ + (next ? 1 : -1);
    if (c < fixedCols_ || c >= ColCount()) return false;
    MoveTo(c, row_);
    return true;
}

void TDrawGrid::LeaveGrid(bool next)
{
    if (editorShown_ && editor_) {
        if (options_ & goAlwaysShowEditor) SetEditText(col_, row_, editor_->text());
        else HideEditor();
    }
    // The next control is looked for from the grid, not from its editor, which
    // stands last in the window's focus chain; the editor stays where it is.
    if (!hasFocus()) {
        // Setting hidingEditor_ keeps the focusInEvent caused by setFocus from reopening the
        // editor.
        hidingEditor_ = true;
        setFocus(Qt::OtherFocusReason);
        hidingEditor_ = false;
    }
    // The base class is called directly, because this class's own override would run TabMove
    // again.
    QAbstractScrollArea::focusNextPrevChild(next);
}

bool TDrawGrid::focusNextPrevChild(bool next)
{
    if (!TabMove(next)) LeaveGrid(next);
    // This always returns true, so Qt's default Tab handling never runs for the grid.
    return true;
}

bool TDrawGrid::CanEditShow() const
{
    // Row-select mode never edits, and neither do fixed cells.
    return (options_ & goEditing) && !(options_ & goRowSelect) && col_ >= fixedCols_ && row_ >= fixedRows_;
}

QString TDrawGrid::GetEditText(int c, int r) const
{
    QString t;
    if (OnGetEditText) OnGetEditText(c, r, t);
    return t;
}

void TDrawGrid::SetEditText(int c, int r, const QString& text)
{
    if (OnSetEditText) OnSetEditText(c, r, text);
}

TInplaceEdit* TDrawGrid::CreateEditor() { return new TInplaceEdit(this); }

bool TDrawGrid::EditorMode() const { return editorShown_; }

void TDrawGrid::SetEditorMode(bool on)
{
    if (on) ShowEditor(); else HideEditor();
}

void TDrawGrid::placeEditor()
{
    if (!editor_ || !editorShown_) return;
    const QRect cell = CellRect(col_, row_);
    // A current cell scrolled out of view hides the editor but leaves editorShown_ set, so the
    // editor comes back when the cell is scrolled back into view.
    if (cell.isEmpty()) editor_->hide();
    else {
        editor_->setGeometry(cell);
        editor_->show();
    }
}

void TDrawGrid::ShowEditor()
{
    if (!CanEditShow()) return;
    // The editor is created once, on first use, and reused after that.
    if (!editor_) editor_ = CreateEditor();
    editorShown_ = true;
    placeEditor();
    editor_->UpdateContents();
    editor_->show();
    editor_->setFocus();
}

void TDrawGrid::HideEditor()
{
    if (!editor_ || !editorShown_) return;
    // The flag drops before the text is written and the focus moves, so anything these trigger
    // sees the editor as closed.
    editorShown_ = false;
    const bool hadFocus = editor_->hasFocus();
    SetEditText(col_, row_, editor_->text());
    editor_->hide();
    hidingEditor_ = true;
    // The focus returns to the grid only if the editor had it; hidingEditor_ keeps focusInEvent
    // from reopening the editor.
    if (hadFocus) setFocus();
    hidingEditor_ = false;
    InvalidateCell(col_, row_);
}

void TDrawGrid::KeyDown(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Up: MoveTo(col_, row_ - 1); break;
    case Qt::Key_Down: MoveTo(col_, row_ + 1); break;
    // While the editor is open, Left, Right, Home and End do nothing at grid level.
    case Qt::Key_Left: if (!editorShown_) MoveTo(col_ - 1, row_); break;
    case Qt::Key_Right: if (!editorShown_) MoveTo(col_ + 1, row_); break;
    // Ctrl+Home goes to the first scrollable row in the same column, and Home to the first
    // scrollable column in the same row; End and Ctrl+End mirror these.
    case Qt::Key_Home: if (!editorShown_) MoveTo(ctrl ? col_ : fixedCols_, ctrl ? fixedRows_ : row_); break;
    case Qt::Key_End: if (!editorShown_) MoveTo(ctrl ? col_ : ColCount() - 1, ctrl ? RowCount() - 1 : row_); break;
    // Page keys step 10 rows; MoveTo clamps the result to the grid.
    case Qt::Key_PageUp: MoveTo(col_, row_ - 10); break;
    case Qt::Key_PageDown: MoveTo(col_, row_ + 10); break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Tab itself comes through focusNextPrevChild; Ctrl+Tab leaves from any cell.
        const bool next = !fw::isBackTab(e);
        if (ctrl || !TabMove(next)) LeaveGrid(next);
        break;
    }
    case Qt::Key_F2: ShowEditor(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (editorShown_) {
            // Enter writes the text but keeps the editor open, with its text selected.
            SetEditText(col_, row_, editor_->text());
            editor_->selectAll();
        } else if (options_ & goEditing) {
            ShowEditor();
        } else {
            // An ignored event goes on to the parent widget.
            e->ignore();
            return;
        }
        break;
    case Qt::Key_Escape:
        // Esc reloads the cell's text into the editor, dropping what was typed.
        if (editorShown_) editor_->UpdateContents();
        else { e->ignore(); return; }
        break;
    default: {
        const QString t = e->text();
        if (!editorShown_ && (options_ & goEditing) && IsTypedChar(e) && CanEditAcceptKey(t[0])) {
            // A typed character opens the editor and replaces its loaded text with that character,
            // with the caret placed after it.
            ShowEditor();
            if (editorShown_ && editor_) {
                editor_->setText(t);
                editor_->setCursorPosition(t.size());
            }
        } else {
            e->ignore();
            return;
        }
    }
    }
    e->accept();
}

void TDrawGrid::keyPressEvent(QKeyEvent* e) { KeyDown(e); }

int TDrawGrid::sizingColumnAt(const QPoint& p) const
{
    if (!(options_ & goColSizing)) return -1;
    int fixedHeight = 0;
    // The height of the fixed rows, counting 1 pixel of line each; only a press inside this band
    // can start sizing.
    for (int k = 0; k < fixedRows_; ++k) fixedHeight += rowHeights_[k] + 1;
    if (p.y() >= fixedHeight) return -1;
    for (int c = 0; c < ColCount(); ++c) {
        const QRect cell = CellRect(c, 0);
        if (cell.isEmpty()) continue;
        // A point within 2 pixels of a column's right edge, measured on row 0, grabs that column.
        if (std::abs(p.x() - (cell.left() + cell.width())) <= 2) return c;
    }
    return -1;
}

bool TDrawGrid::viewportEvent(QEvent* e)
{
    return QAbstractScrollArea::viewportEvent(e);
}

void TDrawGrid::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        const int sc = sizingColumnAt(p);
        if (sc >= 0) {
            sizingCol_ = sc;
            sizingStart_ = p.x();
            // The press position and the start width are kept, so that each mouse move sets the
            // width from the total drag distance.
            sizingWidth_ = colWidths_[sc];
            return;
        }
        const QPoint cell = MouseCoord(p);
        if (cell.x() >= fixedCols_ && cell.y() >= fixedRows_) {
            const bool same = cell.x() == col_ && cell.y() == row_;
            MoveTo(cell.x(), cell.y());
            // A click on the cell that is already current opens the editor; a click on another
            // cell shows it only under goAlwaysShowEditor.
            if (same && (options_ & goEditing)) ShowEditor();
            else alwaysShowEditor();
        }
    }
}

void TDrawGrid::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (sizingCol_ >= 0) {
        // The width follows the drag live. The scroll bars and ColWidthsChanged wait for the
        // release, and a width below zero stays at 0.
        colWidths_[sizingCol_] = std::max(0, sizingWidth_ + p.x() - sizingStart_);
        placeEditor();
        viewport()->update();
        return;
    }
    viewport()->setCursor(sizingColumnAt(p) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent*)
{
    if (sizingCol_ >= 0) {
        sizingCol_ = -1;
        refresh();
        ColWidthsChanged();
    }
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (OnDblClick) OnDblClick();
    QAbstractScrollArea::mouseDoubleClickEvent(e);
}

void TDrawGrid::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    refresh();
}

void TDrawGrid::DrawCell(int c, int r, const QRect& rect, TGridDrawState state)
{
    if (OnDrawCell) OnDrawCell(c, r, rect, state);
}

void TDrawGrid::Paint(QPainter& p)
{
    const QPalette pal = palette();
    const QColor fixedLine = pal.color(QPalette::Dark);
    const QColor line(192, 192, 192);
    for (int r = 0; r < RowCount(); ++r) {
        bool anyVisible = false;
        for (int c = 0; c < ColCount(); ++c) {
            const QRect cell = CellRect(c, r);
            if (cell.isEmpty()) continue;
            // Cells further along this row lie beyond the viewport's bottom or right edge, so the
            // rest of the row is skipped.
            if (cell.top() > viewport()->height()) break;
            if (cell.left() > viewport()->width()) break;
            anyVisible = true;
            TGridDrawState st = 0;
            const bool fixed = c < fixedCols_ || r < fixedRows_;
            if (fixed) st |= gdFixed;
            // In row-select mode the whole current row is marked selected, not just the current
            // cell.
            if (!fixed && ((c == col_ && r == row_) || ((options_ & goRowSelect) && r == row_))) st |= gdSelected;
            if (!fixed && c == col_ && r == row_ && hasFocus()) st |= gdFocused;
            p.save();
            if (DefaultDrawing) {
                p.setFont(font());
                if (st & gdFixed) p.fillRect(cell, pal.color(QPalette::Button));
                else if ((st & gdSelected) && (!(st & gdFocused) || (options_ & goDrawFocusSelected))) {
                    p.fillRect(cell, pal.color(QPalette::Highlight));
                    p.setPen(pal.color(QPalette::HighlightedText));
                } else p.fillRect(cell, pal.color(QPalette::Base));
            }
            // The clip stops OnDrawCell from painting outside the cell; restore removes it again
            // before the grid lines are drawn.
            p.setClipRect(cell);
            DrawCell(c, r, cell, st);
            p.restore();
            p.setPen(fixed ? fixedLine : line);
            const bool vl = c < fixedCols_ || r < fixedRows_ ? options_ & goFixedVertLine : options_ & goVertLine;
            const bool hl = c < fixedCols_ || r < fixedRows_ ? options_ & goFixedHorzLine : options_ & goHorzLine;
            // The lines go into the 1-pixel gap right of and below the cell that CellRect leaves.
            if (vl) p.drawLine(cell.left() + cell.width(), cell.top(), cell.left() + cell.width(), cell.bottom() + 1);
            if (hl) p.drawLine(cell.left(), cell.top() + cell.height(), cell.right() + 1, cell.top() + cell.height());
            // No focus rectangle is drawn in row-select mode or when an always-shown editor covers
            // the cell.
            if (DefaultDrawing && (st & gdFocused) && !(options_ & goRowSelect)
                && !((options_ & goEditing) && (options_ & goAlwaysShowEditor))) {
                QStyleOptionFocusRect fo;
                fo.initFrom(this);
                fo.rect = cell;
                fo.backgroundColor = pal.color(QPalette::Highlight);
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
            }
        }
        // Painting stops at the first row at or past topRow_ that starts below the viewport.
        if (!anyVisible && r >= topRow_ && CellRect(0, r).top() > viewport()->height()) break;
    }
}

void TDrawGrid::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    // canvas_ points at the painter only while Paint runs, and is null the rest of the time.
    canvas_ = &p;
    Paint(p);
    canvas_ = nullptr;
}
