/*
 * A wizard window that imports clients from a tab-separated text file over four stacked pages: the
 * file and contact count, links from system fields to file columns, links from file reference
 * values to system reference entries, and the import itself. GoPage drives every transition. It
 * opens the file and reads its header, adds contact fields, scans the file to read reference
 * values or check its structure, and counts the records. The two link grids read and write Fields
 * through callbacks. The flags importing_, stopRequested_, closeAfterImport_, exitAfterImport_ and
 * closeConfirmed_ let a close request made during the import stop it after the current line and
 * close the window afterwards.
 */
#include "fmImport.h"

#include "controls/DrawGrid.h"
#include "core/FormParts.h"
#include "core/Users.h"
#include "core/dm.h"
#include "core/fmMain.h"

#include "db/Query.h"
#include "os/TsvFile.h"
#include "widgets/DBGrid.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>


namespace {

// Asked before going back from a page whose links would be discarded; \r breaks the message into
// lines.
const char* const kLinksLost = "Внимание!\rУстановленные связи будут потеряны\rПродолжить?";

QLabel* Text(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

// Both link grids have a fixed header row and a fixed caption column. Column 1 is the only
// editable one, and goAlwaysShowEditor keeps its editor open. The two rows are the header plus one
// data row; RefreshGrid resizes the grid later.
TBrDrawGrid* LinkGrid(QWidget* parent, const char* name)
{
    auto* g = new TBrDrawGrid(parent);
    g->setObjectName(name);
    g->SetColCount(2);
    g->SetRowCount(2);
    g->SetFixedCols(1);
    g->SetFixedRows(1);
    g->SetDefaultColWidth(250);
    g->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goDrawFocusSelected | goColSizing
                  | goEditing | goAlwaysShowEditor);
    // Only column 1 gets a pick list; column 0 is fixed and never edited.
    g->OnGetEditStyle = [](TBrDrawGrid*, int c, int, TInplaceEditStyle& s) {
        if (c == 1) s = iePickList;
    };
    return g;
}

} // namespace

TfmImport::TfmImport(QWidget* owner, const fw::DBGrid& dbgCust, const fw::DBGrid& dbgContacts) : QWidget(owner)
{
    fmImport = this;
    setObjectName("fmImport");
    setWindowTitle("Импорт клиентов");
    resize(620, 460);

    QVBoxLayout* layout = nullptr;
    // WizardPages hands back the outer layout through its reference argument, and the button row
    // is appended to it after every page has been built.
    pc = WizardPages(this, layout);

    // The file.
    QVBoxLayout* fileLayout = WizardPage(pc, tsFile, "tsFile");
    fileLayout->addWidget(Text(tsFile, "Укажите путь к файлу. Файл должен быть текстового типа с разделителями "
                                       "табуляции. Первой строкой должны быть названия полей. Укажите количество "
                                       "контактных лиц, которые вы собираетесь импортировать."));
    fileLayout->addLayout(FileRow(tsFile, edFile, btnFile, "btnFile"));
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel("Количество контактных лиц", tsFile));
    seContactCount = new QSpinBox(tsFile);
    seContactCount->setObjectName("seContactCount");
    seContactCount->setRange(1, 20);
    // The count is used when leaving the file page (AddContactFields) and again by the import. The
    // spin box sits on the file page, so it can only change while the contact fields are removed.
    seContactCount->setValue(3);
    countRow->addWidget(seContactCount);
    countRow->addStretch(1);
    fileLayout->addLayout(countRow);
    fileLayout->addStretch(1);
    odFile.filter = "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*";

    CreateLinkPages();
    CreateImportPage();

    auto* buttons = new QHBoxLayout;
    btnCancel = Button(this, "btnCancel", "Отмена");
    btnBack = Button(this, "btnBack", "< Назад");
    btnNext = Button(this, "btnNext", "Далее >");
    btnImport = Button(this, "btnImport", "Импорт");
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addSpacing(12);
    buttons->addWidget(btnImport);
    layout->addLayout(buttons);

    // The grid callbacks capture the grids, so they are set up only after CreateLinkPages has
    // created dgFields and dgValues.
    SetupFieldGrid();
    SetupValueGrid();

    // Each handler goes through fw::guarded. GoPage and EndFailedImport report failures by
    // throwing, so they rely on that wrapper.
    connect(btnFile, &QPushButton::clicked, this, fw::guarded([this] { btnFileClick(); }));
    connect(btnBack, &QPushButton::clicked, this, fw::guarded([this] { btnBackClick(); }));
    connect(btnNext, &QPushButton::clicked, this, fw::guarded([this] { btnNextClick(); }));
    connect(btnImport, &QPushButton::clicked, this, fw::guarded([this] { btnImportClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, fw::guarded([this] { CloseWindow(); }));
    connect(btnSetFieldLinks, &QPushButton::clicked, this, fw::guarded([this] { btnSetFieldLinksClick(); }));
    connect(btnClearFieldLinks, &QPushButton::clicked, this, fw::guarded([this] { btnClearFieldLinksClick(); }));
    connect(btnSetValueLinks, &QPushButton::clicked, this, fw::guarded([this] { btnSetValueLinksClick(); }));
    connect(btnClearValueLinks, &QPushButton::clicked, this, fw::guarded([this] { btnClearValueLinksClick(); }));
    // ReadLookupValues and FreeLookupValues block this signal while they fill or clear the combo,
    // so cbSpravChange never sees a half-built list.
    connect(cbSprav, &QComboBox::currentIndexChanged, this, fw::guarded([this] { cbSpravChange(); }));

    // The linked column takes the width the grid has left.
    dgFields->viewport()->installEventFilter(this);
    dgValues->viewport()->installEventFilter(this);

    // FormCreate.
    BuildSystemFields(dbgCust, dbgContacts, Fields, ContactFields);
    // Showing the first page through ShowPage also disables Back and Import from the start.
    ShowPage(tsFile);
}

TfmImport::~TfmImport()
{
    // The slot is cleared only if it still holds this window.
    if (fmImport == this) fmImport = nullptr;
}

void TfmImport::CreateLinkPages()
{
    // The field links.
    QVBoxLayout* fieldsLayout = WizardPage(pc, tsFields, "tsFields");
    fieldsLayout->addWidget(Text(tsFields, "Установите связи между полями системы и файла."));
    auto* fieldButtons = new QHBoxLayout;
    btnSetFieldLinks = Button(tsFields, "btnSetFieldLinks", "Авто");
    btnClearFieldLinks = Button(tsFields, "btnClearFieldLinks", "Очистить");
    fieldButtons->addWidget(btnSetFieldLinks);
    fieldButtons->addWidget(btnClearFieldLinks);
    fieldButtons->addStretch(1);
    fieldsLayout->addLayout(fieldButtons);
    // The field grid lists every entry of Fields in column 0 and its linked file column in column
    // 1.
    dgFields = LinkGrid(tsFields, "dgFields");
    fieldsLayout->addWidget(dgFields, 1);

    // The value links of the references.
    QVBoxLayout* valuesLayout = WizardPage(pc, tsValues, "tsValues");
    valuesLayout->addWidget(Text(tsValues, "Установите связи между значениями справочников системы и файла."));
    auto* valueButtons = new QHBoxLayout;
    valueButtons->addWidget(new QLabel("Справочник", tsValues));
    cbSprav = new QComboBox(tsValues);
    cbSprav->setObjectName("cbSprav");
    cbSprav->setMinimumWidth(200);
    valueButtons->addWidget(cbSprav);
    btnSetValueLinks = Button(tsValues, "btnSetValueLinks", "Авто");
    btnClearValueLinks = Button(tsValues, "btnClearValueLinks", "Очистить");
    valueButtons->addWidget(btnSetValueLinks);
    valueButtons->addWidget(btnClearValueLinks);
    valueButtons->addStretch(1);
    valuesLayout->addLayout(valueButtons);
    // The value grid shows one reference at a time, the one chosen in cbSprav.
    dgValues = LinkGrid(tsValues, "dgValues");
    valuesLayout->addWidget(dgValues, 1);
}

void TfmImport::CreateImportPage()
{
    // The import.
    QVBoxLayout* importLayout = WizardPage(pc, tsImport, "tsImport");
    importLayout->addWidget(Text(tsImport, "Для начала импорта нажмите кнопку Импорт."));
    auto* allRow = new QHBoxLayout;
    allRow->addWidget(new QLabel("Все записей:", tsImport));
    // The placeholders are shown until CheckFileStructure writes the count and the processed line
    // number.
    lblAllCount = new QLabel("____", tsImport);
    lblAllCount->setObjectName("lblAllCount");
    allRow->addWidget(lblAllCount, 1);
    importLayout->addLayout(allRow);
    gbProcess = new QGroupBox("Процесс импорта", tsImport);
    gbProcess->setObjectName("gbProcess");
    auto* processLayout = new QVBoxLayout(gbProcess);
    auto* countLine = new QHBoxLayout;
    countLine->addWidget(new QLabel("Обрабатывается запись:", gbProcess));
    lblCount = new QLabel("_", gbProcess);
    lblCount->setObjectName("lblCount");
    countLine->addWidget(lblCount, 1);
    processLayout->addLayout(countLine);
    pb = new QProgressBar(gbProcess);
    pb->setObjectName("pb");
    pb->setValue(0);
    processLayout->addWidget(pb);
    importLayout->addWidget(gbProcess);
    importLayout->addStretch(1);
}

void TfmImport::SetupFieldGrid()
{
    // The field grid: system field, linked file column.
    dgFields->OnDrawCell = [this](int c, int r, const QRect& rect, TGridDrawState) {
        // Row 0 is the header; row r shows Fields[r - 1]. A placeholder row past the end of Fields
        // (RefreshGrid keeps at least one) is drawn empty.
        QString text;
        if (r == 0) text = c == 0 ? "Поля системы" : "Поля файла";
        else if (r - 1 < Fields.size()) text = c == 0 ? Fields[r - 1].Caption : Fields[r - 1].FileField;
        dgFields->DrawCellStr(rect, text, Qt::AlignLeft);
    };
    dgFields->OnGetEditText = [this](int, int r, QString& text) {
        if (r >= 1 && r - 1 < Fields.size()) text = Fields[r - 1].FileField;
    };
    // An empty pick removes the link. Otherwise the text must equal a header name exactly, and
    // indexOf takes the first of any duplicate names. Text matching no column leaves the previous
    // link. Example: with Header ["Имя", "Телефон"], picking "Телефон" sets FileIndex 1.
    dgFields->OnSetEditText = [this](int, int r, const QString& text) {
        if (r < 1 || r - 1 >= Fields.size()) return;
        TImportField& f = Fields[r - 1];
        if (text.isEmpty()) ClearFieldLink(f);
        else if (const int i = int(Header.indexOf(text)); i >= 0) {
            f.FileIndex = i;
            f.FileField = text;
        }
        dgFields->InvalidateCell(1, r);
    };
    // The pick list starts with an empty entry so that a link can be removed.
    dgFields->OnGetPicklist = [this](TBrDrawGrid*, int, int, QStringList& list) { list = QStringList{""} + Header; };
}

void TfmImport::SetupValueGrid()
{
    // The value grid: file value, linked system name.
    dgValues->OnDrawCell = [this](int c, int r, const QRect& rect, TGridDrawState) {
        QString text;
        const TImportField* f = ShownSprav();
        if (r == 0) text = c == 0 ? "Значение справочника файла" : "Значение справочника системы";
        else if (f && r - 1 < f->FileValues.Count()) {
            const TImportValue& v = f->FileValues[r - 1];
            text = c == 0 ? v.Value : f->SysNames.value(v.SysIndex);
        }
        dgValues->DrawCellStr(rect, text, Qt::AlignLeft);
    };
    dgValues->OnGetEditText = [this](int, int r, QString& text) {
        const TImportField* f = ShownSprav();
        if (f && r >= 1 && r - 1 < f->FileValues.Count()) text = f->SysNames.value(f->FileValues[r - 1].SysIndex);
    };
    // An exact name is tried first, then a case-insensitive match, so typing "москва" links to a
    // "Москва" entry. Text matching neither keeps the old link.
    dgValues->OnSetEditText = [this](int, int r, const QString& text) {
        TImportField* f = ShownSprav();
        if (!f || r < 1 || r - 1 >= f->FileValues.Count()) return;
        TImportValue& v = f->FileValues[r - 1];
        if (text.isEmpty()) v.SysIndex = -1;
        else if (const int i = int(f->SysNames.indexOf(text)); i >= 0) v.SysIndex = i;
        else
            for (int k = 0; k < f->SysNames.size(); ++k)
                if (f->SysNames[k].compare(text, Qt::CaseInsensitive) == 0) {
                    v.SysIndex = k;
                    break;
                }
        dgValues->InvalidateCell(1, r);
    };
    dgValues->OnGetPicklist = [this](TBrDrawGrid*, int, int, QStringList& list) {
        list = QStringList{""};
        if (const TImportField* f = ShownSprav()) list += f->SysNames;
    };
}

// --- pages

void TfmImport::ShowPage(QWidget* page)
{
    pc->setCurrentWidget(page);
    UpdateButtons();
}

void TfmImport::UpdateButtons()
{
    // Back is off on the first page, Next on the last, and Import on every other page. All three
    // stay off during the import. Import also stays off once imported_ is set, until the file page
    // is passed again.
    QWidget* page = pc->currentWidget();
    btnBack->setEnabled(page != tsFile && !importing_);
    btnNext->setEnabled(page != tsImport && !importing_);
    btnImport->setEnabled(page == tsImport && !importing_ && !imported_);
}

void TfmImport::btnBackClick()
{
    GoPage(false);
}

void TfmImport::btnNextClick()
{
    GoPage(true);
}

void TfmImport::GoPage(bool forward)
{
    // The import pumps events, so a click can arrive while it runs; it is ignored then.
    if (importing_) return;
    QWidget* page = pc->currentWidget();
    if (page == tsFile) {
        if (!forward) return;
        const QString name = edFile->text();
        if (name.isEmpty() || !QFileInfo(name).isFile()) throw fw::UserError("Файл не найден!");
        // The check results, record count and imported_ flag belong to the previous file, so they
        // are reset before a new file is opened.
        checked_ = false;
        checkedDates_.clear();
        RecordCount = 0;
        imported_ = false;
        // The reader is moved into File only after readHeader returns, so if reading the header
        // throws, File and Header are left as they were.
        auto file = std::make_unique<fw::TsvReader>(name);
        Header = file->readHeader();
        File = std::move(file);
        // Contact fields for the chosen count are appended here. Going back removes them
        // (RemoveContactFields), so they are never added twice.
        AddContactFields(Fields, ContactFields, seContactCount->value());
        RefreshGrid(dgFields, int(Fields.size()));
        ShowPage(tsFields);
        // RefreshGrid put the current cell at (1, 1), so editing starts on the first field.
        dgFields->ShowEditor();
    } else if (page == tsFields) {
        // Text still in the in-place editor is posted first; otherwise a last pick would be lost
        // when the links are checked or discarded.
        PostGridEdit(dgFields);
        if (forward) {
            if (!HasFieldLinks()) throw fw::UserError("Связи не установлены!");
            if (HasLookupLinks()) {
                // Reading the reference values scans the whole file, which also counts and checks
                // its lines.
                fw::dialogs().information("Были установлены связи со справочниками системы.\r"
                                          "Сейчас будут считаны соответствующие справочники из файла.\r"
                                          "Это может занять некоторое время.");
                ReadLookupValues();
                ShowPage(tsValues);
                // The first addItem on the empty combo already made index 0 current while signals
                // were blocked, so setCurrentIndex(0) emits nothing, and cbSpravChange is called
                // directly.
                cbSprav->setCurrentIndex(0);
                cbSpravChange();
            } else {
                // Without reference links the values page is skipped and the file is only checked.
                CheckFileStructure();
                ShowPage(tsImport);
            }
        } else {
            // The confirmation is asked only when a link exists; refusing it keeps the page.
            if (HasFieldLinks() && !fw::dialogs().confirm(kLinksLost)) return;
            dgFields->HideEditor();
            RemoveContactFields(Fields);
            ShowPage(tsFile);
            // Going back releases the file; the next Next opens it again and rereads the header.
            File.reset();
        }
    } else if (page == tsValues) {
        PostGridEdit(dgValues);
        if (forward) {
            CheckFileStructure();
            ShowPage(tsImport);
        } else {
            if (HasValueLinks() && !fw::dialogs().confirm(kLinksLost)) return;
            dgValues->HideEditor();
            // The reference values read from the file are dropped, but the field links are kept.
            FreeLookupValues();
            ShowPage(tsFields);
            dgFields->ShowEditor();
        }
    } else if (page == tsImport && !forward) {
        // Going back takes the same route as going forward: through the values page only when
        // reference links exist.
        if (HasLookupLinks()) {
            ShowPage(tsValues);
            dgValues->ShowEditor();
        } else {
            ShowPage(tsFields);
            dgFields->ShowEditor();
        }
    }
}

void TfmImport::RefreshGrid(TBrDrawGrid* grid, int rows)
{
    grid->HideEditor();
    // The grid keeps the header row and at least one data row. For example, 0 values give 2 rows
    // and 5 values give 6. The editor is hidden first so it doesn't stay on a row that disappears.
    grid->SetRowCount(std::max(rows, 1) + 1);
    grid->MoveTo(1, 1);
    grid->viewport()->update();
}

void TfmImport::PostGridEdit(TBrDrawGrid* grid)
{
    // The editor's text is pushed through SetEditText, which reaches the grid's OnSetEditText
    // callback as a normal edit would.
    if (grid->EditorMode() && grid->InplaceEditor())
        grid->SetEditText(grid->Col(), grid->Row(), grid->InplaceEditor()->text());
}

void TfmImport::btnFileClick()
{
    // The dialog opens at the path currently typed in edFile, and edFile changes only if a file is
    // chosen.
    odFile.fileName = edFile->text();
    if (fw::dialogs().openFile(odFile)) edFile->setText(odFile.fileName);
}

// --- field links

bool TfmImport::HasFieldLinks() const
{
    return std::any_of(Fields.begin(), Fields.end(), [](const TImportField& f) { return f.Linked(); });
}

bool TfmImport::HasLookupLinks() const
{
    return std::any_of(Fields.begin(), Fields.end(), [](const TImportField& f) { return f.IsLookup && f.Linked(); });
}

bool TfmImport::HasValueLinks() const
{
    for (const TImportField& f : Fields)
        for (int i = 0; i < f.FileValues.Count(); ++i)
            if (f.FileValues[i].SysIndex >= 0) return true;
    return false;
}

void TfmImport::ClearFieldLink(TImportField& field)
{
    field.FileIndex = -1;
    field.FileField.clear();
}

// Fields that are already linked keep their links. A field links to the first header whose trimmed
// name equals its trimmed caption, ignoring case, so "Телефон " matches "телефон". FileField takes
// the header text as written in the file, so it stays an exact entry of the pick list.
void TfmImport::btnSetFieldLinksClick()
{
    PostGridEdit(dgFields);
    if (!fw::dialogs().confirm("Установить связи автоматически?")) return;
    for (TImportField& f : Fields) {
        if (f.Linked()) continue;
        for (int i = 0; i < Header.size(); ++i)
            if (Header[i].trimmed().compare(f.Caption.trimmed(), Qt::CaseInsensitive) == 0) {
                f.FileIndex = i;
                f.FileField = Header[i];
                break;
            }
    }
    // The open editor still shows the old link of its row until it is refreshed.
    if (dgFields->EditorMode()) dgFields->InplaceEditor()->UpdateContents();
    dgFields->viewport()->update();
}

void TfmImport::btnClearFieldLinksClick()
{
    if (!fw::dialogs().confirm("Сбросить все связи?")) return;
    for (TImportField& f : Fields) ClearFieldLink(f);
    if (dgFields->EditorMode()) dgFields->InplaceEditor()->UpdateContents();
    dgFields->viewport()->update();
}

// --- reference values

TImportField* TfmImport::ShownSprav()
{
    // shownSprav_ is an index into Fields, or -1 when no reference is shown.
    return shownSprav_ >= 0 && shownSprav_ < Fields.size() ? &Fields[shownSprav_] : nullptr;
}

// Every data line is passed to CheckImportLine with the header width and its line number before fn
// sees it. An empty fn gives a check-only pass. The result of scanDataLines becomes RecordCount at
// both call sites.
int TfmImport::ScanFile(const std::function<void(const QStringList& values)>& fn)
{
    return File->scanDataLines([&](const QStringList& values) {
        CheckImportLine(Fields, int(Header.size()), values, File->lineNumber());
        if (fn) fn(values);
    });
}

void TfmImport::ReadLookupValues()
{
    cbSprav->blockSignals(true);
    cbSprav->clear();
    cbSprav->blockSignals(false);
    try {
        for (TImportField& f : Fields) {
            if (!f.IsLookup || !f.Linked()) continue;
            // SpravIndex is the position this field's entry takes in cbSprav; cbSpravChange maps
            // the current combo index back to the field through it.
            f.SpravIndex = cbSprav->count();
            cbSprav->blockSignals(true);
            cbSprav->addItem(f.Caption);
            cbSprav->blockSignals(false);
            f.SysNames.clear();
            f.SysKeys.clear();
            // Only the first LookupTable row whose KeyField matches the field name (ignoring case)
            // is queried. Its column 0 gives the keys and column 1 the names, kept in parallel
            // lists, so one SysIndex points into both. With no matching row, both lists stay
            // empty.
            for (const TLookupRow& row : LookupTable()) {
                if (row.KeyField.compare(f.FieldName, Qt::CaseInsensitive) != 0) continue;
                fw::Query q(&dm->db);
                q.setSql({row.Sql});
                q.open();
                for (q.first(); !q.eof(); q.next()) {
                    f.SysNames << q.field(1).asString();
                    f.SysKeys << q.field(0).asInteger();
                }
                break;
            }
            f.FileValues.Clear();
        }
        // One scan collects every line's value for each linked reference field, in file order, one
        // entry per line. A line too short for the column gives an empty string.
        RecordCount = ScanFile([this](const QStringList& values) {
            for (TImportField& f : Fields)
                if (f.IsLookup && f.Linked()) f.FileValues.Add(values.value(f.FileIndex));
        });
    } catch (...) {
        RecordCount = 0;
        FreeLookupValues();
        throw;
    }
    // This scan already checked every line, so CheckFileStructure can skip its own pass while the
    // linked date columns stay the same.
    checked_ = true;
    checkedDates_ = LinkedDateColumns(Fields);
}

void TfmImport::FreeLookupValues()
{
    dgValues->HideEditor();
    shownSprav_ = -1;
    cbSprav->blockSignals(true);
    cbSprav->clear();
    cbSprav->blockSignals(false);
    for (TImportField& f : Fields) {
        f.SpravIndex = -1;
        f.FileValues.Clear();
        f.SysNames.clear();
        f.SysKeys.clear();
    }
}

void TfmImport::cbSpravChange()
{
    // The pending edit belongs to the reference shown until now.
    dgValues->HideEditor();
    shownSprav_ = -1;
    for (int i = 0; i < Fields.size(); ++i)
        if (Fields[i].SpravIndex >= 0 && Fields[i].SpravIndex == cbSprav->currentIndex()) shownSprav_ = i;
    const TImportField* f = ShownSprav();
    RefreshGrid(dgValues, f ? f->FileValues.Count() : 0);
    if (f && f->FileValues.Count() > 0) dgValues->ShowEditor();
}

void TfmImport::btnSetValueLinksClick()
{
    PostGridEdit(dgValues);
    TImportField* f = ShownSprav();
    // With no reference shown, the method returns without asking.
    if (!f || !fw::dialogs().confirm("Установить связи для данного справочника автоматически?")) return;
    for (int i = 0; i < f->FileValues.Count(); ++i) {
        TImportValue& v = f->FileValues[i];
        // Values already linked, by hand or earlier, keep their links.
        if (v.SysIndex >= 0) continue;
        for (int k = 0; k < f->SysNames.size(); ++k)
            if (f->SysNames[k].compare(v.Value, Qt::CaseInsensitive) == 0) {
                v.SysIndex = k;
                break;
            }
    }
    if (dgValues->EditorMode()) dgValues->InplaceEditor()->UpdateContents();
    dgValues->viewport()->update();
}

void TfmImport::btnClearValueLinksClick()
{
    TImportField* f = ShownSprav();
    if (!f || !fw::dialogs().confirm("Сбросить все связи для данного справочника?")) return;
    for (int i = 0; i < f->FileValues.Count(); ++i) f->FileValues[i].SysIndex = -1;
    if (dgValues->EditorMode()) dgValues->InplaceEditor()->UpdateContents();
    dgValues->viewport()->update();
}

// --- the structure check and the import

void TfmImport::CheckFileStructure()
{
    lblAllCount->setText("____");
    lblCount->setText("_");
    pb->setValue(0);
    // Dates are checked for the columns linked now; other links need another pass.
    if (!checked_ || checkedDates_ != LinkedDateColumns(Fields)) {
        fw::dialogs().information("Сейчас Brontal призведет проверку структуры файла.\r"
                                  "Это может занять некоторое время.");
        try {
            // checked_ and checkedDates_ are updated only after a full pass, so a failed scan is
            // repeated on the next attempt.
            RecordCount = ScanFile({});
        } catch (...) {
            RecordCount = 0;
            throw;
        }
        checked_ = true;
        checkedDates_ = LinkedDateColumns(Fields);
    }
    // A maximum of at least 1 keeps the bar from having minimum and maximum both 0, which
    // QProgressBar draws as a busy indicator.
    pb->setMaximum(std::max(RecordCount, 1));
    lblAllCount->setText(QString::number(RecordCount));
}

namespace {

// The contact blocks a line had beyond the count asked for are not imported: say so.
QString LeftOutText(int leftOut, int contactCount)
{
    // For example, leftOut 4 with contactCount 3 gives a line naming the count 3 and the 4
    // contacts left out.
    if (leftOut == 0) return {};
    return QString("\rНе импортировано контактных лиц сверх указанного количества (%1): %2.")
        .arg(contactCount)
        .arg(leftOut);
}

} // namespace

void TfmImport::btnImportClick()
{
    // processEvents inside Run can deliver another click, so a second run or a run after success
    // is refused here.
    if (importing_ || imported_ || pc->currentWidget() != tsImport) return;
    pb->setValue(0);
    importing_ = true;
    stopRequested_ = false;
    UpdateButtons();
    int count = 0;
    int leftOut = 0;
    QString cut;
    bool stopped = false;
    try {
        TClientImport import(dm->db, Fields, ContactFields, seContactCount->value(), CurrentUser->IdUser);
        QElapsedTimer shown;
        shown.start();
        count = import.Run(*File, [&](int n) {
            // The bar's maximum comes from the check pass, so the value is clamped to it.
            pb->setValue(std::min(n, pb->maximum()));
            lblCount->setText(QString::number(n));
            // Between lines no transaction is open: the window can take its
            // events (a close request, repaints) without touching the import.
            if (shown.elapsed() >= 40) {
                QApplication::processEvents();
                shown.restart();
            }
            stopped = stopRequested_;
            return !stopped;
        });
        // LeftOutContacts and CutValues are read only when Run returned normally; both end up in
        // the final message.
        leftOut = import.LeftOutContacts();
        cut = import.CutValues().Text();
    } catch (const TImportLineError& e) {
        imported_ = e.Imported() > 0;   // the lines before it are in the database
        EndFailedImport();
        return;
    } catch (...) {
        EndFailedImport();
        return;
    }
    importing_ = false;
    imported_ = true;
    lblCount->setText(QString::number(count));
    // repaint draws the final count at once, before the modal message blocks the event loop.
    lblCount->repaint();
    UpdateButtons();
    // The notes combine the contacts left out and the text of CutValues, separated by \r.
    const QString left = LeftOutText(leftOut, seContactCount->value()) + (cut.isEmpty() ? QString() : "\r" + cut);
    if (stopped) {
        fw::dialogs().information(QString("Импорт остановлен. Импортировано записей: %1.").arg(count) + left);
        // A close that arrived during the import happens only now, after the report.
        if (closeAfterImport_) CloseAfterImport();
        return;
    }
    QApplication::beep();
    // The plain success message is shown only when nothing was left out or cut. Either way the
    // window closes through CloseWindow, which runs FormCloseQuery.
    if (left.isEmpty()) fw::dialogs().information("Импорт успешно завершен.");
    else fw::dialogs().information(QString("Импорт завершен. Импортировано записей: %1.").arg(count) + left);
    CloseWindow();
}

// Called while the import's exception is being handled.
void TfmImport::EndFailedImport()
{
    importing_ = false;
    UpdateButtons();
    // With no close pending, the exception is thrown again from inside the caller's catch block,
    // to whatever handles the button click.
    if (!closeAfterImport_) throw;
    // The window was asked to close meanwhile: say why the import ended, then close.
    fw::showException(std::current_exception());
    CloseAfterImport();
}

void TfmImport::CloseAfterImport()
{
    closeAfterImport_ = false;
    // closeConfirmed_ makes FormCloseQuery let this close through without asking again.
    closeConfirmed_ = true;
    // exitAfterImport_ is read and cleared before the window closes.
    const bool exit = exitAfterImport_;
    exitAfterImport_ = false;
    CloseWindow();
    // The program's close waited for the import; it goes on once this window is gone.
    if (exit && fmMain) {
        // QPointer and the main window as the timer's context skip the deferred close if the main
        // window is destroyed first. The zero delay lets this window's close finish before the
        // main window's close starts.
        QPointer<TfmMain> main = fmMain.data();
        QTimer::singleShot(0, main, [main] {
            if (main) main->close();
        });
    }
}

bool TfmImport::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Resize && (watched == dgFields->viewport() || watched == dgValues->viewport())) {
        TBrDrawGrid* g = watched == dgFields->viewport() ? dgFields : dgValues;
        // Column 1 gets the width left after column 0 and two grid lines, at least 120. For
        // example, a 600-pixel viewport with column 0 at 250 and 1-pixel lines gives 348.
        g->SetColWidth(1, std::max(120, g->viewport()->width() - g->ColWidth(0) - 2 * g->GridLineWidth()));
    }
    return QWidget::eventFilter(watched, e);
}

// --- closing

void TfmImport::CloseWindow()
{
    // Inside the MDI area the subwindow is closed, so its frame goes too; otherwise the window
    // closes itself.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
    else close();
}

bool TfmImport::FormCloseQuery()
{
    if (closeConfirmed_) return true;
    // On the first page nothing has been linked yet, so the window closes without asking.
    if (pc->currentWidget() == tsFile) return true;
    if (!fw::dialogs().confirm("Закрыть импорт?")) return false;
    if (importing_) {
        // The import stops after its current line and then closes the window.
        stopRequested_ = true;
        // The close is refused for now. The progress callback sees stopRequested_, and
        // CloseAfterImport or EndFailedImport closes the window afterwards.
        closeAfterImport_ = true;
        // Asked by the main window's close: the program ends after the import.
        if (fmMain && fmMain->Closing()) exitAfterImport_ = true;
        return false;
    }
    // The close that follows this answer (the work area's, then the window's
    // own) does not ask again; a close refused elsewhere asks next time.
    closeConfirmed_ = true;
    QTimer::singleShot(0, this, [this] { closeConfirmed_ = false; });
    return true;
}

void TfmImport::closeEvent(QCloseEvent* e)
{
    // Every close path goes through FormCloseQuery, including the one from CloseWindow.
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    closeConfirmed_ = false;
    // The file is released, and WA_DeleteOnClose deletes the window after the close; the
    // destructor then clears the fmImport slot.
    File.reset();
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget::closeEvent(e);
}

TfmImport* ShowImport(const fw::DBGrid& dbgCust, const fw::DBGrid& dbgContacts)
{
    // Only one import window exists at a time. A later call reuses it, and then the grids passed
    // in are not used.
    if (!fmImport) {
        fmImport = new TfmImport(fmMain ? static_cast<QWidget*>(fmMain.data()) : nullptr, dbgCust, dbgContacts);
        // With no main window, the import window becomes a top-level window instead of a child
        // widget.
        if (!fmMain) fmImport->setWindowFlag(Qt::Window);
    }
    if (fmMain) {
        QMdiSubWindow* sub = fmMain->ShowMDIChild(fmImport);
        // The existing subwindow is restored if minimized, activated and brought to the front.
        if (sub->isMinimized()) sub->showNormal();
        if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
        sub->raise();
    } else {
        fmImport->show();
        fmImport->raise();
    }
    return fmImport;
}
