#pragma once

#include "db/DbError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace testing_support {

// The message f is refused with: an error's text, "abort" for a silent abort,
// empty when f goes through.
template <class F>
QString refusal(F f)
{
    try {
        f();
    } catch (const fw::Error& e) {
        return e.message();
    } catch (const fw::Abort&) {
        return "abort";
    }
    return "";
}

// A window's answers to a data module's questions, in turn (No once they run
// out), as the module's Ask; every question asked is added to asked.
inline std::function<bool(const QString&)> answering(QList<bool> answers, QStringList& asked)
{
    return [answers, &asked](const QString& question) mutable {
        asked << question;
        return !answers.isEmpty() && answers.takeFirst();
    };
}

} // namespace testing_support
