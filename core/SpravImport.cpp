/*
 * Imports a tab-separated file into the tables of one reference-list editor through a three-page
 * modal wizard. Execute builds the form and connects its buttons to NextClick and BackClick. Page
 * 0 opens the file and reads its header, page 1 maps each list field to a file column through the
 * combo boxes BuildLinks creates, and page 2 runs Import. Import passes each line to ImportLine,
 * which finds or appends a row on every level of the editor's queries and posts it, bringing the
 * second field of existing rows up to date. While the loop runs, the file-scope running pointer
 * names the import, and window events are let through so that a close can set StopRequested.
 */
#include "SpravImport.h"

#include "core/FormParts.h"
#include "core/Sprav.h"
#include "core/ModuleWindows.h"
#include "core/fmMain.h"
#include "core/fmSetupList.h"

#include "db/Currency.h"
#include "db/Indexes.h"
#include "db/Query.h"
#include "os/TsvFile.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Help text of the file page; the tab stop set on mmHelp lines up the columns of its sample.
const char* const kInstruction =
    "Укажите путь к файлу. Файл должен быть в формате TXT с разделителем табуляции. "
    "Справочник, если он многоуровневый, должен быть в этом файле виде плоской таблицы. "
    "Данные должны быть отсортированы. Первой строкой должны быть названия столбцов.\n"
    "Например:\n"
    "Группа\tНазвание\n"
    "Группа 1\tНазвание 1\n"
    "Группа 1\tНазвание 2\n"
    "Группа 2\tНазвание 3\n"
    "Группа 2\tНазвание 4\n";

// Set by Import for the length of its loop and cleared by its guard, also when the loop throws;
// RunningSpravImport returns it.
TSpravImport* running = nullptr;

// Caption of one list field on the mapping page; its parent owns it until ClearLinks deletes it.
QLabel* bold(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

// --- the form

TSpravImportForm::TSpravImportForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("SpravImportForm");
    setModal(true);
    resize(520, 380);

    QVBoxLayout* layout = nullptr;
    // WizardPages fills layout through its reference, and the button row is added to that layout
    // at the end of the constructor.
    pc = WizardPages(this, layout);

    QVBoxLayout* fileLayout = WizardPage(pc, tsFile, "tsFile");
    mmHelp = new QPlainTextEdit(tsFile);
    mmHelp->setObjectName("mmHelp");
    mmHelp->setReadOnly(true);
    mmHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmHelp->setPlainText(kInstruction);
    mmHelp->setTabStopDistance(90);
    fileLayout->addWidget(mmHelp, 1);
    auto* lblFile = new QLabel("Файл", tsFile);
    lblFile->setObjectName("lblFile");
    QHBoxLayout* fileRow = FileRow(tsFile, edFile, btnBrowse, "btnBrowse");
    fileRow->insertWidget(0, lblFile);
    fileLayout->addLayout(fileRow);
    odFile.filter = "Текстовые файлы|*.txt|Все файлы|*.*";
    odFile.defaultExt = "txt";
    connect(btnBrowse, &QPushButton::clicked, this, fw::guarded([this] { btnBrowseClick(); }));

    // Row 0 of glFields holds the two headings; BuildLinks adds one field per row from row 1 down.
    QVBoxLayout* fieldsLayout = WizardPage(pc, tsFields, "tsFields");
    // At most two fields a level and three levels: no scrolling is needed.
    auto* fieldsBox = new QWidget(tsFields);
    auto* boxLayout = new QVBoxLayout(fieldsBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // BuildLinks reaches fieldsBox through this layout's parent widget and makes its labels and
    // combos children of that box.
    glFields = new QGridLayout;
    glFields->setColumnStretch(1, 1);
    glFields->setHorizontalSpacing(16);
    boxLayout->addLayout(glFields);
    boxLayout->addStretch(1);
    glFields->addWidget(new QLabel("Поля справочника системы", fieldsBox), 0, 0);
    glFields->addWidget(new QLabel("Поля файла", fieldsBox), 0, 1);
    fieldsLayout->addWidget(fieldsBox);

    QVBoxLayout* importLayout = WizardPage(pc, tsImport, "tsImport");
    auto* ready = new QLabel("Все готово к импорту справочника. Нажмите кнопку \"Импорт\".", tsImport);
    ready->setWordWrap(true);
    importLayout->addWidget(ready);
    auto* group = new QGroupBox("Процесс выполнения импорта", tsImport);
    group->setObjectName("gbProcess");
    auto* groupLayout = new QGridLayout(group);
    groupLayout->addWidget(new QLabel("Обработано строк:", group), 0, 0);
    lblCount = new QLabel("0", group);
    lblCount->setObjectName("lblCount");
    groupLayout->addWidget(lblCount, 0, 1);
    groupLayout->setColumnStretch(1, 1);
    pb = new QProgressBar(group);
    pb->setObjectName("pb");
    pb->setValue(0);
    groupLayout->addWidget(pb, 1, 0, 1, 2);
    importLayout->addWidget(group);
    importLayout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnBack = new QPushButton("< Назад", this);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton("Дальше >", this);
    btnNext->setObjectName("btnNext");
    btnNext->setDefault(true);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addSpacing(12);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Back and Next are connected by TSpravImport::Execute; Cancel goes through done and therefore
    // through CloseQuery.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The file dialog opens at the typed path, and the edit changes only when a file is picked.
void TSpravImportForm::btnBrowseClick()
{
    odFile.fileName = edFile->text();
    if (fw::dialogs().openFile(odFile)) edFile->setText(odFile.fileName);
}

// Accept, reject and Cancel all end here, so a CloseQuery that answers false keeps the wizard
// open.
void TSpravImportForm::done(int result)
{
    if (CloseQuery && !CloseQuery(result)) return;
    QDialog::done(result);
}

// --- the import

TSpravImport::TSpravImport(TSprav* sprav) : Sprav(sprav) {}

TSpravImport::~TSpravImport() = default;

void TSpravImport::Execute()
{
    // The owner is the window of the editor's panel, replaced by fmSetupList whenever that is set.
    QWidget* owner = Sprav->Panel ? Sprav->Panel->window() : nullptr;
    if (fmSetupList) owner = fmSetupList;
    std::unique_ptr<TSpravImportForm> form(new TSpravImportForm(owner));
    Form = form.get();
    Form->setWindowTitle(Sprav->Rec.Name + " - " + "Импорт справочника");
    // The lambdas capture this; they can fire only during exec below, while this object is alive.
    QObject::connect(Form->btnNext, &QPushButton::clicked, Form, fw::guarded([this] { NextClick(); }));
    QObject::connect(Form->btnBack, &QPushButton::clicked, Form, fw::guarded([this] { BackClick(); }));
    Form->CloseQuery = [this](int result) { return FormCloseQuery(result); };
    ShowPage(0);
    Form->exec();
    // exec has returned; the reader and the links are dropped here, and the link widgets are
    // destroyed with the form when this method ends.
    File.reset();
    Links.clear();
    Form = nullptr;
}

// Back is disabled on the first page; on the last page Next is relabelled to start the import.
void TSpravImport::ShowPage(int page)
{
    Page = page;
    Form->pc->setCurrentIndex(page);
    Form->btnBack->setEnabled(page > 0);
    Form->btnNext->setText(page == 2 ? "Импорт!" : "Дальше >");
}

// Each page checks its input before moving on; an error thrown here comes before ShowPage, so the
// page stays where it is.
void TSpravImport::NextClick()
{
    switch (Page) {
    case 0: {
        const QString name = Form->edFile->text();
        if (name.isEmpty() || !QFileInfo(name).isFile()) throw fw::UserError("Файл не найен.");
        auto file = std::make_unique<fw::TsvReader>(name);
        const QStringList columns = file->readHeader();
        // File is replaced only after the header has been read, so a header that fails leaves the
        // earlier reader in place.
        File = std::move(file);
        // Going forward again after Back rebuilds the mapping rows from this header and drops the
        // earlier choices.
        ClearLinks();
        BuildLinks(columns);
        ShowPage(1);
        break;
    }
    case 1:
        // BuildLinks leaves every combo at -1, so each field needs an explicit choice; items
        // follow the header's order, so a combo index is a file column index.
        for (const TFieldLink& link : Links)
            if (link.LinkCombo->currentIndex() < 0) throw fw::UserError("Установлены не все связи.");
        for (TFieldLink& link : Links) link.ColumnIndex = link.LinkCombo->currentIndex();
        ShowPage(2);
        break;
    default:
        // On page 2 Next runs the import.
        Import();
        break;
    }
}

void TSpravImport::BackClick()
{
    // Leaving page 1 drops the reader, and Next on page 0 opens it again; going back from page 2
    // keeps it, and the column choices are read again on the next Next.
    if (Page == 1) File.reset();
    if (Page > 0) ShowPage(Page - 1);
}

bool TSpravImport::FormCloseQuery(int result)
{
    // While the import runs, the window is not closed here; AskStop can only ask the import to
    // stop.
    if (Importing) return AskStop();
    // Closing from the file page or after an import has finished needs no question.
    if (result == QDialog::Accepted || Page == 0) return true;
    return fw::dialogs().confirm("Закрыть импорт справочника?");
}

bool TSpravImport::AskStop()
{
    // Returns true only when no import runs; otherwise it returns false, the window stays open,
    // and the loop ends at its next StopRequested check. While a stop is already pending, a second
    // close returns false without asking again.
    if (!Importing) return true;
    if (!StopRequested && fw::dialogs().confirm("Закрыть импорт справочника?")) {
        StopRequested = true;
        // Asked by the program's close: the program ends once the import has stopped.
        if (fmMain && fmMain->Closing()) ExitAfterImport = true;
    }
    return false;
}

TSpravImport* RunningSpravImport()
{
    return running;
}

void TSpravImport::ClearLinks()
{
    // Deleting the widgets also removes them from glFields.
    for (TFieldLink& link : Links) {
        delete link.LinkLabel;
        delete link.LinkCombo;
    }
    Links.clear();
}

// Example: a two-level list whose second level has a Field2 gives three rows: level 0's Field1,
// then level 1's Field1 and Field2.
void TSpravImport::BuildLinks(const QStringList& columns)
{
    QWidget* box = Form->glFields->parentWidget();
    int row = 1;
    const auto add = [&](const TSpravTable& t, const QString& field, const QString& caption) {
        TFieldLink link;
        link.TableName = t.TableName;
        link.FieldName = field;
        link.LinkLabel = bold(caption, box);
        link.LinkLabel->setObjectName("lbl" + field);
        link.LinkCombo = new QComboBox(box);
        link.LinkCombo->setObjectName("cb" + field);
        link.LinkCombo->addItems(columns);
        link.LinkCombo->setCurrentIndex(-1);
        Form->glFields->addWidget(link.LinkLabel, row, 0);
        Form->glFields->addWidget(link.LinkCombo, row, 1);
        ++row;
        Links << link;
    };
    for (int l = 0; l < Sprav->Rec.Count; ++l) {
        const TSpravTable& t = Sprav->Rec.Tables[size_t(l)];
        add(t, t.Field1, t.Caption1);
        if (!t.Field2.isEmpty()) add(t, t.Field2, t.Caption2);
    }
}

QString TSpravImport::GetFieldValue(const QString& fieldName, const QStringList& values) const
{
    // A link is matched by field name alone, and the first match wins; a line shorter than the
    // mapped column yields an empty value.
    for (const TFieldLink& link : Links) {
        if (link.FieldName != fieldName) continue;
        const QString value = link.ColumnIndex >= 0 ? values.value(link.ColumnIndex) : QString();
        // An unparsable value for the field named Price is read as the text 0.
        if (fieldName == "Price" && !fw::Currency::parse(value)) return "0";
        return value;
    }
    // Reached only for a field that BuildLinks made no link for.
    throw fw::Error("Внутренняя ошибка. Поле не найдено.");
}

void TSpravImport::Import()
{
    if (Importing) return;
    // Every line is read once before anything is written: a file that cannot
    // be stored whole is refused with nothing changed.
    const int total = File->scanDataLines({});
    // Every run reads the file from its first data line: rows already written
    // are found again and left alone, so a retry after a failure is safe.
    File->readHeader();
    QStringList values;
    int count = 0;
    int lines = 0;
    // Reset so that the final message reports only the values cut in this run.
    CutValues = TCutValues();
    Form->lblCount->setText("0");
    // The range is the line count from scanDataLines; blank and skipped lines also advance the
    // bar.
    Form->pb->setRange(0, total);
    Form->pb->setValue(0);
    Importing = true;
    StopRequested = false;
    running = this;
    Form->btnBack->setEnabled(false);
    Form->btnNext->setEnabled(false);
    // The guard's destructor runs on every exit, thrown or not: it clears Importing and running,
    // measures the indexes when count (read by reference) ended above zero, and re-enables the
    // buttons for the current page.
    struct Running {
        TSpravImport* import;
        const int& written;
        ~Running()
        {
            import->Importing = false;
            running = nullptr;
            if (written > 0) import->MeasureIndexes();
            import->ShowPage(import->Page);
            import->Form->btnNext->setEnabled(true);
        }
    } guard{this, count};
    QElapsedTimer shown;
    shown.start();
    // StopRequested is read only between lines, so a stop always comes after a whole line.
    while (!StopRequested && File->readLine(values)) {
        Form->pb->setValue(++lines);
        bool blank = true;
        // A line whose cells are all blank is passed over without being counted.
        for (const QString& v : values) blank = blank && v.trimmed().isEmpty();
        if (!blank) {
            try {
                // Only lines that ImportLine takes add to count; a line that names nothing at some
                // level is skipped.
                if (ImportLine(values)) {
                    ++count;
                    Form->lblCount->setText(QString::number(count));
                }
            } catch (const fw::Abort&) {
                // Every handler first cancels the rows left in Edit or Insert on any level, so the
                // editors are not left in the middle of a change; Abort is rethrown unchanged.
                CancelPending();
                throw;
            } catch (const fw::RefreshError& e) {
                // The line is saved; what failed after it ends the import.
                CancelPending();
                // The failing line itself was saved, hence count + 1; the new error keeps the
                // reason and the connection and reread flags.
                throw fw::RefreshError(QString("Импорт справочника прерван: строка %1 файла и строки до неё сохранены "
                                               "(обработано строк: %2).")
                                           .arg(File->lineNumber())
                                           .arg(count + 1),
                                       e.reason(), e.connectionLost(), e.reread());
            } catch (const fw::Error& e) {
                CancelPending();
                // A database error that lost the connection is rethrown as a DbError with its
                // codes and kind; every other error becomes a UserError that names the file line.
                const auto* db = dynamic_cast<const fw::DbError*>(&e);
                // The lines before it are written; a run again finds them and leaves them alone.
                const bool lost = db && db->kind() == fw::DbErrorKind::ConnectionLost;
                const QString text = QString("Ошибка в строке %1 файла: %2").arg(File->lineNumber())
                                         .arg(lost ? "соединение с сервером базы данных потеряно."
                                                   : db ? db->shownText() : e.message())
                    + (count == 0 ? QString()
                                  : QString("\rСтроки файла до неё сохранены (обработано строк: %1); повторный импорт "
                                            "найдёт их и не добавит ещё раз.")
                                        .arg(count));
                if (lost) throw fw::DbError(text, db->sqlCode(), db->iscCode(), db->kind(), db->detail());
                throw fw::UserError(text);
            } catch (const std::exception& e) {
                CancelPending();
                // Other standard exceptions are reported by their what() text, read in the local
                // 8-bit encoding.
                throw fw::UserError(QString("Ошибка в строке %1 файла: %2")
                                        .arg(File->lineNumber())
                                        .arg(QString::fromLocal8Bit(e.what())));
            }
        }
        // Between lines every row is written and committed: the window can take
        // its events (repaints, a close that stops the import) without touching it.
        if (shown.elapsed() >= 40) {
            QApplication::processEvents();
            shown.restart();
        }
    }
    const bool stopped = StopRequested;
    const QString cut = CutValues.Text();
    if (stopped) {
        fw::dialogs().information(QString("Импорт справочника остановлен. Обработано строк: %1.").arg(count)
                                  + (cut.isEmpty() ? QString() : "\r" + cut));
    } else {
        // A run that took no line throws NoDataLinesError; the guard still runs.
        if (count == 0) throw fw::NoDataLinesError(File->fileName());
        QApplication::beep();
        if (cut.isEmpty()) fw::dialogs().information("Импорт справочника успешно завершен.");
        else fw::dialogs().information(QString("Импорт справочника завершен. Обработано строк: %1.\r").arg(count) + cut);
    }
    // Cleared here, before the guard clears it, so the accept below reaches FormCloseQuery with no
    // import running; otherwise AskStop would answer false and the form would stay open.
    Importing = false;
    Form->accept();
    if (ExitAfterImport && fmMain) {
        QPointer<TfmMain> main = fmMain.data();
        // The main window is closed from the event loop after this handler returns, and only if it
        // still exists then.
        QTimer::singleShot(0, main, [main] {
            if (main) main->close();
        });
    }
}

QString TSpravImport::Cut(const QString& value, const fw::Field& field, const QString& caption)
{
    // Only string fields with a positive size are cut. Example: 40 characters for a size-30 field
    // keep the first 30, and the caption, 40 and 30 go to CutValues, whose Text ends the final
    // message.
    if (field.type() != fw::FieldType::String || field.size() <= 0) return value;
    CutValues.Count(caption, value.size(), field.size());
    return value.left(field.size());
}

void TSpravImport::CancelPending()
{
    // Works from the deepest level up, so detail rows are cancelled before their master; queries
    // not in Edit or Insert are left alone.
    for (int l = Sprav->Rec.Count - 1; l >= 0; --l) {
        fw::Query* q = Sprav->Queries[size_t(l)];
        if (q && (q->state() == fw::DataSetState::Edit || q->state() == fw::DataSetState::Insert)) q->cancel();
    }
}

void TSpravImport::MeasureIndexes() noexcept
{
    // The rows written change the figures the optimizer weighs the list's
    // indexes by; best effort, whether the import ended, stopped or failed.
    try {
        // Covers the tables of all levels, on the database of the level 0 query; failures are
        // swallowed so that the guard's destructor never throws.
        QStringList tables;
        for (int l = 0; l < Sprav->Rec.Count; ++l) tables << Sprav->Rec.Tables[size_t(l)].TableName;
        if (fw::Database* db = Sprav->Queries[0]->database()) fw::recomputeIndexStatistics(*db, tables);
    } catch (...) {
    }
}

bool TSpravImport::ImportLine(const QStringList& values)
{
    // The names of every level first: a line without one is skipped whole.
    QStringList names;
    for (int l = 0; l < Sprav->Rec.Count; ++l) {
        const TSpravTable& t = Sprav->Rec.Tables[size_t(l)];
        const fw::Field& f1 = Sprav->Queries[size_t(l)]->fieldByName(t.Field1);
        const QString k = GetFieldValue(t.Field1, values);
        const bool cut = f1.type() == fw::FieldType::String && f1.size() > 0;
        // The emptiness test uses the text as it would be stored: for a size-3 field, three spaces
        // followed by x is cut to blanks, and the line is skipped.
        if ((cut ? k.left(f1.size()) : k).trimmed().isEmpty()) return false;
        names << k;
    }
    // Cut to their columns, and counted, once the line is known to be taken.
    for (int l = 0; l < Sprav->Rec.Count; ++l) {
        const TSpravTable& t = Sprav->Rec.Tables[size_t(l)];
        // Cutting happens only here, so the values of skipped lines never reach CutValues.
        names[l] = Cut(names[l], Sprav->Queries[size_t(l)]->fieldByName(t.Field1), t.Caption1);
    }

    // Levels are handled top down, so each level's query is searched after the level above it has
    // been positioned.
    for (int l = 0; l < Sprav->Rec.Count; ++l) {
        const TSpravTable& t = Sprav->Rec.Tables[size_t(l)];
        fw::Query& q = *Sprav->Queries[size_t(l)];
        const QString& k = names[l];
        // The current row is tried before locate, because in sorted input consecutive lines
        // usually share their upper levels.
        const bool found = (!q.isEmpty() && q.fieldByName(t.Field1).asString() == k) || q.locate(t.Field1, k);

        const bool hasField2 = !t.Field2.isEmpty();
        fw::Value value2;
        if (hasField2) {
            fw::Field& f2 = q.fieldByName(t.Field2);
            const QString text = GetFieldValue(t.Field2, values);
            // For a numeric Field2, unparsable text gives a default Currency, and a size of 1 to 3
            // rounds to that many places.
            if (f2.isNumeric()) {
                fw::Currency c = fw::Currency::parse(text).value_or(fw::Currency());
                if (f2.size() > 0 && f2.size() < 4) c = c.rounded(f2.size());
                value2 = c;
            } else {
                value2 = Cut(text, f2, t.Caption2);
            }
        }

        if (found) {
            if (!hasField2) continue;
            const fw::Field& f2 = q.fieldByName(t.Field2);
            // A null numeric field never counts as equal, so it gets filled in.
            const bool same = f2.isNumeric() ? !f2.isNull() && f2.asCurrency() == value2.asCurrency()
                                             : f2.asString() == value2.asString();
            // The "none" row is never changed.
            const fw::Value key = q.field(0).value();
            // A row that already holds the value is not written again.
            if (same || (!key.isNull() && key.asInt() == 0)) continue;
            q.edit();
        } else {
            q.append();
        }
        // An appended row gets both fields; an edited row gets Field1 again with the same text,
        // plus its new Field2.
        q.fieldByName(t.Field1).setAsString(k);
        if (hasField2) q.fieldByName(t.Field2).setValue(value2);
        q.post();
    }
    return true;
}

void RunSpravImport(TSprav* sprav)
{
    // Execute returns only after the form has closed, so the import object can live on the stack.
    TSpravImport import(sprav);
    import.Execute();
}
