#include "core/Session.h"

#include <QtGlobal>

namespace {

TSession* session = nullptr;

} // namespace

TSession* TSession::current()
{
    return session;
}

TSession& TSession::required()
{
    if (!session) qFatal("Brontal: the login's state is used while nobody is logged in");
    return *session;
}

TSession& TSession::begin()
{
    end();
    session = new TSession;
    return *session;
}

void TSession::end()
{
    delete session;
}

TSession::~TSession()
{
    // Its data modules go while the user and the rights their handlers read are still there.
    delete dmKlSd.data();
    qDeleteAll(children());
    UserRights.reset();
    session = nullptr;
}
