// DataSet: the client-side filter (filter text and onFilterRecord) over the rows held.
#include "DataSet.h"

#include "Filter.h"

namespace fw {

// The filter expression is checked first. onFilterRecord runs only for a row the expression
// accepted, inside a scope that puts the dataset into Filter state over that row, and it may clear
// accept.
bool DataSet::passesFilter(RowRef values)
{
    bool accept = true;
    if (filterExpr_)
        accept = filterExpr_->evaluate([&](const Field& f) { return valueOf(f, values); });
    if (accept && onFilterRecord) {
        const HandlerScope scope(*this, values, DataSetState::Filter);
        onFilterRecord(*this, accept);
    }
    return accept;
}

void DataSet::rebuildView()
{
    // With the filter off, or with neither an expression nor a handler, every held row goes into
    // the view.
    const bool filtering = filtered_ && (filterExpr_ || onFilterRecord);
    // Field names are bound again on each rebuild, so the expression refers to the dataset's
    // current fields.
    if (filtering && filterExpr_)
        filterExpr_->bind([this](const QString& n) -> const Field* { return &fieldByName(n); });
    // The new view is built aside, so a filter that throws leaves view_ as it was.
    std::vector<int> next;
    next.reserve(all_.size());
    for (size_t i = 0; i < all_.size(); ++i)
        if (!filtering || passesFilter(&all_[i].values)) next.push_back(int(i));
    view_ = std::move(next);
    touch();
}

void DataSet::setFilter(const QString& text)
{
    auto expr = FilterExpr::parse(text);
    // Inactive or unfiltered: the text is only stored and takes effect when filtering is switched
    // on. A parse error at the line above throws before anything is stored.
    if (!active() || !filtered_) {
        filterText_ = text;
        filterExpr_ = std::move(expr);
        return;
    }
    // A pending edit or insert is posted or cancelled before the set of visible rows changes.
    checkBrowseMode();
    const QString oldText = filterText_;
    auto oldExpr = filterExpr_;
    filterText_ = text;
    filterExpr_ = std::move(expr);
    // If the rebuild throws, the old text and expression come back.
    try {
        rebuildView();
    } catch (...) {
        filterText_ = oldText;
        filterExpr_ = oldExpr;
        throw;
    }
    afterFilterChange();
}

void DataSet::setFiltered(bool on)
{
    if (on == filtered_) return;
    if (!active()) {
        filtered_ = on;
        return;
    }
    checkBrowseMode();
    filtered_ = on;
    try {
        rebuildView();
    } catch (...) {
        filtered_ = !on;
        throw;
    }
    afterFilterChange();
}

void DataSet::refilter()
{
    if (!active()) return;
    checkBrowseMode();
    rebuildView();
    afterFilterChange();
}

void DataSet::afterFilterChange()
{
    // The cursor goes to the first visible row, or to -1 for an empty view.
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    // One "everything changed" for the views; the scroll events still run.
    disableControls();
    // enableControls must balance disableControls even when first throws.
    try {
        first();
    } catch (...) {
        enableControls();
        throw;
    }
    enableControls();
}

} // namespace fw
