/*
 * Sends one plain-text mail message with file attachments over SMTP through libcurl, on a worker
 * thread, and reports back on the client's own thread. send checks the message and builds a
 * self-contained Job of envelope addresses, encoded headers, the body and attachment descriptions,
 * all on the caller's thread. A QThread then runs perform on that Job, which sets up a libcurl
 * MIME post and keeps the server's first refused command and answer in a Dialogue. The outcome
 * goes into outcome_ and finish reports it once the thread has ended. The shared abort_ flag is
 * the only thing both threads read: the progress callback polls it to stop the transfer.
 */
#include "Smtp.h"

#include "db/CodePage.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUuid>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <mutex>

#include <curl/curl.h>

namespace fw {

// Everything perform needs, already encoded as bytes, so the worker thread never reads the
// client's settings or the MailMessage.
struct SmtpClient::Job {
    struct Attachment {
        QByteArray path;
        QByteArray type;          // the Content-Type value
        QByteArray disposition;   // the whole Content-Disposition header
    };
    QByteArray url;
    QByteArray mailFrom;
    QList<QByteArray> recipients;
    QList<QByteArray> headers;
    QByteArray body;
    QByteArray bodyType;
    QList<Attachment> attachments;
    long connectTimeout = 30;
};

namespace {

// Accepts only ASCII atext characters and dots before the '@', and letters, digits, dots, hyphens,
// brackets and colons after it. Because of that, the later toLatin1 calls lose nothing. The error
// quotes the address as given; the return value is trimmed.
QString checkedAddress(const QString& address)
{
    static const QRegularExpression valid(R"(^[!#-'*+\-./0-9=?A-Z^_`a-z{|}~]+@[A-Za-z0-9.\-\[\]:]+$)");
    const QString a = address.trimmed();
    if (!valid.match(a).hasMatch())
        throw Error(QString("Неверный адрес электронной почты: \"%1\"").arg(address));
    return a;
}

// "Name <a@b.ru>", "\"Name\" <a@b.ru>" or a bare address: the display name and the address.
std::pair<QString, QString> splitAddress(const QString& address)
{
    // The last '<' and '>' are used, so a '<' inside a display name does not cut the address
    // short. When there is no bracket pair, the whole trimmed string is treated as the address,
    // and checkedAddress later rejects any stray '<'.
    const qsizetype open = address.lastIndexOf('<');
    const qsizetype close = address.lastIndexOf('>');
    if (open < 0 || close < open)
        return {QString(), address.trimmed()};
    QString name = address.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2).replace("\\\"", "\"").trimmed();
    return {name, address.mid(open + 1, close - open - 1).trimmed()};
}

// An RFC 2231 parameter: plain and quoted when it is printable ASCII, otherwise
// name*=UTF-8''percent-encoded (an encoded word is not allowed there).
QByteArray mimeParameter(const char* name, const QString& value)
{
    // Control characters become spaces first, so a file name cannot break the header line. A value
    // of 200 characters or more takes the encoded form even when it is printable. For example, "a
    // b.txt" gives name="a b.txt".
    static const QRegularExpression plain(R"(^[ -~]*$)");
    QString v = value;
    for (QChar& c : v)
        if (c < QChar(32))
            c = ' ';
    if (plain.match(v).hasMatch() && v.size() < 200) {
        QByteArray quoted = v.toLatin1();
        quoted.replace("\\", "\\\\").replace("\"", "\\\"");
        return QByteArray(name) + "=\"" + quoted + "\"";
    }
    return QByteArray(name) + "*=UTF-8''" + v.toUtf8().toPercentEncoding("!#$&+-.^_`|~");
}

// The Content-Type of an attached file; text carries its character set,
// guessed from the bytes: UTF-8 when they read as such, otherwise the code page.
QByteArray attachmentType(const QFileInfo& info)
{
    // Only the first 1 MiB is examined. A file that cannot be opened leaves head empty and is
    // labelled us-ascii.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    QByteArray type = mime.isValid() ? mime.name().toLatin1() : QByteArray("application/octet-stream");
    if (mime.inherits("text/plain") || type.startsWith("text/")) {
        QFile f(info.absoluteFilePath());
        QByteArray head;
        if (f.open(QIODevice::ReadOnly))
            head = f.read(1 << 20);
        bool ascii = true;
        for (char c : head)
            if (uchar(c) >= 0x80) {
                ascii = false;
                break;
            }
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(head);
        // The checks run in this order: no byte at or above 0x80 gives us-ascii; bytes that decode
        // as UTF-8 without error give utf-8; anything else is taken as windows-1251.
        const char* charset = ascii ? "us-ascii" : !utf8.hasError() ? "utf-8" : "windows-1251";
        type += QByteArray("; charset=") + charset;
    }
    return type + "; " + mimeParameter("name", info.fileName());
}

QByteArray encodeText(const QString& text, SmtpClient::Charset charset)
{
    return charset == SmtpClient::Charset::Cp1251 ? toCp1251(text) : text.toUtf8();
}

enum class HeaderPart { Text, Phrase };

// A header value: plain ASCII as it is, anything else as RFC 2047 encoded words,
// folded so that no line grows long. CR and LF never reach the header.
QByteArray headerText(QString text, SmtpClient::Charset charset, HeaderPart part)
{
    for (QChar& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    static const QRegularExpression plain(R"(^[ -~]*$)");
    static const QRegularExpression phraseSpecials(R"([()<>\[\]:;@\\,."=?])");
    // In a display name, a special such as a comma or a dot would change how the address list
    // parses, so such a name is always encoded rather than sent as is.
    const bool special = part == HeaderPart::Phrase && phraseSpecials.match(text).hasMatch();
    // Text that already contains "=?" is encoded too, so that a reader does not take it for an
    // encoded word.
    if (plain.match(text).hasMatch() && text.size() < 900 && !special && !text.contains("=?"))
        return text.toLatin1();

    const QByteArray prefix = charset == SmtpClient::Charset::Cp1251 ? "=?windows-1251?B?" : "=?UTF-8?B?";
    // Base64 turns 42 bytes into 56 characters. With the 17-character windows-1251 prefix and the
    // closing "?=", that is exactly 75; the UTF-8 prefix gives 68.
    constexpr qsizetype maxBytes = 42;   // keeps each encoded word within 75 characters
    QByteArrayList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is encoded together. Each character's bytes join a chunk whole, so no
        // word splits a multi-byte character.
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = encodeText(text.mid(i, len), charset);
        if (chunk.size() + bytes.size() > maxBytes) {
            words.append(prefix + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk += bytes;
        i += len;
    }
    // This guarantees at least one encoded word.
    if (!chunk.isEmpty() || words.isEmpty())
        words.append(prefix + chunk.toBase64() + "?=");
    // Each following word starts a folded continuation line.
    return words.join("\r\n ");
}

// Owns a libcurl string list and frees it on scope exit. A failed append leaves the existing list
// intact and throws, and perform catches that.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void append(const QByteArray& s)
    {
        curl_slist* l = curl_slist_append(list, s.constData());
        if (!l)
            throw std::bad_alloc();
        list = l;
    }
};

struct Progress {
    SmtpClient* client;
    std::atomic<bool>* abort;
    // This holds the last byte count reported, so a progress signal is queued only when the count
    // changes.
    curl_off_t last = -1;
};

// The command the server first refused and its answer (a QUIT follows it), to
// tell what it refused.
struct Dialogue {
    QByteArray command;
    QByteArray reply;
    bool refused = false;

    // libcurl calls this only while CURLOPT_VERBOSE is on. Outgoing header data is the command
    // just sent and incoming header data is the reply line. Once a reply of 400 or more has been
    // seen, recording stops, so the following QUIT and its answer cannot overwrite what the server
    // refused.
    static int record(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        auto* d = static_cast<Dialogue*>(self);
        if (d->refused) return 0;
        if (type == CURLINFO_HEADER_OUT) d->command = QByteArray(data, qsizetype(size)).trimmed();
        else if (type == CURLINFO_HEADER_IN) d->reply = QByteArray(data, qsizetype(size)).trimmed();
        d->refused = d->replyCode() >= 400;
        return 0;
    }
    int replyCode() const
    {
        bool ok = false;
        const int code = reply.left(3).toInt(&ok);
        // A reply that does not start with three digits gives 0, which counts as no refusal.
        return ok && reply.size() >= 3 ? code : 0;
    }
    // The address of a refused "RCPT TO:<address>".
    QString recipient() const
    {
        if (!command.startsWith("RCPT")) return {};
        const qsizetype open = command.indexOf('<'), close = command.lastIndexOf('>');
        return open >= 0 && close > open ? QString::fromUtf8(command.mid(open + 1, close - open - 1)) : QString();
    }
};

} // namespace

SmtpClient::SmtpClient(QObject* parent) : QObject(parent)
{
    static std::once_flag once;
    // curl_global_init must run once per process before any handle exists, even when many clients
    // are created.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SmtpClient::~SmtpClient()
{
    // The progress callback sees the flag and ends the transfer, so the wait below returns once
    // libcurl stops. Quitting waitLoop_ lets a pending sendAndWait return and find its client
    // gone.
    abort_ = true;
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    if (waitLoop_)
        waitLoop_->quit();
}

void SmtpClient::send(const MailMessage& m)
{
    if (isBusy())
        throw Error("Отправка предыдущего письма ещё не завершена");
    if (host_.trimmed().isEmpty())
        throw Error("Не указан SMTP-сервер");
    if (m.to.isEmpty())
        throw Error("Не указан адрес получателя");

    // The lambda holds the shared Job, so it lives as long as the worker function does,
    // independent of this call.
    auto job = std::make_shared<Job>();
    QUrl url;
    url.setScheme("smtp");
    url.setHost(host_.trimmed());
    url.setPort(port_);
    job->url = url.toEncoded();
    job->connectTimeout = connectTimeout_;

    const QString from = checkedAddress(m.fromAddress);
    job->mailFrom = "<" + from.toLatin1() + ">";
    QByteArrayList to;
    for (const QString& a : m.to) {
        // The envelope takes the bare address; the header keeps the display name.
        const auto [name, address] = splitAddress(a);
        const QByteArray addr = checkedAddress(address).toLatin1();
        job->recipients.append("<" + addr + ">");
        to.append(name.isEmpty() ? addr : headerText(name, charset_, HeaderPart::Phrase) + " <" + addr + ">");
    }
    const QDateTime date = m.date.isValid() ? m.date : QDateTime::currentDateTime();
    job->headers.append("Date: " + date.toString(Qt::RFC2822Date).toLatin1());
    // The identifier is made of a fresh UUID, the current milliseconds and the sender's domain.
    job->headers.append("Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "."
                        + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "@"
                        + from.section('@', 1).toLatin1() + ">");
    job->headers.append("From: "
                        + (m.fromName.trimmed().isEmpty()
                               ? from.toLatin1()
                               : headerText(m.fromName.trimmed(), charset_, HeaderPart::Phrase) + " <" + from.toLatin1() + ">"));
    job->headers.append("To: " + to.join(", "));
    job->headers.append("Subject: " + headerText(m.subject, charset_, HeaderPart::Text));

    QString body = m.body;
    // Carriage returns are turned into line feeds only after CR LF has become LF; otherwise each
    // CR LF would turn into two line ends. Then every line end becomes CR LF. For example,
    // "a\rb\r\nc" becomes "a\r\nb\r\nc".
    body.replace("\r\n", "\n").replace('\r', '\n').replace('\n', "\r\n");
    job->body = encodeText(body, charset_);
    job->bodyType = charset_ == Charset::Cp1251 ? "text/plain; charset=windows-1251" : "text/plain; charset=utf-8";

    for (const QString& f : m.attachments) {
        const QFileInfo info(f);
        // Attachments are checked here, before the thread starts, so a missing file throws to the
        // caller instead of failing mid-transfer.
        if (!info.isFile() || !info.isReadable())
            throw Error(QString("Файл вложения не найден или недоступен: \"%1\"").arg(f));
        job->attachments.append({QFile::encodeName(info.absoluteFilePath()), attachmentType(info),
                                 "Content-Disposition: attachment; " + mimeParameter("filename", info.fileName())});
    }

    // Both values are reset before the worker starts, because the previous send may have left
    // abort_ set and outcome_ filled.
    abort_ = false;
    outcome_ = {};
    thread_ = QThread::create([this, job] { outcome_ = perform(*job, this); });
    // finished is emitted on the worker thread, so finish runs later on the thread that owns the
    // client.
    connect(thread_, &QThread::finished, this, &SmtpClient::finish);
    emit sendStarted(m.subject);
    thread_->start();
}

void SmtpClient::sendAndWait(const MailMessage& message)
{
    send(message);
    // The destructor quits the loop, so the client may be gone when exec returns; the QPointer
    // detects that before any member is read.
    QPointer<SmtpClient> self(this);
    QEventLoop loop;
    waitLoop_ = &loop;
    loop.exec();
    if (!self)
        throw Abort();
    waitLoop_ = nullptr;
    if (outcome_.ok)
        return;
    if (outcome_.failure == Failure::Aborted)
        throw Abort();
    throw SmtpError(outcome_.message, outcome_.failure, outcome_.reply, outcome_.address);
}

void SmtpClient::abort()
{
    abort_ = true;
}

void SmtpClient::finish()
{
    // This guard lets a second delivery, or a call after the thread was already reaped, do
    // nothing.
    if (!thread_)
        return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    // The copy keeps the reported values fixed even if a slot of succeeded or failed starts
    // another send, which resets outcome_.
    const Outcome o = outcome_;
    if (waitLoop_)
        waitLoop_->quit();
    if (o.ok)
        emit succeeded();
    else
        emit failed(o.failure, o.message);
}

// Runs on the worker thread: nothing here touches Qt objects but the atomic
// flag and queued calls back to the client.
SmtpClient::Outcome SmtpClient::perform(const Job& job, SmtpClient* client)
{
    Outcome out;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        out.message = "Не удалось инициализировать libcurl";
        return out;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    CURLcode rc = CURLE_OK;
    // Each option is set only while everything so far has succeeded, so rc keeps the first error
    // and later steps are skipped.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl.get(), option, value);
    };
    CurlSlist recipients, headers, inlineHeader;
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl.get()), &curl_mime_free);
    Progress progress{client, &client->abort_};
    Dialogue dialogue;
    try {
        for (const QByteArray& r : job.recipients)
            recipients.append(r);
        for (const QByteArray& h : job.headers)
            headers.append(h);
        inlineHeader.append("Content-Disposition: inline");
    } catch (const std::bad_alloc&) {
        out.message = "Недостаточно памяти для письма";
        return out;
    }

    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, job.url.constData());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, job.connectTimeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, 60L);
    set(CURLOPT_MAIL_FROM, job.mailFrom.constData());
    set(CURLOPT_MAIL_RCPT, recipients.list);
    set(CURLOPT_HTTPHEADER, headers.list);

    // The first part is the message text; attachments follow it as further parts of the same MIME
    // post.
    curl_mimepart* text = curl_mime_addpart(mime.get());
    if (rc == CURLE_OK && !text)
        rc = CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK)
        rc = curl_mime_data(text, job.body.constData(), size_t(job.body.size()));
    if (rc == CURLE_OK)
        rc = curl_mime_type(text, job.bodyType.constData());
    if (rc == CURLE_OK)   // base64 rather than quoted-printable: libcurl then knows the size for progress
        rc = curl_mime_encoder(text, "base64");
    if (rc == CURLE_OK) {
        rc = curl_mime_headers(text, inlineHeader.list, 1);
        if (rc == CURLE_OK)
            inlineHeader.list = nullptr;   // the part owns it now
    }
    for (const Job::Attachment& a : job.attachments) {
        // Once rc has failed, the remaining attachments are passed over without adding parts.
        curl_mimepart* part = rc == CURLE_OK ? curl_mime_addpart(mime.get()) : nullptr;
        if (rc == CURLE_OK && !part)
            rc = CURLE_OUT_OF_MEMORY;
        if (rc == CURLE_OK)
            rc = curl_mime_filedata(part, a.path.constData());
        // The file name goes in our own disposition header (RFC 2231); libcurl's
        // would put the path's last part there, quoted.
        if (rc == CURLE_OK)
            rc = curl_mime_filename(part, nullptr);
        if (rc == CURLE_OK)
            rc = curl_mime_type(part, a.type.constData());
        if (rc == CURLE_OK)
            rc = curl_mime_encoder(part, "base64");
        if (rc == CURLE_OK) {
            curl_slist* h = curl_slist_append(nullptr, a.disposition.constData());
            rc = h ? curl_mime_headers(part, h, 1) : CURLE_OUT_OF_MEMORY;
        }
    }
    set(CURLOPT_MIMEPOST, mime.get());
    set(CURLOPT_DEBUGFUNCTION, &Dialogue::record);
    set(CURLOPT_DEBUGDATA, &dialogue);
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFODATA, &progress);
    set(CURLOPT_XFERINFOFUNCTION,
        +[](void* p, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now) -> int {
            // Returning 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
            auto* pr = static_cast<Progress*>(p);
            if (*pr->abort)
                return 1;
            if (now != pr->last) {
                pr->last = now;
                SmtpClient* c = pr->client;
                // The signal is emitted on the client's thread; the lambda captures the byte
                // counts by value.
                QMetaObject::invokeMethod(
                    c, [c, now, total] { emit c->progress(qint64(now), qint64(total)); }, Qt::QueuedConnection);
            }
            return 0;
        });
    if (rc == CURLE_OK)
        rc = curl_easy_perform(curl.get());

    if (rc == CURLE_OK) {
        out.ok = true;
        return out;
    }
    // libcurl's own error text is preferred; the generic text for the code is used only when the
    // buffer stayed empty.
    const QString detail = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(rc)).trimmed();
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
    const int code = dialogue.replyCode();
    if (code >= 400) out.reply = QString::fromUtf8(dialogue.reply);
    out.address = dialogue.recipient();
    const QString answer = out.reply.isEmpty() ? QString() : "\nОтвет сервера: " + out.reply;
    const QString forAddress = out.address.isEmpty() ? QString() : " для адреса " + out.address;
    // The flag is checked as well as the code, because an abort can surface as a different error.
    if (rc == CURLE_ABORTED_BY_CALLBACK || client->abort_.load()) {
        out.failure = Failure::Aborted;
        out.message = "Отправка письма прервана";
    } else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT
               || (rc == CURLE_OPERATION_TIMEDOUT && connectTime == 0)) {
        out.failure = Failure::Connection;
        out.message = QString("Ошибка подключения к серверу %1: %2").arg(QString::fromLatin1(job.url), detail);
    } else if (code >= 500 && !out.address.isEmpty()) {
        out.failure = Failure::Rejected;
        out.message = "Сервер отказался принять письмо" + forAddress + "." + answer;
    } else if (code >= 400 && code < 500) {
        out.failure = Failure::Deferred;
        out.message = "Сервер временно не принимает письмо" + forAddress + ": повторите отправку позже." + answer;
    } else {
        out.failure = Failure::Other;
        out.message = QString("Ошибка отправки письма: %1").arg(detail) + answer;
    }
    return out;
}

} // namespace fw
