/*
 * A modal dialog that asks how many contact persons to export, from 1 to 20 with 5 preset. OK
 * accepts and Cancel rejects, so a caller reads seCount only after exec reports acceptance. While
 * the dialog exists, it is held in the session slot that fmExportConCount refers to.
 */
#include "reports/fmExportConCount.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>


TfmExportConCount::TfmExportConCount(QWidget* owner) : QDialog(owner)
{
    fmExportConCount = this;
    setObjectName("fmExportConCount");
    setWindowTitle("Экспорт");

    Label1 = new QLabel("Укажите количество контактных лиц для экспорта", this);
    Label1->setObjectName("Label1");
    seCount = new QSpinBox(this);
    seCount->setObjectName("seCount");
    seCount->setRange(1, 20);
    seCount->setValue(5);
    Label1->setBuddy(seCount);
    btnOK = new QPushButton("ОК", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* count = new QHBoxLayout;
    count->addWidget(seCount);
    count->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(count);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TfmExportConCount::~TfmExportConCount()
{
    // The slot is cleared only if it still holds this dialog, so destroying an older instance
    // leaves a newer registered one in place.
    if (fmExportConCount == this) fmExportConCount = nullptr;
}
