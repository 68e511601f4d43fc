/*
 * Shared helpers for the windows and data modules. Keyboard handling for dialogs and filter panels
 * checks for open drop-downs and clears controls on Esc. A lookup picker is built over a small
 * table of lookup tables. Data-set helpers post, delete, close a module's queries, and write or
 * discard pending edits before a window closes. An SQL editor lets the user with IdUser 0 change a
 * select before it runs, armed by two global flags. Desktop opening reports failures through the
 * dialogs service, and TCutValues tallies values cut to field length by caption.
 */
#include "core/SharedProcs.h"

#include "core/ModifySQLForm.h"
#include "core/Users.h"
#include "core/dm.h"
#include "core/fmSelectItem.h"
#include "core/Users.h"

#include "controls/CalcEdit.h"
#include "controls/DateEdit.h"
#include "db/Database.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/StoredProc.h"
#include "os/Shell.h"
#include "os/Version.h"
#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <memory>

// Both flags must be true for EditSQL to open its editor; EditSQL resets only SqlEditArmed, so
// ShiftPressed stays as the login left it.
bool ShiftPressed = false;
bool SqlEditArmed = false;

namespace {

// Returns the first top-level QMainWindow, which becomes the SQL editor's parent. It returns
// nullptr when there is none, and the editor is then created without a parent.
QWidget* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

// Return on the main keyboard and Enter on the keypad both count as Enter.
bool isEnterOrEsc(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// This test and the two after it are false for widgets of any other type, so a plain control never
// holds back Enter or Esc.
bool lookupListOpen(QWidget* w)
{
    auto* lookup = qobject_cast<fw::DBLookupCombo*>(w);
    return lookup && lookup->listVisible();
}

bool calendarOpen(QWidget* w)
{
    auto* date = qobject_cast<TCustomDateEdit*>(w);
    return date && date->PopupVisible();
}

bool calculatorOpen(QWidget* w)
{
    auto* calc = qobject_cast<TBrCustomCalcEdit*>(w);
    return calc && calc->PopupVisible();
}

// The grid itself or its in-place editor.
bool inDataGrid(QWidget* w, QWidget* form)
{
    // Walks up the parents of the focused widget, stopping at the form, so an in-place editor
    // nested in a grid is found through its ancestors.
    for (; w && w != form; w = w->parentWidget())
        if (qobject_cast<fw::DBGrid*>(w)) return true;
    return false;
}

bool comboBoxListOpen(QWidget* w)
{
    auto* cb = qobject_cast<QComboBox*>(w);
    // A QComboBox's popup view is visible only while its list is dropped down.
    return cb && cb->view() && cb->view()->isVisible();
}

} // namespace

QString EditSQL(const QString& sql)
{
    // Without both flags, or for a user whose IdUser is not 0, the text passes through untouched
    // and no dialog appears.
    if (!(ShiftPressed && SqlEditArmed)) return sql;
    // The editor runs any select with the database's own rights, past every
    // visibility clause: a tool for the administrator alone.
    if (CurrentUser->IdUser != 0) return sql;
    // Cleared before the dialog opens, so later queries pass unedited until the clients window
    // arms the flag again.
    SqlEditArmed = false;   // one edit per Shift press
    // The editor is created on first use and kept in ModifySQLForm for every later call.
    if (!ModifySQLForm) ModifySQLForm = new TModifySQLForm(mainWindow());
    QString result = sql;
    ModifySQLForm->memo->setPlainText(sql);
    if (ModifySQLForm->exec() == QDialog::Accepted) {
        const QString text = ModifySQLForm->memo->toPlainText();
        // Only the first six characters are compared, case-insensitively. "select id from X"
        // passes, while "with t as (...)" is refused and the original sql is returned after the
        // error.
        if (text.left(6).toUpper() != "SELECT")
            fw::dialogs().error("Error. Select only.");
        else
            result = text;
        // The clipboard copy is made for any accepted dialog, including one whose text failed the
        // select check.
        if (ModifySQLForm->cbCopyToClipboard->isChecked()) fw::shell().setClipboardText(text);
    }
    return result;
}

void DialogKeyDown(QDialog* form, int key)
{
    // Other keys and a null form are ignored.
    if (!form || !isEnterOrEsc(key)) return;
    QWidget* active = form->focusWidget();
    // An open lookup list, calendar or calculator keeps the key, so Esc closes that popup instead
    // of cancelling the dialog.
    if (lookupListOpen(active) || calendarOpen(active) || calculatorOpen(active)) return;
    // done() ends the dialog's exec() with Rejected for Esc and Accepted for Return or Enter.
    form->done(key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
}

bool NoDropDownActive(QWidget* form)
{
    QWidget* active = form ? form->focusWidget() : nullptr;
    // With nothing focused there is no drop-down to protect.
    if (!active) return true;
    if (lookupListOpen(active) || calendarOpen(active) || calculatorOpen(active) || comboBoxListOpen(active))
        return false;
    // Also false whenever the focus is in a data grid or its editor, even with no list open.
    return !inDataGrid(active, form);
}

void UncheckAll(QListWidget* list)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->flags() & Qt::ItemIsUserCheckable) list->item(i)->setCheckState(Qt::Unchecked);
}

void ClearOnEsc(QWidget* control, int key)
{
    if (key != Qt::Key_Escape || !control) return;
    if (auto* lookup = qobject_cast<fw::DBLookupCombo*>(control)) {
        // The key is emptied and click() runs the lookup's click handler, so whatever reacts to a
        // click reacts to the clearing too.
        lookup->setKeyValue(fw::Value());
        lookup->click();
    } else if (auto* cb = qobject_cast<QComboBox*>(control)) {
        cb->setCurrentIndex(-1);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand with -1 for
        // the handlers that listen to it.
        emit cb->activated(-1);
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        UncheckAll(list);
    }
}

bool FilterPanelEvent(QObject* watched, QEvent* e)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Objects that are not widgets pass through unhandled.
    if (!w) return false;
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        // Returning false while the lookup's list is open lets the list handle Esc itself.
        if (auto* lookup = qobject_cast<fw::DBLookupCombo*>(w); lookup && lookup->listVisible()) return false;
        // The clearing runs inside fw::runGuarded, and the key counts as handled even for a widget
        // type that ClearOnEsc leaves alone.
        fw::runGuarded([w] { ClearOnEsc(w, Qt::Key_Escape); });
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease)
        if (auto* label = qobject_cast<QLabel*>(w))
            if (auto* combo = qobject_cast<fw::DBLookupCombo*>(label->buddy())) {
                // Without a session CurrentUser reads as an empty record, and this id is taken
                // from it.
                combo->setKeyValue(CurrentUser->IdUser);
                return true;
            }
    return false;
}

namespace {

void clearChildren(QWidget* parent)
{
    // Only direct children are visited; deeper widgets are reached because ClearControl calls back
    // here for group boxes, scroll areas and tab pages.
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        ClearControl(child);
}

} // namespace

void ClearControl(QWidget* control)
{
    if (!control) return;
    // The branches are tried in this order and the first matching type decides. Number edits get a
    // default Currency, dates a null QDate, and the radio group its first item. Any widget type
    // not listed, such as a label, is left as it is.
    if (auto* num = qobject_cast<TCustomNumEdit*>(control)) {
        num->SetValue(fw::Currency());
    } else if (auto* date = qobject_cast<TCustomDateEdit*>(control)) {
        date->SetDate(QDate());
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->clear();
    } else if (auto* lookup = qobject_cast<fw::DBLookupCombo*>(control)) {
        lookup->setKeyValue(fw::Value());
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        check->setChecked(false);
    } else if (auto* radio = qobject_cast<fw::DBRadioGroup*>(control)) {   // the radio group
        radio->setItemIndex(0);
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        clearChildren(box);
    } else if (auto* scroll = qobject_cast<QScrollArea*>(control)) {
        if (scroll->widget()) clearChildren(scroll->widget());
    } else if (control->parentWidget() && qobject_cast<QTabWidget*>(control->parentWidget()->parentWidget())) {
        // A page of a tab widget lives in the widget's stack.
        clearChildren(control);
    }
}

QToolButton* AddToolButton(QToolBar* bar, const char* name, const QString& caption, int image)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(caption);
    // The icon is used only when dm exists and image indexes into dm->il. Image -1, or one past
    // the end, gives a text-only button instead of an error.
    const bool icon = dm && image >= 0 && image < dm->il.size();
    if (icon) b->setIcon(dm->il[image]);
    b->setToolButtonStyle(icon ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    // Each button goes to the toolbar's end, so the order of calls is the order on the bar.
    bar->addWidget(b);
    return b;
}

void ClearPageControl(QTabWidget* pages)
{
    // ClearControl takes each page through its tab-page branch, because the page's parent's parent
    // is this QTabWidget.
    for (int i = 0; i < pages->count(); ++i) ClearControl(pages->widget(i));
}

namespace {

struct LookupTable {
    const char* table;
    const char* key;
    const char* name;
};

// The index into this array is SelectValue's kind: 0 Users, 1 Region, 2 Etap, 3 GrKlient, 4
// LocGrKl.
constexpr LookupTable kLookupTables[] = {
    {"Users", "idUser", "Name"},
    {"Region", "idRegion", "Region"},
    {"Etap", "idEtap", "Etap"},
    {"GrKlient", "idGrKlient", "GrKlient"},
    {"LocGrKl", "idLocGrKl", "LocGrKl"},
};

} // namespace

bool SelectValue(int kind, int& id, QString& text, const QString& where, const QString& caption)
{
    if (kind < 0 || kind >= int(std::size(kLookupTables)))
        throw fw::Error(QString("SelectValue: unknown kind %1").arg(kind));
    const LookupTable& t = kLookupTables[kind];
    std::unique_ptr<TfmSelectItem> form(new TfmSelectItem(nullptr));
    form->setWindowTitle(caption);
    fw::Query& q = form->qry;
    // The where text is placed as given between the table and the order clause, so it is either
    // empty or a full clause. Kind 1 with "" gives "select idRegion, Region from Region  order by
    // Region".
    q.setSql({QString("select %1, %2 from %3 %4 order by %5").arg(t.key, t.name, t.table, where, t.name)});
    q.open();
    int selected = -1;
    // Items are added in query order. The row whose key equals the incoming id is preselected, so
    // the dialog opens on the current value; when keys repeat, the last match wins.
    for (int row = 0; !q.eof(); q.next(), ++row) {
        const int key = q.field(0).asInteger();
        form->AddItem(q.field(1).asString(), key);
        if (key == id) selected = row;
    }
    q.close();
    if (selected >= 0) form->lb->setCurrentRow(selected);
    // On cancel, id and text keep their incoming values.
    if (form->exec() != QDialog::Accepted) return false;
    QListWidgetItem* item = form->lb->selectedItems().first();
    // The chosen key is read back from the selected item's Qt::UserRole data, and the text from
    // its caption.
    id = item->data(Qt::UserRole).toInt();
    text = item->text();
    return true;
}

void ReselectGridColumn(fw::DBGrid* grid)
{
    grid->setSelectedIndex(grid->selectedIndex());
}

void PostIfInsert(fw::DataSet& qry)
{
    // A row in Edit state stays pending; only a new row is posted.
    if (qry.state() == fw::DataSetState::Insert) qry.post();
}

bool HasRows(const fw::DataSet& ds)
{
    return ds.active() && !ds.isEmpty();
}

void RemoveCurrent(fw::DataSet& ds)
{
    // A closed or empty set issues no delete.
    if (HasRows(ds)) ds.remove();
}

void PrepareQuery(fw::DataSet& ds)
{
    // Only fw::Query objects are prepared, and only when not yet prepared; other data sets pass
    // through.
    if (auto* q = qobject_cast<fw::Query*>(&ds); q && !q->prepared()) q->prepare();
}

QList<fw::DataSet*> DataSetsOf(const QObject* root)
{
    // Searches recursively through all descendants; a null root gives an empty list.
    return root ? root->findChildren<fw::DataSet*>() : QList<fw::DataSet*>();
}

bool WriteOrDiscardEdits(const QList<fw::DataSet*>& sets)
{
    // A lambda, so the list can be taken again for the cancel pass. QPointer makes a set destroyed
    // in the meantime read as null instead of dangling.
    const auto pending = [&sets] {
        QList<QPointer<fw::DataSet>> p;
        for (fw::DataSet* ds : sets)
            if (ds && (ds->state() == fw::DataSetState::Edit || ds->state() == fw::DataSetState::Insert)) p << ds;
        return p;
    };
    // Sets are written in the given order; the first failure that the user does not turn into a
    // discard stops the loop with false.
    for (const QPointer<fw::DataSet>& ds : pending()) {
        // Written meanwhile with its master, or gone.
        if (!ds || (ds->state() != fw::DataSetState::Edit && ds->state() != fw::DataSetState::Insert)) continue;
        try {
            // Written as typed, a new row with its defaults too, as closing always wrote it.
            ds->updateRecord();
            ds->post();
        } catch (const fw::RefreshError&) {
            // Written: only what the window shows is behind.
            fw::showException(std::current_exception());
        } catch (...) {
            // The failure's message leads the question when it has one. Answering No returns false
            // with every edit still pending.
            const QString why = fw::messageText(std::current_exception());
            if (!fw::dialogs().confirm((why.isEmpty() ? QString() : why + "\n\n")
                                       + "Отменить несохранённые изменения и закрыть окно?"))
                return false;
            // The list is taken anew, so sets already posted in this loop are not cancelled. A
            // failing cancel is swallowed so that it cannot stop the remaining ones.
            for (const QPointer<fw::DataSet>& other : pending()) {
                try {
                    if (other) other->cancel();
                } catch (...) {
                    // A detail read again for the row as stored, on a window that closes now.
                }
            }
            return true;
        }
    }
    return true;
}

void TDataModuleProcs::Confirm(const QString& question) const
{
    // With no Ask set, the question counts as answered Yes and the operation goes on.
    if (Ask && !Ask(question)) throw fw::Abort();
}

void CloseDataModule(QObject* module)
{
    // Every editing query is posted before any query is closed; a post that throws leaves them all
    // open. Only direct-child queries are handled.
    const QList<fw::Query*> queries = module->findChildren<fw::Query*>(QString(), Qt::FindDirectChildrenOnly);
    for (fw::Query* q : queries)
        if (q->state() == fw::DataSetState::Edit || q->state() == fw::DataSetState::Insert) q->post();
    for (fw::Query* q : queries) {
        q->close();
        if (q->prepared()) q->unprepare();
    }
    // Stored procedures are unprepared only for modules that implement TDataModuleProcs.
    if (auto* procs = dynamic_cast<TDataModuleProcs*>(module))
        for (fw::StoredProc* sp : procs->StoredProcs())
            if (sp->prepared()) sp->unprepare();
}

void SetColumnTitles(fw::DBGrid* grid)
{
    // The names are read from the current row of dm->qryMain.
    const auto setting = [](const char* name) { return dm->qryMain.fieldByName(name).asString(); };
    const QString v1 = setting("VALUTA1");
    const QString v2 = setting("VALUTA2");
    const QHash<QString, QString> titles{
        {"SUMMAR", v1},
        {"SUMMAD", v2},
        {"SUMMARP", "Товар " + v1 + " (план)"},
        {"SUMMADP", "Товар " + v2 + " (план)"},
        {"SUMMARF", "Товар " + v1 + " (факт)"},
        {"SUMMADF", "Товар " + v2 + " (факт)"},
        {"OPLATRP", "Сделка " + v1 + " (план)"},
        {"OPLATDP", "Сделка " + v2 + " (план)"},
        {"OPLATRF", "Сделка " + v1 + " (факт)"},
        {"OPLATDF", "Сделка " + v2 + " (факт)"},
        {"UCHEB", setting("PRIZNAK1")},
        {"UPGRADE", setting("PRIZNAK2")},
    };
    for (int i = 0; i < grid->columnCount(); ++i) {
        const auto it = titles.constFind(grid->column(i).fieldName);
        // Columns whose field is not in the table keep their titles. With VALUTA1 "USD", a SUMMARP
        // column becomes "Товар USD (план)".
        if (it != titles.constEnd()) grid->setColumnTitle(i, *it);
    }
}

bool OpenLink(QWidget* window, const QString& link)
{
    Q_UNUSED(window);   // the dialogs service parents its boxes to the active window
    // The desktop gives no reason; the link itself tells the user most.
    return fw::shell().openUrl(fw::linkUrl(link), [link] { fw::dialogs().error("Ошибка открытия ссылки:\n" + link); });
}

bool OpenThroughDesktop(const QUrl& url, const QString& what)
{
    const QString target = fw::urlDisplayText(url);
    return fw::shell().openUrl(url, [what, target] { fw::dialogs().error(what + ":\n" + target); });
}

bool OpenHelp()
{
    // The help file's path is turned into a local-file URL, so the desktop chooses the program
    // that opens it.
    return OpenThroughDesktop(QUrl::fromLocalFile(fw::helpFileName()), "Не удалось открыть справку");
}

QString GetWindowsVersion()
{
    return fw::osVersionText();
}

QStringList AttachedUsers;

QStringList GetAttachedUserNames(fw::Database& db)
{
    // Cleared first, so that if attachedUserNames throws, AttachedUsers is left empty instead of
    // holding the previous names.
    AttachedUsers.clear();
    AttachedUsers = db.attachedUserNames();
    return AttachedUsers;
}

void TCutValues::Count(const QString& caption, qsizetype valueLength, int size)
{
    // Values no longer than size are not counted, and a size of 0 or below counts nothing.
    // Count("Город", 45, 40) raises total_ to 1 and Город's count to 1.
    if (size <= 0 || valueLength <= size) return;
    ++total_;
    // The linear search keeps captions in first-seen order, which is the order Text lists them in.
    for (auto& c : counts_)
        if (c.first == caption) {
            ++c.second;
            return;
        }
    counts_.append({caption, 1});
}

void TCutValues::Add(const TCutValues& other)
{
    // Counts merge by caption, and new captions go to the end, so the first-seen order holds
    // across lines.
    for (const auto& o : other.counts_) {
        total_ += o.second;
        auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == o.first; });
        if (it != counts_.end()) it->second += o.second;
        else counts_.append(o);
    }
}

QString TCutValues::Text() const
{
    if (total_ == 0) return {};
    QStringList parts;
    for (const auto& c : counts_) parts << QString("%1: %2").arg(c.first).arg(c.second);
    // Counts {Компания 2, Город 1} with total 3 give the sentence shown in the header.
    return QString("Значений, обрезанных по длине поля: %1 (%2).").arg(total_).arg(parts.join(", "));
}
