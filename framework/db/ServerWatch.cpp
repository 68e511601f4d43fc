#include "ServerWatch.h"

#include "Database.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A probe of a server: does it work for an attachment right now?
struct Probe {
    enum State { Pending, Busy, Idle, Unreachable };
    std::atomic<int> state{Pending};
    Clock::time_point started = Clock::now();
    std::mutex m;
    isc_db_handle handle = 0;   // while its own statement runs, for cancelling it
    bool cancelled = false;
};

// Runs on a thread of its own: attaches anew and reads whether the server runs
// a request of the attachment (MON$STATE 1). A request the server has not got,
// or has answered into a silent network, leaves the attachment idle.
void runProbe(const std::shared_ptr<Probe>& probe, const ServerProbeTarget& target)
{
    ISC_STATUS_ARRAY st;
    isc_db_handle h = 0;
    if (isc_attach_database(st, short(target.path.size()), target.path.constData(), &h, short(target.dpb.size()),
                            target.dpb.constData())) {
        probe->state = Probe::Unreachable;
        return;
    }
    {
        std::lock_guard lock(probe->m);
        if (probe->cancelled) {
            isc_detach_database(st, &h);
            return;
        }
        probe->handle = h;
    }
    int result = Probe::Unreachable;
    isc_tr_handle tr = 0;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_nowait};
    if (!isc_start_transaction(st, &tr, 1, &h, short(sizeof tpb), tpb)) {
        const QByteArray sql = "select mon$state from mon$attachments where mon$attachment_id = "
            + QByteArray::number(qlonglong(target.attachmentId));
        alignas(XSQLDA) char area[XSQLDA_LENGTH(1)] = {};
        auto* out = reinterpret_cast<XSQLDA*>(area);
        out->version = SQLDA_VERSION1;
        out->sqln = out->sqld = 1;
        short state = -1, isNull = 0;
        out->sqlvar[0].sqltype = SQL_SHORT + 1;
        out->sqlvar[0].sqllen = sizeof state;
        out->sqlvar[0].sqldata = reinterpret_cast<char*>(&state);
        out->sqlvar[0].sqlind = &isNull;
        // No row: the attachment is gone on the server's side.
        if (!isc_dsql_exec_immed2(st, &h, &tr, 0, sql.constData(), 1, nullptr, out))
            result = state == 1 && isNull == 0 ? Probe::Busy : Probe::Idle;
        else if (isc_sqlcode(st) == 100)
            result = Probe::Idle;
        isc_rollback_transaction(st, &tr);
    }
    {
        std::lock_guard lock(probe->m);
        probe->handle = 0;
    }
    isc_detach_database(st, &h);
    probe->state = result;
}

void cancelProbe(Probe& probe)
{
    std::lock_guard lock(probe.m);
    probe.cancelled = true;
    if (probe.handle) {
        ISC_STATUS_ARRAY st;
        fb_cancel_operation(st, &probe.handle, fb_cancel_abort);
    }
}

} // namespace

// One per thread that calls a server.
struct Slot {
    std::atomic<quint64> seq{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> touching{false};     // the watch reads the call's database
    std::atomic<Database*> db{nullptr};    // nullptr: an attach, shown but never given up
    std::atomic<quint64> abandoned{0};     // the seq of the call given up
    std::atomic<int> giveUpMs{0};          // given up then, without a probe; 0: the bound and a probe
    int depth = 0;
    bool gui = false;
    // The watch's own view.
    quint64 seenSeq = 0;
    Clock::time_point since;
    bool shown = false;
    std::shared_ptr<Probe> probe;
    Clock::time_point nextProbe;
};

namespace {

class Watch {
public:
    ~Watch()
    {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    Slot* add()
    {
        auto* s = new Slot;
        std::lock_guard lock(m_);
        s->gui = hook_ && std::this_thread::get_id() == hookThread_;
        slots_.push_back(s);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        return s;
    }

    void remove(Slot* s)
    {
        std::lock_guard lock(m_);
        std::erase(slots_, s);
        const bool shown = s->shown;
        delete s;
        if (shown && hook_) hook_(false);
    }

    ServerWaitTimes times()
    {
        std::lock_guard lock(m_);
        return times_;
    }

    void setTimes(const ServerWaitTimes& t)
    {
        {
            std::lock_guard lock(m_);
            times_ = t;
        }
        cv_.notify_all();
    }

    void abandonCalls(const Database& db)
    {
        std::lock_guard lock(m_);
        for (Slot* s : slots_)
            if (s->busy.load() && s->db.load() == &db) abandon(*s, s->seq.load());
    }

    void setHook(std::function<void(bool)> hook, Slot* own)
    {
        std::lock_guard lock(m_);
        hook_ = std::move(hook);
        hookThread_ = std::this_thread::get_id();
        for (Slot* s : slots_) s->gui = hook_ && s == own;
    }

private:
    milliseconds tick() const
    {
        return milliseconds(std::clamp(std::min(times_.showAfterMs, times_.boundMs) / 8, 10, 100));
    }

    // The watch may use the call's database only while the call lasts; the
    // caller, ending the call, waits while it does.
    static bool touch(Slot& s, quint64 seq)
    {
        s.touching.store(true);
        if (s.busy.load() && s.seq.load() == seq) return true;
        s.touching.store(false);
        return false;
    }

    void abandon(Slot& s, quint64 seq)
    {
        if (!touch(s, seq)) return;
        if (Database* db = s.db.load()) {
            s.abandoned.store(seq);
            ISC_STATUS_ARRAY st;
            fb_cancel_operation(st, db->handle(), fb_cancel_abort);
        }
        s.touching.store(false);
    }

    void startProbe(Slot& s, quint64 seq)
    {
        if (!touch(s, seq)) return;
        Database* db = s.db.load();
        const ServerProbeTarget target = db ? db->probeTarget() : ServerProbeTarget{};
        s.touching.store(false);
        if (!db) return;
        auto probe = std::make_shared<Probe>();
        s.probe = probe;
        // Detached: an attach the network never answers holds it, never the caller.
        std::thread([probe, target] { runProbe(probe, target); }).detach();
    }

    // One look at a slot; returns the change of the shown wait, if any.
    int look(Slot& s, Clock::time_point now)
    {
        int shownChange = 0;
        if (!s.busy.load(std::memory_order_acquire)) {
            if (s.shown) shownChange = -1;
            s.shown = false;
            s.seenSeq = 0;
            s.probe.reset();
            return shownChange;
        }
        const quint64 seq = s.seq.load(std::memory_order_acquire);
        if (seq != s.seenSeq) {
            if (s.shown) shownChange = -1;
            s.shown = false;
            s.seenSeq = seq;
            s.since = now;
            s.probe.reset();
            s.nextProbe = now + milliseconds(std::max(0, times_.boundMs - times_.probeMs));
            return shownChange;
        }
        const auto elapsed = now - s.since;
        if (s.gui && !s.shown && elapsed >= milliseconds(times_.showAfterMs)) {
            s.shown = true;
            shownChange = 1;
        }
        if (!s.db.load()) return shownChange;
        if (const int quick = s.giveUpMs.load(); quick > 0) {
            if (elapsed >= milliseconds(quick)) abandon(s, seq);
            return shownChange;
        }
        if (!s.probe) {
            if (now >= s.nextProbe) startProbe(s, seq);
            return shownChange;
        }
        const int state = s.probe->state.load();
        if (state == Probe::Busy) {
            // Working for this attachment: a long statement on a live server. Asked again later.
            s.probe.reset();
            s.nextProbe = now + milliseconds(std::max(times_.boundMs / 2, 1));
            return shownChange;
        }
        const bool late = now - s.probe->started >= milliseconds(times_.probeMs);
        if (state == Probe::Pending && !late) return shownChange;
        if (state == Probe::Pending) cancelProbe(*s.probe);
        if (elapsed >= milliseconds(times_.boundMs)) {
            abandon(s, seq);
            s.probe.reset();
            s.nextProbe = now + milliseconds(times_.boundMs);
        }
        return shownChange;
    }

    void run()
    {
        std::unique_lock lock(m_);
        while (!stop_) {
            cv_.wait_for(lock, tick());
            if (stop_) break;
            const Clock::time_point now = Clock::now();
            int change = 0;
            for (Slot* s : slots_) {
                const int c = look(*s, now);
                if (s->gui && c != 0) change = c;
            }
            // Told outside the lock: the hook may take its time (start a process).
            if (change != 0 && hook_) {
                const std::function<void(bool)> hook = hook_;
                lock.unlock();
                hook(change > 0);
                lock.lock();
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
    std::vector<Slot*> slots_;
    ServerWaitTimes times_;
    std::function<void(bool)> hook_;
    std::thread::id hookThread_;
};

Watch& watch()
{
    static Watch w;
    return w;
}

struct SlotHolder {
    Slot* slot = nullptr;
    ~SlotHolder()
    {
        if (slot) watch().remove(slot);
    }
};
thread_local SlotHolder holder;

Slot* localSlot()
{
    if (!holder.slot) holder.slot = watch().add();
    return holder.slot;
}

} // namespace

void abandonServerCalls(const Database& db)
{
    watch().abandonCalls(db);
}

ServerWaitTimes serverWaitTimes()
{
    return watch().times();
}

void setServerWaitTimes(const ServerWaitTimes& times)
{
    watch().setTimes(times);
}

void setServerWaitingHook(std::function<void(bool waiting)> hook)
{
    watch().setHook(std::move(hook), localSlot());
}

ServerCall::ServerCall(Database& db)
{
    if (db.remote()) begin(&db);
}

ServerCall::ServerCall(Database& db, int giveUpMs)
{
    if (db.remote()) begin(&db, giveUpMs);
}

ServerCall::ServerCall(Attaching)
{
    begin(nullptr);
}

void ServerCall::begin(Database* db, int giveUpMs)
{
    slot_ = localSlot();
    if (slot_->depth++ > 0) return;
    slot_->db.store(db, std::memory_order_relaxed);
    slot_->giveUpMs.store(giveUpMs, std::memory_order_relaxed);
    slot_->seq.store(slot_->seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    slot_->busy.store(true, std::memory_order_release);
}

ServerCall::~ServerCall()
{
    if (!slot_ || --slot_->depth > 0) return;
    slot_->busy.store(false);
    // The watch may be closing this very attachment: the caller goes on once it is done.
    while (slot_->touching.load()) std::this_thread::yield();
}

bool ServerCall::lastAbandoned(const Database& db)
{
    const Slot* s = holder.slot;
    return s && s->db.load(std::memory_order_relaxed) == &db && s->abandoned.load() != 0
        && s->abandoned.load() == s->seq.load(std::memory_order_relaxed);
}

namespace {

// An attach running on a thread of its own; whoever finishes last frees it.
struct PendingAttach {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    bool givenUp = false;
    ISC_STATUS_ARRAY status = {};
    isc_db_handle handle = 0;
    // The texts the status points to: the library keeps its own with the thread that got them.
    std::vector<QByteArray> texts;

    void takeStatus(const ISC_STATUS* from)
    {
        texts.reserve(ISC_STATUS_LENGTH);
        int o = 0;
        for (int i = 0; i < ISC_STATUS_LENGTH - 1 && o < ISC_STATUS_LENGTH - 3 && from[i] != isc_arg_end;) {
            const ISC_STATUS type = from[i];
            if (type == isc_arg_cstring) {
                texts.emplace_back(reinterpret_cast<const char*>(from[i + 2]), int(from[i + 1]));
                status[o++] = isc_arg_string;
                status[o++] = ISC_STATUS(texts.back().constData());
                i += 3;
                continue;
            }
            status[o++] = type;
            if (type == isc_arg_string || type == isc_arg_interpreted || type == isc_arg_sql_state) {
                texts.emplace_back(reinterpret_cast<const char*>(from[i + 1]));
                status[o++] = ISC_STATUS(texts.back().constData());
            } else {
                status[o++] = from[i + 1];
            }
            i += 2;
        }
        status[o] = isc_arg_end;
    }
};

} // namespace

ISC_STATUS attachToServer(ISC_STATUS* status, const QByteArray& path, const QString& server, isc_db_handle* handle,
                          const QByteArray& dpb)
{
    auto pending = std::make_shared<PendingAttach>();
    std::thread([pending, path, dpb] {
        ISC_STATUS_ARRAY st = {};
        isc_db_handle h = 0;
        isc_attach_database(st, short(path.size()), path.constData(), &h, short(dpb.size()), dpb.constData());
        std::lock_guard lock(pending->m);
        if (pending->givenUp) {
            // Nobody waits for it any more.
            if (h) isc_detach_database(st, &h);
            return;
        }
        pending->takeStatus(st);
        pending->handle = h;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    const ServerCall call{ServerCall::Attaching{}};
    std::unique_lock lock(pending->m);
    if (!pending->done.wait_for(lock, milliseconds(serverWaitTimes().boundMs), [&] { return pending->finished; })) {
        pending->givenUp = true;
        // As the client library tells a server it cannot reach.
        static thread_local QByteArray host;
        host = server.toUtf8();
        const ISC_STATUS failed[] = {isc_arg_gds, isc_network_error, isc_arg_string,
                                     ISC_STATUS(host.constData()), isc_arg_gds, isc_net_read_err, isc_arg_end};
        std::copy(std::begin(failed), std::end(failed), status);
        *handle = 0;
        return status[1];
    }
    std::copy(std::begin(pending->status), std::end(pending->status), status);
    // Until the next attach of this thread, as the library keeps its own.
    static thread_local std::vector<QByteArray> texts;
    texts = std::move(pending->texts);
    *handle = pending->handle;
    return pending->handle ? 0 : status[1];
}

} // namespace fw
