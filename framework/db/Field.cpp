// Field: its type, its value in the active record, conversions and display text.
#include "DataSet.h"

#include "NumberFormat.h"

namespace fw {

// Linear search by address among the data set's fields; -1 when this field is not one of them.
int Field::index() const
{
    for (int i = 0; i < ds_->fieldCount(); ++i)
        if (&ds_->field(i) == this) return i;
    return -1;
}

bool Field::isNumeric() const
{
    return type_ == FieldType::Integer || type_ == FieldType::Float || type_ == FieldType::Currency;
}

// An explicit width wins. Otherwise a string uses its declared size (20 when it has none), a
// date-time 16 and any other type 10.
int Field::displayWidth() const
{
    if (width_ > 0) return width_;
    switch (type_) {
    case FieldType::String: return size_ > 0 ? size_ : 20;
    case FieldType::DateTime: return 16;
    default: return 10;
    }
}

Value Field::value() const { return ds_->valueOf(*this, ds_->activeValues()); }

// A lookup field has no stored old value, so its current value stands in.
Value Field::oldValue() const
{
    if (kind_ == Kind::Lookup) return value();
    return ds_->valueOf(*this, ds_->oldValues());
}

QString Field::displayText() const { return ds_->textOf(*this, ds_->activeValues()); }

void Field::setValue(const Value& v) { ds_->setFieldValue(*this, v); }

// For a non-text field, a blank string becomes null instead of failing conversion; text and memo
// fields keep blanks as typed.
void Field::setAsString(const QString& v)
{
    if (type_ != FieldType::String && type_ != FieldType::Memo && v.trimmed().isEmpty())
        setValue(Value());
    else
        setValue(Value(v));
}

// Text fields store "+" or "-"; every other type stores 1 or 0.
void Field::setAsBoolean(bool v)
{
    if (type_ == FieldType::String || type_ == FieldType::Memo)
        setValue(Value(v ? "+" : "-"));
    else
        setValue(Value(v ? 1 : 0));
}

// Null stays null for every type. For the numeric types a blank text also gives null, so clearing
// a cell empties the value.
Value Field::convert(const Value& v) const
{
    if (v.isNull()) return {};
    switch (type_) {
    case FieldType::Integer:
        if (v.type() == Value::Type::DateTime || v.type() == Value::Type::Bytes)
            throw ConvertError("Invalid variant type conversion");
        if (v.type() == Value::Type::Text && v.asString().trimmed().isEmpty()) return {};
        return Value(static_cast<long long>(v.asInt64()));
    case FieldType::Float:
        if (v.type() == Value::Type::Text && v.asString().trimmed().isEmpty()) return {};
        return Value(v.asDouble());
    case FieldType::Currency:
        if (v.type() == Value::Type::Text && v.asString().trimmed().isEmpty()) return {};
        // Kept at the column's decimals, as the database would keep it.
        return Value(v.asCurrency().rounded(size_ > 0 && size_ < 4 ? size_ : 4));
    case FieldType::String: {
        QString s = v.asString();
        // Text longer than the declared size is cut to it without an error.
        if (size_ > 0 && s.size() > size_) s.truncate(size_);
        return Value(s);
    }
    case FieldType::DateTime:
        return Value(v.asDateTime());
    case FieldType::Memo:
        return Value(v.asString());
    case FieldType::Blob:
        return v.type() == Value::Type::Bytes ? v : Value::bytes(v.asBytes());
    }
    return v;
}

// An integer with a format goes through Currency::fromInt to use formatFloat's currency form. A
// value that cannot be converted is shown as its plain string instead of throwing.
QString Field::displayTextOf(const Value& v) const
{
    if (v.isNull()) return {};
    try {
        const QString& fmt = format_;
        switch (type_) {
        case FieldType::Integer:
            return fmt.isEmpty() ? QString::number(v.asInt64()) : formatFloat(fmt, Currency::fromInt(v.asInt64()));
        case FieldType::Float:
            return fmt.isEmpty() ? numberText(v.asDouble()) : formatFloat(fmt, v.asDouble());
        case FieldType::Currency:
            return fmt.isEmpty() ? numberText(v.asCurrency()) : formatFloat(fmt, v.asCurrency());
        case FieldType::DateTime:
            return fmt.isEmpty() ? dateTimeToStr(v.asDateTime()) : v.asDateTime().toString(fmt);
        case FieldType::Blob:
            return QStringLiteral("(BLOB)");
        default:
            return v.asString();
        }
    } catch (const ConvertError&) {
        return v.asString();
    }
}

} // namespace fw
