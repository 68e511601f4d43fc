/*
 * Implements the data grid's wiring, column sizing and cell moves, with the DataSetModel as the
 * only channel to the data set. The model's signals drive the view: a new current row reaches
 * followDataSet, column changes reach applyColumns, and resets, inserts, changed rows and
 * scrolling reach fitColumns. In the other direction the grid moves the data set through moveToRow
 * and moveTo, which commit an open editor first. syncing_ marks view moves made to follow the data
 * set, so currentChanged does not push them back. applying_ marks the grid's own section resizes,
 * so they are never taken for the user's.
 */
#include "DBGrid.h"

#include "ExceptionHandler.h"
#include "FieldDataLink.h"
#include "GridParts.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

namespace fw {

// ---------------------------------------------------------------- the grid

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), model_(new DataSetModel(this))
{
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setVerticalHeader(new IndicatorHeader(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setAutoScroll(false);

    QHeaderView* h = horizontalHeader();
    h->setHighlightSections(false);
    h->setSectionsClickable(true);
    h->setSectionsMovable(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setMinimumSectionSize(12);
    h->setStretchLastSection(false);
    // A title click is the owner's (OnTitleClick); it never selects or moves.
    disconnect(h, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(h, &QHeaderView::sectionEntered, this, nullptr);
    // Emitted inside runGuarded, so an exception thrown by a receiving slot goes to the exception
    // handler instead of out of the header's event.
    connect(h, &QHeaderView::sectionClicked, this, [this](int c) { runGuarded([&] { emit titleClicked(c); }); });
    // Any resize the grid did not make itself marks the column as user-sized, so fitColumns leaves
    // it alone from then on; sections at or past columnCount are ignored.
    connect(h, &QHeaderView::sectionResized, this, [this](int c, int, int w) {
        if (applying_ || c >= columnCount()) return;
        if (size_t(c) >= userSized_.size()) userSized_.resize(size_t(columnCount()), false);
        userSized_[size_t(c)] = true;
        // Only the grid's own columns store a width; default columns keep just the header's size.
        if (!model_->hasDefaultColumns()) {
            GridColumn col = model_->column(c);
            if (col.width != w) model_->setColumnWidth(c, w);
        }
    });

    QHeaderView* v = verticalHeader();
    // Rows take their height from the font (text height plus 6, at least plus 2), and the user
    // cannot drag them.
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setMinimumSectionSize(fontMetrics().height() + 2);
    v->setDefaultSectionSize(fontMetrics().height() + 6);
    disconnect(v, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(v, &QHeaderView::sectionEntered, this, nullptr);
    // A press on a row's indicator moves to that row and keeps the current column, unless the
    // editor's value was just refused.
    connect(v, &QHeaderView::sectionPressed, this, [this](int row) {
        if (!refuseMoves_) moveTo(row, selected_);
    });

    connect(model_, &DataSetModel::currentRowChanged, this, &DBGrid::followDataSet);
    connect(model_, &DataSetModel::columnsChanged, this, &DBGrid::applyColumns);
    // A reset refits from the columns' own widths; inserted or changed rows only let their columns
    // grow, and a scroll measures the rows that come into sight.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { fitColumns(true); });
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { fitColumns(false, first, last); });
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& tl, const QModelIndex& br) {
        fitColumns(false, tl.row(), br.row());
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fitColumns(false); });
    connect(model_, &DataSetModel::recordFieldChanged, this, [this](Field* f) {
        // A field changed from elsewhere reloads the editor, but only when it is the field of the
        // editor's column.
        if (editor_ && f == model_->field(editorIndex_.column())) loadEditor();
    });
    connect(model_, &DataSetModel::editingStateChanged, this, [this] {
        const bool editing = editingState(dataSet());
        // The row was posted or cancelled (or the data set closed): the editor has nothing left to edit.
        if (editor_ && wasEditing_ && !editing) discardEditor();
        // Remembered so that only the change from editing to not editing closes the editor.
        wasEditing_ = editing;
    });
    // The view drops its editors itself when the rows go.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { editor_ = nullptr; });
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Only the pointer is dropped here; the view removes the editor widget itself along with
        // its row.
        if (editor_ && editorIndex_.row() >= first && editorIndex_.row() <= last) editor_ = nullptr;
    });
}

DBGrid::~DBGrid()
{
    // Unregisters the handler, so a later post of the data source never calls writeEditor on a
    // destroyed grid.
    if (DataSource* s = model_->dataSource()) s->removeUpdateHandlers(this);
}

void DBGrid::setDataSource(DataSource* source)
{
    // Setting the same source again keeps an open editor.
    if (source == model_->dataSource()) return;
    // The editor's index belongs to the old rows, so it goes before the source changes.
    discardEditor();
    if (DataSource* old = model_->dataSource()) old->removeUpdateHandlers(this);
    // The typed text of an open editor goes into the field before every post.
    if (source) source->addUpdateHandler(this, [this] { writeEditor(); });
    model_->setDataSource(source);
    wasEditing_ = editingState(dataSet());
}

void DBGrid::setOptions(Options o)
{
    options_ = o;
    horizontalHeader()->setVisible(o.testFlag(Option::Titles));
    verticalHeader()->setVisible(o.testFlag(Option::Indicator));
    setTabKeyNavigation(o.testFlag(Option::Tabs));
    // Row select has no in-place editing, so an open editor is closed.
    if (o.testFlag(Option::RowSelect)) discardEditor();
    viewport()->update();
}

void DBGrid::setOption(Option o, bool on)
{
    Options next = options_;
    next.setFlag(o, on);
    setOptions(next);
}

void DBGrid::setReadOnly(bool on)
{
    readOnly_ = on;
    if (on) discardEditor();
}

void DBGrid::setColumns(const QList<GridColumn>& columns)
{
    discardEditor();
    // A new column set forgets which widths the user dragged.
    userSized_.clear();
    model_->setColumns(columns);
}

void DBGrid::setColumnTitle(int i, const QString& title)
{
    // Out-of-range indices are ignored; the column is copied, changed and written back through the
    // model.
    if (i < 0 || i >= columnCount()) return;
    GridColumn c = model_->column(i);
    c.title = title;
    model_->setColumn(i, c);
}

void DBGrid::setColumnVisible(int i, bool visible)
{
    if (i < 0 || i >= columnCount()) return;
    GridColumn c = model_->column(i);
    c.visible = visible;
    model_->setColumn(i, c);
}

void DBGrid::applyColumns()
{
    // Hiding a column resizes its section; applying_ keeps that from being recorded as a user
    // resize.
    applying_ = true;
    for (int i = 0; i < columnCount(); ++i) setColumnHidden(i, !model_->column(i).visible);
    applying_ = false;
    fitColumns(true);
    // A selected column past the end or hidden falls back to the first visible one, or to 0 when
    // all are hidden (visibleColumn gives -1).
    if (selected_ >= columnCount() || (selected_ >= 0 && selected_ < columnCount() && isColumnHidden(selected_)))
        selected_ = std::max(0, visibleColumn(0, 1));
}

int DBGrid::defaultWidth(int column) const
{
    const QFontMetrics fm = fontMetrics();
    const Field* f = model_->field(column);
    // As many digits as the field's display width, within reason.
    const int chars = f ? std::clamp(f->displayWidth(), 4, 40) : 10;
    const int byField = chars * fm.horizontalAdvance(QLatin1Char('0')) + 8;
    const int byTitle = fm.horizontalAdvance(model_->title(column)) + 14;
    return std::max(byField, byTitle);
}

void DBGrid::fitColumns(bool fromOwnWidths, int first, int last)
{
    if (applying_) return;
    const int columns = columnCount();
    if (userSized_.size() < size_t(columns)) userSized_.resize(size_t(columns), false);
    DataSet* ds = dataSet();
    const int rows = model_->rowCount();
    // The rows in sight (a page ahead while the grid has no size yet), within what was asked.
    const int top = std::max(0, rowAt(0));
    const int pageRows = std::max(40, viewport()->height() / std::max(1, rowHeight(0)) + 1);
    // With top 10 and pageRows 40 the rows 10..50 are measured; a request for rows 45..60 narrows
    // this to 45..50, and a range wholly out of sight makes from > to.
    int from = top, to = std::min(rows - 1, top + pageRows);
    if (first >= 0) {
        from = std::max(from, first);
        to = std::min(to, last);
    }
    if (!fromOwnWidths && from > to) return;
    const QFontMetrics fm = fontMetrics();
    // A column is never made wider than the grid can show, once it has its size.
    const int cap = isVisible() ? std::max(60, viewport()->width() - 2) : std::numeric_limits<int>::max();
    applying_ = true;
    for (int i = 0; i < columns; ++i) {
        if (isColumnHidden(i) || userSized_[size_t(i)]) continue;
        const GridColumn& c = model_->column(i);
        // A column's own width never falls below its title plus 14; a column with no width uses
        // defaultWidth.
        const int own = c.width > 0 ? std::max(c.width, fm.horizontalAdvance(model_->title(i)) + 14) : defaultWidth(i);
        int text = 0;
        if (Field* f = model_->field(i); f && ds) {
            // Cells with a button also measure their edit text, which is what the editor shows.
            const bool withEditText = cellButton(i) != CellButton::None && f->kind() == Field::Kind::Data;
            // A date column is as wide as a date, before any is typed.
            if (f->type() == FieldType::DateTime && f->kind() == Field::Kind::Data)
                text = fm.horizontalAdvance(valueEditText(QDateTime(QDate(2000, 12, 28), QTime(0, 0)), *f));
            for (int r = from; r <= to; ++r) {
                try {
                    text = std::max(text, fm.horizontalAdvance(ds->displayTextAt(r, *f)));
                    if (withEditText) text = std::max(text, fm.horizontalAdvance(valueEditText(ds->valueAt(r, *f), *f)));
                } catch (const std::exception&) {
                    // a lookup that cannot be resolved shows nothing
                }
            }
        }
        // The cell's padding and focus frame, or the editor's margins and its button.
        const int need = text == 0 ? 0 : text + 8 + cellButtonWidth(cellButton(i));
        // The measured need is capped, but never below the column's own width.
        const int fitted = std::max(own, std::min(need, cap));
        const int now = horizontalHeader()->sectionSize(i);
        // Example: with a section now at 120 and a fit of 90, the section stays 120 when only
        // growing and shrinks to 90 when refitting from own widths.
        const int width = fromOwnWidths ? fitted : std::max(now, fitted);
        if (width != now) horizontalHeader()->resizeSection(i, width);
    }
    applying_ = false;
}

int DBGrid::columnsWidth() const
{
    // A grid on a page not shown yet has an indicator of no width so far.
    const int indicator = testOption(Option::Indicator)
        ? std::max(verticalHeader()->width(), verticalHeader()->sizeHint().width()) : 0;
    // The frame counts on both sides, and the scroll bar's width is always included.
    int w = 2 * frameWidth() + indicator
        + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    for (int i = 0; i < columnCount(); ++i)
        if (!isColumnHidden(i)) w += horizontalHeader()->sectionSize(i);
    return w;
}

void DBGrid::widenWindow(int around)
{
    QWidget* w = window();
    int want = columnsWidth() + around;
    // The window never grows past its screen's width less 20.
    if (const QScreen* screen = w->screen()) want = std::min(want, screen->availableGeometry().width() - 20);
    // The window is only ever widened, never narrowed.
    if (want <= w->width()) return;
    const QPoint centre = w->geometry().center();
    w->resize(want, w->height());
    // A shown window stays centred: a 600-wide window centred at x 400 that widens to 800 moves to
    // x 0.
    if (w->isVisible()) w->move(centre.x() - want / 2, w->y());
}

int DBGrid::visibleColumn(int from, int step) const
{
    // Walks from `from` by step (+1 or -1) and gives -1 when no column on that side is visible.
    for (int c = from; c >= 0 && c < columnCount(); c += step)
        if (!isColumnHidden(c)) return c;
    return -1;
}

void DBGrid::setSelectedIndex(int column)
{
    if (column < 0 || column >= columnCount()) return;
    DataSet* ds = dataSet();
    // With a current row this is a real move (the editor is committed first); otherwise the column
    // is only remembered.
    if (ds && ds->currentRow() >= 0) moveTo(ds->currentRow(), column);
    else selected_ = column;
}

void DBGrid::setSelectedField(const QString& fieldName)
{
    setSelectedIndex(model_->columnOfField(fieldName));
}

void DBGrid::resizeEvent(QResizeEvent* e)
{
    QTableView::resizeEvent(e);
    // Refitting on resize lets the width cap follow the new viewport.
    fitColumns(true);
}

// ---------------------------------------------------------------- moving

void DBGrid::setCurrentCell(int row, int column)
{
    const QModelIndex idx = model_->index(row, column);
    if (!idx.isValid()) return;
    // syncing_ is saved and restored, not cleared, so nested calls keep it; currentChanged then
    // knows the move follows the data set.
    const bool was = syncing_;
    syncing_ = true;
    if (currentIndex() != idx) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    syncing_ = was;
    scrollTo(idx);
}

void DBGrid::followDataSet(int row)
{
    // An editor on another row has nothing to edit once the data set has moved.
    if (editor_ && editorIndex_.row() != row) discardEditor();
    // No current row (or one past the view's rows) clears the view's current cell instead.
    if (row < 0 || row >= model_->rowCount()) {
        const bool was = syncing_;
        syncing_ = true;
        selectionModel()->clearCurrentIndex();
        syncing_ = was;
        viewport()->update();
        return;
    }
    int column = selected_;
    // Falls back to the first visible column, or 0, as applyColumns does.
    if (column < 0 || column >= columnCount() || isColumnHidden(column)) column = std::max(0, visibleColumn(0, 1));
    setCurrentCell(row, column);
}

bool DBGrid::moveToRow(int row)
{
    DataSet* ds = dataSet();
    if (!ds || row == ds->currentRow()) return true;
    // Leaving a row posts it when it was changed and cancels it otherwise.
    if (runGuarded([&] { ds->setCurrentRow(row); })) return true;
    // The data set refused the move: the view goes back to its row, and the caller gets false.
    followDataSet(ds->currentRow());
    return false;
}

bool DBGrid::moveTo(int row, int column)
{
    DataSet* ds = dataSet();
    const int rows = model_->rowCount();
    if (!ds || rows == 0) return false;
    // Out-of-range rows and columns are clamped; for example, row 500 in a 100-row grid becomes
    // 99.
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, std::max(0, columnCount() - 1));
    if (editor_) {
        // A refused commit leaves both the editor and the grid where they are.
        if (!commitGuarded()) return false;
        discardEditor();
    }
    if (!moveToRow(row)) return false;
    // An untouched new row that was cancelled on the way shifts the rows below it.
    setCurrentCell(ds->currentRow(), column);
    // Even when the move succeeds, the result is true only if the data set stands on the requested
    // row.
    return ds->currentRow() == row;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (editor_ && editorIndex_ != current) {
        // The editor's text is committed only on the grid's own moves; when following the data set
        // or while the model notifies, it is dropped unsaved.
        if (!syncing_ && !model_->notifying()) commitGuarded();
        discardEditor();
    }
    QTableView::currentChanged(current, previous);
    // A column change emits columnExited with the old column, then columnEntered with the new one,
    // each guarded.
    if (current.isValid() && current.column() != selected_) {
        const int old = selected_;
        runGuarded([&] { emit columnExited(old); });
        selected_ = current.column();
        runGuarded([&] { emit columnEntered(selected_); });
    }
    viewport()->update();
    // A move the grid did not make itself (an accessibility tool, a caller's
    // setCurrentIndex): the data set follows, or the view goes back.
    if (!syncing_ && !model_->notifying() && current.isValid()) {
        DataSet* ds = dataSet();
        if (ds && current.row() != ds->currentRow()) {
            moveToRow(current.row());
            // When the data set refused the move, the view follows it back to its actual row.
            if (ds->currentRow() != current.row()) followDataSet(ds->currentRow());
        }
    }
}

} // namespace fw
