// A network that falls silent without closing (a dropped Wi-Fi, a stalled VPN)
// never holds a call past the bound: the call ends as a lost connection, the
// typed values stay, and after a reconnect every write is stored exactly once.

#include "db/Database.h"
#include "db/Query.h"
#include "db/ServerWatch.h"
#include "db/SqlScript.h"
#include "db/StoredProc.h"
#include "db/UpdateSql.h"
#include "testing/TcpProxy.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QRandomGenerator>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

using namespace fw;
using testing_support::TcpProxy;

namespace {

constexpr ServerWaitTimes kShort{150, 800, 300};
// What the watch's rhythm and a busy machine may add to the bound.
constexpr int kSlackMs = 1500;

class SilentNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testing_support::serverHost().isEmpty()) GTEST_SKIP() << "no Firebird server for this run";
        params_ = testing_support::createServerDatabase("silent");
        Database admin(params_);
        admin.connect();
        runSqlScript(admin, "create table NOTE (ID integer not null primary key, TXT varchar(60));\n"
                            "create table BIG (ID integer not null primary key, TXT varchar(60));\n"
                            "create generator GEN_NOTE;\n"
                            "set term ^ ;\n"
                            "create procedure ID_NOTE returns (ID integer) as begin ID = gen_id(GEN_NOTE, 1); end^\n"
                            "execute block as declare i integer = 0; begin while (i < 1500) do begin "
                            "insert into BIG values (:i, 'row ' || :i); i = i + 1; end end^\n"
                            "set term ; ^\n");
        admin.disconnect();
        setServerWaitTimes(kShort);
        proxy_ = std::make_unique<TcpProxy>(params_);
        db.setParams(testing_support::throughPort(params_, proxy_->port()));
        db.connect();
        direct.setParams(params_);
        direct.connect();

        usql.setModifySql({"update NOTE set TXT = :TXT where ID = :OLD_ID"});
        usql.setInsertSql({"insert into NOTE (ID, TXT) values (:ID, :TXT)"});
        usql.setDeleteSql({"delete from NOTE where ID = :OLD_ID"});
        notes.setDatabase(&db);
        notes.setSql({"select * from NOTE order by ID"});
        notes.setUpdateObject(&usql);
        key.setDatabase(&db);
        key.setStoredProcName("ID_NOTE");
        // A new key at every post of a new row, as the writers that always take one do.
        notes.beforePost = [this](DataSet& ds) {
            if (ds.state() != DataSetState::Insert) return;
            key.execProc();
            ds.fieldByName("ID").setValue(key.paramByName("ID").value());
        };
        big.setDatabase(&db);
        big.setSql({"select * from BIG order by ID"});
        setServerWaitingHook([this](bool waiting) {
            std::lock_guard lock(shownMutex_);
            shown_ << waiting;
        });
    }
    void TearDown() override
    {
        if (params_.path.isEmpty()) return;
        setServerWaitingHook({});
        setServerWaitTimes({});
        notes.close();
        big.close();
        key.unprepare();
        if (db.connected()) db.disconnect();
        proxy_.reset();
        direct.drop();
    }
    QList<bool> shown()
    {
        std::lock_guard lock(shownMutex_);
        return std::exchange(shown_, {});
    }
    QMap<QString, int> stored()
    {
        QMap<QString, int> rows;
        Query q(&direct);
        q.setSql({"select TXT, count(*) from NOTE group by TXT"});
        for (q.open(); !q.eof(); q.next()) rows[q.field(0).asString()] = q.field(1).asInteger();
        return rows;
    }

    ConnectParams params_;
    std::unique_ptr<TcpProxy> proxy_;
    Database db, direct;
    UpdateSql usql;
    Query notes, big;
    StoredProc key;
    std::mutex shownMutex_;
    QList<bool> shown_;
};

enum class Op { Insert, Edit, Delete, Fetch, Commit };

} // namespace

// A post, an edit, a delete, a fetch and an explicit commit, each made silent
// at a random moment (a request or an answer held on the way) after a random
// sequence of operations. The call in flight ends as a lost connection within
// the bound, the user is shown the wait meanwhile, the typed values stay; after
// the relay resumes (delivering what it held) and the user reconnects, doing it
// again stores it exactly once.
TEST_F(SilentNetwork, AStallAtAnyMomentEndsLostWithinTheBoundAndNothingIsWrittenTwice)
{
    QRandomGenerator rng(4);
    QMap<QString, int> expected;
    for (int i = 1; i <= 12; ++i) {
        direct.execute("insert into NOTE (ID, TXT) values (:i, :t)", {{"i", -i}, {"t", QString("seed%1").arg(i)}});
        expected[QString("seed%1").arg(i)] = 1;
    }
    notes.open();
    // One operation; from its first attempt on what it will store is known, and
    // noted once it succeeds.
    struct Attempt {
        Op op;
        QString text, replaced;
        int id = 0;
    };
    const auto run = [&](Attempt& a) {
        switch (a.op) {
        case Op::Insert:
            if (notes.state() != DataSetState::Insert) {
                notes.append();
                notes.fieldByName("TXT").setValue(a.text);
            }
            notes.post();
            expected[a.text] = 1;
            break;
        case Op::Edit:
        case Op::Delete:
            if (a.replaced.isEmpty()) {
                if (notes.isEmpty()) return;
                notes.setCurrentRow(int(rng.bounded(notes.recordCount())));
                a.replaced = notes.fieldByName("TXT").asString();
                if (a.op == Op::Edit) {
                    notes.edit();
                    notes.fieldByName("TXT").setValue(a.text);
                }
            }
            if (a.op == Op::Edit) {
                notes.post();
                expected[a.text] = 1;
            } else {
                notes.remove();
            }
            expected.remove(a.replaced);
            break;
        case Op::Fetch:
            big.close();
            big.open();
            EXPECT_EQ(big.recordCount(), 1500);
            break;
        case Op::Commit:
            // The caller's own statements, written so that doing them again stores them once.
            db.startTransaction();
            db.execute("update NOTE set TXT = TXT where ID = -1");
            db.execute("update or insert into NOTE (ID, TXT) values (:id, :t) matching (ID)",
                       {{"id", a.id}, {"t", a.text}});
            db.commit();
            expected[a.text] = 1;
            break;
        }
    };
    for (int round = 0; round < 15; ++round) {
        for (int n = int(rng.bounded(3)); n > 0; --n) {
            Attempt before{Op(rng.bounded(5)), QString("r%1p%2").arg(round).arg(n), {}, 100000 + round * 10 + n};
            run(before);
        }
        const Op op = Op(round % 5);
        // Each operation both ways, a request held and an answer held, then at random.
        const auto way = TcpProxy::Way(round < 10 ? round / 5 : int(rng.bounded(2)));
        Attempt a;
        QElapsedTimer clock;
        bool lost = false;
        // Silent from a random piece of the operation on; one with fewer pieces is
        // done and the next one is silent a piece sooner, so the last piece (the
        // commit, whose answer may be lost after the server stored it) comes often.
        for (long piece = long(rng.bounded(6)); !lost; --piece) {
            a = {op, QString("r%1t%2").arg(round).arg(piece), {}, 100000 + round * 10 + int(piece)};
            proxy_->stallAfter(piece, way);
            clock.start();
            try {
                run(a);
                ASSERT_GT(piece, 0) << "an operation that went without a word either way";
                proxy_->stallAfter(-1, way);
            } catch (const DbError& e) {
                ASSERT_EQ(e.kind(), DbErrorKind::ConnectionLost) << e.message().toStdString();
                lost = true;
            }
        }
        EXPECT_LE(clock.elapsed(), kShort.boundMs + kSlackMs) << "round " << round;
        EXPECT_TRUE(db.connectionLost());
        // What the user typed is still there to be saved.
        if (a.op == Op::Insert || a.op == Op::Edit) {
            EXPECT_EQ(notes.state(), a.op == Op::Insert ? DataSetState::Insert : DataSetState::Edit);
            EXPECT_EQ(notes.fieldByName("TXT").asString(), a.text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kShort.showAfterMs));
        const QList<bool> waits = shown();
        ASSERT_FALSE(waits.isEmpty()) << "the wait was not shown";
        EXPECT_TRUE(waits.first());
        EXPECT_FALSE(waits.last());

        proxy_->resume();
        EXPECT_EQ(Database::reconnectLost(), 1);
        run(a);
        EXPECT_EQ(stored(), expected) << "round " << round;
    }
}

// A statement that runs longer than the bound on a server that answers is not cut.
TEST_F(SilentNetwork, ALongStatementOnALiveServerCompletes)
{
    QElapsedTimer clock;
    clock.start();
    const Value n = db.selectValue("execute block returns (n integer) as declare i integer = 0; begin "
                                   "while (i < 40000000) do i = i + 1; n = i; suspend; end");
    EXPECT_EQ(n.asInt(), 40000000);
    EXPECT_GT(clock.elapsed(), kShort.boundMs) << "not long enough to tell";
    EXPECT_TRUE(db.connected());
    EXPECT_EQ(shown().value(0), true);
}
