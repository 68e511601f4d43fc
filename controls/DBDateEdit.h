#pragma once

#include "DBComboEdit.h"
#include "DateEdit.h"

// A date edit bound to a date field. It shows the field's date and keeps the
// field's time of day when it writes a new date; an empty date clears the field.
// The date can change only while the data set is in edit or insert mode and
// neither the edit nor the field is read-only; the first key or a date chosen
// in the calendar puts a browsing data set into edit mode.
class TDBDateEdit : public TDBComboEdit<TCustomDateEdit> {
    Q_OBJECT
public:
    explicit TDBDateEdit(QWidget* parent = nullptr);

    void SetDateAndSelect(const QDate& d) override;
    void RefreshDateMask() override;
    void RevertText();

    void LoadFromField() override;
    void FollowEditing() override;
    void StoreToField() override;
    void AcceptIntoField(TCustomDateEdit* sender, QDate& date, bool& accept);

protected:
    void TakePopupValue(const QVariant& value) override;
    void Change() override;
    void KeyPress(QChar& key, bool& handled) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // The field's date at d, keeping the time of day it holds now.
    QDateTime withFieldTime(const QDate& d) const;

    bool FLoading = false;    // the edit is setting its own text
    bool FWasEditing = false;
};
