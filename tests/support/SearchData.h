#pragma once
// Generated data for the tests that compare the rows of the search statements
// with those of the statements as first built: a demo database with rows at
// the edges the statements could part at (keys that lead nowhere, NULL and 0
// keys, repeated memberships, moments at the edges of days), and the rows a
// statement returns, in an order of their own.
#include "core/SqlShape.h"
#include "core/schema/DemoData.h"
#include "db/Database.h"
#include "db/Statement.h"
#include "support/schema/DatabaseTest.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace searchData {

// Fills the database: demo clients with their details, then the edge rows. A
// few foreign keys go first, as in a database converted without them, which
// keeps a plain index on each of their columns.
inline void fill(fw::Database& db, int clients)
{
    schema::fillDemo(db, clients, 11);
    schema::fillPayments(db, clients * 10, 11);
    struct Key {
        const char *table, *constraint, *column;
    };
    for (const Key& k : {Key{"SALES", "FK_SALES_IDTOVAR", "IDTOVAR"}, Key{"SALES", "FK_SALES_SDELKA", "IDSDELKA"},
                         Key{"GR_KL", "FK_GR_KL_GRKLIENT", "IDGRKLIENT"}, Key{"ETAPS", "FK_ETAPS_IDETAP", "IDETAP"},
                         Key{"SDELKA", "FK_SDELKA_IDSDELKA_ST", "IDSDELKA_ST"},
                         Key{"OPLATA", "FK_OPLATA_SALES", "IDSALE"}}) {
        db.execute(QString("alter table %1 drop constraint %2").arg(k.table, k.constraint));
        db.execute(QString("create index IX_%1_%2 on %1 (%2)").arg(k.table, k.column));
    }
    for (const char* sql : {
             "insert into CUSTOMER (IDCUST, COMPANY, CITY) values (900001, 'Без куратора \"К\"', 'Тверь')",
             "insert into CUSTOMER (IDCUST, IDUSER, COMPANY, IDCOUNTRY, IDREGION, IDSEGMENT2, DATECR) "
             "values (900002, 0, 'Нулевой', 0, 0, 0, '01.01.2025 00:00')",
             "insert into CUSTOMER (IDCUST, IDUSER, COMPANY, DATECR) values (900003, 1, 'Полночь', '31.12.2024 23:59:59')",
             "insert into CONTACTS (IDCONTACTS, IDCUST, CONTACT_NAME, CONTACT_PHONE) values (900001, 900001, 'Ничей', '495')",
             "insert into CONTACTS (IDCONTACTS, IDCUST, IDUSER, CONTACT_NAME) values (900002, 900002, 0, 'Админа')",
             "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900001, 900002, 1)",
             "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900002, 900002, 1)",
             "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900003, 900003, 999)",
             "insert into GR_KL (IDGR_KL, IDCUST, IDGRKLIENT) values (900004, 900003, 2)",
             "insert into SDELKA (IDSDELKA, IDCUST, NAME, IDSDELKA_ST, DATE_BEGIN) values (900001, 900001, 'Ничья', 2, '01.01.2025')",
             "insert into SDELKA (IDSDELKA, IDCUST, IDUSER, NAME, IDSDELKA_ST, IDSDELKATYPE, DATE_BEGIN, DATE_END) "
             "values (900002, 900002, 0, 'Полуночная', 999, 0, '31.12.2024 23:59:59', '01.01.2026 00:00')",
             "insert into SDELKA (IDSDELKA, IDUSER, NAME, IDSDELKA_ST) values (900003, 1, 'Без клиента', 2)",
             "insert into SDELKA (IDSDELKA, IDCUST, IDUSER, NAME) values (900004, 900003, 1, 'Пустая')",
             "insert into SALES (IDSALE, IDCUST, IDUSER, IDSDELKA, IDTOVAR, SERNUM, BACK) "
             "values (900001, 900002, 0, 900002, 999, 'A\"1', '-')",
             "insert into SALES (IDSALE, IDCUST, IDUSER, IDSDELKA, SERNUM, SERNUMINT, BACK, UCHEB) "
             "values (900002, 900002, 0, 99999, 'SN1', '12', '+', '+')",
             "insert into SALES (IDSALE, IDCUST, IDUSER, IDTOVAR, DATEREG, BACK, UPGRADE) "
             "values (900003, 900001, 1, 1, '01.01.2025', '-', '+')",
             "insert into SALES (IDSALE, IDCUST, IDUSER, IDSDELKA, IDTOVAR, DATEREG, SUMMADF) "
             "values (900004, 900003, 1, 900001, 2, '31.12.2024 23:59:59', 5)",
             "insert into SALES (IDSALE, IDCUST, IDUSER, IDSDELKA, IDTOVAR) values (900005, 900003, 1, 900004, 0)",
             "insert into ETAPS (IDETAPS, IDSDELKA, IDUSER, DATEBEGIN) values (900001, 900002, 0, '01.01.2025')",
             "insert into ETAPS (IDETAPS, IDSDELKA, IDETAP, DATEBEGIN, DATEFACT) values (900002, 900001, 999, '02.01.2025', '03.01.2025')",
             "insert into ETAPS (IDETAPS, IDSDELKA, IDUSER, IDETAP) values (900003, 900004, 1, 2)",
             "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR) values (900001, 900004, 1, '31.12.2024 23:59:59', 1)",
             "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR) values (900002, 900001, 0, '01.01.2025 00:00', 1)",
             "insert into OPLATA (IDOPLATA, IDSALE, SUMMAR) values (900003, 900001, 1)",
             "insert into OPLATA (IDOPLATA, IDSALE, IDUSER, DATEOPL, SUMMAR) values (900004, 99999, 1, '15.06.2025', 1)",
             "insert into DOG (IDDOG, IDCUST, DOGNUMBER, SKIDKA, DATEBEGIN, DATEZAKL) "
             "values (900001, 900001, '7/25', 5.5, '01.01.2025 00:00', '31.12.2024 23:59:59')",
             "insert into DOG (IDDOG, IDCUST, IDUSER, DOGNUMBER, NOTE) values (900002, 900002, 0, '\"8\"', 'Дилерский')",
             "insert into HISTORY (IDHIST, IDCUST, IDUSER, HISTORY, BUDIL, DATECR, NOTE) "
             "values (900001, 900002, 0, '-', '+', '12.01.2026 00:00', 'Полночь')",
             "insert into HISTORY (IDHIST, IDCUST, HISTORY, BUDIL, DATECR, NOTE) "
             "values (900002, 900001, '-', '+', '11.01.2026 23:59:59', 'Ничья')",
             "insert into HISTORY (IDHIST, IDCUST, IDUSER, HISTORY, BUDIL, DATECR) values (900003, 900003, 1, '-', '+', NULL)",
             "insert into HISTORY (IDHIST, IDCUST, IDUSER, IDHISTTYPE, HISTORY, DATECR) "
             "values (900004, 900003, 1, 0, '+', '12.01.2026 23:59:59')"})
        db.execute(QString::fromUtf8(sql));
}

// The rows of a statement as text, sorted: a statement without an order
// clause may give them in any order.
inline QStringList rows(fw::Database& db, const QString& sql, const QList<QPair<QString, fw::Value>>& params = {})
{
    QStringList out;
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, sql);
        for (const auto& [name, v] : params) s.setParam(name, v);
        s.execute(tr);
        while (s.fetch()) {
            QStringList values;
            for (int i = 0; i < s.columnCount(); ++i) {
                const fw::Value v = s.value(i);
                values << (v.isNull() ? QString("<null>") : v.asString());
            }
            out << values.join(QChar(0x1f));
        }
    });
    out.sort();
    return out;
}

// Who reads: everyone's rows, a department's (some without users), or one
// user's own (one who owns nothing). Before: the clause as first written.
struct Reader {
    TVisibility visibility;
    QString caption;
};

inline QList<Reader> readers(fw::Database& db)
{
    QList<Reader> list{{{}, "all"}};
    for (int otdel : {1, 2, 3, 77}) list.append({WithOtdelUsers(db, {TVisibility::Otdel, otdel, {}}), QString("otdel %1").arg(otdel)});
    for (int user : {0, 1, 4, 7, 99}) list.append({{TVisibility::Own, user, {}}, QString("own %1").arg(user)});
    return list;
}

// The clause as first written: a department as a sub-select.
inline QString before(const TVisibility& v)
{
    TVisibility spec = v;
    spec.users.clear();
    return spec.Clause();
}

// Random choices for the generated inputs.
class Chooser {
public:
    explicit Chooser(unsigned seed) : rng_(seed) {}
    bool chance(int percent) { return int(rng_() % 100) < percent; }
    int between(int lo, int hi) { return lo + int(rng_() % unsigned(hi - lo + 1)); }
    template <class T> const T& pick(const QList<T>& v) { return v[between(0, int(v.size()) - 1)]; }
    // A key that exists, 0, or one that leads nowhere.
    int key(int last) { return chance(10) ? 999 : between(0, last); }
    std::optional<int> maybeKey(int last, int percent = 12)
    {
        return chance(percent) ? std::optional<int>(key(last)) : std::nullopt;
    }
    QString maybeText(const QStringList& words, int percent = 8) { return chance(percent) ? pick(words) : QString(); }
    // A date about the data's years, or none.
    QDate maybeDate(int percent = 10)
    {
        if (!chance(percent)) return {};
        static const QList<QDate> edges{QDate(2024, 12, 31), QDate(2025, 1, 1), QDate(2026, 1, 12), QDate(2026, 1, 11)};
        return chance(30) ? pick(edges) : QDate(2022, 1, 1).addDays(between(0, 1500));
    }

private:
    std::mt19937 rng_;
};

// A suite's database filled once, and a second attachment that reads the
// statements of before.
class RowsTest : public testing_support::DatabaseTest {
protected:
    static void SetUpTestSuite()
    {
        DatabaseTest::SetUpTestSuite();
        if (!hasDatabase()) return;
        fw::Database d(params());
        d.connect();
        fill(d, 150);
    }
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // The statements of before read through an attachment of their own.
        other.setParams(params());
        other.connect();
        readers = searchData::readers(db);
    }
    void TearDown() override
    {
        other.disconnect();
        DatabaseTest::TearDown();
    }

    void expectSameRows(const QString& now, const QString& before, const std::string& what,
                        const QList<QPair<QString, fw::Value>>& params = {})
    {
        const QStringList a = rows(db, now, params);
        const QStringList b = rows(other, before, params);
        EXPECT_EQ(a, b) << what << "\n-- now:\n" << now.toStdString() << "\n-- before:\n" << before.toStdString();
        if (!b.isEmpty()) ++nonEmpty;
    }

    fw::Database other;
    QList<searchData::Reader> readers;
    int nonEmpty = 0;
};

} // namespace searchData
