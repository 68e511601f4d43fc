/*
 * Builds the history/plan dialog and the helpers that put one data set row through such a dialog.
 * The constructor makes the controls, lays them out, chains the tab order and then runs
 * FormCreate, which enables the curator combo only for users with the right. DateTime and
 * SetDateTime convert between the date and time controls and one QDateTime through PlanDateTime.
 * EditAndPost and EditUntilPosted run a fill callback on a row already in edit or insert and post
 * it. Filled, shared by both, cancels the row whenever the callback refuses or throws, so it never
 * stays half edited.
 */
#include "clients/fmPlan.h"

#include "controls/DateEdit.h"
#include "core/SharedProcs.h"
#include "core/FormParts.h"
#include "core/Users.h"
#include "core/dm.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ExceptionHandler.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>


namespace {

// The label is parented to the buddy's parent, so the buddy must already have one; setBuddy ties
// the label to the control it names.
QLabel* buddyLabel(const QString& text, QWidget* buddy, const char* name)
{
    auto* label = new QLabel(text, buddy->parentWidget());
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

// The time picker the way a user types into it: a click selects the hours or the minutes
// under it, and digits typed over the whole time start at the hours, so that "12:53"
// typed over a selected time gives 12:53.
class TimeTyping : public QObject {
public:
    // The filter is a child of the edit and dies with it. It watches the edit for key presses and
    // the inner line edit for mouse releases, since clicks land on the line edit.
    explicit TimeTyping(QTimeEdit* edit) : QObject(edit), edit_(edit)
    {
        edit->installEventFilter(this);
        if (auto* line = edit->findChild<QLineEdit*>()) line->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Only input events: others also come while the picker is being destroyed.
        if (e->type() == QEvent::MouseButtonRelease && o != edit_) {
            // The selection is deferred to the next event loop pass so the line edit's own click
            // handling places the cursor first. The guarded pointers skip the work if either
            // widget is gone by then, and a selection the user dragged is kept.
            QPointer<QLineEdit> line(qobject_cast<QLineEdit*>(o));
            QPointer<QTimeEdit> edit(edit_);
            QTimer::singleShot(0, edit_, [edit, line] {
                if (edit && line && !line->hasSelectedText()) edit->setSelectedSection(edit->currentSection());
            });
        } else if (e->type() == QEvent::KeyPress && o == edit_) {
            const QString t = static_cast<QKeyEvent*>(e)->text();
            const auto* line = edit_->findChild<QLineEdit*>();
            // Only a single digit typed over a fully selected text moves the selection to the
            // hours, so typing continues from there instead of at the section the cursor was in.
            if (line && t.size() == 1 && t[0].isDigit() && line->hasSelectedText()
                && line->selectedText() == line->text())
                edit_->setSelectedSection(QDateTimeEdit::HourSection);
        }
        // False in every case, so each event still gets its normal handling after this one.
        return false;
    }

private:
    QTimeEdit* edit_;
};

} // namespace

// An invalid date gives a null QDateTime, whatever the time. An invalid time counts as midnight,
// and seconds and milliseconds are dropped: 14:30:45.500 on a date becomes 14:30 on that date.
QDateTime PlanDateTime(const QDate& date, const QTime& time)
{
    if (!date.isValid()) return {};
    const QTime t = time.isValid() ? QTime(time.hour(), time.minute()) : QTime(0, 0);
    return QDateTime(date, t);
}

TfmPlan::TfmPlan(QWidget* owner) : QDialog(owner)
{
    // The session pointer is set here and cleared in the destructor only while it still points to
    // this dialog, so a newer dialog's registration is not wiped.
    fmPlan = this;
    setObjectName("fmPlan");
    setWindowTitle("План");

    // The lists of the two combos are the shared ones; the caller may not have opened them.
    if (!dm->qryHiType.active()) dm->qryHiType.open();
    if (!dm->qryUser.active()) dm->qryUser.open();

    edNote = new QLineEdit(this);
    edNote->setObjectName("edNote");
    edNote->setMaxLength(255);
    lblNote = buddyLabel("План", edNote, "lblNote");

    deDate = new TDateEdit(this);
    deDate->setObjectName("deDate");
    SetupDateEdit(deDate);
    deDate->SetDirectInput(false);          // the picker only
    lblDate = buddyLabel("Дата", deDate, "lblDate");

    dtpTime = new QTimeEdit(this);
    dtpTime->setObjectName("dtpTime");
    dtpTime->setDisplayFormat("HH:mm");
    // Owned by dtpTime through its QObject parent, so it needs no other reference.
    new TimeTyping(dtpTime);
    lblTime = buddyLabel("Время", dtpTime, "lblTime");

    dblcHistType = LookupCombo(this, "dblcHistType", &dm->dsHiType, "IDHISTTYPE", "HISTTYPE");
    lblHistType = buddyLabel("Тип", dblcHistType, "lblHistType");
    dblcUser = LookupCombo(this, "dblcUser", &dm->dsUser, "IDUSER", "NAME");
    lblUser = buddyLabel("Куратор", dblcUser, "lblUser");

    // The marks look as the rows they produce look in the history and plan grids.
    cbBudil = new QCheckBox("Будильник", this);
    cbBudil->setObjectName("cbBudil");
    QFont underlined = cbBudil->font();
    underlined.setUnderline(true);
    cbBudil->setFont(underlined);
    cbPrior = new QCheckBox("Приоритет", this);
    cbPrior->setObjectName("cbPrior");
    // Maroon while it can be used; disabled it keeps the greyed text of every disabled control.
    QPalette maroon = cbPrior->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText})
            maroon.setColor(g, r, QColor(128, 0, 0));
    cbPrior->setPalette(maroon);

    edLink = new QLineEdit(this);
    edLink->setObjectName("edLink");
    edLink->setMaxLength(255);
    lblLink = buddyLabel("Ссылка", edLink, "lblLink");
    btnSetHistLink = new QPushButton("Добавить ссылку", this);
    btnSetHistLink->setObjectName("btnSetHistLink");
    // With autoDefault off on all three buttons, a focused button does not become the default, and
    // Enter is left to keyPressEvent.
    btnSetHistLink->setAutoDefault(false);
    odLink.filter = "Все файлы (*.*)|*.*";

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setAutoDefault(false);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);

    connect(btnSetHistLink, &QPushButton::clicked, this, fw::guarded([this] { btnSetHistLinkClick(); }));
    // OK only accepts: nothing is written here, and the caller reads the controls after exec().
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    ArrangeControls();

    ChainTabOrder();
    edNote->setFocus();

    // Width fixed at 520, height taken from what the layout asks for.
    resize(520, sizeHint().height());
    FormCreate();
}

void TfmPlan::ArrangeControls()
{
    auto* grid = new QGridLayout;
    grid->addWidget(lblDate, 0, 0);
    auto* when = new QHBoxLayout;
    when->addWidget(deDate, 1);
    when->addSpacing(12);
    when->addWidget(lblTime);
    when->addWidget(dtpTime);
    grid->addLayout(when, 0, 1);
    grid->addWidget(lblHistType, 1, 0);
    grid->addWidget(dblcHistType, 1, 1);
    grid->addWidget(lblUser, 2, 0);
    grid->addWidget(dblcUser, 2, 1);
    auto* marks = new QHBoxLayout;
    marks->addWidget(cbBudil);
    marks->addSpacing(16);
    marks->addWidget(cbPrior);
    marks->addStretch();
    grid->addLayout(marks, 3, 1);
    grid->addWidget(lblNote, 4, 0);
    grid->addWidget(edNote, 4, 1);
    grid->addWidget(lblLink, 5, 0);
    auto* link = new QHBoxLayout;
    link->addWidget(edLink, 1);
    link->addWidget(btnSetHistLink);
    grid->addLayout(link, 5, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(buttons);
}

void TfmPlan::ChainTabOrder()
{
    // The note comes first: it is what the user types most.
    setTabOrder(edNote, deDate);
    setTabOrder(deDate, dtpTime);
    setTabOrder(dtpTime, dblcHistType);
    setTabOrder(dblcHistType, dblcUser);
    setTabOrder(dblcUser, cbBudil);
    setTabOrder(cbBudil, cbPrior);
    setTabOrder(cbPrior, edLink);
    setTabOrder(edLink, btnSetHistLink);
    setTabOrder(btnSetHistLink, btnOK);
    setTabOrder(btnOK, btnCancel);
}

TfmPlan::~TfmPlan()
{
    if (fmPlan == this) fmPlan = nullptr;
}

void TfmPlan::FormCreate()
{
    // Without a rights object the curator combo and its label stay disabled.
    const bool mayChangeCurator = UserRights && UserRights->IsGranted(CurrentUser->IdUser, 1030);
    dblcUser->setEnabled(mayChangeCurator);
    lblUser->setEnabled(mayChangeCurator);
}

QDateTime TfmPlan::DateTime() const
{
    return PlanDateTime(deDate->Date(), dtpTime->time());
}

void TfmPlan::SetDateTime(const QDateTime& value)
{
    deDate->SetDate(value.date());
    // An invalid value also resets the time to midnight, so a stale time is not left showing.
    dtpTime->setTime(value.isValid() ? value.time() : QTime(0, 0));
}

void TfmPlan::btnSetHistLinkClick()
{
    // The current link is offered as the starting file, and the text is replaced only when the
    // user confirms a file.
    odLink.fileName = edLink->text();
    if (fw::dialogs().openFile(odLink)) edLink->setText(odLink.fileName);
}

void TfmPlan::keyPressEvent(QKeyEvent* e)
{
    // Keys that DialogKey does not take get QDialog's own handling.
    if (!DialogKey(this, e)) QDialog::keyPressEvent(e);
}

namespace {

// What fill writes into the row being edited; false (the row cancelled) when it says no or throws.
bool Filled(fw::DataSet& ds, const std::function<bool()>& fill)
{
    // A throwing fill still leaves no row in edit: the row is cancelled and the exception goes on
    // to the caller.
    bool ok = false;
    try {
        ok = fill();
    } catch (...) {
        if (ds.state() != fw::DataSetState::Browse) ds.cancel();
        throw;
    }
    // A refused fill cancels the row, so only an accepted one is left in edit or insert for the
    // caller to post.
    if (!ok && ds.state() != fw::DataSetState::Browse) ds.cancel();
    return ok;
}

} // namespace

void EditAndPost(fw::DataSet& ds, const std::function<bool()>& edit)
{
    if (Filled(ds, edit)) ds.post();
}

bool EditUntilPosted(fw::DataSet& ds, const std::function<bool()>& dialog)
{
    // Each pass runs the dialog on the row as it now stands. runGuarded shows a failed post's
    // message; if the data set is back in Browse after that, nothing is left to retry and the
    // result is false, otherwise the dialog comes back.
    for (;;) {
        if (!Filled(ds, dialog)) return false;
        if (fw::runGuarded([&] { ds.post(); })) return true;
        if (ds.state() == fw::DataSetState::Browse) return false;
    }
}
