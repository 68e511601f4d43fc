// DataSet: edit, insert, post, cancel and delete, each post or delete written at once.
#include "DataSet.h"

#include "CodePage.h"
#include "SavedWrite.h"

#include <algorithm>
#include <utility>

namespace fw {

void DataSet::setWrittenValue(Field& f, const Value& v)
{
    if ((state_ != DataSetState::Edit && state_ != DataSetState::Insert) || f.slot_ < 0
        || f.slot_ >= int(buffer_.size()))
        return;
    buffer_[size_t(f.slot_)] = v;
    takenOnWrite_ = true;
}

std::optional<std::vector<Value>> DataSet::fetchRecord(const QStringList&, const QList<Value>&)
{
    throw error("This dataset cannot re-read a record");
}

bool DataSet::writeRow(WriteKind)
{
    throw error("Cannot modify a read-only dataset");
}

void DataSet::checkBrowseMode()
{
    checkActive();
    // A detail's pending row is written before its master moves or writes; when
    // that fails, the master stays where it is and the typed values stay too.
    postDetails();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    updateRecord();
    if (modified_) post();
    else cancel();
}

void DataSet::updateRecord()
{
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        throw error("Dataset not in edit or insert mode");
    event(Event::UpdateRecord);
}

void DataSet::applyUpdates()
{
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) post();
}

void DataSet::edit()
{
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    if (view_.empty()) {
        insert();
        return;
    }
    if (!canModify()) throw error("Cannot modify a read-only dataset");
    if (beforeEdit) beforeEdit(*this);
    goneRow_ = 0;
    buffer_ = all_[size_t(view_[size_t(cur_)])].values.values();
    state_ = DataSetState::Edit;
    modified_ = false;
    event(Event::State);
    if (afterEdit) afterEdit(*this);
}

void DataSet::insert() { startInsert(false); }
void DataSet::append() { startInsert(true); }

void DataSet::startInsert(bool atEnd)
{
    checkBrowseMode();
    if (!canModify()) throw error("Cannot modify a read-only dataset");
    if (beforeInsert) beforeInsert(*this);
    if (beforeScroll) beforeScroll(*this);
    buffer_.assign(size_t(rowWidth()), Value());
    insertPos_ = atEnd || cur_ < 0 ? int(view_.size()) : cur_;
    state_ = DataSetState::Insert;
    modified_ = false;
    event(Event::RowInserted, insertPos_);
    event(Event::State);
    event(Event::Current, insertPos_);
    inNewRecord_ = true;
    try {
        if (onNewRecord) onNewRecord(*this);
        computeCalcFields(buffer_);
    } catch (...) {
        // A refused new row never stays: back to the row we came from.
        inNewRecord_ = false;
        const int pos = insertPos_;
        if (state_ == DataSetState::Insert) {
            buffer_.clear();
            insertPos_ = -1;
            state_ = DataSetState::Browse;
            modified_ = false;
            try {
                event(Event::RowRemoved, pos);
                event(Event::State);
                notifyCurrent();
            } catch (...) {
                // the original failure is the one to report
            }
        }
        throw;
    }
    inNewRecord_ = false;
    modified_ = false;
    bof_ = false;
    eof_ = atEnd;
    if (afterInsert) afterInsert(*this);
    if (afterScroll) afterScroll(*this);
}

void DataSet::settleUncertainInsert()
{
    if (!uncertainInsert_ || state_ != DataSetState::Insert) return;
    const QList<Field*> keys = resolveFields(keyFields());
    const QList<Value> key = keyValues(keys, &buffer_);
    if (keys.isEmpty() || std::any_of(key.begin(), key.end(), [](const Value& v) { return v.isNull(); })) {
        uncertainInsert_ = false;
        return;
    }
    auto stored = fetchRecord(keyNames(), key);
    uncertainInsert_ = false;
    if (!stored) return;
    if (int(stored->size()) != dataColumns_) throw error("The statement returned other columns");
    // Stored before the answer was lost: the row as stored, and what the user
    // typed since written to it as an edit; nothing, when he typed nothing.
    storedAlready_ = true;
    for (int i = 0; i < dataColumns_ && storedAlready_; ++i)
        storedAlready_ = (*stored)[size_t(i)] == buffer_[size_t(i)];
    stored->resize(size_t(rowWidth()));
    computeCalcFields(*stored);
    storeInsertedRow(*stored);
    state_ = DataSetState::Edit;
    modified_ = true;
    event(Event::State);
}

bool DataSet::settleUncertainDelete()
{
    if (uncertainDelete_ == 0 || cur_ < 0) return false;
    Row& row = all_[size_t(view_[size_t(cur_)])];
    if (row.id != uncertainDelete_) return false;
    const auto stored = fetchRecord(keyNames(), keyValues(resolveFields(keyFields()), &row.values));
    uncertainDelete_ = 0;
    return !stored;
}

void DataSet::post()
{
    checkActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    postDetails();
    updateRecord();
    settleUncertainInsert();
    const bool storedAlready = std::exchange(storedAlready_, false);
    bool inserting = false;
    bool committed = false;
    {
        const WriteBracket bracket(*this);
        if (beforePost && !storedAlready) beforePost(*this);
        if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;   // the handler cancelled
        inserting = state_ == DataSetState::Insert;
        for (const auto& f : fields_) {
            if (f->kind_ != Field::Kind::Data) continue;
            const Value& v = buffer_[size_t(f->slot_)];
            if (f->required_ && v.isNull())
                throw UserError(QString("Поле «%1» должно быть заполнено.").arg(f->displayLabel()));
            // A text typed or read from a file may hold what no column should get; a
            // value as read is written back as it is, whatever bytes it holds.
            if ((f->type_ == FieldType::String || f->type_ == FieldType::Memo) && !v.isNull()
                && (inserting || v.asString() != f->oldValue().asString()))
                if (const qsizetype at = cp1251::refusedAt(v.asString()); at >= 0)
                    throw CodePageError(v.asString(), at, f->displayLabel(), this, f->name_);
        }
        // Throws when the database refuses: the row stays in edit or insert with its values.
        takenOnWrite_ = false;
        commitCutOff_ = false;
        try {
            committed = storedAlready || writeRow(inserting ? WriteKind::Insert : WriteKind::Modify);
        } catch (const ConflictError& e) {
            if (e.isRowGone() && !inserting && state_ == DataSetState::Edit && cur_ >= 0)
                goneRow_ = all_[size_t(view_[size_t(cur_)])].id;
            throw;
        } catch (...) {
            if (inserting && state_ == DataSetState::Insert) uncertainInsert_ = commitCutOff_;
            throw;
        }
    }
    uncertainInsert_ = false;
    if (takenOnWrite_) computeCalcFields(buffer_);
    if (inserting) storeInsertedRow(buffer_);
    else all_[size_t(view_[size_t(cur_)])].values = PackedRow::fromValues(buffer_);
    buffer_.clear();
    insertPos_ = -1;
    state_ = DataSetState::Browse;
    modified_ = false;
    bof_ = eof_ = false;
    touch();
    // The row is saved: a detail reopened for it or an after-post handler that
    // fails from here on is told as a failed refresh, not as a failed save.
    const std::function<void()> reread = openDetailsAgain();
    try {
        event(Event::State);
        event(Event::RowChanged, cur_);
        if (afterPost) afterPost(*this);
    } catch (...) {
        if (committed) rethrowRefreshFailed("Запись сохранена.", reread);
        throw;
    }
}

void DataSet::cancel()
{
    checkActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    if (beforeCancel) beforeCancel(*this);
    const bool inserting = state_ == DataSetState::Insert;
    const int pos = insertPos_;
    buffer_.clear();
    insertPos_ = -1;
    state_ = DataSetState::Browse;
    modified_ = false;
    const quint64 gone = std::exchange(goneRow_, 0);
    if (!inserting && gone != 0 && cur_ >= 0 && all_[size_t(view_[size_t(cur_)])].id == gone) {
        dropCurrentRow();
        event(Event::State);
        notifyCurrent();
        if (afterCancel) afterCancel(*this);
        if (afterScroll) afterScroll(*this);
        return;
    }
    if (view_.empty()) {
        cur_ = -1;
        bof_ = eof_ = true;
    }
    uncertainInsert_ = false;
    if (inserting) event(Event::RowRemoved, pos);
    event(Event::State);
    if (!inserting && cur_ >= 0) event(Event::RowChanged, cur_);
    if (inserting) notifyCurrent();
    if (afterCancel) afterCancel(*this);
}

void DataSet::remove()
{
    checkActive();
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (view_.empty()) throw error("Cannot perform this operation on an empty dataset");
    if (!canModify()) throw error("Cannot modify a read-only dataset");
    postDetails();
    if (beforeDelete) beforeDelete(*this);
    if (beforeScroll) beforeScroll(*this);
    // The statement sees the row as stored, also when an edit was under way.
    const DataSetState was = state_;
    state_ = DataSetState::Browse;
    bool committed = false;
    commitCutOff_ = false;
    try {
        // A delete whose answer was lost with the connection may be done already.
        committed = settleUncertainDelete() || writeRow(WriteKind::Delete);
    } catch (...) {
        state_ = was;
        if (commitCutOff_) uncertainDelete_ = all_[size_t(view_[size_t(cur_)])].id;
        throw;
    }
    buffer_.clear();
    modified_ = false;
    const std::function<void()> reread = openDetailsAgain();
    try {
        dropCurrentRow();
        if (was != DataSetState::Browse) event(Event::State);
        notifyCurrent();
        if (afterDelete) afterDelete(*this);
        if (afterScroll) afterScroll(*this);
    } catch (...) {
        if (committed) rethrowRefreshFailed("Запись удалена.", reread);
        throw;
    }
}

} // namespace fw
