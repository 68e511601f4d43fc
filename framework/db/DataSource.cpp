/*
 * Connects a DataSet to its listeners. Each source adds itself to the dataset's sources_ list, and
 * handle turns the dataset's events into Qt signals. Record moves and state changes are passed on
 * to the detail queries in details_. Update handlers, each with an owner, run on every
 * UpdateRecord event. The master-detail functions at the end let a dataset write its details'
 * pending rows before it moves, and reopen those details after a write.
 */
#include "DataSource.h"

#include "Query.h"

namespace fw {

DataSource::DataSource(QObject* parent) : QObject(parent) {}

DataSource::DataSource(DataSet* ds, QObject* parent) : QObject(parent) { setDataSet(ds); }

// Takes this source out of the dataset's list, so the dataset keeps no pointer to a destroyed
// source.
DataSource::~DataSource()
{
    if (ds_) ds_->sources_.removeAll(QPointer<DataSource>(this));
}

void DataSource::setDataSet(DataSet* ds)
{
    if (ds == ds_) return;
    if (ds_) ds_->sources_.removeAll(QPointer<DataSource>(this));
    ds_ = ds;
    if (ds_) ds_->sources_.append(QPointer<DataSource>(this));
    // All four signals fire on a change of dataset, so every view refreshes its state, data and
    // whole record (a null field).
    emit dataSetChanged();
    emit stateChanged();
    emit dataChanged();
    emit recordChanged(nullptr);
}

void DataSource::setEnabled(bool on)
{
    if (on == enabled_) return;
    enabled_ = on;
    emit stateChanged();
    emit dataChanged();
    emit recordChanged(nullptr);
}

DataSetState DataSource::state() const
{
    return live() ? ds_->state() : DataSetState::Inactive;
}

void DataSource::addUpdateHandler(QObject* owner, std::function<void()> handler)
{
    updateHandlers_.emplace_back(QPointer<QObject>(owner), std::move(handler));
}

void DataSource::removeUpdateHandlers(QObject* owner)
{
    // Also drops entries whose owner has been destroyed, which the QPointer shows as null.
    std::erase_if(updateHandlers_, [owner](const auto& h) { return h.first == owner || !h.first; });
}

void DataSource::recordMoved()
{
    emit recordChanged(nullptr);
    // Works on a copy, since a detail's reaction to the move may change details_.
    const QList<QPointer<Query>> details = details_;
    for (const auto& q : details)
        if (q) q->masterRecordChanged();
}

void DataSource::handle(int event, int row, Field* field)
{
    if (!live()) return;
    using E = DataSet::Event;
    switch (E(event)) {
    case E::State: {
        emit stateChanged();
        const QList<QPointer<Query>> details = details_;
        for (const auto& q : details)
            if (q) q->masterStateChanged();
        break;
    }
    case E::Data:
        emit dataChanged();
        recordMoved();
        break;
    case E::RowInserted: emit rowInserted(row); break;
    case E::RowRemoved: emit rowRemoved(row); break;
    case E::RowChanged:
        emit rowChanged(row);
        // Only a change to the current row counts as a record move for the details.
        if (row == ds_->currentRow()) recordMoved();
        break;
    case E::Current:
        emit currentChanged(row);
        recordMoved();
        break;
    case E::FieldSet: emit recordChanged(field); break;
    case E::UpdateRecord: {
        emit updateRecord();
        // Dead owners are dropped first. The loop then runs over a copy, so a handler that adds or
        // removes handlers does not disturb it.
        std::erase_if(updateHandlers_, [](const auto& h) { return !h.first; });
        const auto handlers = updateHandlers_;
        for (const auto& h : handlers)
            if (h.first && h.second) h.second();
        break;
    }
    }
}

// ---------------------------------------------------------------- master-detail

void DataSet::postDetails()
{
    // Copies sources_ before the loop. Each active detail posts or cancels its pending row; a
    // failure propagates to the caller.
    for (const QPointer<DataSource>& src : QList<QPointer<DataSource>>(sources_)) {
        if (!src) continue;
        const QList<QPointer<Query>> details = src->details_;
        for (const QPointer<Query>& q : details)
            if (q && q->active()) q->checkBrowseMode();
    }
}

// Lists the details that are active now. The returned function reopens those that have since
// closed, skipping any that were destroyed.
std::function<void()> DataSet::openDetailsAgain() const
{
    QList<QPointer<Query>> open;
    for (const QPointer<DataSource>& src : sources_)
        if (src)
            for (const QPointer<Query>& q : src->details_)
                if (q && q->active()) open << q;
    return [open] {
        for (const QPointer<Query>& q : open)
            if (q && !q->active()) q->open();
    };
}

} // namespace fw
