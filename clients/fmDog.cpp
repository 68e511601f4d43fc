/*
 * Builds the contract card dialog over dmKl's contract data source and runs its edit cycle. The
 * constructor binds each edit to a field of dsDog and opens the shared user list for the curator
 * combo. It lays the fields out in three form layouts that share one label width. The link button
 * writes a chosen file path into FILEPATH, and OK posts under a guard, closing only when the post
 * succeeds. ShowDog creates the dialog, runs it modally, then posts or cancels the row depending
 * on the result.
 */
#include "clients/fmDog.h"

#include "clients/dmKl.h"
#include "controls/DBCalcEdit.h"
#include "controls/DBDateEdit.h"
#include "core/FormParts.h"
#include "core/dm.h"

#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ExceptionHandler.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>


TfmDog::TfmDog(QWidget* owner) : QDialog(owner)
{
    // Publishes this dialog through the session pointer; the destructor clears it only while it
    // still points here, so a later dialog stays registered.
    fmDog = this;
    setObjectName("fmDog");
    setWindowTitle("Договор");

    fw::DataSource* src = &dmKl->dsDog;
    dbeDogNumber = FieldEdit(this, "dbeDogNumber", src, "DOGNUMBER", 50);
    dbdeDateZakl = FieldDateEdit(this, "dbdeDateZakl", src, "DATEZAKL");
    gbSroki = Group(this, "gbSroki", "Сроки договора");
    dbdeDateBegin = FieldDateEdit(gbSroki, "dbdeDateBegin", src, "DATEBEGIN");
    dbdeDateEnd = FieldDateEdit(gbSroki, "dbdeDateEnd", src, "DATEEND");

    // The curator list is the shared one of the users.
    if (!dm->qryUser.active()) dm->qryUser.open();
    // The combo lists dsUser keyed by IDUSER and shows NAME, writing the chosen key into the
    // contract's IDUSER; the open above gives the list its rows.
    dblcUser = LookupCombo(this, "dblcUser", &dm->dsUser, "IDUSER", "NAME", src, "IDUSER");

    dbeNote = FieldEdit(this, "dbeNote", src, "NOTE", 50);

    dbceSkidka = new TBrDBCalcEdit(this);
    dbceSkidka->setObjectName("dbceSkidka");
    dbceSkidka->setDataSource(src);
    dbceSkidka->setDataField("SKIDKA");

    dbeFilePath = FieldEdit(this, "dbeFilePath", src, "FILEPATH", 255);
    btnAddLink = new QPushButton("Добавить ссылку", this);
    btnAddLink->setObjectName("btnAddLink");
    btnAddLink->setAutoDefault(false);
    odLink.filter = "Все файлы (*.*)|*.*";

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel);

    // The link click runs inside fw::guarded, while OK handles its own errors through runGuarded
    // in btnOKClick.
    connect(btnAddLink, &QPushButton::clicked, this, fw::guarded([this] { btnAddLinkClick(); }));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    // One label width for the three forms, so their edits line up.
    const QStringList captions{"Номер договора", "Дата заключения", "Дата начала", "Дата завершения",
                               "Куратор", "Комментарий", "Скидка", "Ссылка"};
    int labelWidth = 0;
    // The widest caption sets the width; if it is 120 px, labels outside the group box get a
    // minimum of 128.
    for (const QString& c : captions) labelWidth = qMax(labelWidth, fontMetrics().horizontalAdvance(c));
    auto label = [this, labelWidth](const QString& text, int indent = 0) {
        auto* l = new QLabel(text, this);
        // Labels inside the group box are narrowed by the indent, so their right edges line up
        // with the labels outside it.
        l->setMinimumWidth(labelWidth + 8 - indent);
        return l;
    };
    // The extra left offset of a field inside gbSroki: the box's own left contents margin plus the
    // style's left layout margin.
    const int indent = gbSroki->contentsMargins().left() + style()->pixelMetric(QStyle::PM_LayoutLeftMargin);

    auto* top = new QFormLayout;
    top->addRow(label("Номер договора"), dbeDogNumber);
    top->addRow(label("Дата заключения"), dbdeDateZakl);
    auto* sroki = new QFormLayout(gbSroki);
    sroki->addRow(label("Дата начала", indent), dbdeDateBegin);
    sroki->addRow(label("Дата завершения", indent), dbdeDateEnd);
    auto* rest = new QFormLayout;
    rest->addRow(label("Куратор"), dblcUser);
    rest->addRow(label("Комментарий"), dbeNote);
    rest->addRow(label("Скидка"), dbceSkidka);
    auto* link = new QHBoxLayout;
    link->addWidget(dbeFilePath, 1);
    link->addWidget(btnAddLink);
    rest->addRow(label("Ссылка"), link);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gbSroki);
    layout->addLayout(rest);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // The width is fixed at 460, and the height comes from the layout's size hint so every row
    // fits.
    resize(460, sizeHint().height());
}

TfmDog::~TfmDog()
{
    if (fmDog == this) fmDog = nullptr;
}

void TfmDog::btnAddLinkClick()
{
    // Cleared before each open, so a name picked in an earlier call does not carry into this one.
    odLink.fileName.clear();
    if (!fw::dialogs().openFile(odLink)) return;
    fw::DataSet& ds = dmKl->qryDog;
    // edit() is called only from states other than Edit and Insert, so a row being inserted stays
    // an insert when the path is written.
    if (ds.state() != fw::DataSetState::Edit && ds.state() != fw::DataSetState::Insert) ds.edit();
    ds.fieldByName("FILEPATH").setAsString(odLink.fileName);
}

void TfmDog::btnOKClick()
{
    // A refused post is shown here and keeps the dialog, and what was typed, open.
    if (fw::runGuarded([] { dmKl->qryDog.post(); })) accept();
}

bool ShowDog(QWidget* owner)
{
    // The unique_ptr deletes the dialog on both return paths, and its destructor clears fmDog.
    std::unique_ptr<TfmDog> form(new TfmDog(owner));
    if (form->exec() == QDialog::Accepted) {
        // btnOKClick has already posted before the dialog was accepted, so this post runs on a row
        // that is no longer being edited.
        dmKl->qryDog.post();
        return true;
    }
    // Any other result, including closing the window, discards the edit or insert.
    dmKl->qryDog.cancel();
    return false;
}
