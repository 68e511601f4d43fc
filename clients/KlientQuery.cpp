/*
 * A client search panel. Tabs of inputs for company, contact, groups, goods, deals and contracts
 * are gathered by QueryInput into one TKlientQueryInput. KlientQuerySql turns that input into SQL
 * lines over Customer c, adding one TSqlBlock for each related table that has any input. RunQuery
 * puts those lines, plus an optional order by, into dmKl->qryCust and opens it, then calls the
 * optional ShowClientList callback. Lookup lists are opened only when their tab is first shown,
 * which eventFilter detects. Choosing a first-level combo filters its second-level list through
 * dblcZFilterClick. The global dm and dmKl may be null, and most methods check for that before
 * use.
 */
#include "clients/KlientQuery.h"

#include "clients/KlientHost.h"
#include "clients/dmKl.h"
#include "controls/CalcEdit.h"
#include "controls/DateEdit.h"
#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/SqlText.h"
#include "core/Users.h"
#include "core/dm.h"

#include "widgets/DBControls.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString Quoted(const QString& text)
{
    // The text is processed by DoubleQuotes and then wrapped in double quotes. Every "containing"
    // condition in this file uses this form.
    return "\"" + DoubleQuotes(text) + "\"";
}

QString Key(int id)
{
    return QString::number(id);
}

void Containing(TSqlWhere& w, const QString& column, const QString& text)
{
    // An empty edit adds no condition, so it never narrows the search.
    if (!text.isEmpty()) w.Text(column + " containing " + Quoted(text));
}

void Equals(TSqlWhere& w, const QString& column, const std::optional<int>& id, TNarrowing n)
{
    // An empty combo (nullopt) adds no condition.
    if (id) w.Key(column, *id, n);
}

// Memberships in the checked groups: in any, in all (as many rows as groups
// checked) or in none. Personal groups are few clients each, common ones many.
void GroupBlock(QList<TSqlBlock>& blocks, const QList<int>& ids, int mode, const char* table, const char* key,
                TNarrowing n)
{
    // With no group checked there is no block, and the chosen mode is ignored.
    if (ids.isEmpty()) return;
    TSqlBlock b;
    b.From = QString("%1 g").arg(table);
    b.Key = "g.idCust";
    b.Where.Keys(QString("g.%1").arg(key), ids, n);
    // The mode is the radio index. 0 ("В любой") means Exists, 1 ("Во всех") means CountIs and 2
    // ("Ни в одну") means NotExists. For example, with three groups checked and mode 1, a client
    // needs 3 matching rows, because Count is 3.
    b.test = mode == 1 ? TSqlBlock::CountIs : mode == 2 ? TSqlBlock::NotExists : TSqlBlock::Exists;
    b.Count = int(ids.size());
    b.Few = true;
    blocks << b;
}

// The goods lines l the goods inputs ask for, whose column key holds the outer key;
// with a goods group, its goods items are joined.
TSqlBlock GoodsBlock(const TKlientQueryInput& in, const QString& key)
{
    TSqlBlock b;
    b.From = "Sales l";
    // key is "idCust" when goods test the client directly, and "idSdelka" when they are nested in
    // the deal block under "В сделке".
    b.Key = "l." + key;
    // A goods group is tested through the Tovar row of each sales line, joined on idTovar.
    if (in.idGrTovar) {
        b.Parent = "Tovar t";
        b.ParentKey = "t.idTovar";
        b.ParentRef = "l.idTovar";
        b.Where.Key("t.idGrTovar", *in.idGrTovar, TNarrowing::Coarse);
    }
    Equals(b.Where, "l.idTovar", in.idTovar, TNarrowing::Fine);
    if (in.priznak1) b.Where.Text("l.Ucheb = '+'");
    if (in.priznak2) b.Where.Text("l.Upgrade = '+'");
    // Returned goods are left out unless "Учитывать возврат" is checked.
    if (!in.back) b.Where.Text("l.back <> '+'");
    if (!in.tovarNumber.isEmpty()) {
        const QString n = Quoted(in.tovarNumber);
        // With "Учитывать номер отгрузки" checked, the number may be found in either SerNum or
        // SerNumInt.
        if (in.numberBack) b.Where.Text("((l.SerNum containing " + n + ") or (l.SerNumInt containing " + n + "))");
        else b.Where.Text("l.SerNum containing " + n);
    }
    // "Paid or registered" means a positive SummaDF or a non-empty SerNum.
    if (in.oplachen) b.Where.Text("((l.SummaDF > 0) or (l.SerNum > ''))");
    b.Where.Days("l.DateReg", in.tovRegBegin, in.tovRegEnd, TNarrowing::None);
    return b;
}

bool HasGoodsInput(const TKlientQueryInput& in)
{
    // back and numberBack are left out here. For example, checking only "Учитывать возврат"
    // creates no goods block, because these options only change how other goods conditions are
    // tested.
    return in.idGrTovar || in.idTovar || in.priznak1 || in.priznak2 || in.oplachen || !in.tovarNumber.isEmpty()
        || in.tovRegBegin.isValid() || in.tovRegEnd.isValid();
}

const QStringList& SortColumns()
{
    // The order must match KlientQuerySortItems item for item, because the sort combo's index
    // selects the column here.
    static const QStringList columns{"DateCr", "Company", "idCountry", "idRegion", "City", "idPersp",
                                     "idUser", "idReklama", "idReklama2", "idSegment", "idSegment2"};
    return columns;
}

std::optional<int> KeyOf(const fw::DBLookupCombo* combo)
{
    const fw::Value v = combo->keyValue();
    // A combo with no choice yields nullopt, so an empty choice is always distinct from a key of
    // 0.
    if (v.isNull()) return std::nullopt;
    return v.asInt();
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMinimumWidth(160);
    return e;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text)
{
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

QLabel* CaptionFor(QWidget* parent, const QString& text, QWidget* buddy)
{
    QLabel* l = Caption(parent, text);
    l->setBuddy(buddy);
    return l;
}

// A label that puts the current user into its combo.
QLabel* UserLabel(QWidget* parent, const char* name, QWidget* buddy)
{
    QLabel* l = CaptionFor(parent, "Куратор", buddy);
    l->setObjectName(name);
    l->setCursor(Qt::PointingHandCursor);
    l->setToolTip("Текущий пользователь");
    return l;
}

// A "с" / "по" pair of dates in a group box; radio buttons, when given, below.
QGroupBox* DateGroup(QWidget* parent, const char* name, const QString& title, TDateEdit*& from,
                     const char* fromName, TDateEdit*& to, const char* toName)
{
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(name);
    auto* grid = new QGridLayout(g);
    from = DateEdit(g, fromName);
    to = DateEdit(g, toName);
    // An unreadable date is refused on exit rather than searched as no date.
    from->SetCheckOnExit(true);
    to->SetCheckOnExit(true);
    grid->addWidget(CaptionFor(g, "с", from), 0, 0);
    grid->addWidget(from, 0, 1);
    grid->addWidget(CaptionFor(g, "по", to), 0, 2);
    grid->addWidget(to, 0, 3);
    grid->setColumnStretch(4, 1);
    return g;
}

void OpenList(fw::DataSet& ds)
{
    // Only closed lists are opened, so a list that is already open keeps its current row and
    // filter.
    if (!ds.active()) ds.open();
}

QWidget* Page(const char* name)
{
    // The page has no parent yet. addTab gives it one.
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

} // namespace

// Builds the client query as lines: a select from Customer c, the joins from BlockLines, then the
// where lines. Inputs that are empty, null or unchecked add nothing, so an empty form selects
// every client that cust visibility allows.
QStringList KlientQuerySql(const TKlientQueryInput& in, const TVisibility& cust, const TVisibility& rec)
{
    // The client's own conditions: the first-level references and a department
    // narrow the clients coarsely, a curator and the second levels finely.
    TSqlWhere client;
    // Visibility is applied on the client's curator first, so it holds whatever else is chosen.
    client.Visibility(cust, "c.idUser");
    Containing(client, "c.Company", in.company);
    Containing(client, "c.Address", in.address);
    Containing(client, "c.Fax", in.fax);
    Equals(client, "c.idCountry", in.idCountry, TNarrowing::Coarse);
    Equals(client, "c.idRegion", in.idRegion, TNarrowing::Fine);
    Containing(client, "c.City", in.city);
    Equals(client, "c.idPersp", in.idPersp, TNarrowing::Coarse);
    Containing(client, "c.WWW", in.www);
    // When both a curator and a department are chosen, only the curator is used. The department
    // alone is turned into its users, from otdelUsers.
    if (in.idUser) client.Key("c.idUser", *in.idUser, TNarrowing::Fine);
    else if (in.idOtdel) client.Visibility({TVisibility::Otdel, *in.idOtdel, in.otdelUsers}, "c.idUser");
    Equals(client, "c.idReklama", in.idReklama, TNarrowing::Coarse);
    Equals(client, "c.idReklama2", in.idReklama2, TNarrowing::Fine);
    Equals(client, "c.idSegment", in.idSegment, TNarrowing::Coarse);
    Equals(client, "c.idSegment2", in.idSegment2, TNarrowing::Fine);
    client.Days("c.DateCr", in.regFrom, in.regTo, TNarrowing::None);
    // The user-defined fields come in as column names taken from the edits' object names, and each
    // is tested with "containing".
    for (const auto& [column, text] : in.customFields) Containing(client, "c." + column, text);

    QList<TSqlBlock> blocks;
    // The contacts block is built only when some contact input is given.
    if (!in.contact.isEmpty() || !in.title.isEmpty() || !in.dep.isEmpty() || !in.phone.isEmpty()
        || !in.email.isEmpty() || !in.comm.isEmpty() || in.idContactUser) {
        // Only contacts that the user may see count.
        TSqlBlock b;
        b.From = "Contacts k";
        b.Key = "k.idCust";
        b.Where.Visibility(rec, "k.idUser");
        Containing(b.Where, "k.Contact_Name", in.contact);
        Containing(b.Where, "k.Contact_Title", in.title);
        Containing(b.Where, "k.Contact_Dep", in.dep);
        Containing(b.Where, "k.Contact_Phone", in.phone);
        Containing(b.Where, "k.Contact_Email", in.email);
        // The contact curator is tested as a key, while every other contact input is a
        // "containing" text.
        Equals(b.Where, "k.idUser", in.idContactUser, TNarrowing::Fine);
        Containing(b.Where, "k.Contact_Note", in.comm);
        blocks << b;
    }

    GroupBlock(blocks, in.glGroups, in.glMode, "Gr_Kl", "idGrKlient", TNarrowing::Coarse);
    GroupBlock(blocks, in.locGroups, in.locMode, "Loc_Kl", "idLocGrKl", TNarrowing::Fine);

    // Goods of deals count only when the deal is visible; goods outside deals always.
    TSqlWhere visibleDeal;
    // visibleDeal has no column, and its joined text becomes the condition of the Sdelka subquery
    // below.
    visibleDeal.Visibility(rec);
    // With "В сделке" checked, the goods conditions are not tested on their own here. They go
    // inside the deal block instead.
    if (!in.tovarInSdelka && HasGoodsInput(in)) {
        TSqlBlock b = GoodsBlock(in, "idCust");
        b.Where.Text("(l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where "
                     + visibleDeal.Joined(true) + "))");
        blocks << b;
    }

    // "В сделке" alone also creates the deal block, so the client must then have a visible deal
    // with matching goods.
    if (!in.sdName.isEmpty() || in.idSdStatus || in.idSdUser || in.idSdType || in.idSdOtkaz || in.idSdPrichina
        || in.idSdPrichina2 || in.sdFrom.isValid() || in.sdTo.isValid() || in.tovarInSdelka) {
        TSqlBlock b;
        b.From = "Sdelka sd";
        b.Key = "sd.idCust";
        // OwnKey is the deal's own key, so the goods block nested in Blocks can match lines by
        // idSdelka.
        b.OwnKey = "sd.idSdelka";
        b.Where.Visibility(rec, "sd.idUser");
        Containing(b.Where, "sd.Name", in.sdName);
        Equals(b.Where, "sd.idSdelka_St", in.idSdStatus, TNarrowing::Coarse);
        Equals(b.Where, "sd.idUser", in.idSdUser, TNarrowing::Fine);
        Equals(b.Where, "sd.idSdelkaType", in.idSdType, TNarrowing::Coarse);
        Equals(b.Where, "sd.idOtkaz", in.idSdOtkaz, TNarrowing::Coarse);
        // The radio choice decides whether the date range tests the deal's start or its end.
        b.Where.Days(in.sdByBegin ? "sd.Date_Begin" : "sd.Date_End", in.sdFrom, in.sdTo, TNarrowing::None);
        Equals(b.Where, "sd.idPrichina", in.idSdPrichina, TNarrowing::Coarse);
        Equals(b.Where, "sd.idPrichina2", in.idSdPrichina2, TNarrowing::Coarse);
        // "В сделке": the goods conditions bind to a matching deal of the client.
        if (in.tovarInSdelka) b.Blocks << GoodsBlock(in, "idSdelka");
        blocks << b;
    }

    if (!in.dogNum.isEmpty() || !in.dogComm.isEmpty() || in.dogSkidka || in.idDogUser || in.dogSrokBegin.isValid()
        || in.dogSrokEnd.isValid() || in.dogDateBegin.isValid() || in.dogDateEnd.isValid()) {
        TSqlBlock b;
        b.From = "Dog g";
        b.Key = "g.idCust";
        b.Few = true;
        Containing(b.Where, "g.DogNumber", in.dogNum);
        // The discount is compared for equality, written as the text toShortString gives.
        if (in.dogSkidka) b.Where.Text("g.Skidka = " + in.dogSkidka->toShortString());
        Equals(b.Where, "g.idUser", in.idDogUser, TNarrowing::Fine);
        Containing(b.Where, "g.Note", in.dogComm);
        b.Where.Days(in.dogSrokByBegin ? "g.DateBegin" : "g.DateEnd", in.dogSrokBegin, in.dogSrokEnd,
                     TNarrowing::None);
        b.Where.Days("g.DateZakl", in.dogDateBegin, in.dogDateEnd, TNarrowing::None);
        blocks << b;
    }

    // The blocks are combined with c.idCust as the outer key, using the narrowing level that the
    // client conditions have reached.
    const TSqlBlockLines read = BlockLines(blocks, "c.idCust", client.Narrowing());
    return QStringList{"select c.* from Customer c"} + read.Joins + WhereLines(client.Lines(false) + read.Tests);
}

const QStringList& KlientQuerySortItems()
{
    static const QStringList items{"Дата регистрации", "Компания", "Страна", "Регион", "Город",
                                   "Перспективность", "Куратор", "Источник", "Источник2", "Сегмент",
                                   "Сегмент2"};
    return items;
}

QString KlientQueryOrderLine(int sortIndex)
{
    // An index outside the list, such as -1 when no sort is chosen, gives an empty line, so the
    // query gets no order by.
    if (sortIndex < 0 || sortIndex >= SortColumns().size()) return QString();
    return "order by " + SortColumns()[sortIndex];
}

QString MyClientsSql(int idUser)
{
    return "select * from customer where idUser=" + Key(idUser);
}

TKlientQuery::TKlientQuery(QWidget* parent) : QWidget(parent)
{
    setObjectName("KlientQuery");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    btnZQuery = new QPushButton("Запрос", this);
    btnZQuery->setObjectName("btnZQuery");
    btnZQuery->setToolTip("Выполнить запрос");
    SBClear = new QToolButton(this);
    SBClear->setObjectName("SBClear");
    SBClear->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    SBClear->setToolTip("Очистить параметры запроса");
    cbZSort = new QComboBox(this);
    cbZSort->setObjectName("cbZSort");
    cbZSort->addItems(KlientQuerySortItems());
    // The panel starts with no sort chosen.
    cbZSort->setCurrentIndex(-1);
    cbZSort->setMinimumWidth(170);
    lblZSort = CaptionFor(this, "Сортировка", cbZSort);
    lblZSort->setObjectName("lblZSort");
    top->addWidget(btnZQuery);
    top->addWidget(SBClear);
    top->addSpacing(16);
    top->addWidget(lblZSort);
    top->addWidget(cbZSort);
    top->addStretch(1);
    layout->addLayout(top);

    pcZapros = new QTabWidget(this);
    pcZapros->setObjectName("pcZapros");
    pcZapros->addTab(BuildKarPage(), "Компания");
    pcZapros->addTab(BuildContactPage(), "Контактное лицо");
    tsZOther = Page("tsZOther");
    scrlboxZKar = new QScrollArea(tsZOther);
    scrlboxZKar->setObjectName("scrlboxZKar");
    scrlboxZKar->setWidgetResizable(true);
    scrlboxZKar->setWidget(new QWidget);
    (new QVBoxLayout(tsZOther))->addWidget(scrlboxZKar);
    pcZapros->addTab(tsZOther, "Прочее");
    // Shown once user-defined client fields exist.
    pcZapros->setTabVisible(pcZapros->indexOf(tsZOther), false);
    pcZapros->addTab(BuildGroupPage(), "Группы");
    pcZapros->addTab(BuildTovarPage(), "Товар");
    pcZapros->addTab(BuildSdelkaPage(), "Сделки");
    pcZapros->addTab(BuildDogPage(), "Договора");
    layout->addWidget(pcZapros, 1);

    // The second-level lists are put into filtered state before any tab is shown.
    BindLookups();
    TakePriznakCaptions();

    connect(btnZQuery, &QPushButton::clicked, this, fw::guarded([this] { btnZQueryClick(); }));
    connect(SBClear, &QToolButton::clicked, this, fw::guarded([this] { SBClearClick(); }));
    // Only these first-level combos drive a cascade. Each passes itself so that dblcZFilterClick
    // can find its pair.
    for (fw::DBLookupCombo* first :
         {dblcZCountry, dblcZReklama, dblcZSegment, dblcZGrTovar, dblcZSdType, dblcZSdPrichina, dblcZOtdel})
        connect(first, &fw::DBLookupCombo::activated, this, fw::guarded([this, first] { dblcZFilterClick(first); }));

    // Esc empties every lookup combo, check list and the sort combo.
    for (auto* combo : findChildren<fw::DBLookupCombo*>()) combo->installEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{clbZGlGr, clbZLocGr, cbZSort}) w->installEventFilter(this);
    // The curator labels are watched so that a click on one can put the current user into its
    // combo.
    for (QLabel* l : {lblZUser, lblZContactKurator, lblZSdUser, lblZapDogUser}) l->installEventFilter(this);
    for (QWidget* page : {tsZKar, tsZContact, tsZGroup, tsZTovar, tsZSdelks, tsZDog}) page->installEventFilter(this);
}

TKlientQuery::~TKlientQuery() = default;

QWidget* TKlientQuery::BuildKarPage()
{
    tsZKar = Page("tsZKar");
    auto* grid = new QGridLayout(tsZKar);
    edZCompany = Edit(tsZKar, "edZCompany");
    edZAddress = Edit(tsZKar, "edZAddress");
    edZFax = Edit(tsZKar, "edZFax");
    edZCity = Edit(tsZKar, "edZCity");
    edZWWW = Edit(tsZKar, "edZWWW");
    dblcZCountry = Lookup(tsZKar, "dblcZCountry", dm ? &dm->dsCountry : nullptr, "IDCOUNTRY", "COUNTRY");
    dblcZRegion = Lookup(tsZKar, "dblcZRegion", dmKl ? &dmKl->dsZRegion : nullptr, "IDREGION", "REGION");
    dblcZPersp = Lookup(tsZKar, "dblcZPersp", dm ? &dm->dsPersp : nullptr, "IDPERSP", "PERSP");
    int row = 0;
    for (auto [text, w] : std::initializer_list<std::pair<const char*, QWidget*>>{
             {"Компания", edZCompany}, {"Адрес", edZAddress}, {"Факс", edZFax}, {"Страна", dblcZCountry},
             {"Регион", dblcZRegion}, {"Город", edZCity}, {"Перспект.", dblcZPersp}, {"WWW", edZWWW}}) {
        grid->addWidget(CaptionFor(tsZKar, text, w), row, 0);
        // row ends one past the last field. With the 8 fields here it is 8, so the right column
        // spans rows 0 to 8, and row 8 takes the spare height.
        grid->addWidget(w, row++, 1);
    }

    auto* right = new QVBoxLayout;
    gbZKurator = new QGroupBox("Куратор", tsZKar);
    gbZKurator->setObjectName("gbZKurator");
    auto* kur = new QGridLayout(gbZKurator);
    dblcZUser = Lookup(gbZKurator, "dblcZUser", dmKl ? &dmKl->dsZUser : nullptr, "IDUSER", "NAME");
    dblcZOtdel = Lookup(gbZKurator, "dblcZOtdel", dm ? &dm->dsOtdel : nullptr, "IDOTDEL", "OTDEL");
    lblZUser = UserLabel(gbZKurator, "lblZUser", dblcZUser);
    lblZOtdel = CaptionFor(gbZKurator, "Отдел", dblcZOtdel);
    lblZOtdel->setObjectName("lblZOtdel");
    kur->addWidget(lblZOtdel, 0, 0);
    kur->addWidget(dblcZOtdel, 0, 1);
    kur->addWidget(lblZUser, 1, 0);
    kur->addWidget(dblcZUser, 1, 1);
    kur->setColumnStretch(1, 1);
    right->addWidget(gbZKurator);

    // Builds a group box holding a first-level lookup above its second level, as one cascade pair.
    auto pair = [this](const char* name, const QString& title, fw::DBLookupCombo*& first, const char* firstName,
                       fw::DataSource* firstList, const char* firstKey, const char* firstShown,
                       fw::DBLookupCombo*& second, const char* secondName, fw::DataSource* secondList,
                       const char* secondKey, const char* secondShown) {
        auto* g = new QGroupBox(title, tsZKar);
        g->setObjectName(name);
        auto* v = new QVBoxLayout(g);
        first = Lookup(g, firstName, firstList, firstKey, firstShown);
        second = Lookup(g, secondName, secondList, secondKey, secondShown);
        v->addWidget(first);
        v->addWidget(second);
        return g;
    };
    gbZReklama = pair("gbZReklama", "Источник", dblcZReklama, "dblcZReklama", dm ? &dm->dsReklama : nullptr,
                      "IDREKLAMA", "REKLAMA", dblcZReklama2, "dblcZReklama2",
                      dmKl ? &dmKl->dsZReklama2 : nullptr, "IDREKLAMA2", "REKLAMA2");
    gbZSegment = pair("gbZSegment", "Сегмент", dblcZSegment, "dblcZSegment", dm ? &dm->dsSegment : nullptr,
                      "IDSEGMENT", "SEGMENTT", dblcZSegment2, "dblcZSegment2",
                      dmKl ? &dmKl->dsZSegment2 : nullptr, "IDSEGMENT2", "SEGMENTT2");
    right->addWidget(gbZReklama);
    right->addWidget(gbZSegment);
    gbZKarReg = DateGroup(tsZKar, "gbZKarReg", "Регистрация компании", deZKarRegFrom, "deZKarRegFrom", deZKarRegTo,
                          "deZKarRegTo");
    right->addWidget(gbZKarReg);
    right->addStretch(1);

    grid->addLayout(right, 0, 2, row + 1, 1);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return tsZKar;
}

QWidget* TKlientQuery::BuildContactPage()
{
    tsZContact = Page("tsZContact");
    auto* grid = new QGridLayout(tsZContact);
    edZContact = Edit(tsZContact, "edZContact");
    edZTitle = Edit(tsZContact, "edZTitle");
    edZDep = Edit(tsZContact, "edZDep");
    edZPhone = Edit(tsZContact, "edZPhone");
    edZEmail = Edit(tsZContact, "edZEmail");
    dblcZContactKurator =
        Lookup(tsZContact, "dblcZContactKurator", dm ? &dm->dsUser : nullptr, "IDUSER", "NAME");
    edZComm = Edit(tsZContact, "edZComm");
    lblZContactKurator = UserLabel(tsZContact, "lblZContactKurator", dblcZContactKurator);
    int row = 0;
    for (auto [text, w] : std::initializer_list<std::pair<const char*, QWidget*>>{
             {"Контакт", edZContact}, {"Должность", edZTitle}, {"Отдел", edZDep}, {"Телефон", edZPhone},
             {"Email", edZEmail}, {nullptr, dblcZContactKurator}, {"Комментарий", edZComm}}) {
        // The null caption marks the curator row, which uses the clickable user label instead of a
        // plain caption.
        grid->addWidget(text ? CaptionFor(tsZContact, text, w) : lblZContactKurator, row, 0);
        grid->addWidget(w, row++, 1);
    }
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return tsZContact;
}

QWidget* TKlientQuery::BuildGroupPage()
{
    tsZGroup = Page("tsZGroup");
    auto* grid = new QGridLayout(tsZGroup);
    clbZGlGr = new QListWidget(tsZGroup);
    clbZGlGr->setObjectName("clbZGlGr");
    clbZLocGr = new QListWidget(tsZGroup);
    clbZLocGr->setObjectName("clbZLocGr");
    // The order of the modes gives the numbers that GroupBlock reads: 0 any, 1 all, 2 none.
    const QStringList modes{"В любой", "Во всех", "Ни в одну"};
    rgAll = new fw::DBRadioGroup("Общие", tsZGroup);
    rgAll->setObjectName("rgAll");
    rgAll->setItems(modes);
    // Both group modes start at "В любой".
    rgAll->setItemIndex(0);
    rgPerson = new fw::DBRadioGroup("Личные", tsZGroup);
    rgPerson->setObjectName("rgPerson");
    rgPerson->setItems(modes);
    rgPerson->setItemIndex(0);
    grid->addWidget(rgAll, 0, 0, Qt::AlignTop);
    grid->addWidget(clbZGlGr, 0, 1);
    grid->addWidget(rgPerson, 0, 2, Qt::AlignTop);
    grid->addWidget(clbZLocGr, 0, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return tsZGroup;
}

QWidget* TKlientQuery::BuildTovarPage()
{
    tsZTovar = Page("tsZTovar");
    auto* grid = new QGridLayout(tsZTovar);

    gbZTovar = new QGroupBox("Товар", tsZTovar);
    gbZTovar->setObjectName("gbZTovar");
    auto* tovar = new QVBoxLayout(gbZTovar);
    dblcZGrTovar = Lookup(gbZTovar, "dblcZGrTovar", dm ? &dm->dsGrTovar : nullptr, "IDGRTOVAR", "GRTOVAR");
    dblcZTovar = Lookup(gbZTovar, "dblcZTovar", dmKl ? &dmKl->dsZTovar : nullptr, "IDTOVAR", "TOVAR");
    dblcZGrTovar->setMinimumWidth(260);
    tovar->addWidget(dblcZGrTovar);
    tovar->addWidget(dblcZTovar);

    gbZPriznak = new QGroupBox("Признаки", tsZTovar);
    gbZPriznak->setObjectName("gbZPriznak");
    auto* priznak = new QVBoxLayout(gbZPriznak);
    cbZPriznak1 = Check(gbZPriznak, "cbZPriznak1", "Признак1");
    cbZPriznak2 = Check(gbZPriznak, "cbZPriznak2", "Признак2");
    priznak->addWidget(cbZPriznak1);
    priznak->addWidget(cbZPriznak2);

    cbZBack = Check(tsZTovar, "cbZBack", "Учитывать возврат");
    cbZOplachen = Check(tsZTovar, "cbZOplachen", "Оплачен или регистрирован");
    cbTovarInSdelka = Check(tsZTovar, "cbTovarInSdelka", "В сделке");
    cbTovarInSdelka->setToolTip("Товар должен входить в сделку, отвечающую условиям страницы \"Сделки\"");

    gbZTovarNumber = new QGroupBox("Номер товара", tsZTovar);
    gbZTovarNumber->setObjectName("gbZTovarNumber");
    auto* number = new QVBoxLayout(gbZTovarNumber);
    edZTovarNumber = Edit(gbZTovarNumber, "edZTovarNumber");
    cbZNumberBack = Check(gbZTovarNumber, "cbZNumberBack", "Учитывать номер отгрузки");
    number->addWidget(edZTovarNumber);
    number->addWidget(cbZNumberBack);

    gbZTovReg = DateGroup(tsZTovar, "gbZTovReg", "Дата регистрации", deTovRegBegin, "deTovRegBegin", deTovRegEnd,
                          "deTovRegEnd");

    auto* checks = new QVBoxLayout;
    checks->addWidget(cbZBack);
    checks->addWidget(cbZOplachen);
    checks->addWidget(cbTovarInSdelka);
    checks->addStretch(1);

    grid->addWidget(gbZTovar, 0, 0);
    grid->addWidget(gbZPriznak, 0, 1);
    grid->addLayout(checks, 1, 1, 2, 1);
    grid->addWidget(gbZTovarNumber, 1, 0);
    grid->addWidget(gbZTovReg, 2, 0);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return tsZTovar;
}

QWidget* TKlientQuery::BuildSdelkaPage()
{
    tsZSdelks = Page("tsZSdelks");
    auto* grid = new QGridLayout(tsZSdelks);
    edZSdName = Edit(tsZSdelks, "edZSdName");
    dblcZSdStatus = Lookup(tsZSdelks, "dblcZSdStatus", dm ? &dm->dsSdStatus : nullptr, "IDSDELKA_ST", "SDELKA_ST");
    dblcZSdUser = Lookup(tsZSdelks, "dblcZSdUser", dm ? &dm->dsUser : nullptr, "IDUSER", "NAME");
    lblZSdUser = UserLabel(tsZSdelks, "lblZSdUser", dblcZSdUser);
    grid->addWidget(CaptionFor(tsZSdelks, "Название", edZSdName), 0, 0);
    grid->addWidget(edZSdName, 0, 1);
    grid->addWidget(CaptionFor(tsZSdelks, "Статус", dblcZSdStatus), 1, 0);
    grid->addWidget(dblcZSdStatus, 1, 1);
    grid->addWidget(lblZSdUser, 2, 0);
    grid->addWidget(dblcZSdUser, 2, 1);

    gbZSdDate = DateGroup(tsZSdelks, "gbZSdDate", "Дата", deZSdFrom, "deZSdFrom", deZSdTo, "deZSdTo");
    rbZSdBegin = Radio(gbZSdDate, "rbZSdBegin", "Начало");
    rbZSdEnd = Radio(gbZSdDate, "rbZSdEnd", "Завершение");
    rbZSdBegin->setChecked(true);
    // DateGroup always gives its box a QGridLayout, so the cast holds. The radio buttons go in row
    // 1, under the two dates.
    auto* dateGrid = static_cast<QGridLayout*>(gbZSdDate->layout());
    dateGrid->addWidget(rbZSdBegin, 1, 1);
    dateGrid->addWidget(rbZSdEnd, 1, 3);
    grid->addWidget(gbZSdDate, 3, 0, 1, 2);

    auto* right = new QVBoxLayout;
    gbZSdPrichina = new QGroupBox("Причина", tsZSdelks);
    gbZSdPrichina->setObjectName("gbZSdPrichina");
    auto* prichina = new QVBoxLayout(gbZSdPrichina);
    dblcZSdPrichina = Lookup(gbZSdPrichina, "dblcZSdPrichina", dm ? &dm->dsPrichina : nullptr, "IDPRICHINA",
                             "PRICHINA");
    dblcZSdPrichina2 = Lookup(gbZSdPrichina, "dblcZSdPrichina2", dmKl ? &dmKl->dsZPrichina2 : nullptr,
                              "IDPRICHINA2", "PRICHINA2");
    prichina->addWidget(dblcZSdPrichina);
    prichina->addWidget(dblcZSdPrichina2);
    right->addWidget(gbZSdPrichina);

    gbZSdType = new QGroupBox("Тип/отказ", tsZSdelks);
    gbZSdType->setObjectName("gbZSdType");
    auto* type = new QGridLayout(gbZSdType);
    dblcZSdType = Lookup(gbZSdType, "dblcZSdType", dm ? &dm->dsSdType : nullptr, "IDSDELKATYPE", "SDELKATYPE");
    dblcZSdOtkaz = Lookup(gbZSdType, "dblcZSdOtkaz", dmKl ? &dmKl->dsZOtkaz : nullptr, "IDOTKAZ", "OTKAZ");
    type->addWidget(CaptionFor(gbZSdType, "Тип сделки", dblcZSdType), 0, 0);
    type->addWidget(dblcZSdType, 0, 1);
    type->addWidget(CaptionFor(gbZSdType, "Причина отказа", dblcZSdOtkaz), 1, 0);
    type->addWidget(dblcZSdOtkaz, 1, 1);
    type->setColumnStretch(1, 1);
    right->addWidget(gbZSdType);
    right->addStretch(1);

    // The right column spans rows 0 to 4 next to the fields, and row 4 takes the spare height.
    grid->addLayout(right, 0, 2, 5, 1);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return tsZSdelks;
}

QWidget* TKlientQuery::BuildDogPage()
{
    tsZDog = Page("tsZDog");
    auto* grid = new QGridLayout(tsZDog);
    edZapDogNum = Edit(tsZDog, "edZapDogNum");
    cbZapDogUser = Lookup(tsZDog, "cbZapDogUser", dm ? &dm->dsUser : nullptr, "IDUSER", "NAME");
    lblZapDogUser = UserLabel(tsZDog, "lblZapDogUser", cbZapDogUser);
    edZapDogComm = Edit(tsZDog, "edZapDogComm");
    ceZapDogSkid = new TCurrencyEdit(tsZDog);
    ceZapDogSkid->setObjectName("ceZapDogSkid");
    ceZapDogSkid->SetDisplayFormat("#.##");
    ceZapDogSkid->setFixedWidth(120);
    grid->addWidget(CaptionFor(tsZDog, "Номер договора", edZapDogNum), 0, 0);
    grid->addWidget(edZapDogNum, 0, 1);
    grid->addWidget(lblZapDogUser, 1, 0);
    grid->addWidget(cbZapDogUser, 1, 1);
    grid->addWidget(CaptionFor(tsZDog, "Комментарий", edZapDogComm), 2, 0);
    grid->addWidget(edZapDogComm, 2, 1);
    grid->addWidget(CaptionFor(tsZDog, "Скидка", ceZapDogSkid), 3, 0);
    grid->addWidget(ceZapDogSkid, 3, 1, Qt::AlignLeft);

    auto* right = new QVBoxLayout;
    gbZapDogSrok = DateGroup(tsZDog, "gbZapDogSrok", "Сроки договора", deZapDogSrokBegin, "deZapDogSrokBegin",
                             deZapDogSrokEnd, "deZapDogSrokEnd");
    rbZapDogSrokBegin = Radio(gbZapDogSrok, "rbZapDogSrokBegin", "Начало");
    rbZapDogSrokEnd = Radio(gbZapDogSrok, "rbZapDogSrokEnd", "Завершение");
    rbZapDogSrokBegin->setChecked(true);
    auto* srokGrid = static_cast<QGridLayout*>(gbZapDogSrok->layout());
    srokGrid->addWidget(rbZapDogSrokBegin, 1, 1);
    srokGrid->addWidget(rbZapDogSrokEnd, 1, 3);
    gbZapDogDate = DateGroup(tsZDog, "gbZapDogDate", "Дата заключения договора", deZapDogDateBegin,
                             "deZapDogDateBegin", deZapDogDateEnd, "deZapDogDateEnd");
    right->addWidget(gbZapDogSrok);
    right->addWidget(gbZapDogDate);
    right->addStretch(1);

    grid->addLayout(right, 0, 2, 5, 1);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return tsZDog;
}

void TKlientQuery::BindLookups()
{
    // Without dmKl there are no lists to filter.
    if (!dmKl) return;
    // The second lists of the cascades are filtered from the start, by an empty text.
    for (fw::Query* q : {&dmKl->qryZRegion, &dmKl->qryZReklama2, &dmKl->qryZSegment2, &dmKl->qryZTovar,
                         &dmKl->qryZOtkaz, &dmKl->qryZPrichina2, &dmKl->qryZUser}) {
        q->setFilter(QString());
        q->setFiltered(true);
    }
}

void TKlientQuery::TakePriznakCaptions()
{
    // The captions of the two goods flags are taken from the Priznak1 and Priznak2 fields of
    // dm->qryMain, when it is open and has them. Otherwise they stay "Признак1" and "Признак2".
    if (!dm || !dm->qryMain.active()) return;
    if (fw::Field* f = dm->qryMain.findField("Priznak1")) cbZPriznak1->setText(f->asString());
    if (fw::Field* f = dm->qryMain.findField("Priznak2")) cbZPriznak2->setText(f->asString());
}

TKlientQueryInput TKlientQuery::QueryInput() const
{
    TKlientQueryInput in;
    in.company = edZCompany->text();
    in.address = edZAddress->text();
    in.fax = edZFax->text();
    in.city = edZCity->text();
    in.www = edZWWW->text();
    in.idCountry = KeyOf(dblcZCountry);
    in.idRegion = KeyOf(dblcZRegion);
    in.idPersp = KeyOf(dblcZPersp);
    in.idUser = KeyOf(dblcZUser);
    in.idOtdel = KeyOf(dblcZOtdel);
    // The department's users are read at the moment the input is gathered. Without dm, otdelUsers
    // stays empty.
    if (in.idOtdel && dm) in.otdelUsers = WithOtdelUsers(dm->db, {TVisibility::Otdel, *in.idOtdel, {}}).users;
    in.idReklama = KeyOf(dblcZReklama);
    in.idReklama2 = KeyOf(dblcZReklama2);
    in.idSegment = KeyOf(dblcZSegment);
    in.idSegment2 = KeyOf(dblcZSegment2);
    in.regFrom = deZKarRegFrom->Date();
    in.regTo = deZKarRegTo->Date();
    // Only edits that are direct children of the scroll area's widget count. The object name of
    // each edit is used as its column.
    for (const QLineEdit* e : scrlboxZKar->widget()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
        in.customFields.append({e->objectName(), e->text()});

    in.contact = edZContact->text();
    in.title = edZTitle->text();
    in.dep = edZDep->text();
    in.phone = edZPhone->text();
    in.email = edZEmail->text();
    in.comm = edZComm->text();
    in.idContactUser = KeyOf(dblcZContactKurator);

    auto checked = [](const QListWidget* list) {
        QList<int> ids;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked) ids << list->item(i)->data(Qt::UserRole).toInt();
        return ids;
    };
    in.glGroups = checked(clbZGlGr);
    in.locGroups = checked(clbZLocGr);
    // The radio indices are passed as the modes that GroupBlock reads.
    in.glMode = rgAll->itemIndex();
    in.locMode = rgPerson->itemIndex();

    in.idGrTovar = KeyOf(dblcZGrTovar);
    in.idTovar = KeyOf(dblcZTovar);
    in.back = cbZBack->isChecked();
    in.priznak1 = cbZPriznak1->isChecked();
    in.priznak2 = cbZPriznak2->isChecked();
    in.oplachen = cbZOplachen->isChecked();
    in.tovarInSdelka = cbTovarInSdelka->isChecked();
    in.tovarNumber = edZTovarNumber->text();
    in.numberBack = cbZNumberBack->isChecked();
    in.tovRegBegin = deTovRegBegin->Date();
    in.tovRegEnd = deTovRegEnd->Date();

    in.sdName = edZSdName->text();
    in.idSdStatus = KeyOf(dblcZSdStatus);
    in.idSdUser = KeyOf(dblcZSdUser);
    in.idSdType = KeyOf(dblcZSdType);
    in.idSdOtkaz = KeyOf(dblcZSdOtkaz);
    in.idSdPrichina = KeyOf(dblcZSdPrichina);
    in.idSdPrichina2 = KeyOf(dblcZSdPrichina2);
    in.sdFrom = deZSdFrom->Date();
    in.sdTo = deZSdTo->Date();
    // With "Начало" not checked, the deal dates are tested against the end date.
    in.sdByBegin = rbZSdBegin->isChecked();

    in.dogNum = edZapDogNum->text();
    in.dogComm = edZapDogComm->text();
    // The edit shows nothing for a zero discount ("#.##"), which then does not count.
    const fw::Currency skidka = ceZapDogSkid->Value();
    if (!ceZapDogSkid->DisplayText().isEmpty()) in.dogSkidka = skidka;
    in.idDogUser = KeyOf(cbZapDogUser);
    in.dogSrokBegin = deZapDogSrokBegin->Date();
    in.dogSrokEnd = deZapDogSrokEnd->Date();
    in.dogSrokByBegin = rbZapDogSrokBegin->isChecked();
    in.dogDateBegin = deZapDogDateBegin->Date();
    in.dogDateEnd = deZapDogDateEnd->Date();
    return in;
}

QStringList TKlientQuery::BuildQuerySQL() const
{
    // Without dm, the visibilities are passed as they are, without their department users.
    if (!dm) return KlientQuerySql(QueryInput(), CustVisibility(), RecVisibility());
    // A department's users are read now, so that the owner's index finds their rows.
    return KlientQuerySql(QueryInput(), WithOtdelUsers(dm->db, CustVisibility()),
                          WithOtdelUsers(dm->db, RecVisibility()));
}

void TKlientQuery::AddQueryOrder(QStringList& sql) const
{
    // A combo with no choice (index -1) adds no line.
    const QString order = KlientQueryOrderLine(cbZSort->currentIndex());
    if (!order.isEmpty()) sql << order;
}

void TKlientQuery::btnZQueryClick()
{
    QWidget* focused = QApplication::focusWidget();
    // The focused input of this panel is handed to RememberFocus before the query runs, so it can
    // be given back afterwards.
    if (RememberFocus && focused && isAncestorOf(focused)) RememberFocus(focused);
    RunQuery();
}

void TKlientQuery::RunQuery()
{
    if (!dmKl) return;
    fw::Query& q = dmKl->qryCust;
    // The query is closed before its SQL text is replaced. EditSQL gets the joined lines before
    // they are set.
    q.close();
    QStringList sql = BuildQuerySQL();
    AddQueryOrder(sql);
    q.setSqlText(EditSQL(sql.join("\n")));
    q.open();
    if (ShowClientList) ShowClientList();
}

void TKlientQuery::ShowMyClients()
{
    if (!dmKl) return;
    fw::Query& q = dmKl->qryCust;
    q.close();
    // "My clients" ignores the form and lists only clients whose curator is the current user.
    q.setSql({MyClientsSql(CurrentUser->IdUser)});
    q.open();
}

void TKlientQuery::ToolButton21Click()
{
    if (!dmKl || !dmKl->qryCust.active()) return;
    // For example, 42 rows give "Список (42)". The callback is used when it is set, and the host
    // otherwise.
    const QString caption = "Список (" + QString::number(dmKl->qryCust.recordCount()) + ")";
    if (SetListPageCaption) SetListPageCaption(caption);
    else if (dmKl->host()) dmKl->host()->SetListPageCaption(caption);
}

void TKlientQuery::SBClearClick()
{
    // The group modes keep their choice.
    const int all = rgAll->itemIndex(), person = rgPerson->itemIndex();
    ClearPageControl(pcZapros);
    rgAll->setItemIndex(all);
    rgPerson->setItemIndex(person);
    // The cascade filters go back to an empty text but stay filtered, as BindLookups left them.
    if (dmKl)
        for (fw::Query* q : {&dmKl->qryZRegion, &dmKl->qryZReklama2, &dmKl->qryZSegment2, &dmKl->qryZTovar,
                             &dmKl->qryZOtkaz, &dmKl->qryZPrichina2, &dmKl->qryZUser})
            q->setFilter(QString());
    // The check lists are unchecked separately from ClearPageControl, and the sort returns to
    // none.
    UncheckAll(clbZGlGr);
    UncheckAll(clbZLocGr);
    cbZSort->setCurrentIndex(-1);
}

void TKlientQuery::lblUserClick(QLabel* label)
{
    // The label's buddy is the combo that CaptionFor set. A buddy of another type is ignored.
    if (auto* combo = qobject_cast<fw::DBLookupCombo*>(label->buddy())) combo->setKeyValue(CurrentUser->IdUser);
}

void TKlientQuery::dblcZFilterClick(fw::DBLookupCombo* first)
{
    if (!dmKl) return;
    struct Cascade {
        fw::DBLookupCombo* first;
        fw::Query* list;
        const char* key;
        fw::DBLookupCombo* second;
    };
    const Cascade cascades[] = {
        {dblcZCountry, &dmKl->qryZRegion, "idCountry", dblcZRegion},
        {dblcZReklama, &dmKl->qryZReklama2, "idReklama", dblcZReklama2},
        {dblcZSegment, &dmKl->qryZSegment2, "idSegment", dblcZSegment2},
        {dblcZGrTovar, &dmKl->qryZTovar, "idGrTovar", dblcZTovar},
        {dblcZSdType, &dmKl->qryZOtkaz, "idSdelkaType", dblcZSdOtkaz},
        {dblcZSdPrichina, &dmKl->qryZPrichina2, "idPrichina", dblcZSdPrichina2},
        {dblcZOtdel, &dmKl->qryZUser, "idOtdel", dblcZUser},
    };
    // Only the cascade whose first combo was chosen is changed. For example, a country with key 5
    // sets the region filter to "idCountry=5" and empties the region choice. A combo that is not
    // in the table changes nothing.
    for (const Cascade& c : cascades) {
        if (c.first != first) continue;
        if (const auto key = KeyOf(first)) {
            c.list->setFilter(QString("%1=%2").arg(c.key).arg(*key));
            // The second choice is emptied, so a key that the new filter may hide is not kept.
            c.second->setKeyValue(fw::Value());
        } else {
            // Emptied (Esc): all rows again, the second choice stays.
            c.list->setFilter(QString());
        }
        return;
    }
}

void TKlientQuery::tsZKarShow()
{
    // Every list is opened only if it is closed. A missing dm or dmKl skips only its own lists.
    if (dm)
        for (fw::Query* q : {&dm->qryCountry, &dm->qryPersp, &dm->qryReklama, &dm->qrySegment, &dm->qryOtdel})
            OpenList(*q);
    if (dmKl)
        for (fw::Query* q : {&dmKl->qryZRegion, &dmKl->qryZReklama2, &dmKl->qryZSegment2, &dmKl->qryZUser})
            OpenList(*q);
}

void TKlientQuery::tsZContactShow()
{
    if (dm) OpenList(dm->qryUser);
}

void TKlientQuery::tsZTovarShow()
{
    if (dm) OpenList(dm->qryGrTovar);
    if (dmKl) OpenList(dmKl->qryZTovar);
}

void TKlientQuery::tsZSdelksShow()
{
    if (dm)
        for (fw::Query* q : {&dm->qrySdStatus, &dm->qrySdType, &dm->qryPrichina, &dm->qryUser}) OpenList(*q);
    if (dmKl)
        for (fw::Query* q : {&dmKl->qryZOtkaz, &dmKl->qryZPrichina2}) OpenList(*q);
}

void TKlientQuery::tsZGroupShow()
{
    // The group lists are read only once, on the first show. Groups added later do not appear in
    // this panel.
    if (queryGroupsLoaded_ || !dmKl) return;
    // Read by row, so the group lists' current rows (the card's) do not move.
    auto fill = [](QListWidget* list, fw::Query& q, const char* text, const char* key) {
        OpenList(q);
        const fw::Field& textField = q.fieldByName(text);
        const fw::Field& keyField = q.fieldByName(key);
        // Rows are read by index with valueAt rather than by moving the data set, so its current
        // row is kept.
        for (int row = 0; row < q.rowCount(); ++row) {
            auto* item = new QListWidgetItem(q.valueAt(row, textField).asString(), list);
            item->setData(Qt::UserRole, q.valueAt(row, keyField).asInt());
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    };
    fill(clbZGlGr, dmKl->qryGrGl, "GrKlient", "idGrKlient");
    fill(clbZLocGr, dmKl->qryGrLoc, "LocGrKl", "idLocGrKl");
    queryGroupsLoaded_ = true;
}

void TKlientQuery::tsZDogShow()
{
    if (dm) OpenList(dm->qryUser);
}

bool TKlientQuery::eventFilter(QObject* watched, QEvent* e)
{
    // Showing a page opens its lists. runGuarded keeps any exception from leaving the event
    // filter.
    if (e->type() == QEvent::Show) {
        if (watched == tsZKar) fw::runGuarded([this] { tsZKarShow(); });
        else if (watched == tsZContact) fw::runGuarded([this] { tsZContactShow(); });
        else if (watched == tsZGroup) fw::runGuarded([this] { tsZGroupShow(); });
        else if (watched == tsZTovar) fw::runGuarded([this] { tsZTovarShow(); });
        else if (watched == tsZSdelks) fw::runGuarded([this] { tsZSdelksShow(); });
        else if (watched == tsZDog) fw::runGuarded([this] { tsZDogShow(); });
    } else if (FilterPanelEvent(watched, e)) {
        return true;
    }
    return QWidget::eventFilter(watched, e);
}
