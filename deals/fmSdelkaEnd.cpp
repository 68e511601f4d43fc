/*
 * A dialog that edits the current deal row of dmKlSd in place: its status, the refusal stage and
 * reason, and a note. The constructor binds every control to that row, and FormCreate opens the
 * lookup lists and limits the reasons to the deal's type. Changing the status turns the refusal
 * controls on or off. On accept, done runs the OK rules under a guard, so a rule that throws keeps
 * the dialog open with the row still in edit. The rules also fill or clear the end date.
 */
#include "deals/fmSdelkaEnd.h"

#include "core/FormParts.h"
#include "core/dm.h"
#include "deals/dmKlSd.h"

#include "db/DbError.h"
#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ExceptionHandler.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>


namespace {

// Statuses with rules of their own; every other one is a deal closed otherwise.
constexpr int StatusOpen = 1;
constexpr int StatusRefused = 3;

} // namespace

TfmSdelkaEnd::TfmSdelkaEnd(QWidget* owner) : QDialog(owner)
{
    // Makes this dialog the one reached through fmSdelkaEnd, the session pointer declared in the
    // header.
    fmSdelkaEnd = this;
    setObjectName("fmSdelkaEnd");
    setWindowTitle("Завершение сделки");
    setProperty("HelpContext", HelpContext);

    // All three combos and the memo write into this one deal row, so the checks on OK read their
    // choices from the row's fields.
    fw::DataSource* deal = &dmKlSd->dsSdelka;
    gbStatus = new QGroupBox("Статус сделки", this);
    gbStatus->setObjectName("gbStatus");
    dblcStatus =
        LookupCombo(gbStatus, "dblcStatus", &dm->dsSdStatus, "IDSDELKA_ST", "SDELKA_ST", deal, "IDSDELKA_ST");
    auto* status = new QVBoxLayout(gbStatus);
    status->addWidget(dblcStatus);

    gbOtkaz = new QGroupBox("При отказе", this);
    gbOtkaz->setObjectName("gbOtkaz");
    lbEtap = new QLabel("Этап на котором произошел отказ", gbOtkaz);
    lbEtap->setObjectName("lbEtap");
    dblcEtap = LookupCombo(gbOtkaz, "dblcEtap", &dmKlSd->dsEtaps, "IDETAP", "Etap", deal, "IDETAP");
    lbOtkaz = new QLabel("Причина отказа", gbOtkaz);
    lbOtkaz->setObjectName("lbOtkaz");
    dblcOtkaz = LookupCombo(gbOtkaz, "dblcOtkaz", &dmKlSd->dsOtkaz, "IDOTKAZ", "OTKAZ", deal, "IDOTKAZ");
    auto* otkaz = new QVBoxLayout(gbOtkaz);
    otkaz->addWidget(lbEtap);
    otkaz->addWidget(dblcEtap);
    otkaz->addWidget(lbOtkaz);
    otkaz->addWidget(dblcOtkaz);

    lbNote = new QLabel("Комментарий к сделке", this);
    lbNote->setObjectName("lbNote");
    dbmNote = new fw::DBMemo(this);
    dbmNote->setObjectName("dbmNote");
    dbmNote->setDataSource(&dmKlSd->dsSdelka);
    dbmNote->setDataField("NOTE");
    dbmNote->setMinimumHeight(80);

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel);

    auto* root = new QVBoxLayout(this);
    root->addWidget(gbStatus);
    root->addWidget(gbOtkaz);
    root->addWidget(lbNote);
    root->addWidget(dbmNote, 1);
    root->addSpacing(4);
    root->addLayout(buttons);
    setMinimumWidth(360);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // Each status change sets the refusal controls again; the guard reports an exception instead
    // of letting it out of the signal.
    connect(dblcStatus, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcStatusClick(); }));

    // Called last because it uses dblcOtkaz and the refusal widgets, which must exist by then.
    FormCreate();
}

TfmSdelkaEnd::~TfmSdelkaEnd() = default;

void TfmSdelkaEnd::FormCreate()
{
    // A lookup query is opened only when closed, so one that is already open keeps its rows and
    // position.
    if (!dm->qrySdStatus.active()) dm->qrySdStatus.open();
    if (!dm->qryEtap.active()) dm->qryEtap.open();
    fw::Query& sdelka = dmKlSd->qrySdelka;
    fw::Query& reasons = dmKlSd->qryOtkaz;
    if (!reasons.active()) reasons.open();
    // The combo lets go of the list while the filter changes, so it never shows a stale row.
    dblcOtkaz->setListSource(nullptr);
    // The reasons follow the deal's type: for a deal with IDSDELKATYPE 2 the filter is
    // "idSdelkaType=2", and only that type's reasons are listed.
    reasons.setFilter(QString("idSdelkaType=%1").arg(sdelka.fieldByName("IDSDELKATYPE").asInteger()));
    dblcOtkaz->setListSource(&dmKlSd->dsOtkaz);
    if (!dmKlSd->qryEtaps.active()) dmKlSd->qryEtaps.open();
    // Sets the refusal controls to match the status the deal already has when the dialog opens.
    dblcStatusClick();
}

void TfmSdelkaEnd::dblcStatusClick()
{
    // Reads the row's field, not the combo, so it sees the value the combo has just written.
    const bool refused = dmKlSd->qrySdelka.fieldByName("IDSDELKA_ST").asInteger() == StatusRefused;
    for (QWidget* w : std::initializer_list<QWidget*>{lbEtap, dblcEtap, lbOtkaz, dblcOtkaz}) w->setEnabled(refused);
}

void TfmSdelkaEnd::btnOKClick()
{
    fw::Query& sdelka = dmKlSd->qrySdelka;
    // Pulls the controls' pending edits into the row before the checks read it.
    sdelka.updateRecord();
    const int status = sdelka.fieldByName("IDSDELKA_ST").asInteger();
    if (status == StatusRefused) {
        if (sdelka.fieldByName("IDOTKAZ").isNull()) throw fw::UserError("Не указана причина отказа!");
        // A stage is required only when there are stages to choose from; with an empty stage list
        // a null stage passes.
        if (sdelka.fieldByName("IDETAP").isNull() && !dmKlSd->qryEtaps.isEmpty())
            throw fw::UserError("Не указан этап отказа!");
    }
    // Edit is called only when the row is in neither state, so a row being inserted stays in
    // insert.
    if (sdelka.state() != fw::DataSetState::Edit && sdelka.state() != fw::DataSetState::Insert) sdelka.edit();
    // Any status other than refused drops a reason and stage chosen earlier, so they cannot stay
    // on the row.
    if (status != StatusRefused) {
        sdelka.fieldByName("IDOTKAZ").clear();
        sdelka.fieldByName("IDETAP").clear();
    }
    fw::Field& dateEnd = sdelka.fieldByName("DATE_END");
    // An open deal has no end date. Any other status keeps its existing date, or gets the server's
    // date at midnight: a server time of 14:35 on a given day becomes 00:00 of that day.
    if (status == StatusOpen)
        dateEnd.clear();
    else if (dateEnd.isNull())
        dateEnd.setAsDateTime(QDateTime(GetServerDate().date(), QTime(0, 0)));
}

void TfmSdelkaEnd::done(int result)
{
    // runGuarded returns false when btnOKClick threw; the base done is then skipped and the dialog
    // stays open. A rejected result skips the rules altogether.
    if (result == QDialog::Accepted && !fw::runGuarded([this] { btnOKClick(); })) return;
    QDialog::done(result);
}

void TfmSdelkaEnd::keyPressEvent(QKeyEvent* e)
{
    // DialogKey gets each key first; only the keys it leaves go to the normal dialog handling.
    if (!DialogKey(this, e)) QDialog::keyPressEvent(e);
}
