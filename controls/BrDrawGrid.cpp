// The extended draw grid: per-cell editor styles, fixed cells as buttons, its
// own painting and stored column widths; and the cell-text routine it draws with.
#include "DrawGrid.h"

#include "VclUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// --- cell text ----------------------------------------------------------------

void WriteCellText(QPainter& p, const QRect& rect, int dx, int dy, const QString& text,
                   Qt::Alignment align, bool wordWrap, bool rightToLeft)
{
    // Wrapped text or text with line breaks is laid out in a shared bitmap and copied in; a single
    // line is drawn straight onto the painter, clipped to the cell.
    const bool offscreen = wordWrap || text.contains('\r') || text.contains('\n');
    if (offscreen) {
        QPixmap* bmp = AcquireSharedBitmap();
        // The shared bitmap only grows: after a 100x20 cell and then a 60x40 cell it is 100x40.
        if (bmp->width() < rect.width() || bmp->height() < rect.height())
            *bmp = QPixmap(std::max(bmp->width(), rect.width()), std::max(bmp->height(), rect.height()));
        {
            QPainter bp(bmp);
            bp.setFont(p.font());
            bp.fillRect(QRect(0, 0, rect.width(), rect.height()),
                        p.brush().style() == Qt::NoBrush ? p.background() : p.brush());
            bp.setPen(p.pen());
            int flags = Qt::TextExpandTabs;
            // Only the horizontal part of align is used; the text always starts dy pixels from the
            // top.
            flags |= (align & Qt::AlignRight) ? Qt::AlignRight : (align & Qt::AlignHCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
            if (wordWrap) flags |= Qt::TextWordWrap;
            if (rightToLeft) bp.setLayoutDirection(Qt::RightToLeft);
            QString t = text;
            // CR LF becomes one LF and a lone CR becomes LF, so "a\r\nb" draws two lines, not
            // three.
            t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
            bp.drawText(QRect(dx, dy, rect.width() - 1 - dx, rect.height() - 1 - dy), flags, t);
        }
        p.drawPixmap(rect.topLeft(), *bmp, QRect(0, 0, rect.width(), rect.height()));
        return;
    }
    const QFontMetrics fm(p.font());
    const int w = fm.horizontalAdvance(text);
    int x;
    Qt::Alignment a = align;
    // On a right-to-left painter a left-to-right cell swaps left and right alignment, so a
    // left-aligned value is drawn at the right edge.
    if (p.layoutDirection() == Qt::RightToLeft && !rightToLeft) {
        if (a & Qt::AlignLeft) a = Qt::AlignRight;
        else if (a & Qt::AlignRight) a = Qt::AlignLeft;
    }
    // Right alignment keeps 3 pixels from the right edge and ignores dx: rect left 10, width 100,
    // text 40 gives x = 67; centred gives 10 + 50 - 20 = 40.
    if (a & Qt::AlignRight) x = rect.left() + rect.width() - w - 3;
    else if (a & Qt::AlignHCenter) x = rect.left() + rect.width() / 2 - w / 2;
    else x = rect.left() + dx;
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    // The baseline is top + dy + ascent, so dy is the gap above the glyphs.
    p.drawText(x, rect.top() + dy + fm.ascent(), text);
    p.restore();
}

void DrawGridCellText(QWidget*, int, int, const QString& text, const QRect& rect, Qt::Alignment align,
                      int vertAlign, bool wordWrap, bool rightToLeft, QPainter& p)
{
    const QFontMetrics fm(p.font());
    const int hW = fm.boundingRect(QStringLiteral("W")).height();
    int dy;
    // 0 is top (2 pixels down), 1 centred (at least 1), anything else bottom (at least 2); a
    // 20-pixel cell with a 14-pixel font gives dy 3 centred and 6 at the bottom.
    if (vertAlign == 0) dy = 2;
    else if (vertAlign == 1) dy = std::max(1, (rect.height() - fm.height()) / 2);
    else dy = std::max(2, rect.height() - fm.height());
    Q_UNUSED(hW);
    WriteCellText(p, rect, 2, dy, text, align, wordWrap, rightToLeft);
}

// --- TBrDrawGrid ------------------------------------------------------------------

TBrDrawGrid::TBrDrawGrid(QWidget* parent) : TDrawGrid(parent)
{
    // The storage link saves and loads the column widths through the two handlers set here.
    storageLink_ = new TIniLink(this);
    storageLink_->OnSave = [this] { SaveColumnWidths(); };
    storageLink_->OnLoad = [this] { LoadColumnWidths(); };
    SetDefaultRowHeight(18);
    SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goDrawFocusSelected | goColSizing);
}

TBrDrawGrid::~TBrDrawGrid()
{
    // Cleared first so a focus change while the widget is torn down does not call the handler.
    OnChangeFocus = nullptr;
    delete storageLink_;
}

// The base grid asks for its editor here and gets the one with a button and pick list.
TInplaceEdit* TBrDrawGrid::CreateEditor() { return new TBrInplaceEdit(this); }

bool TBrDrawGrid::CanEditShow() const
{
    bool allow = TDrawGrid::CanEditShow();
    // OnShowEditor can only refuse an editor the base grid would show, not force one.
    if (allow && OnShowEditor) OnShowEditor(const_cast<TBrDrawGrid*>(this), Col(), Row(), allow);
    return allow;
}

bool TBrDrawGrid::CanEditAcceptKey(QChar key) const
{
    // When set, the handler replaces the base test entirely.
    if (OnAcceptEditKey) return OnAcceptEditKey(const_cast<TBrDrawGrid*>(this), key);
    return TDrawGrid::CanEditAcceptKey(key);
}

int TBrDrawGrid::GetEditLimit() const
{
    int n = TDrawGrid::GetEditLimit();
    // The handler starts from the base limit and may change it.
    if (OnGetEditLimit) OnGetEditLimit(const_cast<TBrDrawGrid*>(this), n);
    return n;
}

void TBrDrawGrid::SetEditText(int c, int r, const QString& text)
{
    // Set while Escape hides the editor, so hiding does not write the editor's text back to the
    // cell.
    if (noTextUpdate_) return;
    TDrawGrid::SetEditText(c, r, text);
}

void TBrDrawGrid::KeyDown(QKeyEvent* e)
{
    // Escape without Ctrl closes a visible editor and drops its text, except when the editor is
    // always shown.
    if (e->key() == Qt::Key_Escape && !(e->modifiers() & Qt::ControlModifier) && EditorMode()
        && InplaceEditor() && InplaceEditor()->isVisible() && !(Options() & goAlwaysShowEditor)) {
        noTextUpdate_ = true;
        // The guard resets the flag even if HideEditor or OnCancelEdit throws.
        struct Clear { bool& f; ~Clear() { f = false; } } clear{noTextUpdate_};
        HideEditor();
        if (OnCancelEdit) OnCancelEdit(this);
        e->accept();
        return;
    }
    // On a pick-list cell without its editor, the list keys and a letter open
    // the editor with the list dropped, as they do inside the editor.
    const bool editorShown = EditorMode() && InplaceEditor() && InplaceEditor()->isVisible();
    if (!editorShown && (fw::isDropDownKey(e) || (IsTypedChar(e) && CanEditAcceptKey(e->text()[0])))
        && CanEditShow() && QueryEditStyle(Col(), Row()) == iePickList) {
        ShowEditor();
        if (auto* ed = qobject_cast<TBrInplaceEdit*>(InplaceEditor()); ed && ed->isVisible()) {
            ed->DropDown();
            // A typed letter both opens the list and starts its search; a drop-down key only opens
            // it.
            if (!fw::isDropDownKey(e) && ed->ListVisible() && ed->ActiveList()) ed->ActiveList()->SearchKey(e);
        }
        e->accept();
        return;
    }
    TDrawGrid::KeyDown(e);
}

bool TBrDrawGrid::QueryFixedButton(int c, int r)
{
    // Coordinates outside the grid and non-fixed cells are never buttons; OnCheckButton may
    // disable a fixed one.
    if (c < 0 || r < 0 || c >= ColCount() || r >= RowCount()) return false;
    if (!(c < FixedCols() || r < FixedRows())) return false;
    bool enabled = true;
    if (OnCheckButton) OnCheckButton(this, c, r, enabled);
    return enabled;
}

Qt::Alignment TBrDrawGrid::QueryEditAlignment(int c, int r)
{
    Qt::Alignment a = Qt::AlignLeft;
    if (OnGetEditAlign) OnGetEditAlign(this, c, r, a);
    return a;
}

TInplaceEditStyle TBrDrawGrid::QueryEditStyle(int c, int r)
{
    TInplaceEditStyle s = ieSimple;
    if (OnGetEditStyle) OnGetEditStyle(this, c, r, s);
    return s;
}

void TBrDrawGrid::FillPickList(int c, int r, QStringList& list)
{
    // Cleared first, so a grid without OnGetPicklist drops an empty list.
    list.clear();
    if (OnGetPicklist) OnGetPicklist(this, c, r, list);
}

void TBrDrawGrid::DrawCellStr(const QRect& rect, const QString& text, Qt::Alignment align)
{
    if (!Canvas()) return;
    DrawGridCellText(this, 0, 0, text, rect, align, 1, false, layoutDirection() == Qt::RightToLeft, *Canvas());
}

void TBrDrawGrid::CallDrawCellEvent(int c, int r, const QRect& rect, TGridDrawState state)
{
    TDrawGrid::DrawCell(c, r, rect, state);
}

void TBrDrawGrid::Paint(QPainter& p)
{
    const bool saved = DefaultDrawing;
    // The base paint runs with DefaultDrawing off; DrawCell below decides on default drawing from
    // savedDefault_ instead, and the guard restores the flag if painting throws.
    DefaultDrawing = false;
    struct Restore { bool& d; bool v; ~Restore() { d = v; } } restore{DefaultDrawing, saved};
    // Cells are drawn by DrawCell below with the saved flag.
    savedDefault_ = saved;
    TDrawGrid::Paint(p);
    DefaultDrawing = saved;
    // With row select the focus frame is drawn once across the row, from the first visible
    // scrollable column to the last column, or to the viewport edge when that column is off
    // screen.
    if (saved && hasFocus() && (Options() & goRowSelect) && !(Options() & goRangeSelect) && Row() >= FixedRows()) {
        QRect first = CellRect(std::max(FixedCols(), LeftCol()), Row());
        QRect last = CellRect(ColCount() - 1, Row());
        if (!first.isEmpty()) {
            QRect r(first.topLeft(), QPoint(last.isEmpty() ? viewport()->width() : last.right(), first.bottom()));
            // Without horizontal lines the frame reaches one pixel lower, over the missing line.
            if (!(Options() & goHorzLine)) r.adjust(0, 0, 0, 1);
            QStyleOptionFocusRect fo;
            fo.initFrom(this);
            fo.rect = r;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
        }
    }
}

void TBrDrawGrid::DrawCell(int c, int r, const QRect& rectIn, TGridDrawState state)
{
    QPainter& p = *Canvas();
    QRect rect = rectIn;
    const QPalette pal = palette();
    const bool fixed = state & gdFixed;
    if (savedDefault_) {
        p.setFont(font());
        if ((Options() & goRowSelect) && !fixed) {
            // Without grid lines a row-select cell grows by one pixel so the highlight has no
            // gaps.
            if (!(Options() & goVertLine)) rect.adjust(0, 0, 1, 0);
            if (!(Options() & goHorzLine)) rect.adjust(0, 0, 0, 1);
        }
        const bool sel = state & gdSelected;
        // A selected cell is highlighted unless it is the focused cell and neither
        // DrawFocusSelected nor RowSelect is on.
        if (sel && (!(state & gdFocused) || (Options() & (goDrawFocusSelected | goRowSelect)))) {
            p.fillRect(rect, pal.color(QPalette::Highlight));
            p.setPen(pal.color(QPalette::HighlightedText));
        } else {
            p.fillRect(rect, fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base));
            p.setPen(pal.color(fixed ? QPalette::ButtonText : QPalette::Text));
        }
    }
    // A pressed fixed button draws its content one pixel down and right, and its bevel reversed
    // (dark top-left).
    const bool pressed = FixedButtons && savedDefault_ && pressedLook_ && fixed && c == pressedCol_ && r == pressedRow_;
    if (pressed) rect.translate(1, 1);
    CallDrawCellEvent(c, r, rect, state);
    if (pressed) rect.translate(-1, -1);
    if (savedDefault_ && fixed) {
        const QColor tl = pal.color(pressed ? QPalette::Dark : QPalette::Light);
        const QColor br = pal.color(pressed ? QPalette::Light : QPalette::Dark);
        const QRect e = rect;
        if (Options() & goFixedHorzLine) {
            p.setPen(tl);
            p.drawLine(e.topLeft(), e.topRight());
            p.setPen(br);
            p.drawLine(e.bottomLeft(), e.bottomRight());
        }
        if (Options() & goFixedVertLine) {
            p.setPen(tl);
            p.drawLine(e.topLeft(), e.bottomLeft());
            p.setPen(br);
            p.drawLine(e.topRight(), e.bottomRight());
        }
    }
    // A per-cell focus frame appears only without row select, and not when an editor is always
    // shown over the cell.
    if (savedDefault_ && (state & gdFocused) && !(Options() & goRowSelect)
        && !((Options() & goEditing) && (Options() & goAlwaysShowEditor))) {
        QStyleOptionFocusRect fo;
        fo.initFrom(this);
        fo.rect = rect;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
    }
}

void TBrDrawGrid::ColWidthsChanged()
{
    // Resizing or scrolling ends a fixed-button press without a click.
    stopTracking();
    if (OnColumnSized) OnColumnSized(this);
}

void TBrDrawGrid::RowHeightsChanged()
{
    stopTracking();
    if (OnRowSized) OnRowSized(this);
}

void TBrDrawGrid::TopLeftChanged()
{
    // With row select the current row is repainted on scroll, since its focus frame spans the
    // visible columns.
    if ((Options() & goRowSelect) && DefaultDrawing) InvalidateRow(Row());
    stopTracking();
}

void TBrDrawGrid::stopTracking()
{
    if (!tracking_) return;
    tracking_ = false;
    pressedLook_ = false;
    // The old pressed cell is repainted raised before its coordinates are reset to -1.
    InvalidateCell(pressedCol_, pressedRow_);
    pressedCol_ = pressedRow_ = -1;
}

void TBrDrawGrid::trackFixed(const QPoint& p)
{
    const QPoint cell = MouseCoord(p);
    // The button looks pressed only while the pointer is inside the viewport and over the pressed
    // cell; leaving raises it and returning presses it again.
    const bool look = viewport()->rect().contains(p) && cell.x() == pressedCol_ && cell.y() == pressedRow_;
    if (look != pressedLook_) {
        pressedLook_ = look;
        InvalidateCell(cell.x(), cell.y());
        InvalidateCell(pressedCol_, pressedRow_);
    }
}

void TBrDrawGrid::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const QPoint cell = MouseCoord(pos);
    const bool onFixed = cell.x() >= 0 && (cell.x() < FixedCols() || cell.y() < FixedRows());
    // The editor is hidden on any click except a left press on a fixed button away from a column
    // sizing edge.
    if (EditorMode() && !(FixedButtons && onFixed && e->button() == Qt::LeftButton && sizingColumnAt(pos) < 0))
        HideEditor();
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    // Fixed cells acting as buttons never reach the base grid, so they change no selection; other
    // buttons are ignored and a disabled button beeps.
    if (FixedButtons && onFixed && sizingColumnAt(pos) < 0) {
        if (e->button() == Qt::LeftButton) {
            if (QueryFixedButton(cell.x(), cell.y())) {
                tracking_ = true;
                pressedCol_ = cell.x();
                pressedRow_ = cell.y();
                pressedLook_ = false;
                trackFixed(pos);
            } else {
                BeepDefault();
            }
        }
        return;
    }
    TDrawGrid::mousePressEvent(e);
}

void TBrDrawGrid::mouseMoveEvent(QMouseEvent* e)
{
    if (tracking_) {
        trackFixed(e->position().toPoint());
        return;
    }
    TDrawGrid::mouseMoveEvent(e);
}

void TBrDrawGrid::mouseReleaseEvent(QMouseEvent* e)
{
    if (tracking_ && pressedCol_ >= 0) {
        const int c = pressedCol_, r = pressedRow_;
        const QPoint cell = MouseCoord(e->position().toPoint());
        stopTracking();
        // A click is reported only when released over the same cell, and only if that cell still
        // exists.
        if (cell.x() == c && cell.y() == r && c < ColCount() && r < RowCount()) NotifyFixedCellClick(c, r);
        return;
    }
    TDrawGrid::mouseReleaseEvent(e);
}

void TBrDrawGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint cell = MouseCoord(e->position().toPoint());
    if (FixedButtons && cell.x() >= 0 && (cell.x() < FixedCols() || cell.y() < FixedRows())) {
        // A double click on a fixed button counts as a second press, so two quick clicks give two
        // button clicks.
        mousePressEvent(e);
        return;
    }
    TDrawGrid::mouseDoubleClickEvent(e);
}

void TBrDrawGrid::focusInEvent(QFocusEvent* e)
{
    TDrawGrid::focusInEvent(e);
    // The same handler is called for gaining and losing focus.
    if (OnChangeFocus) OnChangeFocus(this);
}

void TBrDrawGrid::focusOutEvent(QFocusEvent* e)
{
    TDrawGrid::focusOutEvent(e);
    if (OnChangeFocus) OnChangeFocus(this);
}

void TBrDrawGrid::SaveColumnWidths()
{
    QSettings* ini = storageLink_->OpenStore();
    // A grid without an object name, or with no store, is neither saved nor loaded.
    if (objectName().isEmpty() || !ini) return;
    const QString section = storageLink_->BaseSection() + DefaultSectionOf(this);
    // One integer per column, keys Item0 to ItemN-1; loading keeps the current width of any column
    // with no stored key.
    for (int c = 0; c < ColCount(); ++c) IniPutInteger(ini, section, QStringLiteral("Item%1").arg(c), ColWidth(c));
}

void TBrDrawGrid::LoadColumnWidths()
{
    QSettings* ini = storageLink_->OpenStore();
    if (objectName().isEmpty() || !ini) return;
    const QString section = storageLink_->BaseSection() + DefaultSectionOf(this);
    for (int c = 0; c < ColCount(); ++c)
        SetColWidth(c, IniGetInteger(ini, section, QStringLiteral("Item%1").arg(c), ColWidth(c)));
}
