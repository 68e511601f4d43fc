#pragma once

#include "ComboEdit.h"
#include "widgets/DataControl.h"

#include <QKeyEvent>

// A combo edit bound to one field through the framework's data link: what the
// data-aware date and calculator edits share. Typing is off until the data set
// is in edit mode (the first key that changes the text, a paste or a value from
// the drop-down puts a browsing data set into edit mode); the button works
// while the edit is read-only. Edit is the combo edit it extends.
template <class Edit>
class TDBComboEdit : public Edit, public fw::DataControl {
public:
    explicit TDBComboEdit(QWidget* parent) : Edit(parent), fw::DataControl(this)
    {
        link_.onDataChange = [this] { LoadFromField(); };
        link_.onEditingChange = [this] { FollowEditing(); };
        link_.onUpdateData = [this] { StoreToField(); };
        TCustomComboEdit::SetReadOnly(true);
        this->FButtonAlways = true;
    }

    // The link's read-only flag; the edit's own one follows the data set's editing state.
    bool ReadOnly() const { return link_.readOnly(); }
    void SetReadOnly(bool v)
    {
        link_.setReadOnly(v);
        ShowLinkReadOnly();
    }

    bool ReadOnlyState() const override { return !link_.canModify(); }
    bool EditCanModify() const override { return startChange(); }

    virtual void LoadFromField() = 0;
    virtual void FollowEditing()
    {
        TCustomComboEdit::SetReadOnly(!link_.editing());
        ShowLinkReadOnly();
    }
    virtual void StoreToField() = 0;

protected:
    // An edit whose value may never change now looks so.
    void ShowLinkReadOnly() { this->ShowReadOnlyLook(link_.showsReadOnly()); }

    // A value chosen in the drop-down: written into the field with write, or the
    // field cleared when the value is empty. One the field refuses is told.
    void TakeIntoField(bool empty, const std::function<void(fw::Field&)>& write)
    {
        fw::Field* f = field();
        if (!f || !link_.editing()) return;
        try {
            if (empty) f->clear();
            else write(*f);
        } catch (...) {
            ReportControlException(this, std::current_exception());
            return;
        }
        this->FDropShown = this->FDropDown && this->FDropDown->isVisible();
        this->Change();
    }

    void KeyDown(QKeyEvent* e, bool& handled) override
    {
        Edit::KeyDown(e, handled);
        if (handled || this->PopupVisible() || ReadOnly()) return;
        const bool shiftInsert = e->key() == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier);
        // A refused edit mode drops the key.
        if (e->key() == Qt::Key_Delete || shiftInsert || e->matches(QKeySequence::Paste)
            || e->matches(QKeySequence::Cut))
            if (!EditCanModify()) handled = true;
    }

    // Leaving the edit: check (the edit's own check of its text) and write the
    // field. When that throws, the edit keeps the focus with its text selected
    // and the error is shown; false then, and the caller does not finish the exit.
    bool WriteOnExit(QFocusEvent* e, const std::function<void()>& check)
    {
        if (!fw::leavesControl(e->reason()) || this->PopupVisible()) return true;
        const auto select = [this, e] {
            this->TCustomComboEdit::focusOutEvent(e);
            if (this->FDirectInput) this->selectAll();
        };
        return writeOnExit(select, check, [this](std::exception_ptr err) {
            ReportControlException(this, err);
            this->setFocus(Qt::OtherFocusReason);
        });
    }
};
