/*
 * A module window for editing departments, users, their passwords and their rights. It works in
 * three modes that decide which of three views sit on the splitter's two panes: tvUsers
 * (departments at the top level, their users as children), tvPrava (the rights hierarchy, with a
 * state icon on each grantable right) and lvUsers (one department's users). Each action first
 * changes the data through rights() and then patches the affected node in place instead of
 * rebuilding the views. Changing is held true while views are rebuilt or moved, so that the
 * currentItemChanged handlers ignore the intermediate states; SetMode then calls the right handler
 * itself once the views are settled.
 */
#include "core/fmUsers.h"

#include "core/ModuleWindows.h"
#include "core/FormParts.h"
#include "core/dm.h"
#include "core/fmUser.h"
#include "core/schema/References.h"

#include "db/DbError.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Out-of-range indexes give an empty icon, so a short image list leaves a node without an icon
// rather than failing.
QIcon image(const QList<QIcon>& list, int index)
{
    return index >= 0 && index < list.size() ? list[index] : QIcon();
}

QString quoted(const QString& s)
{
    return fw::quotedName(s);
}

int nodeId(const QTreeWidgetItem* node)
{
    return node->data(0, TfmUsers::IdRole).toInt();
}

// Departments are exactly the top-level nodes of tvUsers. A null node counts as not a department,
// so callers can pass currentItem() without checking it first.
bool isOtdelNode(const QTreeWidgetItem* node)
{
    return node && !node->parent();
}

} // namespace

TfmUsers::TfmUsers(QWidget* owner) : QWidget(owner)
{
    setObjectName("fmUsers");
    setWindowTitle("Пользователи, права");
    resize(760, 520);

    QVBoxLayout* layout = ToolBarColumn(this, ToolBar);
    // The icon comes from dm->il only when the index is inside that list. With an icon, a button
    // whose text is empty or equal to its hint shows the icon alone. Without one, the button shows
    // text only, and the hint becomes its text when the text is empty.
    auto button = [this](const char* name, const QString& text, const QString& hint, int icon) {
        auto* b = new QToolButton(ToolBar);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        if (dm && icon >= 0 && icon < dm->il.size()) {
            b->setIcon(dm->il[icon]);
            b->setToolButtonStyle(text.isEmpty() || hint == text ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        } else {
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            if (b->text().isEmpty()) b->setText(hint);
        }
        ToolBar->addWidget(b);
        return b;
    };
    btnUsers = button("btnUsers", "Пользователи", "Пользователи", 8);
    btnPrava = button("btnPrava", "Права", "Права", 13);
    // The two mode buttons have text equal to their hint, so the lambda made them icon-only; this
    // sets them back to text beside the icon whenever an image list exists.
    for (QToolButton* b : {btnUsers, btnPrava}) {
        b->setCheckable(true);
        b->setToolButtonStyle(dm && !dm->il.isEmpty() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
    }
    // The exclusive group keeps exactly one mode button checked, and its buttonClicked signal is
    // what switches the mode.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(btnUsers);
    group->addButton(btnPrava);
    btnUsers->setChecked(true);
    ToolBar->addSeparator();
    tbGroupAdd = button("tbGroupAdd", {}, "Новый отдел", 0);
    tbGroupEdit = button("tbGroupEdit", {}, "Изменить название отдела", 1);
    tbGroupDel = button("tbGroupDel", {}, "Удалить отдел", 2);
    ToolBar->addSeparator();
    tbUserAdd = button("tbUserAdd", {}, "Новый пользователь", 0);
    tbUserEdit = button("tbUserEdit", {}, "Изменить данные пользователя", 1);
    tbUserDel = button("tbUserDel", {}, "Удалить пользователя", 2);
    tbUserOtdel = button("tbUserOtdel", {}, "Изменить отдел у пользователя", 8);
    tbUserPass = button("tbUserPass", {}, "Назначить пароль пользователю", 16);
    ToolBar->addSeparator();
    tbCopy = button("tbCopy", {}, "Запомнить права пользователя", 3);
    tbPaste = button("tbPaste", {}, "Установить новые права", 18);

    CreatePanels(layout);

    connect(group, &QButtonGroup::buttonClicked, this,
            fw::guarded([this](QAbstractButton* b) { btnUsersClick(static_cast<QToolButton*>(b)); }));
    connect(tvUsers, &QTreeWidget::currentItemChanged, this,
            fw::guarded([this](QTreeWidgetItem* node, QTreeWidgetItem*) { tvUsersChange(node); }));
    connect(tvPrava, &QTreeWidget::currentItemChanged, this,
            fw::guarded([this](QTreeWidgetItem* node, QTreeWidgetItem*) { tvPravaChange(node); }));
    connect(lvUsers, &QTreeWidget::itemSelectionChanged, this, fw::guarded([this] { lvUsersSelectItem(); }));
    connect(tbGroupAdd, &QToolButton::clicked, this, fw::guarded([this] { tbGroupAddClick(); }));
    connect(tbGroupEdit, &QToolButton::clicked, this, fw::guarded([this] { tbGroupEditClick(); }));
    connect(tbGroupDel, &QToolButton::clicked, this, fw::guarded([this] { tbGroupDelClick(); }));
    connect(tbUserAdd, &QToolButton::clicked, this, fw::guarded([this] { tbUserAddClick(); }));
    connect(tbUserEdit, &QToolButton::clicked, this, fw::guarded([this] { tbUserEditClick(); }));
    connect(tbUserDel, &QToolButton::clicked, this, fw::guarded([this] { tbUserDelClick(); }));
    connect(tbUserOtdel, &QToolButton::clicked, this, fw::guarded([this] { tbUserOtdelClick(); }));
    connect(tbUserPass, &QToolButton::clicked, this, fw::guarded([this] { tbUserPassClick(); }));
    connect(tbCopy, &QToolButton::clicked, this, fw::guarded([this] { tbCopyClick(); }));
    connect(tbPaste, &QToolButton::clicked, this, fw::guarded([this] { tbPasteClick(); }));

    // This runs after the connections on purpose: filling tvUsers makes its first department
    // current, which runs tvUsersChange through the connection. Because Mode starts at -1, that
    // call's SetMode(1) is not skipped and lays out the panes for the first time.
    FormCreate();
}

void TfmUsers::CreatePanels(QVBoxLayout* layout)
{
    // With stretch factors 2 and 3, the left pane gets two fifths of any extra width. lvUsers is
    // created hidden and outside any layout; SetMode places it when mode 1 needs it.
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Panel1 = new QWidget(Splitter1);
    Panel1->setObjectName("Panel1");
    Panel1Layout = new QVBoxLayout(Panel1);
    Panel1Layout->setContentsMargins(2, 2, 0, 2);
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2Layout = new QVBoxLayout(Panel2);
    Panel2Layout->setContentsMargins(0, 2, 2, 2);
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 2);
    Splitter1->setStretchFactor(1, 3);
    layout->addWidget(Splitter1, 1);

    tvUsers = new QTreeWidget(Panel1);
    tvUsers->setObjectName("tvUsers");
    tvUsers->setHeaderHidden(true);
    tvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvPrava = new QTreeWidget(Panel2);
    tvPrava->setObjectName("tvPrava");
    tvPrava->setHeaderHidden(true);
    tvPrava->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Presses on tvPrava's viewport go through eventFilter, which turns a press on a right's state
    // icon into a toggle.
    tvPrava->viewport()->installEventFilter(this);
    lvUsers = new QTreeWidget(Panel2);
    lvUsers->setObjectName("lvUsers");
    lvUsers->setRootIsDecorated(false);
    lvUsers->setHeaderLabels({"Фамилия", "Email"});
    lvUsers->header()->resizeSection(0, 200);
    lvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvUsers->hide();
    Panel1Layout->addWidget(tvUsers);
    Panel2Layout->addWidget(tvPrava);
}

TfmUsers::~TfmUsers()
{
    FormDestroy();
}

TUsers& TfmUsers::rights() const
{
    // Every data operation goes through here, so any action throws while nobody is logged in.
    if (!UserRights) throw fw::Error("TfmUsers: nobody is logged in");
    return *UserRights;
}

void TfmUsers::FormCreate()
{
    FillPravaTree();
    FillUsersTree(-1);
}

void TfmUsers::FormClose()
{
    // Setting this on close deletes the window once it closes; the destructor then clears the
    // fmUsers pointer.
    setAttribute(Qt::WA_DeleteOnClose);
}

void TfmUsers::FormDestroy()
{
    // The pointer is cleared only while it still refers to this window, so a newer window stored
    // there is left alone.
    if (fmUsers == this) fmUsers = nullptr;
}

void TfmUsers::closeEvent(QCloseEvent* e)
{
    FormClose();
    QWidget::closeEvent(e);
}

bool TfmUsers::eventFilter(QObject* watched, QEvent* event)
{
    // The event is always passed on to the base filter afterwards, so a press on the icon also
    // makes the row current.
    if (watched == tvPrava->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        if (QTreeWidgetItem* node = tvPrava->itemAt(pos)) {
            // The state image is the icon at the start of the node's row.
            const QRect r = tvPrava->visualItemRect(node);
            // The hot zone starts at the row's left edge and spans the wider of the two sums. With
            // 16-pixel icons both give 22 pixels; with 12-pixel icons the first gives 18 and the
            // second 22, so the zone is never narrower than 22 pixels.
            const int iconRight = r.left() + tvPrava->iconSize().width() + 6;
            const int iconWidth = qMax(16, tvPrava->iconSize().width());
            if (pos.x() >= r.left() && pos.x() <= qMax(iconRight, r.left() + iconWidth + 6))
                fw::runGuarded([&] { tvPravaMouseDown(node); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfmUsers::btnUsersClick(QToolButton* button)
{
    // Any button other than btnPrava means mode 1.
    SetMode(button == btnPrava ? 2 : 1);
}

void TfmUsers::tvUsersChange(QTreeWidgetItem* node)
{
    // In mode 2, tvUsers lists the holders of a right, so picking one of them there changes
    // neither the mode nor the selection.
    if (Changing || Mode == 2 || !node) return;
    if (!isOtdelNode(node)) {
        // From mode 1, SetMode(1) returns at once, yet FillUsersList below still refreshes the
        // list for the newly chosen department.
        SetMode(0);
        SelectedUserId = nodeId(node);
        ShowUserPrava(SelectedUserId);
        UpdateButtons();
    } else {
        SetMode(1);
        FillUsersList(nodeId(node));
    }
}

void TfmUsers::tvPravaChange(QTreeWidgetItem* node)
{
    // A grouping node passes NoPravo as the right filter, because that is what its IdRole holds.
    if (Mode != 2 || Changing || !node) return;
    FillUsersTree(nodeId(node));
    tvUsers->expandAll();
}

void TfmUsers::lvUsersSelectItem()
{
    if (Mode != 1) return;
    const QList<QTreeWidgetItem*> sel = lvUsers->selectedItems();
    // With an empty selection this sets -1, which disables the user buttons and makes tbPasteClick
    // do nothing.
    SelectedUserId = sel.isEmpty() ? -1 : nodeId(sel.first());
    UpdateButtons();
}

void TfmUsers::tvPravaMouseDown(QTreeWidgetItem* node)
{
    // Only mode 0 shows one user's rights, and only nodes carrying StateRole are grantable rights.
    // CheckNotAdmin throws before anything is changed.
    if (Mode != 0 || !node || !node->data(0, StateRole).isValid()) return;
    TUserRecord user;
    if (!GetSelectedUser(user)) return;
    CheckNotAdmin(user.IdUser);
    const int pravo = nodeId(node);
    // State 2 means not granted, so the press grants the right. Otherwise the right is deleted,
    // and the icon shows whatever IsGranted reports afterwards instead of assuming the right is
    // gone.
    if (node->data(0, StateRole).toInt() == 2) {
        rights().AddPravo(user.IdUser, pravo);
        SetStateImage(node, 1);
    } else {
        rights().DeletePravo(user.IdUser, pravo);
        SetStateImage(node, rights().IsGranted(user.IdUser, pravo) ? 1 : 2);
    }
}

void TfmUsers::SetStateImage(QTreeWidgetItem* node, int state)
{
    // Setting StateRole is also what marks a node as a right for ShowUserPrava, PravoNode and
    // tvPravaMouseDown.
    node->setData(0, StateRole, state);
    node->setIcon(0, dm ? image(dm->ilState, state) : QIcon());
}

void TfmUsers::FillUsersTree(int pravo)
{
    TUsers& r = rights();
    // The previous value is restored rather than cleared, so a call made from SetMode leaves its
    // Changing flag in place.
    const bool was = Changing;
    Changing = true;
    tvUsers->clear();
    r.SetFiltered(true);
    // Every department gets a node even when no user matches the filter. SetFilter must run before
    // FilteredUsers is read, since it selects that department's users (and, when pravo is not -1,
    // the holders of that right).
    for (const TOtdelRecord& o : r.GetOtdels()) {
        QTreeWidgetItem* node = AddOtdelNode(o);
        r.SetFilter(o.IdOtdel, pravo);
        for (const TUserRecord& u : r.FilteredUsers) AddUserChildNode(node, u);
    }
    Changing = was;
    if (tvUsers->topLevelItemCount() > 0) {
        // setCurrentItem emits no signal when the item is already current, so in that case the
        // handler is called directly.
        if (tvUsers->currentItem() == tvUsers->topLevelItem(0)) tvUsersChange(tvUsers->topLevelItem(0));
        else tvUsers->setCurrentItem(tvUsers->topLevelItem(0));
    }
}

void TfmUsers::AddPravaChildren(QTreeWidgetItem* parent, int parentId)
{
    TUsers& r = rights();
    r.GetChildPrava(parentId);
    // This is a copy because the recursive call below runs GetChildPrava again, which would
    // overwrite r.ChildPrava while this loop still walks it.
    const QList<TPravoTreeRecord> children = r.ChildPrava;
    for (const TPravoTreeRecord& rec : children) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvPrava);
        node->setText(0, rec.Caption);
        // A real right starts shown as granted (state 1) until ShowUserPrava sets its actual
        // state. A grouping node stores NoPravo and gets no StateRole.
        if (rec.Pravo != NoPravo) {
            node->setData(0, IdRole, rec.Pravo);
            SetStateImage(node, 1);
        } else {
            node->setData(0, IdRole, NoPravo);
        }
        AddPravaChildren(node, rec.Id);
    }
}

void TfmUsers::FillPravaTree()
{
    tvPrava->clear();
    // Id 0 is the parent of the top-level rights.
    AddPravaChildren(nullptr, 0);
    tvPrava->expandAll();
}

void TfmUsers::ShowUserPrava(int IdUser)
{
    TUsers& r = rights();
    for (QTreeWidgetItemIterator it(tvPrava); *it; ++it) {
        QTreeWidgetItem* node = *it;
        if (!node->data(0, StateRole).isValid()) continue;   // a grouping node
        // An id of -1, used when entering mode 2, shows every right as granted.
        SetStateImage(node, IdUser == -1 || r.IsGranted(IdUser, nodeId(node)) ? 1 : 2);
    }
}

void TfmUsers::FillUsersList(int IdOtdel)
{
    TUsers& r = rights();
    lvUsers->clear();
    r.SetFiltered(true);
    // -1 means no right filter, so every user of the department is listed.
    r.SetFilter(IdOtdel, -1);
    for (const TUserRecord& u : r.FilteredUsers) {
        auto* item = new QTreeWidgetItem(lvUsers, {u.Name, u.Email});
        item->setData(0, IdRole, u.IdUser);
        item->setIcon(0, dm ? image(dm->il, 7) : QIcon());
    }
    if (lvUsers->topLevelItemCount() > 0) {
        lvUsers->setCurrentItem(lvUsers->topLevelItem(0));
        lvUsers->topLevelItem(0)->setSelected(true);
    }
    // This is called directly because an empty list emits no selection change, and SelectedUserId
    // and the buttons must still follow the new list.
    lvUsersSelectItem();
}

void TfmUsers::SetMode(int mode)
{
    if (mode == Mode) return;
    // While the views are moved and refilled, the change handlers return early; this is why they
    // are called by hand at the end.
    Changing = true;
    try {
        auto place = [](QVBoxLayout* pane, QWidget* w) {
            // Out of its old pane's layout first, or that pane keeps an empty slot for it.
            if (QLayout* old = w->parentWidget() ? w->parentWidget()->layout() : nullptr) old->removeWidget(w);
            w->setParent(pane->parentWidget());
            pane->addWidget(w);
            w->show();
        };
        if (mode == 0) {
            place(Panel1Layout, tvUsers);
            place(Panel2Layout, tvPrava);
            lvUsers->hide();
        } else if (mode == 1) {
            place(Panel1Layout, tvUsers);
            place(Panel2Layout, lvUsers);
            tvPrava->hide();
        } else {
            place(Panel1Layout, tvPrava);
            place(Panel2Layout, tvUsers);
            lvUsers->hide();
        }
        Panel1Layout->activate();
        Panel2Layout->activate();
        // Mode still holds the old mode here. Leaving mode 2 refills tvUsers without a right
        // filter, because mode 2 had filtered it down to one right's holders.
        if (Mode == 2) {
            FillUsersTree(-1);
            btnUsers->setChecked(true);
        }
        if (mode == 2) {
            ShowUserPrava(-1);
            btnPrava->setChecked(true);
        }
    } catch (...) {
        // After an exception Mode keeps its old value and the handlers work again.
        Changing = false;
        throw;
    }
    Mode = mode;
    Changing = false;
    // Example of a switch from mode 1 to mode 2: tvPrava moves to the left pane, tvUsers to the
    // right, lvUsers is hidden, all rights show as granted, and this call then fills tvUsers with
    // the holders of the current right.
    if (mode == 2) tvPravaChange(tvPrava->currentItem());
    if (mode == 1) tvUsersChange(tvUsers->currentItem());
    UpdateButtons();
}

void TfmUsers::UpdateButtons()
{
    bool group = false, groupEdit = false, userAdd = false, user = false;
    // In mode 2 every action stays disabled, which matches GetSelectedUser finding no user there.
    if (Mode == 0) {
        QTreeWidgetItem* node = tvUsers->currentItem();
        user = node && !isOtdelNode(node);
        group = userAdd = user;
    } else if (Mode == 1) {
        group = groupEdit = userAdd = true;
        user = !lvUsers->selectedItems().isEmpty();
    }
    tbGroupAdd->setEnabled(group);
    tbGroupEdit->setEnabled(groupEdit);
    tbGroupDel->setEnabled(groupEdit);
    tbUserAdd->setEnabled(userAdd);
    for (QToolButton* b : {tbUserEdit, tbUserDel, tbUserOtdel, tbUserPass, tbCopy}) b->setEnabled(user);
    // Pasting also needs rights copied earlier by tbCopyClick.
    tbPaste->setEnabled(user && RightsCopied);
}

bool TfmUsers::GetSelectedUser(TUserRecord& user) const
{
    int id = -1;
    if (Mode == 0) {
        QTreeWidgetItem* node = tvUsers->currentItem();
        if (node && !isOtdelNode(node)) id = nodeId(node);
    } else if (Mode == 1) {
        const QList<QTreeWidgetItem*> sel = lvUsers->selectedItems();
        if (!sel.isEmpty()) id = nodeId(sel.first());
    }
    // GetUser decides the result even when a node is selected, so a user missing from rights()
    // also gives false.
    return id != -1 && rights().GetUser(id, user);
}

void TfmUsers::CheckNotAdmin(int IdUser) const
{
    // Only user 0 may act on user 0; any other logged-in user gets an error before anything
    // changes.
    if (IdUser == 0 && CurrentUser->IdUser != 0)
        throw fw::UserError("Вы не можете выполнять эти действия с Администратором!");
}

QTreeWidgetItem* TfmUsers::AddOtdelNode(const TOtdelRecord& otdel)
{
    auto* node = new QTreeWidgetItem(tvUsers, {otdel.Otdel});
    node->setData(0, IdRole, otdel.IdOtdel);
    if (dm) node->setIcon(0, image(dm->il, 8));
    return node;
}

QTreeWidgetItem* TfmUsers::AddUserChildNode(QTreeWidgetItem* otdelNode, const TUserRecord& user)
{
    auto* node = new QTreeWidgetItem(otdelNode, {user.Name});
    node->setData(0, IdRole, user.IdUser);
    if (dm) node->setIcon(0, image(dm->il, 7));
    return node;
}

QTreeWidgetItem* TfmUsers::OtdelNode(int IdOtdel) const
{
    // This is a linear scan; a department missing from the tree gives null.
    for (int i = 0; i < tvUsers->topLevelItemCount(); ++i)
        if (nodeId(tvUsers->topLevelItem(i)) == IdOtdel) return tvUsers->topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem* TfmUsers::UserNode(QTreeWidgetItem* otdelNode, int IdUser) const
{
    if (!otdelNode) return nullptr;
    for (int i = 0; i < otdelNode->childCount(); ++i)
        if (nodeId(otdelNode->child(i)) == IdUser) return otdelNode->child(i);
    return nullptr;
}

QTreeWidgetItem* TfmUsers::PravoNode(int pravo) const
{
    for (QTreeWidgetItemIterator it(tvPrava); *it; ++it)
        if ((*it)->data(0, StateRole).isValid() && nodeId(*it) == pravo) return *it;
    return nullptr;
}

void TfmUsers::tbGroupAddClick()
{
    QString name = "Новый отдел";
    if (!fw::dialogs().inputQuery("Новый отдел", "Название", name)) return;
    TOtdelRecord o;
    o.Otdel = name;
    // The new node takes the IdOtdel that o holds after AddOtdel has filled it.
    rights().AddOtdel(o);
    AddOtdelNode(o);
}

void TfmUsers::tbGroupEditClick()
{
    QTreeWidgetItem* node = tvUsers->currentItem();
    // This works only when a department node is current; a user node does nothing.
    if (!isOtdelNode(node)) return;
    TOtdelRecord o;
    rights().GetOtdel(nodeId(node), o);
    QString name = o.Otdel;
    if (!fw::dialogs().inputQuery("Изменение названия отдела", "Название", name)) return;
    o.Otdel = name;
    rights().UpdateOtdel(o);
    node->setText(0, name);
}

void TfmUsers::tbGroupDelClick()
{
    QTreeWidgetItem* node = tvUsers->currentItem();
    if (!isOtdelNode(node)) return;
    const int id = nodeId(node);
    // The tree may be filtered; the users in memory decide.
    bool hasUsers = node->childCount() > 0;
    for (const TUserRecord& u : rights().Users) hasUsers = hasUsers || u.IdOtdel == id;
    if (hasUsers) throw fw::UserError("Нельзя удалять отдел, в котором есть пользователи!");
    if (!fw::dialogs().confirm("Удалить отдел " + quoted(node->text(0)) + "?")) return;
    rights().DeleteOtdel(id);
    // Deleting the item also removes it from tvUsers.
    delete node;
}

void TfmUsers::tbUserAddClick()
{
    QTreeWidgetItem* node = tvUsers->currentItem();
    if (!node) return;
    // When a user node is current, the new user goes into that user's department.
    if (!isOtdelNode(node)) node = node->parent();
    TOtdelRecord o;
    rights().GetOtdel(nodeId(node), o);
    TfmUser dlg(this);
    dlg.edOtdel->setText(o.Otdel);
    dlg.edName->setText("Новый пользователь");
    if (dlg.exec() != QDialog::Accepted) return;
    TUserRecord u;
    u.IdOtdel = o.IdOtdel;
    u.Name = dlg.edName->text();
    u.Email = dlg.edEmail->text();
    rights().AddUser(u);
    AddUserChildNode(node, u);
    // In mode 1, running the handler again refills lvUsers so that it shows the new user.
    if (Mode == 1) tvUsersChange(tvUsers->currentItem());
}

void TfmUsers::EditUser(TUserRecord& user)
{
    TOtdelRecord o;
    rights().GetOtdel(user.IdOtdel, o);
    TfmUser dlg(this);
    dlg.edOtdel->setText(o.Otdel);
    dlg.edName->setText(user.Name);
    dlg.edEmail->setText(user.Email);
    // Cancelling throws fw::Abort, so the calling handler stops before renaming any node.
    if (dlg.exec() != QDialog::Accepted) throw fw::Abort();
    user.Name = dlg.edName->text();
    user.Email = dlg.edEmail->text();
    // Only these two columns: a password set elsewhere meanwhile must survive.
    rights().UpdateUserColumns(user, {"NAME", "EMAIL"});
}

void TfmUsers::tbUserEditClick()
{
    TUserRecord user;
    if (!GetSelectedUser(user)) return;
    CheckNotAdmin(user.IdUser);
    EditUser(user);
    // In mode 0 the current tree node is the user. In mode 1 the user is the list row, and its
    // tree node is looked up under the current department.
    if (Mode == 0) {
        if (QTreeWidgetItem* node = tvUsers->currentItem()) node->setText(0, user.Name);
    } else if (Mode == 1) {
        const QList<QTreeWidgetItem*> sel = lvUsers->selectedItems();
        if (!sel.isEmpty()) {
            sel.first()->setText(0, user.Name);
            sel.first()->setText(1, user.Email);
        }
        QTreeWidgetItem* node = UserNode(tvUsers->currentItem(), user.IdUser);
        if (!node) {
            fw::dialogs().error("Пользователь в дереве не найден!");
            return;
        }
        node->setText(0, user.Name);
    }
}

void TfmUsers::tbUserDelClick()
{
    TUserRecord user;
    if (!GetSelectedUser(user)) return;
    CheckNotAdmin(user.IdUser);
    if (!fw::dialogs().confirm("Удалить пользователя " + quoted(user.Name) + "?")) return;
    try {
        rights().DeleteUser(user.IdUser);
    } catch (const schema::InUseError& owned) {
        // A false result means the move was declined or no one was picked, so nothing is deleted
        // and the nodes stay.
        if (!HandOverAndDelete(user, owned)) return;
    }
    if (Mode == 1) {
        const QList<QTreeWidgetItem*> sel = lvUsers->selectedItems();
        if (!sel.isEmpty()) delete sel.first();
        // This updates SelectedUserId and the buttons after the list row is removed.
        lvUsersSelectItem();
        QTreeWidgetItem* node = UserNode(tvUsers->currentItem(), user.IdUser);
        if (!node) {
            fw::dialogs().error("Пользователь в дереве не найден!");
            return;
        }
        delete node;
    } else if (Mode == 0) {
        delete tvUsers->currentItem();
    }
}

bool TfmUsers::HandOverAndDelete(const TUserRecord& user, const schema::InUseError& owned)
{
    QList<TUserRecord> heirs;
    // Only users of the same department, other than the one being deleted, can receive the rows.
    // An empty list throws with the text of the InUseError.
    for (const TUserRecord& u : rights().Users)
        if (u.IdOtdel == user.IdOtdel && u.IdUser != user.IdUser) heirs << u;
    if (heirs.isEmpty())
        throw fw::UserError(owned.usedIn()
                            + "; удалить его нельзя: в его отделе нет другого пользователя, которому их можно передать.");
    std::sort(heirs.begin(), heirs.end(),
              [](const TUserRecord& a, const TUserRecord& b) { return a.Name.localeAwareCompare(b.Name) < 0; });
    if (!fw::dialogs().confirm(owned.usedIn() + ".\nПередать эти записи другому пользователю его отдела и удалить "
                               + quoted(user.Name) + "?"))
        return false;
    QStringList names;
    for (const TUserRecord& u : heirs) names << u.Name;
    int index = 0;
    // The first name in sorted order is offered as the default choice.
    if (!fw::dialogs().pickItem("Кому передать записи пользователя " + quoted(user.Name), names, index)) return false;
    if (index < 0 || index >= heirs.size()) return false;
    rights().DeleteUser(user.IdUser, heirs[index].IdUser);
    return true;
}

void TfmUsers::tbUserOtdelClick()
{
    TUserRecord user;
    if (!GetSelectedUser(user)) return;
    CheckNotAdmin(user.IdUser);
    const QList<TOtdelRecord> otdels = rights().GetOtdels();
    QStringList items;
    // The user's current department is preselected; -1 when it is not in the list.
    int index = -1;
    for (qsizetype i = 0; i < otdels.size(); ++i) {
        items << otdels[i].Otdel;
        if (otdels[i].IdOtdel == user.IdOtdel) index = int(i);
    }
    if (!fw::dialogs().pickItem("Отдел для польз. " + quoted(user.Name), items, index)) return;
    if (index < 0 || index >= otdels.size()) return;
    const int target = otdels[index].IdOtdel;
    if (target == user.IdOtdel) throw fw::UserError("Пользователь уже находится в этом отделе!");
    const int from = user.IdOtdel;
    user.IdOtdel = target;
    // Only IDOTDEL is written, so the name, email and password columns keep their stored values.
    rights().UpdateUserColumns(user, {"IDOTDEL"});
    if (Mode == 1) {
        const QList<QTreeWidgetItem*> sel = lvUsers->selectedItems();
        if (!sel.isEmpty()) delete sel.first();
    }
    QTreeWidgetItem* targetNode = OtdelNode(target);
    // The node moves between department nodes instead of the tree being rebuilt. While the current
    // node is moved, Changing keeps its removal from running tvUsersChange. When the target
    // department has no node, the user node is dropped.
    if (QTreeWidgetItem* node = UserNode(OtdelNode(from), user.IdUser)) {
        const bool wasCurrent = tvUsers->currentItem() == node;
        if (wasCurrent) Changing = true;
        node->parent()->removeChild(node);
        if (targetNode) targetNode->addChild(node);
        else delete node;
        if (wasCurrent && targetNode) tvUsers->setCurrentItem(node);
        Changing = false;
    }
    // In mode 1 the user's row was removed from the list, so SelectedUserId and the buttons follow
    // the remaining selection.
    if (Mode == 1) lvUsersSelectItem();
    else UpdateButtons();
}

void TfmUsers::tbUserPassClick()
{
    TUserRecord user;
    if (!GetSelectedUser(user)) return;
    CheckNotAdmin(user.IdUser);
    QString pass;
    if (!fw::dialogs().inputQuery("Пользователь " + quoted(user.Name), "Новый пароль", pass)) return;
    user.Pass = pass;
    // Only PASS is written; cancelling the dialog changes nothing.
    rights().UpdateUserColumns(user, {"PASS"});
}

void TfmUsers::tbCopyClick()
{
    // The source is SelectedUserId, which tvUsersChange sets in mode 0 and lvUsersSelectItem sets
    // in mode 1.
    rights().CopyPrava(SelectedUserId);
    RightsCopied = true;
    UpdateButtons();
}

void TfmUsers::tbPasteClick()
{
    if (SelectedUserId < 0) return;
    // Like every other action on the administrator.
    CheckNotAdmin(SelectedUserId);
    if (!fw::dialogs().confirm("Установить новые права?")) return;
    rights().PastePrava(SelectedUserId);
    if (Mode == 0) {
        Changing = false;
        // In mode 0 this handler runs again so that the tree shows the pasted rights.
        tvUsersChange(tvUsers->currentItem());
    }
}
