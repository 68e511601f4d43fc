/*
 * A mailing window that lists orders, either for one client or for all of them, along with the
 * materials added to the current order and those materials' files on disk. The constructor makes
 * sure the dmZakaz data module exists. It then builds an upper panel with the material lists,
 * commands and send progress, and a lower panel with the orders and the current order's materials.
 * After that it connects the events and opens the queries. The data module calls back through the
 * OrdersGridActive, PathChanged and PathCleared hooks, which the destructor clears. The orders
 * list is always opened again through ReopenOrders, which first checks the server. While a send
 * runs, the locked_ flag behind Sending changes what closing and refreshing do.
 */
#include "deals/fmZakaz.h"

#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "deals/dmZakaz.h"

#include "db/Database.h"
#include "db/SavedWrite.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A bar starts with range 0..1 at value 0, so it shows empty until the SMTP progress sets a real
// maximum.
QProgressBar* progressBar(QWidget* parent, const char* name)
{
    auto* b = new QProgressBar(parent);
    b->setObjectName(name);
    b->setRange(0, 1);
    b->setValue(0);
    b->setTextVisible(false);
    b->setMinimumWidth(160);
    return b;
}

// A caption with a line break gets 44 pixels of height, and a one-line caption gets 28.
QPushButton* sendButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setMinimumHeight(caption.contains('\n') ? 44 : 28);
    return b;
}

} // namespace

TfmZakaz::TfmZakaz(QWidget* owner) : QWidget(owner)
{
    setObjectName("fmZakaz");
    setWindowTitle("Рассылка");
    resize(1060, 680);
    // The data module comes first: the controls are bound to its sources.
    if (!dmZakaz) new TdmZakaz(this);
    // dmZakaz must be set by now; a module created above has this window as its parent.
    TdmZakaz& d = *dmZakaz;
    AskTheUser(d);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    CreateTopPanel(d);

    CreateOrdersPanel(d);

    layout->addWidget(pnlTop);
    layout->addWidget(pnlOrders, 1);

    ConnectEvents(d);

    // Opens the queries only after the controls are bound to their sources.
    FormCreate();
    // Materials added in the reference lists meanwhile show up when the user comes back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Runs only when focus enters the window from outside. Switching to this window from
        // another one refreshes the materials, while tabbing between its own grids does not.
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old))) fw::runGuarded([this] { RefreshMaterials(); });
    });
}

TfmZakaz::~TfmZakaz()
{
    if (dmZakaz) {
        // A data module that outlives the window must not call into its deleted widgets through
        // these hooks.
        dmZakaz->OrdersGridActive = nullptr;
        dmZakaz->PathChanged = nullptr;
        dmZakaz->PathCleared = nullptr;
    }
    // Runs while every control is still alive, before the children are deleted.
    FormDestroy();
    // The controls go before the queries and sources they show.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
}

void TfmZakaz::CreateTopPanel(TdmZakaz& d)
{
    // --- upper panel: the material lists, the order commands and the progress
    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(0, 0, 0, 0);

    gbItems = Group(pnlTop, "gbItems", "Все материалы");
    auto* items = new QVBoxLayout(gbItems);
    auto* group = new QHBoxLayout;
    group->addWidget(new QLabel("Группа", gbItems));
    dblcGrItem = LookupCombo(gbItems, "dblcGrItem", &d.dsGrItem, "IDGRITEM", "GRITEM");
    group->addWidget(dblcGrItem, 1);
    items->addLayout(group);
    dbgItem = new fw::DBGrid(gbItems);
    dbgItem->setObjectName("dbgItem");
    dbgItem->setOptions({fw::DBGrid::Option::Titles, fw::DBGrid::Option::RowSelect});
    dbgItem->setReadOnly(true);
    dbgItem->setDataSource(&d.dsItem);
    dbgItem->setColumns({{"ITEM", "Материал", 240}});
    items->addWidget(dbgItem);
    gbItems->setMinimumWidth(280);
    top->addWidget(gbItems, 1);

    auto* orders = new QWidget(pnlTop);
    orders->setObjectName("pnlCommands");
    auto* commands = new QVBoxLayout(orders);
    commands->setContentsMargins(0, 6, 0, 0);
    auto* bar = new QHBoxLayout;
    cbOrdersMy = new QCheckBox("Только свои", orders);
    cbOrdersMy->setObjectName("cbOrdersMy");
    // Checked by default, so the first list is limited to the current user's orders.
    cbOrdersMy->setChecked(true);
    bar->addWidget(cbOrdersMy);
    DBNavigator1 = new fw::DBNavigator(orders);
    DBNavigator1->setObjectName("DBNavigator1");
    // The navigator only posts or cancels edits of the current order, because rows are never added
    // from this window.
    DBNavigator1->setVisibleButtons(fw::DBNavigator::Button::Post | fw::DBNavigator::Button::Cancel);
    DBNavigator1->setHint(fw::DBNavigator::Button::Post, "Запомнить");
    DBNavigator1->setHint(fw::DBNavigator::Button::Cancel, "Отменить");
    DBNavigator1->setDataSource(&d.dsOrders);
    bar->addWidget(DBNavigator1);
    auto* orderBar = new QToolBar(orders);
    orderBar->setObjectName("tbOrders");
    tbRefresh = AddToolButton(orderBar, "tbRefresh", "Обновить");
    tbGoToKar = AddToolButton(orderBar, "tbGoToKar", "На карточку");
    tbOrderDel = AddToolButton(orderBar, "tbOrderDel", "Удалить заказ");
    bar->addWidget(orderBar);
    bar->addStretch();
    commands->addLayout(bar);
    auto* send = new QGridLayout;
    tbSendTests = sendButton(orders, "tbSendTests", "Отправить неотправленные тесты\n(статус - <пусто>)");
    tbSendZakazes = sendButton(orders, "tbSendZakazes", "Отправить неотправленные заказы\n(статус - тест)");
    tbSendTest = sendButton(orders, "tbSendTest", "Отправить тест");
    tbSendZakaz = sendButton(orders, "tbSendZakaz", "Отправить заказ");
    tbSendMaterial = sendButton(orders, "tbSendMaterial", "Отправить материал");
    tbSendFile = sendButton(orders, "tbSendFile", "Отправить файл");
    send->addWidget(tbSendTests, 0, 0);
    send->addWidget(tbSendZakazes, 0, 1);
    send->addWidget(tbSendTest, 1, 0);
    send->addWidget(tbSendZakaz, 1, 1);
    send->addWidget(tbSendMaterial, 2, 0);
    send->addWidget(tbSendFile, 2, 1);
    commands->addLayout(send);
    commands->addStretch();
    top->addWidget(orders);

    gbProcess = Group(pnlTop, "gbProcess", "Процесс отправки");
    auto* process = new QGridLayout(gbProcess);
    pbAll = progressBar(gbProcess, "pbAll");
    pbOrder = progressBar(gbProcess, "pbOrder");
    pbMater = progressBar(gbProcess, "pbMater");
    pbFile = progressBar(gbProcess, "pbFile");
    int row = 0;
    // The pairs give the row order of the bars: overall, order, material, file.
    for (auto [caption, pb] : {std::pair{"Общий", pbAll}, {"Заказ", pbOrder}, {"Материал", pbMater}, {"Файл", pbFile}}) {
        process->addWidget(new QLabel(caption, gbProcess), row, 0);
        process->addWidget(pb, row++, 1);
    }
    lblStatus = new QLabel("Статус:", gbProcess);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setMinimumHeight(36);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    process->addWidget(lblStatus, row, 0, 1, 2);
    // The status row takes any extra height, so long wrapped messages stay visible.
    process->setRowStretch(row, 1);
    gbProcess->setMinimumWidth(260);
    top->addWidget(gbProcess, 1);
}

void TfmZakaz::CreateOrdersPanel(TdmZakaz& d)
{
    // --- lower panel: the orders and the current order's materials
    pnlOrders = new QWidget(this);
    pnlOrders->setObjectName("pnlOrders");
    auto* lower = new QVBoxLayout(pnlOrders);
    lower->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, pnlOrders);
    dbgOrders = new fw::DBGrid(splitter);
    dbgOrders->setObjectName("dbgOrders");
    // No row is ever added from here: no insert key, no append below the last row.
    dbgOrders->setOptions({fw::DBGrid::Option::Titles, fw::DBGrid::Option::Indicator, fw::DBGrid::Option::Tabs,
                           fw::DBGrid::Option::CancelOnExit});
    dbgOrders->setDataSource(&d.dsOrders);
    // The curator column shows the order's user and cannot be edited or picked from a list.
    fw::GridColumn curator{"User", "Куратор", 130};
    curator.readOnly = true;
    curator.button = fw::GridColumn::Button::None;
    dbgOrders->setColumns({{"EMAIL", "E-mail", 240}, {"SUBJECT", "Тема", 300}, {"DATECR", "Дата", 130}, curator,
                           {"OrderStatus", "Статус", 90}});
    dbgOrders->setCellStyler([this](const fw::GridCell& cell, fw::CellStyle& style) {
        dbgOrdersDrawColumnCell(cell, style);
    });
    splitter->addWidget(dbgOrders);

    QGroupBox* gbOrderItems = Group(splitter, "gbOrderItems", "Материалы заказа");
    auto* orderItems = new QGridLayout(gbOrderItems);
    auto* matBar = new QToolBar(gbOrderItems);
    matBar->setObjectName("tbItems");
    tbMatAdd = AddToolButton(matBar, "tbMatAdd", "Добавить");
    tbMatAdd->setToolTip("Добавить материал в заказ");
    tbMatDel = AddToolButton(matBar, "tbMatDel", "Удалить");
    tbMatDel->setToolTip("Удалить материал из заказа");
    orderItems->addWidget(matBar, 0, 0, 1, 2);
    dbgItems = new fw::DBGrid(gbOrderItems);
    dbgItems->setObjectName("dbgItems");
    dbgItems->setOptions({fw::DBGrid::Option::Titles, fw::DBGrid::Option::Indicator, fw::DBGrid::Option::RowSelect});
    dbgItems->setReadOnly(true);
    dbgItems->setDataSource(&d.dsItems);
    dbgItems->setColumns({{"Item", "Материал", 260}});
    orderItems->addWidget(dbgItems, 1, 0);
    lbPath = new QListWidget(gbOrderItems);
    lbPath->setObjectName("lbPath");
    orderItems->addWidget(lbPath, 1, 1);
    orderItems->setColumnStretch(0, 2);
    orderItems->setColumnStretch(1, 3);
    splitter->addWidget(gbOrderItems);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    lower->addWidget(splitter);
}

void TfmZakaz::ConnectEvents(TdmZakaz& d)
{
    // --- events
    const auto click = [this](QAbstractButton* b, void (TfmZakaz::*handler)()) {
        // Every handler is wrapped by the guard, so an exception is reported instead of leaving
        // the signal.
        connect(b, &QAbstractButton::clicked, this, fw::guarded([this, handler] { (this->*handler)(); }));
    };
    click(tbRefresh, &TfmZakaz::tbRefreshClick);
    click(tbGoToKar, &TfmZakaz::tbGoToKarClick);
    click(tbOrderDel, &TfmZakaz::tbOrderDelClick);
    click(tbMatAdd, &TfmZakaz::tbMatAddClick);
    click(tbMatDel, &TfmZakaz::tbMatDelClick);
    click(tbSendTests, &TfmZakaz::tbSendTestsClick);
    click(tbSendZakazes, &TfmZakaz::tbSendZakazesClick);
    click(tbSendTest, &TfmZakaz::tbSendTestClick);
    click(tbSendZakaz, &TfmZakaz::tbSendZakazClick);
    click(tbSendMaterial, &TfmZakaz::tbSendMaterialClick);
    click(tbSendFile, &TfmZakaz::tbSendFileClick);
    click(cbOrdersMy, &TfmZakaz::cbOrdersMyClick);
    connect(dbgItem, &QAbstractItemView::doubleClicked, this, fw::guarded([this] { tbMatAddClick(); }));
    connect(dblcGrItem, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcGrItemClick(); }));
    // Only Escape is taken over; setting handled stops the combo's own handling of that key, and
    // all other keys pass untouched.
    connect(dblcGrItem, &fw::DBLookupCombo::keyDown, this, [this](QKeyEvent* e, bool* handled) {
        if (e->key() != Qt::Key_Escape) return;
        fw::runGuarded([this, e] { dblcGrItemKeyPress(e->key()); });
        *handled = true;
    });

    fw::SmtpClient& smtp = d.Smtp;
    connect(&smtp, &fw::SmtpClient::sendStarted, this,
            [this](const QString& subject) { SetMailStatus("Отправка письма: " + subject); });
    connect(&smtp, &fw::SmtpClient::progress, this, [this](qint64 sent, qint64 total) {
        // Sizes beyond int are shown in kilobytes.
        const int shift = total > INT_MAX ? 10 : 0;
        pbFile->setMaximum(qMax(1, int(total >> shift)));
        pbFile->setValue(int(qMin(sent, total) >> shift));
    });
    // The file bar is emptied after each letter, ready for the next one.
    connect(&smtp, &fw::SmtpClient::succeeded, this, [this] { pbFile->setValue(0); });
    connect(&smtp, &fw::SmtpClient::failed, this,
            [this](fw::SmtpClient::Failure f, const QString& message) { SmtpFailed(f, message); });

    // Lets the data module ask whether the orders grid, or a widget inside it, holds the focus.
    d.OrdersGridActive = [this] {
        const QWidget* focus = QApplication::focusWidget();
        return focus && (focus == dbgOrders || dbgOrders->isAncestorOf(focus));
    };
    d.PathChanged = [this] { FillPathList(); };
    d.PathCleared = [this] { lbPath->clear(); };
}

void TfmZakaz::FormCreate()
{
    // Only the lookup lists are opened here; the orders themselves are opened by OpenOrders.
    for (fw::Query* q : {&dm->qryUser, &dm->qryOrderStatus, &dm->qryItem}) q->open();
    TdmZakaz& d = *dmZakaz;
    for (fw::Query* q : {&d.qryItems, &d.qryPath, &d.qryGrItem, &d.qryItem}) q->open();
}

void TfmZakaz::FormDestroy()
{
    SendingMail = false;
    // The global pointer is cleared only when it still points at this window.
    if (fmZakaz == this) fmZakaz = nullptr;
    // A transfer still running is cut.
    if (dmZakaz) dmZakaz->Smtp.abort();
}

bool TfmZakaz::Sending() const
{
    return locked_;
}

bool TfmZakaz::FormCloseQuery()
{
    // While sending, the edits were written when the controls were locked.
    return Sending() || WriteOrDiscardEdits(DataSetsOf(this));
}

void TfmZakaz::closeEvent(QCloseEvent* e)
{
    if (Sending()) {
        // The transfer is cut now; the window closes once the operation has unwound.
        closePending_ = true;
        dmZakaz->Smtp.abort();
        e->ignore();
        return;
    }
    // A false result means the user chose to stay with the edits, so the window stays open.
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    // The window is deleted only after the close has been accepted.
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget::closeEvent(e);
}

// --- orders

QStringList TfmZakaz::OrdersSql(int Status) const
{
    // The always-true first condition lets every later line begin with "and". For client 5, "only
    // mine" checked for user 7, and status 1, the lines are the select, "and idCust=5", "and
    // idUser=7", the record filter, "and idOrderStatus=1" and the ordering.
    QStringList sql{"select * from orders where idOrder is not null"};
    if (IdCust != 0) sql << "and idCust=" + QString::number(IdCust);
    if (cbOrdersMy->isChecked()) sql << "and idUser=" + QString::number(CurrentUser->IdUser);
    sql << "and " + GetRecFilter();
    // Any status other than 0 or 1, such as -1, adds no status condition.
    if (Status == 0 || Status == 1) sql << "and idOrderStatus=" + QString::number(Status);
    sql << "order by DateCr desc";
    return sql;
}

void TfmZakaz::OpenOrders(int Status)
{
    ReopenOrders(OrdersSql(Status));
}

void TfmZakaz::ReopenOrders(const QStringList& sql)
{
    TdmZakaz& d = *dmZakaz;
    // Without the server the list stays as it is: the server is asked first,
    // so that a lost connection is found before the list is closed.
    dm->db.selectValue("select 1 from rdb$database");
    d.qryOrders.close();
    d.qryOrders.setSql(sql);
    d.qryOrders.open();
    // findField is used so a statement without a DATECR column still opens and simply gets no date
    // format.
    if (fw::Field* f = d.qryOrders.findField("DATECR")) f->setDisplayFormat("dd.MM.yyyy hh:mm");
    // Closing the orders closed their materials.
    d.qryItems.open();
}

void TfmZakaz::tbRefreshClick()
{
    ReconnectIfLost();
    RefreshMaterials();
    // Reuses the statement already open, so the client, user and status conditions stay as they
    // were.
    const QStringList sql = dmZakaz->qryOrders.sql();
    ReopenOrders(sql);
}

void TfmZakaz::cbOrdersMyClick()
{
    dmZakaz->qryOrders.close();
    // Reopens with the checkbox's new state and no status condition.
    OpenOrders(-1);
}

void TfmZakaz::tbGoToKarClick()
{
    fw::Query& q = dmZakaz->qryOrders;
    if (!q.active() || q.isEmpty()) return;
    // Opens the card of the current order's client; nothing happens when the list is closed or
    // empty.
    GoToKarFromList(q.fieldByName("IDCUST").asInteger(), 0, 0, QString());
}

void TfmZakaz::tbOrderDelClick()
{
    fw::Query& q = dmZakaz->qryOrders;
    if (q.active() && !q.isEmpty()) q.remove();
}

void TfmZakaz::dbgOrdersDrawColumnCell(const fw::GridCell& cell, fw::CellStyle& style)
{
    // The focused cell keeps its default colours.
    if (cell.focused) return;
    const fw::Value status = cell.value("IDORDERSTATUS");
    if (status.isNull()) return;
    if (status.asInt() == 0) style.text = QColor(0, 0, 255);
    else if (status.asInt() == 1) style.text = QColor(0, 128, 0);
}

// --- materials

void TfmZakaz::dblcGrItemClick()
{
    const fw::Value group = dblcGrItem->keyValue();
    // A null group removes the filter; group 4 gives "idGrItem=4".
    dmZakaz->qryItem.setFilter(group.isNull() ? QString() : "idGrItem=" + QString::number(group.asInt()));
}

void TfmZakaz::dblcGrItemKeyPress(int key)
{
    ClearOnEsc(dblcGrItem, key);
}

void TfmZakaz::RefreshMaterials()
{
    // Coming back to the window after a lost connection must not ask again.
    if (!dmZakaz || Sending() || !dm->db.connected()) return;
    for (fw::Query* q : {&dm->qryItem, &dmZakaz->qryGrItem, &dmZakaz->qryItem})
        if (q->active() && q->state() == fw::DataSetState::Browse) q->refresh();
}

void TfmZakaz::tbMatAddClick()
{
    TdmZakaz& d = *dmZakaz;
    if (!d.qryItem.active() || d.qryItem.isEmpty()) return;
    // A material added since the names were read would show no name.
    const fw::Value item = d.qryItem.fieldByName("IDITEM").value();
    // A null lookup means the shared names list lacks this material yet, so it is read again.
    if (dm->qryItem.lookup("IDITEM", item, "IDITEM").isNull()) dm->qryItem.refresh();
    d.qryItems.append();
    d.qryItems.fieldByName("IDITEM").setValue(d.qryItem.fieldByName("IDITEM").value());
    // The new order material is posted through a SavedWrite on the database. Its refresh callback
    // runs the materials' after-scroll handler again, but only if the data module still exists.
    const fw::SavedWrite saved(dm->db);
    d.qryItems.post();
    saved.refresh([] {
        if (dmZakaz) dmZakaz->qryItemsAfterScroll(dmZakaz->qryItems);
    });
}

void TfmZakaz::tbMatDelClick()
{
    fw::Query& q = dmZakaz->qryItems;
    if (q.active() && !q.isEmpty()) q.remove();
}

void TfmZakaz::FillPathList()
{
    lbPath->clear();
    const fw::Query& q = dmZakaz->qryPath;
    if (!q.active()) return;
    const fw::Field& path = q.fieldByName("PATH");
    for (int r = 0; r < q.rowCount(); ++r) {
        const QString mask = q.valueAt(r, path).asString().trimmed();
        if (mask.isEmpty()) continue;
        // Files only, hidden ones too; a mask that matches nothing adds nothing.
        const QFileInfo info(mask);
        const QDir dir = info.dir();
        // Matches are sorted by name and added with their full path.
        for (const QString& name : dir.entryList({info.fileName()}, QDir::Files | QDir::Hidden, QDir::Name))
            lbPath->addItem(dir.filePath(name));
    }
}

void TfmZakaz::SetMailStatus(const QString& text)
{
    lblStatus->setText(text);
    // Repaints at once, so the status shows even before control returns to the event loop during a
    // send.
    lblStatus->repaint();
}
