/*
 * Turns whatever fails after a committed write into a RefreshError: a SavedWrite notes db's commit
 * count when it is made, then runs or catches the refresh, and gives the saved text only if that
 * count has moved since.
 */
#include "SavedWrite.h"

#include "Database.h"
#include "DbError.h"

namespace fw {

void rethrowRefreshFailed(const QString& done, std::function<void()> reread)
{
    try {
        // Rethrowing the exception in flight lets the handlers below sort it by type; called
        // outside a catch block, this would end the program.
        throw;
    } catch (const Abort&) {
        throw;
    } catch (const RefreshError&) {
        // A write inside the refresh was saved and told so: running the refresh
        // again after a reconnect would write it twice.
        throw;
    } catch (const DbError& e) {
        if (e.kind() == DbErrorKind::ConnectionLost)
            throw RefreshError(done, "соединение с сервером базы данных потеряно.", true, std::move(reread));
        throw RefreshError(done, e.shownText(), false, std::move(reread));
    } catch (const Error& e) {
        throw RefreshError(done, e.message(), false, std::move(reread));
    } catch (const std::exception& e) {
        throw RefreshError(done, InternalError(QString::fromUtf8(e.what())).message(), false, std::move(reread));
    }
}

SavedWrite::SavedWrite(Database& db, QString done) : db_(&db), since_(db.writesCommitted()), done_(std::move(done)) {}

bool SavedWrite::saved() const
{
    // Any change of db's commit count since construction counts, whoever committed.
    return db_->writesCommitted() != since_;
}

void SavedWrite::refresh(const std::function<void()>& refresh) const
{
    try {
        refresh();
    } catch (...) {
        refreshFailed(refresh);
    }
}

void SavedWrite::refreshFailed(std::function<void()> reread) const
{
    rethrowRefreshFailed(saved() ? done_ : QString(), std::move(reread));
}

} // namespace fw
