/*
 * Provides test databases: files made by the embedded engine in a per-program temporary folder, or
 * uniquely named files created through a server named by environment variables. It also has a
 * catalog query that groups active user indexes by the columns they cover. Callers create a
 * database with createEmptyDatabase or createServerDatabase and pass the returned parameters back
 * to dropDatabase.
 */
#include "TestDatabase.h"

#include "db/Statement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace testing_support {

QString scratchDir()
{
    // Made once on the first call and removed when statics are destroyed at exit; the XXXXXX part
    // becomes random characters, so parallel test programs get separate folders.
    static QTemporaryDir dir(QDir::tempPath() + "/brontal-test-XXXXXX");
    return dir.path();
}

fw::ConnectParams createEmptyDatabase(const QString& name)
{
    fw::ConnectParams p;
    p.path = scratchDir() + "/" + name + ".fdb";
    // Clears a file left by an earlier call with the same name in this program, so creation starts
    // from nothing.
    QFile::remove(p.path);
    p.user = "SYSDBA";
    fw::Database::create(p);
    return p;
}

void dropDatabase(const fw::ConnectParams& params)
{
    if (params.path.isEmpty()) return;
    fw::Database db(params);
    db.connect();
    db.drop();
}

QMap<QString, QStringList> indexesByColumns(fw::Database& db)
{
    QMap<QString, QStringList> covered;
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, "select trim(i.rdb$index_name), trim(trim(i.rdb$relation_name) || '('"
                            " || list(trim(g.rdb$field_name)) || ')' || iif(i.rdb$index_type = 1, ' desc', ''))"
                            " from rdb$indices i join (select rdb$index_name, rdb$field_name from rdb$index_segments"
                            " order by rdb$index_name, rdb$field_position) g on g.rdb$index_name = i.rdb$index_name"
                            " where coalesce(i.rdb$system_flag, 0) = 0 and coalesce(i.rdb$index_inactive, 0) = 0"
                            " group by i.rdb$index_name, i.rdb$relation_name, i.rdb$index_type");
        s.execute(tr);
        while (s.fetch()) covered[s.value(1).asString()] << s.value(0).asString();
    });
    // Sorted so that indexes over the same columns come out in a fixed order, whatever order the
    // catalog returned them in.
    for (QStringList& names : covered) names.sort();
    return covered;
}

// "host/port" as the client library names a port; "host:port" is taken for the same.
QString serverHost()
{
    QString host = qEnvironmentVariable("BRONTAL_FB_SERVER");
    bool port = false;
    // Only a single colon followed by a number counts as a port: "db1:3051" becomes "db1/3051",
    // while "db1", "db1:x" or an IPv6 address stay as they are.
    if (host.count(':') == 1) host.section(':', 1).toInt(&port);
    if (port) host.replace(':', '/');
    return host;
}
QString serverDir() { return qEnvironmentVariable("BRONTAL_FB_DIR"); }

fw::ConnectParams serverDatabaseParams(const QString& name)
{
    fw::ConnectParams p;
    const QString file = serverDir() + "/" + name + "-"
        + QUuid::createUuid().toString(QUuid::Id128).left(8) + ".fdb";
    p.path = serverHost() + ":" + file;
    p.user = "SYSDBA";
    p.password = qEnvironmentVariable("BRONTAL_FB_PASSWORD", "quillbent");
    return p;
}

fw::ConnectParams createServerDatabase(const QString& name)
{
    const fw::ConnectParams p = serverDatabaseParams(name);
    fw::Database::create(p);
    return p;
}

} // namespace testing_support
