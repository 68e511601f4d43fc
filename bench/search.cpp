// The statements built from a user's input: every criterion of the client
// search alone, twenty generated combinations of them, the deals list's modes
// and filters, the calendar and the reminder query, and some of them as a
// department's and an own-only user's. Each is timed beside the best statement
// that returns the same rows (kept here; the rows of both are compared) and
// isql-fb running that best statement, on demo databases of growing size; the
// table gives the times, the rows, the growth from the second size to the
// third and our statement's plan.
//   bench_search [--before] [--only TEXT] DATABASE...   (brontal-db demo databases, smallest first)
//   bench_search --sql [--before] [--only TEXT]          (prints our statements)
// Both statements are fetched by the bare isc_ loop (Floor.c), so the table
// compares shapes, not client layers. --before times the statements as they
// were built before they were shaped for the engine (SearchBefore.h); a run
// still going after BRONTAL_BENCH_LIMIT seconds (default 120) is stopped.
#include "BenchCommon.h"
#include "testing/SearchBefore.h"

#include "clients/KlientCalendar.h"
#include "clients/KlientQuery.h"
#include "clients/dmKl.h"
#include "deals/SdelkaSearch.h"

#include "db/Database.h"
#include "db/Statement.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <map>

namespace {

// The administrator's condition in text form, as the earlier builders take it; the administrator's
// best statements repeat the same test on their own alias, such as c.idUser is not null, so both
// sides filter the same rows.
const QString kAll = "idUser is not null";   // the administrator sees every row

// Who searches: the administrator, a user who sees his department's rows
// (department 2: users 4 and 5) or one who sees only his own (user 3).
enum class Who { Admin, Otdel, Own };

// Turns a searcher into the SQL condition that the earlier builders take. Here the department's
// users are read by a subselect, while the current builders get them as a list from visibleTo.
// Both must name the same department and users (2, with 4 and 5) for the two statements to return
// the same rows.
QString visibility(Who who)
{
    switch (who) {
    case Who::Otdel: return "idUser in (select idUser from Users where idOtdel=2)";
    case Who::Own: return "idUser=3";
    // Admin, and any value not listed above, falls to kAll.
    default: return kAll;
    }
}

// As the program has it, with the department's users read.
TVisibility visibleTo(Who who)
{
    // The kind comes first, then the number and the list shown. The department's users are written
    // out here, so no database is read to build a statement.
    switch (who) {
    case Who::Otdel: return {TVisibility::Otdel, 2, {4, 5}};
    case Who::Own: return {TVisibility::Own, 3, {}};
    // The default-constructed value stands for the administrator; dealsSql maps any kind other
    // than Own and Otdel back to Who::Admin.
    default: return {};
    }
}

// One row of the table: the caption that --only matches against, our builder, and the best
// statement as text.
struct Line {
    QString caption;
    // Called with the --before flag; returns our statement as lines, which callers join with
    // newlines before they run, print or plan it.
    std::function<QStringList(bool before)> ours;
    // Empty when no best is known. Then neither the best nor isql-fb is timed, the rows are not
    // compared, and the table shows "-" in those cells.
    QString best;
};

// --- the client search

QStringList clientSql(const TKlientQueryInput& in, bool before, Who who = Who::Admin)
{
    // The same condition goes to both visibility parameters of each builder, so the earlier and
    // current statements answer the same question for one searcher.
    if (before) return searchBefore::KlientQuerySql(in, visibility(who), visibility(who));
    return KlientQuerySql(in, visibleTo(who), visibleTo(who));
}

// One field, or a few fields, of the search form, with a statement expected to return the same
// clients when that criterion is used alone.
struct Criterion {
    const char* caption;
    // Writes only its own fields into a default input. A combination runs several setters on one
    // input in turn, so fields they share would be overwritten.
    std::function<void(TKlientQueryInput&)> set;
    const char* best;   // the best statement for the criterion alone
    // Example: Товар and Товар в сделке both carry 8 and both set idTovar, so they are kept apart.
    // Статус и начало сделки carries 48, which overlaps Статус сделки (32) and both deal date
    // criteria (16).
    int inputs = 0;     // bits of the inputs it sets: criteria sharing one do not combine
};

// Shortens the many dates in the table below.
QDate d(int y, int m, int day) { return QDate(y, m, day); }

// A join to the distinct clients of the detail rows that match reads each of
// them once; the client is then found by its key.
#define JOINED(detail) "select c.* from Customer c join (" detail ") x on x.idCust = c.idCust where c.idUser is not null"

// Built once, on the first call, and kept for the run. Indices into this table are what
// combinations() draws, so reordering, adding or removing an entry changes every combination and
// unpairs them from combinationBests().
const std::vector<Criterion>& criteria()
{
    // Date ranges are inclusive in the input and half-open in the bests: regTo of 31 December 2025
    // becomes DateCr < timestamp '2026-01-01', so the whole last day is kept. JOINED pastes its
    // argument between string literals, so each detail passed to it must itself be a literal.
    static const std::vector<Criterion> list{
        {"Компания", [](auto& in) { in.company = "Вектор"; },
         "select c.* from Customer c where c.idUser is not null and c.Company containing 'Вектор'"},
        {"Адрес", [](auto& in) { in.address = "Победы"; },
         "select c.* from Customer c where c.idUser is not null and c.Address containing 'Победы'"},
        {"Факс", [](auto& in) { in.fax = "(71)"; },
         "select c.* from Customer c where c.idUser is not null and c.Fax containing '(71)'"},
        {"Город", [](auto& in) { in.city = "Аст"; },
         "select c.* from Customer c where c.idUser is not null and c.City containing 'Аст'"},
        {"WWW", [](auto& in) { in.www = "energo"; },
         "select c.* from Customer c where c.idUser is not null and c.WWW containing 'energo'"},
        {"Страна", [](auto& in) { in.idCountry = 2; },
         "select c.* from Customer c where c.idUser is not null and c.idCountry = 2"},
        {"Регион", [](auto& in) { in.idRegion = 12; },
         "select c.* from Customer c where c.idUser is not null and c.idRegion = 12"},
        {"Перспективность", [](auto& in) { in.idPersp = 1; },
         "select c.* from Customer c where c.idUser is not null and c.idPersp = 1"},
        {"Куратор", [](auto& in) { in.idUser = 3; }, "select c.* from Customer c where c.idUser = 3", 1},
        // The page reads the department's users as it builds the statement.
        {"Отдел куратора", [](auto& in) { in.idOtdel = 2; in.otdelUsers = {4, 5}; },
         "select c.* from Customer c where c.idUser in (4, 5)", 1},
        {"Источник", [](auto& in) { in.idReklama = 1; },
         "select c.* from Customer c where c.idUser is not null and c.idReklama = 1"},
        {"Источник2", [](auto& in) { in.idReklama2 = 7; },
         "select c.* from Customer c where c.idUser is not null and c.idReklama2 = 7"},
        {"Сегмент", [](auto& in) { in.idSegment = 2; },
         "select c.* from Customer c where c.idUser is not null and c.idSegment = 2"},
        {"Сегмент2", [](auto& in) { in.idSegment2 = 4; },
         "select c.* from Customer c where c.idUser is not null and c.idSegment2 = 4"},
        {"Регистрация компании", [](auto& in) { in.regFrom = d(2025, 1, 1); in.regTo = d(2025, 12, 31); },
         "select c.* from Customer c where c.idUser is not null and c.DateCr >= timestamp '2025-01-01' "
         "and c.DateCr < timestamp '2026-01-01'"},
        {"Контакт", [](auto& in) { in.contact = "Попова"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Name containing 'Попова'")},
        {"Должность", [](auto& in) { in.title = "директор"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Title containing 'директор'")},
        {"Отдел контакта", [](auto& in) { in.dep = "снабж"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Dep containing 'снабж'")},
        {"Телефон", [](auto& in) { in.phone = "495"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Phone containing '495'")},
        {"Email", [](auto& in) { in.email = "lider"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Email containing 'lider'")},
        {"Куратор контакта", [](auto& in) { in.idContactUser = 3; },
         JOINED("select distinct idCust from Contacts where idUser = 3")},
        {"Комментарий контакта", [](auto& in) { in.comm = "закуп"; },
         JOINED("select distinct idCust from Contacts where idUser is not null and Contact_Note containing 'закуп'")},
        {"Общие группы, в любой", [](auto& in) { in.glGroups = {1, 3}; },
         JOINED("select distinct idCust from Gr_Kl where idGrKlient in (1, 3)"), 2},
        {"Общие группы, во всех", [](auto& in) { in.glGroups = {1, 3}; in.glMode = 1; },
         JOINED("select idCust from Gr_Kl where idGrKlient in (1, 3) group by idCust having count(*) = 2"), 2},
        {"Общие группы, ни в одну", [](auto& in) { in.glGroups = {1, 3}; in.glMode = 2; },
         "select c.* from Customer c where c.idUser is not null and not exists (select 1 from Gr_Kl g "
         "where g.idCust = c.idCust and g.idGrKlient + 0 in (1, 3))", 2},
        {"Личные группы, в любой", [](auto& in) { in.locGroups = {1, 2}; },
         JOINED("select distinct idCust from Loc_Kl where idLocGrKl in (1, 2)"), 4},
        {"Личные группы, во всех", [](auto& in) { in.locGroups = {1, 2}; in.locMode = 1; },
         JOINED("select idCust from Loc_Kl where idLocGrKl in (1, 2) group by idCust having count(*) = 2"), 4},
        {"Личные группы, ни в одну", [](auto& in) { in.locGroups = {1, 2}; in.locMode = 2; },
         "select c.* from Customer c where c.idUser is not null and not exists (select 1 from Loc_Kl g "
         "where g.idCust = c.idCust and g.idLocGrKl + 0 in (1, 2))", 4},
        {"Группа товара", [](auto& in) { in.idGrTovar = 2; },
         JOINED("select distinct l.idCust from Tovar t join Sales l on l.idTovar = t.idTovar where t.idGrTovar = 2 "
                "and l.back <> '+' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where "
                "idUser is not null))")},
        {"Товар", [](auto& in) { in.idTovar = 5; },
         JOINED("select distinct idCust from Sales where idTovar = 5 and back <> '+' and (idSdelka is null or "
                "idSdelka in (select idSdelka from Sdelka where idUser is not null))"), 8},
        {"Признак1", [](auto& in) { in.priznak1 = true; },
         JOINED("select distinct idCust from Sales where Ucheb = '+' and back <> '+' and (idSdelka is null or "
                "idSdelka in (select idSdelka from Sdelka where idUser is not null))")},
        {"Признак2", [](auto& in) { in.priznak2 = true; },
         JOINED("select distinct idCust from Sales where Upgrade = '+' and back <> '+' and (idSdelka is null or "
                "idSdelka in (select idSdelka from Sdelka where idUser is not null))")},
        {"Оплачен или регистрирован", [](auto& in) { in.oplachen = true; },
         JOINED("select distinct idCust from Sales where back <> '+' and (SummaDF > 0 or SerNum > '') and "
                "(idSdelka is null or idSdelka in (select idSdelka from Sdelka where idUser is not null))")},
        {"Номер товара", [](auto& in) { in.tovarNumber = "SN12"; },
         JOINED("select distinct idCust from Sales where back <> '+' and SerNum containing 'SN12' and (idSdelka is "
                "null or idSdelka in (select idSdelka from Sdelka where idUser is not null))"), 64},
        {"Номер товара и отгрузки", [](auto& in) { in.tovarNumber = "12"; in.numberBack = true; },
         JOINED("select distinct idCust from Sales where back <> '+' and (SerNum containing '12' or SerNumInt "
                "containing '12') and (idSdelka is null or idSdelka in (select idSdelka from Sdelka where idUser is "
                "not null))"), 64},
        {"Дата регистрации товара", [](auto& in) { in.tovRegBegin = d(2025, 1, 1); in.tovRegEnd = d(2025, 3, 31); },
         JOINED("select distinct idCust from Sales where back <> '+' and DateReg >= timestamp '2025-01-01' and "
                "DateReg < timestamp '2025-04-01' and (idSdelka is null or idSdelka in (select idSdelka from Sdelka "
                "where idUser is not null))")},
        {"Товар в сделке", [](auto& in) { in.idTovar = 5; in.tovarInSdelka = true; },
         JOINED("select distinct s.idCust from (select distinct idSdelka from Sales where idTovar = 5 and back <> "
                "'+') l join Sdelka s on s.idSdelka = l.idSdelka where s.idUser is not null"), 8},
        {"Название сделки", [](auto& in) { in.sdName = "Лицензии"; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and Name containing 'Лицензии'")},
        {"Статус сделки", [](auto& in) { in.idSdStatus = 3; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idSdelka_St = 3"), 32},
        {"Куратор сделки", [](auto& in) { in.idSdUser = 3; },
         JOINED("select distinct idCust from Sdelka where idUser = 3")},
        {"Тип сделки", [](auto& in) { in.idSdType = 3; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idSdelkaType = 3")},
        {"Причина отказа", [](auto& in) { in.idSdOtkaz = 6; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idOtkaz = 6")},
        {"Начало сделки", [](auto& in) { in.sdFrom = d(2025, 1, 1); in.sdTo = d(2025, 12, 31); },
         JOINED("select distinct idCust from Sdelka where idUser is not null and Date_Begin >= timestamp "
                "'2025-01-01' and Date_Begin < timestamp '2026-01-01'"), 16},
        {"Завершение сделки", [](auto& in) { in.sdFrom = d(2025, 1, 1); in.sdTo = d(2025, 12, 31); in.sdByBegin = false; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and Date_End >= timestamp "
                "'2025-01-01' and Date_End < timestamp '2026-01-01'"), 16},
        {"Статус и начало сделки", [](auto& in) { in.idSdStatus = 2; in.sdFrom = d(2025, 1, 1); in.sdTo = d(2025, 12, 31); },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idSdelka_St = 2 and Date_Begin >= "
                "timestamp '2025-01-01' and Date_Begin < timestamp '2026-01-01'"), 48},
        {"Причина сделки", [](auto& in) { in.idSdPrichina = 2; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idPrichina = 2")},
        {"Причина сделки2", [](auto& in) { in.idSdPrichina2 = 5; },
         JOINED("select distinct idCust from Sdelka where idUser is not null and idPrichina2 = 5")},
        {"Номер договора", [](auto& in) { in.dogNum = "/25"; },
         JOINED("select distinct idCust from Dog where DogNumber containing '/25'")},
        {"Куратор договора", [](auto& in) { in.idDogUser = 3; },
         JOINED("select distinct idCust from Dog where idUser = 3")},
        {"Комментарий договора", [](auto& in) { in.dogComm = "Дилерский"; },
         JOINED("select distinct idCust from Dog where Note containing 'Дилерский'")},
        {"Скидка", [](auto& in) { in.dogSkidka = fw::Currency::fromInt(5); },
         JOINED("select distinct idCust from Dog where Skidka = 5")},
        {"Сроки договора", [](auto& in) { in.dogSrokBegin = d(2025, 1, 1); in.dogSrokEnd = d(2025, 12, 31); },
         JOINED("select distinct idCust from Dog where DateBegin >= timestamp '2025-01-01' and DateBegin < "
                "timestamp '2026-01-01'")},
        {"Дата заключения договора", [](auto& in) { in.dogDateBegin = d(2025, 1, 1); in.dogDateEnd = d(2025, 12, 31); },
         JOINED("select distinct idCust from Dog where DateZakl >= timestamp '2025-01-01' and DateZakl < "
                "timestamp '2026-01-01'")},
    };
    return list;
}

// splitmix64: the same combinations with any compiler.
class Rng {
public:
    // The seed fixes the whole sequence of draws; combinations() uses 38.
    explicit Rng(quint64 seed) : state_(seed) {}
    // Returns a value in 0..n-1 from the next 64-bit output. n must be positive, since an n of
    // zero would divide by zero.
    int below(int n)
    {
        // Each call advances the state by the same constant, so a draw depends only on the seed
        // and on how many draws came before it.
        quint64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // The remainder keeps the value in range. For example, below(3) gives 0, 1 or 2, which
        // combinations() adds to 2 to get a size from 2 to 4.
        return int((z ^ (z >> 31)) % quint64(n));
    }

private:
    quint64 state_;
};

// Twenty combinations of two to four criteria, always the same.
std::vector<std::vector<int>> combinations()
{
    std::vector<std::vector<int>> all;
    // The fixed seed gives the same twenty picks on every run, which combinationBests() relies on,
    // entry by entry.
    Rng rng(38);
    const int n = int(criteria().size());
    // The loop runs until twenty picks are stored. Picks are not compared with each other, so the
    // same set could be stored twice.
    while (all.size() < 20) {
        std::vector<int> pick;
        // k is 2, 3 or 4 criteria.
        const int k = 2 + rng.below(3);
        // Draws until k compatible criteria are found. A rejected draw still uses up a value, so
        // later picks depend on the rejections too.
        while (int(pick.size()) < k) {
            const int i = rng.below(n);
            bool shares = false;
            // A draw is rejected when it is already picked or shares an input bit with any picked
            // criterion. Criteria with inputs 0 clash only with themselves. Example: with Статус
            // сделки (32) picked, Статус и начало сделки (48) gives 32 & 48 = 32 and is dropped.
            for (int j : pick) shares = shares || j == i || (criteria()[size_t(j)].inputs & criteria()[size_t(i)].inputs);
            if (!shares) pick.push_back(i);
        }
        // Sorting puts the criteria in table order, so the caption and the order in which the
        // setters run follow the table, not the draw.
        std::sort(pick.begin(), pick.end());
        all.push_back(pick);
    }
    return all;
}

// The best statements of the combinations, in their order: the fastest at
// 100 000 clients of the shapes tried (every block a correlated test; every
// block read once, the client by its key; by hash; blocks read once beside
// tests).
const QStringList& combinationBests()
{
    // Entry i is the best for combination i+1, as the numbered comments show. Each must return the
    // same rows as our statement for its combination; a mismatch is reported on every database and
    // makes the run exit with 1. A column written as x + 0 becomes an expression, so the engine
    // cannot use that column's index for the test, which is how these statements steer the plan.
    static const QStringList bests{
        // 1
        "select c.* from Customer c join (select distinct sd.idCust from Sdelka sd where sd.idUser is not "
        "null and sd.idSdelka_St = 2 and sd.Date_Begin >= timestamp '2025-01-01' and sd.Date_Begin < "
        "timestamp '2026-01-01') b1 on b1.idCust = c.idCust join (select distinct g.idCust from Dog g where "
        "g.Skidka = 5) b2 on b2.idCust = c.idCust where c.idUser is not null",
        // 2
        "select c.* from Customer c where c.idUser is not null and c.idSegment = 2 and c.idSegment2 = 4 and "
        "c.DateCr >= timestamp '2025-01-01' and c.DateCr < timestamp '2026-01-01' and not exists (select 1 "
        "from Loc_Kl g where g.idCust = c.idCust and g.idLocGrKl + 0 in (1, 2))",
        // 3
        "select c.* from Customer c join (select distinct l.idCust from Sales l join Tovar t on t.idTovar = "
        "l.idTovar where t.idGrTovar = 2 and l.back <> '+' and (l.idSdelka is null or l.idSdelka in (select "
        "idSdelka from Sdelka where idUser is not null))) b1 on b1.idCust = c.idCust + 0 where c.idUser is "
        "not null and c.DateCr >= timestamp '2025-01-01' and c.DateCr < timestamp '2026-01-01'",
        // 4
        "select c.* from Customer c join (select distinct sd.idCust from Sdelka sd where sd.idUser is not "
        "null and sd.idSdelka_St = 3) b1 on b1.idCust = c.idCust where c.idUser is not null and c.WWW "
        "containing \"energo\"",
        // 5
        "select c.* from Customer c where c.idUser is not null and c.idUser = 3 and c.DateCr >= timestamp "
        "'2025-01-01' and c.DateCr < timestamp '2026-01-01' and exists (select 1 from Contacts k where "
        "k.idCust = c.idCust and k.idUser is not null and k.idUser + 0 = 3)",
        // 6
        "select c.* from Customer c join (select distinct sd.idCust from Sdelka sd join (select distinct "
        "l.idSdelka from Sales l where l.idTovar = 5 and l.back <> '+') b2 on b2.idSdelka = sd.idSdelka + 0 "
        "where sd.idUser is not null and sd.idSdelka_St = 3) b1 on b1.idCust = c.idCust join (select distinct "
        "g.idCust from Dog g where g.idUser = 3 and g.Note containing \"Дилерский\") b3 on b3.idCust = "
        "c.idCust where c.idUser is not null",
        // 7
        "select c.* from Customer c where c.idUser is not null and c.idRegion = 12 and c.idSegment2 = 4 and "
        "exists (select 1 from Sdelka sd where sd.idCust = c.idCust and sd.idUser is not null and exists "
        "(select 1 from Sales l where l.idSdelka = sd.idSdelka and l.idTovar + 0 = 5 and l.back <> '+'))",
        // 8
        "select c.* from Customer c join (select distinct g.idCust from Dog g where g.idUser = 3) b1 on "
        "b1.idCust = c.idCust where c.idUser is not null and c.idPersp = 1",
        // 9
        "select c.* from Customer c where c.idUser is not null and c.Address containing \"Победы\" and "
        "c.idReklama2 = 7 and exists (select 1 from Sales l where l.idCust = c.idCust and l.Upgrade = '+' and "
        "l.back <> '+' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where idUser is "
        "not null)))",
        // 10
        "select c.* from Customer c where c.idUser is not null and c.City containing \"Аст\" and c.DateCr >= "
        "timestamp '2025-01-01' and c.DateCr < timestamp '2026-01-01' and exists (select 1 from Contacts k "
        "where k.idCust = c.idCust and k.idUser is not null and k.idUser + 0 = 3)",
        // 11
        "select c.* from Customer c where c.idUser is not null and c.Fax containing \"(71)\" and c.idCountry "
        "= 2",
        // 12
        "select c.* from Customer c join (select distinct l.idCust from Sales l join Tovar t on t.idTovar = "
        "l.idTovar where t.idGrTovar = 2 and l.idTovar = 5 and l.back <> '+' and (l.idSdelka is null or "
        "l.idSdelka in (select idSdelka from Sdelka where idUser is not null))) b1 on b1.idCust = c.idCust "
        "where c.idUser is not null and exists (select 1 from Contacts k where k.idCust = c.idCust and "
        "k.idUser is not null and k.Contact_Dep containing \"снабж\") and exists (select 1 from Sdelka sd "
        "where sd.idCust = c.idCust and sd.idUser is not null and sd.Date_End >= timestamp '2025-01-01' and "
        "sd.Date_End < timestamp '2026-01-01')",
        // 13
        "select c.* from Customer c where c.idUser is not null and c.Address containing \"Победы\" and exists "
        "(select 1 from Contacts k where k.idCust = c.idCust and k.idUser is not null and k.Contact_Phone "
        "containing \"495\") and not exists (select 1 from Gr_Kl g where g.idCust = c.idCust and g.idGrKlient "
        "+ 0 in (1, 3)) and exists (select 1 from Sdelka sd where sd.idCust = c.idCust and sd.idUser is not "
        "null and sd.idSdelka_St + 0 = 3)",
        // 14
        "select c.* from Customer c join (select distinct l.idCust from Sales l join Tovar t on t.idTovar = "
        "l.idTovar where t.idGrTovar = 2 and l.back <> '+' and l.DateReg >= timestamp '2025-01-01' and "
        "l.DateReg < timestamp '2025-04-01' and (l.idSdelka is null or l.idSdelka in (select idSdelka from "
        "Sdelka where idUser is not null))) b1 on b1.idCust = c.idCust + 0 join (select distinct sd.idCust "
        "from Sdelka sd where sd.idUser is not null and sd.idPrichina = 2) b2 on b2.idCust = c.idCust + 0 "
        "where c.idUser is not null and c.idReklama = 1",
        // 15
        "select c.* from Customer c join (select distinct sd.idCust from Sdelka sd where sd.idUser is not "
        "null and sd.idOtkaz = 6) b1 on b1.idCust = c.idCust join (select distinct g.idCust from Dog g where "
        "g.DateZakl >= timestamp '2025-01-01' and g.DateZakl < timestamp '2026-01-01') b2 on b2.idCust = "
        "c.idCust where c.idUser is not null and exists (select 1 from Sales l where l.idCust = c.idCust and "
        "l.back <> '+' and l.SerNum containing \"SN12\" and l.DateReg >= timestamp '2025-01-01' and l.DateReg "
        "< timestamp '2025-04-01' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where "
        "idUser is not null)))",
        // 16
        "select c.* from Customer c where c.idUser is not null and c.idReklama2 = 7 and exists (select 1 from "
        "Contacts k where k.idCust = c.idCust and k.idUser is not null and k.Contact_Note containing "
        "\"закуп\") and exists (select 1 from Sales l join Tovar t on t.idTovar = l.idTovar + 0 where "
        "l.idCust = c.idCust and t.idGrTovar + 0 = 2 and l.back <> '+' and (l.idSdelka is null or l.idSdelka "
        "in (select idSdelka from Sdelka where idUser is not null)))",
        // 17
        "select c.* from Customer c where c.idUser is not null and c.idRegion = 12 and exists (select 1 from "
        "Sales l where l.idCust = c.idCust and l.back <> '+' and ((l.SerNum containing \"12\") or "
        "(l.SerNumInt containing \"12\")) and (l.idSdelka is null or l.idSdelka in (select idSdelka from "
        "Sdelka where idUser is not null))) and exists (select 1 from Dog g where g.idCust = c.idCust and "
        "g.DateBegin >= timestamp '2025-01-01' and g.DateBegin < timestamp '2026-01-01')",
        // 18
        "select c.* from Customer c join (select g.idCust from Loc_Kl g where g.idLocGrKl in (1, 2) group by "
        "g.idCust having count(*) = 2) b1 on b1.idCust = c.idCust where c.idUser is not null and exists "
        "(select 1 from Contacts k where k.idCust = c.idCust and k.idUser is not null and k.Contact_Email "
        "containing \"lider\") and exists (select 1 from Sales l where l.idCust = c.idCust and l.Ucheb = '+' "
        "and l.back <> '+' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where idUser "
        "is not null)))",
        // 19
        "select c.* from Customer c where c.idUser is not null and c.idCountry = 2 and c.idReklama = 1 and "
        "exists (select 1 from Contacts k where k.idCust = c.idCust and k.idUser is not null and "
        "k.Contact_Phone containing \"495\") and 2 = (select count(*) from Gr_Kl g where g.idCust = c.idCust "
        "and g.idGrKlient + 0 in (1, 3))",
        // 20
        "select c.* from Customer c where c.idUser is not null and c.idRegion = 12 and exists (select 1 from "
        "Contacts k where k.idCust = c.idCust and k.idUser is not null and k.Contact_Phone containing "
        "\"495\") and exists (select 1 from Sales l where l.idCust = c.idCust and l.Ucheb = '+' and l.back <> "
        "'+' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where idUser is not "
        "null)))",
    };
    return bests;
}

// --- the deals list

TSdelkaSearch deals(int regim, Who who = Who::Admin)
{
    // A deals search in the given mode, with the searcher's visibility and every other filter left
    // at its default. By the captions in dealLines, modes 0, 1 and 2 are the deals, stages and
    // goods lists.
    TSdelkaSearch f;
    f.Regim = regim;
    f.Rec = visibleTo(who);
    return f;
}

QStringList dealsSql(const TSdelkaSearch& f, bool before)
{
    // The current builder reads the visibility from the filter itself.
    if (!before) return SdelkaSearchSql(f);
    // The earlier builder wants the condition as text, so the kind stored in the filter is mapped
    // back to a searcher. This gives the right text only because deals() filled Rec from the same
    // Who.
    const Who who = f.Rec.kind == TVisibility::Own ? Who::Own : f.Rec.kind == TVisibility::Otdel ? Who::Otdel : Who::Admin;
    return searchBefore::SdelkaSearchSql(f, visibility(who));
}

// Our deals list in mode 0 with no filter; callers append the where clause.
const char* const kDeals = "select c.Company, s.* from Sdelka s join Customer c on c.idCust = s.idCust";
// The goods lines with a payment in April 2025.
const char* const kPaidInApril = "select distinct l.idSdelka from (select distinct idSale from Oplata where DateOpl >= "
                                 "timestamp '2025-04-01' and DateOpl < timestamp '2025-05-01') o join Sales l on "
                                 "l.idSale = o.idSale";
// The stages list joins each deal to every one of its stages, so a deal appears once for each
// stage it has.
const char* const kStages = "select c.Company, e.*, s.* from Sdelka s join Etaps e on e.idSdelka = s.idSdelka "
                            "join Customer c on c.idCust = s.idCust";

// The deals of the distinct keys a derived table gives, read once.
QString dealsOf(const QString& derived, const QString& visible = "s.idUser is not null")
{
    // Joining through the derived table's distinct keys reads each matching deal once, by its key,
    // instead of testing every deal. The derived table must yield a column named idSdelka. visible
    // replaces the default test for a restricted searcher, for example s.idUser + 0 = 3.
    return "select c.Company, s.* from (" + derived + ") x join Sdelka s on s.idSdelka = x.idSdelka join Customer c "
           "on c.idCust = s.idCust where " + visible;
}

std::vector<Line> dealLines()
{
    std::vector<Line> lines;
    // add captures the filter by value, so the later changes to f made for the next line do not
    // reach lines already added.
    auto add = [&](const QString& caption, const TSdelkaSearch& f, const QString& best) {
        lines.push_back({caption, [f](bool before) { return dealsSql(f, before); }, best});
    };
    add("Сделки: все", deals(0), QString(kDeals) + " where s.idUser is not null");
    add("Сделки, этапы: все", deals(1), QString(kStages) + " where s.idUser is not null");
    add("Сделки, товары: все", deals(2),
        QString(kSalesSelect) + " " + kSalesFrom + " where s.idUser is not null");
    // f is reset through deals() before each line, so only the filter named in the caption differs
    // from the defaults.
    TSdelkaSearch f = deals(0);
    f.EtSdEtap = 2;
    add("Сделки: этап", f,
        dealsOf("select distinct idSdelka from Etaps where idEtap = 2"));
    f = deals(0);
    f.EtSdUser = 3;
    add("Сделки: куратор этапа", f,
        dealsOf("select distinct idSdelka from Etaps where idUser = 3"));
    f = deals(0);
    f.EtSdEtap = 4;
    // The best matches Open as a stage that has begun and is not finished: DateBegin is set and
    // DateFact is null.
    f.EtSdState = TSdelkaSearch::Open;
    add("Сделки: этап открыт", f,
        dealsOf("select distinct idSdelka from Etaps where idEtap = 4 and DateBegin is not null and DateFact is null"));
    f = deals(0);
    // The period is 1 to 30 April. The best covers it as DateOpl >= 1 April and < 1 May, reaching
    // the deals through the payments of their goods lines.
    f.SdDateColumn = TSdelkaSearch::SdOplata;
    f.SdFrom = d(2025, 4, 1);
    f.SdTo = d(2025, 4, 30);
    add("Сделки: дата оплаты", f,
        dealsOf(kPaidInApril));
    f = deals(0);
    f.IdTovar = 5;
    add("Сделки: товар", f,
        dealsOf("select distinct l.idSdelka from Tovar t join Sales l on l.idTovar = t.idTovar where t.idTovar = 5"));
    f = deals(0);
    f.IdGrTovar = 2;
    add("Сделки: группа товара", f,
        dealsOf("select distinct l.idSdelka from Tovar t join Sales l on l.idTovar = t.idTovar where t.idGrTovar = 2"));
    // Mode 2 lists goods lines, so the best keeps the goods select and joins only the deals that
    // have product 5.
    f = deals(2);
    f.IdTovar = 5;
    add("Сделки, товары: товар", f,
        QString(kSalesSelect) + " " + kSalesFrom
            + " join (select distinct l.idSdelka from Tovar t join Sales l on l.idTovar = t.idTovar where "
              "t.idTovar = 5) x on x.idSdelka = s.idSdelka where s.idUser is not null");
    // In the stages list the stage filter applies to the joined stage row itself, so only the
    // matching stages are listed, not every stage of a matching deal.
    f = deals(1);
    f.EtEtEtap = 2;
    add("Сделки, этапы: этап", f, QString(kStages) + " where s.idUser is not null and e.idEtap = 2");
    // The own-only searcher is user 3, so the best tests the curator directly.
    add("Свои: сделки: все", deals(0, Who::Own), QString(kDeals) + " where s.idUser = 3");
    f = deals(0, Who::Own);
    f.EtSdEtap = 2;
    add("Свои: сделки: этап", f,
        dealsOf("select distinct idSdelka from Etaps where idEtap = 2", "s.idUser + 0 = 3"));
    // The department's best names users 4 and 5, the list that visibleTo gives for department 2.
    f = deals(0, Who::Otdel);
    f.SdDateColumn = TSdelkaSearch::SdOplata;
    f.SdFrom = d(2025, 4, 1);
    f.SdTo = d(2025, 4, 30);
    add("Отдел: сделки: дата оплаты", f,
        dealsOf(kPaidInApril, "s.idUser + 0 in (4, 5)"));
    // Status and start period are both tested on the deal row itself, so this best needs no
    // derived table.
    f = deals(0);
    f.IdSdelkaSt = 2;
    f.SdFrom = d(2025, 1, 1);
    f.SdTo = d(2025, 12, 31);
    add("Сделки: статус и начало", f,
        QString(kDeals) + " where s.idUser is not null and s.idSdelka_St = 2 and s.Date_Begin >= timestamp "
                          "'2025-01-01' and s.Date_Begin < timestamp '2026-01-01'");
    return lines;
}

// --- the calendar and the reminder

std::vector<Line> historyLines()
{
    std::vector<Line> lines;
    // Calendar lines run the earlier builder with kAll and the current one with a default
    // visibility. f is captured by value, so the changes made to f between calls give each line
    // its own filter.
    auto calendar = [&](const QString& caption, const TCalendarFilter& f, const QString& best) {
        lines.push_back({caption,
                         [f](bool before) {
                             return before ? searchBefore::CalendarSql(kAll, f) : CalendarSql({}, f);
                         },
                         best});
    };
    // Every calendar best starts with this text and appends its own date range, filters and order;
    // the company is read by key for each history row.
    const char* select = "select h.*, (select Company from Customer where idCust = h.idCust) as Company from "
                         "history h where h.idUser is not null and ";
    TCalendarFilter f;
    // One day: from and to are both 12 January 2026, which the best covers as DateCr from that day
    // up to the next.
    f.from = f.to = d(2026, 1, 12);
    // Curator 3; the best tests it as h.idUser + 0 = 3, next to the idUser is not null in the
    // shared text.
    f.idUser = 3;
    calendar("Календарь: день, планы куратора", f,
             QString(select) + "h.DateCr >= timestamp '2026-01-12' and h.DateCr < timestamp '2026-01-13' and "
                               "h.History = '-' and h.idUser + 0 = 3 order by h.Prior, h.DateCr");
    // from and to widen to January while idUser stays 3 from the previous line. The best for show
    // 2 has no History = '-' test, unlike the day line's best.
    f.from = d(2026, 1, 1);
    f.to = d(2026, 1, 31);
    f.show = 2;
    calendar("Календарь: месяц, всё куратора", f,
             QString(select) + "h.DateCr >= timestamp '2026-01-01' and h.DateCr < timestamp '2026-02-01' and "
                               "h.idUser + 0 = 3 order by h.Prior, h.DateCr");
    // idUser -1 removes the curator test from the best, type 2 is added, and show 1 brings back
    // History = '-'. The January range is kept from the previous line.
    f.idUser = -1;
    f.idHistType = 2;
    f.show = 1;
    calendar("Календарь: месяц, планы типа", f,
             QString(select) + "h.DateCr >= timestamp '2026-01-01' and h.DateCr < timestamp '2026-02-01' and "
                               "h.History = '-' and h.idHistType + 0 = 2 order by h.Prior, h.DateCr");
    lines.push_back({"Будильник",
                     [](bool before) {
                         // The reminder statement comes as lines with parameters. They are joined
                         // so the parameters can be replaced by literals, letting the statement
                         // run without binding and be compared with the best.
                         QString sql = (before ? searchBefore::kBudilSql : BudilSql()).join("\n");
                         // :idUser becomes 3 and :DateCr becomes noon on 12 January 2026, the same
                         // values the best has in its text.
                         sql.replace(":idUser", "3").replace(":DateCr", "timestamp '2026-01-12 12:00:00'");
                         return QStringList{sql};
                     },
                     "select (select company from customer where idCust = h.idCust) as Company, h.* from history "
                     "h where h.idUser = 3 and h.history = '-' and h.budil = '+' and h.DateCr + 0 < timestamp "
                     "'2026-01-12 12:00:00'"});
    return lines;
}

std::vector<Line> allLines()
{
    std::vector<Line> lines;
    // One line per criterion used alone, in table order, with the administrator's visibility.
    for (const Criterion& c : criteria()) {
        // A fresh input for each criterion, so no field from an earlier criterion carries over;
        // the lambda keeps its own copy of the input.
        TKlientQueryInput in;
        c.set(in);
        lines.push_back({QString("Клиенты: ") + c.caption, [in](bool before) { return clientSql(in, before); },
                         QString::fromUtf8(c.best)});
    }
    const auto combos = combinations();
    for (size_t i = 0; i < combos.size(); ++i) {
        TKlientQueryInput in;
        QStringList captions;
        // The picked criteria run in turn on one input; their inputs bits keep any two of them
        // from writing the same field.
        for (int k : combos[i]) {
            criteria()[size_t(k)].set(in);
            captions << criteria()[size_t(k)].caption;
        }
        // A combination without a matching entry gets an empty best and is timed alone.
        const QString best = i < size_t(combinationBests().size()) ? combinationBests()[qsizetype(i)] : QString();
        // Combinations are numbered from 1, like the comments in combinationBests().
        lines.push_back({QString("Сочетание %1: ").arg(i + 1) + captions.join(" + "),
                         [in](bool before) { return clientSql(in, before); }, best});
    }
    // Lines for searchers other than the administrator. set may be empty, and then only the
    // visibility restricts the clients.
    const auto restricted = [&](const QString& caption, Who who, const std::function<void(TKlientQueryInput&)>& set,
                                const QString& best) {
        TKlientQueryInput in;
        if (set) set(in);
        lines.push_back({caption, [in, who](bool before) { return clientSql(in, before, who); }, best});
    };
    restricted("Отдел: клиенты: все", Who::Otdel, {}, "select c.* from Customer c where c.idUser in (4, 5)");
    restricted("Отдел: клиенты: тип сделки", Who::Otdel, [](auto& in) { in.idSdType = 3; },
               "select c.* from Customer c join (select distinct idCust from Sdelka where idUser in (4, 5) and "
               "idSdelkaType + 0 = 3) x on x.idCust = c.idCust where c.idUser + 0 in (4, 5)");
    restricted("Отдел: клиенты: телефон", Who::Otdel, [](auto& in) { in.phone = "495"; },
               "select c.* from Customer c join (select distinct idCust from Contacts where idUser in (4, 5) and "
               "Contact_Phone containing '495') x on x.idCust = c.idCust where c.idUser + 0 in (4, 5)");
    restricted("Свои: клиенты: все", Who::Own, {}, "select c.* from Customer c where c.idUser = 3");
    restricted("Свои: клиенты: тип сделки", Who::Own, [](auto& in) { in.idSdType = 3; },
               "select c.* from Customer c join (select distinct idCust from Sdelka where idUser = 3 and "
               "idSdelkaType = 3) x on x.idCust = c.idCust where c.idUser = 3");
    // The own-only best also restricts the deal subselect to curator 3, so goods lines that belong
    // to another user's deal are left out.
    restricted("Свои: клиенты: товар", Who::Own, [](auto& in) { in.idTovar = 5; },
               "select c.* from Customer c join (select distinct idCust from Sales l where l.idTovar = 5 and l.back "
               "<> '+' and (l.idSdelka is null or l.idSdelka in (select idSdelka from Sdelka where idUser + 0 = 3))) "
               "x on x.idCust = c.idCust where c.idUser = 3");
    // The table order is criteria, combinations, restricted searchers, deals, then the calendar
    // and reminder.
    for (Line& l : dealLines()) lines.push_back(std::move(l));
    for (Line& l : historyLines()) lines.push_back(std::move(l));
    return lines;
}

// --- measuring

// The rows a statement returns, as a count and an order-free digest of every value.
struct Rows {
    // -1 until rowsOf fetches. rowsOf sets it to 0 first, so an empty result gives a count of 0
    // and the digest "0/0".
    long count = -1;
    // The text "sum/sum of squares" of the row hashes.
    QByteArray digest;
};

// Opens its own connection and reads every row in one transaction, apart from the timed runs. It
// is called twice per line, once for ours and once for the best, and has no time limit.
Rows rowsOf(const fw::ConnectParams& p, const QString& sql)
{
    fw::Database db(p);
    db.connect();
    Rows r;
    r.count = 0;
    std::map<QByteArray, long> seen;   // summed hashes would miss a swapped pair only by accident
    quint64 sum = 0, sumSq = 0;
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, sql);
        s.execute(tr);
        while (s.fetch()) {
            // Each row gets its own MD5 over its values in column order.
            QCryptographicHash h(QCryptographicHash::Md5);
            for (int i = 0; i < s.columnCount(); ++i) {
                const fw::Value v = s.value(i);
                // A null is hashed as a marker that differs from the text "null", and every value
                // is followed by a zero byte, so the rows ("ab","c") and ("a","bc") hash
                // differently.
                h.addData(v.isNull() ? QByteArray("\x01null") : v.asString().toUtf8());
                h.addData(QByteArray(1, '\0'));
            }
            const QByteArray row = h.result();
            quint64 x = 0;
            // The first eight bytes of the hash, high byte first, make a 64-bit number.
            for (int i = 0; i < 8; ++i) x = (x << 8) | quint8(row[i]);
            // Sums do not depend on row order, so the same rows in any order give the same digest;
            // both sums wrap modulo 2^64. The sum of squares separates sets that plain sums would
            // match: {1,4} and {2,3} both sum to 5, but their squares sum to 17 and 13.
            sum += x;
            sumSq += x * x;
            ++r.count;
        }
    });
    r.digest = QByteArray::number(sum) + "/" + QByteArray::number(sumSq);
    return r;
}

double limitMs()
{
    // qEnvironmentVariableIntValue returns 0 when the variable is unset or not a number, so unset,
    // zero, negative or unreadable values fall back to 120 s; a value of 30 gives 30000 ms.
    const int s = qEnvironmentVariableIntValue("BRONTAL_BENCH_LIMIT");
    return 1000.0 * (s > 0 ? s : 120);
}

// The bare fetch of a statement; a negative time: stopped at the limit.
double fetchMs(const fw::ConnectParams& p, const QString& sql, double limit, long* rows = nullptr)
{
    // The statement is encoded for the fetch loop and passed as a one-element array.
    const QByteArray text = fw::encodeSql(sql);
    const char* statements[] = {text.constData()};
    floor_run run{};
    // Connects with the path, user and password from the params and the character set NONE; run
    // receives the time, the row count or the error text.
    const int r = floor_fetch_within(QFile::encodeName(p.path).constData(), p.user.toUtf8().constData(),
                                     p.password.toUtf8().constData(), "NONE", statements, 1, limit, &run);
    // -2 is the stopped case. The time so far is returned negated so callers can tell it apart
    // from a finished run.
    if (r == -2) return -run.ms;
    // Any other failure prints the error and the statement and ends the whole program with status
    // 1, before any table is printed.
    if (r != 0) {
        std::fprintf(stderr, "bench_search: %s\n%s\n", run.error, sql.toUtf8().constData());
        std::exit(1);
    }
    // rows is written only on success, so a stopped run leaves the caller's count as it was.
    if (rows) *rows = run.rows;
    return run.ms;
}

// The plan the engine chooses for the statement, on one line.
QString planOf(const fw::ConnectParams& p, const QString& sql)
{
    QProcess isql;
    // The flags are quiet mode, the credentials, the character set NONE and the database path.
    isql.start("isql-fb", {"-q", "-user", p.user, "-password", p.password, "-ch", "NONE", p.path});
    // SET PLANONLY ON makes isql print the plan without executing the statement, so a slow
    // statement costs nothing here.
    isql.write(fw::encodeSql("SET SQL DIALECT 1;\nSET PLANONLY ON;\n" + sql + ";\n"));
    isql.closeWriteChannel();
    // Waits without any timeout.
    isql.waitForFinished(-1);
    QStringList plans;
    // Only lines starting with PLAN are kept, so a statement with several parts gives several
    // plans joined by spaces.
    for (const QString& line : QString::fromLatin1(isql.readAllStandardOutput()).split('\n'))
        if (line.trimmed().startsWith("PLAN")) plans << line.trimmed();
    return plans.join(" ");
}

// One cell group: our time, the best's and isql-fb's medians, and our rows, for one line on one
// database.
struct Measure {
    double ours = 0;    // negative: stopped after that long
    // -1 means not timed, shown as "-".
    double best = -1;
    double isql = -1;
    // The row count from our last completed run.
    long rows = -1;
};

QString seconds(double ms)
{
    // For example, -120000 prints "stopped after 120 s" and 1500 prints "1.500".
    if (ms < 0) return QString("stopped after %1 s").arg(-ms / 1000.0, 0, 'f', 0);
    return QString::number(ms / 1000.0, 'f', 3);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool before = false;
    bool printSql = false;   // only print our statements
    QString only;
    QStringList paths;
    // Any argument that is not a recognized option is taken as a database path, in the order
    // given. The growth column and the plan depend on that order, smallest first.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--before") before = true;
        else if (a == "--sql") printSql = true;
        else if (a == "--only" && i + 1 < argc) only = QString::fromLocal8Bit(argv[++i]);
        else paths << a;
    }
    // With --sql no database is opened. Each statement is printed under its caption and followed
    // by a line holding a semicolon.
    if (printSql) {
        for (const Line& l : allLines())
            if (only.isEmpty() || l.caption.contains(only))
                std::printf("-- %s\n%s\n;\n", l.caption.toUtf8().constData(), l.ours(before).join("\n").toUtf8().constData());
        return 0;
    }
    // Without databases to time, exits with status 2.
    if (paths.isEmpty()) {
        std::fprintf(stderr, "usage: bench_search [--before] [--only TEXT] DATABASE...\n");
        return 2;
    }
    std::vector<Line> lines = allLines();
    // --only keeps the lines whose caption contains the text, matched case-sensitively.
    if (!only.isEmpty())
        lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const Line& l) { return !l.caption.contains(only); }),
                    lines.end());

    // Set when any line's best returns other rows. The run still finishes and prints the table,
    // then exits with 1.
    bool differ = false;
    // table[i][s] holds line i on database s.
    std::vector<std::vector<Measure>> table(lines.size(), std::vector<Measure>(size_t(paths.size())));
    std::vector<QString> plans(lines.size());
    try {
        for (qsizetype s = 0; s < paths.size(); ++s) {
            const fw::ConnectParams params = bench::params(paths[s]);
            std::fprintf(stderr, "bench_search: %s\n", paths[s].toUtf8().constData());
            for (size_t i = 0; i < lines.size(); ++i) {
                const QString ours = lines[i].ours(before).join("\n");
                const QString& best = lines[i].best;
                Measure& m = table[i][size_t(s)];
                // A statement that cannot finish in time is timed once.
                std::vector<double> a, b, c;
                bool stopped = false;
                // Each run fetches ours, then the best and then isql-fb, so all three are timed
                // the same number of times, one of each per run.
                for (int r = 0; r < bench::runs() && !stopped; ++r) {
                    // With --before the limit from BRONTAL_BENCH_LIMIT is passed; otherwise 0 is
                    // passed. Our row count comes from here.
                    const double t = fetchMs(params, ours, before ? limitMs() : 0, &m.rows);
                    a.push_back(t);
                    // A stopped run ends the loop, so no more runs of this line happen on this
                    // database.
                    stopped = t < 0;
                    if (!best.isEmpty()) {
                        b.push_back(fetchMs(params, best, 0));
                        c.push_back(bench::isqlMs(params, {best}));
                    }
                }
                // A stopped line reports the negative time of its last run in place of a median.
                m.ours = stopped ? a.back() : bench::median(a);
                if (!b.empty()) {
                    m.best = bench::median(b);
                    m.isql = bench::median(c);
                }
                // Rows are compared only for the current statements: with --before a statement may
                // run up to the limit, and rowsOf has none.
                if (!before && !best.isEmpty()) {
                    const Rows x = rowsOf(params, ours), y = rowsOf(params, best);
                    // Both the count and the digest must agree; the message shows the two counts.
                    if (x.count != y.count || x.digest != y.digest) {
                        std::fprintf(stderr, "bench_search: %s: the best statement returns other rows (%ld, %ld)\n",
                                     lines[i].caption.toUtf8().constData(), x.count, y.count);
                        differ = true;
                    }
                }
                // Plans are taken only on the last database, the largest when the paths are given
                // smallest first.
                if (s == paths.size() - 1) plans[i] = planOf(params, ours);
                // Progress goes to stderr, leaving stdout for the table alone.
                std::fprintf(stderr, "  %s: %s / %s\n", lines[i].caption.toUtf8().constData(),
                             seconds(m.ours).toUtf8().constData(), seconds(m.best).toUtf8().constData());
            }
        }
    } catch (const fw::Error& e) {
        std::fprintf(stderr, "bench_search: %s\n", e.message().toUtf8().constData());
        return 1;
    }

    // One line per statement: each size's times and ratio, the rows, the growth, the plan.
    QStringList head{"statement, " + bench::engine(paths.first()) + (before ? ", as built before" : "")};
    // Each database adds four columns: our time, the best's time, their ratio and isql-fb's time.
    for (const QString& p : paths) {
        // The client count: the largest number in the file's name.
        qlonglong size = 0;
        // Only the file name after the last slash is searched; without a slash, lastIndexOf gives
        // -1 and the whole path is searched. The largest number wins, so demo2_50000.fdb gives
        // 50000.
        auto numbers = QRegularExpression("\\d+").globalMatch(p.mid(p.lastIndexOf('/') + 1));
        while (numbers.hasNext()) size = std::max(size, numbers.next().captured().toLongLong());
        head << QString::number(size) + " ours" << "best" << "ours/best" << "isql-fb";
    }
    head << "rows" << "growth ours (best)" << "plan (ours, largest)";
    // Each line starts with SEARCH| and separates cells with |, so the table can be picked out of
    // other output.
    std::printf("SEARCH|%s\n", head.join('|').toUtf8().constData());
    for (size_t i = 0; i < lines.size(); ++i) {
        QStringList cells{lines[i].caption};
        QStringList rows;
        for (const Measure& m : table[i]) {
            // The ratio is "-" when the best was not timed, took zero, or ours was stopped; 0.300
            // s against 0.100 s gives 3.00.
            cells << seconds(m.ours) << (m.best < 0 ? "-" : seconds(m.best))
                  << (m.best <= 0 || m.ours < 0 ? "-" : QString::number(m.ours / m.best, 'f', 2))
                  << (m.isql < 0 ? "-" : seconds(m.isql));
            // One count per database, joined by "/", for example 120/1200/12000.
            rows << QString::number(m.rows);
        }
        cells << rows.join("/");
        // Growth needs at least three databases and compares the last two; with three, that is the
        // second to the third. For example, 0.200 s rising to 0.900 s gives 4.50. A stopped or
        // untimed side gives "-".
        if (table[i].size() >= 3) {
            const Measure& m2 = table[i][table[i].size() - 2];
            const Measure& m3 = table[i].back();
            const auto growth = [](double a, double b) { return a > 0 && b > 0 ? QString::number(b / a, 'f', 2) : QString("-"); };
            cells << growth(m2.ours, m3.ours) + " (" + growth(m2.best, m3.best) + ")";
        } else {
            cells << "-";
        }
        cells << plans[i];
        std::printf("SEARCH|%s\n", cells.join('|').toUtf8().constData());
    }
    std::fflush(stdout);
    // Exits with 1 when any best returned other rows, otherwise with 0.
    return differ ? 1 : 0;
}
