// The data grid's painting: the row indicator, the cells through the owner's
// styler and drawer, and the buttons of editable cells.
#include "GridParts.h"

#include "ExceptionHandler.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include <cmath>

namespace fw {

// Reads the field's value at the cell's own row through the data set, not the data set's current
// record. It gives a null Value when the grid, its data set or the field is missing.
Value GridCell::value() const
{
    DataSet* ds = grid ? grid->dataSet() : nullptr;
    return ds && field ? ds->valueAt(row, *field) : Value();
}

// Reads another field of the same row, found by name, so a styler or drawer can depend on
// neighbouring data. A name the data set does not have gives a null Value.
Value GridCell::value(const QString& fieldName) const
{
    DataSet* ds = grid ? grid->dataSet() : nullptr;
    Field* f = ds ? ds->findField(fieldName) : nullptr;
    return f ? ds->valueAt(row, *f) : Value();
}

// This is the formatted text that defaultDrawCell paints. It is empty when the cell has no field
// or the grid has no data set.
QString GridCell::displayText() const
{
    DataSet* ds = grid ? grid->dataSet() : nullptr;
    return ds && field ? ds->displayTextAt(row, *field) : QString();
}

// Draws three dots of radius 1.3 at x 3.5, 8 and 12.5 on a transparent 16x16 pixmap. They sit low
// at y 11.5, the way an ellipsis sits on the baseline. The colour comes from the widget's Text
// role, so the icon follows the palette, and the editor's action and drawCellButton both use it.
QIcon ellipsisIcon(const QWidget* w)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(w->palette().color(QPalette::Text));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(3.5 + i * 4.5, 11.5), 1.3, 1.3);
    return QIcon(pm);
}

void IndicatorHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const
{
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.state |= QStyle::State_Enabled;
    // The style leaves its clip on the painter.
    p->save();
    style()->drawControl(QStyle::CE_Header, &opt, p, this);
    p->restore();
    // The model's IndicatorRole holds the enum as an int for this row. None returns here, before
    // the painter is saved, so an ordinary row is only the styled section.
    const auto kind = DataSetModel::Indicator(
        model()->headerData(logicalIndex, Qt::Vertical, DataSetModel::IndicatorRole).toInt());
    if (kind == DataSetModel::Indicator::None) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QPointF c = QRectF(rect).center();
    switch (kind) {
    case DataSetModel::Indicator::Current: {
        // A right-pointing triangle 9 px tall and 5.5 px wide, with its tip 3 px right of the
        // centre.
        const QPointF tri[3] = {{c.x() - 2.5, c.y() - 4.5}, {c.x() + 3, c.y()}, {c.x() - 2.5, c.y() + 4.5}};
        p->setPen(Qt::NoPen);
        p->setBrush(ink);
        p->drawPolygon(tri, 3);
        break;
    }
    case DataSetModel::Indicator::Edit: {
        // The I-beam of a row being edited.
        p->setPen(QPen(ink, 1.2));
        p->drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
        p->drawLine(QPointF(c.x() - 2.5, c.y() - 5), QPointF(c.x() + 2.5, c.y() - 5));
        p->drawLine(QPointF(c.x() - 2.5, c.y() + 5), QPointF(c.x() + 2.5, c.y() + 5));
        break;
    }
    case DataSetModel::Indicator::Insert: {
        p->setPen(QPen(ink, 1.4));
        for (int i = 0; i < 3; ++i) {
            // Starting upright at 90 degrees and turning 60 degrees each time gives three 8 px
            // strokes through the centre, a six-pointed star.
            const double a = M_PI / 2 + i * M_PI / 3;
            const QPointF d(4 * std::cos(a), 4 * std::sin(a));
            p->drawLine(c - d, c + d);
        }
        break;
    }
    case DataSetModel::Indicator::None:
        break;
    }
    p->restore();
}

void GridDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const
{
    // The cell and its default style are built first. The owner's styler may then change the
    // style, and either the owner's drawer or defaultDrawCell paints with it.
    GridCell cell;
    cell.grid = grid_;
    cell.row = index.row();
    cell.column = index.column();
    cell.field = grid_->model_->field(index.column());
    const QModelIndex cur = grid_->currentIndex();
    const bool rowSelect = grid_->testOption(DBGrid::Option::RowSelect);
    cell.currentRow = cur.isValid() && cur.row() == index.row();
    const bool currentCell = cell.currentRow && cur.column() == index.column();
    const QWidget* focus = QApplication::focusWidget();
    // Focus in any child, such as the open editor, still counts as the grid's, so the current cell
    // keeps its full highlight while it is being edited.
    const bool active = focus && (focus == grid_ || grid_->isAncestorOf(focus));
    // With RowSelect every cell of the current row is marked; otherwise only the current cell is.
    // focused also needs the grid to hold the focus.
    cell.selected = rowSelect ? cell.currentRow : currentCell;
    cell.focused = currentCell && active;

    CellStyle style;
    style.font = opt.font;
    const QPalette& pal = grid_->palette();
    style.background = pal.color(QPalette::Base);
    style.text = pal.color(QPalette::Text);
    if (cell.selected) {
        if (active) {
            style.background = pal.color(QPalette::Active, QPalette::Highlight);
            style.text = pal.color(QPalette::Active, QPalette::HighlightedText);
        } else {
            // A quieter mark of the current cell while the grid has no focus.
            const QColor h = pal.color(QPalette::Active, QPalette::Highlight);
            const QColor b = pal.color(QPalette::Base);
            // A quarter highlight blended with three quarters base. For example, highlight
            // (0,120,215) on a white base gives (191,221,246).
            style.background = QColor((h.red() + 3 * b.red()) / 4, (h.green() + 3 * b.green()) / 4,
                                      (h.blue() + 3 * b.blue()) / 4);
        }
    }
    // The styler and drawer are owner code that runs inside a paint event, so nothing they throw
    // may leave paint.
    try {
        if (grid_->styler_) grid_->styler_(cell, style);
        if (grid_->drawer_) {
            // Saving and restoring keeps the drawer's pen, font and clip from reaching the button
            // drawn next or any later cell.
            p->save();
            grid_->drawer_(*p, opt.rect, cell, style);
            p->restore();
        } else {
            grid_->defaultDrawCell(*p, opt.rect, cell, style);
        }
        // The focused cell shows its button before its editor opens.
        if (cell.focused && !(grid_->editor_ && grid_->editorIndex_ == index))
            if (const auto b = grid_->cellButton(index.column()); b != DBGrid::CellButton::None)
                grid_->drawCellButton(*p, opt.rect, b);
    } catch (...) {
        // Shown once, after painting; a hook that fails is not called again.
        grid_->styler_ = {};
        grid_->drawer_ = {};
        // The zero-delay timer shows the error once the current paint event has returned, not in
        // the middle of painting.
        QTimer::singleShot(0, grid_, [e = std::current_exception()] { showException(e); });
    }
}

void DBGrid::defaultDrawCell(QPainter& p, const QRect& rect, const GridCell& cell, const CellStyle& cs) const
{
    p.fillRect(rect, cs.background);
    const QString text = cell.displayText();
    if (!text.isEmpty()) {
        p.setFont(cs.font);
        p.setPen(cs.text);
        const QRect r = rect.adjusted(3, 0, -3, 0);
        const QFontMetrics fm(cs.font);
        // The text is inset 3 px on each side, kept to one line and cut with an ellipsis at the
        // right when it does not fit.
        p.drawText(r, int(model_->alignment(cell.column)) | Qt::TextSingleLine,
                   fm.elidedText(text, Qt::ElideRight, r.width()));
    }
    if (cell.focused && !testOption(Option::RowSelect)) {
        QStyleOptionFocusRect fr;
        fr.initFrom(this);
        // Shrinking by one pixel keeps the frame's right and bottom edges inside the cell.
        fr.rect = rect.adjusted(0, 0, -1, -1);
        fr.backgroundColor = cs.background;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
    }
}

DBGrid::CellButton DBGrid::cellButton(int column) const
{
    // Only an editable cell shows a button. Ellipsis columns always get one, Auto gets a drop-down
    // only on a lookup column, and every other case gets none.
    if (column < 0 || column >= columnCount() || !cellEditable(column)) return CellButton::None;
    const GridColumn::Button b = model_->column(column).button;
    if (b == GridColumn::Button::Ellipsis) return CellButton::Ellipsis;
    if (b == GridColumn::Button::Auto && lookupColumn(column)) return CellButton::DropDown;
    return CellButton::None;
}

int DBGrid::cellButtonWidth(CellButton b) const
{
    switch (b) {
    case CellButton::None:
        return 0;
    case CellButton::Ellipsis: {
        // The line edit's place for a trailing action, and its own text margins.
        const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        // This must match the editor's trailing action, so that the painted button and the click
        // test in mousePressEvent lie where the editor's button will be. With a 16 px icon it is
        // 16+6+4+6 = 32.
        return icon + 6 + icon / 4 + 6;
    }
    case CellButton::DropDown: {
        QStyleOptionComboBox o;
        o.initFrom(this);
        o.frame = false;
        // Measured on a frameless 200 px combo box one row high: whatever the style does not give
        // the edit field is the arrow. If the field is 180 px wide, the result is 24.
        o.rect = QRect(0, 0, 200, verticalHeader()->defaultSectionSize());
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, nullptr);
        return 200 - field.width() + 4;
    }
    }
    return 0;
}

QRect DBGrid::cellButtonRect(const QRect& cell, CellButton b) const
{
    if (b == CellButton::None) return {};
    // Where the editor shows its button: the width less the editor's own margins.
    const int w = cellButtonWidth(b) - (b == CellButton::Ellipsis ? 6 : 4);
    // QRect::right() is left plus width minus 1, so adding one makes the button end exactly on the
    // cell's right edge.
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
}

void DBGrid::drawCellButton(QPainter& p, const QRect& cellRect, CellButton b) const
{
    const QRect r = cellButtonRect(cellRect, b);
    p.save();
    QStyleOptionButton panel;
    panel.initFrom(this);
    panel.rect = r.adjusted(0, 1, -1, -1);
    panel.state |= QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &panel, &p, this);
    if (b == CellButton::Ellipsis) {
        const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        QRect ir(0, 0, icon, icon);
        ir.moveCenter(r.center());
        ellipsisIcon(this).paint(&p, ir);
    } else {
        QStyleOption o;
        o.initFrom(this);
        // The arrow fills the middle half of the button in each direction.
        o.rect = r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &o, &p, this);
    }
    p.restore();
}

} // namespace fw
