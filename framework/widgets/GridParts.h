#pragma once

// The parts the data grid is built of; only the grid's own files include this.

#include "DBGrid.h"

#include <QHeaderView>
#include <QIcon>
#include <QStyledItemDelegate>

namespace fw {

// The data set is in edit or insert mode.
bool editingState(const DataSet* ds);
// Puts the data set into edit mode unless it is there already, a refusal shown
// to the user; true when it is in edit or insert mode now.
bool enterEditing(DataSet* ds);
// The three dots of an ellipsis button.
QIcon ellipsisIcon(const QWidget* w);

// The vertical header: the classic indicator of the current row and its state.
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

    QSize sizeHint() const override { return {15, defaultSectionSize()}; }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override;
};

// Paints the cells through the grid's styler and drawer, creates the editors
// and routes the editor's keys to the grid.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    DBGrid* grid_;
};

} // namespace fw
