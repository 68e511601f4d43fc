/*
 * Keeps departments, users and granted rights in memory as read from the three queries of the
 * users data module, and writes each change through those queries before the arrays follow. A
 * right is a PRAVA row pairing a user with a code. PravaTree groups those codes for display. The
 * Check methods choose an own, department or other code by a record's owner and raise a refusal
 * when it is not granted. Each user change re-derives FilteredUsers from Users. The free functions
 * at the end turn the current user's rights into a TVisibility. Load, run by the constructor,
 * opens the queries that every later locate and write relies on.
 */
#include "core/Users.h"

#include "core/dm.h"
#include "core/dmUsers.h"

#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/UpdateSql.h"


// Short alias so the grouping rows of the table below stay readable.
constexpr int N = NoPravo;

// Rows in display order, linked by ParentId to another row's Id rather than by position: 53
// follows 21 because it is shown among node 19's children. A ParentId of 0 marks a root, so
// GetChildPrava(0) yields rows 1, 39, 43, 47 and 48. The 56 in the type must match the row count
// exactly.
const std::array<TPravoTreeRecord, 56> PravaTree = {{
    {1, "Модуль Клиенты", 0, 1000},
    {2, "Компании", 1, N},
    {3, "Свои", 2, N},
    {4, "Добавлять", 3, 1001},
    {5, "Изменять", 3, 1002},
    {6, "Удалять", 3, 1003},
    {7, "Общие группы", 3, 1004},
    {8, "Своего отдела", 2, N},
    {9, "Видеть", 8, 1006},
    {10, "Изменять", 8, 1007},
    {11, "Удалять", 8, 1008},
    {12, "Общие группы", 8, 1009},
    {13, "Чужого отдела", 2, N},
    {14, "Видеть", 13, 1011},
    {15, "Изменять", 13, 1012},
    {16, "Удалять", 13, 1013},
    {17, "Общие группы", 13, 1014},
    {18, "Детали (конт. лица, история, планы, сделки, договора, рассылка)", 1, N},
    {19, "Свои", 18, N},
    {20, "Добавлять", 19, 1016},
    {21, "Изменять", 19, 1017},
    {53, "Изменять сделки", 19, 1047},
    {56, "Изменять контактные лица", 19, 1050},
    {22, "Удалять", 19, 1018},
    {23, "Своего отдела", 18, N},
    {24, "Видеть", 23, 1020},
    {25, "Изменять", 23, 1021},
    {54, "Изменять сделки", 23, 1048},
    {57, "Изменять контактные лица", 23, 1051},
    {26, "Удалять", 23, 1022},
    {27, "Чужого отдела", 18, N},
    {28, "Видеть", 27, 1023},
    {29, "Изменять", 27, 1024},
    {55, "Изменять сделки", 27, 1049},
    {58, "Изменять контактные лица", 27, 1052},
    {30, "Удалять", 27, 1025},
    {31, "Общие группы", 1, 1026},
    {32, "Личные группы", 1, 1027},
    {33, "Регистрация товара", 1, 1028},
    {34, "Ввод истории \"задним\" числом", 1, 1029},
    {35, "Планировать другим", 1, 1030},
    {36, "Объединение карточек", 1, 1031},
    {37, "Импорт клиентов", 1, 1032},
    {38, "Настройка пользовательских полей", 1, 1033},
    {59, "Групповые операции", 1, 1053},
    {60, "Экспорт", 1, 1054},
    {39, "Модуль Сделки", 0, 1034},
    {61, "Экспорт", 39, 1055},
    {43, "Модуль Рассылка", 0, 1038},
    {47, "Модуль Отчеты", 0, 1042},
    {62, "Экспорт", 47, 1056},
    {48, "Настройки", 0, N},
    {49, "Личные", 48, 1043},
    {50, "Справочники", 48, 1044},
    {51, "Общие", 48, 1045},
    {52, "Пользователи, права", 48, 1046},
}};

namespace {

// The administrator's user id, protected in DeleteUser, DeletePravo and PastePrava.
constexpr int AdminId = 0;
// The right code that the administrator may never lose.
constexpr int UsersRightsPravo = 1046;

// The arrays are unordered after a removal: the last element takes the gap.
template <class T>
void removeMovingLast(QList<T>& list, qsizetype i)
{
    // Constant-time removal that gives up order. Removing index 1 of [a, b, c] gives [a, c]. When
    // i is the last index, the element is assigned to itself and then dropped.
    list[i] = list.last();
    list.removeLast();
}

// Linear scan, taking the list as a parameter so that PastePrava can test its working copy as well
// as Prava.
bool granted(const QList<TPravoRecord>& prava, int idUser, int pravo)
{
    for (const TPravoRecord& p : prava)
        if (p.IdPravo == pravo && p.IdUser == idUser) return true;
    return false;
}

// A write that fails must not leave the query in edit or insert, or the next
// operation would post the refused row again.
template <class F>
void writeRow(fw::DataSet& q, F&& setFields)
{
    // The caller has already put q into append or edit. setFields runs inside the try, so a
    // failing field assignment is cancelled too, not just a failing post.
    try {
        setFields();
        q.post();
    } catch (...) {
        q.cancel();
        throw;
    }
}

TdmUsers& module()
{
    // Every database method goes through here, so a missing module fails with this error instead
    // of a null dereference.
    if (!dmUsers) throw fw::Error("TUsers: the users data module does not exist");
    return *dmUsers;
}

} // namespace

TUsers::TUsers()
{
    // -1 means "no filter" for FilterOtdel and FilterPravo, and "no children cached" for
    // ChildParent.
    FilterOtdel = -1;
    FilterPravo = -1;
    ChildParent = -1;
    Load();
}

void TUsers::Load()
{
    TdmUsers& m = module();
    // Reopening rereads each table, so changes made by other workstations since the last load are
    // picked up.
    for (fw::Query* q : {&m.qryOtdel, &m.qryUsers, &m.qryPrava}) {
        q->close();
        q->open();
    }

    Otdels.clear();
    for (m.qryOtdel.first(); !m.qryOtdel.eof(); m.qryOtdel.next())
        Otdels.append({m.qryOtdel.fieldByName("idOtdel").asInteger(), m.qryOtdel.fieldByName("Otdel").asString()});

    Users.clear();
    // Sized from recordCount so ReadUser can fill each slot by index. This relies on the count
    // matching the rows the loop visits.
    Users.resize(m.qryUsers.recordCount());
    int i = 0;
    for (m.qryUsers.first(); !m.qryUsers.eof(); m.qryUsers.next())
        ReadUser(i++, m.qryUsers);
    FilteredUsers = Users;

    // Reads from qryPrava, which the loop above has just reopened.
    LoadPrava();
}

void TUsers::ReadUser(int index, fw::DataSet& qry)
{
    // Pass is read too, because UpdateUser and UpdateUserColumns write it back from these records.
    TUserRecord& u = Users[index];
    u.IdUser = qry.fieldByName("idUser").asInteger();
    u.IdOtdel = qry.fieldByName("idOtdel").asInteger();
    u.Name = qry.fieldByName("Name").asString();
    u.Pass = qry.fieldByName("Pass").asString();
    u.Email = qry.fieldByName("Email").asString();
}

void TUsers::LoadPrava()
{
    fw::Query& q = module().qryPrava;
    Prava.clear();
    for (q.first(); !q.eof(); q.next())
        Prava.append({q.fieldByName("idPrava").asInteger(), q.fieldByName("idPravo").asInteger(),
                      q.fieldByName("idUser").asInteger()});
}

bool TUsers::IsGranted(int IdUser, int pravo) const
{
    return granted(Prava, IdUser, pravo);
}

bool TUsers::GetUser(int IdUser, TUserRecord& user) const
{
    for (const TUserRecord& u : Users) {
        if (u.IdUser == IdUser) {
            user = u;
            return true;
        }
    }
    return false;
}

bool TUsers::UserInOtdel(int IdUser, int IdOtdel) const
{
    // When the owner is unknown, GetUser leaves the default record with IdOtdel 0. An unknown
    // owner therefore matches department 0 and no other.
    TUserRecord u;
    GetUser(IdUser, u);
    return u.IdOtdel == IdOtdel;
}

void TUsers::GetOtdel(int IdOtdel, TOtdelRecord& otdel) const
{
    for (const TOtdelRecord& o : Otdels) {
        if (o.IdOtdel == IdOtdel) {
            otdel = o;
            return;
        }
    }
    // A missing department is reported to the user rather than returned as a flag, unlike GetUser.
    throw fw::UserError("Отдел не найден!");
}

void TUsers::AddOtdel(TOtdelRecord& otdel)
{
    TdmUsers& m = module();
    // The key is taken before the row is appended. If the write fails, that key is simply left
    // unused and the arrays stay unchanged.
    const int id = m.NewKey(m.spOtdel);
    fw::Query& q = m.qryOtdel;
    q.append();
    writeRow(q, [&] {
        q.fieldByName("idOtdel").setAsInteger(id);
        q.fieldByName("Otdel").setAsString(otdel.Otdel);
    });
    // The caller's record receives the new key, so it can refer to the department it just created.
    otdel.IdOtdel = id;
    Otdels.append(otdel);
}

void TUsers::UpdateOtdel(const TOtdelRecord& otdel)
{
    fw::Query& q = module().qryOtdel;
    // Never edit whatever row happens to be current.
    if (!q.locate("idOtdel", otdel.IdOtdel)) return;
    q.edit();
    writeRow(q, [&] {
        q.fieldByName("idOtdel").setAsInteger(otdel.IdOtdel);
        q.fieldByName("Otdel").setAsString(otdel.Otdel);
    });
    for (TOtdelRecord& o : Otdels)
        if (o.IdOtdel == otdel.IdOtdel) {
            o = otdel;
            break;
        }
}

void TUsers::DeleteOtdel(int IdOtdel)
{
    fw::Query& q = module().qryOtdel;
    if (!q.locate("idOtdel", IdOtdel)) return;
    // The query row goes first. If the removal throws, Otdels still lists the department.
    q.remove();
    for (qsizetype i = 0; i < Otdels.size(); ++i)
        if (Otdels[i].IdOtdel == IdOtdel) {
            removeMovingLast(Otdels, i);
            break;
        }
}

void TUsers::AddUser(TUserRecord& user)
{
    TdmUsers& m = module();
    const int id = m.NewKey(m.spUsers);
    fw::Query& q = m.qryUsers;
    q.append();
    writeRow(q, [&] {
        q.fieldByName("idUser").setAsInteger(id);
        q.fieldByName("Name").setAsString(user.Name);
        q.fieldByName("Email").setAsString(user.Email);
        // Pass is not among the fields written here.
        q.fieldByName("idOtdel").setAsInteger(user.IdOtdel);
    });
    user.IdUser = id;
    Users.append(user);
    // Re-applied so a filtered list includes the new user when it matches.
    ApplyFilter();
}

void TUsers::UpdateUser(const TUserRecord& user)
{
    fw::Query& q = module().qryUsers;
    if (!q.locate("idUser", user.IdUser)) return;
    q.edit();
    writeRow(q, [&] {
        q.fieldByName("idOtdel").setAsInteger(user.IdOtdel);
        q.fieldByName("Name").setAsString(user.Name);
        q.fieldByName("Email").setAsString(user.Email);
        q.fieldByName("Pass").setAsString(user.Pass);
    });
    for (TUserRecord& u : Users)
        if (u.IdUser == user.IdUser) {
            u = user;
            break;
        }
    ApplyFilter();
}

void TUsers::UpdateUserColumns(const TUserRecord& user, const QStringList& columns)
{
    struct Column { const char* name; const char* caption; int length; };
    // Only these four columns are accepted. A length of 0 means no length check, which is the case
    // for the integer IDOTDEL.
    static const Column known[] = {{"IDOTDEL", "", 0}, {"NAME", "Фамилия", 30}, {"PASS", "Пароль", 30},
                                   {"EMAIL", "Email", 50}};
    auto text = [&](const QString& col) {
        // Only ever called for known text columns, so any column other than NAME or PASS here is
        // EMAIL.
        return col == "NAME" ? user.Name : col == "PASS" ? user.Pass : user.Email;
    };
    QStringList sets;
    // The whole list is validated before anything is written, so one bad column leaves both the
    // row and the array untouched.
    for (const QString& c : columns) {
        const QString col = c.toUpper();
        const Column* k = nullptr;
        for (const Column& x : known)
            if (col == x.name) k = &x;
        if (!k) throw fw::Error("TUsers: unknown column " + c);
        if (k->length > 0 && text(col).size() > k->length)
            throw fw::UserError(QString("Поле \"%1\" не может быть длиннее %2 символов!")
                                    .arg(QString::fromUtf8(k->caption)).arg(k->length));
        // The column name is used both as the column and as the parameter name, for example "
        // NAME = :NAME".
        sets << QString("  %1 = :%1").arg(col);
    }
    if (sets.isEmpty()) return;
    // Commas go on every line but the last. For columns {"name", "email"} this gives "  NAME =
    // :NAME," followed by "  EMAIL = :EMAIL".
    for (qsizetype i = 0; i + 1 < sets.size(); ++i) sets[i] += ",";

    fw::Query& q = module().qryUsers;
    if (!q.locate("idUser", user.IdUser)) return;
    // The row is written through a statement of just these columns; the query
    // keeps its own update object for every other write.
    fw::UpdateSql only({QStringList{"update Users", "set"} + sets + QStringList{"where", "  IDUSER = :OLD_IDUSER"}},
                       {}, {});
    // The query's own update object is restored on both the success path and the failure path.
    // Otherwise later writes through qryUsers would keep using this narrowed statement.
    fw::UpdateSql* previous = q.updateObject();
    q.setUpdateObject(&only);
    try {
        q.edit();
        writeRow(q, [&] {
            for (const QString& c : columns) {
                const QString col = c.toUpper();
                if (col == "IDOTDEL") q.fieldByName(col).setAsInteger(user.IdOtdel);
                else q.fieldByName(col).setAsString(text(col));
            }
        });
    } catch (...) {
        q.setUpdateObject(previous);
        throw;
    }
    q.setUpdateObject(previous);
    // Only the written columns are copied into the record, matching what the row now holds.
    for (TUserRecord& u : Users)
        if (u.IdUser == user.IdUser) {
            for (const QString& c : columns) {
                const QString col = c.toUpper();
                if (col == "IDOTDEL") u.IdOtdel = user.IdOtdel;
                else if (col == "NAME") u.Name = user.Name;
                else if (col == "PASS") u.Pass = user.Pass;
                else u.Email = user.Email;
            }
            break;
        }
    ApplyFilter();
}

void TUsers::DeleteUser(int IdUser, int heir)
{
    // The administrator is refused before any lookup, whatever heir is given.
    if (IdUser == AdminId) throw fw::UserError("Нельзя удалять администратора!");
    // Whatever this session wrote afterwards would belong to nobody.
    if (IdUser == CurrentUser->IdUser)
        throw fw::UserError("Нельзя удалить пользователя, под именем которого Вы работаете!");
    TdmUsers& m = module();
    fw::Query& q = m.qryUsers;
    if (!q.locate("idUser", IdUser)) return;
    // Heir is set on the module only for the duration of the removal and is reset to -1 whether it
    // succeeds or throws, so a later deletion never inherits a stale heir.
    m.Heir = heir;
    try {
        q.remove();
    } catch (...) {
        m.Heir = -1;
        throw;
    }
    m.Heir = -1;
    for (qsizetype i = 0; i < Users.size(); ++i)
        if (Users[i].IdUser == IdUser) {
            removeMovingLast(Users, i);
            break;
        }
    // His PRAVA rows went with him.
    for (qsizetype i = Prava.size() - 1; i >= 0; --i)
        if (Prava[i].IdUser == IdUser) removeMovingLast(Prava, i);
    ApplyFilter();
}

void TUsers::addPravoRow(QList<TPravoRecord>& prava, int IdUser, int pravo)
{
    TdmUsers& m = module();
    const int id = m.NewKey(m.spPrava);
    fw::Query& q = m.qryPrava;
    q.append();
    writeRow(q, [&] {
        q.fieldByName("idPrava").setAsInteger(id);
        q.fieldByName("idUser").setAsInteger(IdUser);
        q.fieldByName("idPravo").setAsInteger(pravo);
    });
    // Added to the given list only after the row is posted. PastePrava passes its working copy
    // here.
    prava.append({id, pravo, IdUser});
}

void TUsers::deletePravoRow(QList<TPravoRecord>& prava, int index)
{
    fw::Query& q = module().qryPrava;
    // If the row is not found, the array entry stays. Any other failure of remove throws before
    // the entry is dropped.
    if (!q.locate("idPrava", prava[index].IdPrava)) return;
    q.remove();
    removeMovingLast(prava, index);
}

void TUsers::AddPravo(int IdUser, int pravo)
{
    // A second row of the same right would survive one revocation.
    if (IsGranted(IdUser, pravo)) return;
    addPravoRow(Prava, IdUser, pravo);
}

void TUsers::DeletePravo(int IdUser, int pravo)
{
    // The refusal applies only to this one code for the administrator. Any other right of theirs
    // can be removed.
    if (IdUser == AdminId && pravo == UsersRightsPravo) throw fw::UserError("Удалять это право нельзя!");
    for (qsizetype i = 0; i < Prava.size(); ++i)
        if (Prava[i].IdPravo == pravo && Prava[i].IdUser == IdUser) {
            // Revoking a right that is not granted does nothing.
            deletePravoRow(Prava, int(i));
            return;
        }
}

void TUsers::CopyPrava(int IdUser)
{
    // Only the codes are kept, so they can be pasted onto any user, the same user included.
    CopiedPrava.clear();
    for (const TPravoRecord& p : Prava)
        if (p.IdUser == IdUser) CopiedPrava.append(p.IdPravo);
}

void TUsers::PastePrava(int IdUser)
{
    TdmUsers& m = module();
    // Both data modules are checked before the transaction starts, so a missing one fails with
    // nothing begun.
    if (!dm) throw fw::Error("TUsers: the shared data module does not exist");
    fw::Database& db = dm->db;
    // Worked on a copy: Prava changes only when the whole paste is committed.
    QList<TPravoRecord> prava = Prava;
    const QList<int> copied = CopiedPrava;
    db.startTransaction();
    try {
        // Runs backwards over the copy for the same reason as in DeleteUser: a row moved into the
        // gap has already been visited.
        for (qsizetype i = prava.size() - 1; i >= 0; --i) {
            const TPravoRecord& p = prava[i];
            // The administrator keeps the right to manage users whatever is pasted.
            if (p.IdUser == IdUser && !(IdUser == AdminId && p.IdPravo == UsersRightsPravo))
                deletePravoRow(prava, int(i));
        }
        for (int pravo : copied)
            if (!granted(prava, IdUser, pravo)) addPravoRow(prava, IdUser, pravo);
        db.commit();
    } catch (...) {
        // Rollback and reopen are each guarded, so the original error is the one rethrown and
        // Prava keeps its previous contents.
        try { db.rollback(); } catch (...) {}
        // The query still shows the rolled-back rows: read it again as the table is.
        try {
            m.qryPrava.close();
            m.qryPrava.open();
        } catch (...) {}
        throw;
    }
    // Only reached after the commit succeeds.
    Prava = prava;
}

void TUsers::SetFilter(int otdel, int pravo)
{
    // Unchanged values do no work at all. Changed values are stored even while unfiltered, so a
    // later SetFiltered(true) uses them.
    if (otdel == FilterOtdel && pravo == FilterPravo) return;
    FilterOtdel = otdel;
    FilterPravo = pravo;
    if (Filtered) ApplyFilter();
}

void TUsers::SetFiltered(bool on)
{
    if (on == Filtered) return;
    Filtered = on;
    ApplyFilter();
}

void TUsers::ApplyFilter()
{
    if (!Filtered) {
        FilteredUsers = Users;
        return;
    }
    FilteredUsers.clear();
    for (const TUserRecord& u : Users)
        if ((FilterOtdel == -1 || u.IdOtdel == FilterOtdel) && (FilterPravo == -1 || IsGranted(u.IdUser, FilterPravo)))
            FilteredUsers.append(u);
}

void TUsers::GetChildPrava(int nodeId)
{
    // The result is cached per node, so repeated calls with the same node return at once.
    // ChildParent starting at -1 makes the first call always fill the list.
    if (nodeId == ChildParent) return;
    ChildPrava.clear();
    for (const TPravoTreeRecord& r : PravaTree)
        if (r.ParentId == nodeId) ChildPrava.append(r);
    ChildParent = nodeId;
}

bool TUsers::check(const CheckRule& rule, const TUserRecord& user, int ownerId) const
{
    int pravo = rule.other;
    const char* text = rule.otherText;
    // The owner's own code is tried first, then the department code when the owner shares the
    // user's department, then the other code. For user 5 in department 2 and owner 7 also in
    // department 2, rule.otdel is the one tested.
    if (ownerId == user.IdUser) {
        pravo = rule.own;
        text = rule.ownText;
    } else if (UserInOtdel(ownerId, user.IdOtdel)) {
        pravo = rule.otdel;
        text = rule.otdelText;
    }
    if (IsGranted(user.IdUser, pravo)) return true;
    throw fw::UserError(QString::fromUtf8(text));
}

bool TUsers::CheckEditRecord(const TUserRecord& user, int ownerId) const
{
    static const CheckRule rule{1017, 1021, 1024, "У Вас нет права редактировать свои записи!",
                                "У Вас нет права редактировать записи пользователей своего отдела!",
                                "У Вас нет права редактировать записи пользователей чужого отдела!"};
    return check(rule, user, ownerId);
}

bool TUsers::CheckDeleteRecord(const TUserRecord& user, int ownerId) const
{
    static const CheckRule rule{1018, 1022, 1025, "У Вас нет права удалять свои записи!",
                                "У Вас нет права удалять записи пользователей своего отдела!",
                                "У Вас нет права удалять записи пользователей чужого отдела!"};
    return check(rule, user, ownerId);
}

bool TUsers::CheckEditSdelka(const TUserRecord& user, int ownerId) const
{
    static const CheckRule rule{1047, 1048, 1049, "У Вас нет права редактировать свои сделки!",
                                "У Вас нет права редактировать сделки своего отдела!",
                                "У Вас нет права редактировать сделки чужого отдела!"};
    return check(rule, user, ownerId);
}

bool TUsers::CheckEditContacts(const TUserRecord& user, int ownerId) const
{
    static const CheckRule rule{1050, 1051, 1052, "У Вас нет права редактировать свои контактные лица!",
                                "У Вас нет права редактировать контактные лица своего отдела!",
                                "У Вас нет права редактировать контактные лица чужого отдела!"};
    return check(rule, user, ownerId);
}

bool TUsers::CheckAddRecord(int IdUser) const
{
    // A single code with no owner split, since a new record has no owner yet.
    if (IsGranted(IdUser, 1016)) return true;
    throw fw::UserError("У Вас нет права добавлять новые записи!");
}

namespace {

TVisibility visibility(int allPravo, int otdelPravo)
{
    // The first matching right wins: "all" before "department" before own rows.
    if (UserRights && UserRights->IsGranted(CurrentUser->IdUser, allPravo)) return {};
    if (UserRights && UserRights->IsGranted(CurrentUser->IdUser, otdelPravo))
        return {TVisibility::Otdel, CurrentUser->IdOtdel, {}};
    return {TVisibility::Own, CurrentUser->IdUser, {}};
}

} // namespace

TVisibility CustVisibility()
{
    // The "see" codes that the tree lists under nodes 13 and 8, tested in that order.
    return visibility(1011, 1006);
}

TVisibility RecVisibility()
{
    // The "see" codes that the tree lists under nodes 27 and 23.
    return visibility(1023, 1020);
}

QString GetCustFilter()
{
    // The department's users are not read here, so a department clause uses its sub-select form.
    return CustVisibility().Clause();
}

QString GetRecFilter()
{
    return RecVisibility().Clause();
}
