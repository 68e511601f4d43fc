#include "Schema.h"

#include "References.h"

#include "db/Indexes.h"
#include "db/SqlScript.h"
#include "db/Statement.h"

#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace; the resources of a static
// library are not registered until something calls it.
static void initSchemaResources() { Q_INIT_RESOURCE(schema); }

namespace schema {

namespace {

QString readScript(const QString& name)
{
    static const bool registered = [] { initSchemaResources(); return true; }();
    Q_UNUSED(registered);
    QFile f(":/schema/sql/" + name);
    if (!f.open(QIODevice::ReadOnly))
        throw fw::Error(QString("Schema script %1 is missing").arg(name));
    return QString::fromUtf8(f.readAll());
}

void checkFormat(int format)
{
    if (format != CurrentFormat && format != PreviousFormat)
        throw fw::Error(QString("Unknown database format %1 (only %2 and %3 can be made)")
                            .arg(format).arg(PreviousFormat).arg(CurrentFormat));
}

} // namespace

void createObjects(fw::Database& db, int format)
{
    checkFormat(format);
    QStringList names{"tables.sql"};
    if (format == CurrentFormat) names << "format7.sql";
    names << "keys.sql" << "triggers.sql" << "references.sql" << "seed.sql";
    for (const QString& name : names) fw::runSqlScript(db, readScript(name));
    // Format 7 as made here: nothing points at a missing reference row. Databases
    // converted from format 6 have no such keys and are checked when a row is deleted.
    // A key's index serves every search the older index of its column did, and
    // a second one only costs every insert and import.
    if (format == CurrentFormat) {
        fw::runSqlScript(db, foreignKeyStatements().join(";\n") + ";\n");
        QStringList drops;
        for (const QString& index : fw::duplicateIndexes(db)) drops << "DROP INDEX " + index + ";\n";
        fw::runSqlScript(db, drops.join(QString()));
    }
    db.execute("insert into VER (VER) values (:VER)", {{"VER", format}});
}

bool indexStatisticsStale(fw::Database& db)
{
    QStringList generators;
    QList<double> measured;
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, "select g.rdb$generator_name, i.rdb$statistics from rdb$relation_constraints c"
                            " join rdb$indices i on i.rdb$index_name = c.rdb$index_name"
                            " join rdb$generators g on g.rdb$generator_name = 'GEN_' || trim(c.rdb$relation_name)"
                            " where c.rdb$constraint_type = 'PRIMARY KEY'");
        s.execute(tr);
        while (s.fetch()) {
            generators << "gen_id(" + s.value(0).asString().trimmed() + ", 0)";
            // A unique index's selectivity is one over its rows.
            const double selectivity = s.value(1).isNull() ? 0 : s.value(1).asDouble();
            measured << (selectivity > 0 ? 1 / selectivity : 0);
        }
    });
    if (generators.isEmpty()) return false;
    bool stale = false;
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, "select " + generators.join(", ") + " from rdb$database");
        s.execute(tr);
        if (!s.fetch()) return;
        for (int i = 0; i < s.columnCount(); ++i)
            stale = stale || double(s.value(i).asInt64()) > 2 * measured[i] + 1000;
    });
    return stale;
}

void createDatabase(const fw::ConnectParams& p, int format)
{
    checkFormat(format);
    fw::ConnectParams made = p;
    // The embedded engine's cache is the program's own memory: its default
    // (2048 pages) would be a sixth of what a large client list needs, and the
    // pages it misses come from the system's file cache. A server keeps its own.
    if (!made.pageBuffers && fw::isEmbeddedPath(p.path)) made.pageBuffers = 256;
    fw::Database::create(made);
    fw::Database db(p);
    db.connect();
    try {
        createObjects(db, format);
    } catch (...) {
        // A half-built database is worse than none.
        try { db.drop(); } catch (...) {}
        throw;
    }
    db.disconnect();
}

} // namespace schema
