#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace fw {

class Database;

// Called from a catch block once a write is committed: what failed after it
// is thrown as a failed refresh (RefreshError) of what is saved (done; empty
// when nothing was), a lost connection as such; reread, when given, reads
// again what the window shows once the user has reconnected. Abort passes.
[[noreturn]] void rethrowRefreshFailed(const QString& done, std::function<void()> reread = {});

// What a window writes (a command, or a dialog that commits what it saves)
// and what it reads again afterwards. Whatever fails after a write was
// committed on db, since this object was made, says that the data are saved
// and only the window could not be brought up to date; after the user
// reconnects, the window reads its lists again.
class SavedWrite {
public:
    explicit SavedWrite(Database& db, QString done = QStringLiteral("Запись сохранена."));
    // A write was committed since.
    bool saved() const;
    // Runs refresh, the window reading again what it shows; a failure is told
    // as above, and refresh runs again once the user has reconnected.
    void refresh(const std::function<void()>& refresh) const;
    // The same from a catch block, for a refresh the caller ran itself.
    [[noreturn]] void refreshFailed(std::function<void()> reread) const;

private:
    Database* db_;
    quint64 since_;
    QString done_;
};

} // namespace fw
