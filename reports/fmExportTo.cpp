/*
 * A modal dialog that picks the export target: the spreadsheet (rb1, checked at start) or a text
 * file whose path is in edPath. The path editor and its browse button are enabled only while rb2
 * is checked, and rbClick keeps them in step on every radio toggle. btnPathClick runs a save-file
 * dialog from the settings kept in sd and writes the chosen name into edPath. A bare F1 opens
 * help, and the caller reads the radios and edPath after the dialog is accepted.
 */
#include "reports/fmExportTo.h"

#include "core/SharedProcs.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>


TfmExportTo::TfmExportTo(QWidget* owner) : QDialog(owner)
{
    fmExportTo = this;
    setObjectName("fmExportTo");
    setWindowTitle("Экпорт");
    setProperty("HelpContext", HelpContext);

    rb1 = new QRadioButton("Excel", this);
    rb1->setObjectName("rb1");
    rb1->setChecked(true);
    rb2 = new QRadioButton("Текстовый файл", this);
    rb2->setObjectName("rb2");
    edPath = new QLineEdit(this);
    edPath->setObjectName("edPath");
    edPath->setMinimumWidth(320);
    // The default path is table.txt in the system temp directory. It stays disabled until the
    // text-file option is chosen.
    edPath->setText(QDir(QDir::tempPath()).filePath("table.txt"));
    edPath->setEnabled(false);
    btnPath = new QPushButton("...", this);
    btnPath->setObjectName("btnPath");
    btnPath->setFixedWidth(28);
    btnPath->setEnabled(false);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");

    sd.defaultExt = "txt";
    sd.fileName = "Table";
    sd.filter = "Все файлы (*.*)|*.*|Текстовые файлы (*.txt)|*.txt";
    sd.filterIndex = 2;
    sd.overwritePrompt = false;

    // toggled fires for both the button being unchecked and the one being checked, so rbClick runs
    // twice per switch. It reads only rb2's state, so both runs give the same result.
    connect(rb1, &QRadioButton::toggled, this, &TfmExportTo::rbClick);
    connect(rb2, &QRadioButton::toggled, this, &TfmExportTo::rbClick);
    connect(btnPath, &QPushButton::clicked, this, &TfmExportTo::btnPathClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* path = new QHBoxLayout;
    path->setContentsMargins(20, 0, 0, 0);
    path->addWidget(edPath, 1);
    path->addWidget(btnPath);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rb1);
    layout->addWidget(rb2);
    layout->addLayout(path);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // adjustSize comes first so that rect() already has the final fixed size when the dialog is
    // centred on the screen's available area.
    adjustSize();
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

TfmExportTo::~TfmExportTo()
{
    // The slot is cleared only if it still holds this dialog, so a newer registered instance is
    // kept.
    if (fmExportTo == this) fmExportTo = nullptr;
}

void TfmExportTo::rbClick()
{
    const bool text = rb2->isChecked();
    edPath->setEnabled(text);
    btnPath->setEnabled(text);
}

void TfmExportTo::btnPathClick()
{
    // The save dialog works on a copy, so a cancelled dialog leaves sd and edPath as they were. On
    // success the copy is stored back, and the next browse starts from the chosen file.
    fw::FileDialog dialog = sd;
    if (fw::dialogs().saveFile(dialog)) {
        sd = dialog;
        edPath->setText(dialog.fileName);
    }
}

void TfmExportTo::keyPressEvent(QKeyEvent* event)
{
    // Only F1 without modifiers is taken here. Every other key, including F1 with modifiers, goes
    // on to QDialog's handling (Enter, Esc).
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OpenHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}
