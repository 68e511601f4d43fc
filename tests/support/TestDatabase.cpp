#include "TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace testing_support {

QString scratchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/brontal-test-XXXXXX");
    return dir.path();
}

fw::ConnectParams createEmptyDatabase(const QString& name)
{
    fw::ConnectParams p;
    p.path = scratchDir() + "/" + name + ".fdb";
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

// "host/port" as the client library names a port; "host:port" is taken for the same.
QString serverHost()
{
    QString host = qEnvironmentVariable("BRONTAL_FB_SERVER");
    bool port = false;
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
