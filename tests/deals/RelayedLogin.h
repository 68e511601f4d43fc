#pragma once

#include "clients/ClientFixture.h"
#include "testing/TcpProxy.h"
#include "support/schema/DatabaseTest.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Every dialog the program shows, answered as a user who wants the work done:
// Yes to every question but the overdue plans at opening, the name given to
// every input; whether to discard unwritten edits, as the test says.
class UserDialogs : public fw::Dialogs {
public:
    QStringList shown;
    QString input = "Группа";
    QList<bool> discard;   // the answers to "Отменить несохранённые изменения...", in turn

    void information(const QString& text, const QString&) override { shown << text; }
    void warning(const QString& text, const QString&) override { shown << text; }
    void error(const QString& text, const QString&) override { shown << text; }
    bool confirm(const QString& text, const QString&) override
    {
        shown << text;
        if (text.contains("несохранённые изменения")) {
            if (discard.isEmpty()) ADD_FAILURE() << "not expected: " << text.toStdString();
            return !discard.isEmpty() && discard.takeFirst();
        }
        return !text.startsWith("Проверить невыполненные планы?");
    }
    bool inputQuery(const QString&, const QString&, QString& value) override
    {
        value = input;
        return true;
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return input; }
    bool openFile(fw::FileDialog&) override { return false; }
    bool saveFile(fw::FileDialog&) override { return false; }
    bool pickItem(const QString&, const QStringList&, int& index) override
    {
        index = 0;
        return true;
    }
};

// Runs f on the next modal dialog of class D once its loop runs; a dialog f
// leaves open fails the test and is closed, so nothing waits.
template <class D>
void whenModal(std::function<void(D&)> f)
{
    QTimer::singleShot(0, [f = std::move(f)] {
        QPointer<D> d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) return;
        f(*d);
        if (d && d->isVisible()) {
            ADD_FAILURE() << d->metaObject()->className() << " stayed open";
            d->reject();
        }
    });
}

// A user holding every right, logged in to a server database through a relay
// that a test can cut (the server going away and coming back at once), with
// every dialog answered by UserDialogs.
class RelayedLoginTest : public LoggedInTest {
protected:
    void SetUp() override
    {
        LoggedInTest::SetUp();
        proxy = std::make_unique<testing_support::TcpProxy>(params());
        dm->db.disconnect();
        dm->db.setParams(testing_support::throughPort(params(), proxy->port()));
        dm->db.connect();
        for (int code = 1000; code <= 1056; ++code) UserRights->AddPravo(me.IdUser, code);
        previous = fw::setDialogs(&dialogs);
    }
    void TearDown() override
    {
        fw::setDialogs(previous);
        dm->db.disconnect();
        proxy.reset();
        LoggedInTest::TearDown();
    }
    // The server goes away and is back at once: the program finds its connection lost.
    void loseTheServer()
    {
        proxy->cut();
        proxy->restore();
    }
    int addClient(const QString& company)
    {
        const int id = db.executeProcedure("ID_CUST").asInt();
        db.execute("insert into Customer (idCust, idUser, company, DateCr, polzov, regpolzov) "
                   "values (:id, :u, :c, 'today', '-', '-')",
                   {{"id", id}, {"u", me.IdUser}, {"c", company}});
        return id;
    }
    int count(const QString& sql, const QList<QPair<QString, fw::Value>>& params = {})
    {
        return db.selectValue(sql, params).asInt();
    }

    std::unique_ptr<testing_support::TcpProxy> proxy;
    UserDialogs dialogs;
    fw::Dialogs* previous = nullptr;
};
