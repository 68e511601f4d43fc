/*
 * Tests the group operations run over a selection of clients. TGrOper::GetParams fills FieldValues
 * from its kind's dialog. Execute then applies them to every row of dmKl->qryCust in one
 * transaction, and leaves the cursor on the client the user stood on. The fixture inserts three
 * clients, opens qryCust over just those, ordered by id, and locates the second. Dialogs are
 * answered through answer(), which acts on the active modal widget once the event loop turns.
 * ScriptedDialogs and RecordingShell record messages and the clipboard. Some tests fill
 * FieldValues by hand and call Execute without GetParams.
 */
#include "clients/ClientFixture.h"

#include "clients/Budil.h"
#include "clients/dmKl.h"
#include "clients/fmPlan.h"
#include "controls/DateEdit.h"
#include "core/Users.h"
#include "core/fmSelectItem.h"
#include "clients/GrOper.h"
#include "deals/dmKlSd.h"
#include "os/Shell.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <random>

namespace {

// Three clients selected in the clients module, as the clients window has
// them when the user starts a group operation.
class GroupOperation : public LoggedInTest {
protected:
    fw::ScriptedDialogs dialogs;
    fw::RecordingShell shell;
    QList<int> clients;

    void SetUp() override
    {
        LoggedInTest::SetUp();
        // Right 1029 is the one BackdatedPlanWithoutTheRightWritesNothing and
        // TheRefusalNamesTheCompanyAsWritten take away.
        Grant({1016, 1029});

        for (const char* company : {"Альфа", "Бета", "Гамма"}) {
            const int id = db.executeProcedure("ID_CUST").asInt();
            db.execute("insert into Customer (idCust, idUser, company) values (:id, :u, :c)",
                       {{"id", id}, {"u", me.IdUser}, {"c", company}});
            clients << id;
        }
        // The module is created without keeping the pointer; it is reached through dmKl and
        // deleted in TearDown.
        new TdmKl;
        // The query is limited to this test's three clients because the database is shared by the
        // suite.
        dmKl->qryCust.setSql({"select *", "from Customer", "where idCust in (" + QString::number(clients[0]) + ", "
                                  + QString::number(clients[1]) + ", " + QString::number(clients[2]) + ")",
                              "order by idCust"});
        dmKl->qryCust.open();
        // The user stands on the second client.
        dmKl->qryCust.locate("idCust", clients[1]);
    }
    void TearDown() override
    {
        // dmKlSd is created by the deal dialog. It is deleted first, together with dmKl.
        delete dmKlSd;
        delete dmKl;
        LoggedInTest::TearDown();
    }

    // Drives the next modal dialog of type Form when it shows.
    template <class Form>
    void answer(std::function<void(Form&)> drive)
    {
        // A zero timer runs only once the event loop turns, which is inside the dialog's modal
        // run. If the modal widget is of another type, the test fails and that widget is closed so
        // the run does not hang.
        QTimer::singleShot(0, [drive] {
            auto* form = qobject_cast<Form*>(QApplication::activeModalWidget());
            if (!form) {
                ADD_FAILURE() << "the expected dialog is not shown";
                if (QWidget* other = QApplication::activeModalWidget()) other->close();
                return;
            }
            drive(*form);
        });
    }
    int count(const QString& sql) { return db.selectValue(sql).asInt(); }
    // The rows of this test's clients only: the database lives as long as the suite.
    QString mine() const
    {
        // For clients 5, 6 and 7 this gives "idCust in (5, 6, 7)".
        return QString("idCust in (%1, %2, %3)").arg(clients[0]).arg(clients[1]).arg(clients[2]);
    }
    int addContact(int idCust, const QString& email)
    {
        const int id = db.executeProcedure("ID_CONTACTS").asInt();
        db.execute("insert into contacts (idContacts, idCust, idUser, contact_name, contact_email) "
                   "values (:id, :c, :u, 'Лицо', :e)",
                   {{"id", id}, {"c", idCust}, {"u", me.IdUser}, {"e", email.isEmpty() ? fw::Value() : email}});
        return id;
    }
    QStringList fieldNames(const TGrOper& op)
    {
        QStringList names;
        // The names come in the order the operation added them.
        for (const TFieldValueItem& item : op.FieldValues.Items) names << item.FieldName;
        return names;
    }
    int currentClient() { return dmKl->qryCust.fieldByName("idCust").asInteger(); }
};

} // namespace

// The run's progress window is a dialog like any other: a reminder that comes due meanwhile waits.
TEST_F(GroupOperation, ReminderWaitsWhileTheRunLasts)
{
    TGrOper op(TGrOper::Hist);
    op.FieldValues.Add("Note", "Звонок");
    // beforePost is wrapped so each posted row counts, and also counts whether the run counted as
    // modal at that moment. Three posts with busy 3 means the run was busy at every client.
    int posts = 0, busy = 0;
    const auto post = dmKl->qryHist.beforePost;
    dmKl->qryHist.beforePost = [&](fw::DataSet& ds) {
        ++posts;
        busy += TBudilCheck::IsModalBusy();
        post(ds);
    };
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(posts, 3);
    EXPECT_EQ(busy, 3);
    EXPECT_FALSE(TBudilCheck::IsModalBusy());
}

TEST_F(GroupOperation, HistoryRecordGoesToEveryClientWithTheDialogsDateAndTime)
{
    TGrOper op(TGrOper::Hist);
    const QDate today = GetServerDate().date();
    answer<TfmPlan>([&](TfmPlan& f) {
        EXPECT_EQ(f.windowTitle(), "Добавление записи в историю в выборку клиентов");
        // The dialog starts on the server's date, with reminder and priority disabled, the
        // logged-in user, and history type 0.
        EXPECT_EQ(f.deDate->Date(), today);
        EXPECT_FALSE(f.cbBudil->isEnabled());
        EXPECT_FALSE(f.cbPrior->isEnabled());
        EXPECT_EQ(f.dblcUser->keyValue(), fw::Value(me.IdUser));
        EXPECT_EQ(f.dblcHistType->keyValue(), fw::Value(0));
        f.deDate->SetDate(QDate(2003, 2, 1));
        f.dtpTime->setTime(QTime(14, 30));
        f.edNote->setText("Разослан прайс");
        f.edLink->setText("/docs/price.ods");
        f.accept();
    });
    ASSERT_TRUE(op.GetParams());
    EXPECT_EQ(fieldNames(op), QStringList({"idUser", "DateCr", "Note", "FILEPATH", "idHistType", "idContacts"}));

    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(op.Processed, 3);
    // The progress window is gone once Execute returns.
    EXPECT_EQ(fmGrOperProc, nullptr);
    for (int id : clients) {
        fw::Query q(&db);
        q.setSql({"select * from history where idCust = " + QString::number(id)});
        q.open();
        ASSERT_EQ(q.recordCount(), 1) << id;
        EXPECT_EQ(q.fieldByName("DateCr").asDateTime(), QDateTime(QDate(2003, 2, 1), QTime(14, 30)));
        EXPECT_EQ(q.fieldByName("Note").asString(), "Разослан прайс");
        EXPECT_EQ(q.fieldByName("FILEPATH").asString(), "/docs/price.ods");
        EXPECT_EQ(q.fieldByName("History").asString(), "+");
        EXPECT_EQ(q.fieldByName("idUser").asInteger(), me.IdUser);
        EXPECT_TRUE(q.fieldByName("idContacts").isNull());
    }
    // The selection is back on the client the user stood on.
    EXPECT_EQ(currentClient(), clients[1]);
    // The data set's controls, disabled during the run, are enabled again.
    EXPECT_FALSE(dmKl->qryCust.controlsDisabled());
    EXPECT_FALSE(dm->db.inTransaction());
}

TEST_F(GroupOperation, PlanCarriesItsReminderAndPriorityMarks)
{
    TGrOper op(TGrOper::Plan);
    answer<TfmPlan>([&](TfmPlan& f) {
        EXPECT_EQ(f.windowTitle(), "Добавление плана в выборку клиентов");
        EXPECT_EQ(f.DateTime(), TdmKl::DefaultPlanDate());
        EXPECT_TRUE(f.cbBudil->isEnabled());
        EXPECT_FALSE(f.cbBudil->isChecked());
        EXPECT_FALSE(f.cbPrior->isChecked());
        f.cbPrior->setChecked(true);
        f.edNote->setText("Перезвонить");
        f.accept();
    });
    ASSERT_TRUE(op.GetParams());
    // The plan's fields are the six of a history record, followed by these two.
    EXPECT_EQ(fieldNames(op).mid(6), QStringList({"Budil", "Prior"}));
    EXPECT_TRUE(op.Execute());
    // Plans are stored with history '-', while history records use '+'. Budil stays '-' because
    // the box was left unchecked.
    EXPECT_EQ(count("select count(*) from history where history = '-' and prior = '+' and budil = '-' "
                    "and note = 'Перезвонить' and " + mine()),
              3);
    EXPECT_EQ(count("select count(distinct idCust) from history where " + mine()), 3);
}

TEST_F(GroupOperation, CommonGroupSkipsClientsAlreadyInIt)
{
    db.execute("insert into GrKlient (idGrKlient, GrKlient) values (7, 'Дилеры')");
    db.execute("insert into Gr_Kl (idGr_Kl, idCust, idGrKlient) values (:id, :c, 7)",
               {{"id", db.executeProcedure("ID_GLKL")}, {"c", clients[0]}});
    TGrOper op(TGrOper::GlGroup);
    answer<TfmSelectItem>([](TfmSelectItem& f) {
        EXPECT_EQ(f.windowTitle(), "Выбор общей группы");
        const QList<QListWidgetItem*> found = f.lb->findItems("Дилеры", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        f.lb->setCurrentItem(found[0]);
        f.accept();
    });
    ASSERT_TRUE(op.GetParams());
    ASSERT_EQ(op.FieldValues.Items.size(), 1);
    EXPECT_EQ(op.FieldValues.Items[0].FieldName, "idGrKlient");
    EXPECT_EQ(op.FieldValues.Items[0].Value, fw::Value(7));

    EXPECT_TRUE(op.Execute());
    // The client already in the group still counts as processed, yet each client ends up with
    // exactly one row in the group.
    EXPECT_EQ(op.Processed, 3);
    for (int id : clients)
        EXPECT_EQ(count(QString("select count(*) from Gr_Kl where idGrKlient = 7 and idCust = %1").arg(id)), 1);
}

TEST_F(GroupOperation, PersonalGroupIsChosenAmongTheUsersOwnGroups)
{
    db.execute("insert into LocGrKl (idLocGrKl, LocGrKl, idUser) values (11, 'Мои', :u)", {{"u", me.IdUser}});
    // Group 12 belongs to the colleague, so the dialog lists only "Мои".
    db.execute("insert into LocGrKl (idLocGrKl, LocGrKl, idUser) values (12, 'Чужие', :u)", {{"u", colleague.IdUser}});
    TGrOper op(TGrOper::LocGroup);
    answer<TfmSelectItem>([](TfmSelectItem& f) {
        EXPECT_EQ(f.windowTitle(), "Выбор личной группы");
        ASSERT_EQ(f.lb->count(), 1);
        EXPECT_EQ(f.lb->item(0)->text(), "Мои");
        f.lb->setCurrentRow(0);
        f.accept();
    });
    ASSERT_TRUE(op.GetParams());
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(count("select count(distinct idCust) from Loc_Kl where idLocGrKl = 11 and " + mine()), 3);
    // Exactly three Loc_Kl rows for these clients, one per client, so nothing else was written.
    EXPECT_EQ(count("select count(*) from Loc_Kl where " + mine()), 3);
}

TEST_F(GroupOperation, DealIsCreatedForEveryClient)
{
    // The shared users list stands on another user: the curator is still the user.
    if (!dm->qryUser.active()) dm->qryUser.open();
    // The shared users query is moved to the first user who is not the logged-in one. The assert
    // needs such a user, and the colleague is one.
    for (dm->qryUser.first(); !dm->qryUser.eof() && dm->qryUser.fieldByName("IDUSER").asInteger() == me.IdUser;)
        dm->qryUser.next();
    ASSERT_FALSE(dm->qryUser.eof());
    TGrOper op(TGrOper::Sdelka);
    answer<TfmSdelkaGroup>([this](TfmSdelkaGroup& f) {
        EXPECT_EQ(f.windowTitle(), "Параметры сделки");
        EXPECT_EQ(f.dblcUser->keyValue(), fw::Value(me.IdUser));
        EXPECT_EQ(f.edName->text(), "Новая сделка");
        EXPECT_EQ(f.dblcPrichina->keyValue(), fw::Value(0));
        EXPECT_EQ(f.dblcPrichina2->keyValue(), fw::Value(0));
        EXPECT_EQ(dmKlSd->qryPrichina2.filter(), "idPrichina=0");
        // A name of 255 characters is taken whole.
        f.edName->setText(QString(255, QChar(0x042F)));   // the column's full width is accepted
        EXPECT_EQ(f.edName->text().size(), 255);
        f.edName->setText("Поставка 2024");
        f.accept();
    });
    ASSERT_TRUE(op.GetParams());
    ASSERT_NE(dmKlSd, nullptr);
    EXPECT_EQ(fieldNames(op), QStringList({"Name", "IDSDELKATYPE", "IDUSER", "IDPRICHINA", "IDPRICHINA2"}));
    // The reason filter is the dialog's own; the deal card finds the list as it was.
    EXPECT_NE(dmKlSd->qryPrichina2.filter(), "idPrichina=0");

    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(count("select count(*) from Sdelka where Name = 'Поставка 2024' and " + mine()), 3);
    // Every deal gets type 0.
    for (int id : clients)
        EXPECT_EQ(count(QString("select count(*) from Sdelka where idCust = %1 and idSdelkaType = 0").arg(id)), 1);
    EXPECT_EQ(currentClient(), clients[1]);
}

TEST_F(GroupOperation, EmailListOfAllContactsOrOfTheFirstOnly)
{
    addContact(clients[0], "a@alfa.ru");
    addContact(clients[0], "b@alfa.ru");
    addContact(clients[1], "c@beta.ru");
    addContact(clients[1], "d@beta.ru");
    addContact(clients[2], "");
    addContact(clients[2], "e@gamma.ru");
    const QString done = "Список адресов скопирован в буфер обмена\nи готов для вставки в письмо.";

    TGrOper all(TGrOper::Email);
    // The default is ";" over all contacts. The test switches to ", ".
    answer<TfmGroupEmail>([](TfmGroupEmail& f) {
        EXPECT_EQ(f.edSeparator->text(), ";");
        EXPECT_TRUE(f.rbAll->isChecked());
        f.edSeparator->setText(", ");
        f.accept();
    });
    ASSERT_TRUE(all.GetParams());
    dialogs.expectInformation(done);
    EXPECT_TRUE(all.Execute());
    // Addresses come client by client and contact by contact. The empty address of the third
    // client's first contact is skipped. Six contacts remain, so nothing was written.
    EXPECT_EQ(shell.clipboard, "a@alfa.ru, b@alfa.ru, c@beta.ru, d@beta.ru, e@gamma.ru");
    EXPECT_EQ(count("select count(*) from contacts where " + mine()), 6);

    // The third client's first contact has no address: it gives nothing.
    TGrOper first(TGrOper::Email);
    answer<TfmGroupEmail>([](TfmGroupEmail& f) {
        f.rbFirst->setChecked(true);
        f.accept();
    });
    ASSERT_TRUE(first.GetParams());
    dialogs.expectInformation(done);
    EXPECT_TRUE(first.Execute());
    // First contacts only, with the default ";". Client three's first has no address.
    EXPECT_EQ(shell.clipboard, "a@alfa.ru;c@beta.ru");
}

TEST_F(GroupOperation, EmailListWithoutAnyAddressIsEmpty)
{
    TGrOper op(TGrOper::Email);
    op.FieldValues.Add("Separator", ";");
    // 0 means first contacts only. None of the clients has a contact, so the old clipboard text is
    // replaced by an empty one.
    op.FieldValues.Add("AllContacts", 0);
    shell.clipboard = "old";
    // The message is expected without fixing its text.
    dialogs.expectInformation();
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(shell.clipboard, "");
}

TEST_F(GroupOperation, FailureAtOneClientRollsBackTheWholeRun)
{
    // The database refuses history for the second client only, after the first has its row.
    db.execute("create exception GROPER_REFUSED 'Клиент заблокирован'");
    // The trigger raises the exception for the second client only, after the first client's row is
    // already in.
    db.execute(QString("create trigger GROPER_REFUSE for history before insert as begin "
                       "if (new.idCust = %1) then exception GROPER_REFUSED; end")
                   .arg(clients[1]));
    TGrOper op(TGrOper::Hist);
    op.FieldValues.Add("idUser", me.IdUser);
    op.FieldValues.Add("DateCr", GetServerDate());
    op.FieldValues.Add("Note", "Разослан прайс");
    op.FieldValues.Add("FILEPATH", "");
    op.FieldValues.Add("idHistType", 0);
    op.FieldValues.Add("idContacts", fw::Value());
    dialogs.expectError();
    dialogs.expectWarning("Операция прервана на компании \"Бета\" и отменена: ни одна запись не сохранена.");

    EXPECT_FALSE(op.Execute());
    // Two messages: the database error, which carries the exception's text, and the warning that
    // names the company.
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_TRUE(dialogs.shown()[0].text.contains("Клиент заблокирован")) << dialogs.shown()[0].text.toStdString();
    // The first client's row is rolled back too, and Processed drops back to 0.
    EXPECT_EQ(count("select count(*) from history where " + mine()), 0);
    EXPECT_EQ(op.Processed, 0);
    EXPECT_FALSE(dm->db.inTransaction());
    EXPECT_EQ(fmGrOperProc, nullptr);
    // Nothing of the rolled-back run is left in the data set or its state.
    EXPECT_NE(dmKl->qryHist.state(), fw::DataSetState::Insert);
    EXPECT_TRUE(!dmKl->qryHist.active() || dmKl->qryHist.isEmpty());
    EXPECT_EQ(currentClient(), clients[1]);

    // The next run, once the refusal is gone, writes every client.
    db.execute("drop trigger GROPER_REFUSE");
    // The same operation, run again once the trigger is dropped, writes a row for every client.
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(count("select count(distinct idCust) from history where " + mine()), 3);
}

TEST_F(GroupOperation, BackdatedPlanWithoutTheRightWritesNothing)
{
    UserRights->DeletePravo(me.IdUser, 1029);
    TGrOper op(TGrOper::Plan);
    // Yesterday at 9:00. Without the right this is refused at the first client, Альфа.
    op.FieldValues.Add("DateCr", QDateTime(GetServerDate().date().addDays(-1), QTime(9, 0)));
    dialogs.expectError("Запрещено вводить план или историю задним числом!");
    dialogs.expectWarning("Операция прервана на компании \"Альфа\" и отменена: ни одна запись не сохранена.");
    EXPECT_FALSE(op.Execute());
    EXPECT_EQ(count("select count(*) from history where " + mine()), 0);
}

// The refusal names the company as the user wrote it, whatever quotes the name
// holds: the quotes around it are never its own and nothing in it is doubled.
// Generated over names of quotes, guillemets and words.
TEST_F(GroupOperation, TheRefusalNamesTheCompanyAsWritten)
{
    UserRights->DeletePravo(me.IdUser, 1029);
    // The seed is fixed, so each run tries the same sixteen names.
    std::mt19937 random(2132);
    const QStringList pieces{"ООО", " ", "\"", "\"", "«", "»", "„", "“", "Волга-Снаб", "'", "\"\""};
    const QString before = "Операция прервана на компании ", after = " и отменена: ни одна запись не сохранена.";
    const QList<QPair<QChar, QChar>> quotes{{'"', '"'}, {u'\u00AB', u'\u00BB'}, {u'\u201E', u'\u201C'}};
    for (int round = 0; round < 16; ++round) {
        QString name = "ООО ";
        // "ООО " plus one to six random pieces, which can repeat.
        for (int i = 0, n = 1 + int(random() % 6); i < n; ++i) name += pieces[int(random() % pieces.size())];
        SCOPED_TRACE(name.toStdString());
        db.execute("update Customer set company = :c where idCust = :id", {{"c", name}, {"id", clients[0]}});
        // The query is reopened so the operation reads the renamed company.
        dmKl->qryCust.close();
        dmKl->qryCust.open();
        TGrOper op(TGrOper::Plan);
        op.FieldValues.Add("DateCr", QDateTime(GetServerDate().date().addDays(-1), QTime(9, 0)));
        // Both messages are accepted whatever their text. The warning is the last one shown.
        dialogs.expectError().expectWarning();
        EXPECT_FALSE(op.Execute());
        const QString shown = dialogs.shown().last().text;
        ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
        // The part between the fixed texts: the name with one quote character on each side.
        const QString quoted = shown.mid(before.size(), shown.size() - before.size() - after.size());
        EXPECT_EQ(quoted.mid(1, quoted.size() - 2), name);
        EXPECT_TRUE(quotes.contains({quoted.front(), quoted.back()})) << quoted.toStdString();
        const bool anyFree = std::any_of(quotes.begin(), quotes.end(), [&](const QPair<QChar, QChar>& q) {
            return !name.contains(q.first) && !name.contains(q.second);
        });
        // When some pair of quotes does not occur in the name, the chosen pair must be one of
        // those.
        EXPECT_TRUE(!anyFree || !(name.contains(quoted.front()) || name.contains(quoted.back())))
            << quoted.toStdString();
    }
}

TEST_F(GroupOperation, CancelledDialogDoesNothing)
{
    TGrOper op(TGrOper::Email);
    answer<TfmGroupEmail>([](TfmGroupEmail& f) { f.reject(); });
    EXPECT_FALSE(op.GetParams());
    // A cancelled dialog leaves FieldValues empty, so a later Execute has nothing to apply.
    EXPECT_TRUE(op.FieldValues.Items.isEmpty());

    TGrOper group(TGrOper::GlGroup);
    answer<TfmSelectItem>([](TfmSelectItem& f) { f.reject(); });
    EXPECT_FALSE(group.GetParams());
}
