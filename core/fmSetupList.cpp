/*
 * Window for editing reference lists. A combo offers every entry of SpravList, and choosing one
 * tells a TSpravMan, owned by the window, to select that list by its index. The import button runs
 * an import for the manager's current list. Closing writes or discards pending edits on every
 * dataset found on the window and then drops the manager.
 */
#include "fmSetupList.h"

#include "core/ModuleWindows.h"
#include "core/SharedProcs.h"
#include "core/Sprav.h"
#include "core/SpravImport.h"
#include "core/FormParts.h"
#include "core/dm.h"

#include "widgets/ExceptionHandler.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TfmSetupList::TfmSetupList(QWidget* owner) : QWidget(owner)
{
    setObjectName("fmSetupList");
    setWindowTitle("Настройка справочников");
    resize(820, 500);

    QVBoxLayout* layout = ToolBarColumn(this, ToolBar);
    lblSprav = new QLabel("Справочник ", ToolBar);
    lblSprav->setObjectName("lblSprav");
    lblSprav->setContentsMargins(6, 0, 0, 0);
    ToolBar->addWidget(lblSprav);
    cbSprav = new QComboBox(ToolBar);
    cbSprav->setObjectName("cbSprav");
    cbSprav->setMaxVisibleItems(10);
    cbSprav->setMinimumWidth(200);
    ToolBar->addWidget(cbSprav);
    ToolBar->addSeparator();
    tbImport = AddToolButton(ToolBar, "tbImport", "Импорт справочника", 3);
    tbImport->setEnabled(false);

    pnlClient = new QWidget(this);
    pnlClient->setObjectName("pnlClient");
    pnlClientLayout = new QVBoxLayout(pnlClient);
    pnlClientLayout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(pnlClient, 1);

    od.caption = "Файлы";
    od.filter = "Все файлы|*.*";
    od.multiSelect = true;

    FormCreate();
    // Connected only after FormCreate has filled the combo, so neither adding the first item nor
    // the reset to -1 fires cbSpravChange.
    connect(cbSprav, &QComboBox::currentIndexChanged, this, fw::guarded([this] { cbSpravChange(); }));
    connect(tbImport, &QToolButton::clicked, this, fw::guarded([this] { tbImportClick(); }));
}

TfmSetupList::~TfmSetupList()
{
    // The manager is released in the destructor body, while the window's child widgets still
    // exist.
    SpravMan.reset();
    FormDestroy();
}

void TfmSetupList::FormCreate()
{
    SpravMan = std::make_unique<TSpravMan>(this);
    for (const TSpravRec& r : SpravList) cbSprav->addItem(r.Name);
    // Adding the first item selects it; setting -1 leaves no list chosen until the user picks one.
    cbSprav->setCurrentIndex(-1);
}

void TfmSetupList::cbSpravChange()
{
    // Index -1, after the reset in FormCreate or a cleared combo, selects nothing.
    if (!SpravMan || cbSprav->currentIndex() < 0) return;
    SpravMan->SelectSprav(cbSprav->currentIndex());
}

void TfmSetupList::tbImportClick()
{
    if (!SpravMan) return;
    TSprav* sprav = SpravMan->GetSprav(SpravMan->Current);
    sprav->CheckBrowseModeAll();
    RunSpravImport(sprav);
}

// A running import is asked to stop first; if the user declines, the window stays open and the
// edits are not touched.
bool TfmSetupList::FormCloseQuery()
{
    TSpravImport* import = RunningSpravImport();
    if (import && !import->AskStop()) return false;
    return WriteOrDiscardEdits(DataSetsOf(this));
}

void TfmSetupList::FormClose()
{
    SpravMan.reset();
}

void TfmSetupList::FormDestroy()
{
    if (fmSetupList == this) fmSetupList = nullptr;
}

void TfmSetupList::closeEvent(QCloseEvent* e)
{
    // An edit that cannot be written keeps the window open with the typed values, unless discarded.
    if (!WriteOrDiscardEdits(DataSetsOf(this))) {
        e->ignore();
        return;
    }
    // The manager is dropped only after the edits are resolved, so a refused close keeps the
    // chosen list on screen.
    FormClose();
    QWidget::closeEvent(e);
}
