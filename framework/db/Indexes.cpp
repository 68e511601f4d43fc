/*
 * Two tasks over the catalog's user indexes. recomputeIndexStatistics lists the active ones in a
 * single read transaction, then sends SET STATISTICS for each in a transaction of its own.
 * duplicateIndexes reads each index's columns in position order, groups the indexes by table,
 * direction and column list, and reports the surplus. Both read system tables through Statement
 * inside withTransaction and trim the padded catalog names.
 */
#include "Indexes.h"

#include "Database.h"
#include "Statement.h"

#include <QMap>

#include <algorithm>

namespace fw {

namespace {

// Names of the catalog as the engine pads them.
QString catalogName(const Value& v)
{
    return v.asString().trimmed();
}

QString quotedList(const QStringList& names)
{
    QStringList quoted;
    // Each name is upper-cased and its single quotes doubled, e.g. o'x becomes 'O''X'.
    for (const QString& n : names) quoted << "'" + QString(n).toUpper().replace('\'', "''") + "'";
    return quoted.join(", ");
}

} // namespace

bool recomputeIndexStatistics(Database& db, const QStringList& tables)
{
    QString sql = "select rdb$index_name from rdb$indices"
                  " where coalesce(rdb$system_flag, 0) = 0 and coalesce(rdb$index_inactive, 0) = 0";
    // With no tables named, every active user index is measured.
    if (!tables.isEmpty()) sql += " and rdb$relation_name in (" + quotedList(tables) + ")";
    QStringList indexes;
    // The names are gathered and this transaction ends before any index is measured.
    db.withTransaction([&](Transaction& tr) {
        Statement s(db, sql + " order by rdb$relation_name, rdb$index_name");
        s.execute(tr);
        while (s.fetch()) indexes << catalogName(s.value(0));
    });
    for (const QString& index : indexes) {
        // Not prepared: the statement changes no table a prepared statement describes.
        const QByteArray text = encodeSql("SET STATISTICS INDEX " + index);
        Transaction tr(db);
        tr.start();
        ISC_STATUS_ARRAY st;
        if (isc_dsql_execute_immediate(st, db.handle(), tr.handle(), 0, text.constData(), 1, nullptr)) {
            // A missing right ends the whole run with false; indexes already measured stay
            // measured.
            if (hasStatusCode(st, isc_no_priv)) return false;
            const DbError e = errorFromStatus(st);
            // A conflict means another attachment holds the index, and that index is skipped.
            if (e.kind() == DbErrorKind::Conflict) continue;
            db.check(st);
        }
        tr.commit();
    }
    return true;
}

QStringList duplicateIndexes(Database& db)
{
    struct Index {
        QString name;
        bool keeps;      // a constraint's or a unique index: never dropped, and the one to keep
    };
    // Key example: ORDERS|0|CUSTOMER_ID,DATE; the list follows index-name order from the query.
    QMap<QString, QList<Index>> byColumns;   // table, direction and columns -> its indexes by name
    db.withTransaction([&](Transaction& tr) {
        Statement s(db, "select i.rdb$relation_name, i.rdb$index_name, coalesce(i.rdb$index_type, 0),"
                        " iif(coalesce(i.rdb$unique_flag, 0) = 1 or exists (select 1 from rdb$relation_constraints c"
                        " where c.rdb$index_name = i.rdb$index_name), 1, 0), s.rdb$field_name"
                        " from rdb$indices i join rdb$index_segments s on s.rdb$index_name = i.rdb$index_name"
                        " where coalesce(i.rdb$system_flag, 0) = 0 and coalesce(i.rdb$index_inactive, 0) = 0"
                        " and i.rdb$expression_blr is null"
                        " order by i.rdb$relation_name, i.rdb$index_name, s.rdb$field_position");
        s.execute(tr);
        QString table, name, direction;
        bool keeps = false;
        QStringList columns;
        // Adds the collected index to its group; before the first row, name is empty and nothing
        // is added.
        const auto flush = [&] {
            if (!name.isEmpty())
                byColumns[table + "|" + direction + "|" + columns.join(',')] << Index{name, keeps};
        };
        while (s.fetch()) {
            const QString n = catalogName(s.value(1));
            // Rows come ordered by index name and then segment position, so a new name starts a
            // new index.
            if (n != name) {
                flush();
                table = catalogName(s.value(0));
                name = n;
                direction = s.value(2).asString();
                keeps = s.value(3).asInt() == 1;
                columns.clear();
            }
            columns << catalogName(s.value(4));
        }
        // The last index has no following row to trigger its flush.
        flush();
    });
    QStringList duplicates;
    for (const QList<Index>& same : byColumns) {
        if (same.size() < 2) continue;
        const bool kept = std::any_of(same.cbegin(), same.cend(), [](const Index& i) { return i.keeps; });
        // With a keeper in the group, every plain index is surplus; without one, the first by name
        // stays. Example: {A, B, C unique} gives A and B; {A, B} gives B.
        for (qsizetype i = kept ? 0 : 1; i < same.size(); ++i)
            if (!same[i].keeps) duplicates << same[i].name;
    }
    duplicates.sort();
    return duplicates;
}

} // namespace fw
