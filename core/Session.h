#pragma once

#include "core/Users.h"

#include <QObject>
#include <QPointer>
#include <concepts>
#include <memory>

namespace fw {
class DataSource;
class Query;
}

// The client data module's sets that the deal windows work with, filled in by the module while it
// exists (all null otherwise): the clients window's selection, whose current row is the current
// client, and that client's contracts and history.
struct TKlientSets {
    fw::Query* qryCust = nullptr;
    fw::Query* qryDog = nullptr;
    fw::DataSource* dsDog = nullptr;
    fw::Query* qryHist = nullptr;
};

// What lives for one login, in one object: the user, the rights, the module
// windows with their dialogs and the data modules. The program holds one
// session at a time: the login begins it once a user is identified and ends it
// when the next login starts and when the main window goes (a test begins and
// ends its own). The names the program knows these things by (CurrentUser,
// UserRights, fmKlient, dmKl...) are accessors with no state of their own
// (TSessionPtr, TSessionValue below), so nothing of a login is reachable once
// it has ended.
//
// Owners: the session owns the rights and the deal data module, which the deal
// card and the group operations create on first need and the clients window
// frees. A module window belongs to the main window's work area and owns its
// data module; the login closes every module window before it ends the session.
// A dialog belongs to whoever shows it.
//
// Lives for the program, not for a login: the main window and the splash, dm
// with the connection (which every login closes and opens again), the settings
// row and the lookup lists, dmUsers, the SQL editor window, the process-wide
// date formats and keyboard flags, the client library with the list of attached
// users, and the accounting plug-in's folder.
class TSession : public QObject {
public:
    // The session of the user logged in; nullptr while nobody is.
    static TSession* current();
    // The current session; there must be one (a program error aborts otherwise).
    static TSession& required();
    // Ends the current session, if any, and begins an empty one.
    static TSession& begin();
    // Ends the current session, if any.
    static void end();

    TUserRecord CurrentUser;
    std::unique_ptr<TUsers> UserRights;
    bool SendingMail = false;
    TKlientSets KlientSets;

    // Module windows while they are open.
    QPointer<QObject> fmKlient, fmMSdelka, fmZakaz, fmReport, fmImport, fmSetupList, fmSettings, fmUsers;
    // Dialogs of the modules while they exist.
    QPointer<QObject> fmSelectItem, fmPlan, fmReg, fmDog, fmSegmentFind, fmExpKlDetal, fmCustomFields,
        fmCustomFieldsEdit, fmGrOperProc, fmBudil, fmSdelka, fmSdTovar, fmSdOplata, fmSdelkaEnd, fmExportTo,
        fmExportConCount;
    // Data modules while they exist; dmKlSd is a child of the session.
    QPointer<QObject> dmKl, dmKlSd, dmZakaz, dmRep;

private:
    TSession() = default;
    ~TSession() override;
};

// A global name of the login (dmKl, fmKlient, UserRights): a pointer member of
// the current session, read as nil without one. Setting it needs a session,
// clearing it does not.
template <class T, class Slot = QPointer<QObject>>
class TSessionPtr {
public:
    constexpr explicit TSessionPtr(Slot TSession::*slot) : slot_(slot) {}

    T* data() const
    {
        const TSession* s = TSession::current();
        return s ? get(s->*slot_) : nullptr;
    }
    operator T*() const { return data(); }
    T* operator->() const { return data(); }
    // Also where T is only declared.
    bool isNull() const
    {
        const TSession* s = TSession::current();
        return !s || !(s->*slot_);
    }
    const TSessionPtr& operator=(T* value) const
    {
        if (TSession* s = value ? &TSession::required() : TSession::current()) set(s->*slot_, value);
        return *this;
    }

private:
    static T* get(const QPointer<QObject>& p) { return static_cast<T*>(p.data()); }
    static T* get(const std::unique_ptr<T>& p) { return p.get(); }
    static void set(QPointer<QObject>& p, T* value) { p = value; }
    static void set(std::unique_ptr<T>& p, T* value) { p.reset(value); }

    Slot TSession::*slot_;
};

// A global value of the login (CurrentUser, SendingMail): a member of the
// current session, read as an empty value without one. Setting it needs a
// session, unless it is set back to empty.
template <class T>
class TSessionValue {
public:
    constexpr explicit TSessionValue(T TSession::*slot) : slot_(slot) {}

    const T& get() const
    {
        static const T none{};
        const TSession* s = TSession::current();
        return s ? s->*slot_ : none;
    }
    operator const T&() const { return get(); }
    const T* operator->() const { return &get(); }
    const TSessionValue& operator=(const T& value) const
    {
        if constexpr (std::equality_comparable<T>) {
            if (!TSession::current() && value == T{}) return *this;
        }
        TSession::required().*slot_ = value;
        return *this;
    }

private:
    T TSession::*slot_;
};

inline constexpr TSessionValue<TUserRecord> CurrentUser{&TSession::CurrentUser};
inline constexpr TSessionPtr<TUsers, std::unique_ptr<TUsers>> UserRights{&TSession::UserRights};
