#pragma once

#include "CalcEdit.h"
#include "DBComboEdit.h"

// A calculator edit bound to a number field. Money and quantities go into the
// field as fixed-point values, integers truncated; with ZeroEmpty a zero clears
// the field. Like every data-aware edit it changes the field only while the data
// set is in edit or insert mode and neither the edit nor the field is read-only.
class TBrDBCalcEdit : public TDBComboEdit<TBrCustomCalcEdit> {
    Q_OBJECT
public:
    explicit TBrDBCalcEdit(QWidget* parent = nullptr);

    bool DefaultParams() const { return FDefaultParams; }
    void SetDefaultParams(bool v);

    bool KeyAcceptable(QChar key) const override;
    QString DisplayText() const override;
    void RevertText();

    void LoadFromField() override;
    void StoreToField() override;
    void ApplyFieldParams();

protected:
    void TakePopupValue(const QVariant& value) override;
    void Change() override;
    void KeyPress(QChar& key, bool& handled) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool FDefaultParams = false;
};
