/*
 * Shows a modal dialog of checkboxes that choose which client-card sections the detailed export
 * includes, plus a whole-selection flag. Every section checkbox is connected to cbClick, which
 * enables OK only while at least one section is checked. The constructor checks the company
 * section and calls cbClick once, so OK starts enabled. The dialog keeps a fixed size, and the
 * destructor clears the session pointer only if it still refers to this dialog.
 */
#include "clients/fmExpKlDetal.h"

#include "core/FormParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>


TfmExpKlDetal::TfmExpKlDetal(QWidget* owner) : QDialog(owner)
{
    fmExpKlDetal = this;
    setObjectName("fmExpKlDetal");
    setWindowTitle("Детальный экспорт клиента");
    setProperty("HelpContext", HelpContext);

    gbExport = new QGroupBox("Экспортировать", this);
    gbExport->setObjectName("gbExport");
    auto* sections = new QVBoxLayout(gbExport);
    auto box = [&](const char* name, const QString& caption) {
        auto* cb = new QCheckBox(caption, gbExport);
        cb->setObjectName(name);
        sections->addWidget(cb);
        // clicked fires on user clicks, not on setChecked, so the constructor calls cbClick itself
        // once the boxes are set.
        connect(cb, &QCheckBox::clicked, this, &TfmExpKlDetal::cbClick);
        return cb;
    };
    cbKar = box("cbKar", "Компания");
    cbHist = box("cbHist", "История");
    cbPlan = box("cbPlan", "Планы");
    cbContacts = box("cbContacts", "Контактные лица");
    cbSales = box("cbSales", "Товар");
    cbSdelka = box("cbSdelka", "Сделки");
    cbDog = box("cbDog", "Договора");
    cbKar->setChecked(true);

    cbAll = new QCheckBox("Всю выборку", this);
    cbAll->setObjectName("cbAll");

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel, "ОК");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbExport);
    layout->addWidget(cbAll);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // The dialog follows its size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    cbClick();
}

TfmExpKlDetal::~TfmExpKlDetal()
{
    if (fmExpKlDetal == this) fmExpKlDetal = nullptr;
}

void TfmExpKlDetal::cbClick()
{
    bool any = false;
    // cbAll is outside this list, so it never affects OK; with only cbDog checked, any becomes
    // true and OK is enabled.
    for (QCheckBox* cb : {cbKar, cbHist, cbPlan, cbContacts, cbSales, cbSdelka, cbDog})
        any = any || cb->isChecked();
    btnOK->setEnabled(any);
}
