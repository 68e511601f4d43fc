/*
 * Holds the fetched rows of a data set and serves their fields, navigation, refresh and the grid
 * view over them. Rows come from the subclass's fetchRows, are packed into arena_ and kept in
 * all_, while view_ lists the indexes into all_ of the rows shown; cur_ and insertPos_ are
 * positions in view_. Values are read through RowRef, which points either at the edit buffer or at
 * a stored packed row, and each field reads a slot there, with data columns first and calculated
 * fields after them. HandlerScope temporarily swaps the active record and state so a handler works
 * on a given row. Changes reach views and data sources through event().
 */
#include "DataSet.h"

#include "DataSource.h"

#include <algorithm>

namespace fw {

namespace {

// Boolean columns become Integer fields and FixedText becomes String. The final return covers a
// kind outside the listed enumerators.
FieldType typeOf(FieldKind k)
{
    switch (k) {
    case FieldKind::Integer: case FieldKind::Boolean: return FieldType::Integer;
    case FieldKind::Double: return FieldType::Float;
    case FieldKind::Numeric: return FieldType::Currency;
    case FieldKind::Text: case FieldKind::FixedText: return FieldType::String;
    case FieldKind::DateTime: return FieldType::DateTime;
    case FieldKind::TextBlob: return FieldType::Memo;
    case FieldKind::Binary: return FieldType::Blob;
    }
    return FieldType::String;
}

// Names are trimmed and empty items dropped, so "A; B;;C" gives A, B and C, and stray separators
// never yield an empty name.
QStringList splitNames(const QString& names)
{
    QStringList out;
    for (const QString& n : names.split(';'))
        if (!n.trimmed().isEmpty()) out << n.trimmed();
    return out;
}

} // namespace

// ---------------------------------------------------------------- DataSet: basics

DataSet::DataSet(QObject* parent) : QObject(parent) {}

DataSet::~DataSet() = default;

// While HandlerScope runs a handler, its temporary state (CalcFields or Filter) is reported
// instead of the real one.
DataSetState DataSet::state() const { return tempState_ ? *tempState_ : state_; }

InternalError DataSet::error(const QString& message) const
{
    return InternalError(objectName().isEmpty() ? message : objectName() + ": " + message);
}

void DataSet::checkActive() const
{
    if (!active()) throw error("Cannot perform this operation on a closed dataset");
}

void DataSet::checkInactive() const
{
    if (active()) throw error("Cannot perform this operation on an open dataset");
}

void DataSet::event(Event e, int row, Field* field)
{
    // With controls disabled nothing is emitted and no data source is called; enableControls makes
    // up for this afterwards with broad State and Data events.
    if (controlsDisabled()) return;
    switch (e) {
    case Event::State: emit stateChanged(); break;
    case Event::Data: emit dataChanged(); break;
    case Event::RowInserted: emit rowInserted(row); break;
    case Event::RowRemoved: emit rowRemoved(row); break;
    case Event::RowChanged: emit rowChanged(row); break;
    case Event::Current: emit currentChanged(row); break;
    case Event::FieldSet: emit fieldChanged(field); break;
    case Event::UpdateRecord: emit updateRecordRequested(); break;
    }
    // The list is iterated as a copy, so a source that registers or unregisters inside handle()
    // does not disturb the loop. Entries whose source was destroyed are null and skipped.
    const QList<QPointer<DataSource>> sources = sources_;
    for (const auto& src : sources)
        if (src) src->handle(int(e), row, field);
}

void DataSet::enableControls()
{
    // A call with the count already at zero does nothing. Only the call taking the count from 1 to
    // 0 notifies: after two disableControls, the first enableControls drops the count to 1 and
    // returns, and the second fires State then Data.
    if (disableCount_ == 0 || --disableCount_ > 0) return;
    event(Event::State);
    event(Event::Data);
}

// ---------------------------------------------------------------- fields

QList<Field*> DataSet::fields() const
{
    QList<Field*> out;
    out.reserve(qsizetype(fields_.size()));
    for (const auto& f : fields_) out << f.get();
    return out;
}

Field* DataSet::findField(const QString& name) const
{
    auto scan = [&]() -> Field* {
        for (const auto& f : fields_)
            if (f->name_.compare(name, Qt::CaseInsensitive) == 0) return f.get();
        return nullptr;
    };
    if (Field* f = scan()) return f;
    // Only a closed data set that has no data columns yet gets a chance to describe its fields
    // through autoDescribe before the second scan. An open one just returns null for an unknown
    // name.
    if (dataColumns_ == 0 && !active()) {
        const_cast<DataSet*>(this)->autoDescribe();
        return scan();
    }
    return nullptr;
}

Field& DataSet::fieldByName(const QString& name) const
{
    if (Field* f = findField(name)) return *f;
    throw error(QString("Field '%1' not found").arg(name));
}

QList<Field*> DataSet::resolveFields(const QString& names) const
{
    QList<Field*> out;
    // Throws at the first unknown name, so the result lists every named field, in the order given.
    for (const QString& n : splitNames(names)) out << &fieldByName(n);
    return out;
}

Field& DataSet::addLookupField(const QString& name, const QString& keyFields, DataSet* lookupDataSet,
                               const QString& lookupKeyFields, const QString& lookupResultField, int size)
{
    // Lookup fields get no slot; their value is computed in valueOf from the key fields.
    checkInactive();
    for (const auto& f : fields_)
        if (f->name_.compare(name, Qt::CaseInsensitive) == 0)
            throw error(QString("Duplicate field name '%1'").arg(name));
    std::unique_ptr<Field> f(new Field(this, name, Field::Kind::Lookup, FieldType::String, size));
    f->keyFields_ = keyFields;
    f->lookupDs_ = lookupDataSet;
    f->lookupKeys_ = lookupKeyFields;
    f->lookupResult_ = lookupResultField;
    fields_.push_back(std::move(f));
    // Bumping fieldsVersion_ makes lookup fields re-resolve their cached key field pointers in
    // valueOf.
    ++fieldsVersion_;
    return *fields_.back();
}

Field& DataSet::addCalcField(const QString& name, FieldType type, int size)
{
    checkInactive();
    for (const auto& f : fields_)
        if (f->name_.compare(name, Qt::CaseInsensitive) == 0)
            throw error(QString("Duplicate field name '%1'").arg(name));
    std::unique_ptr<Field> f(new Field(this, name, Field::Kind::Calculated, type, size));
    // The new calculated field goes after the data columns and the earlier calculated fields: with
    // 5 data columns and 2 calculated fields it gets slot 7. defineFields renumbers these slots at
    // each fetch.
    f->slot_ = dataColumns_ + calcCount_++;
    fields_.push_back(std::move(f));
    ++fieldsVersion_;
    return *fields_.back();
}

void DataSet::defineFields(const std::vector<ColumnInfo>& columns)
{
    std::vector<std::unique_ptr<Field>> next;
    next.reserve(columns.size() + fields_.size());
    auto taken = [&](const QString& n) {
        for (const auto& f : next)
            if (f->name_.compare(n, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& c = columns[i];
        // The column's name is used when present, otherwise its field.
        const QString base = c.name.isEmpty() ? c.field : c.name;
        QString name = base;
        // Duplicate names get a numbered suffix: three columns named ID become ID, ID_1 and ID_2.
        for (int k = 1; taken(name); ++k) name = base + "_" + QString::number(k);
        std::unique_ptr<Field> f;
        // An existing data field of the same name is reused, so its address and display settings
        // survive a reopen. The moved-from entry becomes null, so it cannot be taken twice and the
        // loop further down skips it.
        for (auto& old : fields_)
            if (old && old->kind_ == Field::Kind::Data && old->name_.compare(name, Qt::CaseInsensitive) == 0) {
                f = std::move(old);
                break;
            }
        const FieldType type = typeOf(c.kind);
        // Strings take their character length, currency its scale negated (scale 2 gives -2), and
        // other types 0.
        const int size = type == FieldType::String ? c.charLength
                       : type == FieldType::Currency ? -c.scale : 0;
        // required is derived only for a new field, so a setRequired made on a reused field is
        // kept.
        if (!f) {
            f.reset(new Field(this, name, Field::Kind::Data, type, size));
            // Computed columns (no relation) are never required.
            f->required_ = !c.nullable && !c.relation.isEmpty();
        }
        // Type, size, slot and origin are refreshed even on a reused field, since the statement's
        // columns may differ from the last fetch.
        f->type_ = type;
        f->size_ = size;
        f->slot_ = int(i);
        f->table_ = c.relation;
        f->column_ = c.relation.isEmpty() ? QString() : c.field;
        next.push_back(std::move(f));
    }
    int calc = 0;
    for (auto& old : fields_) {
        if (!old || old->kind_ == Field::Kind::Data) continue;
        if (taken(old->name_)) throw error(QString("Duplicate field name '%1'").arg(old->name_));
        // Calculated slots are renumbered after the new column count; lookup fields keep slot -1.
        if (old->kind_ == Field::Kind::Calculated) old->slot_ = int(columns.size()) + calc++;
        next.push_back(std::move(old));
    }
    fields_ = std::move(next);
    dataColumns_ = int(columns.size());
    calcCount_ = calc;
    ++fieldsVersion_;
}

QString DataSet::keyFields() const
{
    if (!keyFields_.isEmpty()) return keyFields_;
    // Without an explicit key the first field is used, but only if it is a data field; with no
    // data columns the result is empty.
    if (!fields_.empty() && fields_.front()->kind_ == Field::Kind::Data) return fields_.front()->name_;
    return {};
}

QStringList DataSet::keyNames() const
{
    return splitNames(keyFields());
}

// ---------------------------------------------------------------- values

Value DataSet::RowRef::at(int slot) const
{
    // A packed row takes precedence. Buffer slots outside its size read as NULL.
    if (packed) return packed->value(slot);
    return buffer && slot >= 0 && slot < int(buffer->size()) ? (*buffer)[size_t(slot)] : Value();
}

DataSet::RowRef DataSet::activeValues() const
{
    // A context set by HandlerScope wins, so calc and filter handlers see the row being processed
    // rather than the current one.
    if (context_) return context_;
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return &buffer_;
    // Only Browse with a valid cur_ reads a stored row; otherwise the empty RowRef makes every
    // field NULL.
    if (state_ == DataSetState::Browse && cur_ >= 0 && cur_ < int(view_.size()))
        return &all_[size_t(view_[size_t(cur_)])].values;
    return {};
}

DataSet::RowRef DataSet::oldValues() const
{
    if (context_) return context_;
    // A row being inserted has nothing stored yet, so old values are NULL.
    if (state_ == DataSetState::Insert) return {};
    if (active() && cur_ >= 0 && cur_ < int(view_.size())) return &all_[size_t(view_[size_t(cur_)])].values;
    return {};
}

DataSet::RowRef DataSet::rowValues(int row) const
{
    // Grid rows include the pending insert at insertPos_, and the rows after it shift down by one.
    // With insertPos_ 2, grid row 3 reads view row 2.
    if (state_ == DataSetState::Insert) {
        if (row == insertPos_) return &buffer_;
        if (row > insertPos_) --row;
    } else if (state_ == DataSetState::Edit && row == cur_) {
        return &buffer_;
    }
    if (row < 0 || row >= int(view_.size())) return {};
    return &all_[size_t(view_[size_t(row)])].values;
}

Value DataSet::valueOf(const Field& f, RowRef values) const
{
    if (!values) return {};
    if (f.kind_ != Field::Kind::Lookup) return values.at(f.slot_);
    DataSet* target = f.lookupDs_;
    if (!target || !target->active()) return {};
    // Key field pointers are cached per lookup field and resolved again only after the fields were
    // redefined.
    if (f.keyRefsVersion_ != fieldsVersion_) {
        f.keyRefs_.clear();
        for (Field* k : resolveFields(f.keyFields_)) f.keyRefs_ << k;
        f.keyRefsVersion_ = fieldsVersion_;
    }
    QList<Value> keys;
    for (const Field* k : f.keyRefs_) {
        Value v = valueOf(*k, values);
        // Any NULL key part gives NULL without asking the target data set.
        if (v.isNull()) return {};
        keys << v;
    }
    return target->lookupIndexed(f.lookupKeys_, keys, f.lookupResult_);
}

QString DataSet::textOf(const Field& f, RowRef values) const
{
    return f.displayTextOf(valueOf(f, values));
}


Value DataSet::valueAt(int row, const Field& f) const { return valueOf(f, rowValues(row)); }

QString DataSet::displayTextAt(int row, const Field& f) const { return textOf(f, rowValues(row)); }

void DataSet::setFieldValue(Field& f, const Value& v)
{
    if (f.kind_ == Field::Kind::Lookup) throw error(QString("Field '%1' cannot be modified").arg(f.name_));
    // In CalcFields state only calculated fields may be set, and they are written into the row
    // being computed, not into buffer_.
    if (tempState_ == DataSetState::CalcFields) {
        if (f.kind_ != Field::Kind::Calculated || !calcTarget_)
            throw error("Dataset not in edit or insert mode");
        (*calcTarget_)[size_t(f.slot_)] = f.convert(v);
        return;
    }
    // Any other temporary state, such as Filter, refuses the write.
    if (tempState_ || (state_ != DataSetState::Edit && state_ != DataSetState::Insert))
        throw error("Dataset not in edit or insert mode");
    if (f.readOnly_) throw error(QString("Field '%1' cannot be modified").arg(f.name_));
    buffer_[size_t(f.slot_)] = f.convert(v);
    // While inNewRecord_ is set, setting a field does not mark the row modified.
    if (!inNewRecord_) modified_ = true;
    // Only a change to a data field recomputes the calculated fields.
    if (f.kind_ == Field::Kind::Data) computeCalcFields(buffer_);
    // The row reported is currentRow(), which is insertPos_ during an insert.
    event(Event::FieldSet, currentRow(), &f);
}

// The previous context, target and temporary state are saved, so scopes nest and each restores
// exactly what it found.
DataSet::HandlerScope::HandlerScope(DataSet& ds, RowRef values, DataSetState state, std::vector<Value>* target)
    : ds_(ds), context_(ds.context_), target_(ds.calcTarget_), temp_(ds.tempState_)
{
    ds.context_ = values;
    ds.calcTarget_ = target;
    ds.tempState_ = state;
}

DataSet::HandlerScope::~HandlerScope()
{
    ds_.context_ = context_;
    ds_.calcTarget_ = target_;
    ds_.tempState_ = temp_;
}

void DataSet::computeCalcFields(std::vector<Value>& values)
{
    if (!onCalcFields || calcCount_ == 0) return;
    // Calculated slots are reset to NULL first, so a field the handler does not set is never left
    // stale.
    for (int i = dataColumns_; i < rowWidth() && i < int(values.size()); ++i) values[size_t(i)] = Value();
    // The same vector is both context and target: the handler reads this row's data fields, and
    // its calculated values land in that row.
    const HandlerScope scope(*this, &values, DataSetState::CalcFields, &values);
    onCalcFields(*this);
}

// ---------------------------------------------------------------- the rows held

void DataSet::loadRows()
{
    // Rows are packed as they arrive, straight into the arena, so a large
    // fetch never holds its values twice. With calculated fields they go to a
    // first arena and are packed again with their values once the fetch is
    // over, as the handler may read the database.
    RowArena arena;
    RowArena fetched;
    std::vector<Row> rows;
    RowSink sink;
    bool calc = false;
    sink.columns = [&](const std::vector<ColumnInfo>& columns) {
        defineFields(columns);
        // Decided once the columns are known, because defineFields sets calcCount_.
        calc = onCalcFields && calcCount_ > 0;
    };
    sink.rows = [&](Statement& s) {
        RowPacker packer(calc ? &fetched : &arena);
        // The calculated slots are padded with NULLs: 4 statement columns and 2 calculated fields
        // add 2 NULLs, so every packed row holds rowWidth values.
        const int missing = rowWidth() - s.columnCount();
        while (s.fetch()) {
            s.pack(packer);
            for (int i = 0; i < missing; ++i) packer.addNull();
            // Each row gets a fresh id; ids start at 1 and only grow, which bookmarks rely on.
            rows.push_back(Row{packer.take(), nextId_++});
        }
    };
    // If fetchRows throws, only the locals are lost; all_ and arena_ still hold the previous rows.
    fetchRows(sink);
    if (calc) {
        RowPacker packer(&arena);
        for (Row& row : rows) {
            // Each row is unpacked, its calculated fields are computed and it is repacked into the
            // final arena. The first arena is freed when the function returns.
            std::vector<Value> values = row.values.values();
            computeCalcFields(values);
            for (const Value& v : values) packer.add(v);
            row.values = packer.take();
        }
    }
    // The old rows go before the arena that holds them.
    all_ = std::move(rows);
    arena_ = std::move(arena);
    touch();
    rebuildView();
}


int DataSet::findRow(quint64 id) const
{
    for (size_t i = 0; i < view_.size(); ++i)
        if (all_[size_t(view_[i])].id == id) return int(i);
    return -1;
}

QList<Value> DataSet::keyValues(const QList<Field*>& keys, RowRef values) const
{
    QList<Value> out;
    for (const Field* k : keys) out << valueOf(*k, values);
    return out;
}


// ---------------------------------------------------------------- open, close, refresh

void DataSet::open()
{
    // Opening an open data set does nothing, and no handler fires.
    if (active()) return;
    if (beforeOpen) beforeOpen(*this);
    try {
        loadRows();
    } catch (...) {
        // On failure no rows are kept, the subclass cleans up, the state stays Inactive and the
        // exception propagates.
        all_.clear();
        view_.clear();
        arena_ = {};
        afterCloseCleanup();
        throw;
    }
    state_ = DataSetState::Browse;
    // The first row becomes current, and bof is set even then; eof is set only when there are no
    // rows.
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    modified_ = false;
    event(Event::State);
    event(Event::Data);
    if (afterOpen) afterOpen(*this);
    if (!isEmpty() && afterScroll) afterScroll(*this);
}

void DataSet::close()
{
    if (!active()) return;
    if (beforeClose) beforeClose(*this);
    if (!active()) return;           // a handler closed it already
    state_ = DataSetState::Inactive;
    buffer_.clear();
    insertPos_ = -1;
    modified_ = false;
    uncertainInsert_ = false;
    uncertainDelete_ = 0;
    // Swapping with empty vectors releases their memory too, and all_ is emptied before arena_ is
    // reset.
    std::vector<Row>().swap(all_);
    arena_ = {};
    std::vector<int>().swap(view_);
    cur_ = -1;
    bof_ = eof_ = true;
    touch();
    afterCloseCleanup();
    event(Event::State);
    event(Event::Data);
    if (afterClose) afterClose(*this);
}

void DataSet::refresh()
{
    checkActive();
    // A pending edit is posted or cancelled before the rows are re-read.
    checkBrowseMode();
    const QList<Field*> keys = resolveFields(keyFields());
    const RowRef current = activeValues();
    // The key is read before loadRows, which replaces the rows the current values point into.
    const QList<Value> key = current ? keyValues(keys, current) : QList<Value>();
    loadRows();
    int at = -1;
    // Fields are resolved again because loadRows may have redefined them.
    if (!key.isEmpty()) at = findMatch(resolveFields(keyFields()), key, {});
    // When the key is gone, cur_ is clamped to the last row: cur_ 7 with 5 rows gives 4.
    if (at < 0) at = std::min(cur_, int(view_.size()) - 1);
    if (at < 0 && !view_.empty()) at = 0;
    cur_ = at;
    bof_ = eof_ = view_.empty();
    event(Event::Data);
}

void DataSet::refreshRecord()
{
    checkActive();
    checkBrowseMode();
    if (cur_ < 0) return;
    const QStringList names = keyNames();
    const QList<Field*> keys = resolveFields(keyFields());
    Row& row = all_[size_t(view_[size_t(cur_)])];
    auto fresh = fetchRecord(names, keyValues(keys, &row.values));
    if (!fresh) throw UserError("Запись не найдена: её удалил другой пользователь или изменил её ключ.");
    // The fetched row must match the data columns exactly; it is then widened to rowWidth so
    // calculated fields can be filled.
    if (int(fresh->size()) != dataColumns_) throw error("The statement returned other columns");
    fresh->resize(size_t(rowWidth()));
    computeCalcFields(*fresh);
    row.values = PackedRow::fromValues(*fresh);
    touch();
    event(Event::RowChanged, cur_);
}


// ---------------------------------------------------------------- navigation

void DataSet::first()
{
    checkBrowseMode();
    if (beforeScroll) beforeScroll(*this);
    // The scroll events and the Current notification fire even when the first row was already
    // current.
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    notifyCurrent();
    if (afterScroll) afterScroll(*this);
}

void DataSet::last()
{
    checkBrowseMode();
    if (beforeScroll) beforeScroll(*this);
    cur_ = int(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
    notifyCurrent();
    if (afterScroll) afterScroll(*this);
}

int DataSet::moveBy(int distance)
{
    checkBrowseMode();
    if (beforeScroll) beforeScroll(*this);
    int moved = 0;
    // Moving towards an edge already reached changes nothing and returns 0, but the scroll
    // handlers still run.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = eof_ = false;
        const int n = int(view_.size());
        int target = cur_ + distance;
        // Clamping sets the edge flag: from row 3 of 5, moveBy(10) stops at 4, sets eof and
        // returns 1.
        if (target >= n) { target = n - 1; eof_ = true; }
        if (target < 0) { target = n > 0 ? 0 : -1; bof_ = true; }
        if (n == 0) bof_ = eof_ = true;
        moved = target - cur_;
        cur_ = target;
        if (moved != 0) notifyCurrent();
    }
    if (afterScroll) afterScroll(*this);
    return moved;
}


Bookmark DataSet::bookmark() const
{
    // There is no bookmark during an insert or without a current row. Ids start at 1, so a real
    // row never gives the null id 0.
    if (state_ == DataSetState::Insert || cur_ < 0 || cur_ >= int(view_.size())) return {};
    return {all_[size_t(view_[size_t(cur_)])].id};
}

bool DataSet::bookmarkValid(const Bookmark& b) const
{
    return !b.isNull() && active() && findRow(b.id) >= 0;
}

void DataSet::gotoBookmark(const Bookmark& b)
{
    checkActive();
    checkBrowseMode();
    if (beforeScroll) beforeScroll(*this);
    const int at = b.isNull() ? -1 : findRow(b.id);
    if (at < 0) throw error("Record not found");
    cur_ = at;
    bof_ = eof_ = false;
    notifyCurrent();
    if (afterScroll) afterScroll(*this);
}

int DataSet::rowCount() const
{
    // The unposted inserted row counts as one more grid row.
    return int(view_.size()) + (state_ == DataSetState::Insert ? 1 : 0);
}

int DataSet::currentRow() const
{
    return state_ == DataSetState::Insert ? insertPos_ : cur_;
}

RowState DataSet::rowState(int row) const
{
    if (state_ == DataSetState::Insert && row == insertPos_) return RowState::Inserted;
    if (state_ == DataSetState::Edit && row == cur_) return RowState::Edited;
    return RowState::Unchanged;
}

void DataSet::setCurrentRow(int row)
{
    checkActive();
    // Requests for the current row or for one out of range are ignored.
    if (row == currentRow() || row < 0 || row >= rowCount()) return;
    int viewRow = row;
    if (state_ == DataSetState::Insert && row > insertPos_) --viewRow;
    // The target's id is taken before checkBrowseMode, which may store or drop an inserted row and
    // shift view_; the row is then found again by id.
    const quint64 target = all_[size_t(view_[size_t(viewRow)])].id;
    checkBrowseMode();
    if (beforeScroll) beforeScroll(*this);
    const int at = findRow(target);
    if (at >= 0 && at != cur_) {
        cur_ = at;
        bof_ = eof_ = false;
        notifyCurrent();
    }
    if (afterScroll) afterScroll(*this);
}

void DataSet::storeInsertedRow(const std::vector<Value>& values)
{
    // The row goes into all_ before the row now at insertPos_, or at the end for an append. With
    // view_ {0,3,5} and insertPos_ 2, allPos is 5; the shift gives {0,3,6} and the insert gives
    // {0,3,5,6}.
    const int allPos = insertPos_ < int(view_.size()) ? view_[size_t(insertPos_)] : int(all_.size());
    all_.insert(all_.begin() + allPos, Row{PackedRow::fromValues(values), nextId_++});
    for (int& i : view_)
        if (i >= allPos) ++i;
    view_.insert(view_.begin() + insertPos_, allPos);
    cur_ = insertPos_;
    insertPos_ = -1;
    touch();
}

void DataSet::dropCurrentRow()
{
    const int removed = cur_;
    const int allPos = view_[size_t(cur_)];
    all_.erase(all_.begin() + allPos);
    view_.erase(view_.begin() + cur_);
    // Indexes past the removed row move down one. cur_ keeps its position, which now holds the
    // next row, or is clamped to the last row with eof set.
    for (int& i : view_)
        if (i > allPos) --i;
    touch();
    const int n = int(view_.size());
    bof_ = n == 0;
    eof_ = cur_ >= n;
    if (cur_ >= n) cur_ = n - 1;
    event(Event::RowRemoved, removed);
}

} // namespace fw
