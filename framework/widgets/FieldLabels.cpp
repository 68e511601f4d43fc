/*
 * Finds the name the user sees for a control or a field, so an error can name the place where a
 * value was typed. controlCaption tries, in order, a label whose buddy is the control, the label
 * beside it in the layout that places it, the title of a group box for which it is the only input,
 * and its own button or group-box text. fieldCaption prefers a field's display label when it
 * differs from the field name, else the caption of a linked control bound to that field.
 * controlHoldingText searches the open windows for an edit whose text contains a given character.
 */
#include "FieldLabels.h"

#include "DBControls.h"
#include "DBLookupCombo.h"
#include "FieldDataLink.h"
#include "db/DataSet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace fw {

namespace {

QString cleanCaption(QString text)
{
    // "&Name:" becomes "Name": every ampersand goes, then one trailing colon, with spaces trimmed
    // on both sides of it.
    text.remove('&');
    text = text.trimmed();
    if (text.endsWith(':')) text.chop(1);
    return text.trimmed();
}

QString labelText(QLayoutItem* item)
{
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    // A label with a buddy names its buddy, not whatever sits next to it, so it is passed over
    // here.
    return label && !label->buddy() ? cleanCaption(label->text()) : QString();
}

// The layout that holds w directly, and w's index in it.
QLayout* holdingLayout(QLayout* layout, const QWidget* w, int& index)
{
    if (!layout) return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w) {
            index = i;
            return layout;
        }
        // Nested layouts are searched depth first; index is set only where w is found.
        if (QLayout* inner = holdingLayout(item->layout(), w, index)) return inner;
    }
    return nullptr;
}

// The label beside w in the layout that places it.
QString layoutCaption(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    int index = -1;
    QLayout* layout = parent ? holdingLayout(parent->layout(), w, index) : nullptr;
    if (!layout) return {};
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        if (QWidget* label = form->labelForField(const_cast<QWidget*>(w)))
            if (auto* l = qobject_cast<QLabel*>(label)) return cleanCaption(l->text());
        return {};
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // Grid: the cell just to the left in the row of w's top-left cell; a control in column 0
        // has no label.
        return column > 0 ? labelText(grid->itemAtPosition(row, column - 1)) : QString();
    }
    // Box: the item before w (to the left, or above in a vertical box); the first item has none.
    if (qobject_cast<QBoxLayout*>(layout) && index > 0) return labelText(layout->itemAt(index - 1));
    return {};
}

bool isInput(const QWidget* w)
{
    // A data-linked control counts as an input too, but not a DBText, for which dataLinkOf gives
    // nullptr.
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)
        || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QComboBox*>(w) || dataLinkOf(const_cast<QWidget*>(w));
}

// A group box whose only input is w names it by its title.
QString groupCaption(const QWidget* w)
{
    auto* group = qobject_cast<const QGroupBox*>(w->parentWidget());
    if (!group || group->title().isEmpty()) return {};
    // findChildren reaches every descendant; w's own children are skipped, so an edit inside a
    // combo box does not count as a second input.
    for (const QWidget* other : group->findChildren<QWidget*>())
        if (other != w && !w->isAncestorOf(other) && isInput(other)) return {};
    return cleanCaption(group->title());
}

QString textOf(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
    if (auto* e = qobject_cast<QTextEdit*>(w)) return e->toPlainText();
    return {};
}

} // namespace

FieldDataLink* dataLinkOf(QWidget* control)
{
    if (!control) return nullptr;
    // A label shows a field but takes nothing in.
    if (qobject_cast<DBText*>(control)) return nullptr;
    auto* c = dynamic_cast<DataControl*>(control);
    return c ? &c->dataLink() : nullptr;
}

QString controlCaption(const QWidget* control)
{
    if (!control) return {};
    // An edit inside a combo box is named as the combo box.
    if (qobject_cast<const QLineEdit*>(control) && qobject_cast<const QComboBox*>(control->parentWidget()))
        control = control->parentWidget();
    // The whole window is searched for a buddy label; the first one found wins.
    for (const QLabel* label : control->window()->findChildren<QLabel*>())
        if (label->buddy() == control) return cleanCaption(label->text());
    QString caption = layoutCaption(control);
    if (caption.isEmpty()) caption = groupCaption(control);
    if (caption.isEmpty())
        if (auto* button = qobject_cast<const QAbstractButton*>(control)) caption = cleanCaption(button->text());
    if (caption.isEmpty())
        if (auto* group = qobject_cast<const QGroupBox*>(control)) caption = cleanCaption(group->title());
    return caption;
}

QString fieldCaption(const DataSet& ds, const QString& fieldName)
{
    const Field* f = ds.findField(fieldName);
    // The display label counts only when it differs from the name ignoring case: "NAME" for field
    // "name" falls through to the controls.
    if (f && f->displayLabel().compare(f->fieldName(), Qt::CaseInsensitive) != 0) return f->displayLabel();
    // Every widget of the application is scanned; the first control linked to this data set and
    // field with a non-empty caption wins.
    for (QWidget* w : QApplication::allWidgets()) {
        FieldDataLink* link = dataLinkOf(w);
        if (!link || link->dataSet() != &ds || link->fieldName().compare(fieldName, Qt::CaseInsensitive) != 0)
            continue;
        const QString caption = controlCaption(w);
        if (!caption.isEmpty()) return caption;
    }
    return f ? f->displayLabel() : fieldName;
}

QWidget* controlHoldingText(const QString& character)
{
    if (character.isEmpty()) return nullptr;
    QList<QWidget*> windows;
    // Windows in order: the active modal one, the active window, the focus widget's window, then
    // every other visible top-level window, each once.
    for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow(),
                       QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr})
        if (w && !windows.contains(w)) windows << w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !windows.contains(w)) windows << w;
    QWidget* focus = QApplication::focusWidget();
    // The focus widget is checked before any window, as the likeliest place the text was typed.
    if (focus && textOf(focus).contains(character)) return focus;
    for (QWidget* window : windows) {
        // What the user can see first, then what the window holds on its other pages.
        QWidget* hidden = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!textOf(w).contains(character)) continue;
            if (w->isVisible()) return w;
            if (!hidden) hidden = w;
        }
        // A hidden match in this window is taken before any other window is searched.
        if (hidden) return hidden;
    }
    return nullptr;
}

} // namespace fw
