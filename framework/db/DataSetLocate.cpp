// DataSet: finding rows by key values (locate) and reading another row's field (lookup).
#include "DataSet.h"

namespace fw {

namespace {

// A value as a key of the given field type: numbers of any kind compare by
// value, dates by their wall-clock time, texts exactly. A text that does not
// convert matches nothing a field of that type holds.
struct Key {
    // Null comes from a NULL value. Unmatched comes from a value that fails to convert or from an
    // invalid date-time.
    enum Kind { Null, Unmatched, Number, Date, Text } kind = Null;
    int64_t number = 0;     // Currency units; Julian day * msecs per day + msecs of the day
    QString text;

    bool operator==(const Key&) const = default;
};

// Integer, Float and Currency fields all compare as the scaled integer of a Currency. A double is
// converted with fromDouble, so an integer 5 and a double 5.0 give the same key.
Key keyOf(const Value& v, FieldType t)
{
    if (v.isNull()) return {};
    try {
        switch (t) {
        case FieldType::Integer: case FieldType::Float: case FieldType::Currency: {
            const Currency c = v.type() == Value::Type::Double ? Currency::fromDouble(v.asDouble())
                                                               : v.asCurrency();
            return {Key::Number, c.scaled(), {}};
        }
        case FieldType::DateTime: {
            const QDateTime d = v.asDateTime();
            if (!d.isValid()) return {Key::Unmatched, 0, {}};
            // Two date-times on the same day one second apart give numbers 1000 apart.
            return {Key::Date, d.date().toJulianDay() * 86400000 + d.time().msecsSinceStartOfDay(), {}};
        }
        default:
            return {Key::Text, 0, v.asString()};
        }
    } catch (const ConvertError&) {
        return {Key::Unmatched, 0, {}};
    }
}

// The key as text for the lookup indexes; empty for NULL.
QString keyText(const Value& v, FieldType t)
{
    // Each kind gets its own prefix, so the number 5 ("n5") and the text "5" ("s5") never collide.
    // Unmatched gets a fixed non-empty marker. NULL gives an empty string, which lookupIndexed
    // treats as an incomplete key.
    const Key k = keyOf(v, t);
    switch (k.kind) {
    case Key::Null: return {};
    case Key::Unmatched: return QStringLiteral("\x01");
    case Key::Number: return "n" + QString::number(k.number);
    case Key::Date: return "d" + QString::number(k.number);
    case Key::Text: return "s" + k.text;
    }
    return {};
}

} // namespace

// Returns the view position of the first matching row, or -1 if none matches. A NULL key matches
// only a NULL field value.
int DataSet::findMatch(const QList<Field*>& keys, const QList<Value>& values, LocateOptions options) const
{
    if (keys.size() != values.size()) throw error("The number of key values does not match the key fields");
    std::vector<Key> wanted;
    for (int k = 0; k < keys.size(); ++k) wanted.push_back(keyOf(values[k], keys[k]->type()));
    const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive
                                                                                  : Qt::CaseSensitive;
    // Any option at all switches String and Memo fields to plain text comparison. With PartialKey,
    // "Iv" matches "Ivanov". Other field types still compare by Key.
    const bool loose = options != LocateOptions();
    for (size_t i = 0; i < view_.size(); ++i) {
        const RowRef row = &all_[size_t(view_[i])].values;
        bool all = true;
        for (int k = 0; k < keys.size() && all; ++k) {
            const Value v = valueOf(*keys[k], row);
            const Value& key = values[k];
            if (key.isNull() || v.isNull()) {
                all = key.isNull() && v.isNull();
            } else if (loose && (keys[k]->type() == FieldType::String || keys[k]->type() == FieldType::Memo)) {
                const QString a = v.asString(), b = key.asString();
                all = options.testFlag(LocateOption::PartialKey) ? a.startsWith(b, cs)
                                                                 : a.compare(b, cs) == 0;
            } else {
                all = keyOf(v, keys[k]->type()) == wanted[size_t(k)];
            }
        }
        if (all) return int(i);
    }
    return -1;
}

bool DataSet::locate(const QString& keyFields, const Value& value, LocateOptions options)
{
    return locate(keyFields, QList<Value>{value}, options);
}

bool DataSet::locate(const QString& keyFields, const QList<Value>& values, LocateOptions options)
{
    checkActive();
    // beforeScroll runs before the pending edit is settled. When nothing matches, cur_ stays where
    // it was and afterScroll does not run.
    if (beforeScroll) beforeScroll(*this);
    checkBrowseMode();
    const int at = findMatch(resolveFields(keyFields), values, options);
    if (at < 0) return false;
    cur_ = at;
    bof_ = eof_ = false;
    notifyCurrent();
    if (afterScroll) afterScroll(*this);
    return true;
}

Value DataSet::lookup(const QString& keyFields, const Value& value, const QString& resultField) const
{
    return lookup(keyFields, QList<Value>{value}, resultField);
}

Value DataSet::lookup(const QString& keyFields, const QList<Value>& values, const QString& resultField) const
{
    return lookupIndexed(keyFields, values, resultField);
}

// Returns a null Value when the dataset is inactive, a key is NULL, or nothing matches. One index
// is built per key-name string, compared case-insensitively. It maps the joined key texts to view
// positions. All indexes are dropped whenever version_ differs from the version they were built
// for.
Value DataSet::lookupIndexed(const QString& keyNames, const QList<Value>& keys, const QString& resultName) const
{
    if (!active()) return {};
    if (indexedVersion_ != version_) {
        lookupIndexes_.clear();
        indexedVersion_ = version_;
    }
    LookupIndex* index = nullptr;
    for (auto& li : lookupIndexes_)
        if (li.keys.compare(keyNames, Qt::CaseInsensitive) == 0) { index = &li; break; }
    if (!index) {
        LookupIndex li;
        li.keys = keyNames;
        for (Field* f : resolveFields(keyNames)) li.fields << f;
        li.rows.reserve(qsizetype(view_.size()));
        for (size_t i = 0; i < view_.size(); ++i) {
            const RowRef row = &all_[size_t(view_[i])].values;
            QString k;
            bool complete = true;
            for (const Field* f : li.fields) {
                const QString t = keyText(valueOf(*f, row), f->type());
                // A row with a NULL in any key field stays out of the index.
                if (t.isEmpty()) { complete = false; break; }
                k += t;
                k += QChar(0x1F);
            }
            // If several rows share a key, the first in view order is kept, as findMatch would
            // find it.
            if (complete && !li.rows.contains(k)) li.rows.insert(k, int(i));
        }
        lookupIndexes_.push_back(std::move(li));
        index = &lookupIndexes_.back();
    }
    // The count is checked against the resolved key fields, after the index exists.
    if (keys.size() != index->fields.size())
        throw error("The number of key values does not match the key fields");
    QString k;
    for (int i = 0; i < keys.size(); ++i) {
        const QString t = keyText(keys[i], index->fields[i]->type());
        if (t.isEmpty()) return {};
        k += t;
        k += QChar(0x1F);
    }
    const auto it = index->rows.constFind(k);
    if (it == index->rows.constEnd()) return {};
    return valueOf(fieldByName(resultName), &all_[size_t(view_[size_t(it.value())])].values);
}

} // namespace fw
