#pragma once

#include <QRect>
#include <QWidget>

class QLabel;

namespace fw {

// The small window that tells the user the program waits for the database
// server, and how long it has waited.
class ServerWaitWindow : public QWidget {
    Q_OBJECT
public:
    // waitedMs: how long the wait has lasted when the window comes; boundMs: by
    // when an unreachable server is told.
    ServerWaitWindow(const QString& title, int waitedMs, int boundMs, QWidget* parent = nullptr);
    void setWaited(int ms);

private:
    QLabel* lblWaited_;
    int boundMs_;
};

// While the thread that calls this (the program's own) waits for a server,
// after a moment the wait window is shown. That thread is held inside the
// client library and cannot paint, so the window is shown by a helper program
// ("brontal-wait", next to the program) that the watch starts and ends; the
// program's windows stay untouched meanwhile. Without the helper nothing is shown.
void installServerWaitIndicator();

// main() of the helper: "--pid P --waited MS --bound MS --title T [--over X,Y,W,H]".
// It ends with the wait (ended by the program) or with the program.
int serverWaitMain(int argc, char** argv);

} // namespace fw
