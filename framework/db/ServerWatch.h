#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

#include <ibase.h>

namespace fw {

class Database;

// A server answers an attach, a start, a prepare, the execute of a write, a
// commit, a rollback and a page of rows at once. A call it has not answered in
// this time, and is not working on, is given up as a lost connection.
constexpr int kServerAnswerBoundMs = 30000;
// From then on the user is shown that the program waits for the server.
constexpr int kShowServerWaitAfterMs = 2000;
// The longest a probe of the server on a fresh attachment may take.
constexpr int kServerProbeMs = 3000;

struct ServerWaitTimes {
    int showAfterMs = kShowServerWaitAfterMs;
    int boundMs = kServerAnswerBoundMs;
    int probeMs = kServerProbeMs;
};
ServerWaitTimes serverWaitTimes();
// Tests make them short.
void setServerWaitTimes(const ServerWaitTimes& times);

// Called on the watch's own thread (never the caller's) when the thread that set
// it has been waiting showAfterMs for a server (true), and when that wait ends
// (false). One hook at a time; an empty function removes it.
void setServerWaitingHook(std::function<void(bool waiting)> hook);

// What a probe needs to reach an attachment's server on an attachment of its own.
struct ServerProbeTarget {
    QByteArray path;
    QByteArray dpb;          // the attachment's parameters, connecting within the probe's time
    long attachmentId = 0;
};

// Brackets one call into the client library on an attachment to a server.
// A watch thread sees how long the call lasts: past the bound it asks the
// server, on a fresh attachment, whether it is working for this attachment
// (a long statement); when it is not, or cannot be reached, the call is given
// up (the client's side of the attachment is closed) and fails as a lost
// connection. Nothing is done for the embedded engine.
class ServerCall {
public:
    explicit ServerCall(Database& db);
    // A call that cannot lose anything (a detach): given up without a probe once
    // it has waited giveUpMs.
    ServerCall(Database& db, int giveUpMs);
    // An attach: shown as a wait, never abandoned here (the attach has no handle yet).
    struct Attaching {};
    explicit ServerCall(Attaching);
    ServerCall(const ServerCall&) = delete;
    ServerCall& operator=(const ServerCall&) = delete;
    ~ServerCall();

    // The watch gave up the calling thread's last call, made on db.
    static bool lastAbandoned(const Database& db);

private:
    void begin(Database* db, int giveUpMs = 0);
    struct Slot* slot_ = nullptr;
};

// Gives up at once the calls under way on db (from other threads), as the
// watch gives up a call past the bound: a thread that must not wait for them.
void abandonServerCalls(const Database& db);

// isc_attach_database for a server, run on a thread of its own: a caller that
// has waited the bound gives it up (the status then tells a network failure
// naming the server) and the attachment, should it come later, is closed.
ISC_STATUS attachToServer(ISC_STATUS* status, const QByteArray& path, const QString& server,
                          isc_db_handle* handle, const QByteArray& dpb);

} // namespace fw
