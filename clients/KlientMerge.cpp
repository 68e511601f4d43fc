/*
 * Merges two client cards. FromClick remembers the current client as the source. ToClick, on
 * another client, checks the right, asks for confirmation and moves the source's rows in the
 * listed tables to the target in one transaction. CloseDetails runs before the move, and
 * OpenDetails runs after it, also when the move fails.
 */
#include "clients/KlientMerge.h"

#include "clients/dmKl.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/dm.h"

#include "db/DbError.h"
#include "db/SavedWrite.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <exception>

QStringList MergeStatements(int target, int source)
{
    // Example: target 7 and source 3 give six statements, the first being "update History set
    // idCust=7 where idCust=3". No statement touches the Customer table.
    QStringList sql;
    for (const char* table : {"History", "Contacts", "Sales", "Sdelka", "Orders", "Dog"})
        sql << QString("update %1 set idCust=%2 where idCust=%3").arg(table).arg(target).arg(source);
    return sql;
}

void MergeClients(int target, int source)
{
    fw::Database& db = dm->db;
    fw::Query& q = dmKl->qryTemp;
    // current holds the statement being run so the error text can name it. It is cleared before
    // the commit, so a failing commit names no statement.
    QString current;
    db.startTransaction();
    try {
        for (const QString& sql : MergeStatements(target, source)) {
            current = sql;
            q.setSql({sql});
            q.execSql();
        }
        current.clear();
        db.commit();
    } catch (const fw::Error& e) {
        // A failing rollback is ignored so that the merge's own error is the one reported.
        try {
            if (db.inTransaction()) db.rollback();
        } catch (...) {
            // The engine drops an unfinished transaction with the attachment anyway.
        }
        const QString where = current.isEmpty() ? QString() : "Ошибка в операторе: " + current + "\r";
        throw fw::Error("Карточки не объединены, ничего не перенесено.\r" + where + e.message());
    } catch (...) {
        try {
            if (db.inTransaction()) db.rollback();
        } catch (...) {
        }
        throw;
    }
}

QString MergeSourceCaption(const QString& company)
{
    // Example: a 40-character name shows its first 30 characters followed by "...". Names of 30
    // characters or fewer are shown whole.
    if (company.size() <= 30) return "Откуда (" + company + ")";
    return "Откуда (" + company.left(30) + "...)";
}

QString MergeClientText(const QString& company, const QString& city, int idCust)
{
    // Example: "Alfa", " Moscow " and 12 give "Alfa (г. Moscow, код 12)". A blank city leaves out
    // the "г." part.
    const QString where = city.trimmed().isEmpty() ? QString() : "г. " + city.trimmed() + ", ";
    return company + " (" + where + "код " + QString::number(idCust) + ")";
}

QString MergeQuestion(const QString& source, const QString& target)
{
    return "Перенести Историю, Планы, Контактные лица, Товары, Сделки, Договора, Рассылку\r"
           "С карточки: \t" + source + "\r"
           "На карточку: \t" + target + " ?";
}

TKlientMerge::TKlientMerge(QAction* fromItem, QObject* parent) : QObject(parent), from_(fromItem)
{
    setObjectName("KlientMerge");
}

void TKlientMerge::FromClick()
{
    fw::Query& cust = dmKl->qryCust;
    if (!cust.active() || cust.isEmpty()) return;
    // A client typed but not saved has no key to be remembered by.
    PostIfInsert(cust);
    SourceId = cust.fieldByName("idCust").asInteger();
    SourceName = cust.fieldByName("Company").asString();
    SourceCity = cust.fieldByName("City").asString();
    from_->setText(MergeSourceCaption(SourceName));
}

void TKlientMerge::ToClick()
{
    fw::Query& cust = dmKl->qryCust;
    // A SourceId of 0 means no source has been chosen yet. The right is asked only once there is
    // something to merge.
    if (!cust.active() || cust.isEmpty() || SourceId == 0) return;
    if (!UserRights || !UserRights->IsGranted(CurrentUser->IdUser, 1031))
        throw fw::UserError("У Вас нет права объединять карточки!");
    PostIfInsert(cust);
    const int target = cust.fieldByName("idCust").asInteger();
    // Merging a card into itself is skipped without a message.
    if (target == SourceId) return;
    const QString source = MergeClientText(SourceName, SourceCity, SourceId);
    const QString targetText = MergeClientText(cust.fieldByName("Company").asString(),
                                               cust.fieldByName("City").asString(), target);
    if (!fw::dialogs().confirm(MergeQuestion(source, targetText))) return;
    // Pending edits of the card's details are written before their rows move.
    if (CloseDetails) CloseDetails();
    const QString done = "Карточки объединены.\rС карточки: \t" + source + "\rНа карточку: \t" + targetText;
    const fw::SavedWrite saved(dm->db, done);
    try {
        MergeClients(target, SourceId);
    } catch (...) {
        // The exception is held while OpenDetails restores the details closed above, then rethrown
        // as it was.
        const std::exception_ptr failed = std::current_exception();
        if (OpenDetails) OpenDetails();
        std::rethrow_exception(failed);
    }
    // On success the details are reopened in the SavedWrite refresh, and the same result text is
    // then shown to the user.
    saved.refresh([open = OpenDetails] {
        if (open) open();
    });
    fw::dialogs().information(done);
}
