/*
 * Implements the date edit's side of the field link. LoadFromField copies the field's date into
 * the edit with FLoading set, so the Change this causes does not mark the link modified.
 * StoreToField parses the text and writes it back with the time of day the field already holds.
 * FollowEditing watches for the moment the data set enters edit mode and, with FDefaultToday,
 * fills a null field with the current moment. A value from the drop-down comes in through
 * TakePopupValue, and AcceptIntoField can veto a date. KeyPress filters typed keys, and
 * focusOutEvent runs the text check before the record is written.
 */
#include "DBDateEdit.h"

#include "VclUtils.h"

#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QTimer>

TDBDateEdit::TDBDateEdit(QWidget* parent) : TDBComboEdit(parent)
{
    // Every date the edit is about to accept goes through AcceptIntoField, which can turn it down
    // when the data set cannot change.
    OnAcceptDate = [this](TCustomDateEdit* sender, QDate& date, bool& accept) {
        AcceptIntoField(sender, date, accept);
    };
    // The mask is built first and the field's value is then loaded, so the text matches the field
    // from the start.
    RefreshDateMask();
}

QDateTime TDBDateEdit::withFieldTime(const QDate& d) const
{
    const fw::Field* f = field();
    // A missing field, or one whose value is not a valid date-time, falls back to midnight. For
    // example, a field at 14:30 and a new day d gives d at 14:30.
    const QDateTime now = f ? f->asDateTime() : QDateTime();
    return QDateTime(d, now.isValid() ? now.time() : QTime(0, 0));
}

void TDBDateEdit::LoadFromField()
{
    // The rollback sets FLoading only for this scope, so the Change fired by SetDate does not mark
    // the link modified.
    const QScopedValueRollback guard(FLoading, true);
    const fw::Field* f = field();
    SetDate(f ? f->asDateTime().date() : EmptyDate);
    ShowLinkReadOnly();
}

void TDBDateEdit::FollowEditing()
{
    TDBComboEdit::FollowEditing();
    const bool editing = link_.editing();
    // This is true only on the step from not editing to editing, not on every later editing
    // notice.
    const bool started = editing && !FWasEditing;
    FWasEditing = editing;
    if (started && FDefaultToday) {
        fw::Field* f = field();
        // Only a null field is filled, so a value already there is never overwritten when editing
        // starts.
        if (f && f->isNull()) f->setAsDateTime(LocalNow());
    }
}

void TDBDateEdit::StoreToField()
{
    fw::Field* f = field();
    if (!f) return;
    QDate d;
    // Empty text stores today's date when FDefaultToday is set, and otherwise the edit's empty
    // date.
    if (IsEmptyDateText()) d = FDefaultToday ? LocalToday() : EmptyDate;
    else d = TextToDateFmt(FTextFormat, Text());   // a text that is no date leaves the field alone
    if (d.isValid()) f->setAsDateTime(withFieldTime(d));
    else f->clear();
}

void TDBDateEdit::RefreshDateMask()
{
    {
        // The base class may rewrite the text when it rebuilds the mask; under FLoading that
        // rewrite does not mark the link modified. LoadFromField then puts the field's value back.
        const QScopedValueRollback guard(FLoading, true);
        TCustomDateEdit::RefreshDateMask();
    }
    LoadFromField();
}

void TDBDateEdit::AcceptIntoField(TCustomDateEdit*, QDate&, bool& accept)
{
    const fw::DataSet* ds = link_.dataSet();
    // A false that comes in stays false; otherwise the date is accepted only if there is a data
    // set that can change and edit mode is granted.
    accept = accept && ds && ds->canModify() && EditCanModify();
}

void TDBDateEdit::SetDateAndSelect(const QDate& d)
{
    if (!EditCanModify()) return;
    TCustomDateEdit::SetDateAndSelect(d);
}

void TDBDateEdit::RevertText()
{
    link_.reset();
    if (FDirectInput) selectAll();
}

void TDBDateEdit::TakePopupValue(const QVariant& value)
{
    const QDate d = value.isValid() ? value.toDate() : QDate();
    TakeIntoField(!d.isValid(), [&](fw::Field& f) { f.setAsDateTime(withFieldTime(d)); });
}

void TDBDateEdit::Change()
{
    // Only text changes that are not made by loading mark the link modified.
    if (!FLoading && !FSelfUpdate) link_.setModified();
    TCustomDateEdit::Change();
}

void TDBDateEdit::KeyPress(QChar& key, bool& handled)
{
    // Esc while typing takes the typed date back first; only then does it reach the form,
    // which would otherwise close and write what was typed.
    if (key == QChar(27) && !PopupVisible() && link_.isModified()) {
        RevertText();
        handled = true;
        return;
    }
    const QPointer<TDBDateEdit> self(this);
    TCustomDateEdit::KeyPress(key, handled);
    // The base handler may destroy this control; the QPointer is then null, and no member may be
    // touched.
    if (handled || !self) return;
    const bool digit = key >= QChar('0') && key <= QChar('9');
    if (key == QChar(27)) {
        RevertText();
        handled = true;
        return;
    }
    // While a field is bound, any printable character other than a digit or the date separator is
    // refused with a beep.
    if (key.unicode() >= 32 && !digit && key != FormatSettings().DateSeparator && field()) {
        BeepDefault();
        handled = true;
        return;
    }
    // A digit or Backspace on an edit that is not read-only is dropped when the data set refuses
    // edit mode.
    if ((digit || key == QChar(8)) && !ReadOnly() && !EditCanModify()) handled = true;
}

void TDBDateEdit::focusOutEvent(QFocusEvent* e)
{
    // The date edit's own check runs here, before the record is written.
    const bool done = WriteOnExit(e, [this] {
        // The edit's own check of its text runs first; if it throws, the field is not written and
        // the focus stays here.
        if (FCheckOnExit) ValidateDateText();
    });
    if (done) TCustomComboEdit::focusOutEvent(e);
}
