/*
 * A modal pick list. Callers fill it with AddItem, each row holding an integer key, run it, and
 * read the chosen row's key back. The dialog will not close on OK while nothing is selected. It
 * also carries a query bound to the shared database, for callers that fill the list from it.
 */
#include "core/fmSelectItem.h"

#include "core/dm.h"

#include "widgets/Dialogs.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>


TfmSelectItem::TfmSelectItem(QWidget* owner) : QDialog(owner), qry(this)
{
    // The session pointer is set as soon as the dialog exists, before any of its widgets are
    // built.
    fmSelectItem = this;
    setObjectName("fmSelectItem");
    setWindowTitle("Выбор значения");

    lb = new QListWidget(this);
    lb->setObjectName("lb");
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Отмена", this);
    btnCancel->setObjectName("btnCancel");
    qry.setObjectName("qry");
    if (dm) qry.setDatabase(&dm->db);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lb, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lb, 1);
    layout->addLayout(buttons);
    lb->setMinimumSize(280, 300);
    // The dialog takes the layout's size and cannot be resized, so the 280×300 list minimum fixes
    // its size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmSelectItem::AddItem(const QString& text, int key)
{
    auto* item = new QListWidgetItem(text, lb);
    item->setData(Qt::UserRole, key);
}

// Every way of accepting comes through here: the OK button, Enter on the default button, and a
// double-click on a row. Rejecting always passes straight through.
void TfmSelectItem::done(int result)
{
    // With no row selected the warning is shown and the dialog stays in exec, so a caller never
    // gets Accepted without a selection.
    if (result == QDialog::Accepted && lb->selectedItems().isEmpty()) {
        fw::dialogs().warning("Вы не выбрали значение!");
        return;
    }
    QDialog::done(result);
}
