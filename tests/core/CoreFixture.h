#pragma once

#include "core/dm.h"
#include "core/Session.h"
#include "core/dmUsers.h"
#include "support/schema/DatabaseTest.h"

// A fresh database per suite; dm connected to it and the users data module
// for each test, as the program has them after the login's connect, and a
// session for the login's state (nobody in it until a test puts a user there).
class CoreDatabaseTest : public testing_support::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        dm = new Tdm;
        dm->db.beforeConnect = nullptr;   // no BR.INI: the test's database
        dm->db.setParams(params());
        dm->db.connect();
        dmUsers = new TdmUsers;
        TSession::begin();
    }
    void TearDown() override
    {
        TSession::end();
        delete dmUsers;
        delete dm;
        DatabaseTest::TearDown();
    }
};

// The login's session, for a fixture with a connection of its own.
struct LoginSession {
    LoginSession() { TSession::begin(); }
    ~LoginSession() { TSession::end(); }
    LoginSession(const LoginSession&) = delete;
    LoginSession& operator=(const LoginSession&) = delete;
};
