/*
 * Defines the clients module's data layer: the client list, its card details (notes, plans,
 * contacts, sales, deals, contracts), the calendar, groups, reference lists and the reminder
 * query. The constructor binds every query to a connection and then sets, in this order, its text,
 * lookup fields, update statements and event handlers, and finally calls dmKlCreate for the parts
 * that depend on the current user. Most sets use the main connection in dm; the reminder query
 * alone uses its own connection, dbBudil. The module registers itself as the global dmKl and in
 * the session's KlientSets, and the destructor undoes both. Event handlers add defaults, keys from
 * stored procedures, rights checks and calendar invalidation, and they reach the window through
 * host_, which may be null and is checked at every use.
 */
#include "dmKl.h"

#include "KlientHost.h"

#include "core/ModuleWindows.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "core/schema/References.h"
#include "db/DbError.h"

#include <QTime>
#include <optional>

// Open plans (History '-') with the reminder flag set, for one user and dated before the bound
// :DateCr; each row also carries its client's company name, read by a subselect.
QStringList BudilSql()
{
    // The user's index finds his plans; "before now" narrows nothing and keeps off the date's index.
    return {"select (select company from customer where idCust=h.idCust) as Company, h.*", "from history h", "where",
            "  history='-' and", "  budil='+' and", "  DateCr + 0 < :DateCr and", "  idUser=:idUser"};
}

namespace {

// Builds one "col = :col" line per column, with a comma after every line but the last: {A, B}
// gives "  A = :A," and "  B = :B". An empty list gives no lines.
QStringList assignments(const QStringList& columns)
{
    QStringList lines;
    for (int i = 0; i < columns.size(); ++i)
        lines << "  " + columns[i] + " = :" + columns[i] + (i + 1 < columns.size() ? "," : "");
    return lines;
}

// The update statements of one table in the module's layout; an empty column
// list leaves that statement out.
void setUpdateSql(fw::UpdateSql& u, const QString& table, const QString& key, const QStringList& insertCols,
                  const QStringList& modifyCols, bool withDelete = true)
{
    // Modify and delete find the row through the :OLD_ key parameter.
    if (!modifyCols.isEmpty())
        u.setModifySql(QStringList{"update " + table, "set"} + assignments(modifyCols)
                       + QStringList{"where", "  " + key + " = :OLD_" + key});
    if (!insertCols.isEmpty())
        u.setInsertSql({"insert into " + table, "  (" + insertCols.join(", ") + ")", "values",
                        "  (:" + insertCols.join(", :") + ")"});
    if (withDelete) u.setDeleteSql({"delete from " + table, "where", "  " + key + " = :OLD_" + key});
}

// True while the set holds an unposted edit or an unposted new row.
bool isEditing(const fw::DataSet& ds)
{
    return ds.state() == fw::DataSetState::Edit || ds.state() == fw::DataSetState::Insert;
}

// The owner of a row; a row without one counts as a user nobody knows.
int ownerOf(const fw::DataSet& ds)
{
    const fw::Value v = ds.fieldByName("idUser").value();
    return v.isNull() ? -1 : v.asInt();
}

// The key is filled only when it is empty, so a row that already has a key does not run the
// procedure. The new key is the procedure's first parameter.
void setKeyFromProc(fw::DataSet& ds, const QString& keyField, fw::StoredProc& sp)
{
    fw::Field& key = ds.fieldByName(keyField);
    if (!key.isNull()) return;
    sp.execProc();
    key.setValue(sp.param(0).value());
}

// A pick list whose first entry is empty (key -1, no text), so that a filter can be emptied
// from the list itself; the other rows follow by name.
QStringList listWithEmptyEntry(const QString& table, const QString& key, const QString& name)
{
    // Ordering by the third column puts the empty row (0) before the real rows (1), and the real
    // rows then sort by name.
    return {QString("select %1, %2, 1 as EmptyLast from %3").arg(key, name, table), "union all",
            "select -1, '', 0 from rdb$database", "order by 3, 2"};
}

} // namespace

// Every list holds one client's records under the visibility clause. Sales carry no owner check of
// their own: a sale without a deal always shows, and a sale with a deal shows only when that deal
// is visible.
TCardDetailSql CardDetailSql(const TVisibility& rec)
{
    // Read by the client's key; the owner column only filters what it finds.
    const QString visible = rec.Keyed();
    TCardDetailSql sql;
    // Notes are history rows marked "+"; Plan below takes every other row. Both lists are newest
    // first.
    sql.Hist = {"select *", "from history", "where", visible, "  and idCust=:idCust", "  and History=\"+\"",
                "order by DateCr desc"};
    sql.Plan = {"select *", "from history", "where", visible, "  and idCust=:idCust", "  and History<>\"+\"",
                "order by DateCr desc"};
    sql.Contacts = {"select *", "from contacts", "where", visible, "and idCust=:idCust", "order by idContacts"};
    sql.Sales = {"select *", "from Sales", "where", "idCust=:idCust and",
                 "(idSdelka is null or idSdelka in (select idSdelka from Sdelka where idCust=:idCust and " + visible
                     + "))",
                 "order by idSale desc"};
    sql.Sdelka = {"select *", "from Sdelka", "where", visible, "and idCust=:idCust", "order by idSdelka desc"};
    sql.Dog = {"select *", "from Dog", "where", visible, "and idCust=:idCust", "order by idDog desc"};
    return sql;
}

// dmKlCreate comes last, after every set is bound and wired, because it fills the current user's
// parameters and the detail texts that depend on visibility.
TdmKl::TdmKl(TKlientHost* host, QObject* owner) : QObject(owner), host_(host)
{
    setObjectName("dmKl");
    // The destructor clears this global pointer and the session list only if they still point at
    // this instance.
    dmKl = this;
    TSession::required().KlientSets = {&qryCust, &qryDog, &dsDog, &qryHist};

    BindSets();

    // Declared texts; the detail texts with the visibility clause come at creation.
    qryCust.setSql({"select *", "from Customer"});
    qryGrGl.setSql({"select *", "from GrKlient", "order by GrKlient"});
    qryGrLoc.setSql({"select *", "from LocGrKl", "where", "  idUser=:idUser", "order by LocGrKl"});
    qryGrGl_.setSql({"select *", "from Gr_Kl", "where", "  idCust=:idCust"});
    qryGrLoc_.setSql({"select *", "from Loc_Kl", "where", "  idCust=:idCust and",
                      "  idLocGrKl in (select idLocGrKl from LocGrKl where idUser=:idUser)"});
    qryBudil.setSql(BudilSql());
    // As the reminder: the user's plans, "before today" kept off the date's index.
    qryPlanCheck.setSql({"select *", "from history", "where", "idUser=:idUser and", "history='-' and",
                         "dateCr + 0 < \"today\""});
    qryPlanMove.setSql({"update history", "set", "DateCr=\"today\"", "where", "idUser=:idUser and",
                        "history='-' and", "DateCr + 0 < \"today\""});
    qryFields.setSql({"select *", "from CustomFields", "where", "entity='kar'", "order by pos"});
    qryCountry.setSql({"select *", "from Country", "order by Country"});
    qryRegion.setSql({"select *", "from Region", "order by Region"});
    qryReklama.setSql({"select *", "from Reklama", "order by Reklama"});
    qryReklama2.setSql({"select *", "from Reklama2", "order by Reklama2"});
    qrySegment.setSql({"select *", "from Segmentt", "order by Segmentt"});
    qrySegment2.setSql({"select *", "from Segmentt2", "order by Segmentt2"});
    qryZRegion.setSql({"select *", "from Region", "order by Region"});
    qryZReklama2.setSql({"select *", "from Reklama2", "order by Reklama2"});
    qryZSegment2.setSql({"select *", "from Segmentt2", "order by Segmentt2"});
    qryZTovar.setSql({"select *", "from Tovar", "order by Tovar"});
    qryZOtkaz.setSql({"select *", "from Otkaz", "order by Otkaz"});
    qryZPrichina2.setSql({"select *", "from Prichina2", "order by Prichina2"});
    qryZUser.setSql({"select *", "from users", "order by Name"});
    qryCalUser.setSql(listWithEmptyEntry("users", "idUser", "Name"));
    qryCalHiType.setSql(listWithEmptyEntry("HistType", "idHistType", "HistType"));

    // The second-level card lists show the children of the first level's current row.
    qryRegion.setFiltered(true);
    qryReklama2.setFiltered(true);
    qrySegment2.setFiltered(true);

    // Goods paid in the second currency or with a serial number, not returned.
    qrySales.setFilter("(summadf>0 or sernum<>'') and back<>'+'");
    qrySales.setFiltered(true);

    SetLookupFields();
    SetUpdateStatements();
    SetEvents();

    tmrBudil.setObjectName("tmrBudil");
    // 300000 ms, that is five minutes between reminder checks. dmKlDestroy stops the timer.
    tmrBudil.setInterval(300000);
    connect(&tmrBudil, &QTimer::timeout, this, &TdmKl::tmrBudilTimer);

    dmKlCreate();
}

// Each query gets this module as parent, an object name and a connection. Its data source is named
// by replacing the first three characters of that name with "ds", so qryCust gets dsCust.
void TdmKl::BindSets()
{
    const auto bind = [this](fw::Query& q, const char* name, fw::DataSource* ds, fw::Database* db) {
        q.setParent(this);
        q.setObjectName(name);
        q.setDatabase(db);
        if (ds) {
            ds->setParent(this);
            ds->setObjectName(QString(name).replace(0, 3, "ds"));
            ds->setDataSet(&q);
        }
    };
    fw::Database* sv = &dm->db;
    bind(qryCust, "qryCust", &dsCust, sv);
    bind(qryHist, "qryHist", &dsHist, sv);
    bind(qryPlan, "qryPlan", &dsPlan, sv);
    bind(qryContacts, "qryContacts", &dsContacts, sv);
    bind(qrySales, "qrySales", &dsSales, sv);
    bind(qrySdelka, "qrySdelka", &dsSdelka, sv);
    bind(qryDog, "qryDog", &dsDog, sv);
    bind(qryCal, "qryCal", &dsCal, sv);
    bind(qryGrGl, "qryGrGl", &dsGrGl, sv);
    bind(qryGrLoc, "qryGrLoc", &dsGrLoc, sv);
    bind(qryGrGl_, "qryGrGl_", &dsGrGl_, sv);
    bind(qryGrLoc_, "qryGrLoc_", &dsGrLoc_, sv);
    // The reminder query runs on its own connection. qryHistBeforeOpen connects it the first time
    // it opens.
    bind(qryBudil, "qryBudil", &dsBudil, &dbBudil);
    bind(qryPlanCheck, "qryPlanCheck", &dsPlanCheck, sv);
    // An update statement that is only executed, so it has no data source.
    bind(qryPlanMove, "qryPlanMove", nullptr, sv);
    bind(qryFields, "qryFields", &dsFields, sv);
    bind(qryTemp, "qryTemp", &dsTemp, sv);
    bind(qryCountry, "qryCountry", &dsCountry, sv);
    bind(qryRegion, "qryRegion", &dsRegion, sv);
    bind(qryReklama, "qryReklama", &dsReklama, sv);
    bind(qryReklama2, "qryReklama2", &dsReklama2, sv);
    bind(qrySegment, "qrySegment", &dsSegment, sv);
    bind(qrySegment2, "qrySegment2", &dsSegment2, sv);
    bind(qryZRegion, "qryZRegion", &dsZRegion, sv);
    bind(qryZReklama2, "qryZReklama2", &dsZReklama2, sv);
    bind(qryZSegment2, "qryZSegment2", &dsZSegment2, sv);
    bind(qryZTovar, "qryZTovar", &dsZTovar, sv);
    bind(qryZOtkaz, "qryZOtkaz", &dsZOtkaz, sv);
    bind(qryZPrichina2, "qryZPrichina2", &dsZPrichina2, sv);
    bind(qryZUser, "qryZUser", &dsZUser, sv);
    bind(qryCalUser, "qryCalUser", &dsCalUser, sv);
    bind(qryCalHiType, "qryCalHiType", &dsCalHiType, sv);
}

// Adds display fields that are read from reference lists by key; for example, a client's User is
// the NAME of the dm->qryUser row whose IDUSER matches. The client's Segment and the group names
// come from this module's own lists, every other lookup from dm's lists.
void TdmKl::SetLookupFields()
{
    qryCust.addLookupField("User", "IDUSER", &dm->qryUser, "IDUSER", "NAME", 30);
    qryCust.addLookupField("Country", "IDCOUNTRY", &dm->qryCountry, "IDCOUNTRY", "COUNTRY", 30);
    qryCust.addLookupField("Region", "IDREGION", &dm->qryRegion, "IDREGION", "REGION", 30);
    qryCust.addLookupField("Reklama", "IDREKLAMA", &dm->qryReklama, "IDREKLAMA", "REKLAMA", 50);
    qryCust.addLookupField("Reklama2", "IDREKLAMA2", &dm->qryReklama2, "IDREKLAMA2", "REKLAMA2", 50);
    qryCust.addLookupField("Segment", "IDSEGMENT", &qrySegment, "IDSEGMENT", "SEGMENTT", 50);
    qryCust.addLookupField("Segment2", "IDSEGMENT2", &dm->qrySegment2, "IDSEGMENT2", "SEGMENTT2", 50);
    qryCust.addLookupField("Persp", "IDPERSP", &dm->qryPersp, "IDPERSP", "PERSP", 30);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryCal, &qryBudil})
        q->addLookupField("HistType", "IDHISTTYPE", &dm->qryHiType, "IDHISTTYPE", "HISTTYPE", 15);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryCal, &qryContacts, &qryDog, &qrySdelka})
        q->addLookupField("User", "IDUSER", &dm->qryUser, "IDUSER", "NAME", 30);
    qrySales.addLookupField("Tovar", "IDTOVAR", &dm->qryTovar, "IDTOVAR", "TOVAR", 100);
    qrySdelka.addLookupField("Prichina", "IDPRICHINA", &dm->qryPrichina, "IDPRICHINA", "PRICHINA", 50);
    qrySdelka.addLookupField("Prichina2", "IDPRICHINA2", &dm->qryPrichina2, "IDPRICHINA2", "PRICHINA2", 50);
    qrySdelka.addLookupField("Sdelka_St", "IDSDELKA_ST", &dm->qrySdStatus, "IDSDELKA_ST", "SDELKA_ST", 15);
    qrySdelka.addLookupField("Etap", "IDETAP", &dm->qryEtap, "IDETAP", "ETAP", 50);
    qrySdelka.addLookupField("Otkaz", "IDOTKAZ", &dm->qryOtkaz, "IDOTKAZ", "OTKAZ", 50);
    qrySdelka.addLookupField("SdelkaType", "IDSDELKATYPE", &dm->qrySdType, "IDSDELKATYPE", "SDELKATYPE", 30);
    qryGrGl_.addLookupField("GrKlient", "IDGRKLIENT", &qryGrGl, "IDGRKLIENT", "GRKLIENT", 30);
    qryGrLoc_.addLookupField("LOCGRKL", "IDLOCGRKL", &qryGrLoc, "IDLOCGRKL", "LOCGRKL", 50);
}

void TdmKl::SetUpdateStatements()
{
    const QStringList custCols{"IDCUST", "IDUSER", "DATECR", "COMPANY", "FAX", "ADDRESS", "CITY", "IDREGION",
                               "IDCOUNTRY", "IDREKLAMA", "IDSEGMENT", "POLZOV", "REGPOLZOV", "OTHER",
                               "IDREKLAMA2", "IDSEGMENT2", "IDPERSP", "WWW"};
    // Polzov and RegPolzov are written on insert only; an edit leaves their stored values alone.
    QStringList custModify = custCols;
    custModify.removeAll("POLZOV");
    custModify.removeAll("REGPOLZOV");
    setUpdateSql(usqlCust, "Customer", "IDCUST", custCols, custModify);
    const QStringList histCols{"IDHIST", "IDCUST", "IDUSER", "DATECR", "HISTORY", "NOTE",
                               "ACCESS", "PRIOR", "BUDIL", "IDHISTTYPE", "IDCONTACTS", "FILEPATH"};
    setUpdateSql(usqlHist, "history", "IDHIST", histCols, histCols);
    setUpdateSql(usqlPlan, "history", "IDHIST", histCols, histCols);
    // Calendar rows get no insert statement, which matches qryCalBeforeInsert aborting every
    // insert. Their modify statement leaves IDCUST and IDCONTACTS out.
    setUpdateSql(usqlCal, "History", "IDHIST", {},
                 {"IDHIST", "IDUSER", "DATECR", "HISTORY", "NOTE", "ACCESS", "PRIOR", "BUDIL", "IDHISTTYPE",
                  "FILEPATH"});
    const QStringList contactCols{"IDCONTACTS", "CONTACT_NAME", "CONTACT_TITLE", "CONTACT_DEP", "CONTACT_PHONE",
                                  "CONTACT_EMAIL", "IDCUST", "IDUSER", "DATECR", "CONTACT_NOTE"};
    setUpdateSql(usqlContacts, "contacts", "IDCONTACTS", contactCols, contactCols);
    const QStringList dogCols{"IDDOG", "DATEBEGIN", "DATEEND", "NOTE", "DOGNUMBER", "DATEZAKL",
                              "IDCUST", "IDUSER", "ACCESS", "SKIDKA", "FILEPATH"};
    setUpdateSql(usqlDog, "Dog", "IDDOG", dogCols, dogCols);
    // Both column lists are empty, so deals get only the delete statement.
    setUpdateSql(usqlSdelka, "Sdelka", "IDSDELKA", {}, {});
    setUpdateSql(usqlGrGl, "GrKlient", "IDGRKLIENT", {"GRKLIENT", "IDGRKLIENT"}, {"GRKLIENT", "IDGRKLIENT"});
    setUpdateSql(usqlGrLoc, "LocGrKl", "IDLOCGRKL", {"IDLOCGRKL", "LOCGRKL", "IDUSER"},
                 {"IDLOCGRKL", "LOCGRKL", "IDUSER"});
    setUpdateSql(usqlGrGl_, "Gr_Kl", "IDGR_KL", {"IDGR_KL", "IDCUST", "IDGRKLIENT"},
                 {"IDGR_KL", "IDCUST", "IDGRKLIENT"});
    setUpdateSql(usqlGrLoc_, "Loc_Kl", "IDLOC_KL", {"IDLOC_KL", "IDCUST", "IDLOCGRKL"},
                 {"IDLOC_KL", "IDCUST", "IDLOCGRKL"});
    qryCust.setUpdateObject(&usqlCust);
    qryHist.setUpdateObject(&usqlHist);
    qryPlan.setUpdateObject(&usqlPlan);
    qryCal.setUpdateObject(&usqlCal);
    qryContacts.setUpdateObject(&usqlContacts);
    qryDog.setUpdateObject(&usqlDog);
    qrySdelka.setUpdateObject(&usqlSdelka);
    qryGrGl.setUpdateObject(&usqlGrGl);
    qryGrLoc.setUpdateObject(&usqlGrLoc);
    qryGrGl_.setUpdateObject(&usqlGrGl_);
    qryGrLoc_.setUpdateObject(&usqlGrLoc_);

    // Key providers.
    const std::pair<fw::StoredProc*, const char*> procs[] = {
        {&spCust, "ID_CUST"},     {&spHist, "ID_HIST"},    {&spContacts, "ID_CONTACTS"}, {&spDog, "ID_DOG"},
        {&spGrGl, "ID_GLGRKL"},   {&spGrLoc, "ID_LOCGRKL"}, {&spGrGl_, "ID_GLKL"},       {&spGrLoc_, "ID_LOCKL"}};
    // Each procedure returns a new key in its first parameter, which setKeyFromProc then reads.
    for (const auto& [sp, name] : procs) {
        sp->setDatabase(&dm->db);
        sp->setStoredProcName(name);
    }
}

void TdmKl::SetEvents()
{
    // Wraps a member handler into a callable bound to this module.
    const auto on = [this](void (TdmKl::*handler)(fw::DataSet&)) {
        return [this, handler](fw::DataSet& ds) { (this->*handler)(ds); };
    };
    qryCust.onNewRecord = on(&TdmKl::qryCustNewRecord);
    qryCust.beforeInsert = on(&TdmKl::qryCustBeforeInsert);
    qryCust.beforeEdit = on(&TdmKl::qryCustBeforeEdit);
    qryCust.beforeDelete = on(&TdmKl::qryCustBeforeDelete);
    qryCust.beforeClose = on(&TdmKl::qryCustBeforeClose);
    qryCust.afterClose = on(&TdmKl::qryAfterClose);
    qryCust.beforeScroll = on(&TdmKl::qryCustBeforeScroll);
    qryCust.afterScroll = on(&TdmKl::qryCustAfterScroll);
    qryCal.afterClose = on(&TdmKl::qryAfterClose);
    qryCal.beforeInsert = on(&TdmKl::qryCalBeforeInsert);

    // One new-record handler serves all these child sets and branches on which set it was called
    // for.
    for (fw::Query* q : {&qryHist, &qryPlan, &qryContacts, &qryDog, &qryGrGl_, &qryGrLoc_})
        q->onNewRecord = on(&TdmKl::qryHistNewRecord);
    for (fw::Query* q : {&qryCust, &qryHist, &qryPlan, &qryCal, &qryContacts, &qryDog, &qryGrGl_, &qryGrLoc_})
        q->beforePost = on(&TdmKl::qryHistBeforePost);
    for (fw::Query* q : {&qryCust, &qryHist, &qryPlan, &qryCal, &qryContacts, &qryDog, &qryGrGl, &qryGrLoc,
                         &qryGrGl_, &qryGrLoc_}) {
        q->afterPost = on(&TdmKl::qryAfterPostDelete);
        q->afterDelete = on(&TdmKl::qryAfterPostDelete);
    }
    // Deals get only the after-delete handler, not after-post.
    qrySdelka.afterDelete = on(&TdmKl::qryAfterPostDelete);
    for (fw::Query* q : {&qryHist, &qryPlan, &qrySales, &qrySdelka, &qryDog, &qryCal, &qryContacts, &qryGrGl_,
                         &qryGrLoc_, &qryBudil})
        q->beforeOpen = on(&TdmKl::qryHistBeforeOpen);
    qryGrGl.beforeOpen = on(&TdmKl::qryBeforeOpenGroup);
    qryGrLoc.beforeOpen = on(&TdmKl::qryBeforeOpenGroup);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryDog, &qryCal, &qryContacts})
        q->beforeClose = on(&TdmKl::qryBeforeClose);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryContacts, &qryDog})
        q->beforeInsert = on(&TdmKl::qryDownBeforeInsert);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryCal, &qryContacts, &qryDog})
        q->beforeEdit = on(&TdmKl::qryDownBeforeEdit);
    for (fw::Query* q : {&qryHist, &qryPlan, &qryCal, &qryContacts, &qryDog, &qrySdelka})
        q->beforeDelete = on(&TdmKl::qryDownBeforeDelete);
    for (fw::Query* q : {&qryCountry, &qryReklama, &qrySegment})
        q->afterScroll = on(&TdmKl::qryCountryAfterScroll);
    qryContacts.afterScroll = on(&TdmKl::qryContactsAfterScroll);

    // Notes and plans name a contact, deals a contract, without a foreign key: a
    // delete clears those links in its transaction, and a write never names one
    // another user has deleted. Checked in the write's transaction, which reads
    // what others are writing as a conflict, so either order ends linked or clear.
    qryContacts.setWriteGuard([this](fw::UpdateKind kind, fw::DataSet& ds, fw::Transaction& tr) {
        // The text returned here is kept in told_ for this set, and qryAfterPostDelete emits it
        // once through Told.
        if (kind == fw::UpdateKind::Delete)
            told_[&ds] = schema::unlinkDeleted(tr, "CONTACTS", ds.fieldByName("IDCONTACTS").asInteger());
    });
    qryDog.setWriteGuard([this](fw::UpdateKind kind, fw::DataSet& ds, fw::Transaction& tr) {
        if (kind == fw::UpdateKind::Delete) told_[&ds] = schema::unlinkDeleted(tr, "DOG", ds.fieldByName("IDDOG").asInteger());
    });
    for (fw::Query* q : {&qryHist, &qryPlan})
        q->setWriteGuard([this](fw::UpdateKind kind, fw::DataSet& ds, fw::Transaction& tr) {
            // Only inserts and edits of notes and plans check their contact link; deleting them
            // touches no link.
            if (kind != fw::UpdateKind::Delete) told_[&ds] = schema::dropGoneLink(tr, ds, "IDCONTACTS", "CONTACTS");
        });
}

TdmKl::~TdmKl()
{
    try {
        dmKlDestroy();
    } catch (...) {
        // The window has written its edits or the user discarded them before it
        // closed; nothing can be shown from a destructor.
    }
    // A newer instance may have replaced the global by now, and its registration must stay.
    if (dmKl == this) {
        dmKl = nullptr;
        TSession::required().KlientSets = {};
    }
}

QList<fw::StoredProc*> TdmKl::StoredProcs()
{
    // The eight key procedures set up in SetUpdateStatements.
    return {&spCust, &spHist, &spContacts, &spDog, &spGrGl, &spGrLoc, &spGrGl_, &spGrLoc_};
}

void TdmKl::dmKlCreate()
{
    // Copying the main connection's parameters lets the reminder reach the same database over a
    // separate connection.
    dbBudil.setParams(dm->db.params());
    // Personal groups and their memberships are read for the current user only.
    qryGrLoc.paramByName("idUser").setValue(CurrentUser->IdUser);
    qryGrLoc_.paramByName("idUser").setValue(CurrentUser->IdUser);

    const TCardDetailSql details = CardDetailSql(RecVisibility());
    qryHist.setSql(details.Hist);
    qryPlan.setSql(details.Plan);
    qryContacts.setSql(details.Contacts);
    qrySales.setSql(details.Sales);
    qrySdelka.setSql(details.Sdelka);
    qryDog.setSql(details.Dog);
    // The calendar reads all visible history rows through GetRecFilter, not one client's rows, and
    // adds each row's company.
    qryCal.setSql({"select h.*, (select Company from Customer where idCust=h.idCust) as Company",
                   "from history h", "where", GetRecFilter()});
}

void TdmKl::dmKlDestroy()
{
    // The timer is stopped first, so that no reminder check starts while the sets are closing; the
    // reminder connection is closed after the sets.
    tmrBudil.stop();
    CloseDataModule(this);
    dbBudil.disconnect();
}

QDateTime TdmKl::DefaultPlanDate()
{
    // Built from the server's date, not the local one: server day N gives day N+1 at 09:00.
    return QDateTime(GetServerDate().date().addDays(1), QTime(9, 0));
}

void TdmKl::CheckInsertRight()
{
    UserRights->CheckAddRecord(CurrentUser->IdUser);
}

void TdmKl::CheckEditRight(fw::DataSet& ds)
{
    // A row without an owner is checked as owner -1. Deals and contacts have their own edit rules,
    // and every other set uses the general record rule.
    const int owner = ownerOf(ds);
    if (&ds == &qrySdelka) UserRights->CheckEditSdelka(CurrentUser, owner);
    else if (&ds == &qryContacts) UserRights->CheckEditContacts(CurrentUser, owner);
    else UserRights->CheckEditRecord(CurrentUser, owner);
}

void TdmKl::CheckDeleteRight(fw::DataSet& ds)
{
    UserRights->CheckDeleteRecord(CurrentUser, ownerOf(ds));
}

void TdmKl::CheckSystemRecord(fw::DataSet& ds)
{
    // A row whose Access is "-" is a system record, and only user 0 may change or delete it. Sets
    // without an Access field always pass.
    const fw::Field* access = ds.findField("Access");
    if (access && access->asString() == "-" && CurrentUser->IdUser != 0)
        throw fw::UserError("Вы не можете изменять или удалять системную запись!");
}

// Skipped while the calendar page is showing. Otherwise, if the changed row is in the open
// calendar, the calendar notes in CalendarRowId the row to return to and closes, so that it
// re-reads when it is next shown. That row is the changed one, or the next one when moveNext is
// set, as it is on a delete and on a plan just completed.
void TdmKl::InvalidateCalendar(int idHist, bool moveNext)
{
    if (host_ && host_->CalendarPageActive()) return;
    if (!qryCal.active() || qryCal.isEmpty()) return;
    if (!qryCal.locate("idHist", idHist)) return;
    if (moveNext) qryCal.next();
    CalendarRowId = qryCal.fieldByName("idHist").asInteger();
    qryCal.close();
}

void TdmKl::qryCustNewRecord(fw::DataSet& ds)
{
    // A new client is dated today at midnight by the server's clock and owned by the current user.
    // Its reference keys start at 0 rather than null, and Polzov and RegPolzov start at "-".
    ds.fieldByName("DateCr").setAsDateTime(QDateTime(GetServerDate().date(), QTime(0, 0)));
    ds.fieldByName("idUser").setAsInteger(CurrentUser->IdUser);
    for (const char* name : {"idCountry", "idRegion", "idPersp", "idReklama", "idReklama2", "idSegment", "idSegment2"})
        ds.fieldByName(name).setAsInteger(0);
    ds.fieldByName("Polzov").setAsString("-");
    ds.fieldByName("RegPolzov").setAsString("-");
}

void TdmKl::qryHistNewRecord(fw::DataSet& ds)
{
    // Without a client there is nothing to attach the row to, so Abort cancels the insert.
    if (qryCust.isEmpty()) throw fw::Abort();
    // A client that is still being inserted is posted first, so that its idCust exists before a
    // child copies it.
    PostIfInsert(qryCust);
    ds.fieldByName("idCust").setValue(qryCust.fieldByName("idCust").value());

    if (&ds == &qryHist || &ds == &qryPlan) {
        const bool plan = &ds == &qryPlan;
        // A new plan defaults to tomorrow at 09:00, a note to the server's current time. History
        // "-" marks a plan and "+" a note.
        ds.fieldByName("DateCr").setAsDateTime(plan ? DefaultPlanDate() : GetServerDate());
        ds.fieldByName("idUser").setAsInteger(CurrentUser->IdUser);
        ds.fieldByName("History").setAsString(plan ? "-" : "+");
        ds.fieldByName("Access").setAsString("+");
        ds.fieldByName("Prior").setAsString("-");
        ds.fieldByName("Budil").setAsString("-");
        ds.fieldByName("idHistType").setAsInteger(0);
        // When the window links new records to a contact, the current contact's key is copied into
        // the note or plan.
        if (host_ && host_->LinkNewRecordsToContact() && !qryContacts.isEmpty()) {
            // A contact typed but not yet saved gets its key first.
            if (qryContacts.fieldByName("idContacts").isNull()) qryContacts.post();
            ds.fieldByName("idContacts").setValue(qryContacts.fieldByName("idContacts").value());
        }
    } else if (&ds == &qryContacts) {
        ds.fieldByName("DateCr").setAsDateTime(QDateTime(GetServerDate().date(), QTime(0, 0)));
        ds.fieldByName("idUser").setAsInteger(CurrentUser->IdUser);
    } else if (&ds == &qryDog) {
        ds.fieldByName("idUser").setAsInteger(CurrentUser->IdUser);
    }
}

void TdmKl::qryHistBeforePost(fw::DataSet& ds)
{
    // Calendar rows are history rows too, so they get the same rules as notes and plans.
    const bool history = &ds == &qryHist || &ds == &qryPlan || &ds == &qryCal;
    if (history && ds.fieldByName("History").asString() != "-") {
        // A note, or a plan just completed: no reminder and no priority any more.
        ds.fieldByName("Budil").setAsString("-");
        ds.fieldByName("Prior").setAsString("-");
    }
    // The row stays in edit with what was typed, so only the date needs fixing.
    if (history && !UserRights->IsGranted(CurrentUser->IdUser, 1029)
        && ds.fieldByName("DateCr").asDateTime().date() < GetServerDate().date())
        throw fw::UserError("Запрещено вводить план или историю задним числом!");

    if (&ds == &qryCust) {
        setKeyFromProc(ds, "idCust", spCust);
    } else if (&ds == &qryHist || &ds == &qryPlan) {
        // A new note or plan gets its key. An edited one is dropped from the calendar, and the
        // calendar moves past it when a plan has just been completed (History now "+").
        fw::Field& key = ds.fieldByName("idHist");
        if (key.isNull()) setKeyFromProc(ds, "idHist", spHist);
        else InvalidateCalendar(key.asInteger(), &ds == &qryPlan && ds.fieldByName("History").asString() == "+");
    } else if (&ds == &qryContacts) {
        setKeyFromProc(ds, "idContacts", spContacts);
    } else if (&ds == &qryGrGl_) {
        setKeyFromProc(ds, "idGr_Kl", spGrGl_);
    } else if (&ds == &qryGrLoc_) {
        setKeyFromProc(ds, "idLoc_Kl", spGrLoc_);
    } else if (&ds == &qryDog) {
        setKeyFromProc(ds, "idDog", spDog);
        fw::Field& skidka = ds.fieldByName("Skidka");
        // Skidka is set again from its own currency reading, so what is stored is its currency
        // form.
        skidka.setAsCurrency(skidka.asCurrency());
    }
}

void TdmKl::qryAfterPostDelete(fw::DataSet& ds)
{
    // dm's common handler runs first; the take() then removes the guard's text, so each message is
    // shown once.
    dm->qryAfterPostDelete(ds);
    if (const QString text = told_.take(&ds); !text.isEmpty()) emit Told(text);
    if (&ds == &qryCal) {
        // The card re-reads the row the calendar changed when it next shows it.
        qryHist.close();
        qryPlan.close();
    }
}

void TdmKl::qryHistBeforeOpen(fw::DataSet& ds)
{
    // The reminder query's parameters come from the reminder check, so it skips the idCust binding
    // below.
    if (&ds == &qryBudil) {
        // Its parameters are bound by the reminder check; it connects on first use.
        if (!dbBudil.connected()) dbBudil.connect();
        PrepareQuery(ds);
        return;
    }
    PrepareQuery(ds);
    auto* q = qobject_cast<fw::Query*>(&ds);
    // Any set with an idCust parameter is bound to the current client, or to 0 when the client
    // list is empty.
    if (fw::Param* p = q ? q->findParam("idCust") : nullptr)
        p->setValue(qryCust.isEmpty() ? 0 : qryCust.fieldByName("idCust").asInteger());
}

void TdmKl::qryBeforeOpenGroup(fw::DataSet& ds)
{
    PrepareQuery(ds);
}

void TdmKl::qryBeforeClose(fw::DataSet& ds)
{
    dm->qryBeforeClose(ds);
}

void TdmKl::qryCustBeforeClose(fw::DataSet& ds)
{
    // Closing the client list also makes the window close the card's detail sets.
    dm->qryBeforeClose(ds);
    if (host_) host_->CloseDetails();
}

void TdmKl::qryAfterClose(fw::DataSet& ds)
{
    if (!host_) return;
    // When a list closes, its page caption goes back to the plain name, which drops any count that
    // was shown.
    if (&ds == &qryCust) host_->SetListPageCaption("Список");
    else if (&ds == &qryCal) host_->SetCalendarPageCaption("Календарь");
}

void TdmKl::qryCustBeforeScroll(fw::DataSet&)
{
    // Details close before the cursor leaves a client and reopen after it arrives, so
    // qryHistBeforeOpen binds them to the new client's idCust.
    if (host_) host_->CloseDetails();
}

void TdmKl::qryCustAfterScroll(fw::DataSet&)
{
    if (host_) host_->OpenDetails();
}

void TdmKl::qryCustBeforeInsert(fw::DataSet&)
{
    // Right 1001 is needed to add a client.
    if (!UserRights->IsGranted(CurrentUser->IdUser, 1001))
        throw fw::UserError("У Вас нет права добавлять новые компании!");
}

void TdmKl::qryCustBeforeEdit(fw::DataSet& ds)
{
    // The three rights and messages apply to a client owned by the user himself, by his
    // department, or by another department.
    static const TUsers::CheckRule rule{1002, 1007, 1012, "У Вас нет права редактировать свою компанию!",
                                        "У Вас нет права редактировать компании пользователей своего отдела!",
                                        "У Вас нет права редактировать компании пользователей чужого отдела!"};
    UserRights->check(rule, CurrentUser, ownerOf(ds));
}

void TdmKl::qryCustBeforeDelete(fw::DataSet& ds)
{
    static const TUsers::CheckRule rule{1003, 1008, 1013, "У Вас нет права удалять свои компании!",
                                        "У Вас нет права удалять компании пользователей своего отдела!",
                                        "У Вас нет права удалять компании пользователей чужого отдела!"};
    UserRights->check(rule, CurrentUser, ownerOf(ds));
    // The confirmation comes after the rights check, so the user is asked only when the delete is
    // allowed.
    Confirm("В Н И М А Н И Е !\n"
            "Вы пытаетесь удалить карточку компании!\n"
            "Также будет удалена вся информация с ней связанная:\n"
            "контактные лица, история, сделки, и т.п.\n"
            "Вы действительно хотите удалить компанию?");
}

void TdmKl::qryDownBeforeInsert(fw::DataSet&)
{
    CheckInsertRight();
}

void TdmKl::qryDownBeforeEdit(fw::DataSet& ds)
{
    CheckSystemRecord(ds);
    CheckEditRight(ds);
}

void TdmKl::qryDownBeforeDelete(fw::DataSet& ds)
{
    // Order: a system row is refused first, then rights are checked, then the user confirms. Only
    // then does the calendar drop the row and move to the next one, since this row is going away.
    CheckSystemRecord(ds);
    CheckDeleteRight(ds);
    Confirm("Удалить?");
    if (&ds == &qryHist || &ds == &qryPlan) InvalidateCalendar(ds.fieldByName("idHist").asInteger(), true);
}

void TdmKl::qryCalBeforeInsert(fw::DataSet&)
{
    // Calendar rows are never inserted; Abort cancels the attempt.
    throw fw::Abort();
}

namespace {

// Links a first-level list to its second-level list: the key the second list is filtered by, the
// card combo that shows it, and the client's field that holds the second-level choice.
struct Cascade {
    fw::Query* list;
    const char* filterKey;
    const char* combo;
    const char* custField;
};

} // namespace

static std::optional<Cascade> cascadeOf(TdmKl& d, const fw::DataSet& ds)
{
    // Only country, source and segment have second levels; any other set gives nullopt.
    if (&ds == &d.qryCountry) return Cascade{&d.qryRegion, "idCountry", "dblcRegion", "idRegion"};
    if (&ds == &d.qryReklama) return Cascade{&d.qryReklama2, "idReklama", "dblcReklama2", "idReklama2"};
    if (&ds == &d.qrySegment) return Cascade{&d.qrySegment2, "idSegment", "dblcSegment2", "idSegment2"};
    return std::nullopt;
}

// A move of a first-level list only narrows its second-level list: the program
// opens and moves these lists too, and that must never change the client.
void TdmKl::qryCountryAfterScroll(fw::DataSet& ds)
{
    if (!host_) return;
    const auto c = cascadeOf(*this, ds);
    if (!c) return;
    // The card combo is detached while the filter changes, so the narrowing never writes into the
    // client. For example, moving qryCountry to idCountry 7 filters qryRegion by "idCountry=7".
    host_->SetCardComboAttached(c->combo, false);
    c->list->setFilter(QString("%1=%2").arg(c->filterKey).arg(ds.fieldByName(c->filterKey).asInteger()));
    host_->SetCardComboAttached(c->combo, true);
}

// Acts only while the client is being edited and the chosen list is open.
void TdmKl::FirstLevelChosen(fw::DataSet& list)
{
    const auto c = cascadeOf(*this, list);
    if (!host_ || !c || !isEditing(qryCust) || !list.active()) return;
    fw::Field& second = qryCust.fieldByName(c->custField);
    // A second level of the chosen first level stays: the user picked the same one again.
    const fw::Value parent = second.isNull() ? fw::Value() : c->list->lookup(c->custField, second.value(), c->filterKey);
    if (!parent.isNull() && parent.asInt() == list.fieldByName(c->filterKey).asInteger()) return;
    // For example, region 12 under country 3: choosing country 3 again keeps idRegion, while
    // choosing country 4 sets it to 0.
    second.setAsInteger(0);
}

void TdmKl::qryContactsAfterScroll(fw::DataSet&)
{
    // Only when the window shows just the current contact's history does moving between contacts
    // re-apply the history filter.
    if (host_ && host_->ShowOnlyCurrentContact()) host_->ApplyHistFilter();
}

void TdmKl::tmrBudilTimer()
{
    // Each timer tick asks the window to start the reminder check.
    if (host_) host_->StartBudilCheck();
}
