#include "core/DbLocation.h"
#include "core/dm.h"
#include "db/Database.h"
#include "support/Printers.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kDir = "/opt/brontal/";

DbLocation withIni(const QByteArray& ini, const QStringList& args = {})
{
    return FindDatabase(kDir, ini, args);
}
} // namespace

TEST(DatabaseLocation, WithoutSettingsFileTheLocalFileNextToTheProgram)
{
    const DbLocation loc = FindDatabase(kDir, std::nullopt, {});
    EXPECT_EQ(loc.path, "/opt/brontal/BR.GDB");
    EXPECT_EQ(loc.user, "SYSDBA");
    EXPECT_EQ(loc.password, "quillbent");
    EXPECT_EQ(FindDatabase("/opt/brontal", std::nullopt, {}).path, "/opt/brontal/BR.GDB");
}

TEST(DatabaseLocation, ProtocolsInAnyCase)
{
    EXPECT_EQ(withIni("[Setup]\nServerName=srv\nDataBaseDir=/data/br.gdb\n").path, "srv:/data/br.gdb");
    EXPECT_EQ(withIni("[setup]\nprotocol=Tcp/Ip\nservername=srv\ndatabasedir=/data/br.gdb\n").path,
              "srv:/data/br.gdb");
    EXPECT_EQ(withIni("[Setup]\nProtocol=ipx\nServerName=srv\nDataBaseDir=D:\\new\\x.gdb\n").path,
              "srv@D:\\new\\x.gdb");
    EXPECT_EQ(withIni("[Setup]\nProtocol=netbeui\nServerName=srv\nDataBaseDir=D:\\db\\br.gdb\n").path,
              "\\\\srv\\D:\\db\\br.gdb");
    EXPECT_EQ(withIni("[Setup]\nProtocol=spx\nServerName=srv\nDataBaseDir=/x.gdb\n").path, "");
}

// Only a plain file is opened by the embedded engine.
TEST(DatabaseLocation, EmbeddedOnlyForAPlainFile)
{
    for (const char* ini : {"[Setup]\nDataBaseDir=/data/br.gdb\n", "[Setup]\n"})
        EXPECT_TRUE(fw::isEmbeddedPath(withIni(ini).path)) << ini;
    for (const char* ini : {"[Setup]\nServerName=srv\nDataBaseDir=/data/br.gdb\n",
                            "[Setup]\nDataBaseDir=localhost:/data/br.gdb\n",
                            "[Setup]\nProtocol=IPX\nServerName=srv\nDataBaseDir=/x.gdb\n",
                            "[Setup]\nProtocol=NETBEUI\nServerName=srv\nDataBaseDir=/x.gdb\n",
                            "[Setup]\nDataBaseDir=inet://srv/x.gdb\n"})
        EXPECT_FALSE(fw::isEmbeddedPath(withIni(ini).path)) << ini;
}

TEST(DatabaseLocation, EmptyServerOrDirectory)
{
    EXPECT_EQ(withIni("[Setup]\nProtocol=IPX\nServerName=\nDataBaseDir=/data/br.gdb\n").path, "/data/br.gdb");
    EXPECT_EQ(withIni("[Setup]\nServerName=srv\nDataBaseDir=\n").path, "srv:/opt/brontal/BR.GDB");
    EXPECT_EQ(withIni("[Setup]\n").path, "/opt/brontal/BR.GDB");
    EXPECT_EQ(withIni("[Other]\nServerName=srv\n").path, "/opt/brontal/BR.GDB");
}

TEST(DatabaseLocation, CommandLineNeedsTwoArguments)
{
    EXPECT_EQ(withIni("", {"UserName=bob"}).user, "SYSDBA");
    const DbLocation two = withIni("", {"UserName=bob", "Password=secret"});
    EXPECT_EQ(two.user, "bob");
    EXPECT_EQ(two.password, "secret");
    const DbLocation other = withIni("", {"x=1", "username=ann"});
    EXPECT_EQ(other.user, "ann");
    EXPECT_EQ(other.password, "quillbent");
}

TEST(DatabaseLocation, SettingsFileFoundInAnyCaseWithCyrillicValue)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("br.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Setup]\r\nServerName = srv \r\nDataBaseDir=\"/data/\xc1\xc0\xc7\xc0.gdb\"\r\n");   // "БАЗА" in 1251
    f.close();
    EXPECT_EQ(FindDatabase(dir.path(), {}).path, QString::fromUtf8("srv:/data/БАЗА.gdb"));
}

// Some editors save BR.INI with a UTF-8 byte-order mark; its [Setup] still
// names the server's database, never the file next to the program.
TEST(DatabaseLocation, SettingsFileWithByteOrderMarkOpensTheServersDatabase)
{
    if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server";
    const fw::ConnectParams server = testing_support::createServerDatabase("bom-ini");
    const QString host = testing_support::serverHost();
    const QString file = server.path.mid(host.size() + 1);
    {
        fw::Database setup(server);
        setup.connect();
        setup.execute("create table MARK (N integer)");
    }

    QTemporaryDir dir;
    QFile f(dir.filePath("BR.INI"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF[Setup]\r\nProtocol=tcp/ip\r\nServerName=" + host.toUtf8() + "\r\nDataBaseDir="
            + file.toUtf8() + "\r\n");
    f.close();

    Tdm module;
    module.programDir = dir.path();
    module.db.connect();
    EXPECT_EQ(module.db.params().path, host + ":" + file);
    EXPECT_EQ(module.db.selectValue("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'MARK'").asInt(), 1);
    module.db.drop();
}

// One rule tells a server's path from a file, for the program (the path built
// from BR.INI, then opened) and for brontal-db alike: generated path forms,
// each opened by the program and given to the tool. A server that cannot be
// reached (a closed port) is named as such by both; a file is never looked
// for on a server.
TEST(DatabaseLocation, TheProgramAndTheToolTellServerPathsAlike)
{
    const QString tool = QCoreApplication::applicationDirPath() + "/brontal-db";
    if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "brontal-db is not built next to the tests";
    QTemporaryDir dir;
    QRandomGenerator rng(3051);
    struct Form {
        QString path, server;   // server: empty for a local file
    };
    // Nothing listens on port 1 of the loopback: the connection is refused at once.
    const QStringList hosts = {"127.0.0.1/1", "localhost/1", "[::1]/1"};
    const QStringList files = {"/data/br.gdb", "C:\\Brontal\\BR.GDB", "D:/base/x.gdb", "br.gdb"};
    QList<Form> forms;
    for (int i = 0; i < 6; ++i) {
        const QString host = hosts[int(rng.bounded(hosts.size()))];
        const QString file = files[int(rng.bounded(files.size()))];
        if (i % 3 == 2) {
            // The URL form writes the port after a colon.
            const QString url = QString(host).replace("/1", ":1");
            forms.append(Form{QString("inet://%1/%2").arg(url, file), url});
        } else {
            forms.append(Form{host + ":" + file, host});
        }
    }
    for (const QString& local : {"C:\\x" + QString::number(rng.bounded(100)) + ".gdb", QString("d:/base/x.gdb"),
                                 "rel0/br" + QString::number(rng.bounded(100)) + ".gdb",
                                 dir.filePath("abs/br" + QString::number(rng.bounded(100)) + ".gdb")})
        forms.append(Form{local, {}});
    QDir(dir.path()).mkpath("abs");
    QDir(dir.path()).mkpath("rel0");

    for (const Form& f : forms) {
        SCOPED_TRACE(f.path.toStdString());
        const fw::DbPath where = fw::parseDbPath(f.path);
        EXPECT_EQ(where.kind, f.server.isEmpty() ? fw::DbPath::Kind::Local : fw::DbPath::Kind::Server);
        EXPECT_EQ(where.server, f.server);

        // The program: the path as BR.INI gives it, opened.
        QByteArray ini = "[Setup]\r\nProtocol=TCP/IP\r\n";
        if (!f.server.isEmpty() && !f.path.startsWith("inet"))
            ini += "ServerName=" + f.server.toUtf8() + "\r\nDataBaseDir=" + where.file.toUtf8() + "\r\n";
        else
            ini += "DataBaseDir=" + f.path.toUtf8() + "\r\n";
        const DbLocation loc = FindDatabase(dir.path(), ini, {});
        EXPECT_EQ(fw::parseDbPath(loc.path).kind, where.kind);
        QString program;
        try {
            fw::Database db(fw::ConnectParams{loc.path, loc.user, loc.password});
            db.connect();
        } catch (const fw::DbError& e) {
            program = e.message().section('\n', 0, 0);
        }

        // The tool, in a folder of its own for the relative paths.
        QProcess run;
        run.setWorkingDirectory(dir.path());
        run.start(tool, {"create", f.path});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString said = QString::fromUtf8(run.readAllStandardError());

        if (f.server.isEmpty()) {
            EXPECT_TRUE(program.startsWith("Не удалось открыть базу данных")) << program.toStdString();
            EXPECT_FALSE(said.contains("сервер", Qt::CaseInsensitive)) << said.toStdString();
        } else {
            const QString named = QString("Нет связи с сервером базы данных «%1»").arg(f.server);
            EXPECT_TRUE(program.startsWith(named)) << program.toStdString();
            EXPECT_TRUE(said.contains(named)) << said.toStdString();
            EXPECT_NE(run.exitCode(), 0);
        }
    }
    // A plain file the tool was given is made where the path says.
    EXPECT_TRUE(QFileInfo::exists(forms.last().path));
}
