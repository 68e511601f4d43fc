/*
 * Builds the sub-pages of the client card: history, plans, contacts, information, goods, deals and
 * contracts. Each page adds itself as a tab of the card's QTabWidget when constructed, so the
 * order of construction is the order of the tabs. Every grid and command works on the shared data
 * sets of the global dmKl module, with lookup lists from dm where it exists. Toolbar commands are
 * connected through OnClick, and edits go through the shared EditAndPost and EditUntilPosted
 * helpers. TKlientPage::JumpTo lets one page locate a row in another page's list and then switch
 * to that page's tab, as "На сделку" and "На договор" do.
 */
#include "clients/KlientPages.h"

#include "clients/KlientCalendar.h"
#include "clients/dmKl.h"
#include "clients/fmDog.h"
#include "clients/fmPlan.h"
#include "clients/fmReg.h"
#include "clients/fmSegmentFind.h"
#include "controls/DBDateEdit.h"
#include "controls/DateEdit.h"
#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "deals/dmKlSd.h"
#include "deals/fmSdelka.h"

#include "db/DbError.h"
#include "db/SavedWrite.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

using Nav = fw::DBNavigator::Button;

// The row of the card's jump, or the message that it is not there (or not to be seen).
void Locate(fw::Query& q, const char* key, int id, const QString& missing)
{
    // The list is opened on demand, so a jump works even when its page has never been shown.
    if (!q.active()) q.open();
    // A false locate covers both cases that the message names, so the rights hint is added to
    // every "not found" text, after a carriage return.
    if (!q.locate(key, id)) fw::dialogs().information(missing + "\rили у Вас не хватает прав доступа!");
}

// Every toolbar command of these pages is connected through here. Handlers that throw fw::Error or
// fw::UserError rely on fw::guarded, and the context object removes the connection when the page
// is destroyed.
template <class F>
void OnClick(QToolButton* button, QObject* context, F f)
{
    QObject::connect(button, &QToolButton::clicked, context, fw::guarded(f));
}

// "Добавить ссылку" of history, plans and contracts: a file chosen becomes the row's link.
void AddLink(fw::DataSet& ds, fw::DBGrid* grid)
{
    // Writes a cell that is still being typed into the row, so that text is not lost when the row
    // is edited and posted below.
    if (grid->editorMode()) grid->commitEditor();
    // With no current row there is nothing to attach the link to.
    if (!HasRows(ds)) return;
    fw::FileDialog odLink;
    odLink.caption = "Ссылка";
    odLink.filter = "Все файлы|*.*";
    // Cancelling the file dialog leaves the row untouched.
    if (!fw::dialogs().openFile(odLink)) return;
    // The data set is put into edit state before EditAndPost. The lambda's true lets the row be
    // posted with the chosen path.
    ds.edit();
    EditAndPost(ds, [&] {
        ds.fieldByName("FILEPATH").setAsString(odLink.fileName);
        return true;
    });
}

// "Открыть ссылку".
void OpenRecordLink(QWidget* window, fw::DataSet& ds, fw::DBGrid* grid)
{
    if (grid->editorMode()) grid->commitEditor();
    if (!HasRows(ds)) return;
    // An empty FILEPATH opens nothing and shows no message.
    const QString link = ds.fieldByName("FILEPATH").asString();
    if (!link.isEmpty()) OpenLink(window, link);
}

} // namespace

// The tab widget becomes the parent, and the page is appended as its last tab under the given
// caption.
TKlientPage::TKlientPage(QTabWidget* pages, const char* name, const QString& caption)
    : QWidget(pages), pages_(pages)
{
    setObjectName(name);
    pages->addTab(this, caption);
}

// The base class ignores the row it is given. Only pages that override this can be opened at a
// record.
void TKlientPage::LocateRecord(int, int) {}

void TKlientPage::ShowPage(const QString& name)
{
    // A name that PageByName does not find leaves the visible tab unchanged.
    if (QWidget* page = PageByName(pages_, name)) pages_->setCurrentWidget(page);
}

void TKlientPage::JumpTo(fw::Query& list, const char* key, const fw::Value& id, const QString& page,
                         const QString& missing)
{
    // A null id, such as a sale that belongs to no deal, goes straight to the warning without a
    // locate. The tab is switched only when the row is found.
    if (!list.active()) list.open();
    if (!id.isNull() && list.locate(key, id)) ShowPage(page);
    else fw::dialogs().warning(missing);
}

// --- history and plans

THistPage::THistPage(QTabWidget* pages, bool plans)
    : TKlientPage(pages, plans ? "tsPlan" : "tsHist", plans ? "Планы" : "История"), plans_(plans)
{
    // kind fills %1 in the object names. For example, "tbr%1" becomes "tbrPlan" on the plans page
    // and "tbrHist" on the history page.
    const QString kind = plans ? "Plan" : "Hist";
    const auto name = [&](const char* part) { return QString(part).arg(kind).toLatin1(); };
    fw::DataSource* source = plans ? &dmKl->dsPlan : &dmKl->dsHist;
    auto* layout = PageLayout(this);
    tbr = ToolBar(this, name("tbr%1"));
    // The navigator offers only Post and Cancel. New rows and deletions come from the toolbar
    // buttons.
    dbn = Navigator(tbr, name("dbn%1"), source, {Nav::Post, Nav::Cancel});
    tbr->addWidget(dbn);
    tbr->addSeparator();
    // Only history has "Заметка", because notes are typed straight into the grid. Plans are
    // created through NewPlan and the plan dialog.
    if (!plans) tbAdd = AddToolButton(tbr, "tbHistAdd", "Заметка", 0);
    tbDel = AddToolButton(tbr, name("tb%1Del"), "Удалить", 2);
    if (plans) {
        tbComplit = AddToolButton(tbr, "tbPlanComplit", "Выполнено", 18);
        tbEdit = AddToolButton(tbr, "tbPlanEdit", "Изменить", 1);
    }
    tbAddLink = AddToolButton(tbr, name("tb%1AddLink"), "Добавить ссылку");
    tbOpenLink = AddToolButton(tbr, name("tb%1OpenLink"), "Открыть ссылку");
    tbToContact = AddToolButton(tbr, name("tb%1ToContact"), "На контактное лицо", 7);
    layout->addWidget(tbr);
    // The author column is read-only. The other columns can be edited in place and are saved with
    // the navigator's Post.
    dbg = Grid(this, name("dbg%1"), source,
               {{"HistType", "Тип", 110}, {"DATECR", "Дата", 120}, {"NOTE", plans ? "План" : "Заметка", 380},
                ReadOnlyColumn("User", "Фамилия", 120), {"FILEPATH", "Ссылка", 200}});
    dbg->setCellStyler([](const fw::GridCell& cell, fw::CellStyle& style) { HistGridCellStyle(cell, style); });
    layout->addWidget(dbg, 1);

    // tbAdd, tbComplit and tbEdit exist on only one of the two kinds of page and stay null on the
    // other, hence the checks.
    if (tbAdd) OnClick(tbAdd, this, [this] { tbAddClick(); });
    OnClick(tbDel, this, [this] { RemoveCurrent(Data()); });
    if (tbComplit) OnClick(tbComplit, this, [this] { tbComplitClick(); });
    if (tbEdit) OnClick(tbEdit, this, [this] { tbEditClick(); });
    OnClick(tbAddLink, this, [this] { AddLink(Data(), dbg); });
    OnClick(tbOpenLink, this, [this] { OpenRecordLink(this, Data(), dbg); });
    OnClick(tbToContact, this, [this] { ToContact(); });
}

fw::Query& THistPage::Data() const
{
    // plans_ is fixed at construction, so a page always works on the same query.
    return plans_ ? dmKl->qryPlan : dmKl->qryHist;
}

void THistPage::OpenDetails()
{
    Data().open();
}

void THistPage::LocateRecord(int idRecord, int idContacts)
{
    // An idContacts of 0 keeps the current contact. A contact that is not found is not reported,
    // only a missing history or plan row is.
    if (idContacts != 0) dmKl->qryContacts.locate("idContacts", idContacts);
    Locate(Data(), "idHist", idRecord, plans_ ? "Запись в Планах не найдена" : "Запись в Истории не найдена");
}

bool THistPage::EditHistRecord(QWidget* owner, fw::DataSet& ds)
{
    // dm may be null. Otherwise the dialog's type and user lookup lists are opened before their
    // combos are set.
    if (dm) {
        dm->qryHiType.open();
        dm->qryUser.open();
    }
    // The unique_ptr deletes the dialog on every return, whether it was cancelled or accepted.
    std::unique_ptr<TfmPlan> form(new TfmPlan(owner));
    form->dblcHistType->setKeyValue(ds.fieldByName("idHistType").value());
    form->dblcUser->setKeyValue(ds.fieldByName("idUser").value());
    form->SetDateTime(ds.fieldByName("DateCr").asDateTime());
    // The flags are stored as "+" or "-". Any other value, an empty one included, shows as
    // unchecked.
    form->cbBudil->setChecked(ds.fieldByName("Budil").asString() == "+");
    form->cbPrior->setChecked(ds.fieldByName("Prior").asString() == "+");
    form->edNote->setText(ds.fieldByName("Note").asString());
    form->edLink->setText(ds.fieldByName("FILEPATH").asString());
    // On cancel no field is written. The caller is left to cancel the pending insert or edit.
    if (form->exec() != QDialog::Accepted) return false;
    ds.fieldByName("idHistType").setValue(form->dblcHistType->keyValue());
    ds.fieldByName("idUser").setValue(form->dblcUser->keyValue());
    // The date and the time come from two separate controls, and PlanDateTime joins them into the
    // one DateCr value.
    ds.fieldByName("DateCr").setAsDateTime(PlanDateTime(form->deDate->Date(), form->dtpTime->time()));
    ds.fieldByName("Budil").setAsString(form->cbBudil->isChecked() ? "+" : "-");
    ds.fieldByName("Prior").setAsString(form->cbPrior->isChecked() ? "+" : "-");
    ds.fieldByName("Note").setAsString(form->edNote->text());
    ds.fieldByName("FILEPATH").setAsString(form->edLink->text());
    return true;
}

void THistPage::tbAddClick()
{
    fw::Query& hist = Data();
    // A closed history list gets no new note.
    if (!hist.active()) return;
    hist.first();
    hist.insert();
    // Focus moves to the NOTE column of the new row, so the user can start typing the note at
    // once.
    dbg->setFocus();
    dbg->setSelectedField("NOTE");
}

void THistPage::NewPlan()
{
    // Without a current client there is nothing to plan for.
    if (!HasRows(dmKl->qryCust)) return;
    fw::Query& plan = Data();
    if (!plan.active()) plan.open();
    plan.first();
    plan.insert();
    // If insert did not put the set into Insert state, no dialog is shown.
    if (plan.state() != fw::DataSetState::Insert) return;
    // The dialog's true or false decides through EditUntilPosted. tbEditClick takes the same path
    // for an existing plan.
    EditUntilPosted(plan, [&] { return EditHistRecord(this, plan); });
}

void THistPage::tbEditClick()
{
    fw::Query& plan = Data();
    if (!HasRows(plan)) return;
    plan.edit();
    EditUntilPosted(plan, [&] { return EditHistRecord(this, plan); });
}

void THistPage::tbComplitClick()
{
    fw::Query& plan = Data();
    if (!HasRows(plan)) return;
    plan.edit();
    bool ok = false;
    // The SavedWrite is taken before the row is posted. Its refresh below then runs the re-reading
    // after the completed plan is written.
    const fw::SavedWrite saved(dm->db);
    EditAndPost(plan, [&] {
        // These values are set before the dialog opens, so it shows the server time and cleared
        // flags, and the user can still change them.
        plan.fieldByName("DateCr").setAsDateTime(GetServerDate());
        plan.fieldByName("History").setAsString("+");
        plan.fieldByName("Budil").setAsString("-");
        plan.fieldByName("Prior").setAsString("-");
        ok = EditHistRecord(this, plan);
        return ok;
    });
    // Cancelling the dialog leaves both lists as they are.
    if (!ok) return;
    // The completed plan is history now.
    saved.refresh([] {
        // qryPlan is reopened because it is the visible list. qryHist is only closed, so it is
        // read again, with the completed row, the next time it is opened.
        dmKl->qryPlan.close();
        dmKl->qryPlan.open();
        dmKl->qryHist.close();
    });
}

void THistPage::ToContact()
{
    fw::Query& ds = Data();
    if (!HasRows(ds)) return;
    // A record with no contact (a null idContacts) gets the same warning as a contact that is
    // missing from the list.
    const fw::Value id = ds.fieldByName("idContacts").value();
    if (!dmKl->qryContacts.active()) dmKl->qryContacts.open();
    if (id.isNull() || !dmKl->qryContacts.locate("idContacts", id)) fw::dialogs().warning("Контактное лицо не найдено!");
}

void THistPage::LinkRecordToContact()
{
    fw::Query& ds = Data();
    if (!HasRows(ds)) return;
    fw::Query& contacts = dmKl->qryContacts;
    // A record whose idUser differs from the current user's is refused before anything is changed.
    if (ds.fieldByName("idUser").value() != fw::Value(CurrentUser->IdUser))
        throw fw::Error("Вы не можете связывать чужую запись!");
    if (!HasRows(contacts)) throw fw::Error("Контактное лицо отсутствует!");
    // A contact that is still being inserted is posted first, so its idContacts comes from a
    // stored row.
    PostIfInsert(contacts);
    // A pending edit of the record is posted first, so ds.edit starts on the saved row and the
    // link is written as a separate post.
    if (ds.state() == fw::DataSetState::Edit) ds.post();
    ds.edit();
    EditAndPost(ds, [&] {
        ds.fieldByName("idContacts").setValue(contacts.fieldByName("idContacts").value());
        return true;
    });
}

// --- contacts

TContactsPage::TContactsPage(QTabWidget* pages) : TKlientPage(pages, "tsContacts", "Контактные лица")
{
    // Unlike the other grids, this one is not made read-only, so contacts are edited in place.
    dbgContacts = Grid(this, "dbgContacts", &dmKl->dsContacts,
                       {{"CONTACT_NAME", "Контактное лицо", 180}, {"CONTACT_TITLE", "Должность", 120},
                        {"CONTACT_DEP", "Отдел", 110}, {"CONTACT_PHONE", "Телефон", 120},
                        {"CONTACT_EMAIL", "Email", 150}, ReadOnlyColumn("User", "Куратор контактного лица", 150),
                        ReadOnlyColumn("DATECR", "Дата регистрации"), {"CONTACT_NOTE", "Комментарий", 200}});
    PageLayout(this)->addWidget(dbgContacts);
}

// --- information

TInfoPage::TInfoPage(QTabWidget* pages) : TKlientPage(pages, "tsInfo", "Информация")
{
    auto* info = new QGridLayout(this);
    info->setContentsMargins(6, 4, 6, 4);
    fw::DataSource* dsCust = &dmKl->dsCust;
    dblcReklama = Lookup(this, "dblcReklama", &dmKl->dsReklama, "IDREKLAMA", "REKLAMA", 150, dsCust);
    dblcReklama2 = Lookup(this, "dblcReklama2", &dmKl->dsReklama2, "IDREKLAMA2", "REKLAMA2", 150, dsCust);
    dblcSegment = Lookup(this, "dblcSegment", &dmKl->dsSegment, "IDSEGMENT", "SEGMENTT", 150, dsCust);
    dblcSegment2 = Lookup(this, "dblcSegment2", &dmKl->dsSegment2, "IDSEGMENT2", "SEGMENTT2", 150, dsCust);
    // Lookup cascades follow the user's choice only, never a list opened or moved.
    for (auto [combo, list] : {std::pair{dblcReklama, &dmKl->qryReklama}, {dblcSegment, &dmKl->qrySegment}})
        connect(combo, &fw::DBLookupCombo::activated, this, [list] { dmKl->FirstLevelChosen(*list); });
    tbSegmentFind = SideButton(this, "tbSegmentFind", "Контекстный поиск", "Контекстный поиск");
    dbmOther = new fw::DBMemo(this);
    dbmOther->setObjectName("dbmOther");
    dbmOther->setDataSource(dsCust);
    dbmOther->setDataField("OTHER");
    dbdeDateCr = FieldDateEdit(this, "dbdeDateCr", dsCust, "DATECR");
    dbdeDateCr->setFixedWidth(120);
    // The registration date can be changed only by the user whose IdUser is 0. For every other
    // user it is read-only.
    dbdeDateCr->SetReadOnly(CurrentUser->IdUser != 0);
    // Without dm the curator combo has no list to show names from.
    dblcUser = Lookup(this, "dblcUser", dm ? &dm->dsUser : nullptr, "IDUSER", "NAME", 150, dsCust);
    dblcUser->setEnabled(false);
    info->addWidget(new QLabel("Источник", this), 0, 0);
    info->addWidget(dblcReklama, 0, 1);
    info->addWidget(dblcReklama2, 0, 2);
    info->addWidget(new QLabel("Сегмент", this), 1, 0);
    info->addWidget(dblcSegment, 1, 1);
    // The segment's second level and the context search button share one cell through Pair.
    info->addLayout(Pair(dblcSegment2, tbSegmentFind), 1, 2);
    info->addWidget(new QLabel("О компании", this), 2, 0, Qt::AlignTop);
    // The memo spans columns 1 and 2. Row 2 is the one that stretches, so the memo takes the spare
    // height.
    info->addWidget(dbmOther, 2, 1, 1, 2);
    auto* reg = new QHBoxLayout;
    reg->addWidget(dbdeDateCr);
    reg->addSpacing(12);
    reg->addWidget(new QLabel("Куратор", this));
    reg->addWidget(dblcUser, 1);
    info->addWidget(new QLabel("Регистрация", this), 3, 0);
    info->addLayout(reg, 3, 1, 1, 2);
    info->setColumnStretch(1, 1);
    info->setColumnStretch(2, 1);
    info->setRowStretch(2, 1);

    // The search gets both segment combos, so a found segment can be put into both levels.
    OnClick(tbSegmentFind, this, [this] { ShowSegmentFind(this, dblcSegment, dblcSegment2); });
}

void TInfoPage::OpenDetails()
{
    // The second-level lists are opened together with the first, so the cascading combos have rows
    // to show.
    for (fw::Query* q : {&dmKl->qryReklama, &dmKl->qryReklama2, &dmKl->qrySegment, &dmKl->qrySegment2}) q->open();
}

// --- goods

TSalesPage::TSalesPage(QTabWidget* pages) : TKlientPage(pages, "tsSales", "Товар")
{
    auto* sales = PageLayout(this);
    tbrSales = ToolBar(this, "tbrSales");
    sbReg = AddToolButton(tbrSales, "sbReg", "Регистрация");
    tbSalesToSdelka = AddToolButton(tbrSales, "tbSalesToSdelka", "На сделку", 10);
    cbSalesFilter = new QCheckBox("(Оплаченные или регистрированные) и не возврат", tbrSales);
    cbSalesFilter->setObjectName("cbSalesFilter");
    // Only a click passes the box to qrySales.setFiltered. Building the page leaves the query's
    // own filter state as it is.
    cbSalesFilter->setChecked(true);
    tbrSales->addSeparator();
    tbrSales->addWidget(cbSalesFilter);
    sales->addWidget(tbrSales);
    dbgSales = Grid(this, "dbgSales", &dmKl->dsSales,
                    {{"Tovar", "Товар", 200}, {"KOLVO", "Кол-во"}, {"SERNUM", "Номер товара"},
                     {"SERNUMINT", "Номер отгрузки"}, {"DATEREG", "Дата регистрации"}, {"BACK", "Возврат"},
                     {"UCHEB", "Признак1"}, {"UPGRADE", "Признак2"}, {"SALESCOMPANY", "Место покупки", 160},
                     {"NOTE", "Комментарий", 200}});
    // The goods grid is read-only. Goods are registered through the "Регистрация" dialog.
    dbgSales->setReadOnly(true);
    dbgSales->setCellStyler([](const fw::GridCell& cell, fw::CellStyle& style) {
        // A line counts as unpaid when SummaDF is zero or less and it has no SerNum. For example,
        // SummaDF 0 with an empty SerNum is greyed, while SummaDF 100 is shown normally unless
        // Back is "+".
        const bool unpaid = cell.value("SummaDF").asCurrency() <= fw::Currency() && cell.value("SerNum").asString().isEmpty();
        if (unpaid || cell.value("Back").asString() == "+")
            style.text = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    });
    sales->addWidget(dbgSales, 1);

    OnClick(sbReg, this, [this] { SBRegClick(); });
    OnClick(tbSalesToSdelka, this, [this] { tbSalesToSdelkaClick(); });
    connect(cbSalesFilter, &QCheckBox::clicked, this,
            fw::guarded([this] { dmKl->qrySales.setFiltered(cbSalesFilter->isChecked()); }));
}

void TSalesPage::OpenDetails()
{
    dmKl->qrySales.open();
}

void TSalesPage::SBRegClick()
{
    // Asked again here: a right revoked since the window opened must not be usable.
    if (!UserRights || !UserRights->IsGranted(CurrentUser->IdUser, 1028))
        throw fw::UserError("У Вас нет права регистрировать товар!");
    ShowReg(this);
}

void TSalesPage::tbSalesToSdelkaClick()
{
    fw::Query& sales = dmKl->qrySales;
    if (!HasRows(sales)) return;
    // A sale without a deal (a null idSdelka) gets the warning "Сделка не найдена!".
    JumpTo(dmKl->qrySdelka, "idSdelka", sales.fieldByName("idSdelka").value(), "tsSdelka", "Сделка не найдена!");
}

// --- deals

TSdelkaPage::TSdelkaPage(QTabWidget* pages) : TKlientPage(pages, "tsSdelka", "Сделки")
{
    auto* sdelka = PageLayout(this);
    tbrSdelka = ToolBar(this, "tbrSdelka");
    tbSdelkaAdd = AddToolButton(tbrSdelka, "tbSdelkaAdd", "Новая", 0);
    tbSdelkaEdit = AddToolButton(tbrSdelka, "tbSdelkaEdit", "Изменить", 1);
    tbSdelkaDel = AddToolButton(tbrSdelka, "tbSdelkaDel", "Удалить", 2);
    tbSdelkaToDog = AddToolButton(tbrSdelka, "tbSdelkaToDog", "На договор");
    sdelka->addWidget(tbrSdelka);
    dbgSdelka = Grid(this, "dbgSdelka", &dmKl->dsSdelka,
                     {{"NAME", "Название", 180}, {"User", "Куратор", 120}, {"Sdelka_St", "Статус", 100},
                      {"SdelkaType", "Тип сделки", 120}, {"DATE_BEGIN", "Начало"}, {"DATE_END", "Окончание"},
                      {"Prichina", "Причина", 140}, {"Prichina2", "Причина2", 140}, {"NOTE", "Комментарий", 180},
                      {"NOSCHET", "Счет №"}, {"NONAKL", "Накладная №"}, {"NOSCHETF", "Счет-фактура №"},
                      {"DATESCHET", "Дата счета"}, {"DATENAKL", "Дата накладной"}, {"DATESCHETF", "Дата счета-ф."},
                      {"Etap", "Этап отказа", 140}, {"Otkaz", "Отказ", 140}});
    dbgSdelka->setReadOnly(true);
    // Without dm the grid keeps its default cell drawing.
    if (dm)
        dbgSdelka->setCellDrawer([](QPainter& p, const QRect& r, const fw::GridCell& cell, fw::CellStyle& style) {
            dm->dbgSdelkaDrawColumnCell(p, r, cell, style);
        });
    sdelka->addWidget(dbgSdelka, 1);

    OnClick(tbSdelkaAdd, this, [this] { tbSdelkaAddClick(); });
    OnClick(tbSdelkaEdit, this, [this] { tbSdelkaEditClick(); });
    OnClick(tbSdelkaDel, this, [this] { tbSdelkaDelClick(); });
    OnClick(tbSdelkaToDog, this, [this] { tbSdelkaToDogClick(); });
    // A double-click on a row does the same as "Изменить".
    connect(dbgSdelka, &QAbstractItemView::doubleClicked, this, fw::guarded([this] { tbSdelkaEditClick(); }));
}

void TSdelkaPage::OpenDetails()
{
    dmKl->qrySdelka.open();
}

void TSdelkaPage::LocateRecord(int idRecord, int)
{
    Locate(dmKl->qrySdelka, "idSdelka", idRecord, "Сделка не найдена");
}

void TSdelkaPage::tbSdelkaAddClick()
{
    // The insert right is checked first, before any row is written.
    dmKl->CheckInsertRight();
    // A client that is still being inserted is posted, so the client row exists before a deal is
    // written for it.
    PostIfInsert(dmKl->qryCust);
    if (!dmKl->qrySdelka.active()) return;
    // The card is created before the write, so it can be handed to ShowCard together with the new
    // deal's key.
    std::unique_ptr<TfmSdelka> card(new TfmSdelka(this));
    const fw::SavedWrite saved(dm->db);
    fw::Query& sd = dmKlSd->qrySdelka;
    sd.close();
    // Parameter 0 opens the deal query for an append rather than on an existing deal. The new row
    // is posted at once, and its idSdelka is read after the post.
    sd.paramByName("idSdelka").setAsInteger(0);
    sd.open();
    sd.append();
    sd.post();
    ShowCard(std::move(card), sd.fieldByName("idSdelka").asInteger(), saved);
}

void TSdelkaPage::tbSdelkaEditClick()
{
    fw::Query& list = dmKl->qrySdelka;
    if (!HasRows(list)) return;
    dmKl->qryDownBeforeEdit(list);
    std::unique_ptr<TfmSdelka> card(new TfmSdelka(this));
    // The temporary SavedWrite is bound to a const reference, so it lives until ShowCard returns.
    ShowCard(std::move(card), list.fieldByName("idSdelka").asInteger(), fw::SavedWrite(dm->db));
}

void TSdelkaPage::ShowCard(std::unique_ptr<TfmSdelka> card, int id, const fw::SavedWrite& saved)
{
    // The card commits each row it saves: whatever fails after that says so, and
    // the list is read again, on the deal, once the user has reconnected.
    const auto reread = [id] {
        // The list is reopened and positioned on the deal the card showed. qrySales is closed so
        // that the goods, which refer to deals, are read again.
        fw::Query& list = dmKl->qrySdelka;
        list.close();
        list.open();
        list.locate("idSdelka", id);
        dmKl->qrySales.close();
    };
    fw::Query& sd = dmKlSd->qrySdelka;
    try {
        // The deal is opened by key in dmKlSd's own query, separate from the list on this page.
        sd.close();
        sd.paramByName("idSdelka").setAsInteger(id);
        sd.open();
    } catch (...) {
        card.reset();
        saved.refreshFailed(reread);
    }
    // An empty result, such as a deal that was deleted or can no longer be seen, gets an error
    // instead of the card.
    if (sd.isEmpty()) fw::dialogs().error("Сделка больше не доступна!");
    else card->exec();
    // The card is destroyed before the lists are read again.
    card.reset();
    saved.refresh(reread);
}

void TSdelkaPage::tbSdelkaDelClick()
{
    fw::Query& list = dmKl->qrySdelka;
    if (!HasRows(list)) return;
    // Closing qrySales makes the goods list read again after a deal is gone.
    list.remove();
    dmKl->qrySales.close();
}

void TSdelkaPage::tbSdelkaToDogClick()
{
    fw::Query& list = dmKl->qrySdelka;
    if (!HasRows(list)) return;
    // A deal with no contract (a null idDog) gets the warning "Договор не найден!".
    JumpTo(dmKl->qryDog, "idDog", list.fieldByName("idDog").value(), "tsDog", "Договор не найден!");
}

// --- contracts

TDogPage::TDogPage(QTabWidget* pages) : TKlientPage(pages, "tsDog", "Договора")
{
    auto* dog = PageLayout(this);
    tbrDog = ToolBar(this, "tbrDog");
    tbDogAdd = AddToolButton(tbrDog, "tbDogAdd", "Новый", 0);
    tbDogEdit = AddToolButton(tbrDog, "tbDogEdit", "Изменить", 1);
    tbDogDel = AddToolButton(tbrDog, "tbDogDel", "Удалить", 2);
    tbDogAddLink = AddToolButton(tbrDog, "tbDogAddLink", "Добавить ссылку");
    tbDogOpenLink = AddToolButton(tbrDog, "tbDogOpenLink", "Открыть ссылку");
    dog->addWidget(tbrDog);
    dbgDog = Grid(this, "dbgDog", &dmKl->dsDog,
                  {{"DOGNUMBER", "Номер договора", 140}, {"DATEZAKL", "Дата заключения"},
                   {"DATEBEGIN", "Дата начала"}, {"DATEEND", "Дата завершения"}, {"User", "Куратор", 120},
                   {"NOTE", "Комментарий", 200}, {"SKIDKA", "Скидка"}, {"FILEPATH", "Ссылка", 200}});
    // The contract grid is read-only. Rows are changed in the ShowDog dialog, or through the link
    // buttons.
    dbgDog->setReadOnly(true);
    dog->addWidget(dbgDog, 1);

    OnClick(tbDogAdd, this, [this] { tbDogAddClick(); });
    OnClick(tbDogEdit, this, [this] { tbDogEditClick(); });
    OnClick(tbDogDel, this, [] { RemoveCurrent(dmKl->qryDog); });
    OnClick(tbDogAddLink, this, [this] { AddLink(dmKl->qryDog, dbgDog); });
    OnClick(tbDogOpenLink, this, [this] { OpenRecordLink(this, dmKl->qryDog, dbgDog); });
}

void TDogPage::OpenDetails()
{
    dmKl->qryDog.open();
}

void TDogPage::tbDogAddClick()
{
    fw::Query& dog = dmKl->qryDog;
    // The row is inserted only when the list is open, and the dialog is shown only if the insert
    // took.
    if (!dog.active()) return;
    dog.first();
    dog.insert();
    if (dog.state() == fw::DataSetState::Insert) ShowDog(this);
}

void TDogPage::tbDogEditClick()
{
    fw::Query& dog = dmKl->qryDog;
    if (!HasRows(dog)) return;
    // ShowDog is opened with the current contract already in edit state.
    dog.edit();
    ShowDog(this);
}
