// Whatever the windows write, a row committed is told as saved: the
// connection to the server is cut right after the first commit of each write
// path, and every message then says what is saved; the database holds each
// written row once, and after reconnecting every list is whole.

#include "RelayedLogin.h"

#include "clients/GrOper.h"
#include "clients/KlientGroups.h"
#include "clients/KlientMerge.h"
#include "clients/KlientPages.h"
#include "clients/dmKl.h"
#include "clients/fmCustomFields.h"
#include "clients/fmDog.h"
#include "clients/fmKlient.h"
#include "clients/fmPlan.h"
#include "controls/SpeedButton.h"
#include "core/Sprav.h"
#include "core/fmSelectItem.h"
#include "core/fmSettings.h"
#include "core/ModuleWindows.h"
#include "core/SpravImport.h"
#include "core/fmSetupList.h"
#include "deals/dmKlSd.h"
#include "deals/fmSdOplata.h"
#include "deals/fmSdTovar.h"
#include "deals/fmSdelka.h"
#include "deals/fmSdelkaEnd.h"
#include "os/TsvFile.h"
#include "reports/ClientImport.h"
#include "testing/TcpProxy.h"
#include "support/schema/DatabaseTest.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// A write path: what the user does, and what must hold afterwards.
struct Path {
    // Label for SCOPED_TRACE, together with the round, so each failure names the path and the
    // round it came from.
    const char* name;
    // Performs the user's write through the windows. The test arms the cut just before calling it,
    // so the first commit it makes drops the server.
    std::function<void()> run;
    // Runs after the reconnect. It asserts that each written row is stored exactly once and that
    // the window's lists match their count queries.
    std::function<void()> check;
};

// What may start a message after a write: the saved data named first.
const QStringList kDone{"Запись сохранена.", "Запись удалена.", "Записи сохранены.", "Поле добавлено.",
                        "Карточки объединены.", "Импорт справочника прерван: строка 2 файла и строки до неё сохранены"};

// Sets up one client, one goods item, stage 1 and one deal with one sales line, then shows the
// client window the paths drive. The commit hook installed here is the only thing that cuts the
// connection.
class SavedWritesFixture : public RelayedLoginTest {
protected:
    void SetUp() override
    {
        RelayedLoginTest::SetUp();
        // The hook runs on each write commit but acts only once per arming. It clears armed before
        // cutting, so later commits in the same path go through uncut, and cuts counts every drop.
        dm->db.afterWriteCommit = [this](fw::Database&) {
            if (!armed) return;
            armed = false;
            ++cuts;
            loseTheServer();   // back at once: the user may reconnect
        };
        // The settings path later overwrites COMPANY in this row with 'Фирма' plus the round.
        db.execute("update ver set VALUTA1 = 'руб', VALUTA2 = 'USD', COMPANY = 'Наша фирма'");
        idCust = addClient("Альфа");
        // Next goods id as max + 1. The coalesce makes an empty Tovar table yield 1.
        idTovar = db.selectValue("select coalesce(max(idTovar), 0) + 1 from Tovar").asInt();
        db.execute("insert into Tovar (idTovar, idGrTovar, tovar, price) values (:id, 0, 'Станок', 100)",
                   {{"id", idTovar}});
        // update or insert … matching lets the setup pass whether or not stage 1 already exists.
        db.execute("update or insert into Etap (idEtap, etap) values (1, 'Переговоры') matching (idEtap)");
        idSdelka = db.executeProcedure("ID_SDELKA").asInt();
        db.execute("insert into Sdelka (idSdelka, idCust, idUser, name, idSdelka_St, date_begin) "
                   "values (:id, :c, :u, 'Поставка', 1, 'today')",
                   {{"id", idSdelka}, {"c", idCust}, {"u", me.IdUser}});
        // One sales line of the deal, 1000 in the first currency and 100 in the second at rate 10
        // (100 × 10 = 1000). This gives the payment path a line with a nonzero plan to check.
        db.execute("insert into Sales (idSale, idCust, idUser, idSdelka, idTovar, kolvo, summarp, summadp, kurs) "
                   "values (:id, :c, :u, :s, :t, 1, 1000, 100, 10)",
                   {{"id", db.executeProcedure("ID_SALE")}, {"c", idCust}, {"u", me.IdUser}, {"s", idSdelka},
                    {"t", idTovar}});

        // The client window stays shown for the whole test, so every path clicks buttons on
        // visible pages.
        fm = std::make_unique<TfmKlient>();
        fm->resize(1000, 700);
        fm->show();
    }
    void TearDown() override
    {
        // The window is destroyed first, while the base fixture still holds the database and dm.
        fm.reset();
        // The hook's lambda captures this, so clearing it keeps later commits on dm->db from
        // calling into a destroyed fixture.
        dm->db.afterWriteCommit = nullptr;
        RelayedLoginTest::TearDown();
    }

    // The card on the client, on the sub-page.
    void card(QWidget* page)
    {
        // The card is opened only when qryCust is not already on this client, so later paths reuse
        // the open card. A failing ASSERT here returns from card only, not from its caller.
        if (!dmKl->qryCust.active() || dmKl->qryCust.isEmpty()
            || dmKl->qryCust.fieldByName("idCust").asInteger() != idCust) {
            ASSERT_TRUE(fm->GoToKar(idCust, 0, 0, page));
        }
        // Both tab widgets are set every time, including on reuse, so the sub-page's buttons are
        // on the visible page.
        fm->pcMain->setCurrentWidget(fm->tsKar);
        fm->pcDown->setCurrentWidget(page);
    }
    // The deal card on the fixture's deal, driven by f, then closed with OK.
    void inDealCard(std::function<void(TfmSdelka&)> f)
    {
        // The handler is registered before the edit click, because the deal dialog runs modally
        // and the click returns only after it closes.
        card(fm->tsSdelka);
        // Locating the fixture deal makes tbSdelkaEdit edit it, not whichever deal is current,
        // such as one the new-deal path added.
        ASSERT_TRUE(dmKl->qrySdelka.locate("idSdelka", idSdelka));
        whenModal<TfmSdelka>([f = std::move(f)](TfmSdelka& c) {
            f(c);
            // OK comes after f, so the deal dialog saves every change f made.
            c.btnOK->click();
        });
        fm->tsSdelka->tbSdelkaEdit->click();
    }
    // A list the window shows holds what the database holds.
    void whole(fw::Query& q, const QString& countSql)
    {
        // Compares the shown query's record count with a fresh count from the database. The object
        // name tells which list failed.
        ASSERT_TRUE(q.active()) << q.objectName().toStdString();
        EXPECT_EQ(q.recordCount(), count(countSql)) << q.objectName().toStdString();
    }

    QList<Path> paths();

    // Set by the test just before a path runs. It is cleared either by the hook at the first
    // commit or by the test after the path.
    bool armed = false;
    // Number of times the hook dropped the server. Each path must raise it by exactly one.
    int cuts = 0;
    std::unique_ptr<TfmKlient> fm;
    int idCust = 0, idTovar = 0, idSdelka = 0;
    // Holds the import files written by the two import paths. It is removed together with the
    // fixture.
    QTemporaryDir files;
    // Current round, read by paths() so the values written in round 0 and round 1 differ.
    int round = 0;
};

// Builds the paths anew for each round. tag is the round number, so each check can demand exactly
// one row with that round's value. Paths whose rows pile up on the same deal compare against round
// + 1 instead, e.g. 2 after round 1.
QList<Path> SavedWritesFixture::paths()
{
    const QString tag = QString::number(round);
    const QString deals = QString("select count(*) from Sdelka where idCust = %1").arg(idCust);
    const QString dealId = QString::number(idSdelka);
    return {
        {"новая сделка",
         [this] {
             card(fm->tsSdelka);
             whenModal<TfmSdelka>([](TfmSdelka& c) { c.btnOK->click(); });
             fm->tsSdelka->tbSdelkaAdd->click();
         },
         [=, this] { whole(dmKl->qrySdelka, deals); }},
        {"счёт сделки",
         [=, this] {
             // Sets NOSCHET through the deal dialog's own data set, dmKlSd->qrySdelka.
             // inDealCard's OK then writes it.
             inDealCard([tag](TfmSdelka&) {
                 dmKlSd->qrySdelka.edit();
                 dmKlSd->qrySdelka.fieldByName("NOSCHET").setAsString("С-" + tag);
             });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Sdelka where noschet = :n", {{"n", "С-" + tag}}), 1);
             whole(dmKl->qrySdelka, deals);
             // After the reconnect the client's deal list has been read again, so its row must
             // show the new invoice number rather than the one held before the cut.
             ASSERT_TRUE(dmKl->qrySdelka.locate("idSdelka", idSdelka));
             EXPECT_EQ(dmKl->qrySdelka.fieldByName("NOSCHET").asString(), "С-" + tag);
         }},
        {"этап",
         [=, this] {
             // Picks the last stage the selection list offers. Each round adds one Etaps row to
             // the deal.
             inDealCard([](TfmSdelka& c) {
                 c.pcMain->setCurrentWidget(c.tsEtaps);
                 whenModal<TfmSelectItem>([](TfmSelectItem& s) {
                     s.lb->setCurrentRow(s.lb->count() - 1);
                     s.btnOK->click();
                 });
                 c.tbAddEtap->click();
             });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Etaps where idSdelka = " + dealId), round + 1);
             whole(dmKl->qrySdelka, deals);
         }},
        {"товар сделки",
         [=, this] {
             // Fills the new sales line directly in qrySales before OK. The check counts the note
             // 'Строка', which the fixture's own line lacks.
             inDealCard([this](TfmSdelka& c) {
                 c.pcMain->setCurrentWidget(c.tsTovar);
                 whenModal<TfmSdTovar>([this](TfmSdTovar& t) {
                     dmKlSd->qrySales.fieldByName("IDTOVAR").setAsInteger(idTovar);
                     dmKlSd->qrySales.fieldByName("NOTE").setAsString("Строка");
                     t.btnOK->click();
                 });
                 c.tbAddTovar->click();
             });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Sales where note = 'Строка' and idSdelka = " + dealId), round + 1);
             whole(dmKl->qrySdelka, deals);
         }},
        {"оплата",
         [=, this] {
             inDealCard([](TfmSdelka& c) {
                 c.pcMain->setCurrentWidget(c.tsTovar);
                 whenModal<TfmSdOplata>([](TfmSdOplata& o) {
                     // Sets 50 in the first currency, 5 in the second, at rate 10 (5 × 10 = 50),
                     // then checks every listed line.
                     o.SetValues(fw::Currency::fromInt(50), fw::Currency::fromInt(5), fw::Currency::fromInt(10));
                     o.sbCheckAll->Click();
                     o.btnOK->click();
                 });
                 c.tbAddOplata->click();
             });
         },
         [=, this] {
             // Payments are counted through the deal's sales lines, since Oplata rows refer to a
             // sale, not to the deal.
             EXPECT_EQ(count("select count(*) from Oplata o join Sales s on s.idSale = o.idSale where s.idSdelka = "
                             + dealId),
                       round + 1);
             whole(dmKl->qrySdelka, deals);
         }},
        {"завершение сделки",
         [=, this] {
             inDealCard([](TfmSdelka& c) {
                 whenModal<TfmSdelkaEnd>([](TfmSdelkaEnd& e) {
                     fw::Field& status = dmKlSd->qrySdelka.fieldByName("IDSDELKA_ST");
                     // Flips the status between 1 and 2, so every round writes a real change
                     // whatever the previous round left.
                     status.setAsInteger(status.asInteger() == 1 ? 2 : 1);
                     e.btnOK->click();
                 });
                 c.tbOtkaz->click();
             });
         },
         [=, this] {
             whole(dmKl->qrySdelka, deals);
             ASSERT_TRUE(dmKl->qrySdelka.locate("idSdelka", idSdelka));
             // count() is handed the status query itself here, so the window's status is compared
             // with the stored one.
             EXPECT_EQ(dmKl->qrySdelka.fieldByName("IDSDELKA_ST").asInteger(),
                       count("select idSdelka_St from Sdelka where idSdelka = " + dealId));
         }},
        {"договор",
         [=, this] {
             card(fm->tsDog);
             whenModal<TfmDog>([tag](TfmDog& d) {
                 // The contract number carries the round, so the check finds exactly one row per
                 // round.
                 dmKl->qryDog.fieldByName("DOGNUMBER").setAsString("Д-" + tag);
                 d.btnOK->click();
             });
             fm->tsDog->tbDogAdd->click();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Dog where dognumber = :n", {{"n", "Д-" + tag}}), 1);
             whole(dmKl->qryDog, QString("select count(*) from Dog where idCust = %1").arg(idCust));
         }},
        {"план выполнен",
         [=, this] {
             // Inserts a planned entry (History '-') dated tomorrow with a per-round note.
             // Completing it must leave that note once, now with History '+'.
             const int id = db.executeProcedure("ID_HIST").asInt();
             db.execute("insert into history (idHist, idCust, idUser, DateCr, History, Access, Budil, Prior, Note) "
                        "values (:id, :c, :u, 'tomorrow', '-', '+', '-', '-', :n)",
                        {{"id", id}, {"c", idCust}, {"u", me.IdUser}, {"n", "План " + tag}});
             card(fm->tsPlan);
             // The row was inserted behind the window's back, so qryPlan is reopened before locate
             // can find it.
             dmKl->qryPlan.close();
             dmKl->qryPlan.open();
             ASSERT_TRUE(dmKl->qryPlan.locate("idHist", id));
             whenModal<TfmPlan>([](TfmPlan& p) { p.btnOK->click(); });
             fm->tsPlan->tbComplit->click();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from history where History = '+' and note = :n", {{"n", "План " + tag}}),
                       1);
             whole(dmKl->qryPlan,
                   QString("select count(*) from history where idCust = %1 and History <> '+'").arg(idCust));
         }},
        {"групповая запись в историю",
         [=, this] {
             card(fm->tsHist);
             // Execute runs only when GetParams returns true. The TfmPlan handler supplies the
             // note and confirms it.
             TGrOper oper{TGrOper::Hist};
             whenModal<TfmPlan>([tag](TfmPlan& p) {
                 p.edNote->setText("Рассылка " + tag);
                 p.btnOK->click();
             });
             if (oper.GetParams()) oper.Execute();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from history where note = :n", {{"n", "Рассылка " + tag}}), 1);
             whole(dmKl->qryHist,
                   QString("select count(*) from history where idCust = %1 and History = '+'").arg(idCust));
         }},
        {"объединение карточек",
         [=, this] {
             // Adds a second client with one history entry, then merges it into the fixture
             // client. The check wants that entry exactly once under idCust.
             const int source = addClient("Бета " + tag);
             const int id = db.executeProcedure("ID_HIST").asInt();
             db.execute("insert into history (idHist, idCust, idUser, DateCr, History, Access, Budil, Prior, Note) "
                        "values (:id, :c, :u, 'today', '+', '+', '-', '-', :n)",
                        {{"id", id}, {"c", source}, {"u", me.IdUser}, {"n", "Бета " + tag}});
             card(fm->tsHist);
             TKlientMerge& merge = *fm->KlientMerge;
             // The merge source is given by setting SourceId and SourceName before ToClick, not
             // through a selection dialog.
             merge.SourceId = source;
             merge.SourceName = "Бета " + tag;
             fw::runGuarded([&] { merge.ToClick(); });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from history where note = :n and idCust = :c",
                             {{"n", "Бета " + tag}, {"c", idCust}}),
                       1);
             whole(dmKl->qryHist,
                   QString("select count(*) from history where idCust = %1 and History = '+'").arg(idCust));
         }},
        {"пользовательское поле",
         [=, this] {
             whenModal<TfmCustomFields>([tag](TfmCustomFields& f) {
                 // The edit dialog's handler is registered inside the list dialog's handler, just
                 // before tbAdd opens it. accept then closes the list.
                 whenModal<TfmCustomFieldsEdit>([tag](TfmCustomFieldsEdit& e) {
                     e.edCaption->setText("Поле " + tag);
                     e.seLength->setValue(20);
                     e.btnOK->click();
                 });
                 f.tbAdd->click();
                 f.accept();
             });
             fm->mmiCustomField->trigger();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from CustomFields where caption = :c", {{"c", "Поле " + tag}}), 1);
             whole(dmKl->qryFields, "select count(*) from CustomFields where entity = 'kar'");
         }},
        {"группа клиентов",
         [=, this] {
             card(fm->tsGroup);
             // The scripted dialogs answer the name prompt that btnGroupNew opens with this text.
             dialogs.input = "Группа " + tag;
             fm->KlientGroups->btnGroupNew->click();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from GrKlient where grklient = :n", {{"n", "Группа " + tag}}), 1);
             whole(dmKl->qryGrGl, "select count(*) from GrKlient");
         }},
        {"справочник",
         [=, this] {
             // Posts a new goods group straight into the first query of directory 1. The two
             // checks that follow run before the reconnect, right after the cut.
             TfmSetupList list;
             list.cbSprav->setCurrentIndex(1);
             TSprav* goods = list.SpravMan->GetSprav(1);
             fw::Query& groups = *goods->Queries[0];
             fw::runGuarded([&] {
                 groups.append();
                 groups.fieldByName("GrTovar").setAsString("Группа товара " + tag);
                 groups.post();
             });
             EXPECT_EQ(groups.recordCount(), count("select count(*) from GrTovar"));
             EXPECT_TRUE(goods->Queries[1]->active());
         },
         [=, this] { EXPECT_EQ(count("select count(*) from GrTovar where grtovar = :n", {{"n", "Группа товара " + tag}}), 1); }},
        {"импорт справочника",
         [=, this] {
             // Writes a two-line tab-separated file: the header Группа/Товар/Цена, then one data
             // row. newLine after 'Цена' and after '5' ends each line.
             const QString file = files.filePath("goods" + tag + ".txt");
             {
                 fw::TsvWriter w(file);
                 for (const QString& v : QStringList{"Группа", "Товар", "Цена", "Импорт " + tag, "Товар " + tag, "5"}) {
                     w.writeValue(v);
                     if (v == "Цена" || v == "5") w.newLine();
                 }
                 w.close();
             }
             // The setup window is created into the global fmSetupList and deleted explicitly at
             // the end of the path.
             fmSetupList = new TfmSetupList;
             fmSetupList->cbSprav->setCurrentIndex(1);
             whenModal<TSpravImportForm>([file](TSpravImportForm& f) {
                 f.edFile->setText(file);
                 f.btnNext->click();
                 const char* fields[] = {"GrTovar", "Tovar", "Price"};
                 // Maps the combos cbGrTovar, cbTovar and cbPrice to file columns 0, 1 and 2 in
                 // that order.
                 for (int c = 0; c < 3; ++c) f.findChild<QComboBox*>(QString("cb") + fields[c])->setCurrentIndex(c);
                 f.btnNext->click();
                 f.btnNext->click();
                 // A wizard still shown after the last Next is rejected, so the modal call
                 // returns.
                 if (f.isVisible()) f.reject();
             });
             fmSetupList->tbImport->click();
             TSprav* goods = fmSetupList->SpravMan->GetSprav(1);
             // The goods query must be open again right after the import, before the reconnect.
             EXPECT_TRUE(goods->Queries[1]->active());
             delete fmSetupList.data();
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from GrTovar where grtovar = :n", {{"n", "Импорт " + tag}}), 1);
         }},
        {"импорт клиентов",
         [=, this] {
             // One-column file: the header 'Компания' and two companies. The field maps file
             // column 0 to COMPANY, text of size 100.
             const QString file = files.filePath("clients" + tag + ".txt");
             {
                 fw::TsvWriter w(file);
                 for (const QString& v : QStringList{"Компания", "Гамма " + tag, "Дельта " + tag}) {
                     w.writeValue(v);
                     w.newLine();
                 }
                 w.close();
             }
             TImportField company;
             company.FieldName = "COMPANY";
             company.DataType = idtText;
             company.Size = 100;
             company.FileIndex = 0;
             const TImportFields fields{company}, contacts;
             TClientImport import(dm->db, fields, contacts, 0, me.IdUser);
             fw::TsvReader reader(file);
             fw::runGuarded([&] { import.Run(reader); });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Customer where company = :n", {{"n", "Гамма " + tag}}), 1);
             // With the cut after the first commit, the check expects 'Гамма' stored once and the
             // message to report one imported record.
             EXPECT_TRUE(dialogs.shown.join("\n").contains("Импортировано записей: 1.")) << dialogs.shown.join(" | ").toStdString();
         }},
        {"отдел",
         [=, this] {
             // A department record with id -1 and a per-round name. The check wants it once in the
             // database and once in UserRights->Otdels.
             TOtdelRecord o{-1, "Отдел " + tag};
             fw::runGuarded([&] { UserRights->AddOtdel(o); });
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from Otdel where otdel = :n", {{"n", "Отдел " + tag}}), 1);
             EXPECT_EQ(std::count_if(UserRights->Otdels.begin(), UserRights->Otdels.end(),
                                     [&](const TOtdelRecord& o) { return o.Otdel == "Отдел " + tag; }),
                       1);
         }},
        {"общие настройки",
         [=, this] {
             // Closing the window writes the edit, and the window goes.
             auto* settings = new TfmSettings;
             // Edits qryMain directly while the settings window is open.
             dm->qryMain.edit();
             dm->qryMain.fieldByName("COMPANY").setAsString("Фирма " + tag);
             settings->close();
             // Delivers the pending deferred deletes now, so the window is gone before the check
             // and before the next path.
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         [=, this] {
             EXPECT_EQ(count("select count(*) from ver where company = :n", {{"n", "Фирма " + tag}}), 1);
             EXPECT_EQ(dm->qryMain.fieldByName("COMPANY").asString(), "Фирма " + tag);
         }},
    };
}

// Runs the fixture in the server-or-not setup. Only the server variant is instantiated below.
class SavedWrites : public testing_support::OnServerOrNot<SavedWritesFixture> {};

// Generated: the paths in random orders, each cut right after its first commit.
TEST_P(SavedWrites, ACommittedWriteIsToldAsSavedAndTheListsAreReadAgain)
{
    // Fixed seed, so the shuffled orders are the same on every run and a failure repeats.
    std::mt19937 random(3902);
    // Two rounds, each in its own order. In the second round every path writes after the rows of
    // all paths already exist.
    for (round = 0; round < 2; ++round) {
        QList<Path> all = paths();
        std::shuffle(all.begin(), all.end(), random);
        for (const Path& p : all) {
            SCOPED_TRACE(QString("round %1, %2").arg(round).arg(p.name).toStdString());
            // Cleared so that only the messages of this path are checked.
            dialogs.shown.clear();
            const int before = cuts;
            armed = true;
            p.run();
            // Lets queued events of the path run while the cut is still armed.
            QApplication::processEvents();
            // Disarmed before the reconnect and the check, so their commits are never cut. A path
            // that committed nothing leaves cuts unchanged and fails the next line.
            armed = false;
            EXPECT_EQ(cuts, before + 1) << "nothing was committed";
            for (const QString& text : dialogs.shown) {
                // After a committed write, no message may say the entered data were kept. A
                // message saying the window could not refresh must open with one of the kDone
                // texts.
                EXPECT_FALSE(text.contains("Введённые данные не потеряны")) << text.toStdString();
                if (text.contains("Обновить данные в окне не удалось")) {
                    EXPECT_TRUE(std::any_of(kDone.begin(), kDone.end(), [&](const QString& d) { return text.startsWith(d); }))
                        << text.toStdString();
                }
            }
            // The user's next action finds the connection gone and reconnects; the lists must be whole then.
            try {
                // A cheap query that either succeeds or throws. ConnectionLost is the only error
                // accepted, and reconnectLost then restores the connection before the check.
                dm->db.selectValue("select 1 from rdb$database");
            } catch (const fw::DbError& e) {
                ASSERT_EQ(e.kind(), fw::DbErrorKind::ConnectionLost) << e.message().toStdString();
                fw::Database::reconnectLost();
            }
            p.check();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnServer, SavedWrites, ::testing::Values(true));

} // namespace
