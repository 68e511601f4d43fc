/*
 * A loopback TCP relay for tests. It listens on a port the system picks and, for each accepted
 * connection, opens one to the target server port; one worker thread then polls every socket and
 * copies bytes each way. Other threads steer it through command(), which writes to a wake pipe and
 * waits until the worker has applied the command and reset pending_. It counts a round trip for
 * each reply that follows client data. It can also cut every connection, listen again on the same
 * port, or stall traffic while holding one chunk back.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

int serverPort(const QString& path)
{
    const QString server = fw::parseDbPath(path).server;
    const qsizetype slash = server.lastIndexOf('/');
    // The port comes after the last slash of the server part, so "host/3051" gives 3051 and "host"
    // gives 3050.
    return slash < 0 ? 3050 : server.mid(slash + 1).toInt();
}

fw::ConnectParams throughPort(const fw::ConnectParams& server, int port)
{
    fw::ConnectParams p = server;
    p.path = QString("127.0.0.1/%1:%2").arg(port).arg(fw::parseDbPath(server.path).file);
    return p;
}

TcpProxy::TcpProxy(int targetPort) : target_(targetPort)
{
    (void)::pipe(wake_);
    // Port 0 lets the system choose; listen reads the chosen port into port_, so Restore can bind
    // the same one again.
    listen(0);
    thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy()
{
    // Stop closes every socket and makes run return; the join waits for that before the pipe is
    // closed.
    command(Command::Stop);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpProxy::listen(int port)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 8);
}

void TcpProxy::closeAll()
{
    for (const Pair& p : pairs_) {
        ::shutdown(p.client, SHUT_RDWR);
        ::shutdown(p.server, SHUT_RDWR);
        ::close(p.client);
        ::close(p.server);
    }
    pairs_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void TcpProxy::command(Command c)
{
    std::unique_lock lock(mutex_);
    pending_ = c;
    const char x = 1;
    (void)::write(wake_[1], &x, 1);
    // Blocks until the worker has handled the command and set pending_ back to None.
    done_.wait(lock, [this] { return pending_ == Command::None; });
}

// The server listens on whichever loopback address "localhost" gave it first.
int TcpProxy::connectTarget() const
{
    // Tries the IPv4 loopback first, then the IPv6 one, and returns -1 if neither connects.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(target_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(uint16_t(target_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0) return fd;
    ::close(fd);
    return -1;
}

void TcpProxy::run()
{
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        // Silent: the kernel keeps what arrives (and queues new connections) unread.
        if (listener_ >= 0 && !stalled_) fds.push_back({listener_, POLLIN, 0});
        if (!stalled_)
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        ::poll(fds.data(), nfds_t(fds.size()), -1);
        // A wake-up takes priority: the other poll results of this round are ignored, and the loop
        // rebuilds the set.
        if (fds[0].revents) {
            char buf[16];
            (void)::read(wake_[0], buf, sizeof buf);
            std::unique_lock lock(mutex_);
            const Command c = pending_;
            if (c == Command::Cut || c == Command::Stop) closeAll();
            // Listening resumes only after a Cut or Stop has closed the listener.
            if (c == Command::Restore && listener_ < 0) listen(port_);
            if (c == Command::Stall) stalled_ = true;
            if (c == Command::Resume) {
                stalled_ = false;
                stallIn_ = -1;
                for (Pair& p : pairs_) {
                    // The held chunk continues in the direction it was travelling. Setting
                    // stallIn_ to -1 disarms the counted stall.
                    const int to = p.heldForServer ? p.server : p.client;
                    if (!p.held.empty()) (void)::send(to, p.held.data(), p.held.size(), MSG_NOSIGNAL);
                    p.held.clear();
                }
            }
            pending_ = Command::None;
            done_.notify_all();
            if (c == Command::Stop) return;
            continue;
        }
        size_t i = 1;
        if (listener_ >= 0 && !stalled_) {
            // After an accept the loop restarts, because the current poll set does not include the
            // new pair.
            if (fds[1].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                const int server = client >= 0 ? connectTarget() : -1;
                // When the server cannot be reached, the accepted client is closed.
                if (server >= 0) pairs_.push_back({client, server, false, {}, false});
                else if (client >= 0) ::close(client);
                continue;
            }
            i = 2;
        }
        // One pass forwards what is there; a closed pair ends the pass (the
        // poll set no longer matches the pairs).
        bool dropped = false;
        for (size_t p = 0; p < pairs_.size() && !dropped; ++p, i += 2) {
            for (int side = 0; side < 2 && !dropped; ++side) {
                if (!fds[i + size_t(side)].revents) continue;
                Pair& pair = pairs_[p];
                const int from = side == 0 ? pair.client : pair.server;
                const int to = side == 0 ? pair.server : pair.client;
                char buf[65536];
                const ssize_t n = ::read(from, buf, sizeof buf);
                // stallIn_ counts down the reads in the stallWay_ direction, and the read that
                // finds it at zero is held instead of sent. With stallIn_ 1, one chunk passes and
                // the second is held, leaving stallIn_ at -1.
                if (n > 0 && stallIn_ >= 0 && (side == 0) == (stallWay_ == Way::ToServer) && stallIn_-- == 0) {
                    pair.held.assign(buf, size_t(n));
                    pair.heldForServer = side == 0;
                    stalled_ = true;
                    dropped = true;   // ends the pass: nothing more goes through
                    break;
                }
                // Counted before the answer goes on, so the client sees it counted.
                if (n > 0 && side == 1 && pair.asked) ++roundTrips_;
                // asked records whether the last chunk came from the client, so a reply split over
                // several server chunks counts once.
                if (n > 0) pair.asked = side == 0;
                // A read of zero or an error, or a send that does not write every byte, closes and
                // drops the pair.
                if (n <= 0 || ::send(to, buf, size_t(n), MSG_NOSIGNAL) != n) {
                    ::close(pair.client);
                    ::close(pair.server);
                    pairs_.erase(pairs_.begin() + std::ptrdiff_t(p));
                    dropped = true;
                }
            }
        }
    }
}

} // namespace testing_support
