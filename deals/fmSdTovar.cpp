/*
 * Builds and drives the goods-line dialog, whose edits are all bound to dmKlSd.dsSales, so typing
 * changes the current sales row directly. The group and goods combos and the quantity feed
 * CalcPrice, and the money triple (first-currency sum, second-currency sum, rate) goes through the
 * shared TfmSdelka helpers, which keep V1 = V2 × rate with one value held. done is the single
 * exit: OK runs btnOKClick and the dialog stays open if that throws. Any exit then runs FormClose,
 * which clears the goods filter, cancels the row unless accepted, and runs once whether reached
 * from done or from the destructor.
 */
#include "deals/fmSdTovar.h"

#include "controls/DBCalcEdit.h"
#include "controls/SpeedButton.h"
#include "core/FormParts.h"
#include "core/dm.h"
#include "deals/SdDialogParts.h"
#include "deals/dmKlSd.h"
#include "deals/fmSdelka.h"

#include "db/DbError.h"
#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ExceptionHandler.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>


namespace {

// True while the dataset has an unposted edit or insert. Callers use it to call edit() only when
// needed and post() only when something is pending.
bool editing(const fw::DataSet& ds)
{
    return ds.state() == fw::DataSetState::Edit || ds.state() == fw::DataSetState::Insert;
}

} // namespace

TfmSdTovar::TfmSdTovar(QWidget* owner) : QDialog(owner)
{
    fmSdTovar = this;
    setObjectName("fmSdTovar");
    setWindowTitle("Товар");
    setProperty("HelpContext", HelpContext);
    fw::DataSource* sales = &dmKlSd->dsSales;

    gbTovar = new QGroupBox("Товар", this);
    gbTovar->setObjectName("gbTovar");
    // GoodsRows builds the group, goods and flag controls bound to sales; the grid it returns
    // takes the shipment number and quantity in row 3 below.
    const GoodsControls goods = GoodsRows(gbTovar, &dm->dsGrTovar, &dmKlSd->dsTovar, sales, 0);
    std::tie(dblcGrTovar, dblcTovar, dbcbBack, dbcbPriznak1, dbcbPriznak2) =
        std::tuple(goods.group, goods.goods, goods.back, goods.priznak1, goods.priznak2);
    const auto edit = [&](QWidget* parent, const char* name, const char* field) {
        auto* e = new fw::DBEdit(parent);
        e->setObjectName(name);
        e->setDataSource(sales);
        e->setDataField(field);
        return e;
    };
    dbeSerNumInt = edit(gbTovar, "dbeSerNumInt", "SERNUMINT");
    dbeKolvo = new TBrDBCalcEdit(gbTovar);
    dbeKolvo->setObjectName("dbeKolvo");
    dbeKolvo->SetDecimalPlaces(3);
    dbeKolvo->SetDisplayFormat(",0.###");
    dbeKolvo->SetAlignment(Qt::AlignRight);
    dbeKolvo->SetZeroEmpty(false);
    dbeKolvo->setDataSource(sales);
    dbeKolvo->setDataField("KOLVO");
    // The field gets the same three-decimal format as the edit, so the card's grid shows the
    // quantity with the digits typed here.
    if (fw::Field* kolvo = dmKlSd->qrySales.findField("KOLVO")) kolvo->setDisplayFormat(",0.###");

    QGridLayout* tovar = goods.grid;
    tovar->addWidget(new QLabel("Номер отгрузки", gbTovar), 3, 0);
    tovar->addWidget(dbeSerNumInt, 3, 1);
    tovar->addWidget(new QLabel("Количество", gbTovar), 3, 2);
    tovar->addWidget(dbeKolvo, 3, 3);
    tovar->setColumnStretch(1, 2);
    tovar->setColumnStretch(3, 1);

    gbSumma = new QGroupBox("Стоимость (с учетом количества)", this);
    gbSumma->setObjectName("gbSumma");
    lbVal1 = Caption(gbSumma, {}, "lbVal1");
    lbVal2 = Caption(gbSumma, {}, "lbVal2");
    lbKurs = Caption(gbSumma, {}, "lbKurs");
    const auto money = [&](const char* name, const char* field) {
        auto* e = new TBrDBCalcEdit(gbSumma);
        e->setObjectName(name);
        e->setDataSource(sales);
        e->setDataField(field);
        e->SetAlignment(Qt::AlignRight);
        e->SetZeroEmpty(false);
        e->setMinimumWidth(110);
        return e;
    };
    dbcVal1 = money("dbcVal1", "SUMMARP");
    dbcVal2 = money("dbcVal2", "SUMMADP");
    dbcKurs = money("dbcKurs", "KURS");
    // The rate edit keeps as many decimals as the KURS column stores.
    SdMoneyEdit(dbcKurs, SdStoredDecimals(dmKlSd->qrySales, "KURS"));
    sbVal1 = SdHoldButton(gbSumma, "sbVal1");
    sbVal2 = SdHoldButton(gbSumma, "sbVal2");
    sbKurs = SdHoldButton(gbSumma, "sbKurs");
    // The second-currency sum starts held; the three hold buttons are one group, so pressing one
    // releases the others.
    sbVal2->SetDown(true);
    auto* summa = new QGridLayout(gbSumma);
    SdMoneyColumns(summa, {{lbVal1, dbcVal1, sbVal1}, {lbVal2, dbcVal2, sbVal2}, {lbKurs, dbcKurs, sbKurs}});

    dbeNote = edit(this, "dbeNote", "NOTE");
    auto* note = new QHBoxLayout;
    note->addWidget(new QLabel("Комментарий", this));
    note->addWidget(dbeNote, 1);

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel);

    auto* root = new QVBoxLayout(this);
    root->addWidget(gbTovar);
    root->addWidget(gbSumma);
    root->addLayout(note);
    root->addSpacing(4);
    root->addLayout(buttons);
    setMinimumWidth(460);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(dblcGrTovar, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcGrTovarClick(); }));
    connect(dblcTovar, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcTovarClick(); }));
    connect(dbeKolvo, &TCustomComboEdit::changed, this, fw::guarded([this] { dbeKolvoChange(); }));
    // Each money edit recalculates on change and is watched for focus-in, so ValutaEnter can move
    // the hold before the user types.
    for (TBrDBCalcEdit* e : {dbcVal1, dbcVal2, dbcKurs}) {
        connect(e, &TCustomComboEdit::changed, this, fw::guarded([this, e] { ValutaChange(e); }));
        e->installEventFilter(this);
    }
    for (TBrSpeedButton* b : {sbVal1, sbVal2, sbKurs})
        connect(b, &TBrSpeedButton::clicked, this, fw::guarded([this, b] { HoldClick(b); }));

    // Runs last because it sets captions on controls built above.
    FormCreate();
}

TfmSdTovar::~TfmSdTovar()
{
    // Reaching here without done still cancels the row; after done, closed_ makes this a no-op.
    try {
        FormClose();
    } catch (...) {
        // Nothing can be shown from a destructor.
    }
}

void TfmSdTovar::FormCreate()
{
    lbVal1->setText(SdSettingText("VALUTA1"));
    lbVal2->setText(SdSettingText("VALUTA2"));
    lbKurs->setText("Курс");
    dbcbPriznak1->setText(SdSettingText("PRIZNAK1"));
    dbcbPriznak2->setText(SdSettingText("PRIZNAK2"));
    // Lookup lists for the combos are opened only when closed, so their cursors are not reset.
    if (!dm->qryGrTovar.active()) dm->qryGrTovar.open();
    if (!dmKlSd->qryTovar.active()) dmKlSd->qryTovar.open();
}

void TfmSdTovar::dblcGrTovarClick()
{
    const fw::Value group = dblcGrTovar->keyValue();
    // A null group leaves the filter and the chosen goods as they are.
    if (group.isNull()) return;
    dmKlSd->qryTovar.setFilter(QString("idGrTovar=%1").arg(group.asInt()));
    fw::Query& sales = dmKlSd->qrySales;
    if (!editing(sales)) sales.edit();
    // Goods from the previous group no longer fit, so IDTOVAR is cleared, and CalcPrice without
    // goods resets V2 to its default.
    sales.fieldByName("IDTOVAR").clear();
    dblcTovarClick();
}

void TfmSdTovar::dblcTovarClick()
{
    CalcPrice();
}

void TfmSdTovar::dbeKolvoChange()
{
    // Only user typing recalculates; a value shown through the field changes the edit without
    // focus and is ignored.
    if (dbeKolvo->hasFocus()) CalcPrice();
}

void TfmSdTovar::CalcPrice()
{
    fw::Query& sales = dmKlSd->qrySales;
    const fw::Field& kolvoField = sales.fieldByName("KOLVO");
    const fw::Value idTovar = sales.fieldByName("IDTOVAR").value();
    fw::Currency v2;
    if (!idTovar.isNull()) {
        // While typed, the quantity is still the edit's value: the field takes it on leaving.
        const bool typed = dbeKolvo->hasFocus();
        const bool empty = typed ? dbeKolvo->text().trimmed().isEmpty() : kolvoField.isNull();
        const fw::Currency kolvo = typed ? dbeKolvo->Value() : kolvoField.value().asCurrency();
        const fw::Value price = dmKlSd->qryTovar.lookup("IDTOVAR", idTovar, "PRICE");
        // An empty quantity or missing goods leaves V2 at its default; a missing price counts as
        // the default Currency. Example: price 250, quantity 2 → V2 = 500.
        if (!empty) v2 = (price.isNull() ? fw::Currency() : price.asCurrency()) * kolvo;
    }
    // The row goes into edit so StoreToField can write SUMMADP even if the user has changed
    // nothing yet.
    if (!editing(sales)) sales.edit();
    dbcVal2->SetValue(v2);
    dbcVal2->StoreToField();
    // Holding the rate makes RecalcValuta, with V2 as the changed value, derive V1 = V2 × rate; V2
    // = 500 at rate 90 gives V1 = 45000.
    sbKurs->SetDown(true);
    TfmSdelka::RecalcValuta(dbcVal2, dbcVal1, dbcVal2, dbcKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdTovar::ValutaChange(TCustomNumEdit* changed)
{
    // Values set by code arrive without focus, so they do not start another recalculation.
    if (changed->hasFocus())
        TfmSdelka::RecalcValuta(changed, dbcVal1, dbcVal2, dbcKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdTovar::ValutaEnter(TCustomNumEdit* entered)
{
    TfmSdelka::ValutaEnter(entered, dbcVal1, dbcVal2, dbcKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdTovar::HoldClick(TBrSpeedButton* pressed)
{
    TfmSdelka::HoldClick(pressed, dbcVal1, dbcVal2, dbcKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdTovar::btnOKClick()
{
    fw::Query& sales = dmKlSd->qrySales;
    // Values still held by the controls are taken into the fields first, so the check and the post
    // see them.
    sales.updateRecord();
    if (sales.fieldByName("IDTOVAR").isNull()) throw fw::UserError("Не указан товар!");
    if (editing(sales)) sales.post();
}

void TfmSdTovar::FormClose()
{
    // done and the destructor both call this; only the first call acts.
    if (closed_) return;
    closed_ = true;
    // The module may already be gone when the destructor runs late.
    if (!dmKlSd) return;
    dmKlSd->qryTovar.setFilter(QString());
    // Any close but an accepted one discards the row the card appended or put into edit.
    if (result() != QDialog::Accepted && editing(dmKlSd->qrySales)) dmKlSd->qrySales.cancel();
}

void TfmSdTovar::done(int result)
{
    // Enter, the OK button and the close box all end here: OK only with the line posted.
    if (result == QDialog::Accepted && !fw::runGuarded([this] { btnOKClick(); })) return;
    // The result is set before FormClose because FormClose reads result() to choose between
    // keeping and cancelling the row.
    setResult(result);
    fw::runGuarded([this] { FormClose(); });
    QDialog::done(result);
}

void TfmSdTovar::keyPressEvent(QKeyEvent* e)
{
    // DialogKey gets the key first; only keys it leaves go to QDialog.
    if (!DialogKey(this, e)) QDialog::keyPressEvent(e);
}

bool TfmSdTovar::eventFilter(QObject* watched, QEvent* e)
{
    // Focus entering one of the money edits lets ValutaEnter choose the hold before typing starts.
    if (e->type() == QEvent::FocusIn)
        for (TBrDBCalcEdit* edit : {dbcVal1, dbcVal2, dbcKurs})
            if (watched == edit) fw::runGuarded([this, edit] { ValutaEnter(edit); });
    return QDialog::eventFilter(watched, e);
}
