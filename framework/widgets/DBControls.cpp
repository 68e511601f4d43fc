/*
 * Qt data-aware widgets (a line edit, a plain-text memo, a check box, a radio group, a label and a
 * list view) that show and edit a bound field through link_. Each widget points link_.onDataChange
 * at its load and, where it edits, onUpdateData at a write of its own text or value. User actions
 * first pass startChange or startTextChange and then noteChange, and a refusal puts the field's
 * value back. While loading_ is set, the widget's own change signals are ignored, so reloading
 * never counts as an edit. A shared tooltip-style notice tells the user when typed text exceeds a
 * field's length.
 */
#include "DBControls.h"

#include "Dialogs.h"
#include "ExceptionHandler.h"

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace fw {

namespace {

bool isTextField(const Field* f)
{
    // A null field counts as not a text field.
    return f && (f->type() == FieldType::String || f->type() == FieldType::Memo);
}

QString characters(int n)
{
    // This picks the grammatical form of the word for the count. Counts ending in 11–14 take the
    // many form; otherwise a last digit of 1 takes the singular and 2–4 the few form. For example,
    // 21 gives the singular, 22 the few form and 112 the many form.
    const int tens = n % 100, ones = n % 10;
    if (tens >= 11 && tens <= 14) return "символов";
    if (ones == 1) return "символ";
    if (ones >= 2 && ones <= 4) return "символа";
    return "символов";
}

// Characters a memo's text takes in its field: a line end is CR LF there.
int storedLength(const QString& text)
{
    // For example, "a\nb" takes 4 characters.
    return int(text.size() + text.count('\n'));
}

// Polished line edits with a maximum length get the notice.
class LengthNotices : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish reaches each widget before it is first shown, so every QLineEdit in the
        // application gets the notice. Returning false lets the event go on.
        if (event->type() == QEvent::Polish)
            if (auto* edit = qobject_cast<QLineEdit*>(watched)) noteLengthLimit(edit);
        return false;
    }
};

} // namespace

void showLengthLimit(QWidget* edit, const QRect& cursor, int limit, const QString& unitsNote)
{
    QApplication::beep();
    // A tool tip would go with the release of the very key that was refused: the
    // notice is a window of its own that stays a few seconds.
    static QPointer<QLabel> notice;
    static QPointer<QTimer> timer;
    QWidget* window = edit->window();
    // The notice is parented to the edit's window and is made again for another window. Its
    // QPointer becomes null when that window is destroyed.
    if (!notice || notice->parentWidget() != window) {
        delete notice;
        notice = new QLabel(window, Qt::ToolTip);
        notice->setObjectName("fwLengthNotice");
        notice->setForegroundRole(QPalette::ToolTipText);
        notice->setBackgroundRole(QPalette::ToolTipBase);
        notice->setAutoFillBackground(true);
        notice->setFrameStyle(QFrame::Box | QFrame::Plain);
        notice->setMargin(3);
        timer = new QTimer(notice);
        timer->setSingleShot(true);
        // Each new refusal restarts the 4-second timer, so the notice stays up while the user
        // keeps typing.
        timer->setInterval(4000);
        QObject::connect(timer, &QTimer::timeout, notice, &QWidget::hide);
    }
    notice->setText(QString("Поле вмещает не более %1 %2%3 — лишнее не введено.")
                        .arg(limit)
                        .arg(characters(limit), unitsNote.isEmpty() ? QString() : " " + unitsNote));
    const QRect place(edit->mapToGlobal(cursor.topLeft()), cursor.size());
    placeHint(notice, place);
    notice->show();
    placeHint(notice, place);
    timer->start();
}

void noteLengthLimit(QLineEdit* edit)
{
    static const char* const noted = "fwLengthNoted";
    // The property makes a second call do nothing, since edits are noted from their constructors
    // and again on Polish.
    if (edit->property(noted).toBool()) return;
    edit->setProperty(noted, true);
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit] {
        // Also a validator's or an input mask's refusal, which is not about the length.
        if (edit->inputMask().isEmpty() && edit->maxLength() < 32767 && edit->text().size() >= edit->maxLength())
            showLengthLimit(edit, edit->inputMethodQuery(Qt::ImCursorRectangle).toRect(), edit->maxLength());
    });
}

void installLengthNotices()
{
    static QPointer<LengthNotices> filter;
    // The filter is made once per application and made again only if it was destroyed.
    if (!filter) qApp->installEventFilter(filter = new LengthNotices(qApp));
}

// ---------------------------------------------------------------- DBEdit

DBEdit::DBEdit(QWidget* parent) : DataTextEdit(parent)
{
    // This is called directly so the edit is noted from its constructor, even before Polish.
    noteLengthLimit(this);
    link_.onDataChange = [this] { load(); };
    link_.onUpdateData = [this] { link_.writeText(text()); };
    connect(this, &QLineEdit::textEdited, this, &DBEdit::userEdited);
}

bool DBEdit::liveField() const
{
    return isTextField(link_.field());
}

void DBEdit::load()
{
    if (!bound()) return;
    loading_ = true;
    session_ = false;
    Field* f = link_.field();
    QString t;
    // Setting the text (setMaxLength sets it again too) leaves the cursor at its end,
    // so that a text longer than the edit would show its end: it is put at the beginning.
    bool newText = false;
    if (f) {
        // Only a String field with a positive size limits the length; any other field gets the
        // 32767 default, which means no limit.
        const int length = f->type() == FieldType::String && f->size() > 0 ? f->size() : 32767;
        if (maxLength() != length) {
            setMaxLength(length);
            newText = true;
        }
        setAlignment(fieldAlignment(*f));
        // While the edit has focus and the data may change, the field's editing text is shown;
        // otherwise its display text is shown.
        t = focused_ && link_.canModify() ? fieldEditText(*f) : f->displayText();
    }
    if (text() != t) {
        setText(t);
        newText = true;
    }
    if (newText) setCursorPosition(0);
    setModified(false);
    loading_ = false;
    updateReadOnly();
}

QVariant DBEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Without the focus there is no cursor to scroll to: a scroll area brings the
    // whole edit into view, not only its first letters.
    if (query == Qt::ImCursorRectangle && !hasFocus()) return QWidget::inputMethodQuery(query);
    return QLineEdit::inputMethodQuery(query);
}

void DBEdit::keyPressEvent(QKeyEvent* e)
{
    if (bound()) {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            // When there is nothing to revert, the key is ignored so it goes on to the parent, for
            // example to close a dialog.
            if (revert()) {
                e->accept();
                return;
            }
            e->ignore();
            return;
        }
        // A key that would change the text is swallowed if the change may not start.
        if (keyModifiesText(e) && !startChange()) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void DBEdit::userEdited()
{
    if (loading_ || !bound()) return;
    // show is how startTextChange can put text back without it counting as a user edit.
    const auto show = [this](const QString& t) {
        loading_ = true;
        setText(t);
        loading_ = false;
    };
    if (!startTextChange([this] { return text(); }, show)) return;
    Field* f = link_.field();
    // The field's value is saved at the first edit of a session, so Escape can restore it.
    if (!session_ && f) {
        entryValue_ = f->value();
        session_ = true;
    }
    // Text goes into a text field at once, so that whoever reads the field
    // (a button that keeps the focus here, the dialog's OK) sees it.
    noteChange(liveField());
}

bool DBEdit::revert()
{
    // There are two cases. A pending change with no session only resets the link; a session first
    // writes the saved entry value back through runGuarded and then resets.
    if (link_.isModified() && !session_) {
        link_.reset();
        selectAll();
        return true;
    }
    if (!session_) return false;
    const Value back = entryValue_;
    session_ = false;
    runGuarded([&] { link_.writeValue(back); });
    link_.reset();
    selectAll();
    return true;
}

void DBEdit::focusInEvent(QFocusEvent* e)
{
    focused_ = true;
    // This reloads to switch from display text to editing text, unless a change is still pending.
    if (bound() && !link_.isModified()) load();
    QLineEdit::focusInEvent(e);
}

void DBEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    if (!bound() || !leavesControl(e->reason())) return;
    // If writing fails, the edit keeps its editing state and text, and everything is selected for
    // correction.
    if (link_.isModified() && !writeOnExit([this] { selectAll(); })) return;
    focused_ = false;
    load();
}

// ---------------------------------------------------------------- DBMemo

DBMemo::DBMemo(QWidget* parent) : DataTextEdit(parent)
{
    // Tab moves the focus instead of inserting a tab, like the other controls.
    setTabChangesFocus(true);
    link_.onDataChange = [this] { load(); };
    link_.onUpdateData = [this] { link_.writeText(storedText()); };
    connect(this, &QPlainTextEdit::textChanged, this, &DBMemo::userEdited);
}

QString DBMemo::text() const
{
    // toPlainText() would turn the non-breaking spaces into plain ones.
    QString t = document()->toRawText();
    // toRawText keeps the document's own separator characters, and each of them is turned into
    // '\n'.
    for (QChar& c : t)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1)
            c = '\n';
    return t;
}

QString DBMemo::storedText() const
{
    return text().replace('\n', QLatin1String("\r\n"));
}

int DBMemo::limit() const
{
    const Field* f = bound() ? link_.field() : nullptr;
    // 0 means no limit; only a String field with a positive size has one.
    return f && f->type() == FieldType::String && f->size() > 0 ? f->size() : 0;
}

int DBMemo::room() const
{
    QString selected = textCursor().selectedText();
    selected.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
    // The selection is added back because typing replaces it. For example, with limit 10, stored
    // text "abc\nde" (7) and "c" selected, room is 10 − 7 + 1 = 4.
    return limit() - storedLength(text()) + storedLength(selected);
}

void DBMemo::load()
{
    if (!bound()) return;
    loading_ = true;
    Field* f = link_.field();
    QString t = f ? f->asString() : QString();
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    // setPlainText runs only when the text differs, so the cursor and undo history survive a
    // reload that changes nothing.
    if (text() != t) setPlainText(t);
    loading_ = false;
    updateReadOnly();
}

void DBMemo::keyPressEvent(QKeyEvent* e)
{
    // Enter with Ctrl or Alt is left to other handlers and is not counted as a new line.
    const bool newLine = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (bound()) {
        if ((keyModifiesText(e) || newLine) && !startChange()) {
            e->accept();
            return;
        }
    }
    // A typed character or line end past the field's length is refused; a paste goes through insertFromMimeData.
    const bool typed = newLine || (keyModifiesText(e) && e->text().size() > 0 && e->text().at(0).isPrint());
    // A line end needs two characters of room, so with room 1, Enter is refused.
    if (typed && limit() > 0 && !QPlainTextEdit::isReadOnly() && storedLength(newLine ? "\n" : e->text()) > room()) {
        showLengthLimit(this, cursorRect(), limit(), "(перевод строки — два)");
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void DBMemo::insertFromMimeData(const QMimeData* source)
{
    if (limit() <= 0 || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QString t = source->text();
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    const int fits = room();
    if (storedLength(t) <= fits) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // What fits goes in; the cursor then stands where the text was cut.
    int n = 0;
    // Characters are counted up to the first one that would overflow. For example, with fits 5 and
    // "ab\ncd", the running total goes 1, 2, 4, 5, 6, so n is 4 and "ab\nc" is inserted.
    for (int used = 0; n < t.size(); ++n) {
        used += t[n] == '\n' ? 2 : 1;
        if (used > fits) break;
    }
    QTextCursor c = textCursor();
    c.insertText(t.left(n));
    setTextCursor(c);
    ensureCursorVisible();
    showLengthLimit(this, cursorRect(), limit(), "(перевод строки — два)");
}

void DBMemo::userEdited()
{
    if (loading_ || !bound()) return;
    const auto show = [this](const QString& t) {
        loading_ = true;
        setPlainText(t);
        loading_ = false;
    };
    if (!startTextChange([this] { return text(); }, show)) return;
    // Only a text field takes the text at once.
    noteChange(isTextField(link_.field()));
}

void DBMemo::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    // The field is written only when there is a pending change and the focus really leaves the
    // control.
    if (!bound() || !leavesControl(e->reason()) || !link_.isModified()) return;
    writeOnExit([this] { selectAll(); });
}

// ---------------------------------------------------------------- DBCheckBox

DBCheckBox::DBCheckBox(QWidget* parent) : DBCheckBox(QString(), parent) {}

DBCheckBox::DBCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent), DataControl(this)
{
    link_.onDataChange = [this] { load(); };
    link_.onUpdateData = [this] {
        // checked_ and unchecked_ may hold several ';'-separated values; the first one is written.
        const QString& values = isChecked() ? checked_ : unchecked_;
        link_.writeText(values.section(';', 0, 0));
    };
    connect(this, &QAbstractButton::toggled, this, &DBCheckBox::toggledByUser);
}

void DBCheckBox::setValueChecked(const QString& v)
{
    checked_ = v;
    load();
}

void DBCheckBox::setValueUnchecked(const QString& v)
{
    unchecked_ = v;
    load();
}

void DBCheckBox::load()
{
    if (!bound()) return;
    Field* f = link_.field();
    bool on = false;
    // A null field shows unchecked. For example, with checked_ "Y;1", a field holding " y" matches
    // after trimming and ignoring case.
    if (f && !f->isNull()) {
        const QString v = f->asString().trimmed();
        for (const QString& c : checked_.split(';'))
            if (v.compare(c.trimmed(), Qt::CaseInsensitive) == 0) on = true;
    }
    loading_ = true;
    setChecked(on);
    loading_ = false;
}

bool DBCheckBox::mayToggle()
{
    return !bound() || startChange();
}

void DBCheckBox::mouseReleaseEvent(QMouseEvent* e)
{
    // A refused toggle is no click either.
    if (e->button() == Qt::LeftButton && isDown() && hitButton(e->position().toPoint()) && !mayToggle()) {
        setDown(false);
        e->accept();
        return;
    }
    QCheckBox::mouseReleaseEvent(e);
}

void DBCheckBox::keyReleaseEvent(QKeyEvent* e)
{
    // Space toggles on release, so that is where the refusal is made.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && isDown() && !mayToggle()) {
        setDown(false);
        e->accept();
        return;
    }
    QCheckBox::keyReleaseEvent(e);
}

void DBCheckBox::toggledByUser(bool on)
{
    if (loading_ || !bound()) return;
    // This path covers toggles that do not come from the mouse or Space handlers, such as a
    // programmatic setChecked or a shortcut.
    if (!startChange()) {
        loading_ = true;
        setChecked(!on);
        loading_ = false;
        return;
    }
    // If the change is not accepted, the box shows the field's value again.
    if (!noteChange(true)) load();
}

// ---------------------------------------------------------------- DBRadioGroup

DBRadioGroup::DBRadioGroup(QWidget* parent) : DBRadioGroup(QString(), parent) {}

DBRadioGroup::DBRadioGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), DataControl(this), group_(new QButtonGroup(this)), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(8, 4, 8, 4);
    layout_->setSpacing(2);
    link_.onDataChange = [this] { load(); };
    link_.onUpdateData = [this] { link_.writeText(value()); };
    connect(group_, &QButtonGroup::idClicked, this, [this] {
        // The button is already checked; a refusal puts the field's item back.
        if (!loading_) picked([this] { load(); });
    });
}

void DBRadioGroup::setItems(const QStringList& items)
{
    // Buttons are deleted together with their ids, and new ids equal the item indexes, so
    // checkedId is an index into items_.
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* b = new QRadioButton(items_[i], this);
        group_->addButton(b, i);
        layout_->addWidget(b);
    }
    load();
}

void DBRadioGroup::setValues(const QStringList& values)
{
    values_ = values;
    load();
}

QString DBRadioGroup::valueOf(int i) const
{
    if (i < 0 || i >= items_.size()) return {};
    // An item without a matching entry in values_ stands for its own text.
    return i < values_.size() ? values_[i] : items_[i];
}

int DBRadioGroup::itemIndex() const
{
    return group_->checkedId();
}

QString DBRadioGroup::value() const
{
    return valueOf(itemIndex());
}

void DBRadioGroup::check(int i)
{
    loading_ = true;
    // An exclusive group cannot show "none" otherwise.
    group_->setExclusive(false);
    // Passing −1 unchecks every button.
    for (QAbstractButton* b : group_->buttons()) b->setChecked(group_->id(b) == i);
    group_->setExclusive(true);
    loading_ = false;
}

void DBRadioGroup::load()
{
    if (!bound()) return;
    Field* f = link_.field();
    int at = -1;
    if (f && !f->isNull()) {
        const QString v = f->asString().trimmed();
        // The first item whose value matches the field, ignoring case, is checked; no match shows
        // none.
        for (int i = 0; i < items_.size() && at < 0; ++i)
            if (valueOf(i).compare(v, Qt::CaseInsensitive) == 0) at = i;
    }
    check(at);
}

void DBRadioGroup::setItemIndex(int i)
{
    if (i == itemIndex()) return;
    const int before = itemIndex();
    check(i);
    // The undo for a set by code restores the previous index rather than the field's item.
    picked([this, before] { check(before); });
}

void DBRadioGroup::picked(const std::function<void()>& undo)
{
    if (bound()) {
        if (!startChange()) {
            undo();
            return;
        }
        if (!noteChange(true)) {
            load();
            return;
        }
    }
    // changed is emitted even when the group is not bound, once the pick is accepted.
    runGuarded([this] { emit changed(); });
}

// ---------------------------------------------------------------- DBText

DBText::DBText(QWidget* parent) : QLabel(parent), DataControl(this)
{
    // Plain text keeps field contents from being read as rich text.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    link_.onDataChange = [this] { load(); };
}

void DBText::load()
{
    Field* f = link_.field();
    setText(f ? f->displayText() : QString());
}

// ---------------------------------------------------------------- DBListBox

DBListBox::DBListBox(QWidget* parent) : QListView(parent), model_(new DataSetModel(this))
{
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(model_, &DataSetModel::currentRowChanged, this, &DBListBox::follow);
}

void DBListBox::setListField(const QString& name)
{
    // The list shows the named field as the model's single column.
    model_->setColumns({GridColumn{name}});
    setModelColumn(0);
}

QString DBListBox::listField() const
{
    return model_->columns().isEmpty() ? QString() : model_->column(0).fieldName;
}

void DBListBox::follow(int row)
{
    // syncing_ keeps the selection change below from moving the data set back through
    // currentChanged.
    syncing_ = true;
    const QModelIndex idx = model_->index(row, 0);
    if (idx.isValid()) {
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
        scrollTo(idx);
    } else {
        selectionModel()->clear();
    }
    syncing_ = false;
}

void DBListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // Changes made by follow and by the model's own notifications are not fed back to the data
    // set.
    if (syncing_ || model_->notifying() || !current.isValid()) return;
    DataSet* ds = model_->dataSet();
    if (!ds || ds->currentRow() == current.row()) return;
    runGuarded([&] { ds->setCurrentRow(current.row()); });
    // Refused, or rows shifted by a cancelled new row: show where the data set is.
    if (ds->currentRow() != current.row()) QTimer::singleShot(0, this, [this] { follow(model_->currentRow()); });
}

} // namespace fw
