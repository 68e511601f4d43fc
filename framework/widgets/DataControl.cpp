#include "DataControl.h"

#include "ExceptionHandler.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace fw {

bool DataControl::startTextChange(const std::function<QString()>& text,
                                  const std::function<void(const QString&)>& setText)
{
    if (link_.editing()) return true;
    const QString typed = text();
    if (!link_.tryEdit()) {
        if (link_.onDataChange) link_.onDataChange();
        return false;
    }
    // Editing an empty data set inserts a row, which shows its defaults.
    if (text() != typed) setText(typed);
    return true;
}

bool DataControl::noteChange(bool now) const
{
    link_.setModified();
    return !now || runGuarded([this] { link_.updateRecord(); });
}

bool DataControl::writeOnExit(const std::function<void()>& selectText, const std::function<void()>& check,
                              const std::function<void(std::exception_ptr)>& report) const
{
    try {
        if (check) check();
        link_.updateRecord();
        return true;
    } catch (...) {
        selectText();
        if (report) report(std::current_exception());
        else showException(std::current_exception());
        // The focus change that made the control leave may still be under way.
        QPointer<QWidget> control(control_);
        QTimer::singleShot(0, control_, [control] {
            if (control) control->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }
}

} // namespace fw
