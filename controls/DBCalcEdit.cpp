/*
 * Binds the calculator edit to a number field. LoadFromField reads the field into the edit's
 * fixed-point value, and StoreToField and TakePopupValue write back into it. The optional default
 * parameters take the display format, alignment, bounds and decimal places from the field's type.
 * KeyPress refuses keys that the field's type cannot hold before they can start editing, and
 * Escape and RevertText reset the data link.
 */
#include "DBCalcEdit.h"

#include "FormatSettings.h"
#include "VclUtils.h"

#include <QKeyEvent>
#include <QTimer>

namespace {
// Integers are truncated; everything else keeps the fixed-point value, never a float's tail.
void setNumber(fw::Field& f, fw::Currency v)
{
    // Example: 12.75 stored into an integer field gives 12, and -12.75 gives -12, because integer
    // division truncates toward zero.
    if (f.type() == fw::FieldType::Integer)
        f.setValue(fw::Value(static_cast<long long>(v.scaled() / fw::Currency::Scale)));
    else
        f.setAsCurrency(v);
}
}

TBrDBCalcEdit::TBrDBCalcEdit(QWidget* parent) : TDBComboEdit(parent) {}

void TBrDBCalcEdit::SetDefaultParams(bool v)
{
    // Turning the defaults on applies them at once; turning them off keeps the values already set.
    if (v == FDefaultParams) return;
    FDefaultParams = v;
    if (v) ApplyFieldParams();
}

void TBrDBCalcEdit::ApplyFieldParams()
{
    if (const fw::Field* f = field()) {
        if (f->isNumeric()) {
            // Numeric fields are right-aligned and pass on their display format when they have
            // one.
            if (!f->displayFormat().isEmpty()) SetDisplayFormat(f->displayFormat());
            SetAlignment(Qt::AlignRight);
        }
        // Fields carry no bounds of their own: none here either.
        switch (f->type()) {
        case fw::FieldType::Integer:
            SetMinValue(fw::Currency());
            SetMaxValue(fw::Currency());
            SetDecimalPlaces(0);
            // Integers show ",#" only when neither the field nor an earlier setting gave a format.
            if (FDisplayFormat.isEmpty()) SetDisplayFormat(QStringLiteral(",#"));
            break;
        case fw::FieldType::Currency:
            SetMinValue(fw::Currency());
            SetMaxValue(fw::Currency());
            break;
        case fw::FieldType::Float:
            SetMinValue(fw::Currency());
            SetMaxValue(fw::Currency());
            SetDecimalPlaces(4);   // as many as the edit's value holds
            break;
        default:
            break;
        }
    }
    PopupBeepChanged();
}

void TBrDBCalcEdit::LoadFromField()
{
    // The defaults are reapplied on each load, so a field of another type brings its own
    // parameters.
    if (FDefaultParams) ApplyFieldParams();
    fw::Currency v;
    // A missing or null field loads a zero Currency, and integer fields are converted through
    // fromInt.
    if (const fw::Field* f = field(); f && !f->isNull())
        v = f->type() == fw::FieldType::Integer ? fw::Currency::fromInt(f->value().asInt64())
                                                : f->asCurrency();
    SetValue(v);
    ShowLinkReadOnly();
}

void TBrDBCalcEdit::StoreToField()
{
    fw::Field* f = field();
    if (!f) return;
    ReadEditValue();   // a text that is no number leaves the field alone
    if (FNumber.isZero() && FZeroEmpty) f->clear();
    else setNumber(*f, FNumber);
}

bool TBrDBCalcEdit::KeyAcceptable(QChar key) const
{
    if (!TBrCustomCalcEdit::KeyAcceptable(key)) return false;
    const fw::Field* f = field();
    if (!f) return true;
    // After the base check, the field's type narrows the keys: digits and signs for integers, plus
    // the decimal separator for currency, plus E or e for floats. Other types and an unbound edit
    // accept whatever the base accepts.
    const bool sign = (key >= QChar('0') && key <= QChar('9')) || key == '+' || key == '-';
    switch (f->type()) {
    case fw::FieldType::Integer: return sign;
    case fw::FieldType::Currency: return sign || key == FormatSettings().DecimalSeparator;
    case fw::FieldType::Float:
        return sign || key == FormatSettings().DecimalSeparator || key == 'E' || key == 'e';
    default: return true;
    }
}

QString TBrDBCalcEdit::DisplayText() const
{
    // An unbound edit shows no text.
    return field() ? TBrCustomCalcEdit::DisplayText() : QString();
}

void TBrDBCalcEdit::RevertText()
{
    link_.reset();
    TCustomNumEdit::RevertText();
}

void TBrDBCalcEdit::TakePopupValue(const QVariant& value)
{
    // An invalid QVariant counts as an empty result, just like an empty text.
    const QString s = value.isValid() ? value.toString() : QString();
    // A result money cannot hold is refused aloud, never dropped or stored as another.
    TakeIntoField(s.isEmpty(), [&](fw::Field& f) { setNumber(f, fw::Currency::fromText(CleanNumber(s))); });
}

void TBrDBCalcEdit::Change()
{
    // Only changes not flagged FInternalChange mark the link modified.
    if (!FInternalChange) link_.setModified();
    TBrCustomCalcEdit::Change();
}

void TBrDBCalcEdit::KeyPress(QChar& key, bool& handled)
{
    const TFormatSettings& fs = FormatSettings();
    // The pre-check covers typed characters and Backspace only while no drop-down is open, the
    // edit is writable and the link is not yet editing.
    if (!PopupVisible() && !ReadOnly() && !link_.editing()
        && (key == QChar(8) || key.unicode() >= 32)) {
        // The number checks need a writable edit, so a key they refuse must not start editing.
        QChar k = key;
        // Comma and period both mean the decimal separator unless the key is the thousands
        // separator. Example: with "," as the thousands separator, "." becomes the decimal
        // separator, while "," is checked as itself.
        if ((k == ',' || k == '.') && k != fs.ThousandSeparator) k = fs.DecimalSeparator;
        if (k.unicode() >= 32 && !KeyAcceptable(k)) {
            RefuseKey(k);
            handled = true;
            return;
        }
        // A key that the number accepts is still swallowed when the field may not change now.
        if (!EditCanModify()) {
            handled = true;
            return;
        }
    }
    // Escape with no drop-down open is noted before the base call. Afterwards it resets the link,
    // selects all under direct input and is consumed.
    const bool esc = key == QChar(27) && !PopupVisible();
    const QPointer<TBrDBCalcEdit> self(this);
    TBrCustomCalcEdit::KeyPress(key, handled);
    if (!self || !esc) return;
    link_.reset();
    if (FDirectInput) selectAll();
    handled = true;
}

void TBrDBCalcEdit::focusOutEvent(QFocusEvent* e)
{
    // WriteOnExit, given ExitValueCheck, decides whether the base focus-out handler runs.
    if (WriteOnExit(e, [this] { ExitValueCheck(); })) TBrCustomCalcEdit::focusOutEvent(e);
}
