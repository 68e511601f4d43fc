// The data grid's in-place editing: its two editors, what the editor shows and
// writes into the field, and the keys and focus changes of an open editor.
#include "GridParts.h"

#include "DBControls.h"
#include "ExceptionHandler.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace fw {

bool editingState(const DataSet* ds)
{
    return ds && (ds->state() == DataSetState::Edit || ds->state() == DataSetState::Insert);
}

bool enterEditing(DataSet* ds)
{
    if (!ds) return false;
    return editingState(ds) || (runGuarded([&] { ds->edit(); }) && editingState(ds));
}

// ---------------------------------------------------------------- editors

// The in-place text editor: the first change of a browsing row puts the data
// set into edit mode; when that is refused the key is dropped.
class GridLineEdit : public QLineEdit {
public:
    GridLineEdit(DBGrid* grid, QWidget* parent) : QLineEdit(parent), grid_(grid)
    {
        setFrame(false);
        noteLengthLimit(this);
        connect(this, &QLineEdit::textEdited, this, [this] {
            // paste from the menu, a drop: the paths that keyPressEvent does not see
            if (!enterEditing(grid_->dataSet())) grid_->loadEditor();
        });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (keyModifiesText(e) && !enterEditing(grid_->dataSet())) {
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

private:
    DBGrid* grid_;
};

// The in-place editor of a lookup column: the lookup list; choosing an item
// sets the key field at once.
class LookupEditor : public QComboBox {
public:
    LookupEditor(DBGrid* grid, QWidget* parent) : QComboBox(parent), grid_(grid)
    {
        setFrame(false);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
            if (!enterEditing(grid_->dataSet())) {
                load(current_);
                return;
            }
            changed = i != loadedIndex_;
            if (changed) grid_->commitGuarded();
        });
        // Letters typed into the open list look its lines up at the program's one pace.
        view()->installEventFilter(this);
    }

    // Opens the list on the current entry or, given a typed text, on the
    // first entry that begins with it.
    void dropDown(const QString& typed = {})
    {
        if (!view()->isVisible()) {
            search_.clear();   // a search belongs to one opening
            showPopup();
        }
        for (QChar ch : typed) lookUp(ch);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view() && event->type() == QEvent::KeyPress) {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (TypeAhead::typed(ke)) {
                for (QChar ch : ke->text()) lookUp(ch);
                return true;
            }
            if (ke->key() == Qt::Key_Backspace) search_.clear();
        }
        return QComboBox::eventFilter(watched, event);
    }

    void fill(const Field& lookup)
    {
        DataSet* list = lookup.lookupDataSet();
        Field* key = list ? list->findField(lookup.lookupKeyFields()) : nullptr;
        Field* result = list ? list->findField(lookup.lookupResultField()) : nullptr;
        if (!key || !result) return;
        const int n = list->rowCount();
        keys_.reserve(size_t(n));
        for (int r = 0; r < n; ++r) {
            addItem(list->displayTextAt(r, *result));
            keys_.push_back(list->valueAt(r, *key));
        }
    }

    void load(const Value& key)
    {
        current_ = key;
        int at = -1;
        if (!key.isNull())
            for (size_t i = 0; i < keys_.size(); ++i)
                if (keys_[i] == key) { at = int(i); break; }
        const QSignalBlocker block(this);
        setCurrentIndex(at);
        loadedIndex_ = at;
        changed = false;
    }

    Value key() const
    {
        const int i = currentIndex();
        return i >= 0 && size_t(i) < keys_.size() ? keys_[size_t(i)] : Value();
    }

    bool changed = false;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Typing looks the entry up in the open list, where Enter takes it.
        if (TypeAhead::typed(e)) {
            dropDown(e->text());
            e->accept();
            return;
        }
        QComboBox::keyPressEvent(e);
    }

private:
    void lookUp(QChar ch)
    {
        search_.add(ch);
        const int row = search_.find(count(), [this](int i) { return itemText(i); });
        if (row >= 0) view()->setCurrentIndex(model()->index(row, modelColumn()));
    }

    DBGrid* grid_;
    std::vector<Value> keys_;
    Value current_;
    int loadedIndex_ = -1;
    TypeAhead search_;
};

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    Field* f = grid_->model_->field(index.column());
    const GridColumn& c = grid_->model_->column(index.column());
    QWidget* w = nullptr;
    if (f && f->kind() == Field::Kind::Lookup) {
        auto* combo = new LookupEditor(grid_, parent);
        combo->fill(*f);
        w = combo;
    } else {
        auto* edit = new GridLineEdit(grid_, parent);
        if (f && f->type() == FieldType::String && f->size() > 0) edit->setMaxLength(f->size());
        edit->setAlignment(grid_->model_->alignment(index.column()));
        if (c.button == GridColumn::Button::Ellipsis) {
            QAction* a = edit->addAction(ellipsisIcon(grid_), QLineEdit::TrailingPosition);
            connect(a, &QAction::triggered, grid_, [g = grid_] { g->editButton(); });
        }
        w = edit;
    }
    w->setAutoFillBackground(true);
    grid_->editor_ = w;
    grid_->editorIndex_ = index;
    return w;
}

void GridDelegate::setEditorData(QWidget*, const QModelIndex&) const
{
    // Only when the editor opens; later the grid reloads it itself, so
    // that a change of another field never overwrites what is typed.
    if (grid_->opening_) grid_->loadEditor();
}

bool GridDelegate::eventFilter(QObject* obj, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(obj);
    if (!editor || editor != grid_->editor_) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Keys that reach the editor while its list is open are the list's
        // (a window system that gives the open list no keyboard grab).
        if (auto* lk = dynamic_cast<LookupEditor*>(editor); lk && lk->view()->isVisible()) {
            if (event->type() == QEvent::ShortcutOverride) ke->accept();
            else QCoreApplication::sendEvent(lk->view(), ke);
            return true;
        }
        // Alt+Down, Alt+Up and F4 drop a lookup's list; they never move the row.
        if (auto* lk = dynamic_cast<LookupEditor*>(editor); lk && isDropDownKey(ke)) {
            if (event->type() == QEvent::ShortcutOverride) ke->accept();
            else lk->dropDown();
            return true;
        }
        switch (ke->key()) {
        case Qt::Key_Escape: case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_F2:
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Tab: case Qt::Key_Backtab:
            if (event->type() == QEvent::ShortcutOverride) {
                ke->accept();
                return true;
            }
            return grid_->editorKey(ke);
        default:
            return false;
        }
    }
    case QEvent::FocusOut:
        grid_->editorFocusOut(static_cast<QFocusEvent*>(event)->reason());
        return false;
    case QEvent::MouseButtonDblClick: {
        const QModelIndex at = grid_->editorIndex_;
        runGuarded([&] { emit grid_->doubleClicked(at); });
        return false;
    }
    default:
        return false;
    }
}

bool DBGrid::lookupColumn(int column) const
{
    const Field* f = model_->field(column);
    return f && f->kind() == Field::Kind::Lookup;
}

bool DBGrid::cellEditable(int column) const
{
    if (readOnly_ || testOption(Option::RowSelect) || !model_->cellEditable(column)) return false;
    const Field* f = model_->field(column);
    if (f->kind() == Field::Kind::Lookup)
        return model_->column(column).button != GridColumn::Button::None && f->lookupDataSet()
            && f->lookupDataSet()->active();
    return true;
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (opening_) return QTableView::edit(index, trigger, event);
    // The view's own triggers are ours to handle; edit(index) opens the editor there.
    if (trigger != AllEditTriggers || !index.isValid()) return false;
    if (!moveTo(index.row(), index.column())) return false;
    return startEdit(nullptr);
}

bool DBGrid::startEdit(QKeyEvent* key)
{
    if (editor_) return true;
    DataSet* ds = dataSet();
    if (!ds || !cellEditable(selected_)) return false;
    // Typing changes the row at once: the data set goes into edit mode first,
    // and a refusal drops the key. F2 or a click opens the editor only.
    if (key && !enterEditing(ds)) return false;
    const int row = ds->currentRow();
    if (row < 0 || row >= model_->rowCount()) return false;
    setCurrentCell(row, selected_);
    opening_ = true;
    const bool opened = QTableView::edit(model_->index(row, selected_), AllEditTriggers, nullptr);
    opening_ = false;
    if (!opened || !editor_) return false;
    if (key) {
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                       ushort(key->count()));
        QCoreApplication::sendEvent(editor_, &copy);
    }
    return true;
}

void DBGrid::showEditor()
{
    startEdit(nullptr);
}

bool DBGrid::editorChanged() const
{
    if (auto* le = qobject_cast<QLineEdit*>(editor_.data())) return le->isModified();
    if (auto* lk = dynamic_cast<LookupEditor*>(editor_.data())) return lk->changed;
    return false;
}

void DBGrid::loadEditor()
{
    if (!editor_) return;
    Field* f = model_->field(editorIndex_.column());
    if (auto* lk = dynamic_cast<LookupEditor*>(editor_.data())) {
        Field* key = f ? f->dataSet().findField(f->keyFields()) : nullptr;
        lk->load(key ? key->value() : Value());
    } else if (auto* le = qobject_cast<QLineEdit*>(editor_.data())) {
        le->setText(f ? fieldEditText(*f) : QString());
        le->setModified(false);
        le->selectAll();
    }
}

void DBGrid::writeEditor()
{
    if (!editor_ || !editorChanged()) return;
    Field* f = model_->field(editorIndex_.column());
    if (!f) return;
    if (auto* lk = dynamic_cast<LookupEditor*>(editor_.data())) {
        f->dataSet().fieldByName(f->keyFields()).setValue(lk->key());
        lk->changed = false;
    } else if (auto* le = qobject_cast<QLineEdit*>(editor_.data())) {
        // A value the field rejects throws here and stays in the editor.
        const QString text = le->text();
        f->setAsString(text);
        le->setModified(false);
    }
}

bool DBGrid::commitGuarded()
{
    return runGuarded([this] { writeEditor(); });
}

void DBGrid::commitEditor()
{
    writeEditor();
    discardEditor();
}

void DBGrid::hideEditor()
{
    discardEditor();
}

void DBGrid::discardEditor()
{
    if (!editor_) return;
    QWidget* e = editor_;
    editor_ = nullptr;
    QTableView::closeEditor(e, QAbstractItemDelegate::NoHint);
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == editor_) editor_ = nullptr;
    QTableView::closeEditor(editor, hint);
}

void DBGrid::commitData(QWidget* editor)
{
    if (editor == editor_) commitGuarded();
}

void DBGrid::dropDownEditor()
{
    if (auto* lk = dynamic_cast<LookupEditor*>(editor_.data())) lk->dropDown();
}

bool DBGrid::editorKey(QKeyEvent* e)
{
    DataSet* ds = dataSet();
    switch (e->key()) {
    case Qt::Key_Escape:
        // First a changed cell goes back to the field's value, then the row is cancelled.
        if (editorChanged()) {
            discardEditor();
        } else {
            discardEditor();
            if (editingState(ds)) runGuarded([&] { ds->cancel(); });
        }
        return true;
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_F2:
        if ((e->modifiers() & Qt::ControlModifier) && model_->column(editorIndex_.column()).button
                                                          == GridColumn::Button::Ellipsis) {
            editButton();
            return true;
        }
        if (commitGuarded()) discardEditor();
        return true;
    case Qt::Key_Tab: case Qt::Key_Backtab:
        if (!navigate(e)) leaveGrid(!isBackTab(e));
        return true;
    default:
        return navigate(e);
    }
}

void DBGrid::editorFocusOut(Qt::FocusReason reason)
{
    if (!editor_ || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
        || reason == Qt::MenuBarFocusReason)
        return;
    QWidget* now = QApplication::focusWidget();
    // The editor's own drop-down list is a window of its own, but still the editor.
    for (QObject* o = now; o; o = o->parent())
        if (o == editor_) return;
    if (!commitGuarded()) {
        // The value stays in the editor, which takes the focus back; the click
        // or key that moved the focus does nothing more.
        refuseMoves_ = true;
        QTimer::singleShot(0, this, [this, e = editor_] {
            refuseMoves_ = false;
            if (e && e == editor_) {
                e->setFocus();
                if (auto* le = qobject_cast<QLineEdit*>(e.data())) le->selectAll();
            }
        });
        return;
    }
    const bool left = !(now && (now == this || isAncestorOf(now)));
    discardEditor();
    if (left) leftGrid();
}

void DBGrid::editButton()
{
    runGuarded([this] { emit editButtonClicked(); });
}

bool DBGrid::anyCellEditable() const
{
    for (int c = 0; c < columnCount(); ++c)
        if (!isColumnHidden(c) && cellEditable(c)) return true;
    return false;
}

} // namespace fw
