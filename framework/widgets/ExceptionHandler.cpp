#include "ExceptionHandler.h"

#include "Dialogs.h"
#include "FieldLabels.h"
#include "TypeAhead.h"
#include "db/DataSet.h"
#include "db/Database.h"
#include "db/DbError.h"
#include "db/SavedWrite.h"

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace fw {

bool offerReconnect(const QString& text)
{
    // One offer at a time: whatever else finds the connection lost while it is
    // open (a window coming back to the front) is answered by it.
    static bool asking = false;
    if (asking) return false;
    asking = true;
    bool reconnected = false;
    try {
        if (dialogs().confirm(text + "\n\nПодключиться к серверу заново?", applicationTitle())) {
            Database::reconnectLost();
            reconnected = true;
        }
    } catch (...) {
        asking = false;
        // The server is still away: say so and let the user try again later.
        showException(std::current_exception());
        return false;
    }
    asking = false;
    return reconnected;
}

namespace {

// A conflict with another user's change: the message names the columns with
// both values, and the user may re-read the row to see what is stored now.
void offerReload(DataSet& ds, const QString& message)
{
    if (!dialogs().confirm(message + "\n\nОбновить запись? Ваши изменения будут отменены, "
                                     "и в окне будут данные, сохраненные другим пользователем.",
                           applicationTitle()))
        return;
    try {
        ds.cancel();
        ds.refreshRecord();
    } catch (...) {
        showException(std::current_exception());
    }
}

// The columns of a conflict named as the window the user works in names them.
QList<ConflictField> shownFields(const ConflictError& err)
{
    QList<ConflictField> fields = err.fields();
    if (auto* ds = qobject_cast<DataSet*>(err.dataSet()))
        for (ConflictField& f : fields)
            if (!f.name.isEmpty()) f.label = fieldCaption(*ds, f.name);
    return fields;
}

// A refused character named by the field it was typed into: the field of the
// row being written, else the control of the window whose text holds it (a
// search value). That control gets the focus back, so the user can mend it.
QString codePageText(const CodePageError& err, QPointer<QWidget>& control)
{
    if (auto* ds = qobject_cast<DataSet*>(err.dataSet()); ds && !err.fieldName().isEmpty())
        return err.relabelled(fieldCaption(*ds, err.fieldName())).message();
    if (!err.label().isEmpty()) return err.message();
    control = controlHoldingText(err.text().mid(err.position(), err.text().at(err.position()).isHighSurrogate() ? 2 : 1));
    const QString caption = controlCaption(control);
    return caption.isEmpty() ? err.message() : err.relabelled(caption).message();
}

} // namespace

QString messageText(std::exception_ptr e, QPointer<QWidget>* control)
{
    QPointer<QWidget> unused;
    QPointer<QWidget>& focus = control ? *control : unused;
    try {
        std::rethrow_exception(e);
    } catch (const Abort&) {
        return {};
    } catch (const CodePageError& err) {
        return err.position() >= 0 && err.position() < err.text().size() ? codePageText(err, focus) : err.message();
    } catch (const RefreshError& err) {
        return err.message();
    } catch (const DbError& err) {
        return err.shownText();
    } catch (const ConflictError& err) {
        return err.fields().isEmpty() ? err.message() : ConflictError::describe(shownFields(err));
    } catch (const Error& err) {
        return err.message();
    } catch (const std::exception& err) {
        return InternalError(QString::fromUtf8(err.what())).message();
    } catch (...) {
        return InternalError("an exception of an unknown type").message();
    }
}

void showException(std::exception_ptr e)
{
    if (!e)
        return;
    QPointer<QWidget> control;
    const QString text = messageText(e, &control);
    // What the user may do about it, besides being told.
    try {
        std::rethrow_exception(e);
    } catch (const Abort&) {
        return;
    } catch (const RefreshError& err) {
        if (err.connectionLost()) {
            // Connected again, the window reads its lists again.
            if (offerReconnect(text) && err.reread()) {
                const std::function<void()> reread = err.reread();
                const QString done = err.done();
                runGuarded([&] {
                    try {
                        reread();
                    } catch (...) {
                        rethrowRefreshFailed(done, reread);
                    }
                });
            }
            return;
        }
    } catch (const DbError& err) {
        if (err.kind() == DbErrorKind::ConnectionLost) {
            offerReconnect(text);
            return;
        }
    } catch (const ConflictError& err) {
        auto* ds = qobject_cast<DataSet*>(err.dataSet());
        if (ds && !err.fields().isEmpty() && ds->state() == DataSetState::Edit) {
            offerReload(*ds, text);
            return;
        }
    } catch (...) {
    }
    try {
        dialogs().error(text, applicationTitle());
        if (control && control->isVisible()) control->setFocus(Qt::OtherFocusReason);
    } catch (...) {
        // Nothing more can be shown; the program goes on.
    }
}

bool runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const RefreshError&) {
        // Done: only what the windows show could not be brought up to date.
        showException(std::current_exception());
        return true;
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

bool ownerTookKey(QKeyEvent* e, const std::function<void(bool* handled)>& emitKeyDown)
{
    bool handled = false;
    runGuarded([&] { emitKeyDown(&handled); });
    if (handled) e->accept();
    return handled;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    fitDialogTitles();
    installDialogKeys();
    // Plain lists and combos search with Qt's own type-ahead: give it the program's pace.
    setKeyboardInputInterval(TypeAhead::Pace);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

} // namespace fw
