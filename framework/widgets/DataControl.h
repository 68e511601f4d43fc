#pragma once

#include "FieldDataLink.h"

#include <functional>

class QWidget;

namespace fw {

// What every data-aware control shares: its link to one field of a data
// source's data set, the calls that bind it, and the steps of a change the
// user makes in it. The control binds the link's handlers to its own showing
// (onDataChange), following the editing state (onEditingChange) and storing
// (onUpdateData), and builds its keys and focus on the steps below.
class DataControl {
public:
    void setDataSource(DataSource* source) { link_.setDataSource(source); }
    DataSource* dataSource() const { return link_.dataSource(); }
    void setDataField(const QString& name) { link_.setFieldName(name); }
    const QString& dataField() const { return link_.fieldName(); }
    Field* field() const { return link_.field(); }
    FieldDataLink& dataLink() const { return link_; }

protected:
    explicit DataControl(QWidget* control) : control_(control) {}
    ~DataControl() = default;
    DataControl(const DataControl&) = delete;
    DataControl& operator=(const DataControl&) = delete;

    // A data source and a field are set: the control stands for the field.
    bool bound() const { return link_.bound(); }
    // Shows whether the value can change at all now (see FieldDataLink::showsReadOnly).
    void showReadOnlyLook() const { showReadOnly(control_, link_.showsReadOnly()); }
    // The user starts a change: a browsing data set goes into edit mode, a refusal
    // is shown, and false means the change is dropped.
    bool startChange() const { return link_.editing() || link_.tryEdit(); }
    // The text of a browsing record changed without a key the control saw (a
    // paste from the menu, a drop): the data set goes into edit mode and the
    // text stays as changed, also over the defaults of a row inserted for it.
    // False when refused; the control then shows the field again.
    bool startTextChange(const std::function<QString()>& text, const std::function<void(const QString&)>& setText);
    // The control holds a value the field does not have yet; with now, it goes
    // into the field at once. False when the field refused it (shown).
    bool noteChange(bool now = false) const;
    // The focus leaves the control holding a value not yet in the field: it is
    // checked (when a check is given) and written. A refusal is shown (through
    // report, when given), the control's text selected with selectText, and the
    // control takes the focus back once the focus change is over. False then.
    bool writeOnExit(const std::function<void()>& selectText, const std::function<void()>& check = {},
                     const std::function<void(std::exception_ptr)>& report = {}) const;

    mutable FieldDataLink link_;

private:
    QWidget* control_;
};

} // namespace fw
