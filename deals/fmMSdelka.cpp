/*
 * Runs the deal search window: filters for deals, stages and goods on the query pages, plus a
 * display mode, a current-client check and a contract pick kept above the pages. "Запрос" reads
 * the controls into a TSdelkaSearch, builds SQL with SdelkaSearchSql, and reopens one of three
 * read-only result queries (deals, stages or goods lines) in the grid with that mode's column set.
 * Lookup fields and pick lists come from the main data module dm when it exists, and three master
 * combos filter their dependent lists. An application-wide event filter lets the window see Enter
 * before the focused control and turns clicks on the "Куратор" labels into a pick of the current
 * user. Every activation rereads the clients window's state, since it controls the client check
 * and the contract list.
 */
#include "deals/fmMSdelka.h"

#include "controls/DateEdit.h"
#include "core/FormParts.h"
#include "core/ModuleWindows.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "reports/Export.h"

#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The clients window and its data module, which "Текущий клиент" and the
// contract list read.
bool KlientWindowExists()
{
    // True only when the clients window exists and its data module offers a customer query.
    return !fmKlient.isNull() && KlientSets().qryCust;
}

std::optional<int> KeyOf(const fw::DBLookupCombo* combo)
{
    const fw::Value v = combo->keyValue();
    // An empty combo gives no value, which the search treats as no condition.
    if (v.isNull()) return std::nullopt;
    return v.asInt();
}

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// A lookup column: the key field of the row shown as the list's name.
struct LookupDef {
    const char* name;
    const char* keyField;
    // A member pointer into Tdm; AddLookups resolves it against the dm object that exists at that
    // moment.
    fw::Query Tdm::*list;
    const char* listKey;
    const char* listResult;
};

using Columns = QList<fw::GridColumn>;

// Column titles left empty take the field name, which SetColumnTitles then
// replaces with the currency and goods-attribute names of the settings row.
const Columns& SdelkaColumns()
{
    // Built once on first use and shared by every search in the deals mode.
    static const Columns c{
        {"COMPANY", "Компания"}, {"NAME", "Название сделки"}, {"SdUser", "Куратор сделки"},
        {"SdStatus", "Статус сделки"}, {"DATE_BEGIN", "Дата начала сделки"},
        {"DATE_END", "Дата окончания сделки"}, {"SdPrichina", "Причина сделки"},
        {"SdPrichina2", "Причина сделки2"}, {"SdType", "Тип сделки"}, {"OPLATDP", ""}, {"OPLATDF", ""},
        {"OPLATRP", ""}, {"OPLATRF", ""}, {"NOTE", "Комментарий к сделке"}, {"NOSCHET", "Счет №"},
        {"NONAKL", "Накладная №"}, {"NOSCHETF", "Счет-ф №"}, {"DATESCHET", "Дата счета"},
        {"DATENAKL", "Дата накладной"}, {"DATESCHETF", "Дата счета-ф"}, {"SdOtkaz", "Причина отказа"},
        {"SdEtap", "Этап отказа"},
    };
    return c;
}

const Columns& EtapsColumns()
{
    // Column set for the stages mode; NOTE_1 is the deal's comment, because the stage's NOTE comes
    // first in the join.
    static const Columns c{
        {"COMPANY", "Компания"}, {"EtEtap", "Этап"}, {"EtUser", "Куратор этапа"},
        {"DATEBEGIN", "Дата начала этапа"}, {"DATEPLAN", "Дата-план этапа"},
        {"DATEFACT", "Дата окончания этапа"}, {"NOTE", "Комментарий к этапу"},
        {"DATE_BEGIN", "Дата начала сделки"}, {"DATE_END", "Дата окончания сделки"}, {"OPLATDP", ""},
        {"OPLATDF", ""}, {"OPLATRP", ""}, {"OPLATRF", ""}, {"NOTE_1", "Комментарий к сделке"},
        {"NOSCHET", "Счет №"}, {"NONAKL", "Накладная №"}, {"NOSCHETF", "Счет-ф №"},
        {"DATESCHET", "Дата счета"}, {"DATENAKL", "Дата накладной"}, {"DATESCHETF", "Дата счета-ф"},
        {"NAME", "Название сделки"}, {"SdUser", "Куратор сделки"}, {"SdStatus", "Статус сделки"},
        {"SdOtkaz", "Причина отказа"}, {"SdEtap", "Этап отказа"}, {"SdPrichina", "Причина сделки"},
        {"SdPrichina2", "Причина сделки2"}, {"SdType", "Тип сделки"},
    };
    return c;
}

const Columns& SalesColumns()
{
    // Column set for the goods mode.
    static const Columns c{
        {"COMPANY", "Компания"}, {"SALESCOMPANY", "Место покупки"}, {"DATEREG", "Дата регистрации товара"},
        {"KOLVO", "Количество"}, {"GrTovar", "Группа товара"}, {"Tovar", "Товар"},
        {"SERNUM", "Номер товара"}, {"SERNUMINT", "Номер отгрузки товара"}, {"UPGRADE", ""}, {"UCHEB", ""},
        {"NOTE", "Комментарий к продаже товара"}, {"SUMMADP", ""}, {"SUMMADF", ""}, {"SUMMARP", ""},
        {"SUMMARF", ""}, {"KURS", "Курс"}, {"BACK", "Возврат"}, {"SdUser", "Куратор сделки"},
        {"DATE_BEGIN", "Дата начала сделки"}, {"DATE_END", "Дата окончания сделки"},
        {"SdStatus", "Статус сделки"}, {"OPLATDP", ""}, {"OPLATRP", ""}, {"OPLATDF", ""}, {"OPLATRF", ""},
        {"NOTE_1", "Комментарий к сделке"}, {"SdOtkaz", "Причина отказа"}, {"SdEtap", "Этап отказа"},
        {"NOSCHET", "Счет №"}, {"NONAKL", "Накладная №"}, {"NOSCHETF", "Счет-ф №"},
        {"DATESCHET", "Дата счета"}, {"DATENAKL", "Дата накладной"}, {"DATESCHETF", "Дата счета-ф"},
        {"NAME", "Название сделки"}, {"SdPrichina", "Причина сделки"}, {"SdPrichina2", "Причина сделки2"},
        {"SdType", "Тип сделки"},
    };
    return c;
}

// The deal's own lookups; the deal's owner and refusal stage are IDUSER_1 and
// IDETAP_1 where the stage or goods row comes first in the join.
QList<LookupDef> SdelkaLookups(const char* userKey, const char* etapKey)
{
    // Each lookup names the key field in the result row and the dm list plus the key and name
    // fields to match in it.
    return {
        {"SdUser", userKey, &Tdm::qryUser, "IDUSER", "NAME"},
        {"SdStatus", "IDSDELKA_ST", &Tdm::qrySdStatus, "IDSDELKA_ST", "SDELKA_ST"},
        {"SdPrichina", "IDPRICHINA", &Tdm::qryPrichina, "IDPRICHINA", "PRICHINA"},
        {"SdPrichina2", "IDPRICHINA2", &Tdm::qryPrichina2, "IDPRICHINA2", "PRICHINA2"},
        {"SdType", "IDSDELKATYPE", &Tdm::qrySdType, "IDSDELKATYPE", "SDELKATYPE"},
        {"SdOtkaz", "IDOTKAZ", &Tdm::qryOtkaz, "IDOTKAZ", "OTKAZ"},
        {"SdEtap", etapKey, &Tdm::qryEtap, "IDETAP", "ETAP"},
    };
}

void AddLookups(fw::Query& q, const QList<LookupDef>& defs)
{
    // All lookups get the same size, 30.
    for (const LookupDef& d : defs)
        q.addLookupField(d.name, d.keyField, &(dm->*d.list), d.listKey, d.listResult, 30);
}

// A money or quantity column shown with its decimals.
void FormatNumbers(fw::Query& q)
{
    for (fw::Field* f : q.fields())
        if (f->type() == fw::FieldType::Currency) f->setDisplayFormat(f->name() == "KOLVO" ? ",0.###" : ",0.00");
}

// Widgets side by side in one cell of a grid, left-aligned; they stay
// children of the grid's owner (a layout is no widget).
void Row(QGridLayout* grid, int row, int column, int span, std::initializer_list<QWidget*> widgets)
{
    auto* h = new QHBoxLayout;
    h->setSpacing(12);
    for (QWidget* w : widgets) h->addWidget(w);
    // The trailing stretch keeps the widgets packed at the left of the cell.
    h->addStretch();
    grid->addLayout(h, row, column, 1, span);
}

QButtonGroup* Exclusive(QObject* owner, std::initializer_list<QRadioButton*> buttons)
{
    // The group belongs to owner and makes the buttons mutually exclusive.
    auto* g = new QButtonGroup(owner);
    for (QRadioButton* b : buttons) g->addButton(b);
    return g;
}

// The first row of a stages group: the stage and, under a "Куратор" label, its user.
void StageRow(QGroupBox* box, QGridLayout* grid, const QByteArray& prefix, const char* labelName,
              fw::DBLookupCombo*& etap, QLabel*& curator, fw::DBLookupCombo*& user)
{
    // The names come from the prefix, so "dblcEtSd" gives "dblcEtSdEtap" and "dblcEtSdUser";
    // without dm the combos have no list.
    etap = Lookup(box, QByteArray(prefix).append("Etap").constData(), dm ? &dm->dsEtap : nullptr, "IDETAP", "ETAP");
    curator = Caption(box, "Куратор", labelName);
    user = Lookup(box, QByteArray(prefix).append("User").constData(), dm ? &dm->dsUser : nullptr, "IDUSER", "NAME");
    grid->addWidget(Caption(box, "Этап"), 0, 0);
    grid->addWidget(etap, 0, 1);
    grid->addWidget(curator, 0, 2);
    grid->addWidget(user, 0, 3);
    // The column after the user combo takes the spare width.
    grid->setColumnStretch(4, 1);
}

// Any, open or closed, the first checked, in one row of a stages group.
QButtonGroup* OpenCloseRow(QObject* owner, QGroupBox* box, QGridLayout* grid, int row, const QByteArray& prefix,
                           QRadioButton*& any, QRadioButton*& open, QRadioButton*& close)
{
    any = Radio(box, QByteArray(prefix).append("Any").constData(), "Любой");
    open = Radio(box, QByteArray(prefix).append("Open").constData(), "Открытый");
    close = Radio(box, QByteArray(prefix).append("Close").constData(), "Закрытый");
    // "Любой" starts checked, so a blank group puts no condition on open or closed.
    any->setChecked(true);
    Row(grid, row, 1, 3, {any, open, close});
    return Exclusive(owner, {any, open, close});
}

} // namespace

TfmMSdelka::TfmMSdelka(QWidget* owner) : QWidget(owner)
{
    setObjectName("fmMSdelka");
    setWindowTitle("Сделки");
    resize(900, 560);
    // The queries and sources come first, because the combos created next bind to them.
    CreateQueries();
    QVBoxLayout* layout = CreateTop();
    // pcMain is created inside CreateTop, so it can be added only after that call.
    layout->addWidget(pcMain, 1);
    CreateZapSdelka();
    CreateZapEtaps();
    CreateZapTovar();
    // Events are connected after every page is built, since the connections walk all the lookup
    // combos and labels.
    ConnectEvents();
    FormCreate();
}

TfmMSdelka::~TfmMSdelka()
{
    // The controls go before the queries and sources they show.
    qApp->removeEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    // Clears the fmMSdelka pointer if it still points here.
    FormDestroy();
}

void TfmMSdelka::CreateQueries()
{
    const auto query = [this](fw::Query& q, const char* name, const QStringList& sql, fw::DataSource& ds,
                              const char* dsName) {
        q.setParent(this);
        q.setObjectName(name);
        // Without dm, the query gets no database.
        if (dm) q.setDatabase(&dm->db);
        q.setSql(sql);
        ds.setParent(this);
        ds.setObjectName(dsName);
        ds.setDataSet(&q);
    };
    query(qrySdelka, "qrySdelka",
          {"select (select Company from customer where idCust=s.idCust) as Company, s.*", "from Sdelka s"},
          dsSdelka, "dsSdelka");
    query(qryEtaps, "qryEtaps",
          {"select (select Company from customer where idCust=s.idCust) as Company, e.*, s.*",
           "from Sdelka s, Etaps e", "where s.idSdelka=e.idSdelka"},
          dsEtaps, "dsEtaps");
    query(qrySales, "qrySales",
          {kSalesSelect, kSalesFrom},
          dsSales, "dsSales");
    query(qryPrichina2, "qryPrichina2", {"select *", "from Prichina2", "order by Prichina2"}, dsPrichina2,
          "dsPrichina2");
    query(qryOtkaz, "qryOtkaz", {"select *", "from Otkaz", "order by Otkaz"}, dsOtkaz, "dsOtkaz");
    query(qryTovar, "qryTovar", {"select *", "from Tovar", "order by Tovar"}, dsTovar, "dsTovar");
    // These three lists are narrowed by filter from their master combos.
    for (fw::Query* q : {&qryPrichina2, &qryOtkaz, &qryTovar}) q->setFiltered(true);
    for (fw::Query* q : {&qrySdelka, &qryEtaps, &qrySales})
        q->afterOpen = [](fw::DataSet& ds) { FormatNumbers(static_cast<fw::Query&>(ds)); };
    // Lookup fields are defined once, before any result query is opened.
    DefineResultFields();

}

QVBoxLayout* TfmMSdelka::CreateTop()
{
    QVBoxLayout* layout = ToolBarColumn(this, ToolBar);
    tbZapros = AddToolButton(ToolBar, "tbZapros", "Запрос", 6);
    tbCrear = AddToolButton(ToolBar, "tbCrear", "Очистить", 4);
    ToolBar->addSeparator();
    tbKolvo = AddToolButton(ToolBar, "tbKolvo", "Количество", 17);
    tbGoToKar = AddToolButton(ToolBar, "tbGoToKar", "На карточку", 9);
    tbExport = AddToolButton(ToolBar, "tbExport", "Экспорт", 3);
    ToolBar->addSeparator();
    DBNavigator1 = new fw::DBNavigator(ToolBar);
    DBNavigator1->setObjectName("DBNavigator1");
    // The results are read-only: the navigator only moves.
    DBNavigator1->setVisibleButtons({fw::DBNavigator::Button::First, fw::DBNavigator::Button::Prior,
                                     fw::DBNavigator::Button::Next, fw::DBNavigator::Button::Last});
    ToolBar->addWidget(DBNavigator1);

    // Mode and client, outside the pages so that "Очистить" keeps them.
    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(6, 2, 6, 4);
    rgRegim = new fw::DBRadioGroup("Отображать", pnlTop);
    rgRegim->setObjectName("rgRegim");
    rgRegim->setItems({"Сделки", "Этапы", "Товары"});
    // The window starts in the deals mode.
    rgRegim->setItemIndex(0);
    top->addWidget(rgRegim);
    auto* client = new QGridLayout;
    cbCurrent = new QCheckBox("Текущий клиент", pnlTop);
    cbCurrent->setObjectName("cbCurrent");
    client->addWidget(cbCurrent, 0, 0, 1, 2);
    client->addWidget(Caption(pnlTop, "Договор"), 1, 0);
    // The contract combo starts without a list, and FormActivate gives it the clients module's
    // list when that exists.
    dblcDog = Lookup(pnlTop, "dblcDog", nullptr, "IDDOG", "DOGNUMBER");
    dblcDog->setMinimumWidth(220);
    client->addWidget(dblcDog, 1, 1);
    client->setColumnStretch(2, 1);
    top->addLayout(client, 1);
    layout->addWidget(pnlTop);

    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");

    tsList = Page(pcMain, "tsList", "Список");
    QVBoxLayout* listLayout = PageLayout(tsList);
    dbg = new fw::DBGrid(tsList);
    dbg->setObjectName("dbg");
    dbg->setOptions({fw::DBGrid::Option::Titles, fw::DBGrid::Option::Indicator, fw::DBGrid::Option::Tabs});
    // The results are only browsed here; changes are made on the client card.
    dbg->setReadOnly(true);
    if (dm)
        dbg->setCellDrawer([](QPainter& p, const QRect& r, const fw::GridCell& cell, fw::CellStyle& style) {
            dm->dbgSdelkaDrawColumnCell(p, r, cell, style);
        });
    listLayout->addWidget(dbg);

    tsZapros = Page(pcMain, "tsZapros", "Запрос");
    pcZapros = new QTabWidget(tsZapros);
    pcZapros->setObjectName("pcZapros");
    PageLayout(tsZapros)->addWidget(pcZapros);

    return layout;
}

void TfmMSdelka::CreateZapSdelka()
{
    fw::DataSource* dsUser = dm ? &dm->dsUser : nullptr;
    // "Сделка": every control a direct child of the page or of a group, which
    // is what ClearPageControl walks.
    tsZapSdelka = Page(pcZapros, "tsZapSdelka", "Сделка");
    auto* sd = new QGridLayout(tsZapSdelka);
    edSdName = new QLineEdit(tsZapSdelka);
    edSdName->setObjectName("edSdName");
    Label7 = Caption(tsZapSdelka, "Куратор", "Label7");
    dblcSdUser = Lookup(tsZapSdelka, "dblcSdUser", dsUser, "IDUSER", "NAME");
    dblcSdStatus = Lookup(tsZapSdelka, "dblcSdStatus", dm ? &dm->dsSdStatus : nullptr, "IDSDELKA_ST", "SDELKA_ST");
    sd->addWidget(Caption(tsZapSdelka, "Название"), 0, 0);
    sd->addWidget(edSdName, 0, 1, 1, 3);
    edSdName->setMaximumWidth(600);
    sd->addWidget(Label7, 1, 0);
    sd->addWidget(dblcSdUser, 1, 1);
    sd->addWidget(Caption(tsZapSdelka, "Статус"), 1, 2);
    sd->addWidget(dblcSdStatus, 1, 3);

    gbSdPrichina = Group(tsZapSdelka, "gbSdPrichina", "Причина");
    auto* pr = new QHBoxLayout(gbSdPrichina);
    dblcSdPrichina = Lookup(gbSdPrichina, "dblcSdPrichina", dm ? &dm->dsPrichina : nullptr, "IDPRICHINA", "PRICHINA");
    // The second reason and the refusal lists are this window's filtered copies, so their filters
    // affect no other window.
    dblcSdPrichina2 = Lookup(gbSdPrichina, "dblcSdPrichina2", &dsPrichina2, "IDPRICHINA2", "PRICHINA2");
    pr->addWidget(dblcSdPrichina, 1);
    pr->addWidget(dblcSdPrichina2, 1);
    pr->addStretch();
    sd->addWidget(gbSdPrichina, 2, 0, 1, 4);

    gbSdDate = Group(tsZapSdelka, "gbSdDate", "Дата");
    auto* dt = new QGridLayout(gbSdDate);
    rgSdBegin = Radio(gbSdDate, "rgSdBegin", "Начало");
    rgSdEnd = Radio(gbSdDate, "rgSdEnd", "Завершение");
    rgSdOplata = Radio(gbSdDate, "rgSdOplata", "Оплата");
    rgSdBegin->setChecked(true);
    // The date group belongs to the window, so exactly one date column is always chosen.
    bgSdDate = Exclusive(this, {rgSdBegin, rgSdEnd, rgSdOplata});
    deSdDateFrom = DateEdit(gbSdDate, "deSdDateFrom");
    deSdDateTo = DateEdit(gbSdDate, "deSdDateTo");
    Row(dt, 0, 0, 1, {rgSdBegin, rgSdEnd, rgSdOplata});
    Row(dt, 1, 0, 1, {Caption(gbSdDate, "с"), deSdDateFrom, Caption(gbSdDate, "по"), deSdDateTo});
    sd->addWidget(gbSdDate, 3, 0, 1, 4);

    gbSdType = Group(tsZapSdelka, "gbSdType", "Тип/отказ");
    auto* ty = new QGridLayout(gbSdType);
    dblcSdType = Lookup(gbSdType, "dblcSdType", dm ? &dm->dsSdType : nullptr, "IDSDELKATYPE", "SDELKATYPE");
    dblcSdOtkaz = Lookup(gbSdType, "dblcSdOtkaz", &dsOtkaz, "IDOTKAZ", "OTKAZ");
    ty->addWidget(Caption(gbSdType, "Тип"), 0, 0);
    ty->addWidget(dblcSdType, 0, 1);
    ty->addWidget(Caption(gbSdType, "Отказ"), 0, 2);
    ty->addWidget(dblcSdOtkaz, 0, 3);
    ty->setColumnStretch(4, 1);
    sd->addWidget(gbSdType, 4, 0, 1, 4);

    // When checked, this sets PlanNotFact in the search.
    cbPlanFact = new QCheckBox("План не равен факту", tsZapSdelka);
    cbPlanFact->setObjectName("cbPlanFact");
    sd->addWidget(cbPlanFact, 5, 0, 1, 4);
    sd->setColumnStretch(4, 1);
    sd->setRowStretch(6, 1);
}

void TfmMSdelka::CreateZapEtaps()
{
    tsZapEtaps = Page(pcZapros, "tsZapEtaps", "Этапы");
    auto* et = new QVBoxLayout(tsZapEtaps);

    gbEtSd = Group(tsZapEtaps, "gbEtSd", "Условия сделки");
    auto* es = new QGridLayout(gbEtSd);
    // The deal's stage, its curator label and user go in row 0 of the group.
    StageRow(gbEtSd, es, "dblcEtSd", "Label12", dblcEtSdEtap, Label12, dblcEtSdUser);
    rgEtBegin = Radio(gbEtSd, "rgEtBegin", "Начало");
    dblcEtPlan = Radio(gbEtSd, "dblcEtPlan", "План");
    dblcEtEnd = Radio(gbEtSd, "dblcEtEnd", "Завершение");
    rgEtBegin->setChecked(true);
    bgEtDate = Exclusive(this, {rgEtBegin, dblcEtPlan, dblcEtEnd});
    deEtFrom = DateEdit(gbEtSd, "deEtFrom");
    deEtTo = DateEdit(gbEtSd, "deEtTo");
    // The open and closed choice for the deal goes in row 3, under the date rows.
    bgEtSd = OpenCloseRow(this, gbEtSd, es, 3, "rbEtSd", rbEtSdAny, rbEtSdOpen, rbEtSdClose);
    es->addWidget(Caption(gbEtSd, "Дата"), 1, 0);
    Row(es, 1, 1, 3, {rgEtBegin, dblcEtPlan, dblcEtEnd});
    Row(es, 2, 1, 3, {Caption(gbEtSd, "с"), deEtFrom, Caption(gbEtSd, "по"), deEtTo});
    et->addWidget(gbEtSd);

    gbEtEt = Group(tsZapEtaps, "gbEtEt", "Условия этапов");
    auto* ee = new QGridLayout(gbEtEt);
    StageRow(gbEtEt, ee, "dblcEtEt", "Label14", dblcEtEtEtap, Label14, dblcEtEtUser);
    // In the stage conditions the open and closed choice is row 1, right under the stage and user.
    bgEtEt = OpenCloseRow(this, gbEtEt, ee, 1, "rbEtEt", rbEtEtAny, rbEtEtOpen, rbEtEtClose);
    et->addWidget(gbEtEt);
    et->addStretch();
}

void TfmMSdelka::CreateZapTovar()
{
    tsZapTovar = Page(pcZapros, "tsZapTovar", "Товары");
    auto* tv = new QVBoxLayout(tsZapTovar);
    gbTovar = Group(tsZapTovar, "gbTovar", "Товар");
    auto* gt = new QGridLayout(gbTovar);
    cbGrTovar = Lookup(gbTovar, "cbGrTovar", dm ? &dm->dsGrTovar : nullptr, "IDGRTOVAR", "GRTOVAR");
    cbTovar = Lookup(gbTovar, "cbTovar", &dsTovar, "IDTOVAR", "TOVAR");
    gt->addWidget(Caption(gbTovar, "Группа"), 0, 0);
    gt->addWidget(cbGrTovar, 0, 1);
    gt->addWidget(Caption(gbTovar, "Товар"), 1, 0);
    gt->addWidget(cbTovar, 1, 1);
    gt->setColumnStretch(2, 1);
    tv->addWidget(gbTovar);
    tv->addStretch();
}

void TfmMSdelka::ConnectEvents()
{
    // A click on a "Куратор" label picks the current user (see eventFilter).
    for (QLabel* l : {Label7, Label12, Label14}) l->setCursor(Qt::PointingHandCursor);

    connect(tbZapros, &QToolButton::clicked, this, fw::guarded([this] { tbZaprosClick(); }));
    connect(tbCrear, &QToolButton::clicked, this, fw::guarded([this] { tbCrearClick(); }));
    connect(tbKolvo, &QToolButton::clicked, this, fw::guarded([this] { tbKolvoClick(); }));
    connect(tbGoToKar, &QToolButton::clicked, this, fw::guarded([this] { tbGoToKarClick(); }));
    connect(tbExport, &QToolButton::clicked, this, fw::guarded([this] { tbExportClick(); }));
    // Switching to the "Запрос" page opens the pick lists.
    connect(pcMain, &QTabWidget::currentChanged, this, fw::guarded([this](int index) {
                if (pcMain->widget(index) == tsZapros) tsZaprosShow();
            }));
    for (fw::DBLookupCombo* c : LookupCombos()) {
        c->setMaximumWidth(280);   // the filters keep to a readable width in a wide window
        connect(c, &fw::DBLookupCombo::keyDown, this, [this, c](QKeyEvent* e, bool* handled) {
            // Only Escape is taken over; every other key goes on to the combo.
            if (e->key() != Qt::Key_Escape) return;
            dblcDogKeyPress(c, e->key());
            *handled = true;
        });
    }
    // These three combos are the masters of the filtered lists.
    for (fw::DBLookupCombo* c : {dblcSdPrichina, dblcSdType, cbGrTovar})
        connect(c, &fw::DBLookupCombo::activated, this, fw::guarded([this, c] { dblcSdPrichinaClick(c); }));

    // Key preview: the window sees Enter before the control that has the focus.
    qApp->installEventFilter(this);
}

// Wide enough for the title; the long texts get a fixed share of the screen
// instead of their full declared length.
void TfmMSdelka::FitColumns()
{
    static const QStringList wide{"COMPANY", "NAME", "NOTE", "NOTE_1", "SALESCOMPANY"};
    const QFontMetrics fm(dbg->font());
    for (int i = 0; i < dbg->columnCount(); ++i) {
        fw::GridColumn c = dbg->column(i);
        // Long text columns get 180 pixels. Others get the title width plus 16, kept between 70
        // and 160: a 40-pixel title gives 70, and a 200-pixel one gives 160.
        c.width = wide.contains(c.fieldName) ? 180 : std::clamp(fm.horizontalAdvance(dbg->columnTitle(i)) + 16, 70, 160);
        dbg->setColumn(i, c);
    }
}

QList<fw::DBLookupCombo*> TfmMSdelka::LookupCombos() const
{
    // Finds combos at any depth, including those inside group boxes.
    return findChildren<fw::DBLookupCombo*>();
}

void TfmMSdelka::DefineResultFields()
{
    // Without dm there are no lists, so the results show only their own columns.
    if (!dm) return;
    AddLookups(qrySdelka, SdelkaLookups("IDUSER", "IDETAP"));
    AddLookups(qryEtaps, {{"EtEtap", "IDETAP", &Tdm::qryEtap, "IDETAP", "ETAP"},
                          {"EtUser", "IDUSER", &Tdm::qryUser, "IDUSER", "NAME"}});
    // In the stages join the deal's user and refusal stage are IDUSER_1 and IDETAP_1, because the
    // stage's own columns come first.
    AddLookups(qryEtaps, SdelkaLookups("IDUSER_1", "IDETAP_1"));
    // The goods name comes with the goods line: "-" when its goods item is missing.
    AddLookups(qrySales, {{"GrTovar", "IDGRTOVAR", &Tdm::qryGrTovar, "IDGRTOVAR", "GRTOVAR"}});
    // A goods line has no IDETAP, so the deal's refusal stage keeps its plain name, but its user
    // is IDUSER_1 after the line's own IDUSER.
    AddLookups(qrySales, SdelkaLookups("IDUSER_1", "IDETAP"));
}

fw::Query& TfmMSdelka::ResultQuery(int regim)
{
    // Any mode other than stages or goods searches deals.
    switch (regim) {
    case TSdelkaSearch::Etapy: return qryEtaps;
    case TSdelkaSearch::Tovary: return qrySales;
    default: return qrySdelka;
    }
}

fw::DataSource& TfmMSdelka::ResultSource(int regim)
{
    switch (regim) {
    case TSdelkaSearch::Etapy: return dsEtaps;
    case TSdelkaSearch::Tovary: return dsSales;
    default: return dsSdelka;
    }
}

void TfmMSdelka::FormCreate()
{
    pcZapros->setCurrentWidget(tsZapSdelka);
    pcMain->setCurrentWidget(tsZapros);
    // Export is offered only when a rights object exists and grants right 1055 to the current
    // user.
    tbExport->setEnabled(UserRights && UserRights->IsGranted(CurrentUser->IdUser, 1055));
}

void TfmMSdelka::FormActivate()
{
    const bool klient = KlientWindowExists();
    const bool haveCust = klient && KlientSets().qryCust->active() && !KlientSets().qryCust->isEmpty();
    // The check works only with a current client and is unticked otherwise, so a search never
    // filters on a client that is gone.
    cbCurrent->setEnabled(haveCust);
    if (!haveCust) cbCurrent->setChecked(false);

    // The contract list is the clients module's; without it there is nothing to show.
    fw::DataSource* dogs = klient ? KlientSets().dsDog : nullptr;
    // The list source is replaced only when it has changed.
    if (dblcDog->listSource() != dogs) dblcDog->setListSource(dogs);
    const fw::Value dog = dblcDog->keyValue();
    const bool keep = klient && KlientSets().qryDog->active() && !KlientSets().qryDog->isEmpty() && !dog.isNull()
                      && KlientSets().qryDog->locate("idDog", dog);
    // The chosen contract is kept only while it can still be found in the clients module's
    // contract list; otherwise the pick is cleared.
    if (!keep) dblcDog->setKeyValue(fw::Value());
}

void TfmMSdelka::tsZaprosShow()
{
    // The window's own filtered lists always open; dm's lists open only when dm exists.
    for (fw::Query* q : {&qryPrichina2, &qryOtkaz, &qryTovar}) q->open();
    if (!dm) return;
    for (fw::Query* q : {&dm->qryUser, &dm->qrySdStatus, &dm->qryPrichina, &dm->qrySdType, &dm->qryEtap,
                         &dm->qryGrTovar})
        q->open();
}

void TfmMSdelka::OpenLookupLists()
{
    // Every dm list a result lookup reads from; callers run this only when dm exists.
    for (fw::Query* q : {&dm->qryUser, &dm->qrySdStatus, &dm->qryPrichina, &dm->qryPrichina2, &dm->qrySdType,
                         &dm->qryOtkaz, &dm->qryEtap, &dm->qryGrTovar, &dm->qryTovar})
        q->open();
}

TSdelkaSearch TfmMSdelka::SearchFilter() const
{
    TSdelkaSearch f;
    // With no mode picked the index is negative, which counts as deals.
    f.Regim = rgRegim->itemIndex() < 0 ? 0 : rgRegim->itemIndex();
    // A department's users are read now, so that the owner's index finds their deals.
    f.Rec = dm ? WithOtdelUsers(dm->db, RecVisibility()) : RecVisibility();
    // The client filter applies only when the box is ticked and the clients window still has a
    // row.
    if (cbCurrent->isChecked() && KlientWindowExists() && !KlientSets().qryCust->isEmpty())
        f.IdCust = KlientSets().qryCust->fieldByName("IDCUST").asInteger();
    f.IdDog = KeyOf(dblcDog);
    f.Name = edSdName->text();
    f.IdUser = KeyOf(dblcSdUser);
    f.IdSdelkaSt = KeyOf(dblcSdStatus);
    f.IdPrichina = KeyOf(dblcSdPrichina);
    f.IdPrichina2 = KeyOf(dblcSdPrichina2);
    // Payment takes precedence over end, and begin is the fallback.
    f.SdDateColumn = rgSdOplata->isChecked() ? TSdelkaSearch::SdOplata
                   : rgSdEnd->isChecked()    ? TSdelkaSearch::SdEnd
                                             : TSdelkaSearch::SdBegin;
    f.SdFrom = deSdDateFrom->Date();
    f.SdTo = deSdDateTo->Date();
    f.IdSdelkaType = KeyOf(dblcSdType);
    f.IdOtkaz = KeyOf(dblcSdOtkaz);
    f.PlanNotFact = cbPlanFact->isChecked();

    f.EtSdEtap = KeyOf(dblcEtSdEtap);
    f.EtSdUser = KeyOf(dblcEtSdUser);
    f.EtDateColumn = dblcEtPlan->isChecked() ? TSdelkaSearch::EtPlan
                   : dblcEtEnd->isChecked()  ? TSdelkaSearch::EtEnd
                                             : TSdelkaSearch::EtBegin;
    f.EtFrom = deEtFrom->Date();
    f.EtTo = deEtTo->Date();
    // Open, closed or any, read the same way for the deal and for the stage conditions.
    f.EtSdState = rbEtSdOpen->isChecked()  ? TSdelkaSearch::Open
                : rbEtSdClose->isChecked() ? TSdelkaSearch::Closed
                                           : TSdelkaSearch::Any;

    f.EtEtEtap = KeyOf(dblcEtEtEtap);
    f.EtEtUser = KeyOf(dblcEtEtUser);
    f.EtEtState = rbEtEtOpen->isChecked()  ? TSdelkaSearch::Open
                : rbEtEtClose->isChecked() ? TSdelkaSearch::Closed
                                           : TSdelkaSearch::Any;

    f.IdGrTovar = KeyOf(cbGrTovar);
    f.IdTovar = KeyOf(cbTovar);
    return f;
}

void TfmMSdelka::tbZaprosClick()
{
    // The result the grid shows is closed even if the new search uses another mode.
    if (fw::DataSet* shown = dbg->dataSet()) shown->close();
    // The clients window may have gone or moved since the last activation.
    FormActivate();
    const TSdelkaSearch f = SearchFilter();
    fw::Query& q = ResultQuery(f.Regim);
    // Closed before its SQL is replaced; the lookup lists open before the result does, so the
    // lookup names can be resolved.
    q.close();
    q.setSql(SdelkaSearchSql(f));
    if (dm) OpenLookupLists();
    q.open();

    // A new search drops the count that "Количество" added to the tab title.
    pcMain->setTabText(pcMain->indexOf(tsList), "Список");
    fw::DataSource& ds = ResultSource(f.Regim);
    dbg->setDataSource(&ds);
    dbg->setColumns(f.Regim == TSdelkaSearch::Etapy    ? EtapsColumns()
                    : f.Regim == TSdelkaSearch::Tovary ? SalesColumns()
                                                       : SdelkaColumns());
    DBNavigator1->setDataSource(&ds);
    // Column titles are set only when dm exists, then column widths are fitted to them.
    if (dm) SetColumnTitles(dbg);
    FitColumns();
    pcMain->setCurrentWidget(tsList);
}

void TfmMSdelka::tbCrearClick()
{
    // Both page controls are cleared, but the mode and client panel above them keep their values.
    ClearPageControl(pcMain);
    ClearPageControl(pcZapros);
    // Clearing may leave the open and closed groups without a choice, so "Любой" is checked again.
    rbEtSdAny->setChecked(true);
    rbEtEtAny->setChecked(true);
    // The dependent lists show everything again, as their masters are blank now.
    qryPrichina2.setFilter("");
    qryOtkaz.setFilter("");
    qryTovar.setFilter("");
}

bool TfmMSdelka::FormKeyDown(int key)
{
    // Enter starts a search only on the "Запрос" page and only when no drop-down list is open; any
    // other key is left to the control.
    if (!IsEnter(key) || pcMain->currentWidget() != tsZapros || !NoDropDownActive(this)) return false;
    // Returning true consumes the key, so the focused control never sees it.
    fw::runGuarded([this] { tbZaprosClick(); });
    return true;
}

// Called only for Escape, from the combo key handler in ConnectEvents.
void TfmMSdelka::dblcDogKeyPress(fw::DBLookupCombo* sender, int key)
{
    // ClearOnEsc runs the combo's click handlers, which cascade the pick lists.
    ClearOnEsc(sender, key);
}

void TfmMSdelka::dblcSdPrichinaClick(fw::DBLookupCombo* sender)
{
    const auto filter = [sender](const char* column) {
        const fw::Value id = sender->keyValue();
        // A pick of key 5 on the reason combo gives "idPrichina=5", and an empty combo gives an
        // empty filter, which shows the whole list.
        return id.isNull() ? QString() : QString::fromUtf8(column) + "=" + QString::number(id.asInt());
    };
    if (sender == dblcSdPrichina)
        qryPrichina2.setFilter(filter("idPrichina"));
    else if (sender == dblcSdType)
        qryOtkaz.setFilter(filter("idSdelkaType"));
    else if (sender == cbGrTovar)
        qryTovar.setFilter(filter("idGrTovar"));
}

void TfmMSdelka::Label7Click()
{
    // A click on "Куратор" puts the current user into the deal's curator filter.
    dblcSdUser->setKeyValue(CurrentUser->IdUser);
}

void TfmMSdelka::Label12Click()
{
    dblcEtSdUser->setKeyValue(CurrentUser->IdUser);
}

void TfmMSdelka::Label14Click()
{
    dblcEtEtUser->setKeyValue(CurrentUser->IdUser);
}

void TfmMSdelka::tbKolvoClick()
{
    fw::DataSet* ds = dbg->dataSet();
    if (!ds) return;
    // The count goes into the tab title, for example "Список (42)", until the next search.
    pcMain->setTabText(pcMain->indexOf(tsList), QString("Список (%1)").arg(ds->recordCount()));
}

void TfmMSdelka::tbGoToKarClick()
{
    fw::DataSet* ds = dbg->dataSet();
    if (!ds || ds->isEmpty()) return;
    // Opens the client card on the current row's client and deal; an empty or absent result does
    // nothing.
    GoToKarFromList(ds->fieldByName("IDCUST").asInteger(), ds->fieldByName("IDSDELKA").asInteger(), 0, "tsSdelka");
}

void TfmMSdelka::tbExportClick()
{
    ExportDBGrid(dbg, "Сделки");
}

void TfmMSdelka::FormClose()
{
    // Set at close, so the window is deleted once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
}

void TfmMSdelka::FormDestroy()
{
    // Clears the global pointer only if it still points here.
    if (fmMSdelka == this) fmMSdelka = nullptr;
}

void TfmMSdelka::WatchSubWindow()
{
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    // Each subwindow is connected once, however many show and parent-change events arrive.
    if (!sub || sub == watchedSubWindow_) return;
    watchedSubWindow_ = sub;
    // Activating the MDI subwindow rereads the clients window's state.
    connect(sub, &QMdiSubWindow::aboutToActivate, this, fw::guarded([this] { FormActivate(); }));
}

bool TfmMSdelka::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        // Any activation of the window rereads the client and contract state.
        fw::runGuarded([this] { FormActivate(); });
        break;
    case QEvent::ParentChange:
        // A move into an MDI subwindow is noticed here.
        WatchSubWindow();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void TfmMSdelka::showEvent(QShowEvent* e)
{
    // The subwindow is watched and the state read before the first paint.
    WatchSubWindow();
    fw::runGuarded([this] { FormActivate(); });
    QWidget::showEvent(e);
}

void TfmMSdelka::closeEvent(QCloseEvent* e)
{
    FormClose();
    QWidget::closeEvent(e);
}

bool TfmMSdelka::eventFilter(QObject* watched, QEvent* e)
{
    // The filter is installed on the application, so the label checks see every press and react
    // only to the three labels.
    if (e->type() == QEvent::MouseButtonPress) {
        if (watched == Label7) Label7Click();
        else if (watched == Label12) Label12Click();
        else if (watched == Label14) Label14Click();
    } else if (e->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(e);
        // Only keys aimed at this window or its children reach FormKeyDown, and a key it handles
        // goes no further.
        if (w && (w == this || isAncestorOf(w)) && FormKeyDown(key->key())) return true;
    }
    return QWidget::eventFilter(watched, e);
}
