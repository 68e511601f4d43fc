#include "Database.h"

#include "CodePage.h"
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

QByteArray encodeSql(const QString& text)
{
    QByteArray out;
    qsizetype bad = 0;
    if (cp1251::encode(text, out, &bad)) return out;
    throw outsideCodePageInSql(text, bad);
}

CodePageError outsideCodePage(const QString& text, qsizetype at)
{
    return CodePageError(text, at);
}

CodePageError outsideCodePageInSql(const QString& sql, qsizetype at)
{
    // The quoted value (dialect 1: "..." or '...', the quote doubled inside) that holds the character.
    for (qsizetype i = 0; i < sql.size() && i < at; ++i) {
        const QChar quote = sql.at(i);
        if (quote != '"' && quote != '\'') continue;
        QString value;
        qsizetype inValue = -1;
        qsizetype j = i + 1;
        for (; j < sql.size(); ++j) {
            if (sql.at(j) == quote) {
                if (j + 1 >= sql.size() || sql.at(j + 1) != quote) break;
                ++j;
            }
            if (j == at) inValue = value.size();
            value += sql.at(j);
        }
        if (inValue >= 0) return CodePageError(value, inValue);
        i = j;
    }
    // Not inside a value: only the character can be named.
    return CodePageError(sql.mid(at, sql.at(at).isHighSurrogate() ? 2 : 1), 0);
}

void checkCodePage(const QString& text, const QString& label)
{
    if (const qsizetype at = cp1251::refusedAt(text); at >= 0) throw CodePageError(text, at, label);
}

CodePageError::CodePageError(const QString& text, qsizetype at, const QString& label, QObject* dataSet,
                             const QString& fieldName)
    : DbError(describe(label, text, at), -802, isc_transliteration_failed, DbErrorKind::CodePage), text_(text),
      at_(at), label_(label), dataSet_(dataSet), fieldName_(fieldName)
{
}

QString CodePageError::character() const
{
    return at_ >= 0 && at_ < text_.size() ? cp1251::describe(cp1251::codePointAt(text_, at_)) : QString();
}

QString CodePageError::describe(const QString& label, const QString& text, qsizetype at)
{
    const QString character =
        at >= 0 && at < text.size() ? cp1251::describe(cp1251::codePointAt(text, at)) : QString("символ");
    QString s = label.isEmpty() ? QString("В тексте") : QString("В поле «%1»").arg(label);
    // A short value is shown whole; a long one around the character.
    if (text.size() > 1) {
        const qsizetype from = std::max<qsizetype>(0, std::min(at - 25, text.size() - 50));
        s += QString(" «%1»").arg((from > 0 ? "..." : "") + text.mid(from, 50) + (from + 50 < text.size() ? "..." : ""));
    }
    return s + QString(" есть %1.\nЗамените или удалите этот символ.").arg(character);
}

namespace {

QList<long> statusCodes(const ISC_STATUS* status)
{
    QList<long> codes;
    for (int i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
        const ISC_STATUS type = status[i];
        if (type == isc_arg_gds) codes << long(status[i + 1]);
        i += type == isc_arg_cstring ? 3 : 2;
    }
    return codes;
}

bool connectionLostCode(long c)
{
    return c == isc_network_error || c == isc_net_read_err || c == isc_net_write_err
        || c == isc_lost_db_connection || c == isc_conn_lost || c == isc_att_shutdown || c == isc_shutdown;
}

// A write the server's file system refused for want of space, quota or file
// size. An embedded engine gives the system's error number; a server sends it
// over the network as its text, in the server's own words.
bool diskFull(const ISC_STATUS* status, const QList<long>& codes)
{
    if (codes.contains(isc_out_of_temp_space)) return true;
    constexpr long kTooLarge = 27, kNoSpace = 28, kQuotaExceeded = 122;   // EFBIG, ENOSPC, EDQUOT
    constexpr long kWinHandleDiskFull = 39, kWinDiskFull = 112;
    static const char* const texts[] = {"No space left on device", "Disk quota exceeded", "File too large",
                                        "There is not enough space on the disk"};
    for (int i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
        const ISC_STATUS type = status[i];
        const ISC_STATUS v = status[i + 1];
        if (type == isc_arg_unix && (v == kNoSpace || v == kQuotaExceeded || v == kTooLarge)) return true;
        if (type == isc_arg_win32 && (v == kWinDiskFull || v == kWinHandleDiskFull)) return true;
        if (type == isc_arg_interpreted && v != 0) {
            const char* text = reinterpret_cast<const char*>(v);
            for (const char* t : texts)
                if (qstrnicmp(text, t, uint(qstrlen(t))) == 0) return true;
        }
        i += type == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

DbErrorKind kindOf(const ISC_STATUS* status, const QList<long>& codes)
{
    if (diskFull(status, codes)) return DbErrorKind::DiskFull;
    if (codes.contains(isc_transliteration_failed)) return DbErrorKind::CodePage;
    if (codes.contains(isc_shutdown) || codes.contains(isc_shutinprog)) return DbErrorKind::Shutdown;
    for (long c : codes) {
        if (connectionLostCode(c)) return DbErrorKind::ConnectionLost;
        if (c == isc_foreign_key) return DbErrorKind::ForeignKey;
    }
    for (long c : codes)
        if (c == isc_deadlock || c == isc_update_conflict || c == isc_lock_conflict || c == isc_lock_timeout)
            return DbErrorKind::Conflict;
    for (long c : codes) {
        if (c == isc_unique_key_violation || c == isc_no_dup) return DbErrorKind::UniqueKey;
        if (c == isc_string_truncation) return DbErrorKind::ValueTooLong;
        if (c == isc_numeric_out_of_range) return DbErrorKind::NumberOutOfRange;
        if (c == isc_not_valid || c == isc_check_constraint) return DbErrorKind::InvalidValue;
    }
    for (long c : codes)
        if (c == isc_io_error || c == isc_io_open_err || c == isc_bad_db_format || c == isc_wrong_ods
            || c == isc_unavailable || c == isc_net_connect_err || c == isc_net_lookup_err
            || c == isc_connect_reject)
            return DbErrorKind::CannotOpen;
    // Overflow of a column of an older kind comes without the reason.
    if (codes.size() == 1 && codes.first() == isc_arith_except) return DbErrorKind::NumberOutOfRange;
    return DbErrorKind::Other;
}

// The lengths a string truncation names: what the column holds and what was given.
QString truncationLimits(const ISC_STATUS* status)
{
    for (int i = 0; i < ISC_STATUS_LENGTH - 5 && status[i] != isc_arg_end;) {
        if (status[i] == isc_arg_gds && status[i + 1] == isc_trunc_limits && status[i + 2] == isc_arg_number
            && status[i + 4] == isc_arg_number)
            return QString(" (поле вмещает %1 симв., а в тексте %2)").arg(status[i + 3]).arg(status[i + 5]);
        i += status[i] == isc_arg_cstring ? 3 : 2;
    }
    return {};
}

QString engineText(const ISC_STATUS* status)
{
    QStringList lines;
    char buf[1024];
    const ISC_STATUS* p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        // Values in the text come as the column holds them, in code page 1251.
        lines << cp1251::decode(buf, qsizetype(qstrlen(buf)));
    }
    if (lines.isEmpty()) lines << QString("Database error %1").arg(status[1]);
    return lines.join('\n');
}

const char* const kLostMessage = "Соединение с сервером базы данных потеряно.\n"
                                 "Введённые данные не потеряны: восстановите соединение и сохраните их ещё раз.";

const char* const kShutdownMessage = "База данных закрыта администратором для обслуживания.\n"
                                     "Подключитесь к ней, когда администратор снова откроет её.";
// The same met by an attachment at work: what it held can be saved again.
const char* const kShutdownLostMessage = "База данных закрыта администратором для обслуживания.\n"
                                         "Введённые данные не потеряны: когда администратор снова откроет базу "
                                         "данных, подключитесь заново и сохраните их.";

DbError lostConnectionError()
{
    return DbError(kLostMessage, 0, isc_network_error, DbErrorKind::ConnectionLost, "The connection was lost");
}

// The database registry, for reconnecting every lost connection of a thread.
std::mutex registryMutex;
std::set<Database*>& registry()
{
    static std::set<Database*> r;
    return r;
}

} // namespace

bool hasStatusCode(const ISC_STATUS* status, ISC_STATUS code)
{
    return statusCodes(status).contains(long(code));
}

DbError errorFromStatus(const ISC_STATUS* status)
{
    const QList<long> codes = statusCodes(status);
    const QString text = engineText(status);
    const ISC_LONG sqlCode = isc_sqlcode(status);
    const long isc = status[1];
    const DbErrorKind kind = kindOf(status, codes);
    QString message;
    switch (kind) {
    case DbErrorKind::ConnectionLost:
        message = kLostMessage;
        break;
    case DbErrorKind::ForeignKey:
        message = codes.contains(isc_foreign_key_references_present)
            ? "Запись нельзя удалить или изменить: на неё ссылаются другие записи."
            : "Запись нельзя сохранить: запись, к которой она относится, удалена другим пользователем "
              "или удаляется сейчас.\nОбновите данные.";
        break;
    case DbErrorKind::Conflict:
        message = "Эти данные сейчас изменяет другой пользователь.\n"
                  "Повторите действие через несколько секунд.";
        break;
    case DbErrorKind::DiskFull:
        message = "На диске сервера нет места: база данных не может записать данные, и они не сохранены.\n"
                  "Сообщите администратору, что на сервере нужно освободить место на диске, "
                  "и повторите действие.";
        break;
    case DbErrorKind::CodePage:
        message = "В тексте есть символ, которого нет в кодировке Windows-1251.\n"
                  "Замените или удалите этот символ.";
        break;
    case DbErrorKind::UniqueKey:
        message = "Данные не сохранены: такое значение уже есть в другой записи, а оно должно быть единственным.\n"
                  "Измените значение и сохраните ещё раз.";
        break;
    case DbErrorKind::ValueTooLong:
        message = "Данные не сохранены: текст длиннее, чем вмещает поле базы данных" + truncationLimits(status)
            + ".\nСократите текст и сохраните ещё раз.";
        break;
    case DbErrorKind::NumberOutOfRange:
        message = "Данные не сохранены: число слишком велико (по абсолютной величине) для поля базы данных.\n"
                  "Исправьте число и сохраните ещё раз.";
        break;
    case DbErrorKind::InvalidValue:
        message = "Данные не сохранены: значение не допускается правилами базы данных "
                  "(обязательное поле не заполнено или значение вне допустимых).\n"
                  "Исправьте значение и сохраните ещё раз.";
        break;
    case DbErrorKind::Shutdown:
        message = kShutdownMessage;
        break;
    case DbErrorKind::CannotOpen:
        message = "Нет доступа к файлу базы данных: сервер не может его открыть, прочитать или записать.\n"
                  "Сообщите администратору текст ошибки ниже.";
        break;
    default:
        message = "База данных не выполнила действие.\n"
                  "Если ошибка повторяется, сообщите администратору текст ошибки ниже.";
        break;
    }
    return DbError(message, int(sqlCode), isc, kind, text);
}

void checkStatus(const ISC_STATUS* status)
{
    if (status[0] == 1 && status[1] != 0)
        throw errorFromStatus(status);
}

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
            throw DbError(kShutdownLostMessage,
                          e.sqlCode(), e.iscCode(), DbErrorKind::ConnectionLost, e.engineText());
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
        e = DbError(kLostMessage, e.sqlCode(), e.iscCode(), DbErrorKind::ConnectionLost,
                    QString("No answer from the server for %1 s; the call was given up.\n%2")
                        .arg(serverWaitTimes().boundMs / 1000.0)
                        .arg(e.engineText()));
    } else if (e.kind() == DbErrorKind::Shutdown) {
        // The attachment is gone with the database: told as a lost connection, which can be made again.
        e = DbError(kShutdownLostMessage,
                    e.sqlCode(), e.iscCode(), DbErrorKind::ConnectionLost, e.engineText());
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
