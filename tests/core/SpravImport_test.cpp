/*
 * Tests the wizard that imports the goods list from the setup-list window. The fixture creates
 * that window and writes tab-separated files into a temporary directory, each with a three-column
 * header row. Each test queues a zero-delay timer and then clicks the import button, and the
 * timer's callback drives the modal wizard through its file, field-linking and import pages with
 * Next, Back and Cancel. Results are read with direct queries on the Tovar and GrTovar tables.
 * Failures are read from the last message box the scripted dialogs recorded.
 */
#include "CoreFixture.h"

#include "core/ModuleWindows.h"
#include "core/Sprav.h"
#include "core/SpravImport.h"
#include "core/fmSetupList.h"

#include "db/DataSource.h"
#include "db/Query.h"
#include "reports/Export.h"
#include "widgets/DBGrid.h"
#include "db/CodePage.h"
#include "os/TsvFile.h"
#include "support/RawFile.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using Lines = QList<QStringList>;

class GoodsImport : public CoreDatabaseTest {
protected:
    void SetUp() override
    {
        CoreDatabaseTest::SetUp();
        // The setup window is a global made per test and deleted in TearDown before the base
        // fixture's teardown runs.
        fmSetupList = new TfmSetupList;
    }
    void TearDown() override
    {
        delete fmSetupList.data();
        CoreDatabaseTest::TearDown();
    }

    TSprav* goods()
    {
        // Choosing index 1 makes the goods list current, so tbImport acts on it. Tests call goods
        // before runWizard even when they ignore the result.
        fmSetupList->cbSprav->setCurrentIndex(1);
        return fmSetupList->SpravMan->GetSprav(1);
    }

    QString writeFile(const QString& name, const Lines& lines)
    {
        const QString path = dir.filePath(name);
        fw::TsvWriter w(path);
        w.writeValue("Группа");
        w.writeValue("Товар");
        w.writeValue("Цена");
        w.newLine();
        for (const QStringList& line : lines) {
            for (const QString& v : line) w.writeValue(v);
            w.newLine();
        }
        w.close();
        return path;
    }

    // Runs the wizard from the button while drive works on it.
    void runWizard(const std::function<void(TSpravImportForm&)>& drive)
    {
        // driven shows that the timer found a modal wizard. If drive leaves the form open, the
        // test fails, and a scripted confirmation lets reject close it so the button click
        // returns.
        bool driven = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TSpravImportForm*>(QApplication::activeModalWidget());
            if (!form) {
                ADD_FAILURE() << "the wizard is not shown";
                return;
            }
            driven = true;
            drive(*form);
            if (form->isVisible()) {
                ADD_FAILURE() << "the wizard is still open";
                dialogs.expectConfirm(true, "Закрыть импорт справочника?");
                form->reject();
            }
        });
        fmSetupList->tbImport->click();
        EXPECT_TRUE(driven);
    }

    static void link(TSpravImportForm& f, const char* field, int column)
    {
        // The combo is found as "cb" plus the field name. column is the file column in header
        // order: 0 for group, 1 for name, 2 for price.
        f.findChild<QComboBox*>(QString("cb") + field)->setCurrentIndex(column);
    }
    static void linkAll(TSpravImportForm& f)
    {
        link(f, "GrTovar", 0);
        link(f, "Tovar", 1);
        link(f, "Price", 2);
    }

    // From the file page to the import page, every field linked.
    static void toImportPage(TSpravImportForm& f, const QString& file)
    {
        // The first Next reads the file and fills the link combos, and the second leaves the field
        // page once all three are linked.
        f.edFile->setText(file);
        f.btnNext->click();
        linkAll(f);
        f.btnNext->click();
    }

    // Imports file through the wizard, expecting a failure; gives the error shown.
    QString importFailing(TSpravImportForm& f, const QString& file)
    {
        toImportPage(f, file);
        // An error expected with no text accepts any message. If none was shown, the empty string
        // returned makes the caller's contains checks fail instead of reading past the list.
        dialogs.expectError();
        f.btnNext->click();
        EXPECT_FALSE(dialogs.shown().isEmpty());
        return dialogs.shown().isEmpty() ? QString() : dialogs.shown().last().text;
    }

    QString price(const QString& group, const QString& name)
    {
        const fw::Value v = db.selectValue(
            "select t.Price from Tovar t join GrTovar g on g.idGrTovar = t.idGrTovar"
            " where g.GrTovar = :g and t.Tovar = :t",
            {{"g", group}, {"t", name}});
        // No matching row and a null price both give "null"; otherwise the price has two decimals.
        return v.isNull() ? "null" : v.asCurrency().toString(2);
    }
    int count(const QString& sql, const QList<QPair<QString, fw::Value>>& params = {})
    {
        return db.selectValue(sql, params).asInt();
    }

    QTemporaryDir dir;
    fw::ScriptedDialogs dialogs;
};

} // namespace

TEST_F(GoodsImport, AddsWhatIsMissingAndUpdatesPrices)
{
    // An existing group and product with price 100 check that the import updates rows instead of
    // adding new ones.
    db.execute("insert into GrTovar (idGrTovar, GrTovar) values (701, 'Станки')");
    db.execute("insert into Tovar (idTovar, idGrTovar, Tovar, Price) values (711, 701, 'Токарный', 100)");
    // The rows mix an update, a comma decimal, an empty line, a new group, an exact duplicate, an
    // empty name and a price that is not a number.
    const QString file = writeFile("goods.txt", {
        {"Станки", "Токарный", "150"},
        {"Станки", "Фрезерный", "12,50"},
        {},
        {"Инструмент", "Сверло", "7.25"},
        {"Инструмент", "Сверло", "7.25"},
        {"Инструмент", "", "3"},
        {"Инструмент", "Метчик", "нет"},
    });
    ASSERT_TRUE(goods()->Built);
    ASSERT_TRUE(fmSetupList->tbImport->isEnabled());

    runWizard([&](TSpravImportForm& f) {
        EXPECT_EQ(f.windowTitle(), "Товары - Импорт справочника");
        EXPECT_FALSE(f.btnBack->isEnabled());
        f.edFile->setText(dir.filePath("missing.txt"));
        // A file that does not exist is refused and the wizard stays on the file page.
        dialogs.expectError("Файл не найен.");
        f.btnNext->click();
        EXPECT_EQ(f.pc->currentWidget(), f.tsFile);

        f.edFile->setText(file);
        f.btnNext->click();
        ASSERT_EQ(f.pc->currentWidget(), f.tsFields);
        auto* cbPrice = f.findChild<QComboBox*>("cbPrice");
        ASSERT_TRUE(cbPrice);
        // Each link combo lists the three header columns in file order.
        EXPECT_EQ(cbPrice->count(), 3);
        EXPECT_EQ(cbPrice->itemText(2), "Цена");
        link(f, "GrTovar", 0);
        link(f, "Tovar", 1);
        // With the price left unlinked, Next is refused and the field page stays.
        dialogs.expectError("Установлены не все связи.");
        f.btnNext->click();
        EXPECT_EQ(f.pc->currentWidget(), f.tsFields);

        // Back to the file and forward again: every link is chosen anew.
        f.btnBack->click();
        f.btnNext->click();
        // Going back and forward clears every link to -1, so linkAll must run again.
        EXPECT_EQ(f.findChild<QComboBox*>("cbGrTovar")->currentIndex(), -1);
        linkAll(f);
        f.btnNext->click();
        ASSERT_EQ(f.pc->currentWidget(), f.tsImport);
        EXPECT_EQ(f.btnNext->text(), "Импорт!");
        dialogs.expectInformation("Импорт справочника успешно завершен.");
        f.btnNext->click();
        // After the information box, the count label reads 5 and the wizard has closed itself.
        EXPECT_EQ(f.lblCount->text(), "5");
        EXPECT_FALSE(f.isVisible());
    });

    // Toрarный keeps id 711 with its new price. The comma decimal reads as 12.50, the duplicate
    // row leaves one product, the non-numeric price becomes 0.00 and the empty name writes no row.
    EXPECT_EQ(price("Станки", "Токарный"), "150.00");
    EXPECT_EQ(count("select count(*) from Tovar where idTovar = 711"), 1);   // updated in place
    EXPECT_EQ(price("Станки", "Фрезерный"), "12.50");
    EXPECT_EQ(price("Инструмент", "Сверло"), "7.25");
    EXPECT_EQ(price("Инструмент", "Метчик"), "0.00");
    EXPECT_EQ(count("select count(*) from GrTovar where GrTovar = 'Инструмент'"), 1);
    EXPECT_EQ(count("select count(*) from Tovar t join GrTovar g on g.idGrTovar = t.idGrTovar"
                    " where g.GrTovar = 'Инструмент'"),
              2);
    EXPECT_EQ(count("select count(*) from Tovar where Tovar = '' or Tovar is null"), 0);
    // The index figures count the goods as imported.
    EXPECT_NEAR(db.selectValue("select rdb$statistics from rdb$indices where rdb$index_name = 'PK_TOVAR'").asDouble()
                    * count("select count(*) from Tovar"), 1.0, 1e-5);
}

TEST_F(GoodsImport, AFailingLineIsNamedAndARetryStartsOver)
{
    db.execute("create exception EX_PRICE 'negative price'");
    db.execute("create trigger TOVAR_PRICE_CHECK for Tovar before insert or update as "
               "begin if (new.Price < 0) then exception EX_PRICE; end");
    const QString file = writeFile("bad.txt", {
        {"Мебель", "Стол", "10"},
        {"Мебель", "Стул", "-1"},
        {"Мебель", "Шкаф", "30"},
    });
    goods();

    runWizard([&](TSpravImportForm& f) {
        const QString message = importFailing(f, file);
        EXPECT_TRUE(message.contains("строке 3")) << message.toStdString();
        EXPECT_TRUE(message.contains("negative price")) << message.toStdString();
        EXPECT_EQ(f.pc->currentWidget(), f.tsImport);
        EXPECT_EQ(price("Мебель", "Стол"), "10.00");   // what was written before stays
        EXPECT_EQ(price("Мебель", "Шкаф"), "null");

        // The file put right: the whole of it is read again, nothing twice.
        writeFile("bad.txt", {
            {"Мебель", "Стол", "10"},
            {"Мебель", "Стул", "20"},
            {"Мебель", "Шкаф", "30"},
        });
        dialogs.expectInformation("Импорт справочника успешно завершен.");
        // Next on the import page reruns the whole file. A count of 3 and one row for the first
        // product show the already-written row was matched, not inserted twice.
        f.btnNext->click();
        EXPECT_EQ(f.lblCount->text(), "3");
        EXPECT_FALSE(f.isVisible());
    });
    EXPECT_EQ(count("select count(*) from Tovar where Tovar = 'Стол'"), 1);
    EXPECT_EQ(price("Мебель", "Стул"), "20.00");
    EXPECT_EQ(price("Мебель", "Шкаф"), "30.00");
}

TEST_F(GoodsImport, APriceTooLargeForMoneyIsNamedNotZeroed)
{
    const QString file = writeFile("huge.txt", {
        {"Мебель", "Стол", "10"},
        {"Мебель", "Трон", "99999999999999999e20"},
    });
    goods();
    runWizard([&](TSpravImportForm& f) {
        const QString message = importFailing(f, file);
        EXPECT_TRUE(message.contains("строке 3")) << message.toStdString();
        EXPECT_TRUE(message.contains("99999999999999999e20")) << message.toStdString();
        // Past the first page, closing asks first, so the confirmation is scripted before reject.
        dialogs.expectConfirm(true, "Закрыть импорт справочника?");
        f.reject();
    });
    EXPECT_EQ(price("Мебель", "Стол"), "10.00");
    EXPECT_EQ(price("Мебель", "Трон"), "null");
}

TEST_F(GoodsImport, ClosingAfterTheFirstPageAsks)
{
    const QString file = writeFile("close.txt", {{"Мебель", "Стол", "10"}});
    goods();
    runWizard([&](TSpravImportForm& f) {
        f.edFile->setText(file);
        f.btnNext->click();
        // Answering no keeps the wizard open, and yes closes it.
        dialogs.expectConfirm(false, "Закрыть импорт справочника?");
        f.btnCancel->click();
        EXPECT_TRUE(f.isVisible());
        dialogs.expectConfirm(true, "Закрыть импорт справочника?");
        f.btnCancel->click();
        EXPECT_FALSE(f.isVisible());
    });
    runWizard([&](TSpravImportForm& f) {
        // No confirmation is scripted here, so any question on the first page would fail the test.
        f.btnCancel->click();   // the first page closes without a question
        EXPECT_FALSE(f.isVisible());
    });
}

// The goods list as the export service writes it (Russian locale, as the
// program runs) must come back through the import exactly.
TEST_F(GoodsImport, AnExportedGoodsListImportsBackUnchanged)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The guard restores the C locale when the test leaves scope, including after an early return
    // from a failed assertion.
    const auto cLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    db.execute("delete from Tovar");   // the suite shares one database
    db.execute("delete from GrTovar where idGrTovar <> 0");
    db.execute("insert into GrTovar (idGrTovar, GrTovar) values (801, 'Станки')");
    db.execute("insert into GrTovar (idGrTovar, GrTovar) values (802, 'Инструмент')");
    db.execute("insert into Tovar (idTovar, idGrTovar, Tovar, Price) values (811, 801, 'Токарный', 1500.5)");
    db.execute("insert into Tovar (idTovar, idGrTovar, Tovar, Price) values (812, 801, 'Фрезерный', 99.99)");
    // This name has quotes, a sign and a comma, and the prices have fractions, so the exported
    // text must read back exactly under the Russian locale.
    db.execute("insert into Tovar (idTovar, idGrTovar, Tovar, Price) values (813, 802, 'Сверло \"№6\", 6,5 мм', 7.25)");
    db.execute("insert into Tovar (idTovar, idGrTovar, Tovar, Price) values (814, 802, 'Метчик', 0)");
    const QStringList goodsSql = {
        "select g.GrTovar, t.Tovar, t.Price from Tovar t join GrTovar g on g.idGrTovar = t.idGrTovar",
        "order by g.GrTovar, t.Tovar"};
    // snapshot lists every product in a fixed order as group, name and two-decimal price, which
    // makes before and after comparable.
    auto snapshot = [&] {
        fw::Query q(&db);
        q.setSql(goodsSql);
        q.open();
        QStringList rows;
        for (; !q.eof(); q.next())
            rows << q.fieldByName("GrTovar").asString() + "|" + q.fieldByName("Tovar").asString() + "|" +
                        q.fieldByName("Price").value().asCurrency().toString(2);
        return rows;
    };
    const QStringList before = snapshot();

    fw::Query qry(&db);
    qry.setSql(goodsSql);
    fw::DataSource ds;
    ds.setDataSet(&qry);
    fw::DBGrid grid;
    grid.setDataSource(&ds);
    // The column titles match the header the wizard shows, and the link positions follow column
    // order.
    grid.setColumns({{"GRTOVAR", "Группа"}, {"TOVAR", "Товар"}, {"PRICE", "Цена"}});
    qry.open();
    const QString file = dir.filePath("exported.txt");
    {
        // The inner scope destroys the exporter after EndExport, before the file is read.
        TExportDBGrid exporter;
        exporter.SetFileName(file);
        exporter.SetExportType(TExport::TextFile);
        exporter.BeginExport();
        exporter.WriteTitles(&grid, {0, 1, 2}, "");
        exporter.NewLine();
        for (qry.first(); !qry.eof(); qry.next()) {
            exporter.WriteRecord(&grid, {0, 1, 2}, false);
            exporter.NewLine();
        }
        exporter.EndExport();
    }
    qry.close();

    // Both tables are emptied so the first import must recreate every group and product.
    db.execute("delete from Tovar");
    db.execute("delete from GrTovar where idGrTovar <> 0");
    auto import = [&] {
        goods();
        runWizard([&](TSpravImportForm& f) {
            toImportPage(f, file);
            dialogs.expectInformation("Импорт справочника успешно завершен.");
            f.btnNext->click();
            EXPECT_EQ(f.lblCount->text(), "4");
        });
    };
    import();
    EXPECT_EQ(snapshot(), before);

    // A second run finds every row as it is and writes nothing.
    const int keys = count("select max(idTovar) from Tovar");
    import();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(count("select max(idTovar) from Tovar"), keys);
}

using testing_support::writeBytes;

// Every line is read before the first row is written: a character the
// database cannot hold stops the import with nothing written.
TEST_F(GoodsImport, TextTheDatabaseCannotHoldIsRefusedWithNothingWritten)
{
    const QString file = writeBytes(
        dir, "kz.txt", QString("Группа\tТовар\tЦена\r\nПосуда\tЧашка\t10\r\nПосуда\tТОО Қазына\t20\r\n").toUtf8());
    goods();
    runWizard([&](TSpravImportForm& f) {
        const QString message = importFailing(f, file);
        for (const char* part : {"строка 3", "столбец 2 (\"Товар\")", "U+049A"})
            EXPECT_TRUE(message.contains(part)) << message.toStdString();
        EXPECT_EQ(f.lblCount->text(), "0");
        dialogs.expectConfirm(true, "Закрыть импорт справочника?");
        f.reject();
    });
    EXPECT_EQ(count("select count(*) from GrTovar where GrTovar = 'Посуда'"), 0);
    EXPECT_EQ(count("select count(*) from Tovar where Tovar = 'Чашка'"), 0);
}

// A long file: the wizard takes its events while the lines are written and
// shows how far it is; closing it meanwhile stops the import after its line.
// What was written stays, and the count told is the count written.
TEST_F(GoodsImport, ALongImportShowsItsProgressAndStopsWhenClosed)
{
    Lines lines;
    // 3000 rows fall into 30 groups of 100, enough for the import to still be running when the
    // closer fires.
    for (int i = 0; i < 3000; ++i)
        lines << QStringList{"Группа " + QString::number(i / 100), "Товар " + QString::number(i), "1"};
    const QString file = writeFile("long.txt", lines);
    goods();
    int progress = -1;
    runWizard([&](TSpravImportForm& f) {
        toImportPage(f, file);
        // Fires only while the import lets the window take its events.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (f.lblCount->text().toInt() < 50) return;
            closer.stop();
            progress = f.pb->value();
            EXPECT_FALSE(f.btnNext->isEnabled());
            dialogs.expectConfirm(true, "Закрыть импорт справочника?").expectInformation();
            QTest::keyClick(&f, Qt::Key_Escape);
        });
        closer.start(5);
        f.btnNext->click();
        EXPECT_FALSE(f.isVisible());
    });
    // Stopping happened before the end, and the message's row count equals the rows actually found
    // written.
    EXPECT_GE(progress, 50);
    ASSERT_FALSE(dialogs.shown().isEmpty());
    const QString told = dialogs.shown().last().text;
    const int written = count("select count(*) from Tovar where Tovar starting with 'Товар '");
    EXPECT_LT(written, 3000);
    EXPECT_EQ(told, QString("Импорт справочника остановлен. Обработано строк: %1.").arg(written));
}

// Names longer than their column are cut to it, and the closing message counts them.
TEST_F(GoodsImport, ValuesCutToTheirColumnAreCountedInTheClosingMessage)
{
    // A 60-character group and a 120-character name are cut to 50 and 100 characters, as the price
    // query shows. The closing message counts one cut value per field.
    const QString file = writeFile("long-names.txt", {{QString(60, QChar(0x0416)), QString(120, QChar(0x0411)), "5"},
                                                      {"Посуда", "Чашка", "10"}});
    goods();
    runWizard([&](TSpravImportForm& f) {
        toImportPage(f, file);
        dialogs.expectInformation("Импорт справочника завершен. Обработано строк: 2.\r"
                                  "Значений, обрезанных по длине поля: 2 (Группа товара: 1, Товар: 1).");
        f.btnNext->click();
    });
    EXPECT_EQ(price(QString(50, QChar(0x0416)), QString(100, QChar(0x0411))), "5.00");
}

TEST_F(GoodsImport, EmptyFileHeaderAloneAndEmptyLinesAtTheEnd)
{
    goods();
    const QString empty = writeBytes(dir, "empty.txt", "\r\n\r\n");
    // toCp1251 writes the header in the Windows-1251 code page.
    const QString headerOnly = writeBytes(dir, "header.txt", fw::toCp1251("Группа\tТовар\tЦена\r\n\r\n"));
    const QString trailing =
        writeBytes(dir, "trailing.txt", fw::toCp1251("Группа\tТовар\tЦена\r\nПосуда\tЧашка\t10\r\n\r\n\r\n"));
    runWizard([&](TSpravImportForm& f) {
        f.edFile->setText(empty);
        // A file of nothing but line breaks is refused on the file page.
        dialogs.expectError(QString("Файл \"%1\" пуст.").arg(empty));
        f.btnNext->click();
        EXPECT_EQ(f.pc->currentWidget(), f.tsFile);

        // A header and nothing else: nothing is said to be imported.
        f.edFile->setText(headerOnly);
        f.btnNext->click();
        linkAll(f);
        f.btnNext->click();
        // A header with no rows gets through linking but is refused on the import page, and the
        // wizard stays there.
        dialogs.expectError(QString("В файле \"%1\" нет строк для импорта.").arg(headerOnly));
        f.btnNext->click();
        EXPECT_EQ(f.pc->currentWidget(), f.tsImport);

        // Two Backs return to the file page, where a new file is chosen.
        f.btnBack->click();
        f.btnBack->click();
        f.edFile->setText(trailing);
        f.btnNext->click();
        linkAll(f);
        f.btnNext->click();
        dialogs.expectInformation("Импорт справочника успешно завершен.");
        f.btnNext->click();
        // The trailing blank lines are skipped, so one row is counted and written.
        EXPECT_EQ(f.lblCount->text(), "1");
    });
    EXPECT_EQ(price("Посуда", "Чашка"), "10.00");
}
