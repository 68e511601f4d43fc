/*
 * Tests the Firebird schema the program creates: the key-provider procedures, the money totals the
 * database derives for deals and goods lines, cascading deletes and foreign keys, the seed rows
 * and collation, the differences between format 6 and format 7, index statistics, and database
 * creation. Every fixture derives from DatabaseTest, which supplies a connected `db`. The tests
 * write rows with plain SQL and then read back the derived columns or the engine's `rdb$`/`mon$`
 * system tables through the two small helpers `column` and `count`. The Formats suite builds one
 * format 6 database per suite, and each of its tests opens its own connection to that file.
 * IndexStatistics runs once embedded and once through a server.
 */
#include "core/schema/DemoData.h"
#include "core/schema/Schema.h"
#include "db/Indexes.h"
#include "db/SqlScript.h"
#include "db/Statement.h"
#include "support/schema/DatabaseTest.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using fw::Currency;
using fw::Value;
using testing_support::DatabaseTest;

namespace {

// Dereferences the parse result without a check, so callers pass only well-formed literals such as
// "10.00".
Currency money(const char* text) { return *Currency::parse(text); }

// Runs the query inside one transaction and returns the first column of each fetched row as
// trimmed text, in fetch order. Trimming strips the padding of CHAR values and system names. A
// query with no rows gives an empty list, which several tests compare with QStringList{}.
QStringList column(fw::Database& db, const QString& sql)
{
    QStringList out;
    // The statement is created, executed and fully fetched inside the lambda, so every row is read
    // while the transaction it ran in is still open.
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, sql);
        s.execute(tr);
        while (s.fetch()) out << s.value(0).asString().trimmed();
    });
    return out;
}

// Builds "select count(*) from T where W" by text substitution, so both arguments are SQL
// fragments, e.g. count(db, "SALES", "IDSALE = 300"). The default "1 = 1" counts every row.
int count(fw::Database& db, const QString& table, const QString& where = "1 = 1")
{
    return db.selectValue(QString("select count(*) from %1 where %2").arg(table, where)).asInt();
}

} // namespace

// Every key provider, with the table and key column whose rows it must avoid.
struct KeyProvider { const char* procedure; const char* table; const char* key; };
// ID_ITEM appears twice because ITEM and ITEMPATH take their keys from the same provider, and each
// pair is checked on its own.
const KeyProvider kProviders[] = {
    {"ID_CUST", "CUSTOMER", "IDCUST"}, {"ID_CONTACTS", "CONTACTS", "IDCONTACTS"}, {"ID_HIST", "HISTORY", "IDHIST"},
    {"ID_DOG", "DOG", "IDDOG"}, {"ID_GLGRKL", "GRKLIENT", "IDGRKLIENT"}, {"ID_LOCGRKL", "LOCGRKL", "IDLOCGRKL"},
    {"ID_GLKL", "GR_KL", "IDGR_KL"}, {"ID_LOCKL", "LOC_KL", "IDLOC_KL"},
    {"ID_CUSTOMFIELDS", "CUSTOMFIELDS", "IDCUSTOMFIELDS"}, {"ID_SDELKA", "SDELKA", "IDSDELKA"},
    {"ID_ETAPS", "ETAPS", "IDETAPS"}, {"ID_SALE", "SALES", "IDSALE"}, {"ID_OPLATA", "OPLATA", "IDOPLATA"},
    {"ID_ORDERS", "ORDERS", "IDORDER"}, {"ID_ITEMS", "ITEMS", "IDITEMS"}, {"ID_USER", "USERS", "IDUSER"},
    {"ID_OTDEL", "OTDEL", "IDOTDEL"}, {"ID_PRAVA", "PRAVA", "IDPRAVA"}, {"ID_GRITEM", "GRITEM", "IDGRITEM"},
    {"ID_ITEM", "ITEM", "IDITEM"}, {"ID_ITEM", "ITEMPATH", "IDPATH"}, {"ID_GRTOVAR", "GRTOVAR", "IDGRTOVAR"},
    {"ID_TOVAR", "TOVAR", "IDTOVAR"}, {"ID_COUNTRY", "COUNTRY", "IDCOUNTRY"}, {"ID_REGION", "REGION", "IDREGION"},
    {"ID_DISTRICT", "DISTRICT", "IDDISTRICT"}, {"ID_SEGMENT", "SEGMENTT", "IDSEGMENT"},
    {"ID_SEGMENT2", "SEGMENTT2", "IDSEGMENT2"}, {"ID_REKLAMA", "REKLAMA", "IDREKLAMA"},
    {"ID_REKLAMA2", "REKLAMA2", "IDREKLAMA2"}, {"ID_PRICHINA", "PRICHINA", "IDPRICHINA"},
    {"ID_PRICHINA2", "PRICHINA2", "IDPRICHINA2"}, {"ID_SDELKATYPE", "SDELKATYPE", "IDSDELKATYPE"},
    {"ID_OTKAZ", "OTKAZ", "IDOTKAZ"}, {"ID_HITYPE", "HISTTYPE", "IDHISTTYPE"}, {"ID_ETAP", "ETAP", "IDETAP"},
};

class KeyProviders : public DatabaseTest {};

// For each provider, the first key returned must be free. Two rows are then written with the next
// two keys, and the following key must lie beyond both and also be free. Example: first = 5, rows
// 6 and 7 are written, so the next key must be at least 8.
TEST_F(KeyProviders, GiveKeysThatNoRowHolds)
{
    for (const KeyProvider& k : kProviders) {
        // Names the provider and table in any failure message, since one loop covers every entry.
        SCOPED_TRACE(std::string(k.procedure) + " for " + k.table);
        const int first = db.executeProcedure(k.procedure).asInt();
        EXPECT_EQ(count(db, k.table, QString("%1 = %2").arg(k.key).arg(first)), 0);
        // Rows written with explicit keys just ahead of the generator are stepped over.
        db.execute(QString("insert into %1 (%2) values (%3)").arg(k.table, k.key).arg(first + 1));
        db.execute(QString("insert into %1 (%2) values (%3)").arg(k.table, k.key).arg(first + 2));
        const int next = db.executeProcedure(k.procedure).asInt();
        EXPECT_GT(next, first + 2);
        EXPECT_EQ(count(db, k.table, QString("%1 = %2").arg(k.key).arg(next)), 0);
    }
}

// Puts one taken key in each of the two tables that share ID_ITEM and expects exactly first + 3.
// The provider must therefore check both tables and skip no free key: with first = 10, ITEM holds
// 11 and ITEMPATH holds 12, so the answer is 13.
TEST_F(KeyProviders, ItemPathKeysAreFreeInBothTablesThatShareThem)
{
    const int first = db.executeProcedure("ID_ITEM").asInt();
    db.execute(QString("insert into ITEM (IDITEM) values (%1)").arg(first + 1));
    db.execute(QString("insert into ITEMPATH (IDPATH) values (%1)").arg(first + 2));
    EXPECT_EQ(db.executeProcedure("ID_ITEM").asInt(), first + 3);
}

// Deal totals and paid sums of goods lines.
class MoneyTotals : public DatabaseTest {
protected:
    // Clears payments, then goods lines, then deals, children before parents so the foreign keys
    // accept each delete. "update or insert" makes client 1 exist whether or not an earlier test
    // or the seed already wrote it.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        for (const char* t : {"OPLATA", "SALES", "SDELKA"}) db.execute(QString("delete from %1").arg(t));
        // Deals and goods lines belong to a client that exists.
        db.execute("update or insert into CUSTOMER (IDCUST, COMPANY) values (1, 'Клиент') matching (IDCUST)");
    }
    // Writes a deal with status 1 and all four totals at zero. The tests then expect the database,
    // not this insert, to keep the totals.
    void deal(int id, int idCust = 1)
    {
        db.execute("insert into SDELKA (IDSDELKA, IDCUST, IDSDELKA_ST, OPLATDP, OPLATRP, OPLATDF, OPLATRF)"
                   " values (:id, :cust, 1, 0, 0, 0, 0)", {{"id", id}, {"cust", idCust}});
    }
    // One goods line of quantity 1 with planned sums in currencies D and R, paid sums zero and
    // rate 90.
    void line(int id, const Value& idSdelka, const char* planD, const char* planR, int idCust = 1)
    {
        db.execute("insert into SALES (IDSALE, IDCUST, IDSDELKA, KOLVO, SUMMADP, SUMMARP, SUMMADF, SUMMARF, KURS)"
                   " values (:id, :cust, :deal, 1, :d, :r, 0, 0, 90)",
                   {{"id", id}, {"cust", idCust}, {"deal", idSdelka}, {"d", money(planD)}, {"r", money(planR)}});
    }
    // One payment of a goods line with an amount in each currency and rate 90.
    void payment(int id, int idSale, const char* d, const char* r)
    {
        db.execute("insert into OPLATA (IDOPLATA, IDSALE, SUMMAD, SUMMAR, KURS) values (:id, :sale, :d, :r, 90)",
                   {{"id", id}, {"sale", idSale}, {"d", money(d)}, {"r", money(r)}});
    }
    // "DP RP DF RF" of a deal, each with two decimals.
    QString totals(int idSdelka)
    {
        return four(QString("select OPLATDP, OPLATRP, OPLATDF, OPLATRF from SDELKA where IDSDELKA = %1").arg(idSdelka));
    }
    // "DF RF" of a goods line.
    QString paid(int idSale)
    {
        return four(QString("select SUMMADF, SUMMARF from SALES where IDSALE = %1").arg(idSale));
    }
    // Reads only the first row and formats each column as Currency with two decimals, joined by
    // spaces. A missing row gives an empty string, which matches no expected total.
    QString four(const QString& sql)
    {
        QStringList parts;
        db.withTransaction([&](fw::Transaction& tr) {
            fw::Statement s(db, sql);
            s.execute(tr);
            if (s.fetch())
                for (int i = 0; i < s.columnCount(); ++i) parts << s.value(i).asCurrency().toString(2);
        });
        return parts.join(' ');
    }
};

TEST_F(MoneyTotals, PlannedTotalsFollowTheGoodsLines)
{
    deal(1);
    deal(2);
    line(10, 1, "10.00", "900.00");
    line(11, 1, "5.50", "495.00");
    EXPECT_EQ(totals(1), "15.50 1395.00 0.00 0.00");

    db.execute("update SALES set SUMMADP = 6, SUMMARP = 540 where IDSALE = 11");
    EXPECT_EQ(totals(1), "16.00 1440.00 0.00 0.00");

    // Moved to another deal, then out of any deal (goods registered on the client).
    db.execute("update SALES set IDSDELKA = 2 where IDSALE = 11");
    EXPECT_EQ(totals(1), "10.00 900.00 0.00 0.00");
    EXPECT_EQ(totals(2), "6.00 540.00 0.00 0.00");
    // A line with a null deal belongs to no deal, so deal 2 drops back to zero.
    db.execute("update SALES set IDSDELKA = null where IDSALE = 11");
    EXPECT_EQ(totals(2), "0.00 0.00 0.00 0.00");

    db.execute("delete from SALES where IDSALE = 10");
    EXPECT_EQ(totals(1), "0.00 0.00 0.00 0.00");
}

TEST_F(MoneyTotals, PaidSumsFollowThePayments)
{
    deal(1);
    line(10, 1, "10.00", "900.00");
    line(11, 1, "5.00", "450.00");
    payment(100, 10, "4.00", "360.00");
    EXPECT_EQ(paid(10), "4.00 360.00");
    EXPECT_EQ(totals(1), "15.00 1350.00 4.00 360.00");

    payment(101, 11, "5.00", "450.00");
    // Each currency on its own.
    db.execute("update OPLATA set SUMMAD = 6 where IDOPLATA = 100");
    EXPECT_EQ(totals(1), "15.00 1350.00 11.00 810.00");
    // Now R moves on its own: 540 + 450 = 990, and D stays 11.
    db.execute("update OPLATA set SUMMAR = 540 where IDOPLATA = 100");
    EXPECT_EQ(paid(10), "6.00 540.00");
    EXPECT_EQ(totals(1), "15.00 1350.00 11.00 990.00");

    db.execute("delete from OPLATA where IDOPLATA = 101");
    EXPECT_EQ(paid(11), "0.00 0.00");
    EXPECT_EQ(totals(1), "15.00 1350.00 6.00 540.00");

    // A deleted goods line takes its payments along.
    db.execute("delete from SALES where IDSALE = 10");
    EXPECT_EQ(count(db, "OPLATA", "IDSALE = 10"), 0);
    EXPECT_EQ(totals(1), "5.00 450.00 0.00 0.00");
}

TEST_F(MoneyTotals, PaymentMovedToALineOfAnotherDeal)
{
    deal(1);
    deal(2);
    line(10, 1, "10.00", "900.00");
    line(20, 2, "10.00", "900.00");
    payment(100, 10, "3.00", "270.00");
    // Moving a payment to a line of another deal must update both lines and both deals in one
    // statement.
    db.execute("update OPLATA set IDSALE = 20 where IDOPLATA = 100");
    EXPECT_EQ(paid(10), "0.00 0.00");
    EXPECT_EQ(paid(20), "3.00 270.00");
    EXPECT_EQ(totals(1), "10.00 900.00 0.00 0.00");
    EXPECT_EQ(totals(2), "10.00 900.00 3.00 270.00");
}

TEST_F(MoneyTotals, DerivedColumnsCannotBeWrittenStale)
{
    // The program's insert statements carry these columns; whatever they hold, the database's sums win.
    db.execute("insert into SDELKA (IDSDELKA, OPLATDP, OPLATRP, OPLATDF, OPLATRF) values (1, 7, 7, 7, 7)");
    line(10, 1, "2.00", "180.00");
    // Neither the line's paid column nor the deal's total may keep a value written directly. The
    // update also touches an unrelated column (NOTE) to show that an ordinary edit does not let
    // the stale value through.
    db.execute("update SALES set SUMMADF = 99 where IDSALE = 10");
    db.execute("update SDELKA set OPLATDF = 99, NOTE = 'x' where IDSDELKA = 1");
    EXPECT_EQ(paid(10), "0.00 0.00");
    EXPECT_EQ(totals(1), "2.00 180.00 0.00 0.00");
}

// Plan 0.30 + 0.60 and payments 0.10 + 0.20 + 0.60. The counts compare the columns with SQL "=",
// so the stored sums must match exactly, not just within rounding.
TEST_F(MoneyTotals, ADealPaidInPartsComparesEqualToItsPlan)
{
    // Dialect 1 keeps money as doubles: 0.1 + 0.2 must still equal 0.3 for the unpaid-deals search.
    deal(1);
    line(10, 1, "0.30", "0.30");
    line(11, 1, "0.60", "0.60");
    payment(100, 10, "0.10", "0.10");
    payment(101, 10, "0.20", "0.20");
    payment(102, 11, "0.60", "0.60");
    EXPECT_EQ(count(db, "SALES", "IDSDELKA = 1 and SUMMADP = SUMMADF and SUMMARP = SUMMARF"), 2);
    EXPECT_EQ(count(db, "SDELKA", "IDSDELKA = 1 and OPLATDP = OPLATDF and OPLATRP = OPLATRF"), 1);
}

// What goes with a deleted row.
class Cascades : public DatabaseTest {
protected:
    // A client with one row of every kind that belongs to it; keys are client * 100 + n.
    void client(int id)
    {
        // Client 3 gets keys 300 and 301, which is what rowsOf searches for with its range
        // 300..399.
        const int k = id * 100;
        // The material and the stage the rows below point to.
        db.execute("update or insert into ITEM (IDITEM, IDGRITEM, ITEM) values (1, 0, 'Буклет') matching (IDITEM)");
        db.execute("update or insert into ETAP (IDETAP, ETAP) values (1, 'Звонок') matching (IDETAP)");
        db.execute(QString("insert into CUSTOMER (IDCUST, COMPANY) values (%1, 'Клиент %1')").arg(id));
        db.execute(QString("insert into CONTACTS (IDCONTACTS, IDCUST) values (%1, %2)").arg(k).arg(id));
        db.execute(QString("insert into HISTORY (IDHIST, IDCUST, HISTORY) values (%1, %2, '+')").arg(k).arg(id));
        db.execute(QString("insert into HISTORY (IDHIST, IDCUST, HISTORY) values (%1, %2, '-')").arg(k + 1).arg(id));
        db.execute(QString("insert into DOG (IDDOG, IDCUST) values (%1, %2)").arg(k).arg(id));
        // The group rows carry no client column; they get key k only so rowsOf can find them.
        db.execute(QString("insert into GRKLIENT (IDGRKLIENT, GRKLIENT) values (%1, 'Общая %1')").arg(k));
        db.execute(QString("insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (%1, %2, %1)").arg(k).arg(id));
        db.execute(QString("insert into LOCGRKL (IDLOCGRKL, LOCGRKL, IDUSER) values (%1, 'Личная %1', 0)").arg(k));
        db.execute(QString("insert into LOC_KL (IDLOC_KL, IDCUST, IDLOCGRKL) values (%1, %2, %1)").arg(k).arg(id));
        db.execute(QString("insert into ORDERS (IDORDER, IDCUST, IDORDERSTATUS) values (%1, %2, 0)").arg(k).arg(id));
        db.execute(QString("insert into ITEMS (IDITEMS, IDORDER, IDITEM) values (%1, %1, 1)").arg(k));
        db.execute(QString("insert into SDELKA (IDSDELKA, IDCUST) values (%1, %2)").arg(k).arg(id));
        db.execute(QString("insert into ETAPS (IDETAPS, IDSDELKA, IDETAP) values (%1, %1, 1)").arg(k));
        // Line k sits in deal k with plan 1/90, and payment k pays it in full, so deal k's paid D
        // is 1.
        db.execute(QString("insert into SALES (IDSALE, IDCUST, IDSDELKA, SUMMADP, SUMMARP) values (%1, %2, %1, 1, 90)")
                       .arg(k).arg(id));
        db.execute(QString("insert into OPLATA (IDOPLATA, IDSALE, SUMMAD, SUMMAR) values (%1, %1, 1, 90)").arg(k));
        // goods registered outside deals, with a payment of their own
        db.execute(QString("insert into SALES (IDSALE, IDCUST) values (%1, %2)").arg(k + 1).arg(id));
        db.execute(QString("insert into OPLATA (IDOPLATA, IDSALE, SUMMAD, SUMMAR) values (%1, %1, 1, 90)").arg(k + 1));
    }

    // The rows of every table that belong to client id, by the keys client() gave them.
    QMap<QString, int> rowsOf(int id)
    {
        // The customer row is counted by its own key. Every other table is counted by the key
        // range client() used.
        QMap<QString, int> r{{"CUSTOMER", count(db, "CUSTOMER", QString("IDCUST = %1").arg(id))}};
        for (const auto& [table, key] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"CONTACTS", "IDCONTACTS"}, {"HISTORY", "IDHIST"}, {"DOG", "IDDOG"}, {"GRKLIENT", "IDGRKLIENT"},
                 {"GR_KL", "IDGR_KL"}, {"LOCGRKL", "IDLOCGRKL"}, {"LOC_KL", "IDLOC_KL"}, {"ORDERS", "IDORDER"},
                 {"ITEMS", "IDITEMS"}, {"SDELKA", "IDSDELKA"}, {"ETAPS", "IDETAPS"}, {"SALES", "IDSALE"},
                 {"OPLATA", "IDOPLATA"}})
            r[table] = count(db, table, QString("%1 between %2 and %2 + 99").arg(key).arg(id * 100));
        return r;
    }
};

// Client 2's counts are taken before the delete. They must be unchanged afterwards, and its deal
// 200 must still show paid D of 1, so removing client 1 leaves the other client's rows and sums
// alone.
TEST_F(Cascades, DeletingAClientRemovesWhatBelongsToIt)
{
    client(1);
    client(2);
    const QMap<QString, int> before = rowsOf(2);
    db.execute("delete from CUSTOMER where IDCUST = 1");

    QMap<QString, int> left = rowsOf(1);
    // Groups are not the client's: they stay, only the memberships go.
    EXPECT_EQ(left.take("GRKLIENT"), 1);
    EXPECT_EQ(left.take("LOCGRKL"), 1);
    for (auto it = left.cbegin(); it != left.cend(); ++it) EXPECT_EQ(it.value(), 0) << it.key().toStdString();
    EXPECT_EQ(rowsOf(2), before);
    EXPECT_EQ(db.selectValue("select OPLATDF from SDELKA where IDSDELKA = 200").asCurrency(), Currency::fromInt(1));
}

TEST_F(Cascades, DeletingADealRemovesItsStagesLinesAndPayments)
{
    client(3);
    db.execute("delete from SDELKA where IDSDELKA = 300");
    EXPECT_EQ(count(db, "ETAPS", "IDSDELKA = 300"), 0);
    EXPECT_EQ(count(db, "SALES", "IDSALE = 300"), 0);
    EXPECT_EQ(count(db, "OPLATA", "IDOPLATA = 300"), 0);
    // The client's goods outside deals are not the deal's.
    EXPECT_EQ(count(db, "SALES", "IDSALE = 301"), 1);
    EXPECT_EQ(count(db, "OPLATA", "IDOPLATA = 301"), 1);
}

TEST_F(Cascades, DeletingAnOrderOrAGroupRemovesItsItemsOrMemberships)
{
    client(4);
    // The client itself must survive deleting its order and both of its groups; only the detail
    // rows go.
    db.execute("delete from ORDERS where IDORDER = 400");
    EXPECT_EQ(count(db, "ITEMS", "IDORDER = 400"), 0);
    db.execute("delete from GRKLIENT where IDGRKLIENT = 400");
    EXPECT_EQ(count(db, "GR_KL", "IDGRKLIENT = 400"), 0);
    db.execute("delete from LOCGRKL where IDLOCGRKL = 400");
    EXPECT_EQ(count(db, "LOC_KL", "IDLOCGRKL = 400"), 0);
    EXPECT_EQ(count(db, "CUSTOMER", "IDCUST = 4"), 1);
}

TEST_F(Cascades, NoDetailRowWithoutItsParent)
{
    client(5);
    // Each statement points a detail row at a parent that does not exist (99). GR_KL is tried once
    // with a missing group and once with a missing client. Since every insert fails, key 900 can
    // be reused throughout. The last statement tests an update rather than an insert.
    for (const char* sql : {"insert into CONTACTS (IDCONTACTS, IDCUST) values (900, 99)",
                            "insert into HISTORY (IDHIST, IDCUST) values (900, 99)",
                            "insert into DOG (IDDOG, IDCUST) values (900, 99)",
                            "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900, 5, 99)",
                            "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900, 99, 500)",
                            "insert into LOC_KL (IDLOC_KL, IDCUST, IDLOCGRKL) values (900, 5, 99)",
                            "insert into ORDERS (IDORDER, IDCUST) values (900, 99)",
                            "insert into ITEMS (IDITEMS, IDORDER) values (900, 99)",
                            "insert into SDELKA (IDSDELKA, IDCUST) values (900, 99)",
                            "insert into ETAPS (IDETAPS, IDSDELKA) values (900, 99)",
                            "insert into SALES (IDSALE, IDCUST, IDSDELKA) values (900, 5, 99)",
                            "insert into OPLATA (IDOPLATA, IDSALE) values (900, 99)",
                            "update CONTACTS set IDCUST = 99 where IDCUST = 5"}) {
        SCOPED_TRACE(sql);
        try {
            db.execute(sql);
            ADD_FAILURE() << "accepted";
        } catch (const fw::DbError& e) {
            // Requires the foreign-key kind of error specifically; any other failure also counts
            // against the test, with the engine's text shown.
            EXPECT_EQ(e.kind(), fw::DbErrorKind::ForeignKey) << e.engineText().toStdString();
        }
    }
    // The cascades are the keys' own: no trigger deletes anything.
    EXPECT_EQ(column(db, "select trim(rdb$trigger_name) from rdb$triggers where coalesce(rdb$system_flag, 0) = 0"
                         " and rdb$trigger_type = 6 order by 1"),
              QStringList{});
}

// A column named after another table's key is a reference to that table, and
// a new database keeps it pointing at a row: the detail rows' parents, the
// reference lists, users and departments alike.
TEST_F(Cascades, EveryColumnNamedAfterAnotherTablesKeyHasAForeignKey)
{
    // Maps each table to its primary key column by joining the constraint to its index segments.
    QMap<QString, QString> keyOf;   // table -> its one-column primary key
    for (const QString& row : column(db, "select trim(c.rdb$relation_name) || ' ' || trim(s.rdb$field_name)"
                                         " from rdb$relation_constraints c join rdb$index_segments s"
                                         " on s.rdb$index_name = c.rdb$index_name"
                                         " where c.rdb$constraint_type = 'PRIMARY KEY'"))
        keyOf[row.section(' ', 0, 0)] = row.section(' ', 1, 1);
    QMap<QString, QString> tableOfKey;
    // Inverts the map so a column name leads to the table whose key it is.
    for (auto it = keyOf.cbegin(); it != keyOf.cend(); ++it) tableOfKey[it.value()] = it.key();
    // Each entry reads "TABLE.FIELD PARENT", one per foreign key segment, to match the strings
    // built in the loop below.
    const QStringList foreign = column(
        db, "select trim(c.rdb$relation_name) || '.' || trim(s.rdb$field_name) || ' ' || trim(p.rdb$relation_name)"
            " from rdb$relation_constraints c join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name"
            " join rdb$ref_constraints r on r.rdb$constraint_name = c.rdb$constraint_name"
            " join rdb$relation_constraints p on p.rdb$constraint_name = r.rdb$const_name_uq"
            " where c.rdb$constraint_type = 'FOREIGN KEY'");
    // A contact or contract a history row or deal mentions is the client's own
    // row, which the client card deletes; not a list.
    const QStringList notReferences{"HISTORY.IDCONTACTS", "SDELKA.IDDOG"};
    QStringList missing;
    int references = 0;
    // A column counts as a reference when its name is the key of some other table. The table's own
    // key column is skipped, as are the two listed exceptions. Each reference needs a foreign key
    // to exactly that table; e.g. SALES.IDSDELKA needs "SALES.IDSDELKA SDELKA".
    for (const QString& row : column(db, "select trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)"
                                         " from rdb$relation_fields rf join rdb$relations r"
                                         " on r.rdb$relation_name = rf.rdb$relation_name"
                                         " where coalesce(r.rdb$system_flag, 0) = 0")) {
        const QString table = row.section('.', 0, 0), field = row.section('.', 1, 1);
        const QString target = tableOfKey.value(field);
        if (target.isEmpty() || target == table || notReferences.contains(row)) continue;
        ++references;
        if (!foreign.contains(row + " " + target)) missing << row;
    }
    EXPECT_EQ(missing, QStringList{});
    // Guards the check itself: if the catalogue queries matched too little, an empty missing list
    // would prove nothing.
    EXPECT_GT(references, 40);
}

// The rows a new database starts with.
class SeedRows : public DatabaseTest {};

TEST_F(SeedRows, AdministratorWithEveryRightAndAnEmptySettingsRow)
{
    // The seed has a single department and a single user, with key 0 in department 0. Nothing
    // follows the last bar, so PASS is empty.
    EXPECT_EQ(column(db, "select OTDEL from OTDEL"), QStringList{"Администрация"});
    EXPECT_EQ(column(db, "select NAME || '|' || IDOTDEL || '|' || PASS from USERS"), QStringList{"Администратор|0|"});
    // Rights come back as text because column() returns strings. There must be exactly 47, 1046
    // among them, and none of the listed codes.
    const QStringList rights = column(db, "select IDPRAVO from PRAVA where IDUSER = 0 order by IDPRAVO");
    EXPECT_EQ(rights.size(), 47);
    EXPECT_TRUE(rights.contains("1046"));
    for (const char* missing : {"1005", "1010", "1015", "1019", "1035", "1036", "1037", "1039", "1040", "1041"})
        EXPECT_FALSE(rights.contains(missing)) << missing;

    // VER holds one row at version 7, with every settings column still null.
    EXPECT_EQ(count(db, "VER"), 1);
    EXPECT_EQ(count(db, "VER", "VER = 7 and COMPANY is null and VALUTA1 is null and VALUTA2 is null"
                               " and HOSTTEST is null and PORTTEST is null and BODYINFO is null"), 1);
}

TEST_F(SeedRows, StatusesAndTheNoneRowsOfTheReferenceLists)
{
    // The keys are concatenated to text, so "order by 1" sorts them as text; single digits keep
    // that equal to numeric order.
    EXPECT_EQ(column(db, "select IDSDELKA_ST || ' ' || SDELKA_ST from SDELKA_ST order by 1"),
              (QStringList{"1 Открыта", "2 Завершена", "3 Отказ"}));
    // Status 0 has an empty name; column()'s trim removes the trailing space, leaving "0".
    EXPECT_EQ(column(db, "select IDORDERSTATUS || ' ' || ORDERSTATUS from ORDERSTATUS order by 1"),
              (QStringList{"0", "1 тест", "2 заказ"}));
    // Every reference list starts with a row of key 0 that detail rows can point to.
    for (const auto& [table, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GRITEM", "IDGRITEM"}, {"GRTOVAR", "IDGRTOVAR"}, {"COUNTRY", "IDCOUNTRY"}, {"DISTRICT", "IDDISTRICT"},
             {"REGION", "IDREGION"}, {"SEGMENTT", "IDSEGMENT"}, {"SEGMENTT2", "IDSEGMENT2"}, {"REKLAMA", "IDREKLAMA"},
             {"REKLAMA2", "IDREKLAMA2"}, {"PRICHINA", "IDPRICHINA"}, {"PRICHINA2", "IDPRICHINA2"},
             {"SDELKATYPE", "IDSDELKATYPE"}, {"OTKAZ", "IDOTKAZ"}, {"HISTTYPE", "IDHISTTYPE"}, {"ETAP", "IDETAP"},
             {"PERSP", "IDPERSP"}})
        EXPECT_EQ(count(db, table, QString("%1 = 0").arg(key)), 1) << table;
    // A region added without a district belongs to none.
    db.execute("insert into REGION (IDREGION, IDCOUNTRY, REGION) values (900, 0, 'Новый')");
    EXPECT_EQ(db.selectValue("select IDDISTRICT from REGION where IDREGION = 900").asInt(), 0);
    // Beyond its 0 row, PERSP ships with at least three real entries.
    EXPECT_GE(count(db, "PERSP", "IDPERSP > 0"), 3);
}

TEST_F(SeedRows, NameColumnsSortCyrillicAndKeepWin1251)
{
    EXPECT_EQ(db.selectValue("select rdb$character_set_name from rdb$database").asString().trimmed(), "WIN1251");
    // Every text column a user types into is WIN1251 with the Cyrillic collation.
    const QStringList plain = column(db,
        "select trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)"
        " from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
        " join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name"
        " left join rdb$collations c on c.rdb$collation_id = rf.rdb$collation_id"
        "   and c.rdb$character_set_id = f.rdb$character_set_id"
        " where coalesce(r.rdb$system_flag, 0) = 0 and f.rdb$field_type = 37"
        "   and coalesce(c.rdb$collation_name, '') <> 'PXW_CYRL' order by 1");
    EXPECT_EQ(plain, (QStringList{"CUSTOMFIELDS.ENTITY", "CUSTOMFIELDS.FIELDNAME", "CUSTOMFIELDS.FIELDTYPE"}));

    // Dictionary order, not the code page's, which puts every capital first.
    for (const char* name : {"Япония", "австрия", "Бразилия"})
        db.execute("insert into COUNTRY (IDCOUNTRY, COUNTRY) values (gen_id(GEN_COUNTRY, 1), :n)", {{"n", name}});
    EXPECT_EQ(column(db, "select COUNTRY from COUNTRY where IDCOUNTRY > 0 order by COUNTRY"),
              (QStringList{"австрия", "Бразилия", "Япония"}));
}

// Format 6, which the converter upgrades, against format 7.
class Formats : public DatabaseTest {
protected:
    // Runs once for the suite, so the format 6 database is built a single time and every test
    // reconnects to it through format6_.
    static void SetUpTestSuite()
    {
        DatabaseTest::SetUpTestSuite();
        format6_ = testing_support::createFormat6Database("format6");
    }
    static fw::ConnectParams format6_;

    // Every column of the user tables: table.column type scale length nullability domain-or-own.
    static QStringList columns(fw::Database& db)
    {
        return column(db,
            "select trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) || ' ' || f.rdb$field_type"
            "   || ' ' || coalesce(f.rdb$field_scale, 0) || ' ' || coalesce(f.rdb$character_length, 0)"
            "   || ' ' || coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0) || ' ' || rf.rdb$field_position"
            "   || ' ' || iif(rf.rdb$field_source starting with 'RDB$', '-', trim(rf.rdb$field_source))"
            " from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
            " join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name"
            " where coalesce(r.rdb$system_flag, 0) = 0 order by 1");
    }
};
fw::ConnectParams Formats::format6_;

TEST_F(Formats, SixLacksTheQuantityDomainTheContractLinkAndThePaymentDateIndex)
{
    // Each test opens its own connection to the shared format 6 file and leaves the fixture's `db`
    // as the format 7 side.
    fw::Database six(format6_);
    six.connect();
    EXPECT_EQ(db.selectValue("select VER from VER").asInt(), 7);
    EXPECT_EQ(six.selectValue("select VER from VER").asInt(), 6);

    const auto source = [](fw::Database& d, const char* table, const char* field) {
        return d.selectValue(QString("select rdb$field_source from rdb$relation_fields"
                                     " where rdb$relation_name = '%1' and rdb$field_name = '%2'").arg(table, field))
            .asString().trimmed();
    };
    // In format 7 KOLVO uses the KOLVO domain; in format 6 it has an engine-made one, and that
    // domain does not exist there at all.
    EXPECT_EQ(source(db, "SALES", "KOLVO"), "KOLVO");
    EXPECT_TRUE(source(six, "SALES", "KOLVO").startsWith("RDB$"));
    EXPECT_EQ(source(db, "DOG", "FILEPATH"), "VAR255");
    // DOG.FILEPATH exists only in format 7, so the format 6 lookup finds no row and reads as
    // empty.
    EXPECT_EQ(source(six, "DOG", "FILEPATH"), "");
    EXPECT_EQ(count(db, "rdb$fields", "rdb$field_name = 'KOLVO'"), 1);
    EXPECT_EQ(count(six, "rdb$fields", "rdb$field_name = 'KOLVO'"), 0);
    for (const QString index : {"IX_OPLATA_DATEOPL", "IX_HISTORY_IDCONTACTS", "IX_SDELKA_IDDOG"}) {
        EXPECT_EQ(count(db, "rdb$indices", "rdb$index_name = '" + index + "'"), 1);
        EXPECT_EQ(count(six, "rdb$indices", "rdb$index_name = '" + index + "'"), 0);
    }
    EXPECT_EQ(count(six, "rdb$fields", "rdb$field_name = 'VAR255'"), 1);   // the converter relies on it

    // Quantities: 7 fills in 0 and refuses null, 6 keeps null.
    db.execute("insert into SALES (IDSALE) values (1)");
    EXPECT_EQ(db.selectValue("select KOLVO from SALES where IDSALE = 1").asCurrency(), Currency());
    EXPECT_THROW(db.execute("insert into SALES (IDSALE, KOLVO) values (2, null)"), fw::DbError);
    six.execute("insert into SALES (IDSALE, KOLVO) values (2, null)");
    EXPECT_TRUE(six.selectValue("select KOLVO from SALES where IDSALE = 2").isNull());
    // Removes the rows this test wrote into the format 7 database.
    db.execute("delete from SALES");
}

TEST_F(Formats, EverythingElseIsTheSame)
{
    fw::Database six(format6_);
    six.connect();
    QStringList seven = columns(db);
    const QStringList sixColumns = columns(six);
    // Removes from `seven` the first line that starts with the prefix and a space, and returns it,
    // or an empty string if there is none. The space keeps "SALES.KOLVO" from matching a longer
    // column name.
    const auto dropped = [&](const QString& prefix) {
        const qsizetype i = seven.indexOf(QRegularExpression("^" + QRegularExpression::escape(prefix) + " .*"));
        return i < 0 ? QString() : seven.takeAt(i);
    };
    EXPECT_TRUE(dropped("DOG.FILEPATH").endsWith(" VAR255"));
    const QString kolvo7 = dropped("SALES.KOLVO");
    const QString kolvo6 = sixColumns.filter(QRegularExpression("^SALES\\.KOLVO ")).value(0);
    // The two KOLVO lines differ only in the null flag (1 against 0) and the domain (KOLVO against
    // "-").
    EXPECT_EQ(kolvo7, "SALES.KOLVO 27 -3 0 1 5 KOLVO");   // dialect 1 keeps NUMERIC(15,3) as a double
    EXPECT_EQ(kolvo6, "SALES.KOLVO 27 -3 0 0 5 -");
    // With FILEPATH and KOLVO gone from format 7 and KOLVO gone from format 6, every other column
    // must match exactly.
    QStringList rest6 = sixColumns;
    rest6.removeAll(kolvo6);
    EXPECT_EQ(seven, rest6);

    const QString routines = "select trim(rdb$procedure_name) from rdb$procedures order by 1";
    const QString triggers = "select trim(rdb$trigger_name) from rdb$triggers where coalesce(rdb$system_flag, 0) = 0 order by 1";
    // Procedures and triggers are compared by name only, and format 7 must have 35 procedures.
    EXPECT_EQ(column(db, routines), column(six, routines));
    EXPECT_EQ(column(db, triggers), column(six, triggers));
    EXPECT_EQ(column(db, routines).size(), 35);
}

// An index is kept up by every insert: a column set needs one, and format 7
// covers every column set format 6 searched by. Format 6 holds the parents'
// keys beside the older indexes of the same columns, as databases of before do.
TEST_F(Formats, OneIndexForEachColumnSetAndNothingOfFormatSixUncovered)
{
    fw::Database six(format6_);
    six.connect();
    // Maps a column-set key such as "SALES(IDSDELKA)" to the names of the indexes on it.
    const QMap<QString, QStringList> seven = testing_support::indexesByColumns(db);
    const QMap<QString, QStringList> previous = testing_support::indexesByColumns(six);
    // Format 7 may have only one index per column set; format 6 may have more, as SALES(IDSDELKA)
    // shows.
    for (auto it = seven.cbegin(); it != seven.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1) << it.key().toStdString() << ": " << it.value().join(' ').toStdString();
    for (const QString& columns : previous.keys()) EXPECT_TRUE(seven.contains(columns)) << columns.toStdString();
    EXPECT_EQ(previous.value("SALES(IDSDELKA)"), (QStringList{"FK_SALES_SDELKA", "IX_SALES_IDSDELKA"}));
    // Format 7 indexes column sets that format 6 did not index at all.
    EXPECT_GT(seven.size(), previous.size());
}

// The figures the optimizer weighs the indexes by, as the program attaches
// (SYSDBA), embedded and through the server.
class IndexStatistics : public testing_support::OnServerOrNot<DatabaseTest> {
protected:
    // The rows of a table times its primary key's figure: 1 when measured on them.
    double measured(const QString& table)
    {
        // Multiplies the primary key's stored figure by the current row count. Measured on 150
        // rows, the figure is 1/150 and the product is 1; after the table grows to 450 rows
        // without remeasuring, the product is 3.
        return db.selectValue("select i.rdb$statistics from rdb$relation_constraints c join rdb$indices i"
                              " on i.rdb$index_name = c.rdb$index_name where c.rdb$constraint_type = 'PRIMARY KEY'"
                              " and c.rdb$relation_name = '" + table + "'").asDouble()
            * count(db, table);
    }
};

TEST_P(IndexStatistics, MeasuredAfterAFillAndStaleOnceEverydayWorkOutgrowsThem)
{
    // Both fills must leave every index measured, so staleness reads false right after them.
    schema::fillDemo(db, 150, 3);
    schema::fillPayments(db, 900, 3);
    EXPECT_FALSE(schema::indexStatisticsStale(db));
    // Every index of a table with rows has a figure.
    const QStringList unmeasured = column(db,
        "select trim(i.rdb$index_name) || ' ' || trim(i.rdb$relation_name) from rdb$indices i"
        " where coalesce(i.rdb$system_flag, 0) = 0 and coalesce(i.rdb$statistics, 0) = 0");
    // An index with no figure is allowed only if its table is empty; section(' ', 1) takes the
    // table name.
    for (const QString& row : unmeasured) EXPECT_EQ(count(db, row.section(' ', 1)), 0) << row.toStdString();
    for (const char* table : {"CUSTOMER", "CONTACTS", "SDELKA", "SALES", "OPLATA", "HISTORY", "TOVAR"})
        EXPECT_NEAR(measured(table), 1.0, 1e-5) << table;

    // Rows written one at a time by the program's key provider, as everyday work writes them.
    const auto written = [&](int rows, const QString& table, const QString& provider, const QString& columns) {
        // SET TERM switches the terminator so the semicolons inside the execute block do not end
        // the script statement. Each row takes its key from the provider and gets 1 and a fixed
        // text in the second and third columns given.
        fw::runSqlScript(db, QString("SET TERM ^ ;\nexecute block as declare i integer = 0; declare id integer;"
                                     " begin while (i < %1) do begin execute procedure %2 returning_values :id;"
                                     " insert into %3 values (:id, 1, 'Новый'); i = i + 1; end end^")
                                 .arg(rows).arg(provider, table + " (" + columns + ")"));
    };
    // Adding 1000 contacts keeps CONTACTS under twice its measured row count, so it is not stale
    // yet. The 1400 customers that follow push CUSTOMER past that and flip the check.
    written(1000, "Contacts", "ID_CONTACTS", "idContacts, idCust, Contact_Name");
    EXPECT_FALSE(schema::indexStatisticsStale(db)) << "fewer than twice the rows measured";
    written(1400, "Customer", "ID_CUST", "idCust, idUser, Company");
    EXPECT_TRUE(schema::indexStatisticsStale(db));
    // Remeasuring only Customer must report success and leave CONTACTS with its old figure, so its
    // product stays above 2.
    EXPECT_TRUE(fw::recomputeIndexStatistics(db, {"Customer"}));
    EXPECT_NEAR(measured("CUSTOMER"), 1.0, 1e-5);
    EXPECT_GT(measured("CONTACTS"), 2) << "only the named table is measured";
    EXPECT_FALSE(schema::indexStatisticsStale(db));
    // With no table list, every table is remeasured, CONTACTS included.
    EXPECT_TRUE(fw::recomputeIndexStatistics(db));
    EXPECT_NEAR(measured("CONTACTS"), 1.0, 1e-5);
}

// The parameter chooses embedded (false) or through the server (true), so each test above runs
// once per way of attaching.
INSTANTIATE_TEST_SUITE_P(Embedded, IndexStatistics, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OnServer, IndexStatistics, testing::Values(true));

// Someone the engine does not let measure them (neither an administrator nor
// the tables' owner) is told so, and nothing stops.
TEST_F(SeedRows, AUserWithoutTheRightMeasuresNothing)
{
    // Copies the fixture's connection and changes only the user. The refusal comes back as false
    // rather than an exception, and PK_USERS keeps a figure of 0.
    fw::ConnectParams p = db.params();
    p.user = "BRONTAL_NOBODY";
    fw::Database other(p);
    other.connect();
    EXPECT_FALSE(fw::recomputeIndexStatistics(other));
    EXPECT_EQ(db.selectValue("select rdb$statistics from rdb$indices where rdb$index_name = 'PK_USERS'").asDouble(), 0);
}

TEST(CreateDatabase, RefusesUnknownFormatsAndExistingFiles)
{
    fw::ConnectParams p;
    p.path = testing_support::scratchDir() + "/bad.fdb";
    // An unknown format is refused before any file is written, so the path must still be absent.
    EXPECT_THROW(schema::createDatabase(p, 5), fw::Error);
    EXPECT_FALSE(QFile::exists(p.path));
    schema::createDatabase(p, 7);
    // A second create on an existing file must fail and leave the first database readable at
    // version 7.
    EXPECT_THROW(schema::createDatabase(p, 7), fw::DbError);
    fw::Database db(p);
    db.connect();   // the first one is untouched
    EXPECT_EQ(db.selectValue("select VER from VER").asInt(), 7);
}

// A file for the embedded engine gets a small cache of its own (it is the
// program's memory); a database made through a server keeps the server's.
TEST(CreateDatabase, SmallCacheOnlyForTheEmbeddedEngine)
{
    const QString buffers = "select mon$page_buffers from mon$database";
    fw::ConnectParams p;
    p.path = testing_support::scratchDir() + "/cache.fdb";
    // Removes any file left by an earlier run, since creation refuses an existing path.
    QFile::remove(p.path);
    schema::createDatabase(p);
    fw::Database db(p);
    db.connect();
    // An embedded database is created with 256 page buffers. It is dropped so the scratch file
    // does not remain.
    EXPECT_EQ(db.selectValue(buffers).asInt(), 256);
    db.drop();

    // The server half runs only when a server host is configured.
    if (testing_support::serverHost().isEmpty()) return;
    fw::ConnectParams s = p;
    // The process id in the file name keeps concurrent runs on one server from colliding.
    s.path = testing_support::serverHost() + ":" + testing_support::serverDir() + "/cache-"
        + QString::number(QCoreApplication::applicationPid()) + ".fdb";
    s.password = qEnvironmentVariable("BRONTAL_FB_PASSWORD", "quillbent");
    schema::createDatabase(s);
    fw::Database server(s);
    server.connect();
    // A database made through the server keeps the server's cache setting, so it must not be 256.
    EXPECT_NE(server.selectValue(buffers).asInt(), 256);
    server.drop();
}
