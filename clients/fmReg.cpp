/*
 * Registers goods against one client: the dialog has its own sales, goods group and goods queries
 * on dm->db, gives the sales query its insert, modify and delete statements and row handlers, and
 * shows the rows on a card page and a grid page. ShowReg is the entry: it opens the dialog on the
 * card's client and current sale, then reopens the card's sales. Closing goes through done, where
 * FormCloseQuery deals with a pending edit and FormClose closes the queries; closed_ makes
 * FormClose run once, so the destructor's call after done does nothing.
 */
#include "clients/fmReg.h"

#include "clients/dmKl.h"
#include "controls/DBDateEdit.h"
#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"

#include "db/DbError.h"
#include "db/SavedWrite.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <tuple>


namespace {

bool editing(const fw::DataSet& ds)
{
    return ds.state() == fw::DataSetState::Edit || ds.state() == fw::DataSetState::Insert;
}

} // namespace

TfmReg::TfmReg(QWidget* owner) : QDialog(owner)
{
    fmReg = this;
    setObjectName("fmReg");
    setWindowTitle("Регистрация товара");
    setProperty("HelpContext", HelpContext);
    resize(640, 400);

    fw::Database* sv = &dm->db;
    // The data sets must be bound before the statements, events and controls that refer to them.
    BindSets(sv);

    SetUpdateStatements(sv);

    SetEvents();

    // Tool bar.
    auto* root = ToolBarColumn(this, ToolBar);
    using Nav = fw::DBNavigator::Button;
    // The navigator moves, posts and cancels only; rows are added and deleted through tbAdd and
    // tbDel.
    dbnSales = Navigator(ToolBar, "dbnSales", &dsSales, {Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Post, Nav::Cancel});
    ToolBar->addWidget(dbnSales);
    ToolBar->addSeparator();
    tbAdd = AddToolButton(ToolBar, "tbAdd", "Добавить", 0);
    tbDel = AddToolButton(ToolBar, "tbDel", "Удалить", 2);

    pcReg = new QTabWidget(this);
    pcReg->setObjectName("pcReg");
    root->addWidget(pcReg, 1);

    CreateGoodsPage();

    // All the client's goods.
    tsList = new QWidget(pcReg);
    tsList->setObjectName("tsList");
    pcReg->addTab(tsList, "Список");
    dbgSales = Grid(tsList, "dbgSales", &dsSales,
                    {ReadOnlyColumn("Tovar", "Товар", 180), {"KOLVO", "Кол-во"}, {"DATEREG", "Дата регистрации"},
                     {"SERNUM", "Номер товара", 120}, ReadOnlyColumn("BACK", "Возврат"),
                     ReadOnlyColumn("UCHEB", "Признак1"), ReadOnlyColumn("UPGRADE", "Признак2"),
                     {"SALESCOMPANY", "Место покупки", 160}, {"NOTE", "Заметка", 200}});
    PageLayout(tsList)->addWidget(dbgSales);

    connect(tbAdd, &QToolButton::clicked, this, fw::guarded([this] { tbAddClick(); }));
    connect(tbDel, &QToolButton::clicked, this, fw::guarded([this] { tbDelClick(); }));
    connect(dblcGrTovar, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcGrTovarClick(); }));

    FormCreate();
}

void TfmReg::BindSets(fw::Database* sv)
{
    // Each data source is named from its query with "qry" replaced by "ds": "qrySales" gives
    // "dsSales".
    for (auto [q, ds, name] : {std::tuple{&qrySales, &dsSales, "qrySales"}, std::tuple{&qryGrTovar, &dsGrTovar, "qryGrTovar"},
                               std::tuple{&qryTovar, &dsTovar, "qryTovar"}}) {
        q->setParent(this);
        q->setObjectName(name);
        q->setDatabase(sv);
        ds->setParent(this);
        ds->setObjectName(QString(name).replace(0, 3, "ds"));
        ds->setDataSet(q);
    }
    // Only the client in idCust, highest idSale first.
    qrySales.setSql({"select *", "from Sales", "where", "  idCust=:idCust", "order by idSale desc"});
    qryGrTovar.setSql({"select *", "from GrTovar", "order by GrTovar"});
    qryTovar.setSql({"select *", "from Tovar", "order by Tovar"});
    // Filtering is switched on so the group filter that dblcGrTovarClick sets takes effect.
    qryTovar.setFiltered(true);
    // Tovar shows the goods name for IDTOVAR through the shared dm->qryTovar, which FormCreate
    // opens.
    qrySales.addLookupField("Tovar", "IDTOVAR", &dm->qryTovar, "IDTOVAR", "TOVAR", 100);
}

void TfmReg::SetUpdateStatements(fw::Database* sv)
{
    // Registered goods carry no money and no deal; an edit here keeps a deal's
    // goods line in its deal with its sums.
    const QStringList columns{"IDSALE", "IDCUST", "IDUSER", "SALESCOMPANY", "DATEREG", "KOLVO",
                              "IDTOVAR", "SERNUM", "UPGRADE", "UCHEB", "NOTE", "BACK"};
    QStringList set;
    // Each column becomes "  NAME = :NAME", with a comma after all but the last, e.g. "  BACK =
    // :BACK" ends the list.
    for (int i = 0; i < columns.size(); ++i)
        set << "  " + columns[i] + " = :" + columns[i] + (i + 1 < columns.size() ? "," : "");
    usqlSales.setInsertSql({"insert into Sales",
                            "  (" + columns.join(", ") + ", SUMMADP, SUMMADF, SUMMARP, SUMMARF, KURS)", "values",
                            "  (:" + columns.join(", :") + ", 0, 0, 0, 0, 0)"});
    usqlSales.setModifySql(QStringList{"update Sales", "set"} + set + QStringList{"where", "  IDSALE = :OLD_IDSALE"});
    usqlSales.setDeleteSql({"delete from Sales", "where", "  IDSALE = :OLD_IDSALE"});
    qrySales.setUpdateObject(&usqlSales);
    spSales.setDatabase(sv);
    // ID_SALE supplies the key of a new row in qrySalesBeforePost.
    spSales.setStoredProcName("ID_SALE");
}

void TfmReg::SetEvents()
{
    qrySales.onNewRecord = [this](fw::DataSet& ds) { qrySalesNewRecord(ds); };
    qrySales.beforePost = [this](fw::DataSet& ds) { qrySalesBeforePost(ds); };
    qrySales.beforeDelete = [this](fw::DataSet& ds) { qrySalesBeforeDelete(ds); };
    qrySales.afterCancel = [this](fw::DataSet& ds) { qrySalesAfterCancel(ds); };
    qrySales.afterPost = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
    qrySales.afterDelete = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
}

void TfmReg::CreateGoodsPage()
{
    // The current row.
    tsTovar = new QWidget(pcReg);
    tsTovar->setObjectName("tsTovar");
    pcReg->addTab(tsTovar, "Товар");
    // The remaining fields continue the grid that GoodsRows returns, from its row 3 on.
    const GoodsControls goods = GoodsRows(tsTovar, &dsGrTovar, &dsTovar, &dsSales, 1);
    std::tie(dblcGrTovar, dblcTovar, dbcbBack, dbcbPriznak1, dbcbPriznak2) =
        std::tuple(goods.group, goods.goods, goods.back, goods.priznak1, goods.priznak2);
    dbeSerNum = FieldEdit(tsTovar, "dbeSerNum", &dsSales, "SERNUM", 50);
    dbeSalesCompany = FieldEdit(tsTovar, "dbeSalesCompany", &dsSales, "SALESCOMPANY", 100);
    dbeNote = FieldEdit(tsTovar, "dbeNote", &dsSales, "NOTE", 100);
    dbdeDateReg = new TDBDateEdit(tsTovar);
    dbdeDateReg->setObjectName("dbdeDateReg");
    dbdeDateReg->setDataSource(&dsSales);
    dbdeDateReg->setDataField("DATEREG");
    dbeKolvo = FieldEdit(tsTovar, "dbeKolvo", &dsSales, "KOLVO");

    QGridLayout* card = goods.grid;
    card->addWidget(new QLabel("Номер товара", tsTovar), 3, 0);
    card->addWidget(dbeSerNum, 3, 1, 1, 3);
    card->addWidget(new QLabel("Место покупки", tsTovar), 4, 0);
    card->addWidget(dbeSalesCompany, 4, 1, 1, 3);
    card->addWidget(new QLabel("Комментарий", tsTovar), 5, 0);
    card->addWidget(dbeNote, 5, 1, 1, 3);
    card->addWidget(new QLabel("Дата регистрации", tsTovar), 6, 0);
    card->addWidget(dbdeDateReg, 6, 1);
    card->addWidget(new QLabel("Количество", tsTovar), 6, 2, Qt::AlignRight);
    card->addWidget(dbeKolvo, 6, 3);
    card->setColumnStretch(1, 1);
    card->setColumnStretch(3, 1);
    // The stretch row below the fields keeps them at the top of the page.
    card->setRowStretch(7, 1);
}

TfmReg::~TfmReg()
{
    try {
        FormClose();
    } catch (...) {
        // Nothing can be shown from a destructor.
    }
    if (fmReg == this) fmReg = nullptr;
    // The controls go before the data sets they show.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
}

void TfmReg::FormCreate()
{
    // The two flag check boxes take their captions from the PRIZNAK1 and PRIZNAK2 columns of
    // dm->qryMain, opened here if needed.
    pcReg->setCurrentWidget(tsTovar);
    if (!dm->qryMain.active()) dm->qryMain.open();
    dbcbPriznak1->setText(dm->qryMain.fieldByName("PRIZNAK1").asString());
    dbcbPriznak2->setText(dm->qryMain.fieldByName("PRIZNAK2").asString());
    SetColumnTitles(dbgSales);
    if (!dm->qryTovar.active()) dm->qryTovar.open();
}

void TfmReg::OpenSales(int idCust, const fw::Value& idSale)
{
    qryGrTovar.open();
    qryTovar.open();
    qrySales.close();
    // The query is closed before its parameter changes and prepared again, then reopened on the
    // new client.
    qrySales.paramByName("idCust").setAsInteger(idCust);
    qrySales.prepare();
    qrySales.open();
    // A null idSale opens on the first row, the client's highest sale.
    if (!idSale.isNull()) qrySales.locate("idSale", idSale);
    // Set after opening, since the field exists only then; findField gives null when there is no
    // such column.
    if (fw::Field* kolvo = qrySales.findField("KOLVO")) kolvo->setDisplayFormat(",0.###");
}

void TfmReg::qrySalesNewRecord(fw::DataSet& ds)
{
    // New rows start at the server's date at midnight, by the current user, quantity 1, all three
    // flags "-", for the client in the query's parameter.
    ds.fieldByName("DATEREG").setAsDateTime(QDateTime(GetServerDate().date(), QTime(0, 0)));
    ds.fieldByName("IDUSER").setAsInteger(CurrentUser->IdUser);
    ds.fieldByName("KOLVO").setAsInteger(1);
    for (const char* flag : {"BACK", "UCHEB", "UPGRADE"}) ds.fieldByName(flag).setAsString("-");
    ds.fieldByName("IDCUST").setValue(qrySales.paramByName("idCust").value());
}

void TfmReg::qrySalesBeforePost(fw::DataSet& ds)
{
    if (ds.fieldByName("IDTOVAR").isNull()) {
        fw::dialogs().error("Не указан товар!");
        throw fw::Abort();
    }
    // Any quantity below one is refused, a fraction included.
    const fw::Value kolvo = ds.fieldByName("KOLVO").value();
    // A null quantity is refused as well, and so is 0.5.
    if (kolvo.isNull() || kolvo.asCurrency() < fw::Currency::fromInt(1)) {
        fw::dialogs().error("Количество не может быть меньше 1!");
        throw fw::Abort();
    }
    fw::Field& key = ds.fieldByName("IDSALE");
    // Only a row without a key gets one from the stored procedure, taken from its first parameter.
    if (key.isNull()) {
        spSales.execProc();
        key.setValue(spSales.param(0).value());
    }
}

void TfmReg::qrySalesBeforeDelete(fw::DataSet& ds)
{
    // Deleting a deal's goods line would take its payments with it, unseen.
    if (!ds.fieldByName("IDSDELKA").isNull())
        throw fw::UserError("Этот товар входит в сделку и здесь не удаляется.\r"
                            "Удалите его на карточке сделки.");
    // Declining aborts the delete without a message.
    if (!fw::dialogs().confirm("Удалить товар?")) throw fw::Abort();
}

void TfmReg::qrySalesAfterCancel(fw::DataSet&)
{
    // All goods are offered again.
    dblcTovar->setListSource(nullptr);
    qryTovar.setFilter(QString());
    dblcGrTovar->setKeyValue(fw::Value());
    dblcTovar->setListSource(&dsTovar);
}

void TfmReg::dblcGrTovarClick()
{
    const fw::Value group = dblcGrTovar->keyValue();
    // A cleared group changes nothing.
    if (group.isNull()) return;
    dblcTovar->setListSource(nullptr);
    // Group 7 gives the filter "idGrTovar=7".
    qryTovar.setFilter("idGrTovar=" + QString::number(group.asInt()));
    dblcTovar->setListSource(&dsTovar);
    // The combo still showing a name means the row's goods is in the chosen group, so the row is
    // kept as it is.
    if (!dblcTovar->text().isEmpty()) return;
    // The row's goods are not of that group (or there is no row): pick anew.
    if (qrySales.isEmpty()) qrySales.append();
    else if (!editing(qrySales)) qrySales.edit();
    // The goods is cleared so one of the group must be picked; qrySalesBeforePost refuses a row
    // without one.
    qrySales.fieldByName("IDTOVAR").clear();
}

void TfmReg::tbAddClick()
{
    qrySales.append();
}

void TfmReg::tbDelClick()
{
    if (!qrySales.active() || qrySales.isEmpty()) return;
    // remove goes through qrySalesBeforeDelete, which refuses deal goods and asks for
    // confirmation.
    qrySales.remove();
}

bool TfmReg::FormCloseQuery()
{
    return WriteOrDiscardEdits({&qrySales});
}

void TfmReg::FormClose()
{
    if (closed_) return;
    closed_ = true;
    // A row still in edit is cancelled, not posted; on the done path FormCloseQuery has already
    // dealt with it.
    if (editing(qrySales)) qrySales.cancel();
    qrySales.close();
    qrySales.unprepare();
    qryGrTovar.close();
    qryTovar.close();
}

void TfmReg::done(int result)
{
    // False keeps the dialog open.
    if (!FormCloseQuery()) return;
    // Errors in closing the queries are shown, and the dialog closes anyway.
    fw::runGuarded([this] { FormClose(); });
    QDialog::done(result);
}

void ShowReg(QWidget* owner)
{
    fw::Query& cardSales = dmKl->qrySales;
    // With the card's sales closed there is nothing to register against, and nothing opens.
    if (!cardSales.active()) return;
    fw::Query& cust = dmKl->qryCust;
    // A client still in insert is posted before its idCust is read for the dialog.
    PostIfInsert(cust);
    // The dialog opens on the card's current sale, or on its first row when the card has none.
    const fw::Value idSale = cardSales.isEmpty() ? fw::Value() : cardSales.fieldByName("idSale").value();
    const fw::SavedWrite saved(dm->db);
    {
        // The block ends the dialog, and with it its queries, before the card's sales are
        // reopened.
        std::unique_ptr<TfmReg> form(new TfmReg(owner));
        form->OpenSales(cust.fieldByName("idCust").asInteger(), idSale);
        form->exec();
    }
    // The card's sales are reopened through saved.refresh to show what the dialog wrote.
    saved.refresh([] {
        dmKl->qrySales.close();
        dmKl->qrySales.open();
    });
}
