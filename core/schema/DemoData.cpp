/*
 * Fills a database with generated demo data that can be reproduced from a seed. DemoFiller reads
 * each table's highest key, writes the reference lists in one transaction, then writes clients
 * with their contacts, history, contracts, group memberships, sales and deals in batched
 * transactions, and finally advances the key generators past the keys it used. PaymentFiller adds
 * many fully paid deals with instalment payments to a random quarter of the clients already
 * present. Both assign keys themselves from counters and take every random choice from Rng.
 * Because dates are counted from kToday, the same seed over the same starting data writes the same
 * rows.
 */
#include "DemoData.h"
#include "DemoWords.h"

#include "db/Indexes.h"
#include "db/Statement.h"

#include <QDateTime>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace schema {

using fw::Currency;
using fw::Value;

namespace {

// splitmix64, written out so that a seed gives the same stream with any
// compiler and standard library.
class Rng {
public:
    // The whole state is one 64-bit word, so a seed fully fixes the stream.
    explicit Rng(quint64 seed) : state_(seed) {}
    quint64 next()
    {
        // Each call advances the state by a fixed step and then scrambles it, so the n-th output
        // depends only on the seed and n.
        quint64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both bounds are included: between(1, 100) yields 1 to 100. hi must be at least lo, because
    // for hi = lo - 1 the modulus is zero.
    int between(int lo, int hi) { return lo + int(next() % quint64(hi - lo + 1)); }
    // chance(45) is true for 45 of the 100 possible draws.
    bool chance(int percent) { return between(1, 100) <= percent; }
    // The vector must not be empty, since an empty one reaches between(0, -1).
    template <class T> const T& pick(const std::vector<T>& v) { return v[size_t(between(0, int(v.size()) - 1))]; }
    QString word(const std::vector<const char*>& v) { return QString::fromUtf8(pick(v)); }
    // A time of day on d between the hours, the minutes as given by the stream.
    QDateTime during(QDate d, int fromHour, int toHour)
    {
        const int hour = between(fromHour, toHour);
        const int minute = between(0, 59);
        return QDateTime(d, QTime(hour, minute));
    }
    QString digits(int n)
    {
        QString s;
        // Each digit is a separate draw, and leading zeros stay because the result is text.
        for (int i = 0; i < n; ++i) s += QChar('0' + between(0, 9));
        return s;
    }

private:
    quint64 state_;
};

// Dates hang off a fixed day, not the clock, so that a seed always gives the same rows.
const QDate kToday(2026, 1, 12);
// Contract discounts, each equally likely.
const std::vector<int> kDiscounts{0, 3, 5, 10};

// With no hour given, the time is midnight.
QDateTime at(QDate d, int hour = 0, int minute = 0) { return QDateTime(d, QTime(hour, minute)); }
// Flag columns hold + for yes and - for no.
Value flag(bool yes) { return Value(yes ? "+" : "-"); }
Value money(int whole) { return Value(Currency::fromInt(whole)); }

// One prepared insert, executed once per row in the batch's transaction.
class Insert {
public:
    // The columns {"IDOTDEL", "OTDEL"} give the statement insert into OTDEL (IDOTDEL, OTDEL)
    // values (:IDOTDEL, :OTDEL).
    Insert(fw::Database& db, const QString& table, const QStringList& columns)
        : statement_(db, QString("insert into %1 (%2) values (:%3)")
                             .arg(table, columns.join(", "), columns.join(", :"))),
          columns_(int(columns.size()))
    {
    }
    // Values bind by position, in the order of the constructor's columns; a count that differs
    // throws before anything runs.
    void operator()(fw::Transaction& tr, const std::vector<Value>& values)
    {
        if (int(values.size()) != columns_) throw fw::Error("Demo insert with a wrong number of values");
        int i = 0;
        for (const Value& v : values) statement_.setParam(i++, v);
        statement_.execute(tr);
    }

private:
    fw::Statement statement_;
    int columns_;
};

// The tables the demo writes with keys of its own, and their key columns.
const std::vector<std::pair<const char*, const char*>> kKeys{
    {"OTDEL", "IDOTDEL"}, {"USERS", "IDUSER"}, {"PRAVA", "IDPRAVA"}, {"COUNTRY", "IDCOUNTRY"},
    {"DISTRICT", "IDDISTRICT"}, {"REGION", "IDREGION"}, {"SEGMENTT", "IDSEGMENT"}, {"SEGMENTT2", "IDSEGMENT2"},
    {"REKLAMA", "IDREKLAMA"}, {"REKLAMA2", "IDREKLAMA2"}, {"PRICHINA", "IDPRICHINA"},
    {"PRICHINA2", "IDPRICHINA2"}, {"SDELKATYPE", "IDSDELKATYPE"}, {"OTKAZ", "IDOTKAZ"},
    {"HISTTYPE", "IDHISTTYPE"}, {"ETAP", "IDETAP"}, {"GRTOVAR", "IDGRTOVAR"}, {"TOVAR", "IDTOVAR"},
    {"GRKLIENT", "IDGRKLIENT"}, {"LOCGRKL", "IDLOCGRKL"}, {"CUSTOMER", "IDCUST"}, {"CONTACTS", "IDCONTACTS"},
    {"HISTORY", "IDHIST"}, {"DOG", "IDDOG"}, {"GR_KL", "IDGR_KL"}, {"LOC_KL", "IDLOC_KL"},
    {"SALES", "IDSALE"}, {"OPLATA", "IDOPLATA"}, {"SDELKA", "IDSDELKA"}, {"ETAPS", "IDETAPS"}};

// A second of 0 stands for the first level alone, with no child.
struct Pair { int first; int second; };           // a first-level key and one of its children
// def points at the region's entry in demo::regions(), which supplies its cities and phone code.
struct RegionRef { int id; int country; const demo::Region* def; };
struct GoodsRef { int id; Currency price; };
// The refusals are the keys of the OTKAZ rows written under this deal type.
struct DealTypeRef { int id; std::vector<int> refusals; };
// Keys of the LOCGRKL rows owned by this user; client memberships pick from them.
struct UserRef { int id; std::vector<int> personalGroups; };

class DemoFiller {
public:
    DemoFiller(fw::Database& db, quint32 seed) : db_(db), rng_(seed) {}

    // Progress is reported after each commit with the clients written so far and the total. For
    // zero clients no batch runs and no progress is reported, but the generators are still caught
    // up.
    void run(int clients, const DemoProgress& progress)
    {
        // Each counter starts one past the table's highest key, 1 for an empty table: a maximum of
        // 40 makes the next key 41.
        for (const auto& [table, keyColumn] : kKeys)
            nextKey_[table] = db_.selectValue(QString("select coalesce(max(%1), 0) from %2").arg(keyColumn, table))
                                  .asInt() + 1;

        // The reference lists are committed before any client, and the client rows use the keys
        // recorded here.
        db_.withTransaction([this](fw::Transaction& tr) { writeReferenceLists(tr); });

        prepareClientInserts();
        constexpr int kBatch = 500;   // about 6500 rows per transaction
        // A batch holds at most kBatch clients, so 1200 clients run as 500, 500 and 200.
        for (int done = 0; done < clients;) {
            const int n = std::min(kBatch, clients - done);
            fw::Transaction tr(db_);
            tr.start();
            for (int i = 0; i < n; ++i) writeClient(tr);
            tr.commit();
            done += n;
            if (progress) progress(done, clients);
        }
        catchUpGenerators();
    }

private:
    // This returns the next key of the table and advances its counter.
    int key(const char* table) { return nextKey_[table]++; }

    // The key providers must not hand out what the demo wrote with its own keys.
    void catchUpGenerators()
    {
        for (const auto& [table, next] : nextKey_) {
            const QString gen = "GEN_" + table;
            const qint64 current = db_.selectValue(QString("select gen_id(%1, 0) from rdb$database").arg(gen)).asInt64();
            // Example: a counter at 101 with the generator at 40 advances the generator by 60, to
            // 100, the last key used. A generator already past the counter is left alone.
            if (next - 1 > current)
                db_.selectValue(QString("select gen_id(%1, %2) from rdb$database").arg(gen).arg(next - 1 - current));
        }
    }

    void writeReferenceLists(fw::Transaction& tr)
    {
        Insert otdel(db_, "OTDEL", {"IDOTDEL", "OTDEL"});
        // Department keys follow the order of demo::departments(), which lets a demo user point to
        // a department by its 1-based number.
        std::vector<int> departments;
        for (const char* name : demo::departments()) {
            departments.push_back(key("OTDEL"));
            otdel(tr, {departments.back(), name});
        }

        // Every right of the administrator except the administration of the system itself.
        std::vector<int> rights;
        {
            fw::Statement s(db_, "select IDPRAVO from PRAVA where IDUSER = 0 and IDPRAVO not in (1044, 1045, 1046) order by IDPRAVO");
            s.execute(tr);
            while (s.fetch()) rights.push_back(s.value(0).asInt());
        }
        Insert user(db_, "USERS", {"IDUSER", "IDOTDEL", "NAME", "PASS", "EMAIL"});
        Insert prava(db_, "PRAVA", {"IDPRAVA", "IDUSER", "IDPRAVO"});
        for (const demo::User& u : demo::users()) {
            // Every demo user gets the same set of right codes, each row under its own PRAVA key.
            users_.push_back({key("USERS"), {}});
            user(tr, {users_.back().id, departments[size_t(u.department - 1)], u.name, "", u.email});
            for (int code : rights) prava(tr, {key("PRAVA"), users_.back().id, code});
        }

        Insert country(db_, "COUNTRY", {"IDCOUNTRY", "COUNTRY"});
        std::vector<int> countries;
        for (const char* name : demo::countries()) {
            countries.push_back(key("COUNTRY"));
            country(tr, {countries.back(), name});
        }
        Insert district(db_, "DISTRICT", {"IDDISTRICT", "DISTRICT"});
        std::vector<int> districts;
        for (const char* name : demo::districts()) {
            districts.push_back(key("DISTRICT"));
            district(tr, {districts.back(), name});
        }
        Insert region(db_, "REGION", {"IDREGION", "IDCOUNTRY", "IDDISTRICT", "REGION"});
        for (const demo::Region& r : demo::regions()) {
            // Countries and districts are referenced by 1-based number; a district of 0 means none
            // and is written as 0.
            const int country = countries[size_t(r.country - 1)];
            regions_.push_back({key("REGION"), country, &r});
            region(tr, {regions_.back().id, country, r.district ? districts[size_t(r.district - 1)] : 0, r.name});
        }

        // The pairs are kept, because client rows and deals pick from them.
        segments_ = writeTwoLevel(tr, demo::segments(), "SEGMENTT", "IDSEGMENT", "SEGMENTT2", "IDSEGMENT2");
        advertising_ = writeTwoLevel(tr, demo::advertising(), "REKLAMA", "IDREKLAMA", "REKLAMA2", "IDREKLAMA2");
        reasons_ = writeTwoLevel(tr, demo::reasons(), "PRICHINA", "IDPRICHINA", "PRICHINA2", "IDPRICHINA2");

        Insert dealType(db_, "SDELKATYPE", {"IDSDELKATYPE", "SDELKATYPE"});
        Insert refusal(db_, "OTKAZ", {"IDOTKAZ", "IDSDELKATYPE", "OTKAZ"});
        for (const demo::TwoLevel& t : demo::dealTypes()) {
            DealTypeRef ref{key("SDELKATYPE"), {}};
            dealType(tr, {ref.id, t.name});
            for (const char* name : t.children) {
                ref.refusals.push_back(key("OTKAZ"));
                refusal(tr, {ref.refusals.back(), ref.id, name});
            }
            dealTypes_.push_back(ref);
        }

        Insert histType(db_, "HISTTYPE", {"IDHISTTYPE", "HISTTYPE"});
        for (const char* name : demo::historyTypes()) {
            historyTypes_.push_back(key("HISTTYPE"));
            histType(tr, {historyTypes_.back(), name});
        }
        Insert etap(db_, "ETAP", {"IDETAP", "ETAP"});
        for (const char* name : demo::stages()) {
            stages_.push_back(key("ETAP"));
            etap(tr, {stages_.back(), name});
        }

        Insert grTovar(db_, "GRTOVAR", {"IDGRTOVAR", "GRTOVAR"});
        Insert tovar(db_, "TOVAR", {"IDTOVAR", "IDGRTOVAR", "TOVAR", "PRICE"});
        for (const demo::GoodsGroup& g : demo::goodsGroups()) {
            const int group = key("GRTOVAR");
            grTovar(tr, {group, g.name});
            for (const demo::Goods& item : g.goods) {
                // The price is kept next to the key, because deal lines compute their sums from
                // it.
                goods_.push_back({key("TOVAR"), Currency::fromInt(item.price)});
                tovar(tr, {goods_.back().id, group, item.name, goods_.back().price});
            }
        }

        Insert grKlient(db_, "GRKLIENT", {"IDGRKLIENT", "GRKLIENT"});
        for (const char* name : demo::globalGroups()) {
            globalGroups_.push_back(key("GRKLIENT"));
            grKlient(tr, {globalGroups_.back(), name});
        }
        Insert locGrKl(db_, "LOCGRKL", {"IDLOCGRKL", "LOCGRKL", "IDUSER"});
        // Each user gets every personal group name, under keys of their own.
        for (UserRef& u : users_)
            for (const char* name : demo::personalGroups()) {
                u.personalGroups.push_back(key("LOCGRKL"));
                locGrKl(tr, {u.personalGroups.back(), name, u.id});
            }

        // This name is also written as the selling company on every sale.
        company_ = "ООО \"Стриж\"";
        // The statement has no where clause, so every row of VER receives these settings.
        fw::Statement settings(db_, "update VER set COMPANY = :COMPANY, VALUTA1 = :VALUTA1, VALUTA2 = :VALUTA2,"
                                    " PRIZNAK1 = :PRIZNAK1, PRIZNAK2 = :PRIZNAK2, COUNTRYCODE = :COUNTRYCODE,"
                                    " CITYCODE = :CITYCODE");
        settings.setParam("COMPANY", company_);
        settings.setParam("VALUTA1", "руб.");
        settings.setParam("VALUTA2", "у.е.");
        settings.setParam("PRIZNAK1", "Обучение");
        settings.setParam("PRIZNAK2", "Обновление");
        settings.setParam("COUNTRYCODE", "7");
        settings.setParam("CITYCODE", "495");
        settings.execute(tr);
    }

    // A first level and its children; the pairs are what a client row may hold.
    std::vector<Pair> writeTwoLevel(fw::Transaction& tr, const std::vector<demo::TwoLevel>& list,
                                    const char* table, const char* keyColumn,
                                    const char* childTable, const char* childKey)
    {
        // Each level's name column has the table's own name, and the child rows hold the parent's
        // key column. A first level with two children yields {id, 0}, {id, c1} and {id, c2}.
        Insert first(db_, table, {keyColumn, table});
        Insert second(db_, childTable, {childKey, keyColumn, childTable});
        std::vector<Pair> pairs;
        for (const demo::TwoLevel& t : list) {
            const int id = key(table);
            first(tr, {id, t.name});
            pairs.push_back({id, 0});
            for (const char* name : t.children) {
                pairs.push_back({id, key(childTable)});
                second(tr, {pairs.back().second, id, name});
            }
        }
        return pairs;
    }

    void prepareClientInserts()
    {
        // The statements are prepared once and reused in every batch, each execution taking the
        // batch's transaction. They are optional members because they are built only after the
        // reference lists are written.
        customer_.emplace(db_, "CUSTOMER", QStringList{"IDCUST", "IDUSER", "DATECR", "COMPANY", "FAX", "ADDRESS",
                                                       "CITY", "IDREGION", "IDCOUNTRY", "IDREKLAMA", "IDSEGMENT",
                                                       "POLZOV", "REGPOLZOV", "OTHER", "IDREKLAMA2", "IDSEGMENT2",
                                                       "IDPERSP", "WWW"});
        contact_.emplace(db_, "CONTACTS", QStringList{"IDCONTACTS", "CONTACT_NAME", "CONTACT_TITLE", "CONTACT_DEP",
                                                      "CONTACT_PHONE", "CONTACT_EMAIL", "IDCUST", "IDUSER", "DATECR",
                                                      "CONTACT_NOTE"});
        history_.emplace(db_, "HISTORY", QStringList{"IDHIST", "IDCUST", "IDUSER", "DATECR", "HISTORY", "NOTE",
                                                     "ACCESS", "PRIOR", "BUDIL", "IDHISTTYPE", "IDCONTACTS"});
        // FILEPATH is left out: format 6 has no such column.
        contract_.emplace(db_, "DOG", QStringList{"IDDOG", "DATEBEGIN", "DATEEND", "NOTE", "DOGNUMBER", "DATEZAKL",
                                                  "IDCUST", "IDUSER", "ACCESS", "SKIDKA"});
        globalMember_.emplace(db_, "GR_KL", QStringList{"IDGR_KL", "IDCUST", "IDGRKLIENT"});
        personalMember_.emplace(db_, "LOC_KL", QStringList{"IDLOC_KL", "IDCUST", "IDLOCGRKL"});
        sale_.emplace(db_, "SALES", QStringList{"IDSALE", "IDCUST", "IDUSER", "SALESCOMPANY", "DATEREG", "KOLVO",
                                                "IDTOVAR", "SERNUM", "ACCESS", "UPGRADE", "UCHEB", "NOTE", "DATECR",
                                                "SUMMADP", "SUMMADF", "SUMMARP", "SUMMARF", "KURS", "IDSDELKA",
                                                "SERNUMINT", "BACK"});
        payment_.emplace(db_, "OPLATA", QStringList{"IDOPLATA", "IDSALE", "IDUSER", "ACCESS", "DATECR", "DATEOPL",
                                                    "SUMMAD", "SUMMAR", "KURS"});
        deal_.emplace(db_, "SDELKA", QStringList{"IDSDELKA", "IDCUST", "IDUSER", "DATE_BEGIN", "DATE_END",
                                                 "IDSDELKA_ST", "OPLATDP", "OPLATRP", "OPLATDF", "OPLATRF", "NOTE",
                                                 "IDOTKAZ", "IDETAP", "NOSCHET", "NONAKL", "NOSCHETF", "DATESCHET",
                                                 "DATENAKL", "DATESCHETF", "NAME", "IDPRICHINA", "IDPRICHINA2",
                                                 "IDSDELKATYPE", "DATECR", "IDDOG", "ACCESS"});
        stage_.emplace(db_, "ETAPS", QStringList{"IDETAPS", "IDSDELKA", "IDUSER", "DATEPLAN", "DATEFACT", "IDETAP",
                                                 "NOTE", "DATEBEGIN"});
    }

    struct Person { QString fullName; QString mailName; };

    Person person()
    {
        // The surname is drawn from the male list and gets a feminine ending for a woman; the
        // Latin mail name gets its own ending.
        const bool female = rng_.chance(45);
        QString surname = rng_.word(demo::maleSurnames());
        // The patronymic index is drawn from the male list's size before the list is chosen, which
        // keeps the number of draws the same for both sexes. The female list must therefore be at
        // least as long as the male list.
        const int patronymic = rng_.between(0, int(demo::malePatronymics().size()) - 1);
        const QString first = female ? rng_.word(demo::femaleNames()) : rng_.word(demo::maleNames());
        const QString latinSurname = demo::translit(surname) + (female ? "a" : "");
        if (female) surname += "а";
        const auto& patronymics = female ? demo::femalePatronymics() : demo::malePatronymics();
        // The mail name is the first initial, a dot and the Latin surname.
        return {surname + " " + first + " " + QString::fromUtf8(patronymics[size_t(patronymic)]),
                demo::translit(first).left(1) + "." + latinSurname};
    }

    QString phone(const RegionRef& r)
    {
        const QString code = QString::fromUtf8(r.def->phoneCode);
        const QString country = QString::fromUtf8(demo::countryPhoneCodes()[size_t(r.def->country - 1)]);
        // A code of three digits gives a seven-digit local number grouped 3-2-2, so 1234567
        // becomes 123-45-67. A code of four or more digits gives six digits grouped 2-2-2, so
        // 123456 becomes 12-34-56.
        const QString local = rng_.digits(code.size() >= 4 ? 6 : 7);
        const QString grouped = local.size() == 7
            ? local.left(3) + "-" + local.mid(3, 2) + "-" + local.mid(5)
            : local.left(2) + "-" + local.mid(2, 2) + "-" + local.mid(4);
        return "+" + country + " (" + code + ") " + grouped;
    }

    // A company name and the word its web and mail addresses are made of.
    std::pair<QString, QString> company()
    {
        const int form = rng_.between(1, 100);
        // Draws 1 to 10, one in ten, give a sole trader named by surname and initials, with the
        // slug made from the surname.
        if (form <= 10) {
            const Person p = person();
            const QStringList parts = p.fullName.split(' ');
            return {"ИП " + parts[0] + " " + parts[1].left(1) + ". " + parts[2].left(1) + ".",
                    demo::translit(parts[0])};
        }
        // The remaining draws split as 60 to the first form, then 12, 8, 3, 4 and 3 out of 100.
        const QString legal = form <= 70 ? "ООО" : form <= 82 ? "АО" : form <= 90 ? "ЗАО" : form <= 93 ? "ПАО"
                                                    : form <= 97 ? "НПО" : "ГУП";
        const QString prefix = rng_.word(demo::companyPrefixes());
        const int style = rng_.between(1, 10);
        QString core;
        if (style <= 5) core = prefix + rng_.word(demo::companySuffixes());
        else if (style <= 8) core = prefix + "-" + rng_.word(demo::companySuffixes());
        else core = prefix + (rng_.chance(50) ? " Плюс" : "-М");
        // The slug is the transliterated name cut to 24 characters; web and mail addresses are
        // built from it.
        return {legal + " \"" + core + "\"", demo::translit(core).left(24)};
    }

    void writeClient(fw::Transaction& tr)
    {
        const int idCust = key("CUSTOMER");
        const UserRef& curator = rng_.pick(users_);
        // Clients are created 30 to 1500 days before kToday.
        const QDate created = kToday.addDays(-rng_.between(30, 1500));
        const RegionRef& region = rng_.pick(regions_);
        const auto [name, slug] = company();
        // In 15 percent of clients no advertising source is written, which is stored as 0 and 0.
        const Pair advertising = rng_.chance(85) ? rng_.pick(advertising_) : Pair{0, 0};
        const Pair segment = rng_.chance(85) ? rng_.pick(segments_) : Pair{0, 0};
        QString address = rng_.word(demo::streets());
        address += ", д. " + QString::number(rng_.between(1, 150));
        if (rng_.chance(60)) address += ", оф. " + QString::number(rng_.between(1, 520));
        (*customer_)(tr, {idCust, curator.id, at(created), name, phone(region), address,
                          rng_.word(region.def->cities), region.id, region.country, advertising.first,
                          segment.first, flag(rng_.chance(30)), flag(rng_.chance(20)),
                          rng_.chance(30) ? Value(rng_.word(demo::clientNotes())) : Value(),
                          advertising.second, segment.second, rng_.between(0, 3),
                          rng_.chance(60) ? Value("www." + slug + ".example") : Value()});

        std::vector<int> contacts;
        // One to three contacts, so the history rows below always have a contact to pick.
        for (int n = rng_.between(1, 3); n > 0; --n) {
            const Person p = person();
            contacts.push_back(key("CONTACTS"));
            (*contact_)(tr, {contacts.back(), p.fullName, rng_.word(demo::titles()),
                             rng_.chance(70) ? Value(rng_.word(demo::contactDepartments())) : Value(),
                             phone(region), p.mailName + "@" + slug + ".example", idCust, curator.id,
                             at(created.addDays(rng_.between(0, 20))),
                             rng_.chance(20) ? Value(rng_.word(demo::contactNotes())) : Value()});
        }

        const int age = int(created.daysTo(kToday));
        // Zero to four past records, at working hours between the creation day and kToday.
        for (int n = rng_.between(0, 4); n > 0; --n)
            (*history_)(tr, {key("HISTORY"), idCust, curator.id,
                             rng_.during(created.addDays(rng_.between(0, age)), 9, 18), "+",
                             rng_.word(demo::historyNotes()), "+", "-", "-", rng_.pick(historyTypes_),
                             rng_.pick(contacts)});
        // Zero to two planned records, from ten days before kToday to forty days after, with notes
        // from the plan list.
        for (int n = rng_.between(0, 2); n > 0; --n)
            (*history_)(tr, {key("HISTORY"), idCust, curator.id,
                             rng_.during(kToday.addDays(rng_.between(-10, 40)), 9, 17), "-",
                             rng_.word(demo::planNotes()), "+", flag(rng_.chance(20)), flag(rng_.chance(50)),
                             rng_.pick(historyTypes_), rng_.pick(contacts)});

        Value contract;
        // In 40 percent of clients a contract is signed within the first 200 days, or fewer for a
        // younger client, and runs one year. Its number is the key, a slash and the year padded to
        // two digits, so key 12 in a year ending in 05 gives 12/05.
        if (rng_.chance(40)) {
            const int idDog = key("DOG");
            const QDate signedOn = created.addDays(rng_.between(0, std::min(age, 200)));
            (*contract_)(tr, {idDog, at(signedOn), at(signedOn.addYears(1)), rng_.word(demo::contractNotes()),
                              QString("%1/%2").arg(idDog).arg(signedOn.year() % 100, 2, 10, QChar('0')),
                              at(signedOn), idCust, curator.id, "+", money(rng_.pick(kDiscounts))});
            contract = idDog;
        }

        if (rng_.chance(35)) {
            const int first = rng_.pick(globalGroups_);
            (*globalMember_)(tr, {key("GR_KL"), idCust, first});
            if (rng_.chance(30)) {
                const int second = rng_.pick(globalGroups_);
                // A second draw equal to the first is skipped, and its key is not used up.
                if (second != first) (*globalMember_)(tr, {key("GR_KL"), idCust, second});
            }
        }
        // The curator's personal groups must not be empty here.
        if (rng_.chance(15)) (*personalMember_)(tr, {key("LOC_KL"), idCust, rng_.pick(curator.personalGroups)});

        // These standalone sales have zero sums and no deal.
        if (rng_.chance(30))
            for (int n = rng_.between(1, 2); n > 0; --n) {
                const QDate reg = created.addDays(rng_.between(0, age));
                (*sale_)(tr, {key("SALES"), idCust, curator.id, company_, at(reg),
                              Currency::fromInt(rng_.between(1, 3)), rng_.pick(goods_).id,
                              "SN" + rng_.digits(8), "+", flag(rng_.chance(20)), flag(rng_.chance(20)),
                              rng_.chance(20) ? Value(rng_.word(demo::goodsNotes())) : Value(), at(reg),
                              money(0), money(0), money(0), money(0), money(0), Value(), Value(),
                              flag(rng_.chance(5))});
            }

        const int deals = rng_.between(1, 100);
        // Deal counts per client: 0 for draws 1 to 45, 1 up to 80, 2 up to 95, 3 above.
        for (int n = deals <= 45 ? 0 : deals <= 80 ? 1 : deals <= 95 ? 2 : 3; n > 0; --n)
            writeDeal(tr, idCust, curator.id, created, contract);
    }

    // The rows of a deal are made in one order (the generator's) and written parent
    // first: the deal, its stages, and each goods line before its payments.
    void writeDeal(fw::Transaction& tr, int idCust, int idUser, QDate created, const Value& contract)
    {
        // The deal's own key is taken first, before the keys of its stages, sales and payments.
        const int idSdelka = key("SDELKA");
        const DealTypeRef& type = rng_.pick(dealTypes_);
        const Pair reason = rng_.pick(reasons_);
        const QDate begin = created.addDays(rng_.between(0, int(created.daysTo(kToday))));
        const bool old = begin.daysTo(kToday) > 60;
        const int outcome = rng_.between(1, 100);
        // A deal that began 60 days before kToday or later is always open (1). An older one is
        // open for draws 1 to 25, closed and paid (2) up to 75, and refused (3) above, with a
        // refusal and the stage it stopped at.
        const int status = !old || outcome <= 25 ? 1 : outcome <= 75 ? 2 : 3;

        // The child rows are buffered, because the deal row can be written only after the random
        // draws they need.
        std::vector<std::pair<Insert*, std::vector<Value>>> children;
        const int stageCount = rng_.between(1, 4);
        QDate stageBegin = begin;
        int lastStage = 0;
        for (int i = 0; i < stageCount; ++i) {
            // Every stage has a fact date except the last stage of an open deal.
            const bool done = status != 1 || i < stageCount - 1;
            // Stage i takes stages_[i], so demo::stages() must list at least four stages.
            children.push_back({&*stage_, {key("ETAPS"), idSdelka, idUser, at(stageBegin.addDays(7)),
                           done ? Value(at(stageBegin.addDays(rng_.between(2, 9)))) : Value(),
                           stages_[size_t(i)], rng_.chance(30) ? Value(rng_.word(demo::historyNotes())) : Value(),
                           at(stageBegin)}});
            lastStage = stages_[size_t(i)];
            stageBegin = stageBegin.addDays(rng_.between(5, 15));
        }
        // The deal ends 0 to 10 days after the start of the stage that would follow the last one.
        const QDate end = stageBegin.addDays(rng_.between(0, 10));
        // Closed deals are always invoiced, open deals half the time, refused deals never.
        const bool invoiced = status == 2 || (status == 1 && rng_.chance(50));
        const QDate invoiceDate = begin.addDays(rng_.between(3, 20));
        const Currency rate = Currency::fromScaled(rng_.between(8500, 9900) * 100);   // 85.00 .. 99.00

        for (int n = rng_.between(1, 3); n > 0; --n) {
            const int idSale = key("SALES");
            const GoodsRef& goods = rng_.pick(goods_);
            const Currency quantity = Currency::fromInt(rng_.between(1, 10));
            const Currency planR = goods.price * quantity;
            // The plan is converted at the deal's rate: 9000 at 90.00 gives 100.00.
            const Currency planD = (planR / rate).rounded(2);

            // A closed deal is paid in full, in one or two payments; an open one maybe in part.
            std::vector<std::pair<Currency, Currency>> payments;
            if (status == 2) {
                if (rng_.chance(50)) {
                    payments.push_back({planR, planD});
                } else {
                    const Currency halfR = (planR / Currency::fromInt(2)).rounded(2);
                    const Currency halfD = (planD / Currency::fromInt(2)).rounded(2);
                    payments.push_back({halfR, halfD});
                    // The second payment is the remainder, so the two always add up to the plan
                    // even when halving rounds.
                    payments.push_back({planR - halfR, planD - halfD});
                }
            } else if (status == 1 && invoiced && rng_.chance(40)) {
                // An open, invoiced deal gets a single payment of 20 to 80 percent of the plan in
                // 40 percent of its lines.
                const Currency partR = (planR * Currency::fromScaled(rng_.between(2, 8) * 1000)).rounded(2);
                payments.push_back({partR, (partR / rate).rounded(2)});
            }
            // The payments are held back so that they follow their sale row in children.
            std::vector<std::pair<Insert*, std::vector<Value>>> paid;
            for (const auto& [sumR, sumD] : payments) {
                const QDate on = invoiceDate.addDays(rng_.between(1, 30));
                paid.push_back({&*payment_, {key("OPLATA"), idSale, idUser, "+", at(on), at(on), sumD, sumR, rate}});
            }

            // Only closed deals get an internal serial number, namely the sale's own key.
            children.push_back({&*sale_, {idSale, idCust, idUser, company_, at(begin), quantity, goods.id, Value(), "+",
                          flag(rng_.chance(20)), flag(rng_.chance(20)),
                          rng_.chance(20) ? Value(rng_.word(demo::goodsNotes())) : Value(), at(begin),
                          planD, money(0), planR, money(0), rate, idSdelka,
                          status == 2 ? Value(QString::number(idSale)) : Value(), "-"}});
            children.insert(children.end(), paid.begin(), paid.end());
        }

        // Deal 57 gets invoice number 1057; a closed deal also uses it for its other two document
        // numbers.
        const QString invoiceNo = QString::number(1000 + idSdelka);
        (*deal_)(tr, {idSdelka, idCust, idUser, at(begin), status == 1 ? Value() : Value(at(end)), status,
                      money(0), money(0), money(0), money(0),
                      rng_.chance(30) ? Value(rng_.word(demo::historyNotes())) : Value(),
                      status == 3 ? Value(rng_.pick(type.refusals)) : Value(),
                      status == 3 ? Value(lastStage) : Value(),
                      invoiced ? Value(invoiceNo) : Value(), status == 2 ? Value(invoiceNo) : Value(),
                      status == 2 ? Value(invoiceNo) : Value(), invoiced ? Value(at(invoiceDate)) : Value(),
                      status == 2 ? Value(at(end)) : Value(), status == 2 ? Value(at(end)) : Value(),
                      rng_.word(demo::dealNames()), reason.first, reason.second, type.id, at(begin),
                      !contract.isNull() && rng_.chance(60) ? contract : Value(), "+"});
        // The stages, sales and payments are written only now, after the deal row they belong to.
        for (auto& [insert, values] : children) (*insert)(tr, values);
    }

    fw::Database& db_;
    Rng rng_;
    std::map<QString, int> nextKey_;
    QString company_;
    std::vector<UserRef> users_;
    std::vector<RegionRef> regions_;
    std::vector<Pair> segments_, advertising_, reasons_;
    std::vector<DealTypeRef> dealTypes_;
    std::vector<int> historyTypes_, stages_, globalGroups_;
    std::vector<GoodsRef> goods_;
    std::optional<Insert> customer_, contact_, history_, contract_, globalMember_, personalMember_, sale_,
        payment_, deal_, stage_;
};

// Many payments over a long period for the reports' measurements: deals of the
// existing clients, each with goods lines paid in instalments.
class PaymentFiller {
public:
    // The constant goes into the upper half of the 64-bit seed, which a 32-bit seed never reaches,
    // so the same seed starts this stream from a different state than DemoFiller's.
    PaymentFiller(fw::Database& db, quint32 seed) : db_(db), rng_(quint64(seed) ^ (0x5A17ull << 32)) {}

    void run(int payments, const DemoProgress& progress)
    {
        readReferences();
        // Demo clients and goods must exist. Deal types and reasons fall back to 0 when missing.
        if (clients_.empty() || goods_.empty()) throw fw::Error("Payments need a database with demo clients");
        Insert payment(db_, "OPLATA", {"IDOPLATA", "IDSALE", "IDUSER", "ACCESS", "DATECR", "DATEOPL", "SUMMAD",
                                       "SUMMAR", "KURS"});
        Insert sale(db_, "SALES", {"IDSALE", "IDCUST", "IDUSER", "SALESCOMPANY", "DATEREG", "KOLVO", "IDTOVAR",
                                   "ACCESS", "UPGRADE", "UCHEB", "DATECR", "SUMMADP", "SUMMARP", "KURS",
                                   "IDSDELKA", "SERNUMINT", "BACK"});
        Insert deal(db_, "SDELKA", {"IDSDELKA", "IDCUST", "IDUSER", "DATE_BEGIN", "DATE_END", "IDSDELKA_ST",
                                    "NOSCHET", "NONAKL", "NOSCHETF", "DATESCHET", "DATENAKL", "DATESCHETF", "NAME",
                                    "IDPRICHINA", "IDPRICHINA2", "IDSDELKATYPE", "DATECR", "ACCESS"});
        // Deals begin within 700 days of a start 730 days before kToday.
        const QDate first = kToday.addDays(-730);
        constexpr int kBatch = 20000;   // payments per transaction, about
        int done = 0;
        while (done < payments) {
            fw::Transaction tr(db_);
            tr.start();
            const int batchEnd = std::min(payments, done + kBatch);
            while (done < batchEnd) {
                const Client& client = clients_[size_t(rng_.between(0, int(clients_.size()) - 1))];
                const int idSdelka = nextSdelka_++;
                const QDate begin = first.addDays(rng_.between(0, 700));
                const Currency rate = Currency::fromScaled(rng_.between(8500, 9900) * 100);
                // Written parent first (the database refuses orphans), drawn in the old order.
                std::vector<std::vector<Value>> saleRows, paymentRows;
                // Lines stop once the batch is full, so the last deal of a batch may have fewer
                // lines than drawn.
                for (int lines = rng_.between(1, 3); lines > 0 && done < batchEnd; --lines) {
                    const int idSale = nextSale_++;
                    const GoodsRef& goods = rng_.pick(goods_);
                    const Currency quantity = Currency::fromInt(rng_.between(1, 10));
                    const Currency planR = goods.price * quantity;
                    const Currency planD = (planR / rate).rounded(2);
                    // Capping the parts at what the batch still needs makes the payment rows add
                    // up to exactly the number asked for: with 5 wanted and 8 drawn, only 5 are
                    // written.
                    const int parts = std::min(rng_.between(1, 8), batchEnd - done);
                    const Currency partR = (planR / Currency::fromInt(parts)).rounded(2);
                    const Currency partD = (planD / Currency::fromInt(parts)).rounded(2);
                    for (int i = 0; i < parts; ++i) {
                        const bool lastPart = i == parts - 1;
                        // Instalments a month apart, at any minute of the working day.
                        const QDateTime paid = rng_.during(std::min(begin.addDays(30 * i + rng_.between(0, 29)),
                                                                    kToday.addDays(-1)), 9, 18);
                        // Instalment i falls in the i-th month after the start, but never later
                        // than the day before kToday. The last instalment takes the remainder, so
                        // a plan of 100.00 in three parts pays 33.33, 33.33 and 33.34.
                        paymentRows.push_back({nextOplata_++, idSale, client.user, "+", paid, paid,
                                     lastPart ? planD - partD * Currency::fromInt(parts - 1) : partD,
                                     lastPart ? planR - partR * Currency::fromInt(parts - 1) : partR, rate});
                    }
                    // done counts payments, not deals or lines.
                    done += parts;
                    saleRows.push_back({idSale, client.id, client.user, "", at(begin), quantity, goods.id, "+",
                              flag(rng_.chance(20)), flag(rng_.chance(20)), at(begin), planD, planR, rate, idSdelka,
                              QString::number(idSale), "-"});
                }
                const QDateTime end = at(begin.addDays(rng_.between(0, 20)));
                const QString number = QString::number(1000 + idSdelka);
                const Pair reason = rng_.pick(reasons_);
                // Every deal here is closed (status 2), with its three document numbers equal.
                deal(tr, {idSdelka, client.id, client.user, at(begin), end, 2, number, number, number, at(begin),
                          end, end, rng_.word(demo::dealNames()), reason.first, reason.second,
                          rng_.pick(dealTypes_), at(begin), "+"});
                for (const auto& row : saleRows) sale(tr, row);
                for (const auto& row : paymentRows) payment(tr, row);
            }
            tr.commit();
            if (progress) progress(done, payments);
        }
        // The generators are caught up as in DemoFiller, here for the three tables this filler
        // writes.
        for (const auto& [gen, next] : {std::pair{"GEN_SDELKA", nextSdelka_}, std::pair{"GEN_SALES", nextSale_},
                                        std::pair{"GEN_OPLATA", nextOplata_}}) {
            const qint64 current = db_.selectValue(QString("select gen_id(%1, 0) from rdb$database").arg(gen)).asInt64();
            if (next - 1 > current)
                db_.selectValue(QString("select gen_id(%1, %2) from rdb$database").arg(gen).arg(next - 1 - current));
        }
    }

private:
    struct Client { int id; int user; };

    void readReferences()
    {
        // Ordered queries keep the choice of clients and the later picks repeatable for a seed
        // over the same data.
        db_.withTransaction([this](fw::Transaction& tr) {
            const auto each = [&](const QString& sql, const std::function<void(fw::Statement&)>& row) {
                fw::Statement s(db_, sql);
                s.execute(tr);
                while (s.fetch()) row(s);
            };
            // One client in four buys: the rest have no payments of this kind.
            each("select IDCUST, IDUSER from CUSTOMER order by IDCUST", [this](fw::Statement& s) {
                if (rng_.chance(25)) clients_.push_back({s.value(0).asInt(), s.value(1).asInt()});
            });
            each("select IDTOVAR, PRICE from TOVAR order by IDTOVAR",
                 [this](fw::Statement& s) { goods_.push_back({s.value(0).asInt(), s.value(1).asCurrency()}); });
            each("select IDSDELKATYPE from SDELKATYPE order by 1",
                 [this](fw::Statement& s) { dealTypes_.push_back(s.value(0).asInt()); });
            each("select IDPRICHINA, IDPRICHINA2 from PRICHINA2 order by 2",
                 [this](fw::Statement& s) { reasons_.push_back({s.value(0).asInt(), s.value(1).asInt()}); });
            // Each key counter starts one past the table's highest key.
            each("select coalesce(max(IDSDELKA), 0) + 1 from SDELKA", [this](fw::Statement& s) { nextSdelka_ = s.value(0).asInt(); });
            each("select coalesce(max(IDSALE), 0) + 1 from SALES", [this](fw::Statement& s) { nextSale_ = s.value(0).asInt(); });
            each("select coalesce(max(IDOPLATA), 0) + 1 from OPLATA", [this](fw::Statement& s) { nextOplata_ = s.value(0).asInt(); });
        });
        // The placeholders keep pick from ever being called with an empty vector.
        if (dealTypes_.empty()) dealTypes_.push_back(0);
        if (reasons_.empty()) reasons_.push_back({0, 0});
    }

    fw::Database& db_;
    Rng rng_;
    std::vector<Client> clients_;
    std::vector<GoodsRef> goods_;
    std::vector<int> dealTypes_;
    std::vector<Pair> reasons_;
    int nextSdelka_ = 1, nextSale_ = 1, nextOplata_ = 1;
};

} // namespace

void fillDemo(fw::Database& db, int clients, quint32 seed, const DemoProgress& progress)
{
    // Zero clients is allowed; the key generators are then only caught up.
    if (clients < 0) throw fw::Error("The number of demo clients cannot be negative");
    DemoFiller(db, seed).run(clients, progress);
    // The optimizer weighs the indexes by the figures of the rows just written.
    fw::recomputeIndexStatistics(db);
}

} // namespace schema

namespace schema {

void fillPayments(fw::Database& db, int payments, quint32 seed, const DemoProgress& progress)
{
    // Zero payments is allowed: no batch runs and only the generators are checked.
    if (payments < 0) throw fw::Error("The number of demo payments cannot be negative");
    PaymentFiller(db, seed).run(payments, progress);
    fw::recomputeIndexStatistics(db);
}

} // namespace schema
