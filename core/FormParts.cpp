/*
 * Builds the widgets and layouts that the windows share, so that controls of one kind get the same
 * name, binding and look everywhere. Most builders create a control on a parent, set its
 * objectName and, for data-aware ones, bind it to a DataSource and field. Composite builders chain
 * the simpler ones: Lookup calls LookupCombo, FieldDateEdit and DateEdit call SetupDateEdit,
 * ToolBarColumn calls ToolBar, and GoodsRows calls LookupCombo, FieldCheck and FormField. Several
 * builders return a layout for the caller to insert, and some hand back the widgets they create
 * through reference parameters.
 */
#include "core/FormParts.h"

#include "controls/DBDateEdit.h"
#include "controls/DateEdit.h"
#include "core/SharedProcs.h"

#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/Dialogs.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

fw::DBLookupCombo* LookupCombo(QWidget* parent, const char* name, fw::DataSource* list, const char* keyField,
                               const char* listField, fw::DataSource* data, const char* dataField)
{
    auto* c = new fw::DBLookupCombo(parent);
    c->setObjectName(name);
    c->setListSource(list);
    c->setKeyField(keyField);
    c->setListField(listField);
    // The combo is bound only when data is given; without it, it just picks from the list and
    // writes no field.
    if (data) {
        c->setDataSource(data);
        c->setDataField(dataField);
    }
    return c;
}

fw::DBLookupCombo* Lookup(QWidget* parent, const char* name, fw::DataSource* list, const char* keyField,
                          const char* listField, int minWidth, fw::DataSource* data)
{
    // The data field is the list's key field, so the bound set must name its column like the list
    // key, such as IDTOVAR in both.
    fw::DBLookupCombo* c = LookupCombo(parent, name, list, keyField, listField, data, keyField);
    c->setMinimumWidth(minWidth);
    return c;
}

fw::DBEdit* FieldEdit(QWidget* parent, const char* name, fw::DataSource* data, const char* field, int maxLength)
{
    auto* e = new fw::DBEdit(parent);
    e->setObjectName(name);
    e->setDataSource(data);
    e->setDataField(field);
    // Zero or a negative maxLength leaves the edit's own length limit unchanged.
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

TDBDateEdit* FieldDateEdit(QWidget* parent, const char* name, fw::DataSource* data, const char* field)
{
    auto* e = new TDBDateEdit(parent);
    e->setObjectName(name);
    // The shared date settings are applied before the source and field are bound.
    SetupDateEdit(e);
    e->setDataSource(data);
    e->setDataField(field);
    return e;
}

fw::DBGrid* Grid(QWidget* parent, const char* name, fw::DataSource* source, const QList<fw::GridColumn>& columns)
{
    auto* g = new fw::DBGrid(parent);
    g->setObjectName(name);
    g->setDataSource(source);
    g->setColumns(columns);
    return g;
}

fw::GridColumn ReadOnlyColumn(const QString& field, const QString& title, int width)
{
    fw::GridColumn c{field, title, width};
    // Only readOnly differs from a plain column built from field, title and width.
    c.readOnly = true;
    return c;
}

fw::DBNavigator* Navigator(QWidget* parent, const char* name, fw::DataSource* source,
                           fw::DBNavigator::Buttons buttons, const QString& postHint, const QString& cancelHint)
{
    auto* n = new fw::DBNavigator(parent);
    n->setObjectName(name);
    n->setDataSource(source);
    n->setVisibleButtons(buttons);
    // A fixed size policy keeps the navigator at its natural size instead of stretching in a
    // layout.
    n->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    n->setHint(fw::DBNavigator::Button::Post, postHint);
    n->setHint(fw::DBNavigator::Button::Cancel, cancelHint);
    return n;
}

QToolBar* ToolBar(QWidget* parent, const char* name)
{
    auto* t = new QToolBar(parent);
    t->setObjectName(name);
    t->setIconSize(QSize(16, 16));
    return t;
}

QToolButton* SideButton(QWidget* parent, const char* name, const QString& hint, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    // With no focus, the button drops out of the tab chain, so Tab moves from one edit straight to
    // the next.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QHBoxLayout* Pair(QWidget* edit, QWidget* button)
{
    auto* h = new QHBoxLayout;
    h->setSpacing(2);
    // Stretch factor 1 gives the edit all the extra width, while the button keeps its own size.
    h->addWidget(edit, 1);
    h->addWidget(button);
    return h;
}

void FormField(QGridLayout* grid, QWidget* parent, int row, int column, const QString& caption, QWidget* field,
               int span)
{
    grid->addWidget(new QLabel(caption, parent), row, column);
    // The field starts one column right of its caption and covers span columns of that row. For
    // example, a caption at column 0 with span 3 puts its field in columns 1 to 3.
    grid->addWidget(field, row, column + 1, 1, span);
}

void FormField(QGridLayout* grid, QWidget* parent, int row, int column, const QString& caption, QLayout* field,
               int span)
{
    grid->addWidget(new QLabel(caption, parent), row, column);
    // Same placement as the widget overload, for a layout such as one built by Pair.
    grid->addLayout(field, row, column + 1, 1, span);
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& caption)
{
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(name);
    return g;
}

QWidget* Page(QTabWidget* pages, const char* name, const QString& caption)
{
    auto* w = new QWidget(pages);
    w->setObjectName(name);
    pages->addTab(w, caption);
    return w;
}

QVBoxLayout* PageLayout(QWidget* page)
{
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(2);
    return l;
}

QWidget* PageByName(QTabWidget* pages, const QString& name)
{
    // Searches the pages in tab order and returns the first whose objectName matches, or nullptr
    // when none does.
    for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i)->objectName() == name) return pages->widget(i);
    return nullptr;
}

QLabel* Caption(QWidget* parent, const QString& text, const char* name)
{
    auto* l = new QLabel(text, parent);
    // A null name leaves the label's objectName empty.
    if (name) l->setObjectName(name);
    return l;
}

QRadioButton* Radio(QWidget* parent, const char* name, const QString& text)
{
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(name);
    return r;
}

void SetupDateEdit(TCustomDateEdit* edit)
{
    edit->SetWeekends(DaySet({Sun, Sat}));
    edit->SetYearDigits(dyFour);
    edit->SetCheckOnExit(true);
}

TDateEdit* DateEdit(QWidget* parent, const char* name)
{
    auto* d = new TDateEdit(parent);
    d->setObjectName(name);
    SetupDateEdit(d);
    // Every filter-panel date edit gets the same fixed width of 120 pixels.
    d->setFixedWidth(120);
    return d;
}

QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel, const QString& okCaption)
{
    ok = new QPushButton(okCaption, dialog);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    cancel = new QPushButton("Отмена", dialog);
    cancel->setObjectName("btnCancel");
    cancel->setAutoDefault(false);
    // Only Cancel is wired here: its click rejects the dialog without any caller code.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    // The leading stretch pushes both buttons to the right edge of the row.
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

bool DialogKey(QDialog* dialog, QKeyEvent* e)
{
    const int key = e->key();
    // Any other key is left alone, and false tells the caller to handle or pass on the event
    // itself.
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
    DialogKeyDown(dialog, key);
    // Accepting the event keeps it from reaching the parent once DialogKeyDown has dealt with it.
    e->accept();
    return true;
}

QVBoxLayout* ToolBarColumn(QWidget* window, QToolBar*& toolBar, const char* name)
{
    auto* layout = new QVBoxLayout(window);
    // Zero margins and spacing put the tool bar flush with the window's edges and its content.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar = ToolBar(window, name);
    layout->addWidget(toolBar);
    return layout;
}

void PasswordEdit(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    // The style's own mask is a dot; the program's password fields show "*".
    edit->setStyleSheet("lineedit-password-character: 42");
}

fw::DBCheckBox* FieldCheck(QWidget* parent, const char* name, const QString& caption, fw::DataSource* data,
                           const char* field)
{
    auto* c = new fw::DBCheckBox(caption, parent);
    c->setObjectName(name);
    c->setDataSource(data);
    c->setDataField(field);
    return c;
}

GoodsControls GoodsRows(QWidget* parent, fw::DataSource* groups, fw::DataSource* goods, fw::DataSource* sales,
                        int flagsColumn)
{
    GoodsControls g;
    // The group lookup is unbound; only the goods lookup writes IDTOVAR into sales.
    g.group = LookupCombo(parent, "dblcGrTovar", groups, "IDGRTOVAR", "GRTOVAR");
    g.goods = LookupCombo(parent, "dblcTovar", goods, "IDTOVAR", "TOVAR", sales, "IDTOVAR");
    g.back = FieldCheck(parent, "dbcbBack", "Возврат", sales, "BACK");
    g.priznak1 = FieldCheck(parent, "dbcbPriznak1", "Признак1", sales, "UCHEB");
    g.priznak2 = FieldCheck(parent, "dbcbPriznak2", "Признак2", sales, "UPGRADE");
    // The new grid becomes parent's layout, and the caller gets it back in the result.
    g.grid = new QGridLayout(parent);
    FormField(g.grid, parent, 0, 0, "Группа", g.group, 3);
    FormField(g.grid, parent, 1, 0, "Товар", g.goods, 3);
    auto* flags = new QHBoxLayout;
    for (QWidget* w : {g.back, g.priznak1, g.priznak2}) flags->addWidget(w);
    flags->addStretch();
    // The flags span from flagsColumn to column 3. For example, flagsColumn 1 gives a span of 3,
    // covering columns 1 to 3 just as the lookups' fields do.
    g.grid->addLayout(flags, 2, flagsColumn, 1, 4 - flagsColumn);
    return g;
}

QStackedWidget* WizardPages(QWidget* window, QVBoxLayout*& column)
{
    // The column becomes window's layout; the pages take stretch 1, so buttons the caller adds
    // below keep their own height.
    column = new QVBoxLayout(window);
    auto* pages = new QStackedWidget(window);
    pages->setObjectName("pc");
    column->addWidget(pages, 1);
    return pages;
}

QVBoxLayout* WizardPage(QStackedWidget* pages, QWidget*& page, const char* name)
{
    page = new QWidget(pages);
    page->setObjectName(name);
    pages->addWidget(page);
    // The returned column is installed on the new page, so widgets added to it appear on that
    // page.
    return new QVBoxLayout(page);
}

QHBoxLayout* FileRow(QWidget* parent, QLineEdit*& edit, QPushButton*& browse, const char* browseName)
{
    auto* row = new QHBoxLayout;
    edit = new QLineEdit(parent);
    // The edit is always named edFile; only the browse button's name comes from the caller.
    edit->setObjectName("edFile");
    browse = new QPushButton("Обзор...", parent);
    browse->setObjectName(browseName);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    return row;
}

void AskTheUser(TDataModuleProcs& module)
{
    // Ask returns the user's answer from the confirmation dialog; the lambda captures nothing, so
    // it stays valid after this call returns.
    module.Ask = [](const QString& question) { return fw::dialogs().confirm(question); };
}
