/*
 * Exercises the database client layer end to end. Parameter parsing and script splitting are
 * checked as pure functions. The Client fixture creates one dialect-1 WIN1251 database per suite,
 * with table T, a generator and a procedure, and empties T before each test. Its tests cover typed
 * round trips, every byte of the code page, refusals of characters the code page lacks,
 * transactions and engine errors. ServerClient runs only when a server host is configured; it
 * creates and drops a database per test to check other processes, row conflicts and reconnects
 * through a TCP proxy, and the last tests build engine status vectors directly.
 */
#include "db/CodePage.h"
#include "db/Database.h"
#include "db/Query.h"
#include "db/SqlScript.h"
#include "db/Statement.h"
#include "db/UpdateSql.h"
#include "testing/TcpProxy.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <future>
#include <numeric>
#include <thread>

using namespace fw;
using testing_support::createEmptyDatabase;

TEST(SqlParams, NamesOutsideLiteralsAndComments)
{
    // parseParams must skip names inside single-quoted and double-quoted texts and inside line and
    // block comments, replacing each real name with a question mark. occurrences keeps every
    // placeholder in order as written, while names keeps one entry per name compared without case,
    // in its first spelling: ID and id collapse to ID.
    const ParsedSql p = parseParams(
        "select * from t where a = :ID and b = ':no' and c = \":no\" -- :no\n and d = :id and e = :Other /* :no */");
    EXPECT_EQ(p.occurrences, (QStringList{"ID", "id", "Other"}));
    EXPECT_EQ(p.names, (QStringList{"ID", "Other"}));
    EXPECT_EQ(p.text, "select * from t where a = ? and b = ':no' and c = \":no\" -- :no\n and d = ? and e = ? /* :no */");
    EXPECT_EQ(parseParams("select cast(\"now\" as date) from rdb$database").occurrences.size(), 0);
    // The doubled quote must not end the literal, so ':no' stays inside it and only :yes is a
    // parameter.
    EXPECT_EQ(parseParams("x = 'it''s :no' and y = :yes").occurrences, QStringList{"yes"});
}

TEST(SqlScriptSplit, HonoursSetTermQuotesAndComments)
{
    // Semicolons inside quotes and comments must not split. SET TERM switches the terminator, so
    // the procedure body's inner semicolons stay together until ^, and the SET TERM lines yield no
    // statement of their own. Terminators and trailing whitespace are dropped from each piece.
    const QStringList s = splitSqlScript(
        "create table a (x int); -- comment; here\n"
        "insert into a values (';');\n"
        "SET TERM ^ ;\n"
        "create procedure p returns (r int) as begin r = 1; suspend; end^\n"
        "SET TERM ; ^\n"
        "/* ; */ commit;");
    // Four pieces: the create table, the insert, the procedure and the commit.
    ASSERT_EQ(s.size(), 4);
    EXPECT_EQ(s[1], "insert into a values (';')");
    EXPECT_TRUE(s[2].startsWith("create procedure p"));
    EXPECT_TRUE(s[2].endsWith("end"));
    EXPECT_EQ(s[3], "commit");
}

class Client : public ::testing::Test {
protected:
    // Runs once for all Client tests, so the schema is shared and only rows are reset per test.
    // NAME is WIN1251 with a Cyrillic collation; M, Q and N are numerics of differing scale read
    // as Currency; MEMO is a text blob and B a binary one.
    static void SetUpTestSuite()
    {
        params_ = createEmptyDatabase("client");
        Database db(params_);
        db.connect();
        runSqlScript(db,
            "create table T (ID integer not null primary key, NAME varchar(50) character set WIN1251 collate PXW_CYRL,"
            " FLAG char(1), D date, M numeric(15,2), Q numeric(15,3), N numeric(4,2), F double precision,"
            " MEMO blob sub_type 1, B blob sub_type 0);\n"
            "create generator GEN_T;\n"
            "SET TERM ^ ;\n"
            "create procedure ID_T returns (ID integer) as begin ID = gen_id(GEN_T, 1); end^\n"
            "SET TERM ; ^\n");
    }
    // Each test attaches its own Database from the shared parameters. Deleting every row keeps
    // tests independent of their order, since several reuse IDs such as 1 and 2.
    void SetUp() override
    {
        db.setParams(params_);
        db.connect();
        db.execute("delete from T");
    }
    // Static so that SetUpTestSuite can fill it and each SetUp can copy it; it is defined out of
    // class below.
    static ConnectParams params_;
    Database db;
};
ConnectParams Client::params_;

TEST_F(Client, DatabaseIsDialectOneWithWin1251)
{
    // Later tests rely on dialect 1, where DATE carries a time of day and double quotes delimit
    // strings.
    EXPECT_EQ(db.selectValue("select mon$sql_dialect from mon$database").asInt(), 1);
    EXPECT_EQ(db.selectValue("select rdb$character_set_name from rdb$database").asString(), "WIN1251");
}

TEST_F(Client, ValuesRoundTripWithTheirTypes)
{
    const QDateTime at(QDate(2026, 5, 17), QTime(14, 35, 12));
    // One insert covers every column type. 0.1 + 0.2 as Currency must read back as exactly 0.3000,
    // so the sum is kept in fixed point, not as a double. The memo is 15 characters × 3000 = 45000
    // characters, so it is written as a blob. B holds a NUL, so its length comes from the
    // QByteArray and not from a terminator.
    db.execute("insert into T (ID, NAME, FLAG, D, M, Q, N, F, MEMO, B) values (1, :name, :flag, :d, :m, :q, :n, :f, :memo, :b)",
               {{"name", "Ёжик в тумане"}, {"flag", "+"}, {"d", at},
                {"m", Currency::fromDouble(0.1) + Currency::fromDouble(0.2)},
                {"q", *Currency::parse("1.234")}, {"n", *Currency::parse("12.34")}, {"f", 2.5},
                {"memo", QString("Длинная заметка").repeated(3000)}, {"b", Value::bytes(QByteArray("\0\1\2", 3))}});
    // A Statement runs in the Transaction that withTransaction passes in, and it must be executed
    // before fetch.
    db.withTransaction([&](Transaction& tr) {
        Statement s(db, "select * from T");
        s.execute(tr);
        ASSERT_TRUE(s.fetch());
        // Lowercase "name" finds NAME, so value() matches column names without regard to case.
        EXPECT_EQ(s.value("name").asString(), "Ёжик в тумане");
        EXPECT_EQ(s.value("FLAG").asString(), "+");        // CHAR comes trimmed
        EXPECT_EQ(s.value("D").asDateTime(), at);           // time of day survives
        EXPECT_EQ(s.value("M").type(), Value::Type::Currency);
        EXPECT_EQ(s.value("M").asCurrency().toString(4), "0.3000");
        EXPECT_EQ(s.value("Q").asCurrency().toString(4), "1.2340");
        EXPECT_EQ(s.value("N").asCurrency().toString(4), "12.3400");
        EXPECT_EQ(s.value("F").asDouble(), 2.5);
        EXPECT_EQ(s.value("MEMO").asString().size(), 15 * 3000);
        EXPECT_EQ(s.value("B").asBytes(), QByteArray("\0\1\2", 3));
        // charLength is the declared length in characters.
        EXPECT_EQ(s.columnInfo(s.columnIndex("NAME")).charLength, 50);
        EXPECT_EQ(s.columnInfo(s.columnIndex("M")).kind, FieldKind::Numeric);
        EXPECT_FALSE(s.fetch());
    });
}

TEST_F(Client, RepeatedAndDistinctTextsReadBackExactly)
{
    // Over a thousand rows: a column of few texts, one of all-different texts
    // (sharing gives up on it part-way), one of empty texts.
    const QString sql = "select a.rdb$type, trim(a.rdb$field_name) || '.' || a.rdb$type || '.' || b.n, "
                        "'flag' || mod(b.n, 3), '', b.n, trim(a.rdb$field_name) from rdb$types a cross join "
                        "(select first 8 rdb$type as n from rdb$types where rdb$field_name = 'RDB$OBJECT_TYPE') b";
    int rows = 0;
    db.withTransaction([&](Transaction& tr) {
        Statement s(db, sql);
        s.execute(tr);
        QStringList seen;
        while (s.fetch()) {
            ++rows;
            // Column 1 is built by the engine from columns 5, 0 and 4. Comparing it with a
            // concatenation made on the client checks that each row's text is its own and not one
            // carried over from an earlier row.
            const int n = s.value(4).asInt();
            EXPECT_EQ(s.value(1).asString(), s.value(5).asString() + '.' + s.value(0).asString() + '.'
                                                 + QString::number(n));
            EXPECT_EQ(s.value(2).asString(), "flag" + QString::number(n % 3));
            // An empty string comes back as Text, not as null.
            EXPECT_EQ(s.value(3).type(), Value::Type::Text);
            EXPECT_TRUE(s.value(3).asString().isEmpty());
            seen << s.value(1).asString();
        }
        seen.removeDuplicates();
        // More than 1100 distinct values shows that the all-different column keeps its own texts
        // to the last row.
        EXPECT_GT(seen.size(), 1100);
    });
    EXPECT_GT(rows, 1100);
}

TEST_F(Client, NullsAndRepeatedParameterNames)
{
    db.execute("insert into T (ID, NAME) values (:id, :name)", {{"id", 7}, {"name", Value()}});
    EXPECT_TRUE(db.selectValue("select NAME from T where ID = :id").isNull());
    // :x appears twice but is given once, so both placeholders get 7. Only ID = 7 matches, since 7
    // + 1 is not 7, and the count is 1.
    EXPECT_EQ(db.selectValue("select count(*) from T where ID = :x or ID + 1 = :x", {{"x", 7}}).asInt(), 1);
}

TEST_F(Client, CharacterOutsideTheCodePageIsAnError)
{
    try {
        // The snowman has no byte in WIN1251, so the insert must throw DbError before anything is
        // stored.
        db.execute("insert into T (ID, NAME) values (2, :name)", {{"name", QString::fromUtf8("Snow ☃")}});
        FAIL() << "expected a transliteration error";
    } catch (const DbError& e) {
        EXPECT_NE(e.sqlCode(), 0);
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_EQ(db.selectValue("select count(*) from T").asInt(), 0);
}

// Every byte is a character of the code page (0x98, which it leaves unused,
// is U+0098), stored as that byte whether it goes as a parameter, a literal or
// a text blob; the engine's own conversion of the column reads the same
// character (it has none for 0x98).
TEST_F(Client, EveryByteIsACharacterStoredAsTheEngineStoresIt)
{
    // all gathers the 256 characters in byte order for the blob check further down.
    QString all;
    for (int b = 0; b < 256; ++b) {
        const QChar c(cp1251::toChar(uint8_t(b)));
        all += c;
        // IDs 1000+b arrive as parameters and 2000+b as literals. The angle brackets put the
        // character second, which is where ascii_val(substring(NAME from 2 for 1)) reads it back.
        db.execute("insert into T (ID, NAME, FLAG) values (:id, :name, :flag)",
                   {{"id", 1000 + b}, {"name", QString("<%1>").arg(c)}, {"flag", QString(c)}});
        // A NUL would end the statement's text.
        if (b > 0)
            db.execute(QString("insert into T (ID, NAME) values (%1, '<%2>')").arg(2000 + b).arg(c == '\'' ? "''" : QString(c)));
    }
    // The memo holds 256 × 50 = 12800 characters in one text blob.
    db.execute("insert into T (ID, MEMO) values (1, :memo)", {{"memo", all.repeated(50)}});
    db.withTransaction([&](Transaction& tr) {
        Statement s(db, "select ID, NAME, FLAG, ascii_val(substring(NAME from 2 for 1)),"
                        " cast(NAME as varchar(50) character set utf8) from T where ID >= 1000 order by ID");
        s.execute(tr);
        int rows = 0;
        while (s.fetch()) {
            // id % 1000 recovers the byte for both ranges: 1065 and 2065 both give 65.
            const int id = s.value(0).asInt(), b = id % 1000;
            const QChar c(cp1251::toChar(uint8_t(b)));
            EXPECT_EQ(s.value(1).asString(), QString("<%1>").arg(c)) << id;
            // ascii_val reports the byte the engine holds, so it must equal b whichever way the
            // row was written.
            EXPECT_EQ(s.value(3).asInt(), b) << id;
            if (b != 0x98) {
                EXPECT_EQ(s.value(4).asString(), s.value(1).asString()) << id;
            }
            // FLAG is set only on parameter rows, below 2000. A space is trimmed to an empty
            // string, so that row is left out.
            if (id < 2000 && c != ' ') {
                EXPECT_EQ(s.value(2).asString(), QString(c)) << id;   // CHAR comes trimmed
            }
            ++rows;
        }
        // 256 parameter rows plus 255 literal rows; byte 0 has no literal row.
        EXPECT_EQ(rows, 256 + 255);
        Statement memo(db, "select MEMO from T where ID = 1");
        memo.execute(tr);
        ASSERT_TRUE(memo.fetch());
        EXPECT_EQ(memo.value(0).asString(), all.repeated(50));
    });
    // Packed by a data set, the same again.
    Query q(&db);
    q.setSql({"select ID, NAME from T where ID >= 1000 order by ID"});
    // After open, recordCount counts every row the query holds, here the same 511.
    q.open();
    ASSERT_EQ(q.recordCount(), 256 + 255);
    for (; !q.eof(); q.next())
        EXPECT_EQ(q.fieldByName("NAME").asString(),
                  QString("<%1>").arg(QChar(cp1251::toChar(uint8_t(q.fieldByName("ID").asInteger() % 1000)))));
}

// Whatever bytes another program stored, a row is saved with them unchanged
// when the user edits another field or leaves the text as it is; a control
// character the user types (0x98's U+0098 among them) is refused naming the
// field and the character, and nothing is written.
TEST_F(Client, AnyBytesAColumnHoldsAreWrittenBackUnchanged)
{
    // The fixed seed makes the shuffle, the 0x98 positions and the NAME choices the same on every
    // run.
    QRandomGenerator rng(98);
    QList<int> order(256);
    std::iota(order.begin(), order.end(), 0);
    // A permutation of 0..255 cut into 32 rows of 8, so every byte is stored exactly once across
    // the rows.
    std::shuffle(order.begin(), order.end(), rng);
    QList<QByteArray> stored;
    for (int row = 0; row < 32; ++row) {
        // Eight bytes each, so that every byte turns up, and 0x98 in every row.
        QByteArray bytes;
        for (int i = 0; i < 8; ++i) bytes += char(order[row * 8 + i]);
        // bounded(9) picks one of 9 positions, from before the first byte to after the last, so
        // 0x98 sometimes leads or ends the text.
        bytes.insert(int(rng.bounded(9)), char(0x98));
        QStringList chars;
        for (char b : bytes) chars << QString("ascii_char(%1)").arg(uint8_t(b));
        // The engine builds the text from ascii_char, so the bytes are stored without client
        // conversion. NAME and MEMO get the same 9 bytes, and the row number is the ID.
        db.execute(QString("insert into T (ID, NAME, MEMO) values (%1, %2, %2)").arg(row).arg(chars.join(" || ")));
        stored << bytes;
    }
    // Casting to octets returns the stored bytes with no decoding, so the comparisons see exactly
    // what is on disk.
    const auto raw = [&](int id, const char* column) {
        return db.selectValue(QString("select cast(%1 as varchar(50) character set octets) from T where ID = %2")
                                  .arg(column).arg(id)).asBytes();
    };
    // Only the update statement is given; the other two arguments are empty.
    UpdateSql usql({"update T set NAME = :NAME, MEMO = :MEMO, FLAG = :FLAG where ID = :OLD_ID"}, {}, {});
    Query q(&db);
    q.setSql({"select * from T order by ID"});
    q.setUpdateObject(&usql);
    q.open();
    // Every row is posted with FLAG changed. On about half of them NAME is also set to its own
    // read-back text, and its bytes must still not change, 0x98 and control bytes included.
    for (; !q.eof(); q.next()) {
        q.edit();
        q.fieldByName("FLAG").setValue("+");
        if (rng.bounded(2)) q.fieldByName("NAME").setValue(q.fieldByName("NAME").asString());
        q.post();
    }
    for (int row = 0; row < 32; ++row) {
        EXPECT_EQ(raw(row, "NAME"), stored[row]) << row;
        EXPECT_EQ(raw(row, "MEMO"), stored[row]) << row;
    }
    // All 32 posts reached the database.
    EXPECT_EQ(db.selectValue("select count(*) from T where FLAG = '+'").asInt(), 32);

    // U+0098, U+0001 and U+007F typed by the user must each be refused as a control character; the
    // first goes into NAME, the others into MEMO.
    for (const char32_t typed : {U'\x98', U'\x01', U'\x7F'}) {
        q.first();
        q.edit();
        const QString text = "Город " + QString::fromUcs4(&typed, 1);
        q.fieldByName(typed == 0x98 ? "NAME" : "MEMO").setValue(text);
        try {
            q.post();
            ADD_FAILURE() << "taken: " << uint(typed);
        } catch (const CodePageError& e) {
            EXPECT_TRUE(e.message().startsWith(QString("В поле «%1» «Город ").arg(typed == 0x98 ? "NAME" : "MEMO")))
                << e.message().toStdString();
            // The code is written as four uppercase hex digits and a period: 0x98 gives "U+0098.".
            EXPECT_TRUE(e.message().contains("есть управляющий символ U+" + QString("%1.").arg(uint(typed), 4, 16, QChar('0')).toUpper()))
                << e.message().toStdString();
        }
        // A refused post leaves the data set in Edit so the user can correct the text; cancel then
        // drops the change.
        EXPECT_EQ(q.state(), DataSetState::Edit);
        q.cancel();
    }
    // After the three refusals, row 0 still holds its original bytes.
    EXPECT_EQ(raw(0, "NAME"), stored[0]);
    EXPECT_EQ(raw(0, "MEMO"), stored[0]);
}

TEST_F(Client, ACharacterOutsideTheCodePageIsRefusedInRussianAndNothingIsStored)
{
    const QString snow = QString::fromUtf8("Snow ☃");
    // Each write must throw DbError naming the code page and the character as U+2603 with the
    // character in guillemets.
    auto expectRefused = [&](const std::function<void()>& write, const char* what) {
        SCOPED_TRACE(what);
        try {
            write();
            ADD_FAILURE() << "stored";
        } catch (const DbError& e) {
            EXPECT_NE(e.sqlCode(), 0);
            EXPECT_TRUE(e.message().contains("Windows-1251")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8("U+2603 «☃»"))) << e.message().toStdString();
        }
    };
    expectRefused([&] { db.execute("insert into T (ID, NAME) values (2, :name)", {{"name", snow}}); }, "parameter");
    expectRefused([&] { db.execute("insert into T (ID, MEMO) values (2, :memo)", {{"memo", snow}}); }, "text blob");
    // Here the character sits in the statement text itself, not in a parameter.
    expectRefused([&] { db.execute("insert into T (ID, NAME) values (2, '" + snow + "')"); }, "literal");
    // A text the engine converts itself is refused by the engine, and told the same way.
    expectRefused([&] {
        // The UTF-8 cast accepts the snowman, so the client sends it unchanged. The refusal comes
        // when the engine assigns the value to the WIN1251 column.
        db.execute("insert into T (ID, NAME) values (2, cast(:name as varchar(10) character set utf8))", {{"name", snow}});
    }, "converted");
    // None of the four writes left a row.
    EXPECT_EQ(db.selectValue("select count(*) from T").asInt(), 0);
    // A text the database has no place for still goes where Unicode is taken.
    EXPECT_EQ(db.selectValue("select cast(:w as varchar(10) character set utf8) from rdb$database", {{"w", snow}})
                  .asString(),
              snow);
}

TEST_F(Client, TextLengthsCountCharacters)
{
    // Fifty characters fill NAME exactly.
    const QString fifty = QStringLiteral("Ж").repeated(50);
    db.execute("insert into T (ID, NAME, FLAG) values (1, :name, :flag)", {{"name", fifty}, {"flag", "Ё"}});
    // A 51st character exceeds varchar(50), so the engine refuses it.
    EXPECT_THROW(db.execute("insert into T (ID, NAME) values (2, :name)", {{"name", fifty + "Ж"}}), DbError);
    db.withTransaction([&](Transaction& tr) {
        // The join adds a system column declared as 31 characters; its padding is trimmed, so it
        // reads as "T".
        Statement s(db, "select t.NAME, t.FLAG, r.RDB$RELATION_NAME from T t, RDB$RELATIONS r"
                        " where r.RDB$RELATION_NAME = 'T'");
        s.execute(tr);
        ASSERT_TRUE(s.fetch());
        EXPECT_EQ(s.columnInfo(0).charLength, 50);
        EXPECT_EQ(s.columnInfo(1).charLength, 1);
        EXPECT_EQ(s.columnInfo(2).charLength, 31);
        EXPECT_EQ(s.columnInfo(2).name, "RDB$RELATION_NAME");
        EXPECT_EQ(s.value(0).asString(), fifty);
        EXPECT_EQ(s.value(1).asString(), "Ё");
        EXPECT_EQ(s.value(2).asString(), "T");
    });
    Query q(&db);
    q.setSql({"select NAME, FLAG from T"});
    q.open();
    // A Query field's size is the declared length in characters.
    EXPECT_EQ(q.fieldByName("NAME").size(), 50);
    EXPECT_EQ(q.fieldByName("FLAG").size(), 1);
    EXPECT_EQ(q.fieldByName("NAME").asString(), fifty);
}

// A statement outlives the transaction it ran in (a query keeps it prepared):
// its row's text blob read afterwards is an error, never a read through a
// transaction that is gone.
TEST_F(Client, ABlobReadAfterItsTransactionEndedIsAnError)
{
    db.execute("insert into T (ID, MEMO) values (1, 'Заметка')");
    // Declared outside the transaction so that it outlives it.
    Statement s(db, "select MEMO from T");
    db.withTransaction([&](Transaction& tr) {
        s.execute(tr);
        ASSERT_TRUE(s.fetch());
        EXPECT_EQ(s.value(0).asString(), "Заметка");
    });
    EXPECT_THROW(s.value(0), Error);
}

TEST_F(Client, DialectOneNowAndToday)
{
    // In dialect 1, "now" cast to date keeps the time of day and "today" gives midnight.
    const QDateTime now = db.selectValue("select cast(\"now\" as date) from rdb$database").asDateTime();
    const QDateTime today = db.selectValue("select cast(\"today\" as date) from rdb$database").asDateTime();
    EXPECT_EQ(today.time(), QTime(0, 0));
    EXPECT_EQ(today.date(), now.date());
    // The 120-second margin allows for run time and a small difference between server and client
    // clocks.
    EXPECT_LT(qAbs(now.secsTo(QDateTime::currentDateTime())), 120);
}

TEST_F(Client, ExplicitTransactionRollsBackTogether)
{
    // Until rollback or commit, the following execute calls run in this one transaction.
    db.startTransaction();
    db.execute("insert into T (ID) values (10)");
    db.execute("insert into T (ID) values (11)");
    // The select runs in the same transaction, so it sees the uncommitted rows.
    EXPECT_EQ(db.selectValue("select count(*) from T").asInt(), 2);
    db.rollback();
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.selectValue("select count(*) from T").asInt(), 0);
    // After rollback, execute reaches the engine again in a transaction of its own; 'x' cannot be
    // an integer, so it throws.
    EXPECT_THROW(db.execute("insert into T (ID) values ('x')"), DbError);
}

TEST_F(Client, ErrorsCarryEngineTextAndSqlCode)
{
    db.execute("insert into T (ID) values (1)");
    try {
        db.execute("insert into T (ID) values (1)");
        FAIL();
    } catch (const DbError& e) {
        // A duplicate primary key gives SQL code -803.
        EXPECT_EQ(e.sqlCode(), -803);
        EXPECT_TRUE(e.message().contains("PRIMARY", Qt::CaseInsensitive) || e.message().contains("unique", Qt::CaseInsensitive));
    }
    // The statement is prepared in the constructor, so a bad select throws there.
    EXPECT_THROW(Statement(db, "select nothing from nowhere"), DbError);
    // A value in the engine's text reads as the column's code page: «ЖЁ» is C6 A8, valid UTF-8 as well.
    try {
        // "ЖЁ" is no integer, and the engine's message quotes the value it refused.
        db.execute("insert into T (ID) values (:id)", {{"id", "ЖЁ"}});
        FAIL();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains("\"ЖЁ\"")) << e.message().toStdString();
    }
}

TEST_F(Client, KeyProviderReturnsDistinctKeys)
{
    // Each call advances GEN_T through gen_id, so two calls return different values.
    const int a = db.executeProcedure("ID_T").asInt();
    const int b = db.executeProcedure("ID_T").asInt();
    EXPECT_NE(a, b);
    Statement s(db, "update T set NAME = 'x' where ID < 0");
    // rowsAffected is 0 when the where clause matches nothing.
    db.withTransaction([&](Transaction& tr) { s.execute(tr); EXPECT_EQ(s.rowsAffected(), 0); });
}

TEST_F(Client, SecondAttachmentWithSameParametersIsIndependent)
{
    // The same parameters give a separate attachment with its own transactions.
    Database second(db.params());
    second.connect();
    db.startTransaction();
    db.execute("insert into T (ID) values (20)");
    EXPECT_EQ(second.selectValue("select count(*) from T").asInt(), 0);   // not committed yet
    db.commit();
    EXPECT_EQ(second.selectValue("select count(*) from T").asInt(), 1);
}

TEST_F(Client, AttachedUserNamesListsThisAttachment)
{
    const QStringList names = db.attachedUserNames();
    // The fixture's attachment is expected under SYSDBA.
    EXPECT_TRUE(names.contains("SYSDBA"));
    Database closed;
    // A Database that was never connected throws instead of returning an empty list.
    EXPECT_THROW(closed.attachedUserNames(), Error);
}

// Multi-user work goes through the server; these run when the test command started one.
class ServerClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips when no server host is set. Otherwise each test gets a new server database with
        // table T.
        if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server for this run";
        params_ = testing_support::createServerDatabase("server-client");
        db.setParams(params_);
        db.connect();
        db.execute("create table T (ID integer not null primary key, NAME varchar(40))");
    }
    void TearDown() override
    {
        // Dropping removes this test's database, but only if the attachment is still open.
        if (db.connected()) db.drop();
    }
    ConnectParams params_;
    Database db;
};

TEST_F(ServerClient, SecondProcessSeesCommittedRowsAndAppearsAmongAttachedUsers)
{
    db.execute("insert into T (ID, NAME) values (1, :n)", {{"n", "Иванов"}});
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // An external isql-fb process attaches with the same credentials and UTF8, as a second user.
    isql.start("isql-fb", {"-user", params_.user, "-password", params_.password, "-ch", "UTF8", params_.path});
    ASSERT_TRUE(isql.waitForStarted(10000));
    isql.write("select 'rows=' || count(*) from T;\n");
    QByteArray out;
    // Up to 100 waits of 100 ms, about ten seconds, stopping as soon as the marker arrives.
    for (int i = 0; i < 100 && !out.contains("rows="); ++i) {
        isql.waitForReadyRead(100);
        out += isql.readAll();
    }
    EXPECT_TRUE(out.contains("rows=1")) << out.constData();
    const QStringList users = db.attachedUserNames();
    // At least two SYSDBA attachments: this test's and isql's.
    EXPECT_GE(users.count("SYSDBA"), 2) << users.join(",").toStdString();
    // mon$remote_pid leaves out this process's attachments and mon$system_flag = 0 leaves out the
    // engine's own, so only isql remains.
    EXPECT_EQ(db.selectValue("select count(*) from mon$attachments where mon$remote_pid <> :me "
                             "and mon$system_flag = 0", {{"me", int(QCoreApplication::applicationPid())}}).asInt(), 1);
    // Closing isql's input lets it reach end of input and exit.
    isql.closeWriteChannel();
    EXPECT_TRUE(isql.waitForFinished(10000));
}

TEST_F(ServerClient, TwoAttachmentsConflictOnTheSameRowWithoutWaiting)
{
    db.execute("insert into T (ID) values (5)");
    Database other(params_);
    other.connect();
    db.startTransaction();
    db.execute("update T set NAME = 'a' where ID = 5");
    // db holds an uncommitted update of row 5, so other's update of the same row throws DbError.
    EXPECT_THROW(other.execute("update T set NAME = 'b' where ID = 5"), DbError);
    db.commit();
    // Once db commits, other's update goes through and affects one row.
    EXPECT_EQ(other.execute("update T set NAME = 'b' where ID = 5"), 1);
    EXPECT_EQ(db.selectValue("select NAME from T where ID = 5").asString(), "b");
}

TEST_F(ServerClient, AConflictWithATransactionThatCommitsIsRetried)
{
    db.execute("insert into T (ID) values (6)");
    Database other(params_);
    other.connect();
    db.startTransaction();
    db.execute("update T set NAME = 'a' where ID = 6");
    // Commits db's open transaction from another thread after 300 ms, while other is blocked on
    // the row.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        db.commit();
    });
    // other's update conflicts at first but succeeds once the commit lands, affecting one row.
    EXPECT_EQ(other.execute("update T set NAME = 'b' where ID = 6"), 1);
    later.join();
    EXPECT_EQ(db.selectValue("select NAME from T where ID = 6").asString(), "b");

    // One that lasts is reported in Russian, with the engine's words as detail.
    db.startTransaction();
    db.execute("update T set NAME = 'c' where ID = 6");
    try {
        // db's transaction stays open this time, so the conflict lasts. It must come back as a
        // Conflict with a Russian message and the engine's text in detail.
        other.execute("update T set NAME = 'd' where ID = 6");
        FAIL() << "a lasting conflict was not reported";
    } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), DbErrorKind::Conflict);
        EXPECT_TRUE(e.message().startsWith("Эти данные сейчас изменяет другой пользователь")) << e.message().toStdString();
        EXPECT_TRUE(e.detail().contains("conflict", Qt::CaseInsensitive)) << e.detail().toStdString();
    }
    // The rollback releases the row held by db.
    db.rollback();
}

// The reminder's attachment lives on a thread of its own: a reconnect after a
// lost connection takes the calling thread's attachments and leaves the others
// to their own thread, while that thread finds its own connection lost.
TEST_F(ServerClient, AReconnectTakesOnlyTheCallingThreadsLostAttachments)
{
    // The proxy carries the attachments so they can be cut and restored; throughPort points the
    // parameters at its port.
    testing_support::TcpProxy proxy(params_);
    const ConnectParams viaProxy = testing_support::throughPort(params_, proxy.port());
    Database mine(viaProxy);
    mine.connect();
    // The promises order the two threads: the worker attaches, the main thread cuts, both see
    // failures, the main thread reconnects, and then the worker checks its own state.
    std::promise<void> attached, cut, reconnected;
    std::thread worker([&] {
        Database theirs(viaProxy);
        theirs.connect();
        attached.set_value();
        cut.get_future().wait();
        EXPECT_THROW(theirs.selectValue("select count(*) from T"), DbError);
        reconnected.get_future().wait();
        EXPECT_TRUE(theirs.connectionLost());
        // The worker's own call reattaches only its attachment and returns 1.
        EXPECT_EQ(Database::reconnectLost(), 1);
        EXPECT_EQ(theirs.selectValue("select count(*) from T").asInt(), 0);
    });
    attached.get_future().wait();
    proxy.cut();
    cut.set_value();
    EXPECT_THROW(mine.selectValue("select count(*) from T"), DbError);
    proxy.restore();
    // Ask while the other thread may be finding its own connection lost.
    int reconnects = 0;
    // Fifty calls make one reconnect in all: the first reattaches mine, and later calls find
    // nothing lost on this thread.
    for (int i = 0; i < 50; ++i) reconnects += Database::reconnectLost();
    EXPECT_EQ(reconnects, 1);
    EXPECT_TRUE(mine.connected());
    reconnected.set_value();
    worker.join();
}

TEST(EngineErrors, ADatabaseThatCannotBeOpenedNamesThePathAndTheSettings)
{
    // The directory does not exist, so the file cannot be opened.
    Database missing(ConnectParams{testing_support::scratchDir() + "/nowhere/BR.GDB"});
    try {
        missing.connect();
        FAIL() << "attached to a missing file";
    } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), DbErrorKind::CannotOpen);
        EXPECT_TRUE(e.message().contains(testing_support::scratchDir() + "/nowhere/BR.GDB")) << e.message().toStdString();
        // The message also names the settings file BR.INI.
        EXPECT_TRUE(e.message().contains("BR.INI"));
        EXPECT_FALSE(e.detail().isEmpty());
    }
    // The paths of the protocols this system has not (NETBEUI, IPX) are named as such.
    for (const QString& path : {QString("\\\\server\\BR.GDB"), QString("server@/data/BR.GDB")}) {
        // Each foreign path form must be classed as Protocol, not CannotOpen.
        Database foreign(ConnectParams{path});
        try {
            foreign.connect();
            ADD_FAILURE() << "attached to " << path.toStdString();
        } catch (const DbError& e) {
            EXPECT_EQ(e.kind(), DbErrorKind::Protocol) << path.toStdString();
            EXPECT_TRUE(e.message().contains("Protocol")) << e.message().toStdString();
        }
    }
}

// A character the code page lacks, written into a statement's text (a search
// value, a caption): the refusal names the value that holds it, never the statement.
TEST(EngineErrors, ARefusedCharacterInAStatementNamesItsValue)
{
    // The seed makes the 200 rounds the same on every run.
    QRandomGenerator rng(1251);
    const QStringList pieces = {"Рубль", "ООО \"Ромашка\"", "it's", "abc", "", "Ёж 5"};
    const QStringList bad = {QString::fromUtf8("₽"), QString::fromUtf8("☃"), QString::fromUcs4(U"\U0001F600")};
    for (int round = 0; round < 200; ++round) {
        QString sql = "select c.* from Customer c where IDUSER = 3";
        QString expected;
        qsizetype at = -1;
        // Between 1 and 4 literals per statement, and one chosen literal gets a bad character.
        const int values = 1 + int(rng.bounded(4));
        const int chosen = int(rng.bounded(values));
        for (int v = 0; v < values; ++v) {
            const QChar quote = rng.bounded(2) ? '"' : '\'';
            const QString value = pieces[int(rng.bounded(pieces.size()))];
            sql += "\nand Company containing " + QString(quote);
            if (v == chosen) {
                const QString c = bad[int(rng.bounded(bad.size()))];
                // where runs from 0 to value.size(), so the bad character can also come first or
                // last.
                const qsizetype where = rng.bounded(value.size() + 1);
                // The value as the database takes it, its quotes doubled in the text.
                QString written = value;
                written.replace(quote, QString(2, quote));
                qsizetype inText = 0;
                // Turns a position in the raw value into one in the written text, counting each
                // quote before it twice. Example: in it's quoted with an apostrophe, where = 3
                // gives inText = 4.
                for (qsizetype i = 0; i < where; ++i) inText += value.at(i) == quote ? 2 : 1;
                // at is the bad character's index in the whole statement.
                at = sql.size() + inText;
                sql += written.left(inText) + c + written.mid(inText);
                expected = value.left(where) + c + value.mid(where);
            } else {
                sql += QString(value).replace(quote, QString(2, quote));
            }
            sql += quote;
        }
        // outsideCodePageInSql must find the literal around at and undo its doubled quotes; text()
        // then equals the value as the user meant it.
        const CodePageError e = outsideCodePageInSql(sql, at);
        EXPECT_EQ(e.text(), expected) << sql.toStdString();
        // "Company" appears only in the statement, so its absence shows the statement text is kept
        // out of the message.
        EXPECT_FALSE(e.message().contains("Company")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(e.character())) << e.message().toStdString();
    }
    // Named by the field it is typed into, when that is known; no engine text under it.
    try {
        checkCodePage("Рубль ₽", "Название");
        FAIL() << "taken";
    } catch (const CodePageError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("В поле «Название» «Рубль ₽» есть символ U+20BD «₽», которого нет в "
                                                 "кодировке Windows-1251.\nЗамените или удалите этот символ."));
        // With no engine text, shownText is just the message.
        EXPECT_EQ(e.shownText(), e.message());
    }
}

// A write the server's disk has no room for is told in Russian, the engine's text below it.
TEST(EngineErrors, AFullDiskIsToldInRussianWithTheEngineTextAsDetail)
{
    const char* op = "write";
    const char* file = "/var/lib/firebird/data/BR.GDB";
    // Builds a status vector: an I/O error naming the operation and the file, then the given tail,
    // closed by isc_arg_end. The strings go in as pointers cast to ISC_STATUS.
    const auto status = [&](std::initializer_list<ISC_STATUS> tail) {
        std::vector<ISC_STATUS> s = {isc_arg_gds, isc_io_error, isc_arg_string, ISC_STATUS(op), isc_arg_string,
                                     ISC_STATUS(file)};
        s.insert(s.end(), tail);
        s.push_back(isc_arg_end);
        return s;
    };
    // All three vectors must be classed as DiskFull.
    const std::vector<ISC_STATUS> full[] = {
        status({isc_arg_gds, isc_io_write_err, isc_arg_unix, 28}),
        status({isc_arg_gds, isc_io_write_err, isc_arg_unix, 122}),
        {isc_arg_gds, isc_out_of_temp_space, isc_arg_end},
    };
    for (const auto& s : full) {
        const DbError e = errorFromStatus(s.data());
        EXPECT_EQ(e.kind(), DbErrorKind::DiskFull);
        EXPECT_TRUE(e.message().startsWith("На диске сервера нет места")) << e.message().toStdString();
        // shownText is the message, a blank line, "Подробности: " and the detail.
        EXPECT_TRUE(e.shownText().contains("\n\nПодробности: " + e.detail())) << e.shownText().toStdString();
        EXPECT_FALSE(e.detail().isEmpty());
    }
    // A write error with a different system code must not be taken for a full disk.
    const DbError denied = errorFromStatus(status({isc_arg_gds, isc_io_write_err, isc_arg_unix, 13}).data());
    EXPECT_NE(denied.kind(), DbErrorKind::DiskFull);
}
