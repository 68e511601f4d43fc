/*
 * These tests check the client card module TdmKl through a fake host that records the module's
 * callbacks and returns flags the tests set. The fixture logs in, grants the current user a chosen
 * set of rights codes and builds a fresh module. The tests then point the module's queries at rows
 * inserted directly into the database, and drive insert, edit, post and remove on them. Each test
 * checks the refusal text, the stored values, the query states and the host calls. Changing rights
 * needs start, which rebuilds the module, and teardown expects deleting it to clear the global
 * dmKl.
 */
#include "clients/ClientFixture.h"

#include "clients/KlientHost.h"
#include "clients/dmKl.h"
#include "core/Users.h"
#include "db/DbError.h"
#include "support/Refusal.h"
#include "widgets/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace {

// The void callbacks are logged into calls as short strings in call order, and the three queries
// answer with public flags the tests set directly.
class FakeHost : public TKlientHost {
public:
    QStringList calls;
    bool link = false, onlyContact = false, calendarActive = false;
    void CloseDetails() override { calls << "CloseDetails"; }
    void OpenDetails() override { calls << "OpenDetails"; }
    void ApplyHistFilter() override { calls << "ApplyHistFilter"; }
    bool LinkNewRecordsToContact() const override { return link; }
    bool ShowOnlyCurrentContact() const override { return onlyContact; }
    bool CalendarPageActive() const override { return calendarActive; }
    void SetListPageCaption(const QString& c) override { calls << "list " + c; }
    void SetCalendarPageCaption(const QString& c) override { calls << "cal " + c; }
    void StartBudilCheck() override { calls << "StartBudilCheck"; }
    // Logged as the combo name followed by " on" or " off".
    void SetCardComboAttached(const QString& n, bool on) override { calls << n + (on ? " on" : " off"); }
};

using testing_support::refusal;

class ClientModule : public LoggedInTest {
protected:
    FakeHost host;
    fw::ScriptedDialogs dialogs;
    TdmKl* kl = nullptr;

    ClientModule() : LoggedInTest(true) {}
    void SetUp() override
    {
        LoggedInTest::SetUp();
        // Every test begins with these four codes. Tests that need other rights call start again.
        start({1001, 1016, 1017, 1018});
    }
    void TearDown() override
    {
        // Deleting the module must reset the global dmKl. This is checked before the base teardown
        // runs.
        delete kl;
        EXPECT_EQ(dmKl, nullptr);
        LoggedInTest::TearDown();
    }
    // A new module for a user holding exactly these rights.
    void start(const QList<int>& codes)
    {
        // The old module is deleted before the new one is built, so only one is alive at a time.
        delete kl;
        // The loop walks a copy of Prava because DeletePravo changes the list while it runs. It
        // strips every code of the current user except 1046, then grants exactly the codes given.
        for (const TPravoRecord& p : QList<TPravoRecord>(UserRights->Prava))
            if (p.IdUser == CurrentUser->IdUser && p.IdPravo != 1046) UserRights->DeletePravo(p.IdUser, p.IdPravo);
        for (int c : codes) UserRights->AddPravo(CurrentUser->IdUser, c);
        kl = new TdmKl(&host);
    }
    int addClient(int owner)
    {
        // The key comes from the ID_CUST procedure. The company name 'Альфа' is what the reminder
        // test reads back.
        const int id = db.executeProcedure("ID_CUST").asInt();
        db.execute("insert into Customer (idCust, idUser, company) values (:id, :u, 'Альфа')", {{"id", id}, {"u", owner}});
        return id;
    }
    // The owner -2 is replaced by the current user. The row is dated a day after the server date,
    // so it never counts as back-dated. Budil and Prior are both set to '+'.
    int addHist(int idCust, const QString& history, const QString& access = "+", int owner = -2)
    {
        const int id = db.executeProcedure("ID_HIST").asInt();
        db.execute("insert into history (idHist, idCust, idUser, DateCr, History, Access, Budil, Prior) "
                   "values (:id, :c, :u, :d, :h, :a, '+', '+')",
                   {{"id", id}, {"c", idCust}, {"u", owner == -2 ? me.IdUser : owner},
                    {"d", GetServerDate().addDays(1)}, {"h", history}, {"a", access}});
        return id;
    }
    void openClient(int id)
    {
        kl->qryCust.setSql({"select *", "from Customer", "where idCust = " + QString::number(id)});
        kl->qryCust.open();
    }
    QString stored(const QString& sql) { return db.selectValue(sql).asString(); }
};

} // namespace

// The constructor leaves the module in the global dmKl. The reminder timer is set to 300000 ms
// (five minutes) but is not yet running.
TEST_F(ClientModule, NewRowsGetTheirDefaultsAndKeys)
{
    EXPECT_EQ(dmKl, kl);
    EXPECT_EQ(kl->tmrBudil.interval(), 300000);
    EXPECT_FALSE(kl->tmrBudil.isActive());
    const QDateTime now = GetServerDate();
    openClient(0);
    kl->qryCust.append();
    EXPECT_EQ(kl->qryCust.fieldByName("DateCr").asDateTime(), QDateTime(now.date(), QTime(0, 0)));
    EXPECT_EQ(kl->qryCust.fieldByName("idUser").asInteger(), me.IdUser);
    EXPECT_EQ(kl->qryCust.fieldByName("idSegment2").value(), fw::Value(0));
    EXPECT_EQ(kl->qryCust.fieldByName("RegPolzov").asString(), "-");

    // A detail row of an unsaved client saves the client first, with its key.
    kl->qryHist.open();
    // Inserting a detail while the client is still in Insert state posts the client first. The new
    // idCust then passes to the history row.
    kl->qryHist.insert();
    EXPECT_EQ(kl->qryCust.state(), fw::DataSetState::Browse);
    const int idCust = kl->qryCust.fieldByName("idCust").asInteger();
    EXPECT_EQ(stored(QString("select polzov from Customer where idCust = %1").arg(idCust)), "-");
    EXPECT_EQ(kl->qryHist.fieldByName("idCust").asInteger(), idCust);
    // A history row is stamped with the current time, checked within a 60-second tolerance.
    EXPECT_LE(qAbs(kl->qryHist.fieldByName("DateCr").asDateTime().secsTo(now)), 60);
    EXPECT_EQ(kl->qryHist.fieldByName("History").asString(), "+");
    kl->qryHist.post();
    EXPECT_FALSE(kl->qryHist.fieldByName("idHist").isNull());

    kl->qryPlan.open();
    kl->qryPlan.insert();
    // A plan defaults to 9:00 on the next day with History '-'. A history row defaults to now with
    // History '+'.
    EXPECT_EQ(kl->qryPlan.fieldByName("DateCr").asDateTime(), QDateTime(now.date().addDays(1), QTime(9, 0)));
    EXPECT_EQ(kl->qryPlan.fieldByName("History").asString(), "-");
    kl->qryContacts.open();
    kl->qryContacts.insert();
    EXPECT_EQ(kl->qryContacts.fieldByName("DateCr").asDateTime(), QDateTime(now.date(), QTime(0, 0)));
    kl->qryContacts.post();
    kl->qryDog.open();
    kl->qryDog.insert();
    kl->qryDog.post();
    const int idDog = kl->qryDog.fieldByName("idDog").asInteger();
    EXPECT_EQ(stored(QString("select skidka from Dog where idDog = %1 and idUser = %2").arg(idDog).arg(me.IdUser)),
              "0");
    // Posting each group link fills its key in field 0 and stores one link row for the client.
    for (fw::Query* q : {&kl->qryGrGl_, &kl->qryGrLoc_}) {
        q->open();
        q->insert();
        q->post();
        EXPECT_FALSE(q->field(0).isNull());
    }
    EXPECT_EQ(db.selectValue(QString("select count(*) from Gr_Kl where idCust = %1").arg(idCust)).asInt(), 1);
    EXPECT_EQ(db.selectValue(QString("select count(*) from Loc_Kl where idCust = %1").arg(idCust)).asInt(), 1);

    // No detail without a client.
    kl->qryCust.close();
    // With the client closed, insert is refused and the detail stays in Browse.
    EXPECT_EQ(refusal([&] { kl->qryHist.insert(); }), "abort");
    EXPECT_EQ(kl->qryHist.state(), fw::DataSetState::Browse);
}

TEST_F(ClientModule, BackDatingNeedsItsRightAndCompletionClearsMarks)
{
    openClient(addClient(me.IdUser));
    kl->qryPlan.open();
    kl->qryPlan.insert();
    kl->qryPlan.fieldByName("Note").setAsString("Позвонить");
    kl->qryPlan.fieldByName("DateCr").setAsDateTime(GetServerDate().addDays(-1));
    // A plan dated yesterday is refused while the row stays in Insert with its Note kept, so the
    // user can correct the date. Today at midnight is accepted.
    EXPECT_EQ(refusal([&] { kl->qryPlan.post(); }), "Запрещено вводить план или историю задним числом!");
    EXPECT_EQ(kl->qryPlan.state(), fw::DataSetState::Insert);
    EXPECT_EQ(kl->qryPlan.fieldByName("Note").asString(), "Позвонить");
    kl->qryPlan.fieldByName("DateCr").setAsDateTime(QDateTime(GetServerDate().date(), QTime(0, 0)));
    kl->qryPlan.fieldByName("Budil").setAsString("+");
    kl->qryPlan.fieldByName("Prior").setAsString("+");
    kl->qryPlan.post();
    const QString row = "from history where idHist = " + kl->qryPlan.fieldByName("idHist").asString();
    EXPECT_EQ(stored("select budil || prior " + row), "++");

    kl->qryPlan.edit();
    kl->qryPlan.fieldByName("History").setAsString("+");
    kl->qryPlan.post();
    // Turning a plan into history ('+') clears both of its marks, giving '+--'.
    EXPECT_EQ(stored("select history || budil || prior " + row), "+--");

    // With the codes 1016 and 1029, a history row dated a year back posts without refusal.
    start({1016, 1029});
    openClient(addClient(me.IdUser));
    kl->qryHist.open();
    kl->qryHist.insert();
    kl->qryHist.fieldByName("DateCr").setAsDateTime(GetServerDate().addYears(-1));
    kl->qryHist.post();
    EXPECT_EQ(kl->qryHist.state(), fw::DataSetState::Browse);
}

TEST_F(ClientModule, NewHistoryLinksToTheCurrentContact)
{
    // With link set, a new history row posts the pending contact first and takes its key.
    host.link = true;
    openClient(addClient(me.IdUser));
    kl->qryContacts.open();
    kl->qryContacts.insert();
    kl->qryContacts.fieldByName("Contact_Name").setAsString("Смирнова");
    kl->qryHist.open();
    kl->qryHist.insert();
    EXPECT_EQ(kl->qryContacts.state(), fw::DataSetState::Browse);
    const int idContacts = kl->qryContacts.fieldByName("idContacts").asInteger();
    EXPECT_EQ(stored(QString("select contact_name from contacts where idContacts = %1").arg(idContacts)), "Смирнова");
    EXPECT_EQ(kl->qryHist.fieldByName("idContacts").asInteger(), idContacts);

    // With onlyContact set, reopening the contacts makes the module ask the host to refilter the
    // history.
    host.onlyContact = true;
    host.calls.clear();
    kl->qryContacts.close();
    kl->qryContacts.open();
    EXPECT_TRUE(host.calls.contains("ApplyHistFilter"));
}

// Notes and plans name a contact, deals a contract: deleting one clears those
// links and says how many; a note written for a contact another user deleted
// is saved without the link, and the user is told.
TEST_F(ClientModule, DeletingAContactOrContractClearsTheLinksToIt)
{
    QStringList told;
    QObject::connect(kl, &TdmKl::Told, [&](const QString& text) { told << text; });
    const int idCust = addClient(me.IdUser);
    const auto contact = [&](int id) {
        db.execute(QString("insert into contacts (idContacts, idCust, idUser) values (%1, %2, %3)").arg(id).arg(idCust).arg(me.IdUser));
    };
    contact(71);
    contact(72);
    db.execute(QString("insert into Dog (idDog, idCust, idUser) values (81, %1, %2)").arg(idCust).arg(me.IdUser));
    // Three rows name contact 71: two history rows ('+') and one plan ('-'). This produces the
    // counts 2 and 1 in the message. Contact 72 has no links, so deleting it adds no message.
    for (const char* h : {"+", "+", "-"}) db.execute(QString("update history set idContacts = 71 where idHist = %1").arg(addHist(idCust, h)));
    db.execute(QString("insert into Sdelka (idSdelka, idCust, idUser, idDog) values (91, %1, %2, 81)").arg(idCust).arg(me.IdUser));
    openClient(idCust);
    kl->qryContacts.open();
    kl->qryDog.open();

    ASSERT_TRUE(kl->qryContacts.locate("idContacts", 72));
    kl->qryContacts.remove();
    ASSERT_TRUE(kl->qryContacts.locate("idContacts", 71));
    kl->qryContacts.remove();
    kl->qryDog.remove();
    EXPECT_EQ(told, QStringList({"Контактное лицо удалено. Ссылка на него снята в 2 записях истории и 1 плане.",
                                 "Договор удалён. Ссылка на него снята в 1 сделке."}));
    EXPECT_EQ(stored(QString("select count(*) from history where idContacts is not null and idCust = %1").arg(idCust)), "0");
    EXPECT_EQ(stored("select count(*) from Sdelka where idDog = 81"), "0");

    // The card still lists the contact another user deleted.
    told.clear();
    contact(73);
    kl->qryContacts.close();
    kl->qryContacts.open();
    // Contact 73 is removed behind the open card. The post then drops the dangling link and
    // reports it instead of failing.
    db.execute("delete from contacts where idContacts = 73");
    kl->qryHist.open();
    kl->qryHist.insert();
    kl->qryHist.fieldByName("idContacts").setAsInteger(73);
    kl->qryHist.fieldByName("Note").setAsString("Звонок");
    kl->qryHist.post();
    EXPECT_EQ(told, QStringList({"Контактное лицо удалено другим пользователем: запись сохранена без ссылки на него."}));
    EXPECT_TRUE(kl->qryHist.fieldByName("idContacts").isNull());
    EXPECT_EQ(stored("select count(*) from history where Note = 'Звонок' and idContacts is null"), "1");
}

TEST_F(ClientModule, DetailRightsAndSystemRows)
{
    const int idCust = addClient(me.IdUser);
    // Access '-' marks a system row, which an ordinary user can neither edit nor remove.
    addHist(idCust, "+", "-");
    openClient(idCust);
    kl->qryHist.open();
    const QString system = "Вы не можете изменять или удалять системную запись!";
    EXPECT_EQ(refusal([&] { kl->qryHist.edit(); }), system);
    EXPECT_EQ(refusal([&] { kl->qryHist.remove(); }), system);
    db.execute(QString("update history set access = '+' where idCust = %1").arg(idCust));
    kl->qryHist.close();
    kl->qryHist.open();
    kl->qryHist.edit();
    kl->qryHist.cancel();
    QStringList asked;
    // The confirmation is answered no, so remove aborts and the row stays.
    kl->Ask = testing_support::answering({false}, asked);
    EXPECT_EQ(refusal([&] { kl->qryHist.remove(); }), "abort");
    EXPECT_EQ(asked, QStringList{"Удалить?"});
    EXPECT_EQ(kl->qryHist.recordCount(), 1);

    start({});
    openClient(idCust);
    kl->qryHist.open();
    EXPECT_EQ(refusal([&] { kl->qryHist.edit(); }), "У Вас нет права редактировать свои записи!");
    EXPECT_EQ(refusal([&] { kl->qryHist.insert(); }), "У Вас нет права добавлять новые записи!");
    db.execute("insert into contacts (idContacts, idCust, idUser) values (:k, :c, :u)",
               {{"k", db.executeProcedure("ID_CONTACTS")}, {"c", idCust}, {"u", me.IdUser}});
    db.execute("insert into Sdelka (idSdelka, idCust, idUser) values (:k, :c, :u)",
               {{"k", db.executeProcedure("ID_SDELKA")}, {"c", idCust}, {"u", me.IdUser}});
    kl->qryContacts.open();
    kl->qrySdelka.open();
    EXPECT_EQ(refusal([&] { kl->qryContacts.edit(); }), "У Вас нет права редактировать свои контактные лица!");
    // qryDownBeforeEdit is called directly, because the deal edit is checked by that handler.
    EXPECT_EQ(refusal([&] { kl->qryDownBeforeEdit(kl->qrySdelka); }), "У Вас нет права редактировать свои сделки!");

    // The administrator edits system rows.
    CurrentUser = {0, 0, "Администратор", "", ""};
    start({1023, 1024});
    db.execute(QString("update history set access = '-' where idCust = %1").arg(idCust));
    openClient(idCust);
    kl->qryHist.open();
    kl->qryHist.edit();
    EXPECT_EQ(kl->qryHist.state(), fw::DataSetState::Edit);
}

TEST_F(ClientModule, ClientRightsFollowTheOwner)
{
    start({});
    openClient(addClient(me.IdUser));
    EXPECT_EQ(refusal([&] { kl->qryCust.append(); }), "У Вас нет права добавлять новые компании!");
    // Each owner relation has its own edit and delete codes and its own refusal texts. With no
    // codes both are refused. Granting only the edit code lets edit pass.
    const struct { int owner, edit, del; const char *editText, *delText; } cases[] = {
        {me.IdUser, 1002, 1003, "У Вас нет права редактировать свою компанию!", "У Вас нет права удалять свои компании!"},
        {colleague.IdUser, 1007, 1008, "У Вас нет права редактировать компании пользователей своего отдела!",
         "У Вас нет права удалять компании пользователей своего отдела!"},
        {stranger.IdUser, 1012, 1013, "У Вас нет права редактировать компании пользователей чужого отдела!",
         "У Вас нет права удалять компании пользователей чужого отдела!"}};
    for (const auto& c : cases) {
        start({});
        openClient(addClient(c.owner));
        EXPECT_EQ(refusal([&] { kl->qryCust.edit(); }), c.editText);
        EXPECT_EQ(refusal([&] { kl->qryCust.remove(); }), c.delText);
        start({c.edit});
        openClient(addClient(c.owner));
        kl->qryCust.edit();
        kl->qryCust.cancel();
    }

    start({1003});
    const int idCust = addClient(me.IdUser);
    addHist(idCust, "+");
    openClient(idCust);
    const QString warning = "В Н И М А Н И Е !\nВы пытаетесь удалить карточку компании!\n"
                            "Также будет удалена вся информация с ней связанная:\n"
                            "контактные лица, история, сделки, и т.п.\nВы действительно хотите удалить компанию?";
    QStringList asked;
    // The first delete is answered no and aborts. The second is answered yes and removes the
    // client along with its history rows, and both ask the same warning.
    kl->Ask = testing_support::answering({false, true}, asked);
    EXPECT_EQ(refusal([&] { kl->qryCust.remove(); }), "abort");
    kl->qryCust.remove();
    EXPECT_EQ(asked, QStringList({warning, warning}));
    EXPECT_EQ(db.selectValue(QString("select count(*) from history where idCust = %1").arg(idCust)).asInt(), 0);
}

TEST_F(ClientModule, CardChangesInvalidateTheCalendar)
{
    const int idCust = addClient(me.IdUser);
    // h1 and h2 are plans and h3 is history. The calendar is narrowed to this client and ordered
    // by idHist.
    const int h1 = addHist(idCust, "-"), h2 = addHist(idCust, "-"), h3 = addHist(idCust, "+");
    openClient(idCust);
    const QStringList calSql = kl->qryCal.sql() + QStringList{QString("and idCust = %1 order by idHist").arg(idCust)};
    const auto openCal = [&] {
        kl->qryCal.setSql(calSql);
        kl->qryCal.open();
    };
    openCal();
    kl->qryPlan.open();
    kl->qryPlan.locate("idHist", h1);
    // Deleting plan h1 closes the calendar, sets its caption through the host and leaves
    // CalendarRowId at h2.
    kl->qryPlan.remove();
    EXPECT_EQ(kl->CalendarRowId, h2);
    EXPECT_FALSE(kl->qryCal.active());
    EXPECT_TRUE(host.calls.contains("cal Календарь"));

    openCal();
    kl->qryHist.open();
    kl->qryHist.edit();
    kl->qryHist.post();
    // Editing the history row while the calendar page is hidden leaves CalendarRowId at h3.
    EXPECT_EQ(kl->CalendarRowId, h3);

    // While the calendar page is active, a card edit leaves CalendarRowId untouched at -1.
    host.calendarActive = true;
    kl->CalendarRowId = -1;
    openCal();
    kl->qryHist.edit();
    kl->qryHist.post();
    EXPECT_EQ(kl->CalendarRowId, -1);

    // A calendar edit is written and the card re-reads its lists; the calendar never inserts.
    kl->qryCal.locate("idHist", h2);
    kl->qryCal.edit();
    kl->qryCal.fieldByName("Note").setAsString("Из календаря");
    kl->qryCal.post();
    EXPECT_EQ(stored(QString("select note from history where idHist = %1").arg(h2)), "Из календаря");
    // After a calendar edit is written, the card's plan list is closed so it rereads.
    EXPECT_FALSE(kl->qryPlan.active());
    EXPECT_EQ(refusal([&] { kl->qryCal.insert(); }), "abort");
}

TEST_F(ClientModule, DetailsBindTheCurrentClient)
{
    const int a = addClient(me.IdUser), b = addClient(me.IdUser);
    addHist(a, "+");
    addHist(a, "+", "+", colleague.IdUser);   // not visible with own rows only
    addHist(b, "+");
    // Two goods with serial numbers outside deals; the second was returned.
    for (const QString sernum : {"N1", "N2"})
        db.execute("insert into Sales (idSale, idCust, sernum, back) values (:k, :c, :n, :b)",
                   {{"k", db.executeProcedure("ID_SALE")}, {"c", a}, {"n", sernum}, {"b", sernum == "N1" ? "-" : "+"}});
    kl->qryCust.setSql({"select *", "from Customer", QString("where idCust in (%1, %2) order by idCust").arg(a).arg(b)});
    kl->qryCust.open();
    // Opening the client list opens the details through the host.
    EXPECT_EQ(host.calls.last(), "OpenDetails");
    kl->qryHist.open();
    kl->qrySales.open();
    EXPECT_EQ(kl->qryHist.recordCount(), 1);
    // Only N1 is listed, because N2 is marked as returned.
    EXPECT_EQ(kl->qrySales.recordCount(), 1);
    EXPECT_EQ(kl->qrySales.fieldByName("sernum").asString(), "N1");
    host.calls.clear();
    kl->qryCust.next();
    // Moving to the next client closes the details and reopens them for it.
    EXPECT_EQ(host.calls, (QStringList{"CloseDetails", "OpenDetails"}));
    kl->qryHist.close();
    kl->qryHist.open();
    EXPECT_EQ(kl->qryHist.fieldByName("idCust").asInteger(), b);
    kl->qryCust.close();
    // Closing the client list closes the details and resets the list caption. The details then
    // bind no client and come back empty.
    EXPECT_EQ(host.calls.mid(2), (QStringList{"CloseDetails", "list Список"}));
    kl->qryHist.close();
    kl->qryHist.open();
    EXPECT_TRUE(kl->qryHist.isEmpty());
}

// Moving the country list only narrows the regions; the user's choice of
// another country resets the client's region.
TEST_F(ClientModule, ChoosingACountryResetsTheRegion)
{
    db.execute("insert into Country (idCountry, Country) values (901, 'Норвегия')");
    db.execute("insert into Region (idRegion, idCountry, Region) values (902, 901, 'Тромсё')");
    db.execute("insert into Region (idRegion, idCountry, Region) values (903, 0, 'Прочее')");
    start({1002});
    const int idCust = addClient(me.IdUser);
    db.execute(QString("update Customer set idRegion = 903 where idCust = %1").arg(idCust));
    openClient(idCust);
    kl->qryRegion.open();
    kl->qryCountry.open();
    kl->qryCust.edit();
    host.calls.clear();
    ASSERT_TRUE(kl->qryCountry.locate("idCountry", 901));
    // Moving the country list detaches the region combo and reattaches it. The region list narrows
    // to the one region of country 901, and the client keeps region 903.
    EXPECT_EQ(host.calls, (QStringList{"dblcRegion off", "dblcRegion on"}));
    EXPECT_EQ(kl->qryCust.fieldByName("idRegion").asInteger(), 903);
    EXPECT_EQ(kl->qryRegion.recordCount(), 1);
    EXPECT_EQ(kl->qryRegion.fieldByName("Region").asString(), "Тромсё");
    kl->FirstLevelChosen(kl->qryCountry);
    // Choosing a different country resets the client's region to 0.
    EXPECT_EQ(kl->qryCust.fieldByName("idRegion").asInteger(), 0);
    kl->qryCust.cancel();
    kl->qryCountry.locate("idCountry", 0);
    EXPECT_EQ(kl->qryCust.fieldByName("idRegion").asInteger(), 903);
    kl->qryCust.edit();
    // Choosing country 0, which owns region 903, keeps the region.
    kl->FirstLevelChosen(kl->qryCountry);   // the region's own country again
    EXPECT_EQ(kl->qryCust.fieldByName("idRegion").asInteger(), 903);
}

TEST_F(ClientModule, ReminderQueryUsesItsOwnConnection)
{
    const int idCust = addClient(me.IdUser);
    addHist(idCust, "-");
    // The plan is dated one day ahead, and the query's cutoff is two days ahead, so it returns
    // that one row.
    kl->qryBudil.paramByName("idUser").setValue(me.IdUser);
    kl->qryBudil.paramByName("DateCr").setValue(GetServerDate().addDays(2));
    kl->qryBudil.open();
    // Opening the reminder query connects its own connection, dbBudil.
    EXPECT_TRUE(kl->dbBudil.connected());
    EXPECT_EQ(kl->qryBudil.recordCount(), 1);
    EXPECT_EQ(kl->qryBudil.fieldByName("Company").asString(), "Альфа");
}
