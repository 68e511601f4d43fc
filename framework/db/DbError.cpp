// What the engine's status vectors mean, in words a user can act on; and the
// refusals of a character outside code page 1251.
#include "Database.h"

#include "CodePage.h"

#include <algorithm>

namespace fw {

// Encodes a statement for the engine in code page 1251. When cp1251::encode refuses a character,
// it reports the position in bad, and the refusal is thrown naming the quoted value that holds
// that character rather than the whole statement.
QByteArray encodeSql(const QString& text)
{
    QByteArray out;
    qsizetype bad = 0;
    if (cp1251::encode(text, out, &bad)) return out;
    throw outsideCodePageInSql(text, bad);
}

// Builds a refusal with no label, data set or field; at is the character's position in text.
CodePageError outsideCodePage(const QString& text, qsizetype at)
{
    return CodePageError(text, at);
}

// Scans the statement left to right up to at. At each opening quote it walks to the closing one
// and collects the value with doubled quotes collapsed, noting where at falls in that value.
// Example: for values ('a''₽') with at on ₽, the collected value is a'₽ and inValue is 2, one less
// than ₽'s offset after the opening quote.
CodePageError outsideCodePageInSql(const QString& sql, qsizetype at)
{
    // The quoted value (dialect 1: "..." or '...', the quote doubled inside) that holds the character.
    for (qsizetype i = 0; i < sql.size() && i < at; ++i) {
        // Only a quote character opens a value; every other character outside values is passed
        // over.
        const QChar quote = sql.at(i);
        if (quote != '"' && quote != '\'') continue;
        QString value;
        // Stays -1 unless at lies inside this value.
        qsizetype inValue = -1;
        qsizetype j = i + 1;
        for (; j < sql.size(); ++j) {
            if (sql.at(j) == quote) {
                // A lone quote closes the value. A doubled quote steps j to its second half, which
                // is kept as a single quote character.
                if (j + 1 >= sql.size() || sql.at(j + 1) != quote) break;
                ++j;
            }
            // j is a position in sql and inValue a position in value, which is shorter by each
            // doubled quote collapsed before it.
            if (j == at) inValue = value.size();
            value += sql.at(j);
        }
        if (inValue >= 0) return CodePageError(value, inValue);
        // Resumes after the closing quote, so a quote inside a value never opens another value; an
        // unclosed value leaves j at the end and ends the scan.
        i = j;
    }
    // Not inside a value: only the character can be named.
    return CodePageError(sql.mid(at, sql.at(at).isHighSurrogate() ? 2 : 1), 0);
}

// refusedAt gives a negative position when every character is accepted; otherwise the refusal
// carries the caller's label.
void checkCodePage(const QString& text, const QString& label)
{
    if (const qsizetype at = cp1251::refusedAt(text); at >= 0) throw CodePageError(text, at, label);
}

// The message is built by the static describe from the arguments alone, since the members are not
// yet set. The ISC code isc_transliteration_failed gives the refusal the same code as the engine's
// own transliteration failure.
CodePageError::CodePageError(const QString& text, qsizetype at, const QString& label, QObject* dataSet,
                             const QString& fieldName)
    : DbError(describe(label, text, at), -802, isc_transliteration_failed, DbErrorKind::CodePage), text_(text),
      at_(at), label_(label), dataSet_(dataSet), fieldName_(fieldName)
{
}

// Empty when at_ lies outside text, so a refusal built with no position names no character.
QString CodePageError::character() const
{
    return at_ >= 0 && at_ < text_.size() ? cp1251::describe(cp1251::codePointAt(text_, at_)) : QString();
}

// Builds the sentence "in the field (or the text), the value, has this character". A value longer
// than 50 characters is cut to a 50-character window, with "..." marking a cut side. Example: 120
// characters with at 100 gives from = max(0, min(75, 70)) = 70, so characters 70–119 are shown
// with a leading "..."; at 10 gives from 0 and a trailing "...". Near the end the window stops at
// the text's end instead of keeping the character 25 in.
QString CodePageError::describe(const QString& label, const QString& text, qsizetype at)
{
    // Falls back to the plain word for "character" when at is outside the text.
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

// Walks the status vector cluster by cluster. Each cluster is a type and a value, except
// isc_arg_cstring, which holds a length and a pointer and so takes three slots. Only the values of
// isc_arg_gds clusters, the engine's error codes, are collected, in their order. The walk stops at
// isc_arg_end or at the array's end.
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

// isc_shutdown is listed here, but kindOf tests it earlier, so there a status with isc_shutdown is
// Shutdown rather than ConnectionLost.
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
    // Exhausted temporary space counts as a full disk, whatever else the status carries.
    if (codes.contains(isc_out_of_temp_space)) return true;
    constexpr long kTooLarge = 27, kNoSpace = 28, kQuotaExceeded = 122;   // EFBIG, ENOSPC, EDQUOT
    constexpr long kWinHandleDiskFull = 39, kWinDiskFull = 112;
    static const char* const texts[] = {"No space left on device", "Disk quota exceeded", "File too large",
                                        "There is not enough space on the disk"};
    // Same cluster walk as statusCodes, but it reads the operating-system clusters: isc_arg_unix
    // and isc_arg_win32 carry error numbers, and isc_arg_interpreted points to text.
    for (int i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
        const ISC_STATUS type = status[i];
        const ISC_STATUS v = status[i + 1];
        if (type == isc_arg_unix && (v == kNoSpace || v == kQuotaExceeded || v == kTooLarge)) return true;
        if (type == isc_arg_win32 && (v == kWinDiskFull || v == kWinHandleDiskFull)) return true;
        // A zero pointer is skipped. The match is a case-insensitive prefix of the phrase's
        // length, so a text that goes on after the phrase still counts.
        if (type == isc_arg_interpreted && v != 0) {
            const char* text = reinterpret_cast<const char*>(v);
            for (const char* t : texts)
                if (qstrnicmp(text, t, uint(qstrlen(t))) == 0) return true;
        }
        i += type == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

// A status can carry several codes, and the order of the tests decides the kind. For example, a
// status with both isc_io_error and an ENOSPC cluster is DiskFull, because that test comes before
// CannotOpen.
DbErrorKind kindOf(const ISC_STATUS* status, const QList<long>& codes)
{
    if (diskFull(status, codes)) return DbErrorKind::DiskFull;
    if (codes.contains(isc_transliteration_failed)) return DbErrorKind::CodePage;
    if (codes.contains(isc_shutdown) || codes.contains(isc_shutinprog)) return DbErrorKind::Shutdown;
    // In this loop the earlier code in the status wins between a lost connection and a foreign
    // key.
    for (long c : codes) {
        if (connectionLostCode(c)) return DbErrorKind::ConnectionLost;
        if (c == isc_foreign_key) return DbErrorKind::ForeignKey;
    }
    // Reached only when no code marks a full disk, a code page refusal, a shutdown, a lost
    // connection or a foreign key.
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
    // Any code not named above, or no code at all, falls here and gets the general message with
    // the engine's text.
    return DbErrorKind::Other;
}

// The lengths a string truncation names: what the column holds and what was given.
QString truncationLimits(const ISC_STATUS* status)
{
    // The -5 bound keeps status[i + 5] inside the array. Example: a cluster gds, trunc_limits
    // followed by number 10 and number 14 yields " (поле вмещает 10 симв., а в тексте 14)",
    // capacity first and given length second.
    for (int i = 0; i < ISC_STATUS_LENGTH - 5 && status[i] != isc_arg_end;) {
        if (status[i] == isc_arg_gds && status[i + 1] == isc_trunc_limits && status[i + 2] == isc_arg_number
            && status[i + 4] == isc_arg_number)
            return QString(" (поле вмещает %1 симв., а в тексте %2)").arg(status[i + 3]).arg(status[i + 5]);
        i += status[i] == isc_arg_cstring ? 3 : 2;
    }
    return {};
}

// fb_interpret writes one line per call and advances p past the clusters it used; a zero result
// ends the text.
QString engineText(const ISC_STATUS* status)
{
    QStringList lines;
    char buf[1024];
    const ISC_STATUS* p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        // Values in the text come as the column holds them, in code page 1251.
        lines << cp1251::decode(buf, qsizetype(qstrlen(buf)));
    }
    // With no interpretable line, the first error code stands in so the detail is never empty.
    if (lines.isEmpty()) lines << QString("Database error %1").arg(status[1]);
    return lines.join('\n');
}

// Shared by errorFromStatus and lostConnectionError, so every lost connection reads the same.
const char* const kLostMessage = "Соединение с сервером базы данных потеряно.\n"
                                 "Введённые данные не потеряны: восстановите соединение и сохраните их ещё раз.";

const char* const kShutdownMessage = "База данных закрыта администратором для обслуживания.\n"
                                     "Подключитесь к ней, когда администратор снова откроет её.";
// The same met by an attachment at work: what it held can be saved again.
const char* const kShutdownLostMessage = "База данных закрыта администратором для обслуживания.\n"
                                         "Введённые данные не потеряны: когда администратор снова откроет базу "
                                         "данных, подключитесь заново и сохраните их.";


} // namespace

// Only isc_arg_gds codes are searched; a number argument with the same value does not count.
bool hasStatusCode(const ISC_STATUS* status, ISC_STATUS code)
{
    return statusCodes(status).contains(long(code));
}

// isc is the first error code, taken from status[1]. The engine's text goes in as detail, and
// DbError shows it below the Russian message except for the kinds where the message says all there
// is.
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
        // References still present means the row has dependants; any other foreign-key failure
        // means the row it refers to is missing.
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
        // truncationLimits is empty when the status names no lengths, so the sentence still reads
        // whole.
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

// Leaves the check to the vector's first cluster: an isc_arg_gds type with a nonzero code is an
// error, and a zero code is success.
void checkStatus(const ISC_STATUS* status)
{
    if (status[0] == 1 && status[1] != 0)
        throw errorFromStatus(status);
}

// For a loss found without a status vector; the caller supplies the codes and the text.
DbError lostConnectionError(const QString& detail, int sqlCode, long iscCode)
{
    return DbError(kLostMessage, sqlCode, iscCode, DbErrorKind::ConnectionLost, detail);
}

// Kept as ConnectionLost rather than Shutdown, so code that handles a lost connection offers
// reconnecting and saving again. The cause's codes and engine text are carried over.
DbError shutdownLostError(const DbError& cause)
{
    return DbError(kShutdownLostMessage, cause.sqlCode(), cause.iscCode(), DbErrorKind::ConnectionLost,
                   cause.engineText());
}

} // namespace fw
