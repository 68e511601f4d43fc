/*
 * Tests the database format conversion run by kestrup::Tdm::Convert, on an embedded copy made for
 * each test and, when a server is configured, on a server database. convert turns a fw::UserError
 * refusal into its message and counts the statements run through the callback that Convert takes.
 * gbak backs up and restores a converted file with the Firebird tool. The tests cover refusals of
 * any version but 6 and of extra attachments, a full run to format 7, a failing statement that
 * leaves format 6 unchanged and can be rerun, and the removal of duplicate indexes.
 */
#include "ConverterDatabase.h"

#include "converter/Conversion.h"
#include "converter/dm.h"

#include "support/TestDatabase.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <random>

namespace {

// The refusal's message, or empty when it converted; steps counts the statements run.
QString convert(kestrup::Tdm& d, int* steps = nullptr)
{
    // The step count is written back even when Convert throws, so a test can check that a refusal
    // ran no statement.
    int n = 0;
    QString message;
    try {
        d.Convert([&n] { ++n; });
    } catch (const fw::UserError& e) {
        message = e.message();
    }
    if (steps) *steps = n;
    return message;
}

void gbak(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs as SYSDBA with the caller's arguments. The output channels are merged, so a failure
    // prints everything gbak wrote.
    p.start("/usr/bin/gbak", QStringList{"-user", "SYSDBA"} + args);
    // Two minutes are allowed; a timeout or a non-zero exit code fails the test.
    EXPECT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAll().toStdString();
}

} // namespace

class Conversion : public ::testing::Test {
protected:
    // Members are initialised before SetUp runs, so base already exists when its ini path is
    // handed to the converter.
    void SetUp() override { d.FileIni = base.iniPath; }
    ConverterDatabase base = ConverterDatabase::embedded("conv");
    kestrup::Tdm d;
};

TEST_F(Conversion, RefusesAnyFormatButSix)
{
    // Versions 7 and -1 are each refused before any statement runs. The version stays unchanged,
    // and the database has only one attachment.
    const QList<QPair<int, QString>> cases{
        {7, "Не соответствует версия Базы Данных!"},
        {-1, "Предыдущая попытка конвертации не была завершена успешно.\nКонвертация этого файла невозможна."}};
    for (const auto& [ver, message] : cases) {
        base.execute(QString("update VER set VER = %1").arg(ver));
        int steps = -1;
        EXPECT_EQ(convert(d, &steps), message);
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(base.attachments(), 1);
        EXPECT_EQ(base.ver(), ver);
    }
}

TEST_F(Conversion, ReachesFormatSevenWithEmptyQuantitiesAsZero)
{
    // One null quantity and one of 2.5. After conversion the null reads 0, and the column refuses
    // new nulls.
    base.execute("insert into SALES (IDSALE, KOLVO) values (1, null)");
    base.execute("insert into SALES (IDSALE, KOLVO) values (2, 2.5)");
    int steps = 0;
    EXPECT_EQ(convert(d, &steps), "");
    // Every statement in conversionStatements ran exactly once.
    EXPECT_EQ(steps, int(kestrup::conversionStatements().size()));
    EXPECT_EQ(base.attachments(), 1);
    EXPECT_EQ(base.ver(), 7);
    EXPECT_EQ(base.kolvoSource(), "KOLVO");
    EXPECT_EQ(base.value("select count(*) from SALES where KOLVO = 0").asInt(), 1);
    EXPECT_EQ(base.value("select count(*) from SALES where KOLVO = 2.5").asInt(), 1);
    EXPECT_THROW(base.execute("insert into SALES (IDSALE, KOLVO) values (3, null)"), fw::DbError);
    // The DOG.FILEPATH column added by the conversion uses the domain VAR255 with the PXW_CYRL
    // collation.
    EXPECT_EQ(base.value("select trim(f.RDB$FIELD_SOURCE) || ' ' || trim(c.RDB$COLLATION_NAME) from RDB$RELATION_FIELDS f"
                         " join RDB$COLLATIONS c on c.RDB$COLLATION_ID = f.RDB$COLLATION_ID"
                         "  and c.RDB$CHARACTER_SET_ID = 52"   // WIN1251
                         " where f.RDB$RELATION_NAME = 'DOG' and f.RDB$FIELD_NAME = 'FILEPATH'").asString(),
              "VAR255 PXW_CYRL");
    for (const char* index : {"IX_OPLATA_DATEOPL", "IX_HISTORY_IDCONTACTS", "IX_SDELKA_IDDOG"})
        EXPECT_EQ(base.value(QString("select count(*) from RDB$INDICES where RDB$INDEX_NAME = '%1'").arg(index)).asInt(), 1);

    // A gbak backup and restore of the converted file succeeds, and the restored copy still reads
    // version 7.
    const QString backup = base.params.path + ".fbk";
    gbak({"-b", base.params.path, backup});
    gbak({"-c", backup, base.params.path + ".restored"});
    fw::ConnectParams p = base.params;
    p.path += ".restored";
    fw::Database restored(p);
    restored.connect();
    EXPECT_EQ(restored.selectValue("select VER from VER").asInt(), 7);
    restored.drop();
    QFile::remove(backup);
}

TEST_F(Conversion, FailedStatementLeavesFormatSixAndTheSchemaAsItWas)
{
    // Adding FILEPATH beforehand makes the statement at index 4, which adds it, fail after four
    // statements have run.
    base.execute("ALTER TABLE DOG ADD FILEPATH VAR255 COLLATE PXW_CYRL");
    base.execute("insert into SALES (IDSALE, KOLVO) values (1, null)");
    const QString source = base.kolvoSource();
    int steps = 0;
    try {
        d.Convert([&steps] { ++steps; });
        ADD_FAILURE() << "the column exists already";
    } catch (const kestrup::StatementError& e) {
        EXPECT_EQ(e.sql(), kestrup::conversionStatements()[4]);
        EXPECT_TRUE(e.sql().startsWith("ALTER TABLE DOG"));
    }
    // After the failure the version is still 6, no domain exists, and SALES.KOLVO keeps its old
    // source and its null value.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(base.attachments(), 1);
    EXPECT_EQ(base.ver(), 6);
    EXPECT_EQ(base.domains(), 0);
    EXPECT_EQ(base.kolvoSource(), source);
    EXPECT_TRUE(base.value("select KOLVO from SALES").isNull());

    // Nothing was left half done, so it can simply be run again.
    base.execute("ALTER TABLE DOG DROP FILEPATH");
    // Once the column that blocked the run is dropped, a second conversion succeeds.
    EXPECT_EQ(convert(d), "");
    EXPECT_EQ(base.ver(), 7);
}

// Indexes an older database may hold twice, made at random over every column
// set of format 6: a plain twin, a foreign key beside a column's index, a
// descending index (no twin: it serves the other direction). After the
// conversion each column set has one index, and none lost its own; a unique
// twin of a key is never dropped. The figures count the rows.
TEST_F(Conversion, IndexesHeldTwiceGoAndTheFiguresAreMeasured)
{
    // A fixed seed, so every run builds the same set of extra indexes.
    std::mt19937 rng(5101);
    // Keys have the form "TABLE(COLUMNS)", and each value lists the names of the indexes on that
    // column set.
    const auto before = [&] {
        fw::Database db(base.params);
        db.connect();
        return testing_support::indexesByColumns(db);
    }();
    QMap<QString, QString> keyOf;   // a primary key's column -> its table
    // A column set is a primary key when its only index is named "PK_" plus the table. For
    // example, CUSTOMER(IDCUST) -> [PK_CUSTOMER] gives keyOf["IDCUST"] = "CUSTOMER".
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (it.value().size() == 1 && it.value()[0] == "PK_" + it.key().section('(', 0, 0))
            keyOf[it.key().section('(', 1).section(')', 0, 0)] = it.key().section('(', 0, 0);
    int twins = 0, made = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString table = it.key().section('(', 0, 0);
        const QString columns = it.key().section('(', 1).section(')', 0, 0);
        const QString name = QString("OLD_%1").arg(made++);
        // Each column set gets at random a plain twin, a descending index, a foreign key, or
        // nothing. Only plain twins and added keys count toward twins.
        switch (rng() % 4) {
        case 0: base.execute(QString("CREATE INDEX %1 ON %2 (%3)").arg(name, table, columns)); ++twins; break;
        case 1: base.execute(QString("CREATE DESCENDING INDEX %1 ON %2 (%3)").arg(name, table, columns)); break;
        case 2: {
            // A key to the table the column is named after, beside the column's older index.
            const QString parent = keyOf.value(columns);
            // No key is added when the columns match no primary key, when the table is the key's
            // own, or when the set already has an FK_ or PK_ index.
            if (parent.isEmpty() || parent == table || !it.value().filter(QRegularExpression("^(FK|PK)_")).isEmpty())
                break;
            base.execute(QString("ALTER TABLE %2 ADD CONSTRAINT %1 FOREIGN KEY (%3) REFERENCES %4")
                             .arg(name, table, columns, parent));
            ++twins;
            break;
        }
        default: break;
        }
    }
    // A unique twin of CUSTOMER's key, which must be kept; that column set is expected to have two
    // indexes afterwards.
    base.execute("CREATE UNIQUE INDEX OLD_UNIQUE ON CUSTOMER (IDCUST)");
    // With forty SALES rows, the primary key's statistics should be 1/40, so the value times 40 is
    // expected to be 1.
    for (int i = 1; i <= 40; ++i) base.execute(QString("insert into SALES (IDSALE, KOLVO) values (%1, 1)").arg(i));
    // The seed must produce more than eight twins for the removal check to cover enough cases.
    ASSERT_GT(twins, 8);

    EXPECT_EQ(convert(d), "");
    EXPECT_EQ(base.ver(), 7);
    fw::Database db(base.params);
    db.connect();
    const QMap<QString, QStringList> after = testing_support::indexesByColumns(db);
    // No column set lost its index, and apart from CUSTOMER(IDCUST) each set is left with exactly
    // one.
    for (const QString& columns : before.keys()) EXPECT_TRUE(after.contains(columns)) << columns.toStdString();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        EXPECT_EQ(it.value().size(), it.key() == "CUSTOMER(IDCUST)" ? 2 : 1)
            << it.key().toStdString() << ": " << it.value().join(' ').toStdString();
    EXPECT_NEAR(db.selectValue("select i.rdb$statistics from rdb$relation_constraints c join rdb$indices i"
                               " on i.rdb$index_name = c.rdb$index_name where c.rdb$constraint_type = 'PRIMARY KEY'"
                               " and c.rdb$relation_name = 'SALES'").asDouble() * 40, 1.0, 1e-5);
}

TEST(ServerConversion, SecondAttachmentStopsItBeforeAnyStatement)
{
    // Runs only when a server host is configured, since a second attachment needs a server.
    if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server for this run";
    ConverterDatabase base = ConverterDatabase::server("kestrup");
    kestrup::Tdm d;
    d.FileIni = base.iniPath;
    auto other = std::make_unique<fw::Database>(base.params);
    other->connect();
    // With another attachment open, the converter refuses before any statement: no domain is made,
    // and the version stays 6.
    EXPECT_EQ(convert(d), "Обнаружены подключения к базе!\n"
                          "Конвертирование возможно только при полном отсутствии подключений.");
    EXPECT_EQ(base.attachments(), 2);   // the other one and this query
    EXPECT_EQ(base.domains(), 0);
    EXPECT_EQ(base.ver(), 6);
    other.reset();

    // Alone on the server, the converter counts only itself.
    EXPECT_EQ(convert(d), "");
    EXPECT_EQ(base.ver(), 7);
    // The other connection is only reopened here so it can drop the server database.
    other = std::make_unique<fw::Database>(base.params);
    other->connect();
    other->drop();
}
