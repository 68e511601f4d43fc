// The mailing window's sending half: the letters of orders, tests, materials and files, one
// batch at a time, and what the orders' statuses say when a batch stops.
#include "deals/fmZakaz.h"

#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"
#include "deals/dmZakaz.h"

#include "db/Database.h"
#include "db/DbError.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

QString setting(const char* column)
{
    return dm->qryMain.fieldByName(column).asString();
}

// A progress bar whose maximum is 0 turns into a busy indicator.
void setMax(QProgressBar* bar, int max)
{
    bar->setMaximum(qMax(1, max));
}

const QString kNoFiles = "Нет файлов для отправки!";

// How long a status write waits for a lost server to come back.
constexpr int kReconnectMs = 2000;

// Attaches again after a lost connection, for a short while: a server that
// restarts is back within seconds. Throws the last refusal.
void ReconnectSoon(fw::Database& db)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            db.reconnect();
            return;
        } catch (const fw::DbError&) {
            if (clock.elapsed() > kReconnectMs) throw;
        }
        QThread::msleep(250);
    }
}

} // namespace

// --- sending

void TfmZakaz::SmtpFailed(fw::SmtpClient::Failure failure, const QString& message)
{
    if (failure == fw::SmtpClient::Failure::Connection) SetMailStatus("Ошибка подключения к серверу!");
    else SetMailStatus(message);
}

void TfmZakaz::CheckUserEmail(const QString& name, const QString& email)
{
    if (!email.trimmed().isEmpty()) return;
    fw::dialogs().warning("Отправка невозможна!\nНе указан обратный e-mail пользователя - " + name
                          + "\nЗайдите в личные настройки и укажите его!");
    throw fw::Abort();
}

void TfmZakaz::PrepareSender()
{
    fw::Query& orders = dmZakaz->qryOrders;
    fw::Query& users = dm->qryUser;
    // The curator may have set the address in the personal settings since the list was read.
    if (users.active()) users.refresh();
    else users.open();
    const fw::Value owner = orders.fieldByName("IDUSER").value();
    if (owner.isNull() || users.lookup("IDUSER", owner, "IDUSER").isNull()) {
        // Without the curator there is no sender: nothing is sent.
        fw::dialogs().information("Юзер нот фаунд!");
        throw fw::Abort();
    }
    const QString name = users.lookup("IDUSER", owner, "NAME").asString();
    const QString email = users.lookup("IDUSER", owner, "EMAIL").asString().trimmed();
    CheckUserEmail(name, email);
    mail_.fromAddress = email;
    mail_.fromName = name;
    // The address as typed, display name included; the envelope takes the bare address.
    mail_.to = QStringList{orders.fieldByName("EMAIL").asString().trimmed()};
}

void TfmZakaz::PrepareOrderMail()
{
    mail_.body = setting("BODYINFO");
    PrepareSender();
    dmZakaz->Smtp.setHost(setting("HOSTINFO"));
    const int port = dm->qryMain.fieldByName("PORTINFO").asInteger();
    dmZakaz->Smtp.setPort(port > 0 ? port : 25);
}

void TfmZakaz::PrepareTestMail()
{
    mail_.attachments.clear();
    const QString body = setting("BODYTEST");
    mail_.body = body.isEmpty() ? " " : body;
    PrepareSender();
    mail_.subject = setting("SUBJTEST");
    dmZakaz->Smtp.setHost(setting("HOSTTEST"));
    const int port = dm->qryMain.fieldByName("PORTTEST").asInteger();
    dmZakaz->Smtp.setPort(port > 0 ? port : 25);
}

// Each message is a session of its own; "connected" spans the operation.
void TfmZakaz::Connect()
{
    dmZakaz->Connected = true;
}

void TfmZakaz::Disconnect()
{
    dmZakaz->Connected = false;
    SetMailStatus("Отправка завершена");
    QApplication::beep();
}

void TfmZakaz::SendMail()
{
    dmZakaz->Smtp.sendAndWait(mail_);
}

void TfmZakaz::SendFile(const QString& subject, const QString& fileName)
{
    mail_.attachments = QStringList{fileName};
    mail_.subject = subject;
    mail_.date = GetServerDate();
    SetMailStatus("Кодировка файла: " + fileName);
    SendMail();
}

int TfmZakaz::SendItemFiles()
{
    // A copy: the list is refilled whenever the current material changes.
    QStringList files;
    for (int i = 0; i < lbPath->count(); ++i) files << lbPath->item(i)->text();
    const int n = int(files.size());
    const QString subject = dmZakaz->qryOrders.fieldByName("SUBJECT").asString() + " //"
        + dmZakaz->qryItems.fieldByName("Item").asString();
    setMax(pbMater, n);
    for (int i = 0; i < n; ++i) {
        SendFile(subject + " (" + QString::number(i + 1) + " of " + QString::number(n) + ")", files[i]);
        pbMater->setValue(i + 1);
    }
    pbMater->setValue(0);
    return n;
}

namespace {

// An order as the messages name it: its address and subject.
QString OrderCaptionOf(const fw::Value& email, const fw::Value& subject)
{
    return email.asString().trimmed() + ", тема «" + subject.asString() + "»";
}

QString OrderCaptionAt(const fw::Query& q, int row)
{
    return OrderCaptionOf(q.valueAt(row, q.fieldByName("EMAIL")), q.valueAt(row, q.fieldByName("SUBJECT")));
}

} // namespace

QString TfmZakaz::OrderCaption() const
{
    const fw::Query& q = dmZakaz->qryOrders;
    return OrderCaptionOf(q.fieldByName("EMAIL").value(), q.fieldByName("SUBJECT").value());
}

QList<TfmZakaz::Letter> TfmZakaz::OrderLetters()
{
    TdmZakaz& d = *dmZakaz;
    const QString subject = d.qryOrders.fieldByName("SUBJECT").asString();
    QList<Letter> letters;
    int material = 0;
    // Moving to a material fills the file list with its files.
    for (d.qryItems.first(); !d.qryItems.eof(); d.qryItems.next()) {
        ++material;
        const QString prefix = subject + " //" + d.qryItems.fieldByName("Item").asString();
        const int n = lbPath->count();
        for (int i = 0; i < n; ++i)
            letters << Letter{prefix + " (" + QString::number(i + 1) + " of " + QString::number(n) + ")",
                              lbPath->item(i)->text(), material, i + 1, n};
    }
    return letters;
}

void TfmZakaz::SendOrder()
{
    // A material without files sends nothing; the order is marked sent all the same.
    const QList<Letter> letters = OrderLetters();
    SendMarked(2, letters, dmZakaz->qryItems.recordCount());
}

void TfmZakaz::SendTest()
{
    SendMarked(1, {Letter{mail_.subject, QString(), 0, 0, 0}}, 0);
}

void TfmZakaz::WriteOrderStatus(const fw::Value& status, const fw::Value& date)
{
    fw::Query& q = dmZakaz->qryOrders;
    try {
        if (q.state() != fw::DataSetState::Edit) q.edit();
        q.fieldByName("DATECR").setValue(date);
        q.fieldByName("IDORDERSTATUS").setValue(status);
        q.post();
    } catch (...) {
        try {
            if (q.state() == fw::DataSetState::Edit) q.cancel();
        } catch (const fw::Error&) {
        }
        throw;
    }
}

namespace {

// Puts an order's status back after its letters did not go: written straight
// to the table, since the window may be gone by now, and only over the status
// this program wrote a moment ago. A server that restarts is back within
// seconds; the order would stay marked sent without having gone out.
bool RestoreOrderStatus(int idOrder, int marked, const fw::Value& status, const fw::Value& date, QString& reason)
{
    for (int attempt = 1;; ++attempt) {
        try {
            dm->db.execute("update Orders set IdOrderStatus = :status, DateCr = :date "
                           "where IdOrder = :id and IdOrderStatus = :marked",
                           {{"status", status}, {"date", date}, {"id", idOrder}, {"marked", marked}});
            return true;
        } catch (const fw::DbError& e) {
            reason = e.kind() == fw::DbErrorKind::ConnectionLost ? "Нет соединения с сервером базы данных."
                                                                  : e.message();
            if (e.kind() != fw::DbErrorKind::ConnectionLost || attempt > 1) return false;
        } catch (const fw::Error& e) {
            reason = e.message();
            return false;
        }
        try {
            ReconnectSoon(dm->db);
        } catch (const fw::Error&) {
            return false;
        }
    }
}

} // namespace

void TfmZakaz::SendMarked(int status, const QList<Letter>& letters, int materials)
{
    QPointer<TfmZakaz> self(this);
    fw::Query& q = dmZakaz->qryOrders;
    const QString order = OrderCaption();
    const int idOrder = q.fieldByName("IDORDER").asInteger();
    const fw::Value oldStatus = q.fieldByName("IDORDERSTATUS").value();
    const fw::Value oldDate = q.fieldByName("DATECR").value();
    const fw::Value now(GetServerDate());
    try {
        WriteOrderStatus(fw::Value(status), now);
    } catch (const fw::DbError& e) {
        // The commit may have reached the server before the answer was lost.
        if (e.kind() == fw::DbErrorKind::ConnectionLost)
            unsent_ << "Заказ " + order + " не отправлен, но его статус мог быть записан: проверьте его.";
        throw;
    }

    int sent = 0;
    try {
        setMax(pbOrder, materials);
        for (const Letter& l : letters) {
            if (l.index == 1) setMax(pbMater, l.count);
            mail_.attachments = l.file.isEmpty() ? QStringList() : QStringList{l.file};
            mail_.subject = l.subject;
            mail_.date = GetServerDate();
            if (!l.file.isEmpty()) SetMailStatus("Кодировка файла: " + l.file);
            SendMail();
            ++sent;
            pbMater->setValue(l.index);
            if (l.index == l.count) {
                pbMater->setValue(0);
                pbOrder->setValue(l.material);
            }
        }
    } catch (...) {
        QString note;
        if (sent > 0) {
            QStringList rest;
            for (int i = sent; i < letters.size(); ++i) rest << "«" + letters[i].subject + "»";
            note = "Заказ " + order + " отмечен отправленным, но отправлены не все его письма. Не отправлены: "
                + rest.join(", ") + ".";
        } else if (QString reason; !RestoreOrderStatus(idOrder, status, oldStatus, oldDate, reason)) {
            note = "Заказ " + order + " отмечен отправленным, но не отправлен: его прежний статус не записан. " + reason
                + "\nУкажите статус этого заказа вручную, иначе он не будет отправлен.";
        } else if (self) {
            fw::runGuarded([&q] { q.refreshRecord(); });
        }
        if (!note.isEmpty()) {
            // A window closed meanwhile cannot end the operation with it.
            if (self) unsent_ << note;
            else fw::dialogs().error(note);
        }
        throw;
    }
    pbOrder->setValue(0);
    sentOrders_ << order;
    sentIds_ << idOrder;
}

void TfmZakaz::LockControls()
{
    TdmZakaz& d = *dmZakaz;
    for (fw::Query* q : {&d.qryItems, &d.qryOrders})
        if (q->state() == fw::DataSetState::Edit || q->state() == fw::DataSetState::Insert) q->post();
    pnlTop->setEnabled(false);
    pnlOrders->setEnabled(false);
    SendingMail = true;
    locked_ = true;
}

void TfmZakaz::UnlockControls()
{
    locked_ = false;
    SendingMail = false;
    pnlTop->setEnabled(true);
    pnlOrders->setEnabled(true);
    for (QProgressBar* b : {pbOrder, pbMater, pbFile}) b->setValue(0);
}

void TfmZakaz::ReconnectIfLost()
{
    if (dm->db.connectionLost()) fw::Database::reconnectLost();
}

void TfmZakaz::RunSending(const std::function<void()>& body, const std::function<void()>& finally)
{
    QPointer<TfmZakaz> self(this);
    sentOrders_.clear();
    sentIds_.clear();
    unsent_.clear();
    refused_.clear();
    batch_.clear();
    stoppedAt_.clear();
    std::exception_ptr failure;
    try {
        ReconnectIfLost();
        LockControls();
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    // The window may have been destroyed while a message was on its way.
    if (!self) std::rethrow_exception(failure ? failure : std::make_exception_ptr(fw::Abort()));
    if (dmZakaz) {
        dmZakaz->Smtp.abort();
        dmZakaz->Connected = false;
    }
    UnlockControls();
    if (closePending_)
        QTimer::singleShot(0, this, [this] {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
            else close();
        });
    if (finally) {
        try {
            finally();
        } catch (...) {
            // The failure that ended the operation is the one the user must see.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) ReportSendingFailure(failure);
    if (!refused_.isEmpty())
        throw fw::UserError("Не все заказы отправлены: сервер отказался принять письма по некоторым адресам.\n\n"
                            + refused_.join("\n\n") + (unsent_.isEmpty() ? QString() : "\n\n" + unsent_.join("\n\n"))
                            + BatchOutcome());
}

QString TfmZakaz::BatchOutcome() const
{
    QStringList notSent;
    for (const auto& [id, caption] : batch_)
        if (!sentIds_.contains(id)) notSent << caption;
    QString text;
    if (!sentOrders_.isEmpty()) text += "\n\nОтправлены заказы, их статус записан:\n" + sentOrders_.join("\n");
    if (!notSent.isEmpty()) text += "\n\nНе отправлены заказы:\n" + notSent.join("\n");
    return batch_.isEmpty() ? QString() : text;
}

void TfmZakaz::ReportSendingFailure(std::exception_ptr failure)
{
    QString unsent;
    if (!unsent_.isEmpty() || !refused_.isEmpty()) unsent = "\n\n" + (refused_ + unsent_).join("\n\n");
    try {
        std::rethrow_exception(failure);
    } catch (const fw::DbError& e) {
        if (e.kind() != fw::DbErrorKind::ConnectionLost) {
            if (unsent.isEmpty()) throw;
            throw fw::DbError(e.message() + unsent, e.sqlCode(), e.iscCode(), e.kind(), e.detail());
        }
        // What went out has its status written; the user must know it before
        // deciding to connect again and send the rest.
        QString text = e.message();
        if (!sentOrders_.isEmpty())
            text += "\n\nОтправлены заказы, их статус записан:\n" + sentOrders_.join("\n");
        text += unsent;
        text += sentOrders_.isEmpty() && unsent_.isEmpty() ? "\n\nНичего не отправлено."
                                                           : "\n\nОстальные заказы не отправлены.";
        if (!e.detail().isEmpty()) text += "\n\nПодробности: " + e.detail();
        if (fw::offerReconnect(text)) fw::runGuarded([this] { OpenOrders(-1); });
        throw fw::Abort();
    } catch (const fw::Abort&) {
        if (unsent.isEmpty()) throw;
        throw fw::UserError(unsent.mid(2));
    } catch (const fw::SmtpError& e) {
        // The mail server stopped the batch at an order: which, why, and what went.
        if (batch_.isEmpty() && unsent.isEmpty()) throw;
        const QString at = stoppedAt_.isEmpty() ? QString() : "Заказ " + stoppedAt_ + " не отправлен. ";
        throw fw::UserError(at + e.message() + unsent + BatchOutcome());
    } catch (const fw::Error& e) {
        if (unsent.isEmpty()) throw;
        throw fw::UserError(e.message() + unsent);
    }
}

void TfmZakaz::tbSendTestClick()
{
    TdmZakaz& d = *dmZakaz;
    if (!d.qryOrders.active() || d.qryOrders.isEmpty()) return;
    d.CheckEditRight();
    RunSending([this] {
        PrepareTestMail();
        Connect();
        SendTest();
        Disconnect();
    });
}

void TfmZakaz::tbSendZakazClick()
{
    TdmZakaz& d = *dmZakaz;
    if (!d.qryOrders.active() || d.qryOrders.isEmpty()) return;
    d.CheckEditRight();
    RunSending([this, &d] {
        PrepareOrderMail();
        d.qryItems.close();
        d.qryItems.open();
        Connect();
        SendOrder();
        Disconnect();
    });
}

void TfmZakaz::tbSendMaterialClick()
{
    TdmZakaz& d = *dmZakaz;
    if (!d.qryItems.active() || d.qryItems.isEmpty()) return;
    d.CheckEditRight();
    RunSending([this] {
        PrepareOrderMail();
        Connect();
        if (SendItemFiles() == 0) throw fw::UserError(kNoFiles);
        Disconnect();
    });
}

void TfmZakaz::tbSendFileClick()
{
    QListWidgetItem* selected = lbPath->currentItem();
    if (!selected || !selected->isSelected()) {
        fw::dialogs().warning(lbPath->count() == 0 ? "У материала нет файлов для отправки!"
                                                   : "Выберите файл в списке файлов материала!");
        return;
    }
    const int row = lbPath->currentRow();
    const QString file = selected->text();
    TdmZakaz& d = *dmZakaz;
    d.CheckEditRight();
    RunSending([this, &d, row, file] {
        // Posting an edit may have refilled the list.
        if (row < lbPath->count() && lbPath->item(row)->text() == file) lbPath->setCurrentRow(row);
        PrepareOrderMail();
        Connect();
        SendFile(d.qryOrders.fieldByName("SUBJECT").asString() + " /" + d.qryItems.fieldByName("Item").asString(),
                 file);
        Disconnect();
    });
}

void TfmZakaz::SendBatch(int status)
{
    TdmZakaz& d = *dmZakaz;
    const bool test = status == 0;
    ReconnectIfLost();
    OpenOrders(status);
    if (d.qryOrders.isEmpty()) {
        OpenOrders(-1);
        return;
    }
    setMax(pbAll, d.qryOrders.recordCount());
    RunSending(
        [this, &d, test] {
            // Host and sender of the first order; each order then sets its own.
            test ? PrepareTestMail() : PrepareOrderMail();
            Connect();
            const fw::Field& id = d.qryOrders.fieldByName("IDORDER");
            for (int r = 0; r < d.qryOrders.rowCount(); ++r)
                batch_.append({d.qryOrders.valueAt(r, id).asInt(), OrderCaptionAt(d.qryOrders, r)});
            int done = 0;
            d.qryOrders.first();
            while (!d.qryOrders.eof()) {
                d.CheckEditRight();
                try {
                    if (test) {
                        PrepareTestMail();
                        SendTest();
                    } else {
                        PrepareOrderMail();
                        SendOrder();
                    }
                } catch (const fw::SmtpError& e) {
                    // One recipient refused for good keeps no other order from going.
                    if (e.failure() != fw::SmtpClient::Failure::Rejected) {
                        stoppedAt_ = OrderCaption();
                        throw;
                    }
                    refused_ << "Заказ " + OrderCaption() + " не отправлен. " + e.message();
                }
                d.qryOrders.next();
                pbAll->setValue(++done);
            }
            Disconnect();
        },
        [this] {
            pbAll->setValue(0);
            OpenOrders(-1);
        });
}

void TfmZakaz::tbSendTestsClick()
{
    SendBatch(0);
}

void TfmZakaz::tbSendZakazesClick()
{
    SendBatch(1);
}

// --- the main window's hooks

void RegisterZakazModule()
{
    TModuleWindows& m = ModuleWindows();
    m.Zakaz = ModuleWindow(fmZakaz);
    m.ZakazSending = [] { return !fmZakaz.isNull() && fmZakaz->Sending(); };
    m.ZakazOpenAll = [](QWidget* window) {
        auto* w = qobject_cast<TfmZakaz*>(window);
        if (!w) return;
        w->IdCust = 0;
        w->OpenOrders(-1);
    };
}
