/*
 * Manages the user-defined client fields, each of which is a varchar column named "field" plus its
 * key on the customer table together with a row in CustomFields that holds its caption, size and
 * list position. TfmCustomFields fills the tree from CustomFields in POS order and keeps each
 * row's key on its item. Before writing, each button re-reads the row through LocateField, so a
 * field another user removed gives a message and a reloaded list instead of an engine error.
 * Writes go to dm->db, and changes to the column and the row share one transaction.
 * TfmCustomFieldsEdit collects the caption and length and keeps itself open while either fails the
 * shared checks.
 */
#include "clients/fmCustomFields.h"

#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/SqlText.h"
#include "core/dm.h"

#include "db/Database.h"
#include "db/DbError.h"
#include "db/SavedWrite.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>


namespace {

// The tree column that shows the length; column 0 holds the caption and, under KeyRole, the
// CustomFields key.
constexpr int SizeColumn = 1;
constexpr int KeyRole = Qt::UserRole;

// Builds a double-quoted literal for the SQL text below, after passing the text through
// DoubleQuotes.
QString Quoted(const QString& text)
{
    return "\"" + DoubleQuotes(text) + "\"";
}

// The arrows keep the length within its limits, while a typed length stays as
// typed: OK refuses one outside them with a message instead of the spin box
// putting back the last good value unseen.
class LengthSpinBox : public QSpinBox {
public:
    // The range 0..9999 is wider than the field limits, so a typed 300 stays as 300 and is refused
    // by CheckCustomFieldSize when OK is pressed, rather than being clamped without notice.
    explicit LengthSpinBox(QWidget* parent) : QSpinBox(parent) { setRange(0, 9999); }

protected:
    // Steps clamp into CustomFieldSizeMin..CustomFieldSizeMax: one step up from 0 gives 1, and one
    // step up from 300 gives 255.
    void stepBy(int steps) override
    {
        setValue(qBound(CustomFieldSizeMin, value() + steps, CustomFieldSizeMax));
        selectAll();
    }
    // The arrows stop at the field limits rather than at the spin box's own range, and a read-only
    // box disables both.
    StepEnabled stepEnabled() const override
    {
        StepEnabled e = StepNone;
        if (isReadOnly()) return e;
        if (value() < CustomFieldSizeMax) e |= StepUpEnabled;
        if (value() > CustomFieldSizeMin) e |= StepDownEnabled;
        return e;
    }
};

} // namespace

// A blank or all-space caption is refused first, then one over CustomFieldCaptionMax, then text
// that fw::checkCodePage rejects under the label "Название".
void CheckCustomFieldCaption(const QString& caption)
{
    if (caption.trimmed().isEmpty()) throw fw::UserError("Укажите название поля!");
    // The length is counted before trimming, so leading and trailing spaces count toward the 20.
    if (caption.size() > CustomFieldCaptionMax)
        throw fw::UserError(QString("Название поля не может быть длиннее %1 символов!").arg(CustomFieldCaptionMax));
    fw::checkCodePage(caption, "Название");
}

void CheckCustomFieldSize(int size)
{
    // Both bounds are inclusive: 1 and 255 pass, 0 and 256 raise.
    if (size < CustomFieldSizeMin || size > CustomFieldSizeMax)
        throw fw::UserError(
            QString("Длина поля должна быть от %1 до %2 символов!").arg(CustomFieldSizeMin).arg(CustomFieldSizeMax));
}

QString CustomFieldName(int id)
{
    return "field" + QString::number(id);
}

QString CustomFieldAddColumnSql(int id, int size)
{
    // For id 7 and size 50 this gives "alter table customer add field7 varchar(50) character set
    // win1251 collate pxw_cyrl".
    return "alter table customer add " + CustomFieldName(id) + " varchar(" + QString::number(size)
        + ") character set win1251 collate pxw_cyrl";
}

QStringList CustomFieldInsertSql(int id, const QString& caption, int size)
{
    const QString key = QString::number(id);
    // The key also serves as the initial POS; for id 7, caption X and size 50 the values are (7,
    // 7, "field7", "X", "kar", "string", 50).
    return {"insert into CustomFields (IDCUSTOMFIELDS, POS, FIELDNAME, CAPTION, ENTITY, FIELDTYPE, FIELDSIZE)",
            "values (" + key + ", " + key + ", " + Quoted(CustomFieldName(id)) + ", " + Quoted(caption)
                + ", \"kar\", \"string\", " + QString::number(size) + ")"};
}

// --- the caption and length dialog

TfmCustomFieldsEdit::TfmCustomFieldsEdit(QWidget* owner) : QDialog(owner)
{
    // Registers the dialog in the session; the destructor clears that slot only while it still
    // points here.
    fmCustomFieldsEdit = this;
    setObjectName("fmCustomFieldsEdit");
    setWindowTitle("Новое поле");

    edCaption = new QLineEdit(this);
    edCaption->setObjectName("edCaption");
    edCaption->setMaxLength(CustomFieldCaptionMax);
    lblCaption = Caption(this, "Название (до 20 символов)", "lblCaption");
    lblCaption->setBuddy(edCaption);

    seLength = new LengthSpinBox(this);
    seLength->setObjectName("seLength");
    seLength->setValue(CustomFieldSizeDefault);
    lblLength = Caption(this, "Длина поля (до 255 символов)", "lblLength");
    lblLength->setBuddy(seLength);

    lblWarning = Caption(this, "Длину поля изменить будет нельзя!", "lblWarning");

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel, "ОК");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCaption);
    layout->addWidget(edCaption);
    layout->addSpacing(4);
    layout->addWidget(lblLength);
    auto* length = new QHBoxLayout;
    length->addWidget(seLength);
    length->addStretch(1);
    layout->addLayout(length);
    layout->addWidget(lblWarning);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    resize(300, sizeHint().height());
}

TfmCustomFieldsEdit::~TfmCustomFieldsEdit()
{
    if (fmCustomFieldsEdit == this) fmCustomFieldsEdit = nullptr;
}

void TfmCustomFieldsEdit::done(int result)
{
    // What cannot be written is refused here, so that what was typed stays.
    if (result == QDialog::Accepted) {
        // wrong starts at the caption and moves to the length only once the caption check has
        // passed, so focus goes to the field whose check raised.
        QWidget* wrong = edCaption;
        const bool ok = fw::runGuarded([this, &wrong] {
            CheckCustomFieldCaption(edCaption->text());
            wrong = seLength;
            CheckCustomFieldSize(seLength->value());
        });
        if (!ok) {
            wrong->setFocus();
            if (wrong == seLength) seLength->selectAll();
            // Returning without QDialog::done keeps the dialog open with what was typed.
            return;
        }
    }
    QDialog::done(result);
}

void TfmCustomFieldsEdit::keyPressEvent(QKeyEvent* e)
{
    // DialogKey handles the key first; anything it leaves goes to QDialog.
    if (!DialogKey(this, e)) QDialog::keyPressEvent(e);
}

// --- the fields dialog

TfmCustomFields::TfmCustomFields(QWidget* owner)
    : QDialog(owner), qryCustomFields(&dm->db, this), qry(&dm->db, this), sp(&dm->db, "ID_CUSTOMFIELDS")
{
    fmCustomFields = this;
    setObjectName("fmCustomFields");
    setWindowTitle("Пользовательские поля");
    setProperty("HelpContext", HelpContext);

    qryCustomFields.setObjectName("qryCustomFields");
    // Reading in POS order makes the list order the one that MoveField swaps.
    qryCustomFields.setSql({"select *", "from CustomFields", "order by pos"});
    qry.setObjectName("qry");

    QVBoxLayout* layout = ToolBarColumn(this, ToolBar);
    tbAdd = AddToolButton(ToolBar, "tbAdd", "Добавить поле", 0);
    tbEdit = AddToolButton(ToolBar, "tbEdit", "Изменить название поля", 1);
    tbDel = AddToolButton(ToolBar, "tbDel", "Удалить поле", 2);
    ToolBar->addSeparator();
    tbMoveUp = AddToolButton(ToolBar, "tbMoveUp", "Сдвинуть вверх", 19);
    tbMoveDown = AddToolButton(ToolBar, "tbMoveDown", "Сдвинуть вниз", 20);
    // The captions are the buttons' hints.
    for (QToolButton* b : {tbAdd, tbEdit, tbDel, tbMoveUp, tbMoveDown}) b->setToolButtonStyle(Qt::ToolButtonIconOnly);

    lvCustomFields = new QTreeWidget(this);
    lvCustomFields->setObjectName("lvCustomFields");
    lvCustomFields->setColumnCount(2);
    lvCustomFields->setHeaderLabels({"Название", "Длина"});
    lvCustomFields->headerItem()->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    lvCustomFields->setRootIsDecorated(false);
    lvCustomFields->setItemsExpandable(false);
    lvCustomFields->setUniformRowHeights(true);
    lvCustomFields->setSelectionMode(QAbstractItemView::SingleSelection);
    lvCustomFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvCustomFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvCustomFields->header()->setStretchLastSection(false);
    lvCustomFields->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvCustomFields->header()->resizeSection(SizeColumn, 70);
    layout->addWidget(lvCustomFields, 1);

    connect(tbAdd, &QToolButton::clicked, this, fw::guarded([this] { tbAddClick(); }));
    connect(tbEdit, &QToolButton::clicked, this, fw::guarded([this] { tbEditClick(); }));
    connect(tbDel, &QToolButton::clicked, this, fw::guarded([this] { tbDelClick(); }));
    connect(tbMoveUp, &QToolButton::clicked, this, fw::guarded([this] { tbMoveUpClick(); }));
    connect(tbMoveDown, &QToolButton::clicked, this, fw::guarded([this] { tbMoveDownClick(); }));
    // Both signals refresh the buttons because the selection and the current item can change
    // separately.
    connect(lvCustomFields, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(lvCustomFields, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(lvCustomFields, &QTreeWidget::itemDoubleClicked, this, fw::guarded([this] { lvCustomFieldsDblClick(); }));

    resize(360, 300);
    // Centred on the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }

    // The list is loaded last, once the toolbar buttons that UpdateButtons enables exist.
    FormCreate();
}

TfmCustomFields::~TfmCustomFields()
{
    if (fmCustomFields == this) fmCustomFields = nullptr;
}

void TfmCustomFields::FormCreate()
{
    LoadFields();
}

void TfmCustomFields::LoadFields()
{
    // Closing before opening forces a fresh read from the server.
    qryCustomFields.close();
    qryCustomFields.open();
    // The blocker silences selection signals while the tree is cleared and refilled, so
    // UpdateButtons runs once at the end.
    const QSignalBlocker blocker(lvCustomFields);
    lvCustomFields->clear();
    for (qryCustomFields.first(); !qryCustomFields.eof(); qryCustomFields.next()) {
        auto* item = new QTreeWidgetItem(lvCustomFields);
        item->setText(0, qryCustomFields.fieldByName("CAPTION").asString());
        item->setText(SizeColumn, QString::number(qryCustomFields.fieldByName("FIELDSIZE").asInteger()));
        item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, KeyRole, qryCustomFields.fieldByName("IDCUSTOMFIELDS").asInteger());
    }
    UpdateButtons();
}

int TfmCustomFields::SelectedIndex() const
{
    const QList<QTreeWidgetItem*> selected = lvCustomFields->selectedItems();
    // Single selection leaves at most one selected item, so the first is the selection.
    return selected.isEmpty() ? -1 : lvCustomFields->indexOfTopLevelItem(selected.first());
}

int TfmCustomFields::KeyAt(int index) const
{
    // There is no range check here; callers pass either SelectedIndex or a neighbour they have
    // already checked.
    return lvCustomFields->topLevelItem(index)->data(0, KeyRole).toInt();
}

void TfmCustomFields::SelectIndex(int index)
{
    // Out-of-range indexes are ignored, for example -1 when deleting the last field empties the
    // list.
    if (index < 0 || index >= lvCustomFields->topLevelItemCount()) return;
    QTreeWidgetItem* item = lvCustomFields->topLevelItem(index);
    lvCustomFields->setCurrentItem(item);
    item->setSelected(true);
    lvCustomFields->scrollToItem(item);
    UpdateButtons();
}

void TfmCustomFields::UpdateButtons()
{
    const int index = SelectedIndex();
    const bool selected = index >= 0;
    tbEdit->setEnabled(selected);
    tbDel->setEnabled(selected);
    // Up is off on the first item, and down is off on the last.
    tbMoveUp->setEnabled(selected && index > 0);
    tbMoveDown->setEnabled(selected && index < lvCustomFields->topLevelItemCount() - 1);
}

void TfmCustomFields::lvCustomFieldsDblClick()
{
    // A double-click obeys the same enablement as the edit button.
    if (tbEdit->isEnabled()) tbEditClick();
}

void TfmCustomFields::Exec(const QStringList& sql)
{
    qry.setSql(sql);
    qry.execSql();
}

// body's changes are committed only if it returns normally; any exception rolls back and is
// rethrown, and a failed rollback is swallowed so the original error reaches the user.
void TfmCustomFields::InTransaction(const std::function<void()>& body)
{
    fw::Database& db = dm->db;
    db.startTransaction();
    try {
        body();
        db.commit();
    } catch (...) {
        try {
            db.rollback();
        } catch (...) {
            // The engine's first error is the one worth showing.
        }
        throw;
    }
}

void TfmCustomFields::ExecInTransaction(const QList<QStringList>& statements)
{
    InTransaction([&] {
        // Statements run in the given order, so AddField's column exists before its CustomFields
        // row is inserted.
        for (const QStringList& sql : statements) Exec(sql);
    });
}

void TfmCustomFields::LocateField(int id)
{
    // Read again: another user may have removed the field since the list was read.
    qryCustomFields.close();
    qryCustomFields.open();
    // On success the query's current row is the field, which callers then read; on a miss
    // FieldRemoved throws.
    if (!qryCustomFields.locate("idCustomFields", id)) FieldRemoved(id);
}

void TfmCustomFields::FieldRemoved(int id)
{
    // The caption is taken from the tree before LoadFields replaces the items; it stays empty if
    // the key is not listed.
    QString caption;
    for (int i = 0; i < lvCustomFields->topLevelItemCount(); ++i)
        if (KeyAt(i) == id) caption = lvCustomFields->topLevelItem(i)->text(0);
    LoadFields();
    // The throw comes after the reload, so the list already shows the current fields when the
    // message appears.
    throw fw::UserError("Поле «" + caption + "» удалено другим пользователем.\nСписок полей обновлён.");
}

void TfmCustomFields::tbAddClick()
{
    // unique_ptr deletes the dialog when the click handler returns.
    std::unique_ptr<TfmCustomFieldsEdit> edit(new TfmCustomFieldsEdit(this));
    // The length warning is shown in red only when adding, since the length is fixed once the
    // column exists.
    QPalette red = edit->lblWarning->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    edit->lblWarning->setPalette(red);
    if (edit->exec() != QDialog::Accepted) return;
    AddField(edit->edCaption->text(), edit->seLength->value());
}

int TfmCustomFields::AddField(const QString& caption, int size)
{
    // Both checks run before the stored procedure, so invalid input never takes a key.
    CheckCustomFieldCaption(caption);
    CheckCustomFieldSize(size);
    sp.execProc();
    // The new key is output parameter 0 of ID_CUSTOMFIELDS.
    const int id = sp.param(0).value().asInt();
    // The column and its description are written together or not at all.
    const fw::SavedWrite saved(dm->db, "Поле добавлено.");
    ExecInTransaction({{CustomFieldAddColumnSql(id, size)}, CustomFieldInsertSql(id, caption, size)});
    saved.refresh([this] {
        LoadFields();
        // After the reload the last item in POS order is selected.
        SelectIndex(lvCustomFields->topLevelItemCount() - 1);
    });
    return id;
}

void TfmCustomFields::tbEditClick()
{
    const int index = SelectedIndex();
    if (index < 0) return;
    const int id = KeyAt(index);
    // LocateField both confirms the field still exists and positions qryCustomFields on it for the
    // size and caption read below.
    LocateField(id);
    std::unique_ptr<TfmCustomFieldsEdit> edit(new TfmCustomFieldsEdit(this));
    edit->setWindowTitle("Изменение названия поля");
    edit->lblWarning->hide();
    edit->lblLength->setEnabled(false);
    // The length is shown but cannot be changed, because renaming touches only the caption.
    edit->seLength->setEnabled(false);
    edit->seLength->setValue(qryCustomFields.fieldByName("FIELDSIZE").asInteger());
    edit->edCaption->setText(qryCustomFields.fieldByName("CAPTION").asString());
    edit->edCaption->selectAll();
    if (edit->exec() != QDialog::Accepted) return;
    RenameField(id, edit->edCaption->text());
    // Restores the selection by position after the reload that RenameField triggers.
    SelectIndex(index);
}

void TfmCustomFields::RenameField(int id, const QString& caption)
{
    CheckCustomFieldCaption(caption);
    const fw::SavedWrite saved(dm->db);
    Exec({"update CustomFields set Caption = " + Quoted(caption) + " where idCustomFields = " + QString::number(id)});
    // Zero rows affected means the row is gone; FieldRemoved throws, so the refresh never runs.
    if (qry.rowsAffected() == 0) FieldRemoved(id);
    saved.refresh([this] { LoadFields(); });
}

void TfmCustomFields::tbDelClick()
{
    const int index = SelectedIndex();
    if (index < 0) return;
    DeleteField(KeyAt(index));
}

void TfmCustomFields::DeleteField(int id)
{
    // The position is captured before any reload and is used afterwards to reselect the same
    // place.
    const int index = SelectedIndex();
    // Other users' windows hold the column in their statements.
    const int attachments = int(GetAttachedUserNames(dm->db).size());
    // Deletion goes ahead only when at most one attachment is listed.
    if (attachments > 1)
        throw fw::UserError("Обнаружено более одного подключение к базе.\rУдаление поля невозможно!\rВсего подключений: "
                            + QString::number(attachments));
    // Confirmation is asked only after the attachment check has passed.
    if (!fw::dialogs().confirm("Удалить поле?")) return;
    LocateField(id);
    // The stored name is trimmed before it goes into the drop statement.
    const QString fieldName = qryCustomFields.fieldByName("FIELDNAME").asString().trimmed();
    // The row goes first: when another user has just removed the field, nothing
    // is dropped and the user is told so instead of the engine's complaint.
    bool removed = false;
    const fw::SavedWrite saved(dm->db, "Поле удалено.");
    InTransaction([&] {
        Exec({"delete from CustomFields where idCustomFields=" + QString::number(id)});
        // removed is true when no CustomFields row was deleted, and then the column is not
        // dropped.
        removed = qry.rowsAffected() == 0;
        if (!removed) Exec({"alter table customer drop " + fieldName});
    });
    if (removed) FieldRemoved(id);
    saved.refresh([this, index] {
        LoadFields();
        // qMin keeps the selection on the same position, or on the new last item; -1 for an empty
        // list is ignored by SelectIndex.
        SelectIndex(qMin(index, lvCustomFields->topLevelItemCount() - 1));
    });
}

void TfmCustomFields::MoveField(bool up)
{
    const int index = SelectedIndex();
    const int neighbour = up ? index - 1 : index + 1;
    // Nothing happens without a selection or when the neighbour would fall outside the list.
    if (index < 0 || neighbour < 0 || neighbour >= lvCustomFields->topLevelItemCount()) return;
    const int id = KeyAt(index), otherId = KeyAt(neighbour);
    LocateField(id);
    // Each LocateField reopens the query, so this position is read before the second call moves
    // the cursor; for example, POS 3 moving up past POS 2 is written as 2, and the neighbour as 3.
    const fw::Value pos = qryCustomFields.fieldByName("POS").value();
    LocateField(otherId);
    const fw::Value otherPos = qryCustomFields.fieldByName("POS").value();
    // Both positions change together, so no two fields ever share one.
    const fw::SavedWrite saved(dm->db);
    ExecInTransaction({{"update CustomFields set pos=" + otherPos.asString() + " where idCustomFields=" + QString::number(id)},
                       {"update CustomFields set pos=" + pos.asString() + " where idCustomFields=" + QString::number(otherId)}});
    saved.refresh([this, neighbour] {
        LoadFields();
        // The selection follows the moved field to its new position.
        SelectIndex(neighbour);
    });
}
