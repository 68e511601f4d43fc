/*
 * Keeps the one table of module hooks, reads the client sets from the session, and opens a client
 * card through GoToKar, warning when it cannot.
 */
#include "ModuleWindows.h"

#include "widgets/Dialogs.h"

TModuleWindows& ModuleWindows()
{
    static TModuleWindows hooks;
    return hooks;
}

const TKlientSets& KlientSets()
{
    return TSessionValue<TKlientSets>(&TSession::KlientSets).get();
}

bool GoToKarFromList(int idCust, int idRecord, int idContacts, const QString& page)
{
    TModuleWindows& m = ModuleWindows();
    if (fmKlient.isNull() || !m.GoToKar) {
        fw::dialogs().warning("Модуль Клиенты не открыт!");
        return false;
    }
    return m.GoToKar(idCust, idRecord, idContacts, page);
}
