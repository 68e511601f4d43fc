#pragma once

#include "db/Database.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The port of the server that a server path names: "host/port:file", or the
// server's default for "host:file".
int serverPort(const QString& path);
// The same server database reached through a local port (a TcpProxy's) instead.
fw::ConnectParams throughPort(const fw::ConnectParams& server, int port);

// Forwards connections from a port of 127.0.0.1 to another (the database
// server), and can cut them all and take new ones again on the same port: a
// server that goes away and comes back, without touching the server. It can
// also fall silent (a dropped Wi-Fi, a stalled VPN): nothing is forwarded and
// nothing is closed, new connections get no answer, until it resumes and
// forwards what waited. It counts round trips: each time the server answers
// what a client sent since the server last spoke on that connection.
class TcpProxy {
public:
    explicit TcpProxy(int targetPort);
    // In front of the server that holds this database.
    explicit TcpProxy(const fw::ConnectParams& server) : TcpProxy(serverPort(server.path)) {}
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // Closes every forwarded connection and stops listening.
    void cut() { command(Command::Cut); }
    // Listens again on the same port.
    void restore() { command(Command::Restore); }
    // Stops forwarding without closing anything; new connections wait unanswered.
    void stall() { command(Command::Stall); }
    // Forwards again, what waited first.
    void resume() { command(Command::Resume); }
    // Falls silent at a chosen moment: when the (n+1)-th piece the client
    // sends (a request lost on the way) or the server sends (an answer lost on
    // the way) arrives, it is held instead of forwarded.
    enum class Way { ToServer, ToClient };
    void stallAfter(long pieces, Way way)
    {
        stallWay_ = way;
        stallIn_ = pieces;
    }
    bool stalled() const { return stalled_; }
    // Round trips on every connection since the start or the last reset.
    long roundTrips() const { return roundTrips_.load(); }
    void resetRoundTrips() { roundTrips_ = 0; }

private:
    enum class Command { None, Cut, Restore, Stall, Resume, Stop };

    void listen(int port);
    void closeAll();
    void command(Command c);
    int connectTarget() const;
    void run();

    int target_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    struct Pair {
        int client, server;
        bool asked;   // the client has sent since the server last answered
        std::string held;        // what came as the proxy fell silent
        bool heldForServer;
    };
    std::vector<Pair> pairs_;
    std::atomic<long> roundTrips_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<long> stallIn_{-1};
    std::atomic<Way> stallWay_{Way::ToServer};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    Command pending_ = Command::None;
};


} // namespace testing_support
