// Every engine error a user can meet on a post, a delete or a refresh reaches
// him in Russian: what happened and what to do, the engine's words below.

#include "WidgetFixture.h"

#include "testing/TcpProxy.h"
#include "widgets/ExceptionHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

using namespace fw;

namespace {

const char* kSchema =
    "create table PARENT (ID integer not null primary key, NAME varchar(20) character set WIN1251);\n"
    "create table CHILD (ID integer not null primary key, IDPARENT integer references PARENT (ID),"
    " CODE varchar(10) character set WIN1251 unique, NOTE varchar(12) character set WIN1251, QTY smallint,"
    " PRICE integer check (PRICE >= 0), BODY blob sub_type 1);\n";

// What the dialogs were told while op ran guarded, as the program runs an event handler.
QString told(const std::function<void()>& op)
{
    ScriptedDialogs d;
    d.expectError();
    runGuarded(op);
    return d.shown().isEmpty() ? QString() : d.shown().first().text;
}

// A text a Russian reader takes in: its first line is Russian, and the
// engine's English, where it is shown, comes below it as the detail.
void expectRussian(const QString& text, const QString& starts, const QString& what)
{
    SCOPED_TRACE(what.toStdString());
    EXPECT_TRUE(text.startsWith(starts)) << text.toStdString();
    static const QRegularExpression cyrillic("[А-Яа-яЁё]");
    EXPECT_TRUE(text.section('\n', 0, 0).contains(cyrillic)) << text.toStdString();
}

class EngineErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScriptedDialogs::setDefaultFailureHandler([](const QString& m) { ADD_FAILURE() << m.toStdString(); });
        if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server for this run";
        params_ = testing_support::createServerDatabase("engine-errors");
        other.setParams(params_);
        other.connect();
        runSqlScript(other, kSchema);
        proxy_ = std::make_unique<testing_support::TcpProxy>(params_);
        db.setParams(testing_support::throughPort(params_, proxy_->port()));
        db.connect();
        usql.setModifySql({"update CHILD set IDPARENT = :IDPARENT, CODE = :CODE, NOTE = :NOTE, QTY = :QTY,"
                           " PRICE = :PRICE where ID = :OLD_ID"});
        usql.setInsertSql({"insert into CHILD (ID, IDPARENT, CODE, NOTE, QTY, PRICE, BODY)"
                           " values (:ID, :IDPARENT, :CODE, :NOTE, :QTY, :PRICE, :BODY)"});
        usql.setDeleteSql({"delete from CHILD where ID = :OLD_ID"});
        children.setDatabase(&db);
        // NOTE read wider than the table keeps it (an expression): a field
        // takes more than the column can hold, and the engine says so.
        children.setSql({"select ID, IDPARENT, CODE, cast(NOTE as varchar(60)) as NOTE, QTY, PRICE, BODY",
                         "from CHILD order by ID"});
        children.setUpdateObject(&usql);
        parents.setDatabase(&db);
        parents.setSql({"select * from PARENT order by ID"});
        parents.setUpdateObject(&pusql);
        pusql.setDeleteSql({"delete from PARENT where ID = :OLD_ID"});
    }
    void TearDown() override
    {
        if (params_.path.isEmpty()) return;
        children.close();
        parents.close();
        if (db.connected()) db.disconnect();
        proxy_.reset();
        // The administrator's shutdown ended this attachment too.
        other.disconnect();
        testing_support::dropDatabase(params_);
    }

    // A new child, posted guarded; the values not given are valid and random.
    QString postChild(const QMap<QString, Value>& values)
    {
        if (!children.active()) children.open();
        children.append();
        children.fieldByName("ID").setValue(next_++);
        children.fieldByName("IDPARENT").setValue(1);
        children.fieldByName("CODE").setValue(QString("c%1").arg(next_));
        children.fieldByName("QTY").setValue(int(rng_.bounded(100)));
        for (auto [name, v] : values.asKeyValueRange()) children.fieldByName(name).setValue(v);
        const QString text = told([&] { children.post(); });
        // Refused: still being inserted, with what was typed.
        EXPECT_EQ(children.state(), DataSetState::Insert);
        for (auto [name, v] : values.asKeyValueRange())
            EXPECT_EQ(children.fieldByName(name).value().asString(), v.asString());
        children.cancel();
        return text;
    }

    QRandomGenerator rng_{1251};
    int next_ = 100;
    ConnectParams params_;
    std::unique_ptr<testing_support::TcpProxy> proxy_;
    Database db, other;
    UpdateSql usql, pusql;
    Query children, parents;
};

QString randomText(QRandomGenerator& rng, int length)
{
    const QString letters = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяABCxyz0 9";
    QString s;
    for (int i = 0; i < length; ++i) s += letters.at(int(rng.bounded(letters.size())));
    return s;
}

} // namespace

// A refusal of the database's own rules, for each rule and generated values;
// a lock held by another user; then the connection: lost, the database shut
// down by the administrator, the server unreachable. Each through a post, a
// delete or a refresh, as the user meets it.
TEST_F(EngineErrors, EachIsToldInRussianWithTheEngineTextBelow)
{
    other.execute("insert into PARENT values (1, 'Первый')");
    other.execute("insert into PARENT values (2, 'Второй')");
    other.execute("insert into CHILD (ID, IDPARENT, CODE) values (1, 2, 'taken')");
    // Each rule of the table, in a random order, with a random value that breaks it.
    struct Rule {
        QString field, told;
        std::function<Value()> breaking;
        bool detail = true;
    };
    const int big = 32768 + int(rng_.bounded(1000000));
    QList<Rule> rules = {
        {"NOTE", "Данные не сохранены: текст длиннее, чем вмещает поле базы данных (поле вмещает 12 симв.",
         [&] { return Value(randomText(rng_, 13 + int(rng_.bounded(20)))); }},
        {"QTY", "Данные не сохранены: число слишком велико", [&] { return Value(rng_.bounded(2) ? big : -big); }},
        {"CODE", "Данные не сохранены: такое значение уже есть в другой записи", [] { return Value("taken"); }},
        {"PRICE", "Данные не сохранены: значение не допускается правилами базы данных",
         [&] { return Value(-1 - int(rng_.bounded(1000))); }},
        {"IDPARENT", "Запись нельзя сохранить: запись, к которой она относится, удалена",
         [&] { return Value(1000 + int(rng_.bounded(1000))); }, false},
    };
    for (int round = 0; round < 3 * int(rules.size()); ++round) {
        const Rule& r = rules[int(rng_.bounded(rules.size()))];
        const QString t = postChild({{r.field, r.breaking()}});
        expectRussian(t, r.told, r.field);
        EXPECT_EQ(t.contains("\n\nПодробности: "), r.detail) << t.toStdString();
    }
    // The parent of a child cannot go.
    parents.open();
    parents.locate("ID", 2);
    expectRussian(told([&] { parents.remove(); }), "Запись нельзя удалить или изменить: на неё ссылаются",
                  "parent with children");
    EXPECT_EQ(parents.recordCount(), 2);

    // Another user's uncommitted change holds the row (inside the caller's own
    // transaction a write is not retried, so the refusal comes at once).
    children.open();
    other.startTransaction();
    other.execute("update CHILD set NOTE = 'другой' where ID = 1");
    for (const bool remove : {false, true}) {
        db.startTransaction();
        const QString t = told([&] {
            if (remove) {
                children.remove();
            } else {
                children.edit();
                children.fieldByName("NOTE").setValue("мой");
                children.post();
            }
        });
        expectRussian(t, "Эти данные сейчас изменяет другой пользователь", remove ? "locked delete" : "locked post");
        if (children.state() != DataSetState::Browse) children.cancel();
        db.rollback();
    }
    other.rollback();

    // The connection, in each way it goes, through a post, a delete and a refresh.
    const QString lost = "Соединение с сервером базы данных потеряно.";
    const QString shut = "База данных закрыта администратором для обслуживания.";
    const QString away = "Сервер базы данных недоступен";
    const QString gfix = QStandardPaths::findExecutable("gfix");
    for (int i = 0; i < 6; ++i) {
        const int op = i % 3;
        const bool shutdown = i >= 3 && !gfix.isEmpty();
        children.close();
        children.open();
        const auto act = [&] {
            if (op == 0) {
                children.edit();
                children.fieldByName("NOTE").setValue(randomText(rng_, 5));
                children.post();
            } else if (op == 1) {
                children.remove();
            } else {
                children.refresh();
            }
        };
        if (shutdown) {
            QProcess::execute(gfix, {"-user", params_.user, "-password", params_.password, "-shut", "full", "-force",
                                     "0", params_.path});
        } else {
            proxy_->cut();
        }
        ScriptedDialogs d;
        d.expectConfirm(true).expectConfirm(false);
        runGuarded(act);
        ASSERT_EQ(d.shown().size(), 2);
        expectRussian(d.shown()[0].text, lost, "lost");
        expectRussian(d.shown()[1].text, shutdown ? shut : away, shutdown ? "shut down" : "unreachable");
        EXPECT_TRUE(op == 2 || children.active()) << "the rows went with the connection";
        if (children.state() != DataSetState::Browse) children.cancel();
        if (shutdown)
            QProcess::execute(gfix, {"-user", params_.user, "-password", params_.password, "-online", params_.path});
        else
            proxy_->restore();
        EXPECT_EQ(Database::reconnectLost(), 1);
    }
}

// A full disk: on the server, which reports it in its own words, when the test
// may make a small file system for the server's database; else on the embedded
// engine, under a limit on the size of the files this process writes.
TEST(EngineErrorsOfTheDisk, AFullDiskIsToldInRussian)
{
    ScriptedDialogs::setDefaultFailureHandler([](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    const bool server = !testing_support::serverHost().isEmpty();
    const QString dir = (server ? testing_support::serverDir() : testing_support::scratchDir()) + "/full-"
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(dir);
    const bool mounted =
        server && ::mount("tmpfs", dir.toLocal8Bit().constData(), "tmpfs", 0, "size=4m,mode=1777") == 0;
    ConnectParams p = testing_support::serverDatabaseParams("full");
    p.path = mounted ? testing_support::serverHost() + ":" + dir + "/full.fdb" : dir + "/full.fdb";
    Database::create(p, 4096);
    Database full(p);
    full.connect();
    runSqlScript(full, kSchema);
    Query q(&full);
    UpdateSql u;
    u.setInsertSql({"insert into CHILD (ID, BODY) values (:ID, :BODY)"});
    q.setSql({"select ID, BODY from CHILD"});
    q.setUpdateObject(&u);
    q.open();
    rlimit was{};
    if (mounted) {
        // Nothing left but what the database holds now.
        struct statvfs fs {};
        ::statvfs(dir.toLocal8Bit().constData(), &fs);
        QFile filler(dir + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        for (qint64 left = qint64(fs.f_bavail) * qint64(fs.f_frsize); left > 0; left -= block.size())
            if (filler.write(block) != block.size()) break;
        filler.close();
    } else {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &was);
        rlimit limit = was;
        limit.rlim_cur = rlim_t(QFileInfo(p.path).size());
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    q.append();
    q.fieldByName("ID").setValue(1);
    q.fieldByName("BODY").setValue(QString(200000, QChar('x')));
    const QString t = told([&] { q.post(); });
    if (!mounted) ::setrlimit(RLIMIT_FSIZE, &was);
    expectRussian(t, "На диске сервера нет места", mounted ? "server's disk" : "file size limit");
    EXPECT_TRUE(t.contains("\n\nПодробности: ")) << t.toStdString();
    EXPECT_EQ(q.state(), DataSetState::Insert);
    q.cancel();
    q.close();
    if (mounted) QFile::remove(dir + "/filler");
    full.drop();
    if (mounted) ::umount(dir.toLocal8Bit().constData());
    QDir(dir).removeRecursively();
}
