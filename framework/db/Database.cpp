#include "Database.h"

#include "ServerWatch.h"
#include "Statement.h"

#include <QFile>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <set>

namespace fw {

namespace {

// Database parameter block for attach and create; a server is given up when
// it does not take the connection within connectMs (the bound when 0).
QByteArray makeDpb(const ConnectParams& p, int pageSize, int connectMs = 0)
{
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    auto add = [&dpb](char tag, const QByteArray& v) {
        dpb.append(tag);
        dpb.append(char(v.size()));
        dpb.append(v);
    };
    auto addInt = [&dpb](char tag, int v) {
        dpb.append(tag);
        dpb.append(char(4));
        for (int i = 0; i < 4; ++i) dpb.append(char((v >> (8 * i)) & 0xFF));
    };
    if (!p.user.isEmpty()) add(char(isc_dpb_user_name), p.user.toUtf8());
    if (!p.password.isEmpty()) add(char(isc_dpb_password), p.password.toUtf8());
    add(char(isc_dpb_lc_ctype), "NONE");
    addInt(char(isc_dpb_sql_dialect), 1);
    if (p.forcedWrites) addInt(char(isc_dpb_force_write), *p.forcedWrites ? 1 : 0);
    switch (parseDbPath(p.path).kind) {
    case DbPath::Kind::Local:
        // A file is the embedded engine's, also when its name holds a colon (a Windows drive).
        add(char(isc_dpb_config), "Providers=Engine12");
        break;
    case DbPath::Kind::Server:
        // A server that does not answer the connection at all is given up as the bound says.
        addInt(char(isc_dpb_connect_timeout),
               std::max(1, (connectMs > 0 ? connectMs : serverWaitTimes().boundMs) / 1000));
        break;
    case DbPath::Kind::Foreign:
        break;
    }
    if (pageSize > 0) {
        addInt(char(isc_dpb_page_size), pageSize);
        add(char(isc_dpb_set_db_charset), "WIN1251");
        if (p.pageBuffers) addInt(char(isc_dpb_set_page_buffers), *p.pageBuffers);
    }
    return dpb;
}

} // namespace

DbPath parseDbPath(const QString& path)
{
    using Kind = DbPath::Kind;
    if (path.isEmpty() || path.startsWith("\\\\")) return {Kind::Foreign, {}, path};
    // The URL forms: inet (any address family) reaches a server; xnet and wnet exist on Windows only.
    static const QRegularExpression url("^([A-Za-z][A-Za-z0-9]*)://(.*)$");
    if (const QRegularExpressionMatch m = url.match(path); m.hasMatch()) {
        const QString protocol = m.captured(1).toLower();
        if (protocol == "xnet" || protocol == "wnet") return {Kind::Foreign, {}, path};
        if (protocol == "inet" || protocol == "inet4" || protocol == "inet6") {
            const QString rest = m.captured(2);
            const qsizetype slash = rest.indexOf('/');
            const QString host = slash < 0 ? QString() : rest.left(slash);
            return {Kind::Server, host.isEmpty() ? QString("localhost") : host, slash < 0 ? rest : rest.mid(slash + 1)};
        }
    }
    // "server@path" of the old IPX clients: a bare name before the at sign.
    static const QRegularExpression ipx("^[^/\\\\:@\\[]+@");
    if (ipx.match(path).hasMatch()) return {Kind::Foreign, {}, path};
    // "node:path"; an IPv6 address is bracketed, its colons are not the separator.
    qsizetype colon = -1;
    if (path.startsWith('[')) {
        const qsizetype close = path.indexOf(']');
        if (close > 0) colon = path.indexOf(':', close + 1);
    } else {
        colon = path.indexOf(':');
    }
    if (colon <= 0 || colon == path.size() - 1) return {Kind::Local, {}, path};
    const QString node = path.left(colon);
    // One letter is a Windows drive; a node that starts as a path is a file name holding a colon.
    if ((node.size() == 1 && node.at(0).isLetter()) || node.startsWith('/') || node.startsWith('.')
        || node.contains('\\'))
        return {Kind::Local, {}, path};
    return {Kind::Server, node, path.mid(colon + 1)};
}

bool isEmbeddedPath(const QString& path)
{
    return parseDbPath(path).kind == DbPath::Kind::Local;
}

namespace {

// The database registry, for reconnecting every lost connection of a thread.
std::mutex registryMutex;
std::set<Database*>& registry()
{
    static std::set<Database*> r;
    return r;
}

} // namespace

Database::Database() : Database(ConnectParams{}) {}

Database::Database(ConnectParams params) : params_(std::move(params))
{
    std::lock_guard lock(registryMutex);
    registry().insert(this);
}

Database::~Database()
{
    {
        std::lock_guard lock(registryMutex);
        registry().erase(this);
    }
    try {
        disconnect();
    } catch (...) {
    }
}

namespace {

// The server cannot be reached over the network (not the database on it: that is CannotOpen).
bool unreachable(const DbError& e, const ISC_STATUS* status)
{
    for (ISC_STATUS c : {isc_network_error, isc_net_connect_err, isc_net_lookup_err, isc_connect_reject,
                         isc_net_read_err, isc_net_write_err, isc_conn_lost, isc_lost_db_connection})
        if (hasStatusCode(status, c)) return true;
    return e.kind() == DbErrorKind::ConnectionLost;
}

DbError protocolError(const QString& path)
{
    return DbError(QString("Неверно указан протокол подключения к базе данных%1.\n"
                           "Проверьте в файле BR.INI параметр Protocol: поддерживается только TCP/IP.")
                       .arg(path.isEmpty() ? QString() : " «" + path + "»"),
                   0, isc_unavailable, DbErrorKind::Protocol, "Unsupported protocol");
}

// Why an attach or a create failed, in the words the path and the settings give.
DbError openError(const ISC_STATUS* status, const DbPath& where, const QString& path, const QString& hint)
{
    const DbError e = errorFromStatus(status);
    if (where.kind == DbPath::Kind::Server && unreachable(e, status))
        return DbError(QString("Нет связи с сервером базы данных «%1»: сервер не отвечает по сети или не запущен.\n%2")
                           .arg(where.server, hint.isEmpty() ? QString("Проверьте имя сервера и порт, и что сервер "
                                                                       "базы данных запущен.")
                                                             : hint),
                       e.sqlCode(), e.iscCode(), DbErrorKind::CannotOpen, e.engineText());
    if (e.kind() == DbErrorKind::Shutdown)
        return DbError(QString("База данных «%1» закрыта администратором для обслуживания.\n"
                               "Подключитесь к ней, когда администратор снова откроет её.")
                           .arg(path),
                       e.sqlCode(), e.iscCode(), DbErrorKind::Shutdown, e.engineText());
    if (e.kind() == DbErrorKind::CannotOpen || e.kind() == DbErrorKind::ConnectionLost)
        return DbError(QString("Не удалось открыть базу данных «%1».\n%2")
                           .arg(path, hint.isEmpty() ? QString("Проверьте путь к базе данных, и что сервер базы "
                                                               "данных запущен.")
                                                     : hint),
                       e.sqlCode(), e.iscCode(), DbErrorKind::CannotOpen, e.engineText());
    return e;
}

} // namespace

void Database::attach()
{
    const DbPath where = parseDbPath(params_.path);
    if (where.kind == DbPath::Kind::Foreign) throw protocolError(params_.path);
    ISC_STATUS_ARRAY st;
    const QByteArray dpb = makeDpb(params_, 0);
    const QByteArray path = QFile::encodeName(params_.path);
    const bool server = where.kind == DbPath::Kind::Server;
    const ISC_STATUS failed = server ? attachToServer(st, path, where.server, &handle_, dpb)
                                     : isc_attach_database(st, short(path.size()), path.constData(), &handle_,
                                                           short(dpb.size()), dpb.constData());
    if (failed) {
        handle_ = 0;
        throw openError(st, where, params_.path,
                        where.kind == DbPath::Kind::Server
                            ? "Проверьте в файле BR.INI имя сервера (ServerName), и что сервер базы данных запущен."
                            : "Проверьте в файле BR.INI имя сервера (ServerName) и путь к базе данных "
                              "(DataBaseDir), и что сервер базы данных запущен.");
    }
    remote_ = server;
    probe_ = {};
    if (server) {
        // The probe of a silent server asks after this attachment by its number.
        probe_ = {path, makeDpb(params_, 0, serverWaitTimes().probeMs + 999), 0};
        const char items[] = {isc_info_attachment_id, isc_info_end};
        char buf[32] = {};
        const ServerCall call(*this);
        if (!isc_database_info(st, &handle_, short(sizeof items), items, short(sizeof buf), buf)
            && buf[0] == isc_info_attachment_id) {
            const short len = short(isc_vax_integer(buf + 1, 2));
            probe_.attachmentId = long(isc_vax_integer(buf + 3, len));
        }
    }
    ++serial_;
    setLostBy(nullptr);
}

void Database::connect()
{
    if (connected()) return;
    if (beforeConnect) beforeConnect(*this);
    attach();
    if (afterConnect) afterConnect(*this);
}

void Database::reconnect()
{
    if (connected()) return;
    const long lost = std::exchange(lostAttachment_, 0);
    try {
        attach();
    } catch (const DbError& e) {
        lostAttachment_ = lost;
        if (e.kind() == DbErrorKind::Shutdown)
            throw shutdownLostError(e);
        // The same settings opened the database before: the server is what cannot be reached now.
        if (e.kind() != DbErrorKind::CannotOpen && e.kind() != DbErrorKind::ConnectionLost
            && e.kind() != DbErrorKind::Protocol)
            throw;
        throw DbError("Сервер базы данных недоступен: нет связи с ним по сети, или сервер остановлен.\n"
                      "Введённые данные не потеряны: когда связь появится, подключитесь заново и сохраните их.",
                      e.sqlCode(), e.iscCode(), DbErrorKind::ConnectionLost, e.engineText());
    }
    // The server may not have noticed yet that the old attachment is gone, and
    // keeps its unfinished transaction and the rows it locked until it does.
    if (lost != 0 && remote_) {
        try {
            execute("delete from mon$attachments where mon$attachment_id = :id", {{"id", Value(qlonglong(lost))}});
        } catch (const Error&) {
            // Gone already, or not ours to end: the server ends it in its own time.
        }
    }
}

int Database::reconnectLost()
{
    std::vector<Database*> lost;
    {
        std::lock_guard lock(registryMutex);
        for (Database* db : registry())
            if (db->lostBy_ == QThread::currentThread()) lost.push_back(db);
    }
    for (Database* db : lost) db->reconnect();
    return int(lost.size());
}

void Database::checkConnected() const
{
    if (connected()) return;
    if (connectionLost()) throw lostConnectionError();
    throw InternalError("Database not connected");
}

void Database::check(const ISC_STATUS* status)
{
    if (status[0] == 1 && status[1] != 0) fail(status);
}

void Database::fail(const ISC_STATUS* status)
{
    DbError e = errorFromStatus(status);
    if (ServerCall::lastAbandoned(*this)) {
        // The watch closed the attachment: the server answered nothing and worked on nothing for it.
        e = lostConnectionError(QString("No answer from the server for %1 s; the call was given up.\n%2")
                                    .arg(serverWaitTimes().boundMs / 1000.0)
                                    .arg(e.engineText()),
                                e.sqlCode(), e.iscCode());
    } else if (e.kind() == DbErrorKind::Shutdown) {
        // The attachment is gone with the database: told as a lost connection, which can be made again.
        e = shutdownLostError(e);
    }
    if (e.kind() == DbErrorKind::ConnectionLost) dropLostAttachment();
    throw e;
}

void Database::dropLostAttachment() noexcept
{
    if (!handle_) return;
    if (explicit_) explicit_->abandon();
    if (held_) held_->abandon();
    if (remote_) lostAttachment_ = probe_.attachmentId;
    ISC_STATUS_ARRAY st;
    // Frees the client's side of the attachment; the server side may be gone already.
    const ServerCall call(*this, serverWaitTimes().showAfterMs);
    if (isc_detach_database(st, &handle_)) handle_ = 0;
    handle_ = 0;
    setLostBy(QThread::currentThread());
}

void Database::setLostBy(const void* thread) noexcept
{
    std::lock_guard lock(registryMutex);
    lostBy_ = thread;
}

void Database::disconnect()
{
    if (!connected()) {
        setLostBy(nullptr);
        return;
    }
    if (beforeDisconnect) beforeDisconnect(*this);
    if (explicit_ && explicit_->active()) explicit_->rollback();
    explicit_.reset();
    if (held_) held_->abandon();
    held_.reset();
    ISC_STATUS_ARRAY st;
    // Nothing is lost when a silent server is not told: it is not waited for long.
    const ServerCall call(*this, serverWaitTimes().showAfterMs);
    if (isc_detach_database(st, &handle_)) {
        // The attachment is gone for us either way; report why, unless the
        // server is what went away (there was nothing left to say to it).
        handle_ = 0;
        const DbError e = errorFromStatus(st);
        if (e.kind() != DbErrorKind::ConnectionLost && e.kind() != DbErrorKind::Shutdown) throw e;
    }
    handle_ = 0;
}

void Database::create(const ConnectParams& p, int pageSize)
{
    const DbPath where = parseDbPath(p.path);
    if (where.kind == DbPath::Kind::Foreign) throw protocolError(p.path);
    ISC_STATUS_ARRAY st;
    isc_db_handle h = 0;
    const QByteArray dpb = makeDpb(p, pageSize);
    const QByteArray path = QFile::encodeName(p.path);
    if (isc_create_database(st, short(path.size()), path.constData(), &h, short(dpb.size()),
                            dpb.constData(), 0)) {
        const DbError e = errorFromStatus(st);
        if (where.kind == DbPath::Kind::Server && unreachable(e, st)) throw openError(st, where, p.path, {});
        if (e.kind() == DbErrorKind::CannotOpen)
            throw DbError(QString("Не удалось создать базу данных «%1».\n"
                                  "Проверьте путь к файлу и права на его папку.")
                              .arg(p.path),
                          e.sqlCode(), e.iscCode(), DbErrorKind::CannotOpen, e.engineText());
        throw e;
    }
    isc_detach_database(st, &h);
}

void Database::drop()
{
    if (!connected()) return;
    explicit_.reset();
    ISC_STATUS_ARRAY st;
    const ServerCall call(*this);
    if (isc_drop_database(st, &handle_)) throw errorFromStatus(st);
    handle_ = 0;
}

void Database::startTransaction(Isolation isolation)
{
    if (!explicit_) explicit_ = std::make_unique<Transaction>(*this);
    if (explicit_->active())
        throw InternalError("Transaction already active");
    explicit_->setIsolation(isolation);
    explicit_->start();
}

void Database::commit()
{
    if (!inTransaction()) throw InternalError("No transaction active");
    explicit_->commit();
}

void Database::rollback()
{
    if (!inTransaction()) throw InternalError("No transaction active");
    explicit_->rollback();
}

bool Database::inTransaction() const
{
    return explicit_ && explicit_->active();
}

void Database::withTransaction(const std::function<void(Transaction&)>& fn, Isolation isolation)
{
    if (connectionLost()) checkConnected();
    if (Transaction* tr = activeTransaction()) {
        fn(*tr);
        return;
    }
    Transaction tr(*this, isolation);
    tr.start();
    runOwn(tr, fn);
}

void Database::runOwn(Transaction& tr, const std::function<void(Transaction&)>& fn)
{
    own_ = &tr;
    try {
        fn(tr);
        own_ = nullptr;
        tr.commit();
    } catch (...) {
        own_ = nullptr;
        try { tr.rollback(); } catch (...) {}
        throw;
    }
}

void Database::withWriteTransaction(const std::function<void(Transaction&)>& fn, Isolation isolation)
{
    if (activeTransaction()) {
        withTransaction(fn);
        return;
    }
    // The transaction a key provider started for this write is its first attempt.
    std::unique_ptr<Transaction> held = std::move(held_);
    if (held && (!held->active() || held->isolation() != isolation)) {
        held->abandon();
        held.reset();
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            if (held) {
                std::unique_ptr<Transaction> tr = std::move(held);
                runOwn(*tr, fn);
            } else {
                withTransaction(fn, isolation);
            }
            return;
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::Conflict || clock.elapsed() > kConflictRetryMs) throw;
        }
        // The other transaction usually commits within milliseconds; a random
        // pause keeps two retrying writers from meeting again at once.
        QThread::msleep(5 + QRandomGenerator::global()->bounded(40));
    }
}

void Database::holdForWrite(Isolation isolation)
{
    if (holds_++ == 0) heldIsolation_ = isolation;
}

void Database::releaseHold() noexcept
{
    if (holds_ > 0 && --holds_ == 0 && held_) {
        // Only a key was taken in it, and a key is used up whatever becomes of it.
        held_->abandon();
        held_.reset();
    }
}

void Database::withHeldTransaction(const std::function<void(Transaction&)>& fn)
{
    if (activeTransaction() || holds_ == 0) {
        withTransaction(fn);
        return;
    }
    if (connectionLost()) checkConnected();
    if (!held_ || !held_->active()) {
        held_ = std::make_unique<Transaction>(*this, heldIsolation_);
        held_->start();
    }
    try {
        fn(*held_);
    } catch (...) {
        held_->abandon();
        held_.reset();
        throw;
    }
}

int Database::execute(const QString& sql, const QList<QPair<QString, Value>>& params)
{
    int rows = 0;
    withWriteTransaction([&](Transaction& tr) {
        Statement s(*this, sql);
        for (const auto& [name, v] : params) s.setParam(name, v);
        s.execute(tr);
        rows = s.rowsAffected();
    });
    return rows;
}

Value Database::selectValue(const QString& sql, const QList<QPair<QString, Value>>& params)
{
    Value result;
    withTransaction([&](Transaction& tr) {
        Statement s(*this, sql);
        for (const auto& [name, v] : params) s.setParam(name, v);
        s.execute(tr);
        if (s.fetch() && s.columnCount() > 0) result = s.value(0);
        s.closeCursor();
    });
    return result;
}

Value Database::executeProcedure(const QString& name)
{
    Value result;
    withTransaction([&](Transaction& tr) {
        Statement s(*this, "execute procedure " + name);
        s.execute(tr);
        if (s.fetch() && s.columnCount() > 0) result = s.value(0);
    });
    return result;
}

QStringList Database::attachedUserNames()
{
    checkConnected();
    const char items[] = {isc_info_user_names, isc_info_end};
    for (int size = 4096; size <= (1 << 22); size *= 4) {
        QByteArray buf(size, '\0');
        ISC_STATUS_ARRAY st;
        const ServerCall call(*this);
        if (isc_database_info(st, &handle_, short(sizeof items), items, short(std::min(size, 32767)),
                              buf.data()))
            throw errorFromStatus(st);
        QStringList names;
        bool truncated = false;
        const auto* p = reinterpret_cast<const unsigned char*>(buf.constData());
        const auto* end = p + std::min(size, 32767);
        while (p < end && *p != isc_info_end) {
            const unsigned char item = *p++;
            if (item == isc_info_truncated) { truncated = true; break; }
            if (p + 2 > end) { truncated = true; break; }
            const int len = int(isc_vax_integer(reinterpret_cast<const char*>(p), 2));
            p += 2;
            if (p + len > end) { truncated = true; break; }
            if (item == isc_info_user_names && len > 0) {
                const int nameLen = p[0];
                names << QString::fromUtf8(reinterpret_cast<const char*>(p + 1),
                                           std::min(nameLen, len - 1));
            } else if (item == isc_info_error) {
                throw InternalError("isc_database_info: the engine refused isc_info_user_names");
            }
            p += len;
        }
        if (!truncated) return names;
        if (size >= 32767) break;
    }
    throw InternalError("isc_database_info: the list of attached users does not fit the buffer");
}

namespace {
const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                     isc_tpb_rec_version, isc_tpb_nowait};
// A row another transaction has written and not committed is a conflict
// instead of being read as last committed, or skipped when new.
const char kNoRecVersionTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                 isc_tpb_no_rec_version, isc_tpb_nowait};
}

Transaction::~Transaction()
{
    if (active()) {
        ISC_STATUS_ARRAY st;
        const ServerCall call(*db_);
        isc_rollback_transaction(st, &handle_);
        handle_ = 0;
    }
}

void Database::noteWriteCommitted()
{
    ++writes_;
    if (afterWriteCommit) afterWriteCommit(*this);
}

void Transaction::start()
{
    if (active()) throw InternalError("Transaction already active");
    wrote_ = false;
    ISC_STATUS_ARRAY st;
    db_->checkConnected();
    const bool strict = isolation_ == Isolation::NoRecordVersion;
    const char* tpb = strict ? kNoRecVersionTpb : kTpb;
    const short tpbLength = short(strict ? sizeof kNoRecVersionTpb : sizeof kTpb);
    db_->noteCommitLost(false);
    const ServerCall call(*db_);
    if (isc_start_transaction(st, &handle_, 1, db_->handle(), tpbLength, tpb)) {
        handle_ = 0;
        db_->fail(st);
    }
}

void Transaction::commit()
{
    ISC_STATUS_ARRAY st;
    const ServerCall call(*db_);
    if (isc_commit_transaction(st, &handle_)) {
        // The server may have committed before the answer was lost.
        db_->noteCommitLost(true);
        db_->fail(st);
    }
    handle_ = 0;
    if (std::exchange(wrote_, false)) db_->noteWriteCommitted();
}

void Transaction::commitRetaining()
{
    ISC_STATUS_ARRAY st;
    const ServerCall call(*db_);
    if (isc_commit_retaining(st, &handle_)) db_->fail(st);
    if (std::exchange(wrote_, false)) db_->noteWriteCommitted();
}

void Transaction::rollback()
{
    ISC_STATUS_ARRAY st;
    const ServerCall call(*db_);
    if (isc_rollback_transaction(st, &handle_)) {
        handle_ = 0;
        db_->fail(st);
    }
    handle_ = 0;
}

void Transaction::abandon() noexcept
{
    if (!handle_) return;
    ISC_STATUS_ARRAY st;
    const ServerCall call(*db_);
    isc_rollback_transaction(st, &handle_);
    handle_ = 0;
}

} // namespace fw
