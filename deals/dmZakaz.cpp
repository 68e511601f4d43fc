/*
 * Holds the mailing data: orders, the current order's materials, the current material's paths, the
 * material lists and the SMTP client. Materials follow the current order through a master link.
 * Each scroll among the materials rereads the paths and calls the window's PathChanged hook.
 * Inserts, edits and deletes are checked against the user's rights on the order's owner, new rows
 * take their key from a stored procedure, and posts, deletes and closes go to dm's shared
 * handlers. The window's hooks are cleared before teardown, so closing the sets calls no window
 * code.
 */
#include "deals/dmZakaz.h"

#include "core/SqlText.h"
#include "core/Users.h"
#include "core/dm.h"
#include "db/DbError.h"

namespace {

void setStatements(fw::UpdateSql& u, const QString& table, const QStringList& columns)
{
    // Modify, insert and delete statements all come from the same column list.
    u.setModifySql(TextToLines(MakeModifySQL(table, columns)));
    u.setInsertSql(TextToLines(MakeInsertSQL(table, columns)));
    u.setDeleteSql(TextToLines(MakeDeleteSQL(table, columns)));
}

} // namespace

// The SMTP client is a child of the module, so it goes with the module.
TdmZakaz::TdmZakaz(QObject* owner) : QObject(owner), Smtp(this)
{
    setObjectName("dmZakaz");
    dmZakaz = this;

    const auto bind = [this](fw::Query& q, const char* name, fw::DataSource& ds, const QStringList& sql) {
        q.setParent(this);
        q.setObjectName(name);
        q.setDatabase(&dm->db);
        q.setSql(sql);
        ds.setParent(this);
        ds.setObjectName(QString(name).replace(0, 3, "ds"));
        ds.setDataSet(&q);
    };
    // Every order that has a key.
    bind(qryOrders, "qryOrders", dsOrders, {"select * from orders where idOrder is not null"});
    bind(qryItems, "qryItems", dsItems, {"select *", "from Items", "where ", "idOrder=:idOrder"});
    bind(qryPath, "qryPath", dsPath, {"select *", "from ItemPath", "where", "idItem=:idItem"});
    bind(qryGrItem, "qryGrItem", dsGrItem, {"select *", "from GrItem", "order by GrItem"});
    bind(qryItem, "qryItem", dsItem, {"select *", "from Item", "order by Item"});
    qryItem.setFiltered(true);
    // qryItems follows the current order through dsOrders.
    qryItems.setMasterSource(&dsOrders);

    // User and status names come from dm's shared lists, matched by key.
    qryOrders.addLookupField("User", "IDUSER", &dm->qryUser, "IDUSER", "NAME", 30);
    qryOrders.addLookupField("OrderStatus", "IDORDERSTATUS", &dm->qryOrderStatus, "IDORDERSTATUS", "ORDERSTATUS", 30);
    qryItems.addLookupField("Item", "IDITEM", &dm->qryItem, "IDITEM", "ITEM", 100);

    setStatements(usqlOrders, "orders",
                  {"IDORDER", "IDUSER", "IDCUST", "EMAIL", "SUBJECT", "DATECR", "IDORDERSTATUS"});
    setStatements(usqlItems, "Items", {"IDITEMS", "IDORDER", "IDITEM"});
    qryOrders.setUpdateObject(&usqlOrders);
    qryItems.setUpdateObject(&usqlItems);
    spOrders.setDatabase(&dm->db);
    spOrders.setStoredProcName("ID_ORDERS");
    spItems.setDatabase(&dm->db);
    spItems.setStoredProcName("ID_ITEMS");

    Smtp.setObjectName("Smtp");
    // The SMTP client uses port 25 and the Cp1251 charset.
    Smtp.setPort(25);
    Smtp.setCharset(fw::SmtpClient::Charset::Cp1251);

    const auto on = [this](void (TdmZakaz::*handler)(fw::DataSet&)) {
        return [this, handler](fw::DataSet& ds) { (this->*handler)(ds); };
    };
    qryOrders.beforeInsert = on(&TdmZakaz::qryOrdersBeforeInsert);
    qryOrders.beforeEdit = on(&TdmZakaz::qryOrdersBeforeEdit);
    qryOrders.beforeDelete = on(&TdmZakaz::qryOrdersBeforeDelete);
    qryItems.beforeInsert = on(&TdmZakaz::qryItemsBeforeInsert);
    qryItems.onNewRecord = on(&TdmZakaz::qryItemsNewRecord);
    qryItems.beforeEdit = on(&TdmZakaz::qryItemsBeforeEditDelete);
    qryItems.beforeDelete = on(&TdmZakaz::qryItemsBeforeEditDelete);
    qryItems.afterScroll = on(&TdmZakaz::qryItemsAfterScroll);
    qryItems.afterClose = on(&TdmZakaz::qryItemsAfterClose);
    // Both editable queries share the key handler and dm's post, delete and close handlers.
    for (fw::Query* q : {&qryOrders, &qryItems}) {
        q->beforePost = on(&TdmZakaz::qryOrdersBeforePost);
        q->afterPost = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
        q->afterDelete = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
        q->beforeClose = [](fw::DataSet& ds) { dm->qryBeforeClose(ds); };
    }

    // Prepares the three queries and leaves the two detail parameters empty.
    DataModuleCreate();
}

TdmZakaz::~TdmZakaz()
{
    // Cleared first, so that a close of qryItems during destruction, which fires
    // qryItemsAfterClose, calls no window hook.
    PathChanged = nullptr;
    PathCleared = nullptr;
    try {
        dmZakazDestroy();
    } catch (...) {
        // The window has written its edits or the user discarded them before it
        // closed; nothing can be shown from a destructor.
    }
    // Drops the session pointer only if it still points here.
    if (dmZakaz == this) dmZakaz = nullptr;
}

QList<fw::StoredProc*> TdmZakaz::StoredProcs()
{
    return {&spOrders, &spItems};
}

void TdmZakaz::DataModuleCreate()
{
    for (fw::Query* q : {&qryOrders, &qryItems, &qryPath}) PrepareQuery(*q);
    // Opened before there is an order or a material: empty until there is one.
    qryItems.paramByName("idOrder").clear();
    qryPath.paramByName("idItem").clear();
}

void TdmZakaz::dmZakazDestroy()
{
    // Any running transfer is stopped before the sets are closed.
    Smtp.abort();
    CloseDataModule(this);
}

void TdmZakaz::CheckEditRight()
{
    const fw::Value owner = qryOrders.fieldByName("IDUSER").value();
    // An order with no owner is passed to the rights check as -1.
    UserRights->CheckEditRecord(CurrentUser, owner.isNull() ? -1 : owner.asInt());
}

void TdmZakaz::qryOrdersBeforeInsert(fw::DataSet&)
{
    // Orders come from the client card, never from this window's grid.
    if (OrdersGridActive && OrdersGridActive()) throw fw::Abort();
}

void TdmZakaz::qryOrdersBeforeEdit(fw::DataSet&)
{
    CheckEditRight();
}

void TdmZakaz::qryOrdersBeforeDelete(fw::DataSet& ds)
{
    const fw::Value owner = ds.fieldByName("IDUSER").value();
    UserRights->CheckDeleteRecord(CurrentUser, owner.isNull() ? -1 : owner.asInt());
    Confirm("Удалить запись?");
}

void TdmZakaz::qryOrdersBeforePost(fw::DataSet& ds)
{
    // Only a new row draws a key; an edited row keeps its own.
    if (ds.state() != fw::DataSetState::Insert) return;
    // Orders use spOrders, and every other caller (the materials) uses spItems.
    fw::StoredProc& sp = &ds == &qryOrders ? spOrders : spItems;
    sp.execProc();
    // The key goes into the first field from the procedure's first parameter, so the code counts
    // on the key being the first column of both orders and Items.
    ds.field(0).setValue(sp.param(0).value());
}

void TdmZakaz::qryItemsBeforeInsert(fw::DataSet&)
{
    // A material needs a current order; without one the insert is dropped silently.
    if (!qryOrders.active() || qryOrders.isEmpty()) throw fw::Abort();
    CheckEditRight();
    // The order as the grid shows it goes first, a subject just typed included:
    // a material is added to an order the database has.
    if (qryOrders.state() == fw::DataSetState::Edit || qryOrders.state() == fw::DataSetState::Insert)
        qryOrders.post();
}

void TdmZakaz::qryItemsNewRecord(fw::DataSet& ds)
{
    // The order was posted in qryItemsBeforeInsert, so its key is already in the row.
    ds.fieldByName("IDORDER").setValue(qryOrders.fieldByName("IDORDER").value());
}

void TdmZakaz::qryItemsBeforeEditDelete(fw::DataSet&)
{
    CheckEditRight();
}

void TdmZakaz::qryItemsAfterScroll(fw::DataSet&)
{
    // The query is closed first, so the new idItem takes effect when it is reopened.
    qryPath.close();
    qryPath.paramByName("idItem").setValue(qryItems.fieldByName("IDITEM").value());
    qryPath.open();
    // The window refreshes its file list only after the paths are reread.
    if (PathChanged) PathChanged();
}

void TdmZakaz::qryItemsAfterClose(fw::DataSet&)
{
    // The paths belong to a material that is no longer current.
    qryPath.close();
    // The hook is empty while there is no window.
    if (PathCleared) PathCleared();
}
