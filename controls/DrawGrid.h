/*
 * Declares an owner-drawn grid family and its editors. TDrawGrid keeps the column widths, row
 * heights, fixed counts, current cell and a single in-place editor, and takes its drawing and text
 * through std::function hooks and virtual methods. TBrDrawGrid extends it with per-cell editor
 * alignment and style, pick lists, fixed-cell clicks and saving and loading of column widths.
 * TBrInplaceEdit and TPopupListbox make up that richer editor with its button and drop-down list.
 * Option and draw-state flags are plain bit values combined into an int.
 */
#pragma once

#include "Placement.h"
#include "widgets/DBGrid.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVector>
#include <functional>

class QPainter;

// Options of the owner-drawn grid.
enum TGridOption {
    // These bits are combined into TGridOptions; CellRect and Paint read the line bits, and
    // editing, tabs, row select and sizing are gated by the others.
    goFixedVertLine = 1 << 0, goFixedHorzLine = 1 << 1, goVertLine = 1 << 2, goHorzLine = 1 << 3,
    goRangeSelect = 1 << 4, goDrawFocusSelected = 1 << 5, goRowSizing = 1 << 6, goColSizing = 1 << 7,
    goRowMoving = 1 << 8, goColMoving = 1 << 9, goEditing = 1 << 10, goTabs = 1 << 11,
    goRowSelect = 1 << 12, goAlwaysShowEditor = 1 << 13, goThumbTracking = 1 << 14
};
using TGridOptions = int;
// The flags passed to DrawCell: gdFixed for a cell in a fixed row or column, gdSelected for the
// current cell or, in row-select mode, its row, and gdFocused for the current cell while the grid
// has focus.
enum TGridDrawStateFlag { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = int;

class TDrawGrid;

// A character typed into a cell or a list (not a shortcut with Ctrl or Alt).
bool IsTypedChar(const QKeyEvent* e);

// The grid's cell editor.
class TInplaceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TInplaceEdit(TDrawGrid* grid);
    TDrawGrid* Grid() const { return grid_; }
    // This is virtual so a richer editor can load more than the text when it opens over a cell.
    virtual void UpdateContents();
    // The callback fires on every text change, whether typed or set by code.
    std::function<void()> OnChange;
protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // The editor sits on the grid's viewport as a child widget and keeps this pointer back to the
    // grid.
    TDrawGrid* grid_;
};

// The framework's owner-drawn grid: cells of ColCount x RowCount with fixed rows and
// columns, drawn by OnDrawCell, edited through an in-place editor.
class TDrawGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget* parent = nullptr);

    // The count is the length of the size vector, which setCount never leaves below one.
    int ColCount() const { return colWidths_.size(); }
    void SetColCount(int n);
    int RowCount() const { return rowHeights_.size(); }
    void SetRowCount(int n);
    int FixedCols() const { return fixedCols_; }
    // The current cell and the top-left cell are clamped again and the view refreshed.
    void SetFixedCols(int n) { fixedCols_ = n; clampCurrent(); refresh(); }
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int n) { fixedRows_ = n; clampCurrent(); refresh(); }
    // QVector::value gives 0 for an index out of range.
    int ColWidth(int c) const { return colWidths_.value(c); }
    void SetColWidth(int c, int w);
    int RowHeight(int r) const { return rowHeights_.value(r); }
    void SetRowHeight(int r, int h);
    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int w);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int h);
    // This matches the 1 pixel per line that CellRect and Paint add.
    int GridLineWidth() const { return 1; }
    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions o) { options_ = o; refresh(); }
    // When false, Paint skips the background fill and the focus rectangle, leaving the cell to
    // OnDrawCell and the grid lines.
    bool DefaultDrawing = true;
    int Col() const { return col_; }
    int Row() const { return row_; }
    void SetCol(int c) { MoveTo(c, row_); }
    void SetRow(int r) { MoveTo(col_, r); }
    void MoveTo(int c, int r);
    int TopRow() const { return topRow_; }
    int LeftCol() const { return leftCol_; }
    void SetTopRow(int r);
    bool EditorMode() const;
    void SetEditorMode(bool on);
    TInplaceEdit* InplaceEditor() const { return editor_; }
    QRect CellRect(int c, int r) const;       // viewport coordinates; empty when not shown
    QPoint MouseCoord(const QPoint& p) const; // (-1, -1) off the cells
    void InvalidateCell(int c, int r);
    void InvalidateRow(int r);
    // The painter is non-null only while a paint event is running.
    QPainter* Canvas() const { return canvas_; }

    // A hook left empty is skipped where the grid calls it.
    std::function<void(int col, int row, const QRect& rect, TGridDrawState state)> OnDrawCell;
    std::function<void(int col, int row, QString& text)> OnGetEditText;
    std::function<void(int col, int row, const QString& text)> OnSetEditText;
    // canSelect starts as true; setting it false vetoes the move.
    std::function<void(int col, int row, bool& canSelect)> OnSelectCell;
    std::function<void()> OnDblClick;

    virtual bool CanEditShow() const;
    // The base accepts every key.
    virtual bool CanEditAcceptKey(QChar key) const { Q_UNUSED(key); return true; }
    // Zero means no limit; the editor then uses 32767.
    virtual int GetEditLimit() const { return 0; }
    virtual QString GetEditText(int c, int r) const;
    virtual void SetEditText(int c, int r, const QString& text);
    virtual void ShowEditor();
    virtual void HideEditor();
    // The framework's key handling (navigation, editing keys).
    virtual void KeyDown(QKeyEvent* e);
    // Tab and Shift+Tab with goTabs: the next or previous cell of the current
    // row; false past its last cell, before its first and without goTabs.
    bool TabMove(bool next);
    // Leaves the grid for the next or previous control, the editor's text written first.
    void LeaveGrid(bool next);

protected:
    virtual TInplaceEdit* CreateEditor();
    virtual void DrawCell(int c, int r, const QRect& rect, TGridDrawState state);
    virtual void ColWidthsChanged() {}
    virtual void RowHeightsChanged() {}
    virtual void TopLeftChanged() {}
    virtual void Paint(QPainter& p);
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    // Tab from the grid or its editor: TabMove, else LeaveGrid.
    bool focusNextPrevChild(bool next) override;
    void alwaysShowEditor();
    bool viewportEvent(QEvent* e) override;
    int sizingColumnAt(const QPoint& p) const;   // -1 when not on a sizing line
    void refresh();
    // Columns or rows: n of them (at least one), those without a size of their own at size.
    void setCount(QVector<int>& sizes, int n, int size);
    void clampCurrent();
    void updateScrollBars();
    void placeEditor();
    bool selectCell(int c, int r);

    // There is one size per column or row, and the vector lengths are the counts.
    QVector<int> colWidths_, rowHeights_;
    int fixedCols_ = 1, fixedRows_ = 1;
    int defaultColWidth_ = 64, defaultRowHeight_ = 24;
    TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
    // col_ and row_ are the current cell; topRow_ and leftCol_ are the first scrollable row and
    // column shown. All start just after the default single fixed row and column.
    int col_ = 1, row_ = 1, topRow_ = 1, leftCol_ = 1;
    TInplaceEdit* editor_ = nullptr;
    // This can be true while the editor is hidden because its cell is scrolled out of view.
    bool editorShown_ = false;
    QPainter* canvas_ = nullptr;
    // sizingCol_ is -1 when no column is being dragged; the other two hold the press x and the
    // column's width at the press.
    int sizingCol_ = -1, sizingStart_ = 0, sizingWidth_ = 0;
    bool updatingEditor_ = false;
    // This is set while the grid takes the focus itself, so alwaysShowEditor does not reopen the
    // editor then.
    bool hidingEditor_ = false;
};

enum TInplaceEditStyle : quint8 { ieSimple = 0, ieEllipsis = 1, iePickList = 2 };

class TBrDrawGrid;

// The drop-down list of a pick-list cell; typing selects by the first letters.
class TPopupListbox : public QListWidget {
    Q_OBJECT
public:
    explicit TPopupListbox(QWidget* owner);
    QString SearchText() const { return search_.text(); }
    // Typing searches the lines at the program's one type-ahead pace; Backspace
    // and Esc empty the search text.
    void SearchKey(QKeyEvent* e);
    void ClearSearch() { search_.clear(); }
    int ItemHeight = 11;
protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    fw::TypeAhead search_;
    QWidget* owner_;
};

// Where a pick list of the given size opens under (or above) an editor on a screen.
QPoint PickListPlacement(const QRect& editorRect, const QSize& listSize, const QRect& screen);

class TBrInplaceEdit : public TInplaceEdit {
    Q_OBJECT
public:
    explicit TBrInplaceEdit(TBrDrawGrid* grid);
    void UpdateContents() override;
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment a);
    TInplaceEditStyle EditStyle() const { return style_; }
    void SetEditStyle(TInplaceEditStyle s);
    TPopupListbox* PickList() const { return pickList_; }
    TPopupListbox* ActiveList() const { return activeList_; }
    bool ListVisible() const { return listVisible_; }
    int ButtonWidth() const { return buttonWidth_; }
    QRect ButtonRect() const;
    void DropDown();
    void CloseUp(bool accept);
    bool Pressed() const { return pressed_; }
protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
private:
    void stopTracking();
    void trackButton(const QPoint& p);
    TBrDrawGrid* brGrid_;
    int buttonWidth_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    TInplaceEditStyle style_ = ieSimple;
    TPopupListbox* pickList_ = nullptr;
    TPopupListbox* activeList_ = nullptr;
    bool listVisible_ = false, tracking_ = false, pressed_ = false;
};

// Cell text with alignment: VertAlign 0 top, 1 centre, 2 bottom.
void DrawGridCellText(QWidget* grid, int col, int row, const QString& text, const QRect& rect,
                      Qt::Alignment align, int vertAlign, bool wordWrap, bool rightToLeft, QPainter& p);
void WriteCellText(QPainter& p, const QRect& rect, int dx, int dy, const QString& text,
                   Qt::Alignment align, bool wordWrap, bool rightToLeft);

class TBrDrawGrid : public TDrawGrid {
    Q_OBJECT
public:
    explicit TBrDrawGrid(QWidget* parent = nullptr);
    ~TBrDrawGrid() override;

    TIniLink* StorageLink() const { return storageLink_; }
    TFormPlacement* IniStorage() const { return storageLink_->Storage(); }
    void SetIniStorage(TFormPlacement* p) { storageLink_->SetStorage(p); }
    bool FixedButtons = false;
    int PressedCol() const { return pressedCol_; }
    int PressedRow() const { return pressedRow_; }
    bool Tracking() const { return tracking_; }

    void DrawCellStr(const QRect& rect, const QString& text, Qt::Alignment align);
    void SaveColumnWidths();
    void LoadColumnWidths();

    std::function<bool(TBrDrawGrid*, QChar& key)> OnAcceptEditKey;
    std::function<void(TBrDrawGrid*)> OnCancelEdit;
    std::function<void(TBrDrawGrid*, int col, int row, bool& enabled)> OnCheckButton;
    std::function<void(TBrDrawGrid*)> OnChangeFocus;
    std::function<void(TBrDrawGrid*, int col, int row)> OnFixedCellClick;
    std::function<void(TBrDrawGrid*)> OnColumnSized;
    std::function<void(TBrDrawGrid*)> OnRowSized;
    std::function<void(TBrDrawGrid*, int& maxLength)> OnGetEditLimit;
    std::function<void(TBrDrawGrid*)> OnEditChange;
    // allowEdit is an out-parameter, so a handler can block the editor for a single cell.
    std::function<void(TBrDrawGrid*, int col, int row, bool& allowEdit)> OnShowEditor;
    std::function<void(TBrDrawGrid*, int col, int row, Qt::Alignment& alignment)> OnGetEditAlign;
    std::function<void(TBrDrawGrid*, int col, int row, TInplaceEditStyle& style)> OnGetEditStyle;
    std::function<void(TBrDrawGrid*, int col, int row, QStringList& pickList)> OnGetPicklist;
    std::function<void(TBrDrawGrid*)> OnEditButtonClick;

    bool CanEditShow() const override;
    bool CanEditAcceptKey(QChar key) const override;
    int GetEditLimit() const override;
    void SetEditText(int c, int r, const QString& text) override;
    void KeyDown(QKeyEvent* e) override;

    virtual void NotifyEditChange() { if (OnEditChange) OnEditChange(this); }
    virtual void NotifyFixedCellClick(int c, int r) { if (OnFixedCellClick) OnFixedCellClick(this, c, r); }
    virtual bool QueryFixedButton(int c, int r);
    virtual void NotifyEditButton() { if (OnEditButtonClick) OnEditButtonClick(this); }
    virtual Qt::Alignment QueryEditAlignment(int c, int r);
    virtual TInplaceEditStyle QueryEditStyle(int c, int r);
    virtual void FillPickList(int c, int r, QStringList& list);

protected:
    TInplaceEdit* CreateEditor() override;
    void DrawCell(int c, int r, const QRect& rect, TGridDrawState state) override;
    virtual void CallDrawCellEvent(int c, int r, const QRect& rect, TGridDrawState state);
    void Paint(QPainter& p) override;
    void ColWidthsChanged() override;
    void RowHeightsChanged() override;
    void TopLeftChanged() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void stopTracking();
    void trackFixed(const QPoint& p);
    TIniLink* storageLink_;
    int pressedCol_ = -1, pressedRow_ = -1;
    bool pressedLook_ = false, tracking_ = false, swapped_ = false;
    bool noTextUpdate_ = false;
    bool savedDefault_ = true;
    // This gives TBrInplaceEdit access to the grid's private members.
    friend class TBrInplaceEdit;
};
