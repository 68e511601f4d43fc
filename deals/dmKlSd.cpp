/*
 * Holds the one deal being edited: its row, its stages, its goods lines and the payments of the
 * current goods line, plus the pick lists of the deal dialogs. The constructor sets up names and
 * the database, then SQL, lookups, update statements, key procedures and handlers, in that order,
 * and finally opens the two reason lists. The four editable queries share one set of handlers, and
 * each handler tells its caller apart by address. Before open binds each detail to its master's
 * current key. New record fills in defaults. Before post checks the row and draws its key from a
 * stored procedure. After post or delete hands the row to dm's shared handler, then emits Told
 * with any note the deal's write guard left in told_. While SalesLinked is true, the payments
 * follow the current goods line through the scroll handlers.
 */
#include "dmKlSd.h"

#include "core/ModuleWindows.h"
#include "core/SharedProcs.h"
#include "core/SqlText.h"
#include "core/Users.h"
#include "core/dm.h"
#include "core/schema/References.h"
#include "db/DbError.h"

#include <QTime>

namespace {

// True while the set holds an unposted row, whether edited or inserted; callers use it to avoid
// calling edit() on a row that is already being changed.
bool inEdit(const fw::DataSet& ds)
{
    return ds.state() == fw::DataSetState::Edit || ds.state() == fw::DataSetState::Insert;
}

// A key from its provider, only while the row has none yet.
void keyFromProvider(fw::DataSet& ds, const char* keyName, fw::StoredProc& provider)
{
    fw::Field& key = ds.fieldByName(keyName);
    if (!key.isNull()) return;
    // The procedure runs only for a row with no key yet, so re-posting an edited row keeps its key
    // and draws no new number; the new key is read from the procedure's ID parameter.
    provider.execProc();
    key.setValue(provider.paramByName("ID").value());
}

QDateTime today()
{
    // Midnight of the server's date, so a new deal's start does not depend on the workstation
    // clock and carries no time of day.
    return QDateTime(GetServerDate().date(), QTime(0, 0));
}

} // namespace

TdmKlSd::TdmKlSd(QObject* owner) : QObject(owner)
{
    setObjectName("dmKlSd");
    // Need() constructs the module and then returns *dmKlSd, so the session pointer has to be set
    // here.
    dmKlSd = this;

    fw::Database* sv = &dm->db;
    // Every query gets the main database and a parent before any SQL is assigned.
    BindSets(sv);

    qrySdelka.setSql({"select *", "from Sdelka", "where", "  idSdelka=:idSdelka"});
    qryEtaps.setSql({"select *", "from Etaps", "where idSdelka=:idSdelka"});
    qrySales.setSql({"select *", "from Sales", "where", "  idSdelka=:idSdelka"});
    qryOplata.setSql({"select *", "from Oplata", "where", "  idSale=:idSale"});
    // One row per payment date and rate across every goods line of the deal, with summaR summed;
    // two payments on the same date at the same rate, even on different lines, come back as a
    // single row holding their sum.
    qryOpl1C.setSql({"select DateOpl, kurs, sum(summaR)", "from oplata", "where",
                     "idSale in (select idSale from sales where idSdelka=:idSdelka)", "group by DateOpl, kurs"});
    qryPrichina.setSql({"select *", "from Prichina", "order by Prichina"});
    qryPrichina2.setSql({"select *", "from Prichina2", "order by Prichina2"});
    qryOtkaz.setSql({"select *", "from Otkaz", "order by Otkaz"});
    qryTovar.setSql({"select *", "from Tovar", "order by Tovar"});
    qryUser.setSql({"select *", "from Users", "order by Name"});
    // Only these four lists are filtered; the two reason lists are always shown whole.
    for (fw::Query* q : {&qryPrichina2, &qryOtkaz, &qryTovar, &qryUser})
        q->setFiltered(true);

    SetLookupFields();

    SetUpdateStatements();

    // Each key provider gets the main database and its procedure name; keyFromProvider later reads
    // the ID parameter of whichever provider it is given.
    const std::pair<fw::StoredProc*, const char*> procs[] = {
        {&spSdelka, "ID_SDELKA"}, {&spEtaps, "ID_ETAPS"}, {&spSales, "ID_SALE"}, {&spOplata, "ID_OPLATA"}};
    for (const auto& [sp, name] : procs) {
        sp->setDatabase(sv);
        sp->setStoredProcName(name);
    }

    SetEvents();

    // Opens the two reason lists now that they are bound to the database.
    dmKlSdCreate();
}

void TdmKlSd::BindSets(fw::Database* sv)
{
    // The helper names the query and, when a source is given, names that source after it and
    // points it at the query.
    const auto bind = [this, sv](fw::Query& q, const char* name, fw::DataSource* ds) {
        q.setParent(this);
        q.setObjectName(name);
        q.setDatabase(sv);
        if (ds) {
            ds->setParent(this);
            // The first three characters are swapped, so "qrySdelka" becomes "dsSdelka".
            ds->setObjectName(QString(name).replace(0, 3, "ds"));
            ds->setDataSet(&q);
        }
    };
    bind(qrySdelka, "qrySdelka", &dsSdelka);
    bind(qryEtaps, "qryEtaps", &dsEtaps);
    bind(qrySales, "qrySales", &dsSales);
    bind(qryOplata, "qryOplata", &dsOplata);
    // qryOpl1C gets no data source: it is read directly rather than shown through one.
    bind(qryOpl1C, "qryOpl1C", nullptr);
    bind(qryPrichina, "qryPrichina", &dsPrichina);
    bind(qryPrichina2, "qryPrichina2", &dsPrichina2);
    bind(qryOtkaz, "qryOtkaz", &dsOtkaz);
    bind(qryTovar, "qryTovar", &dsTovar);
    bind(qryUser, "qryUser", &dsUser);
}

void TdmKlSd::SetLookupFields()
{
    // Stage and user names come from the lists of the main data module dm, matched by key; the
    // goods line's goods name and the payment's user name are resolved the same way.
    qryEtaps.addLookupField("Etap", "IDETAP", &dm->qryEtap, "IDETAP", "ETAP", 50);
    qryEtaps.addLookupField("User", "IDUSER", &dm->qryUser, "IDUSER", "NAME", 30);
    qrySales.addLookupField("Tovar", "IDTOVAR", &dm->qryTovar, "IDTOVAR", "TOVAR", 100);
    qryOplata.addLookupField("User", "IDUSER", &dm->qryUser, "IDUSER", "NAME", 30);
}

void TdmKlSd::SetUpdateStatements()
{
    // Update statements. The totals are the database's: a deal's modify and a
    // goods line's modify never write them back.
    const QStringList sdelkaCols{"IDSDELKA", "IDCUST", "IDUSER", "DATE_BEGIN", "DATE_END", "IDSDELKA_ST",
                                 "OPLATDP", "OPLATRP", "OPLATDF", "OPLATRF", "NOTE", "IDOTKAZ", "IDETAP",
                                 "NOSCHET", "NONAKL", "NOSCHETF", "DATESCHET", "DATENAKL", "DATESCHETF", "NAME",
                                 "IDPRICHINA", "IDPRICHINA2", "IDSDELKATYPE", "DATECR", "IDDOG", "ACCESS"};
    // The deal's modify list drops its four totals, but its insert list keeps them, so a new deal
    // is written with the zeros set in qryEtapsNewRecord.
    QStringList sdelkaModify = sdelkaCols;
    for (const char* c : {"OPLATDP", "OPLATRP", "OPLATDF", "OPLATRF"})
        sdelkaModify.removeAll(c);
    const QStringList etapsCols{"IDETAPS", "IDSDELKA", "IDUSER", "DATEPLAN", "DATEFACT", "IDETAP", "NOTE",
                                "DATEBEGIN"};
    const QStringList salesCols{"IDSALE",  "IDCUST",  "IDUSER",  "SALESCOMPANY", "DATEREG", "KOLVO",    "IDTOVAR",
                                "SERNUM",  "ACCESS",  "UPGRADE", "UCHEB",        "NOTE",    "DATECR",   "SUMMADP",
                                "SUMMADF", "SUMMARP", "SUMMARF", "KURS",         "IDSDELKA", "SERNUMINT", "BACK"};
    // A goods line's modify leaves out the fact sums SUMMADF and SUMMARF but keeps the planned
    // sums and KURS, which the user edits; an insert writes all of them, starting from zeros.
    QStringList salesModify = salesCols;
    salesModify.removeAll("SUMMADF");
    salesModify.removeAll("SUMMARF");
    const QStringList oplataCols{"IDOPLATA", "IDSALE", "IDUSER", "ACCESS", "DATECR",
                                 "DATEOPL",  "SUMMAD", "SUMMAR", "KURS"};
    const auto setUpdate = [](fw::UpdateSql& u, const QString& table, const QStringList& insert,
                              const QStringList& modify, bool withDelete) {
        u.setInsertSql(TextToLines(MakeInsertSQL(table, insert)));
        u.setModifySql(TextToLines(MakeModifySQL(table, modify)));
        if (withDelete) u.setDeleteSql(TextToLines(MakeDeleteSQL(table, modify)));
    };
    // The deal is built without a delete statement (withDelete false); stages, goods lines and
    // payments get all three statements.
    setUpdate(usqlSdelka, "Sdelka", sdelkaCols, sdelkaModify, false);
    setUpdate(usqlEtaps, "Etaps", etapsCols, etapsCols, true);
    setUpdate(usqlSales, "Sales", salesCols, salesModify, true);
    setUpdate(usqlOplata, "Oplata", oplataCols, oplataCols, true);
    qrySdelka.setUpdateObject(&usqlSdelka);
    qryEtaps.setUpdateObject(&usqlEtaps);
    qrySales.setUpdateObject(&usqlSales);
    qryOplata.setUpdateObject(&usqlOplata);
}

void TdmKlSd::SetEvents()
{
    // Turns a member handler into a callback bound to this module, so each event slot can take a
    // plain function.
    const auto on = [this](void (TdmKlSd::*handler)(fw::DataSet&)) {
        return [this, handler](fw::DataSet& ds) { (this->*handler)(ds); };
    };
    // All four editable queries share the same open, new-record, post and close handlers.
    for (fw::Query* q : {&qrySdelka, &qryEtaps, &qrySales, &qryOplata}) {
        q->beforeOpen = on(&TdmKlSd::qryEtapsBeforeOpen);
        q->onNewRecord = on(&TdmKlSd::qryEtapsNewRecord);
        q->beforePost = on(&TdmKlSd::qryEtapsBeforePost);
        q->afterPost = on(&TdmKlSd::qryAfterPostDelete);
        q->beforeClose = on(&TdmKlSd::qryBeforeClose);
    }
    // Deals are deleted only by the clients module.
    for (fw::Query* q : {&qryEtaps, &qrySales, &qryOplata}) {
        q->afterDelete = on(&TdmKlSd::qryAfterPostDelete);
        q->beforeDelete = on(&TdmKlSd::qryEtapsBeforeDelete);
    }
    // Only the deal row reports a cancel, and it does so through the SdelkaCancelled hook.
    qrySdelka.afterCancel = on(&TdmKlSd::qrySdelkaAfterCancel);
    // A deal never names a contract another user has deleted (the contract's delete clears the others).
    qrySdelka.setWriteGuard([this](fw::UpdateKind kind, fw::DataSet& ds, fw::Transaction& tr) {
        // The guard runs for inserts and modifies of the deal. Whatever text dropGoneLink returns
        // is stored under this data set, and qryAfterPostDelete takes it and emits it after the
        // post.
        if (kind != fw::UpdateKind::Delete) told_[&ds] = schema::dropGoneLink(tr, ds, "IDDOG", "DOG");
    });
    // Only the goods lines drive the payments; the other queries have no scroll handlers.
    qrySales.beforeScroll = on(&TdmKlSd::qrySalesBeforeScroll);
    qrySales.afterScroll = on(&TdmKlSd::qrySalesAfterScroll);
}

TdmKlSd::~TdmKlSd()
{
    try {
        dmKlSdDestroy();
    } catch (...) {
        // The clients window has written its edits or the user discarded them before
        // it closed; nothing can be shown from a destructor.
    }
    // Repeated here because dmKlSdDestroy may have thrown before it reached its own reset of the
    // pointer.
    if (dmKlSd == this) dmKlSd = nullptr;
}

TdmKlSd& TdmKlSd::Need()
{
    // The new module is owned by the login's session, and its constructor stores itself in dmKlSd,
    // which is returned next.
    if (!dmKlSd) new TdmKlSd(&TSession::required());
    return *dmKlSd;
}

QList<fw::StoredProc*> TdmKlSd::StoredProcs()
{
    // The four key providers, returned for the override required by TDataModuleProcs.
    return {&spSdelka, &spEtaps, &spSales, &spOplata};
}

void TdmKlSd::dmKlSdCreate()
{
    // Only the two reason lists open at creation; the filtered lists are not opened here.
    qryPrichina.open();
    qryPrichina2.open();
}

void TdmKlSd::dmKlSdDestroy()
{
    // Hands the module to CloseDataModule, then drops the session pointer only if it still points
    // here.
    CloseDataModule(this);
    if (dmKlSd == this) dmKlSd = nullptr;
}

void TdmKlSd::qryEtapsBeforeOpen(fw::DataSet& ds)
{
    PrepareQuery(ds);
    const auto keyOf = [](const fw::Query& master, const char* name) {
        // A closed or empty master gives 0, so the detail's key parameter always gets a value.
        return master.active() && !master.isEmpty() ? master.fieldByName(name).value() : fw::Value(0);
    };
    // Stages and goods lines follow the deal, and payments follow the current goods line;
    // qrySdelka's own parameter is left as the caller set it.
    if (&ds == &qryEtaps || &ds == &qrySales)
        static_cast<fw::Query&>(ds).paramByName("idSdelka").setValue(keyOf(qrySdelka, "IDSDELKA"));
    else if (&ds == &qryOplata)
        qryOplata.paramByName("idSale").setValue(keyOf(qrySales, "IDSALE"));
}

void TdmKlSd::qryEtapsNewRecord(fw::DataSet& ds)
{
    if (&ds == &qrySdelka) {
        // A deal belongs to the client selected in the clients module; without one
        // the new row is refused rather than saved as nobody's deal.
        fw::Query* cust = KlientSets().qryCust;
        if (!cust || cust->isEmpty()) throw fw::Abort();
        // PostIfInsert runs on the client set before its IDCUST is read, so the deal takes the key
        // as it stands after that call.
        PostIfInsert(*cust);
        ds.fieldByName("IDCUST").setValue(cust->fieldByName("IDCUST").value());
        ds.fieldByName("IDUSER").setAsInteger(CurrentUser->IdUser);
        ds.fieldByName("DATE_BEGIN").setAsDateTime(today());
        ds.fieldByName("NAME").setAsString("Новая сделка");
        // The totals start at zero, because the insert writes them while the modify never will.
        for (const char* name : {"OPLATRP", "OPLATDP", "OPLATRF", "OPLATDF"})
            ds.fieldByName(name).setAsCurrency(fw::Currency());
        for (const char* name : {"IDPRICHINA", "IDPRICHINA2", "IDSDELKATYPE"})
            ds.fieldByName(name).setAsInteger(0);
        // The reason and type keys start at 0, and the status starts at 1.
        ds.fieldByName("IDSDELKA_ST").setAsInteger(1);
    } else if (&ds == &qryEtaps) {
        ds.fieldByName("IDSDELKA").setValue(qrySdelka.fieldByName("IDSDELKA").value());
        ds.fieldByName("IDUSER").setAsInteger(CurrentUser->IdUser);
    } else if (&ds == &qrySales) {
        ds.fieldByName("IDSDELKA").setValue(qrySdelka.fieldByName("IDSDELKA").value());
        ds.fieldByName("IDCUST").setValue(qrySdelka.fieldByName("IDCUST").value());
        ds.fieldByName("IDUSER").setAsInteger(CurrentUser->IdUser);
        // A new goods line starts with a quantity of 1 and zero sums and rate, which passes the
        // price check in qryEtapsBeforePost (all three zero); the three flags are the text "-".
        ds.fieldByName("KOLVO").setAsCurrency(fw::Currency::fromInt(1));
        for (const char* name : {"SUMMADP", "SUMMARP", "SUMMADF", "SUMMARF", "KURS"})
            ds.fieldByName(name).setAsCurrency(fw::Currency());
        for (const char* name : {"BACK", "UCHEB", "UPGRADE"})
            ds.fieldByName(name).setAsString("-");
        // The place of purchase is copied from dm->qryMain only while that query is open;
        // otherwise it stays empty.
        if (dm->qryMain.active())
            ds.fieldByName("SALESCOMPANY").setValue(dm->qryMain.fieldByName("COMPANY").value());
    }
}

void TdmKlSd::qryEtapsBeforePost(fw::DataSet& ds)
{
    if (&ds == &qrySdelka) {
        keyFromProvider(ds, "IDSDELKA", spSdelka);
    } else if (&ds == &qryEtaps) {
        // A stage without a stage kind is refused before a key is drawn.
        if (ds.fieldByName("IDETAP").isNull()) throw fw::UserError("Не указан этап!");
        keyFromProvider(ds, "IDETAPS", spEtaps);
    } else if (&ds == &qrySales) {
        // The quantity must be above zero, so 0 and negative values are refused.
        if (ds.fieldByName("KOLVO").asCurrency() <= fw::Currency())
            throw fw::UserError("Не верно указано количество!");
        // The planned sums and the rate must be all zero or all set. For example, SUMMADP 100 with
        // SUMMARP 0 and KURS 0 counts two zeros and is refused, while all three zero (3) or all
        // three set (0) passes.
        int zeros = 0;
        for (const char* name : {"SUMMADP", "SUMMARP", "KURS"})
            if (ds.fieldByName(name).asCurrency().isZero()) ++zeros;
        if (zeros != 0 && zeros != 3) throw fw::UserError("Не правильно указана стоимость товара!");
        // The key is drawn only after the checks, so a refused row uses no number.
        keyFromProvider(ds, "IDSALE", spSales);
    } else if (&ds == &qryOplata) {
        keyFromProvider(ds, "IDOPLATA", spOplata);
    }
}

void TdmKlSd::qryAfterPostDelete(fw::DataSet& ds)
{
    // dm's shared handler runs first, and a failure there stops the handler before any note is
    // emitted.
    dm->qryAfterPostDelete(ds);
    // take() removes the entry, so each note is emitted once.
    if (const QString text = told_.take(&ds); !text.isEmpty()) emit Told(text);
}

void TdmKlSd::qryBeforeClose(fw::DataSet& ds)
{
    // Closing is handled by the main data module's shared handler.
    dm->qryBeforeClose(ds);
}

void TdmKlSd::qryEtapsBeforeDelete(fw::DataSet& ds)
{
    Confirm("Удалить?");
    // The rest applies only to a stage deleted while a deal row is open.
    if (&ds != &qryEtaps || !qrySdelka.active() || qrySdelka.isEmpty()) return;
    const fw::Value kind = ds.fieldByName("IDETAP").value();
    // A stage with no kind never matches. Otherwise, deleting the stage whose kind equals the
    // deal's IDETAP clears that field on the deal.
    if (kind.isNull() || kind != qrySdelka.fieldByName("IDETAP").value()) return;
    // The refusal stage goes with its stage; the deal keeps the change until its next post.
    if (!inEdit(qrySdelka)) qrySdelka.edit();
    qrySdelka.fieldByName("IDETAP").clear();
}

void TdmKlSd::qrySdelkaAfterCancel(fw::DataSet&)
{
    // The hook is empty while no deal card is open.
    if (SdelkaCancelled) SdelkaCancelled();
}

void TdmKlSd::qrySalesBeforeScroll(fw::DataSet& ds)
{
    // With SalesLinked false, moving through the goods lines leaves the payments untouched.
    if (!SalesLinked) return;
    // Like a detail of the goods line, the payments' pending row is written
    // (or an untouched one cancelled) before the line moves, at its ends too;
    // when that fails the line stays where it is.
    if (qryOplata.active()) qryOplata.checkBrowseMode();
    // The payments are closed here only when the line is at neither end of the set.
    if (!ds.bof() && !ds.eof()) qryOplata.close();
}

void TdmKlSd::qrySalesAfterScroll(fw::DataSet&)
{
    if (!SalesLinked) return;
    qryOplata.close();
    // Reopening runs qryEtapsBeforeOpen again, which binds idSale to the goods line that is now
    // current.
    qryOplata.open();
}
