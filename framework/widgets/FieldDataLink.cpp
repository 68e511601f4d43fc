/*
 * Provides the edit-text helpers for data-aware controls and the FieldDataLink that ties one
 * control to one field of a data source. setDataSource connects to the source's signals, and every
 * change of data set, data or state re-resolves the field pointer and recomputes editing_, then
 * calls onDataChange or onEditingChange. The control marks text it holds but has not written with
 * setModified, and the update handler registered with the source runs updateRecord, which calls
 * onUpdateData and clears the flag. write sets writing_ while it changes the field, so the
 * recordChanged signal this raises does not reload the control over its own text.
 */
#include "FieldDataLink.h"

#include "ExceptionHandler.h"
#include "db/NumberFormat.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QWidget>

namespace fw {

QString valueEditText(const Value& v, const Field& f)
{
    // A null value is empty text whatever the field type.
    if (v.isNull()) return {};
    try {
        switch (f.type()) {
        case FieldType::Integer: return QString::number(v.asInt64());
        case FieldType::Float: return numberText(v.asDouble());
        case FieldType::Currency: return numberText(v.asCurrency());
        case FieldType::DateTime: return dateTimeToStr(v.asDateTime());
        // A blob has no edit text.
        case FieldType::Blob: return {};
        // String and Memo leave the switch and take the value's string form below, as does a value
        // that failed to convert.
        case FieldType::String: case FieldType::Memo: break;
        }
    } catch (const ConvertError&) {
        // a value of another type than the field's: show it as it is
    }
    return v.asString();
}

Qt::Alignment fieldAlignment(const Field& f)
{
    return (f.isNumeric() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

void showReadOnly(QWidget* control, bool on)
{
    static const char* const shown = "fwReadOnlyShown";
    // The property holds the state last applied, so a repeated call leaves the palette alone, and
    // a control never marked counts as off.
    if (control->property(shown).toBool() == on) return;
    control->setProperty(shown, on);
    const QWidget* parent = control->parentWidget();
    const QPalette around = parent ? parent->palette() : QApplication::palette(control);
    QPalette p = control->palette();
    // For each colour group the Base brush is taken from the surrounding palette: its Window brush
    // when on, its Base brush when off, so a base colour the control set itself is replaced either
    // way.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setBrush(g, QPalette::Base, around.brush(g, on ? QPalette::Window : QPalette::Base));
    control->setPalette(p);
}

bool keyModifiesText(const QKeyEvent* e)
{
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo)
        || e->matches(QKeySequence::Redo) || e->matches(QKeySequence::DeleteEndOfWord)
        || e->matches(QKeySequence::DeleteStartOfWord))
        return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
    // Shift and keypad modifiers still count as plain typing: Shift+A or a keypad digit modifies
    // the text, Ctrl+A does not.
    const Qt::KeyboardModifiers m = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return m == Qt::NoModifier && !e->text().isEmpty() && e->text().at(0).isPrint();
}

bool leavesControl(Qt::FocusReason r)
{
    return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason && r != Qt::MenuBarFocusReason;
}

FieldDataLink::FieldDataLink(QObject* parent) : QObject(parent) {}

FieldDataLink::~FieldDataLink()
{
    // Removing the update handler here keeps the source from calling updateRecord on a destroyed
    // link.
    if (source_) source_->removeUpdateHandlers(this);
}

void FieldDataLink::setDataSource(DataSource* source)
{
    if (source == source_) return;
    // The old source's connections and handler go before the new ones are made, and the pending
    // flag is dropped, since it belonged to the old field.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    if (source_) source_->removeUpdateHandlers(this);
    source_ = source;
    modified_ = false;
    if (source_) {
        connections_ << connect(source_, &DataSource::dataSetChanged, this, &FieldDataLink::dataChange)
                     << connect(source_, &DataSource::dataChanged, this, &FieldDataLink::dataChange)
                     << connect(source_, &DataSource::stateChanged, this, [this] {
                            resolve();
                            updateEditing();
                        })
                     << connect(source_, &DataSource::recordChanged, this, &FieldDataLink::recordChanged);
        source_->addUpdateHandler(this, [this] { updateRecord(); });
    }
    // Runs even when source is null, so the control shows no value once unlinked.
    dataChange();
}

void FieldDataLink::setFieldName(const QString& name)
{
    if (name == name_) return;
    name_ = name;
    modified_ = false;
    dataChange();
}

DataSet* FieldDataLink::dataSet() const
{
    return source_ && source_->enabled() ? source_->dataSet() : nullptr;
}

bool FieldDataLink::active() const
{
    DataSet* ds = dataSet();
    return ds && ds->active();
}

Field* FieldDataLink::field() const
{
    return active() ? field_ : nullptr;
}

bool FieldDataLink::canModify() const
{
    Field* f = field();
    return !readOnly_ && f && f->kind() == Field::Kind::Data && !f->readOnly() && f->dataSet().canModify();
}

void FieldDataLink::setReadOnly(bool on)
{
    if (on == readOnly_) return;
    readOnly_ = on;
    updateEditing();
}

void FieldDataLink::resolve()
{
    // Only an open data set: asking a closed one for a field may prepare its statement.
    field_ = active() && !name_.isEmpty() ? dataSet()->findField(name_) : nullptr;
}

void FieldDataLink::updateEditing()
{
    const DataSetState s = source_ ? source_->state() : DataSetState::Inactive;
    // Edit or Insert alone is not enough: the control, the field and the data set must also allow
    // changes.
    const bool now = (s == DataSetState::Edit || s == DataSetState::Insert) && canModify();
    if (now == editing_) return;
    editing_ = now;
    // Leaving editing drops the pending flag, so a later updateRecord writes nothing.
    if (!editing_) modified_ = false;
    if (onEditingChange) onEditingChange();
}

void FieldDataLink::dataChange()
{
    resolve();
    updateEditing();
    modified_ = false;
    if (onDataChange) onDataChange();
}

void FieldDataLink::recordChanged(Field* f)
{
    // A change of another field, or of this field made by write, leaves the control as it is; a
    // null field means the whole record changed, and the field is resolved again first.
    if (f && (f != field_ || writing_)) return;
    if (!f) resolve();
    modified_ = false;
    if (onDataChange) onDataChange();
}

bool FieldDataLink::edit()
{
    if (!canModify()) return false;
    DataSet* ds = dataSet();
    // Only Browse is switched to Edit; Insert or Edit stay as they are. ds->edit() may throw, and
    // the exception leaves this method.
    if (ds->state() == DataSetState::Browse) ds->edit();
    updateEditing();
    return editing_;
}

bool FieldDataLink::tryEdit()
{
    bool ok = false;
    // On an exception runGuarded shows it and ok stays false.
    runGuarded([&] { ok = edit(); });
    return ok;
}

void FieldDataLink::reset()
{
    modified_ = false;
    if (onDataChange) onDataChange();
}

void FieldDataLink::updateRecord()
{
    if (!modified_) return;
    // If onUpdateData throws, modified_ stays true: the control keeps its pending value and the
    // next post tries again.
    if (field() && onUpdateData) onUpdateData();
    modified_ = false;
}

void FieldDataLink::write(const std::function<void(Field&)>& set)
{
    Field* f = field();
    if (!f) return;
    // The rollback restores writing_ even when set throws.
    const QScopedValueRollback writing(writing_, true);
    set(*f);
}

void FieldDataLink::writeValue(const Value& v)
{
    write([&](Field& f) { f.setValue(v); });
}

void FieldDataLink::writeText(const QString& text)
{
    write([&](Field& f) { f.setAsString(text); });
}

} // namespace fw
