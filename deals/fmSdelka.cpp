/*
 * Implements the deal card and the calculation its dialogs share for a money triple:
 * first-currency sum V1, second-currency sum V2 and rate K, with V1 = V2 × K. RecalcValutaValues
 * and ValutaEnterHold are pure rules; the TfmSdelka statics apply them to any three edits and
 * three hold buttons, so the goods and payment dialogs behave alike. The card binds its three tabs
 * to the queries of dmKlSd and opens the detail queries only when their tab is shown. After goods
 * or payments change, it reopens the deal so the totals the database keeps are current. done
 * writes or discards pending edits before the queries are closed.
 */
#include "deals/fmSdelka.h"

#include "controls/CalcEdit.h"
#include "controls/DBCalcEdit.h"
#include "controls/DBDateEdit.h"
#include "controls/SpeedButton.h"
#include "core/FormParts.h"
#include "core/ModuleWindows.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "deals/dmKlSd.h"
#include "deals/fmSdOplata.h"
#include "deals/fmSdTovar.h"
#include "deals/fmSdelkaEnd.h"
#include "deals/Plugin1C.h"

#include "db/SavedWrite.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>


// --- the money triple

void RecalcValutaValues(TValuta changed, TValuta held, fw::Currency& v1, fw::Currency& v2, fw::Currency& kurs)
{
    // Dividing by a zero operand yields the default Currency instead of failing.
    const auto quotient = [](fw::Currency a, fw::Currency b) { return b.isZero() ? fw::Currency() : a / b; };
    // The changed value stays as typed, the held one stays fixed, and the third is derived from
    // them.
    switch (changed) {
    // V1 changed: with V2 held the rate follows (V1 9000, V2 100 → K 90); otherwise V2 follows (V1
    // 9000, K 90 → V2 100).
    case TValuta::V1:
        if (held == TValuta::V2) kurs = quotient(v1, v2);
        else v2 = quotient(v1, kurs);
        break;
    // V2 changed: with K held, V1 follows (V2 120, K 90 → V1 10800); otherwise K follows from V1
    // (V1 9000, V2 120 → K 75).
    case TValuta::V2:
        if (held == TValuta::Kurs) v1 = v2 * kurs;
        else kurs = quotient(v1, v2);
        break;
    // K changed: with V1 held, V2 follows (V1 9000, K 95 → V2 = 9000 / 95); otherwise V1 follows
    // (V2 100, K 95 → V1 9500).
    case TValuta::Kurs:
        if (held == TValuta::V1) v2 = quotient(v1, kurs);
        else v1 = v2 * kurs;
        break;
    }
}

// Picks the hold before the user types in an edit. A zero that would become a divisor is avoided
// first: entering V1 with V2 = 0 holds K, so V1's change derives V2 = V1 / K instead of K = V1 /
// 0. Then the entered value must not be the held one, so its hold moves on in the order V1 → V2 →
// K → V1; any other hold is kept.
TValuta ValutaEnterHold(TValuta entered, TValuta held, fw::Currency v1, fw::Currency v2, fw::Currency kurs)
{
    switch (entered) {
    case TValuta::V1:
        if (v2.isZero()) return TValuta::Kurs;
        return held == TValuta::V1 ? TValuta::V2 : held;
    case TValuta::V2:
        if (kurs.isZero()) return TValuta::V1;
        return held == TValuta::V2 ? TValuta::Kurs : held;
    case TValuta::Kurs:
        if (v1.isZero()) return TValuta::V2;
        return held == TValuta::Kurs ? TValuta::V1 : held;
    }
    // Reached only for a value outside the three enumerators; the hold is left as it was.
    return held;
}

namespace {

// The three edits and their hold buttons in V1, V2, K order, so an edit and its hold button share
// an index.
struct Triple {
    TCustomNumEdit* edits[3];
    TBrSpeedButton* holds[3];

    // With neither of the first two buttons down, the rate counts as held.
    TValuta held() const
    {
        if (holds[0]->Down()) return TValuta::V1;
        if (holds[1]->Down()) return TValuta::V2;
        return TValuta::Kurs;
    }
    TValuta of(const TCustomNumEdit* e) const
    {
        // Any edit other than the first two counts as the rate.
        return e == edits[0] ? TValuta::V1 : e == edits[1] ? TValuta::V2 : TValuta::Kurs;
    }
    // A value set by code; a bound edit hands it to its field as typing would.
    static void put(TCustomNumEdit* e, fw::Currency v)
    {
        e->SetValue(v);
        // A bound edit stores only while its dataset is in edit; unbound edits, or datasets not in
        // edit, change only the display.
        if (auto* bound = qobject_cast<TBrDBCalcEdit*>(e); bound && bound->dataLink().editing())
            bound->StoreToField();
    }
};

QDateTime Today()
{
    // The server's date with the time set to midnight.
    return QDateTime(GetServerDate().date(), QTime(0, 0));
}

bool Editing(const fw::DataSet& ds)
{
    return ds.state() == fw::DataSetState::Edit || ds.state() == fw::DataSetState::Insert;
}

void FormatNumbers(fw::DataSet& ds, const QStringList& money, const QStringList& dates)
{
    for (const QString& name : money)
        if (fw::Field* f = ds.findField(name))
            f->setDisplayFormat(name == "KOLVO" ? ",0.###" : ",0.00");
    for (const QString& name : dates)
        if (fw::Field* f = ds.findField(name)) f->setDisplayFormat("dd.MM.yyyy");
}

} // namespace

void TfmSdelka::RecalcValuta(TCustomNumEdit* changed, TCustomNumEdit* v1, TCustomNumEdit* v2, TCustomNumEdit* kurs,
                             TBrSpeedButton* hold1, TBrSpeedButton* hold2, TBrSpeedButton* holdKurs)
{
    const Triple t{{v1, v2, kurs}, {hold1, hold2, holdKurs}};
    fw::Currency a = v1->Value(), b = v2->Value(), k = kurs->Value();
    const fw::Currency a0 = a, b0 = b, k0 = k;
    RecalcValutaValues(t.of(changed), t.held(), a, b, k);
    // Only values the rule changed are written back, so an untouched edit emits no change and its
    // field is not stored again.
    if (a != a0) Triple::put(v1, a);
    if (b != b0) Triple::put(v2, b);
    if (k != k0) Triple::put(kurs, k);
}

void TfmSdelka::ValutaEnter(TCustomNumEdit* entered, TCustomNumEdit* v1, TCustomNumEdit* v2, TCustomNumEdit* kurs,
                            TBrSpeedButton* hold1, TBrSpeedButton* hold2, TBrSpeedButton* holdKurs)
{
    const Triple t{{v1, v2, kurs}, {hold1, hold2, holdKurs}};
    const TValuta held = t.held();
    const TValuta next = ValutaEnterHold(t.of(entered), held, v1->Value(), v2->Value(), kurs->Value());
    // Indexing by the enum assumes V1, V2, Kurs convert to 0, 1, 2, the order of holds; pressing
    // the new button is enough, since the group releases the old one.
    if (next != held) t.holds[int(next)]->SetDown(true);
}

void TfmSdelka::HoldClick(TBrSpeedButton* pressed, TCustomNumEdit* v1, TCustomNumEdit* v2, TCustomNumEdit* kurs,
                          TBrSpeedButton* hold1, TBrSpeedButton* hold2, TBrSpeedButton* holdKurs)
{
    const Triple t{{v1, v2, kurs}, {hold1, hold2, holdKurs}};
    // Clicking the hold of the edit being typed in moves focus to the next edit in V1 → V2 → K
    // order. In the dialogs that watch focus-in, ValutaEnter then picks the hold again.
    for (int i = 0; i < 3; ++i)
        if (pressed == t.holds[i] && t.edits[i]->hasFocus()) {
            t.edits[(i + 1) % 3]->setFocus(Qt::OtherFocusReason);
            return;
        }
}

// --- the card

TfmSdelka::TfmSdelka(QWidget* owner) : QDialog(owner)
{
    setObjectName("fmSdelka");
    setWindowTitle("Сделка");
    fmSdelka = this;
    // The module comes first: every control of the card is bound to it.
    TdmKlSd::Need();
    // When the deal is cancelled, the reason filter is applied again on the card; the destructor
    // clears this callback because it captures this.
    dmKlSd->SdelkaCancelled = [this] { dblcPrichinaClick(); };
    AskTheUser(*dmKlSd);
    // Messages the module raises are shown to the user as information dialogs.
    connect(dmKlSd, &TdmKlSd::Told, this, [](const QString& text) { fw::dialogs().information(text); });
    // Fields keep their formats across reopening; set before any control shows them.
    FormatNumbers(dmKlSd->qrySdelka, {"OPLATRP", "OPLATDP", "OPLATRF", "OPLATDF"}, {});
    FormatNumbers(dmKlSd->qryEtaps, {}, {"DATEBEGIN", "DATEPLAN", "DATEFACT"});
    FormatNumbers(dmKlSd->qrySales, {"KOLVO", "SUMMARP", "SUMMARF", "SUMMADP", "SUMMADF", "KURS"}, {});
    FormatNumbers(dmKlSd->qryOplata, {"SUMMAR", "SUMMAD", "KURS"}, {"DATEOPL"});
    // The deal's fields as the card names them, for the messages about them (a conflict).
    const std::pair<const char*, const char*> dealLabels[] = {
        {"NAME", "Название"}, {"IDUSER", "Куратор"}, {"IDSDELKATYPE", "Тип"}, {"DATE_BEGIN", "Начало"},
        {"DATE_END", "Окончание"}, {"IDPRICHINA", "Причина"}, {"IDPRICHINA2", "Причина2"}, {"IDDOG", "Договор"},
        {"NOSCHET", "Счет №"}, {"NONAKL", "Накладная №"}, {"NOSCHETF", "Счет-фактура №"},
        {"DATESCHET", "Дата счета"}, {"DATENAKL", "Дата накладной"}, {"DATESCHETF", "Дата счета-ф."}};
    // Labels go only on fields the deal query has; names it lacks are skipped.
    for (const auto& [name, label] : dealLabels)
        if (fw::Field* f = dmKlSd->qrySdelka.findField(name)) f->setDisplayLabel(label);

    auto* root = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    root->addWidget(pcMain, 1);
    BuildAbout();
    BuildEtaps();
    BuildTovar();

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    // Enter accepts the card, which goes through done and its write-or-discard step.
    btnOK->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    root->addLayout(bottom);
    resize(840, 540);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(pcMain, &QTabWidget::currentChanged, this, fw::guarded([this] { pcMainChange(); }));

    // Runs last, because it fills captions and grid titles on the controls built above.
    FormCreate();
}

void TfmSdelka::BuildAbout()
{
    fw::DataSource* sd = &dmKlSd->dsSdelka;
    tsAbout = Page(pcMain, "tsAbout", "О сделке");
    auto* about = new QGridLayout(tsAbout);

    gbSdelka = Group(tsAbout, "gbSdelka", "Сделка");
    auto* sdelka = new QGridLayout(gbSdelka);
    dbedName = FieldEdit(gbSdelka, "dbedName", sd, "NAME");
    dblcUser = LookupCombo(gbSdelka, "dblcUser", &dm->dsUser, "IDUSER", "NAME", sd, "IDUSER");
    dblcSdType = LookupCombo(gbSdelka, "dblcSdType", &dm->dsSdType, "IDSDELKATYPE", "SDELKATYPE", sd, "IDSDELKATYPE");
    dblcStatus = LookupCombo(gbSdelka, "dblcStatus", &dm->dsSdStatus, "IDSDELKA_ST", "SDELKA_ST", sd, "IDSDELKA_ST");
    // The status is shown here but not chosen here.
    dblcStatus->setEnabled(false);
    FormField(sdelka, gbSdelka, 0, 0, "Название", dbedName);
    FormField(sdelka, gbSdelka, 1, 0, "Куратор", dblcUser);
    FormField(sdelka, gbSdelka, 2, 0, "Тип", dblcSdType);
    FormField(sdelka, gbSdelka, 3, 0, "Статус", dblcStatus);
    sdelka->setColumnStretch(1, 1);

    gbPeriod = Group(tsAbout, "gbPeriod", "Период");
    auto* period = new QGridLayout(gbPeriod);
    dbdeSdBegin = FieldDateEdit(gbPeriod, "dbdeSdBegin", sd, "DATE_BEGIN");
    dbdeSdEnd = FieldDateEdit(gbPeriod, "dbdeSdEnd", sd, "DATE_END");
    FormField(period, gbPeriod, 0, 0, "Начало", dbdeSdBegin);
    FormField(period, gbPeriod, 1, 0, "Окончание", dbdeSdEnd);
    period->setColumnStretch(1, 1);

    // The totals are the database's: shown, never typed.
    gbSumma = Group(tsAbout, "gbSumma", "Сумма");
    auto* summa = new QGridLayout(gbSumma);
    lbValuta1 = Caption(gbSumma, QString(), "lbValuta1");
    lbValuta2 = Caption(gbSumma, QString(), "lbValuta2");
    for (QLabel* l : {lbValuta1, lbValuta2}) l->setAlignment(Qt::AlignCenter);
    const auto total = [&](const char* name, const char* field) {
        fw::DBEdit* e = FieldEdit(gbSumma, name, sd, field);
        e->setReadOnly(true);
        e->setAlignment(Qt::AlignRight);
        return e;
    };
    dbeOplatRP = total("dbeOplatRP", "OPLATRP");
    dbeOplatDP = total("dbeOplatDP", "OPLATDP");
    dbeOplatRF = total("dbeOplatRF", "OPLATRF");
    dbeOplatDF = total("dbeOplatDF", "OPLATDF");
    summa->addWidget(lbValuta1, 0, 1);
    summa->addWidget(lbValuta2, 0, 2);
    FormField(summa, gbSumma, 1, 0, "План", dbeOplatRP);
    summa->addWidget(dbeOplatDP, 1, 2);
    FormField(summa, gbSumma, 2, 0, "Факт", dbeOplatRF);
    summa->addWidget(dbeOplatDF, 2, 2);
    summa->setColumnStretch(1, 1);
    summa->setColumnStretch(2, 1);

    gbPrichina = Group(tsAbout, "gbPrichina", "Причина");
    auto* prichina = new QVBoxLayout(gbPrichina);
    dblcPrichina =
        LookupCombo(gbPrichina, "dblcPrichina", &dmKlSd->dsPrichina, "IDPRICHINA", "PRICHINA", sd, "IDPRICHINA");
    dblcPrichina2 =
        LookupCombo(gbPrichina, "dblcPrichina2", &dmKlSd->dsPrichina2, "IDPRICHINA2", "PRICHINA2", sd, "IDPRICHINA2");
    prichina->addWidget(dblcPrichina);
    prichina->addWidget(dblcPrichina2);

    gbDog = Group(tsAbout, "gbDog", "Договор");
    auto* dog = new QVBoxLayout(gbDog);
    dblcDog = LookupCombo(gbDog, "dblcDog", KlientSets().dsDog, "IDDOG", "DOGNUMBER", sd, "IDDOG");
    // Escape on this combo is caught below and clears IDDOG.
    dblcDog->setToolTip("Esc - отвязать договор");
    dog->addWidget(dblcDog);

    gbDocs = Group(tsAbout, "gbDocs", "Документы");
    auto* docs = new QGridLayout(gbDocs);
    dbedSchetNo = FieldEdit(gbDocs, "dbedSchetNo", sd, "NOSCHET");
    dbedNaklNo = FieldEdit(gbDocs, "dbedNaklNo", sd, "NONAKL");
    dbedSchetFNo = FieldEdit(gbDocs, "dbedSchetFNo", sd, "NOSCHETF");
    dbedSchetDate = FieldDateEdit(gbDocs, "dbedSchetDate", sd, "DATESCHET");
    dbedNaklDate = FieldDateEdit(gbDocs, "dbedNaklDate", sd, "DATENAKL");
    dbedSchetFDate = FieldDateEdit(gbDocs, "dbedSchetFDate", sd, "DATESCHETF");
    docs->addWidget(new QLabel("Номер", gbDocs), 0, 1);
    docs->addWidget(new QLabel("Дата", gbDocs), 0, 2);
    FormField(docs, gbDocs, 1, 0, "Счет", dbedSchetNo);
    docs->addWidget(dbedSchetDate, 1, 2);
    FormField(docs, gbDocs, 2, 0, "Накладная", dbedNaklNo);
    docs->addWidget(dbedNaklDate, 2, 2);
    FormField(docs, gbDocs, 3, 0, "Счет-фактура", dbedSchetFNo);
    docs->addWidget(dbedSchetFDate, 3, 2);
    // The plug-in makes or finds each document.
    const auto docButton = [&](int row, const char* name, const QString& hint) {
        auto* b = new QPushButton("1C", gbDocs);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setFixedWidth(b->fontMetrics().horizontalAdvance("1C") + 20);
        docs->addWidget(b, row, 3);
        return b;
    };
    sbSchet1C = docButton(1, "sbSchet1C", "Создать/найти счет в 1С");
    sbNakl1C = docButton(2, "sbNakl1C", "Создать/найти накладную в 1С");
    sbSchetF1C = docButton(3, "sbSchetF1C", "Создать/найти счет-фактуру в 1С");
    docs->setColumnStretch(1, 1);

    // The navigator shows only Post and Cancel for the deal row.
    dbnSdelka = Navigator(tsAbout, "dbnSdelka", sd, fw::DBNavigator::Button::Post | fw::DBNavigator::Button::Cancel,
                          "Запомнить изменения", "Отменить изменения");
    tbOtkaz = new QPushButton("Завершить сделку", tsAbout);
    tbOtkaz->setObjectName("tbOtkaz");
    auto* actions = new QHBoxLayout;
    actions->addWidget(dbnSdelka);
    actions->addStretch(1);
    actions->addWidget(tbOtkaz);

    about->addWidget(gbSdelka, 0, 0);
    about->addWidget(gbPrichina, 0, 1);
    about->addWidget(gbPeriod, 1, 0);
    about->addWidget(gbDog, 1, 1);
    about->addWidget(gbSumma, 2, 0);
    about->addWidget(gbDocs, 2, 1);
    about->addLayout(actions, 3, 0, 1, 2);
    about->setRowStretch(4, 1);
    about->setColumnStretch(0, 1);
    about->setColumnStretch(1, 1);

    connect(dblcPrichina, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcPrichinaClick(); }));
    // Only Escape is taken; setting handled keeps the combo from acting on the key itself.
    connect(dblcDog, &fw::DBLookupCombo::keyDown, this, [this](QKeyEvent* e, bool* handled) {
        if (e->key() != Qt::Key_Escape) return;
        *handled = true;
        fw::runGuarded([this, e] { dblcDogKeyDown(e->key()); });
    });
    connect(tbOtkaz, &QPushButton::clicked, this, fw::guarded([this] { tbOtkazClick(); }));
    connect(sbSchet1C, &QPushButton::clicked, this, fw::guarded([this] { sbSchet1CClick(); }));
    connect(sbNakl1C, &QPushButton::clicked, this, fw::guarded([this] { sbNakl1CClick(); }));
    connect(sbSchetF1C, &QPushButton::clicked, this, fw::guarded([this] { sbSchetF1CClick(); }));
}

void TfmSdelka::BuildEtaps()
{
    tsEtaps = Page(pcMain, "tsEtaps", "Этапы");
    auto* etaps = new QVBoxLayout(tsEtaps);
    tbrEtaps = new QToolBar(tsEtaps);
    tbrEtaps->setObjectName("tbrEtaps");
    tbAddEtap = AddToolButton(tbrEtaps, "tbAddEtap", "Добавить этап", 0);
    tbDelEtap = AddToolButton(tbrEtaps, "tbDelEtap", "Удалить этап", 2);
    tbEtapToHist = AddToolButton(tbrEtaps, "tbEtapToHist", "Добавить комментарий в историю");
    using Col = fw::GridColumn;
    // The three date columns have an ellipsis button, which dbgEtapsEditButtonClick uses to fill
    // in today's server date.
    dbgEtaps = Grid(tsEtaps, "dbgEtaps", &dmKlSd->dsEtaps,
                    {{"Etap", "Этап", 160},
                     {"User", "Куратор", 120},
                     {"DATEBEGIN", "Дата начала", 90, {}, true, false, Col::Button::Ellipsis},
                     {"DATEPLAN", "Дата план", 90, {}, true, false, Col::Button::Ellipsis},
                     {"DATEFACT", "Дата окончания", 115, {}, true, false, Col::Button::Ellipsis},
                     {"NOTE", "Комментарий", 260}});
    etaps->addWidget(tbrEtaps);
    etaps->addWidget(dbgEtaps, 1);

    connect(tbAddEtap, &QToolButton::clicked, this, fw::guarded([this] { tbAddEtapClick(); }));
    connect(tbDelEtap, &QToolButton::clicked, this, fw::guarded([this] { tbDelEtapClick(); }));
    connect(tbEtapToHist, &QToolButton::clicked, this, fw::guarded([this] { tbEtapToHistClick(); }));
    connect(dbgEtaps, &fw::DBGrid::editButtonClicked, this, fw::guarded([this] { dbgEtapsEditButtonClick(); }));
}

void TfmSdelka::BuildTovar()
{
    tsTovar = Page(pcMain, "tsTovar", "Товар и оплата");
    auto* tovar = new QVBoxLayout(tsTovar);
    tbrSales = new QToolBar(tsTovar);
    tbrSales->setObjectName("tbrSales");
    tbAddTovar = AddToolButton(tbrSales, "tbAddTovar", "Добавить товар", 0);
    tbEditTovar = AddToolButton(tbrSales, "tbEditTovar", "Редактировать товар", 1);
    tbDelTovar = AddToolButton(tbrSales, "tbDelTovar", "Удалить товар", 2);
    // The money and flag columns are titled from the settings row when the card is created.
    dbgSales = Grid(tsTovar, "dbgSales", &dmKlSd->dsSales,
                    {{"Tovar", "Товар", 160}, {"KOLVO", "Количество", 80}, {"SUMMARP", "", 125},
                     {"SUMMARF", "", 125}, {"SUMMADP", "", 125}, {"SUMMADF", "", 125}, {"KURS", "Курс", 80},
                     {"BACK", "Возврат", 55}, {"UCHEB", "Признак1", 70}, {"UPGRADE", "Признак2", 70},
                     {"SERNUMINT", "Номер отгрузки", 100}, {"NOTE", "Комментарий", 200}});
    tbrOplata = new QToolBar(tsTovar);
    tbrOplata->setObjectName("tbrOplata");
    tbAddOplata = AddToolButton(tbrOplata, "tbAddOplata", "Добавить оплату", 0);
    tbEditOplata = AddToolButton(tbrOplata, "tbEditOplata", "Редактировать оплату", 1);
    tbDelOplata = AddToolButton(tbrOplata, "tbDelOplata", "Удалить оплату", 2);
    tbMoney1C = AddToolButton(tbrOplata, "tbMoney1C", "Проверить деньги в 1С по счету");
    dbgOplata = Grid(tsTovar, "dbgOplata", &dmKlSd->dsOplata,
                     {{"DATEOPL", "Дата оплаты", 90}, {"SUMMAR", "", 100}, {"SUMMAD", "", 100}, {"KURS", "Курс", 80},
                      {"User", "Фамилия", 150}});
    // Both grids are read-only: goods and payments change only through the toolbar and its
    // dialogs.
    for (fw::DBGrid* g : {dbgSales, dbgOplata}) {
        g->setReadOnly(true);
        g->setOption(fw::DBGrid::Option::RowSelect);
    }
    tovar->addWidget(tbrSales);
    tovar->addWidget(dbgSales, 3);
    tovar->addWidget(tbrOplata);
    tovar->addWidget(dbgOplata, 2);

    connect(tbAddTovar, &QToolButton::clicked, this, fw::guarded([this] { tbAddTovarClick(); }));
    connect(tbEditTovar, &QToolButton::clicked, this, fw::guarded([this] { tbEditTovarClick(); }));
    connect(tbDelTovar, &QToolButton::clicked, this, fw::guarded([this] { tbDelTovarClick(); }));
    connect(tbAddOplata, &QToolButton::clicked, this, fw::guarded([this] { tbAddOplataClick(); }));
    connect(tbEditOplata, &QToolButton::clicked, this, fw::guarded([this] { tbEditOplataClick(); }));
    connect(tbDelOplata, &QToolButton::clicked, this, fw::guarded([this] { tbDelOplataClick(); }));
    connect(tbMoney1C, &QToolButton::clicked, this, fw::guarded([this] { tbMoney1CClick(); }));
}

TfmSdelka::~TfmSdelka()
{
    // The 1C plug-in is released with the card.
    Free1CPlugin();
    if (dmKlSd) {
        // The module is checked for null before its callbacks are cleared, so none of them reaches
        // the destroyed card.
        dmKlSd->SdelkaCancelled = nullptr;
        dmKlSd->Ask = nullptr;
    }
}

void TfmSdelka::FormCreate()
{
    pcMain->setCurrentWidget(tsAbout);
    // The contract list belongs to the clients' sets; when their query pointer is null, nothing is
    // opened.
    if (fw::Query* dog = KlientSets().qryDog) dog->open();

    if (!dm->qryMain.active()) dm->qryMain.open();
    lbValuta1->setText(dm->qryMain.fieldByName("VALUTA1").asString());
    lbValuta2->setText(dm->qryMain.fieldByName("VALUTA2").asString());
    SetColumnTitles(dbgSales);
    SetColumnTitles(dbgOplata);

    // Only the user with id 0 may change the deal's period dates.
    const bool admin = CurrentUser->IdUser == 0;
    dbdeSdBegin->SetReadOnly(!admin);
    dbdeSdEnd->SetReadOnly(!admin);

    // The lists the combos and the grids' lookup columns show.
    for (fw::Query* q : {&dm->qrySdType, &dm->qrySdStatus, &dm->qryUser, &dm->qryEtap, &dm->qryTovar})
        if (!q->active()) q->open();
    // Set last: from here on the payments follow the current goods line, and RefreshSales turns
    // this off only while it reopens.
    dmKlSd->SalesLinked = true;
}

void TfmSdelka::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only a show made by the program runs FormShow, not one made by the window system, such as
    // restoring a minimised window.
    if (!e->spontaneous()) fw::runGuarded([this] { FormShow(); });
}

void TfmSdelka::FormShow()
{
    dblcPrichinaClick();
}

void TfmSdelka::done(int result)
{
    // FormClose already ran, so a second done only finishes the dialog.
    if (closed_) {
        QDialog::done(result);
        return;
    }
    // A pending edit that cannot be written keeps the card open with what was
    // typed, unless the user discards it knowingly.
    if (!WriteOrDiscardEdits({&dmKlSd->qryEtaps, &dmKlSd->qryOplata, &dmKlSd->qrySales, &dmKlSd->qrySdelka})
        || !fw::runGuarded([this] { FormClose(); }))
        return;
    closed_ = true;
    QDialog::done(result);
}

void TfmSdelka::FormClose()
{
    for (fw::Query* q : {&dmKlSd->qryEtaps, &dmKlSd->qryOplata, &dmKlSd->qrySales, &dmKlSd->qrySdelka})
        q->close();
}

void TfmSdelka::dblcPrichinaClick()
{
    fw::Query& sdelka = dmKlSd->qrySdelka;
    // A closed or empty deal query has no reason to filter by.
    if (!sdelka.active() || sdelka.isEmpty()) return;
    // The second list shows only the second reasons of the first reason the deal has.
    dmKlSd->qryPrichina2.setFilter(QString("idPrichina=%1").arg(sdelka.fieldByName("IDPRICHINA").asInteger()));
    const fw::Field& second = sdelka.fieldByName("IDPRICHINA2");
    // If the stored second reason is missing from the new list, the combo shows no text and the
    // value is reset to 0. Example: the first reason becomes 3, and second reason 7 belongs to
    // reason 2, so it is set to 0.
    if (dblcPrichina2->text().isEmpty() && second.value() != fw::Value(0)) {
        if (!Editing(sdelka)) sdelka.edit();
        sdelka.fieldByName("IDPRICHINA2").setAsInteger(0);
    }
}

void TfmSdelka::dblcDogKeyDown(int key)
{
    if (key != Qt::Key_Escape) return;
    fw::Query& sdelka = dmKlSd->qrySdelka;
    if (!sdelka.active()) return;
    if (!Editing(sdelka)) sdelka.edit();
    sdelka.fieldByName("IDDOG").clear();
}

void TfmSdelka::pcMainChange()
{
    QWidget* page = pcMain->currentWidget();
    if (page == tsAbout) {
        // Only after goods or payments changed is the deal reopened, so the totals kept by the
        // database (OPLATRP and the rest) show the new sums.
        if (!SdelkaChanged) return;
        // Closing writes a pending edit of the deal first.
        const fw::SavedWrite saved(dm->db);
        dmKlSd->qrySdelka.close();
        saved.refresh([] { dmKlSd->qrySdelka.open(); });
        // Cleared only after the reopen succeeds; if it throws, the next visit to the tab tries
        // again.
        SdelkaChanged = false;
    } else if (page == tsEtaps) {
        // The stages are read only when their tab is first shown.
        if (!dmKlSd->qryEtaps.active()) dmKlSd->qryEtaps.open();
        // Wide enough for the stage columns, where the screen has room.
        dbgEtaps->widenWindow(width() - dbgEtaps->width());
    } else if (page == tsTovar) {
        // Goods lines and payments are read only when their tab is first shown.
        if (!dmKlSd->qrySales.active()) dmKlSd->qrySales.open();
        if (!dmKlSd->qryOplata.active()) dmKlSd->qryOplata.open();
    }
}

void TfmSdelka::tbAddEtapClick()
{
    int id = -1;
    QString text;
    // A cancelled choice adds nothing.
    if (!SelectValue(2, id, text, "", "Выбор этапа")) return;
    fw::Query& etaps = dmKlSd->qryEtaps;
    if (!etaps.active()) etaps.open();
    etaps.append();
    etaps.fieldByName("IDETAP").setAsInteger(id);
    // Posted at once, so the stage is written with only its kind set; the rest is typed into the
    // grid.
    etaps.post();
}

void TfmSdelka::tbDelEtapClick()
{
    fw::Query& etaps = dmKlSd->qryEtaps;
    if (etaps.active() && !etaps.isEmpty()) etaps.remove();
}

void TfmSdelka::dbgEtapsEditButtonClick()
{
    fw::Field* f = dbgEtaps->selectedField();
    // Only date-time columns take today's date; the ellipsis on any other column does nothing.
    if (!f || f->type() != fw::FieldType::DateTime) return;
    fw::Query& etaps = dmKlSd->qryEtaps;
    if (!Editing(etaps)) etaps.edit();
    f->setAsDateTime(Today());
}

void TfmSdelka::tbEtapToHistClick()
{
    fw::Query& etaps = dmKlSd->qryEtaps;
    if (!etaps.active() || etaps.isEmpty()) throw fw::UserError("Нет этапов!");
    // A pending edit is posted first, so the comment read is the one just typed.
    if (Editing(etaps)) etaps.post();
    const QString note = etaps.fieldByName("NOTE").asString();
    if (note.trimmed().isEmpty()) throw fw::UserError("Комментарий по данному этапу пуст!");
    // The history query belongs to the clients' sets; when it is null, there is nowhere to write
    // the note.
    if (!KlientSets().qryHist) throw fw::UserError("Модуль Клиенты не открыт!");
    fw::Query& hist = *KlientSets().qryHist;
    if (!hist.active()) hist.open();
    // The cursor moves to the first record before the insert.
    hist.first();
    hist.insert();
    hist.fieldByName("NOTE").setAsString(note);
    hist.post();
    fw::dialogs().information("Заметка в историю добавлена");
}

void TfmSdelka::tbAddTovarClick()
{
    // The dialog edits the current row in place, so the new row is appended first; the dialog
    // posts it on OK and cancels it otherwise.
    dmKlSd->qrySales.append();
    // Only an accepted dialog marks the deal for reopening on the About tab.
    if (ShowTovarDialog()) SdelkaChanged = true;
}

void TfmSdelka::tbEditTovarClick()
{
    fw::Query& sales = dmKlSd->qrySales;
    if (!sales.active() || sales.isEmpty()) return;
    // The row is put into edit before the dialog opens, and Cancel there discards the dialog's
    // changes.
    sales.edit();
    if (ShowTovarDialog()) SdelkaChanged = true;
}

bool TfmSdelka::ShowTovarDialog()
{
    // The dialog is destroyed after exec; its destructor's FormClose does nothing then, because
    // done already ran it.
    std::unique_ptr<TfmSdTovar> dialog(new TfmSdTovar(this));
    return dialog->exec() == QDialog::Accepted;
}

void TfmSdelka::tbDelTovarClick()
{
    fw::Query& sales = dmKlSd->qrySales;
    if (!sales.active() || sales.isEmpty()) return;
    sales.remove();
    // Removing a line changes the deal's totals, so the deal is reopened on the About tab.
    SdelkaChanged = true;
}

void TfmSdelka::tbDelOplataClick()
{
    fw::Query& oplata = dmKlSd->qryOplata;
    if (!oplata.active() || oplata.isEmpty()) return;
    // The removal goes through SavedWrite with the message "Запись удалена."; its refresh then
    // reads the goods lines and payments again.
    const fw::SavedWrite deleted(dm->db, "Запись удалена.");
    oplata.remove();
    deleted.refresh([this] { RefreshSales(); });
}

void TfmSdelka::tbAddOplataClick()
{
    SdOplataAdd(*this);
}

void TfmSdelka::tbEditOplataClick()
{
    SdOplataEdit(*this);
}

void TfmSdelka::tbOtkazClick()
{
    // The dialog is built before the deal goes into edit.
    std::unique_ptr<TfmSdelkaEnd> dialog(new TfmSdelkaEnd(this));
    fw::Query& sdelka = dmKlSd->qrySdelka;
    // Any pending edit of the deal is posted first, so Cancel in the ending dialog discards only
    // what that dialog changed.
    if (Editing(sdelka)) sdelka.post();
    sdelka.edit();
    if (dialog->exec() == QDialog::Accepted) sdelka.post();
    else sdelka.cancel();
}

void TfmSdelka::RefreshSales()
{
    // The goods lines and, while linked, the current line's payments are read
    // once each, in one transaction, not again at every move of the cursor.
    fw::Query& sales = dmKlSd->qrySales;
    // The current line's key lets the cursor return to it after reopening; it is null when the
    // query is closed.
    const fw::Value current = sales.active() ? sales.fieldByName("IDSALE").value() : fw::Value();
    const bool linked = dmKlSd->SalesLinked;
    // While unlinked, reopening and locating do not read the payments again at each cursor move.
    dmKlSd->SalesLinked = false;
    try {
        dm->db.withTransaction([&](fw::Transaction&) {
            sales.close();
            sales.open();
            if (!current.isNull()) sales.locate("IDSALE", current);
            if (linked) {
                dmKlSd->qryOplata.close();
                // The payments are read once, for the line the cursor returned to.
                dmKlSd->qryOplata.open();
            }
        });
    } catch (...) {
        // The link is restored before the error leaves, so a failed refresh does not leave
        // payments detached from the lines.
        dmKlSd->SalesLinked = linked;
        throw;
    }
    dmKlSd->SalesLinked = linked;
    // The sums changed, so the deal is reopened on the About tab.
    SdelkaChanged = true;
}

void TfmSdelka::AddOplata(int idSale, int idUser, const QDateTime& dateOpl, fw::Currency summaR,
                          fw::Currency summaD, fw::Currency kurs)
{
    fw::Query& oplata = dmKlSd->qryOplata;
    if (!oplata.active()) oplata.open();
    oplata.append();
    oplata.fieldByName("IDSALE").setAsInteger(idSale);
    oplata.fieldByName("IDUSER").setAsInteger(idUser);
    oplata.fieldByName("ACCESS").setAsString("+");
    // DATECR takes the server's date, while DATEOPL takes the date passed in.
    oplata.fieldByName("DATECR").setAsDateTime(Today());
    oplata.fieldByName("DATEOPL").setAsDateTime(dateOpl);
    oplata.fieldByName("SUMMAR").setAsCurrency(summaR);
    oplata.fieldByName("SUMMAD").setAsCurrency(summaD);
    oplata.fieldByName("KURS").setAsCurrency(kurs);
    // Each call posts one payment on its own; PostOplataSplit runs several calls in one
    // transaction so a split is written whole or not at all.
    oplata.post();
}
