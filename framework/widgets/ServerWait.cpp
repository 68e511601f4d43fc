/*
 * Shows a "waiting for the database server" window from a separate helper process, since the
 * program's own waiting thread cannot paint. installServerWaitIndicator stores the helper's path
 * and the program title, keeps the frame of the focused window in a mutex-guarded Placement, and
 * installs a hook. When a wait starts, the hook launches the helper detached, passing the
 * program's pid, the time waited, the bound and that rectangle. When the wait ends, the hook sends
 * the helper SIGTERM. serverWaitMain is the helper's entry point: it centres a ServerWaitWindow
 * and updates it every half second until it is terminated or the program's pid disappears.
 */
#include "ServerWait.h"

#include "Dialogs.h"
#include "db/ServerWatch.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <csignal>
#include <mutex>
#include <unistd.h>

namespace fw {

ServerWaitWindow::ServerWaitWindow(const QString& title, int waitedMs, int boundMs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      boundMs_(boundMs)
{
    setObjectName("ServerWaitWindow");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel("Ожидание ответа сервера базы данных…", this);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    layout->addWidget(head);
    lblWaited_ = new QLabel(this);
    lblWaited_->setObjectName("lblWaited");
    lblWaited_->setWordWrap(true);
    layout->addWidget(lblWaited_);
    auto* busy = new QProgressBar(this);
    // A 0..0 range makes the bar an endless busy indicator rather than a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    setWaited(waitedMs);
    setFixedWidth(420);
}

void ServerWaitWindow::setWaited(int ms)
{
    // Seconds waited round down and the bound rounds up, so the stated limit is never earlier than
    // the real one: boundMs 12500 reads as 13 s.
    lblWaited_->setText(QString("Прошло %1 с. Если сервер недоступен, программа скажет об этом не позже чем через "
                                "%2 с после начала ожидания; введённые данные останутся в окне.")
                            .arg(ms / 1000)
                            .arg((boundMs_ + 999) / 1000));
}

namespace {

// Where the program's active window is, kept on its own thread for the watch's.
struct Placement {
    // Guards every field: follow writes over from the GUI thread, and the waiting hook reads all
    // of them under the same lock.
    std::mutex m;
    QRect over;
    QString helper;
    QString title;
    // Zero means no helper runs; the hook uses it both to refuse a second helper and to know which
    // process to terminate.
    qint64 pid = 0;    // the helper's, while it shows
};

Placement& placement()
{
    static Placement p;
    return p;
}

void follow(QWindow* w)
{
    // Connections to the window followed before; they are dropped first so that only the newest
    // focus window updates over. The four slots match the four geometry signals.
    static QMetaObject::Connection moved[4];
    for (auto& c : moved) QObject::disconnect(c);
    // For a null window the old connections are still dropped, and over keeps its last value.
    if (!w) return;
    const auto keep = [w] {
        std::lock_guard lock(placement().m);
        placement().over = w->frameGeometry();
    };
    // Takes the geometry at once, not only at the window's next move or resize.
    keep();
    moved[0] = QObject::connect(w, &QWindow::xChanged, keep);
    moved[1] = QObject::connect(w, &QWindow::yChanged, keep);
    moved[2] = QObject::connect(w, &QWindow::widthChanged, keep);
    moved[3] = QObject::connect(w, &QWindow::heightChanged, keep);
}

} // namespace

void installServerWaitIndicator()
{
    {
        std::lock_guard lock(placement().m);
        placement().helper = QCoreApplication::applicationDirPath() + "/brontal-wait";
        placement().title = applicationTitle();
    }
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* w) {
        if (w) follow(w);
    });
    setServerWaitingHook([](bool waiting) {
        Placement& p = placement();
        std::lock_guard lock(p.m);
        if (!waiting) {
            // Ending the wait terminates the helper; the pid is reset so that the next wait starts
            // a fresh helper.
            if (p.pid > 0) ::kill(pid_t(p.pid), SIGTERM);
            p.pid = 0;
            return;
        }
        // At most one helper at a time; with no executable helper beside the program, nothing is
        // shown.
        if (p.pid > 0 || !QFileInfo(p.helper).isExecutable()) return;
        const ServerWaitTimes t = serverWaitTimes();
        QStringList args{"--pid", QString::number(QCoreApplication::applicationPid()), "--waited",
                         QString::number(t.showAfterMs), "--bound", QString::number(t.boundMs), "--title", p.title};
        // Without a known window rectangle the helper falls back to the primary screen.
        if (p.over.isValid())
            args << "--over"
                 << QString("%1,%2,%3,%4").arg(p.over.x()).arg(p.over.y()).arg(p.over.width()).arg(p.over.height());
        QProcess::startDetached(p.helper, args, {}, &p.pid);
    });
}

int serverWaitMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pid("pid", "", "P"), waited("waited", "", "MS"), bound("bound", "", "MS"),
        title("title", "", "T"), over("over", "", "X,Y,W,H");
    parser.addOptions({pid, waited, bound, title, over});
    parser.process(app);
    // A missing or non-numeric --pid gives 0, which makes the first tick quit the helper.
    const pid_t program = pid_t(parser.value(pid).toLongLong());

    QElapsedTimer clock;
    clock.start();
    const int before = parser.value(waited).toInt();
    ServerWaitWindow window(parser.value(title), before, parser.value(bound).toInt());
    window.adjustSize();
    const QStringList r = parser.value(over).split(',');
    // Anything but exactly four comma-separated parts gives an invalid rect, and the primary
    // screen is used instead.
    QRect area = r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
    if (!area.isValid() && app.primaryScreen()) area = app.primaryScreen()->availableGeometry();
    // adjustSize above has already given the window its real size, so centring uses its true
    // dimensions.
    QRect placed(QPoint(), window.size());
    placed.moveCenter(area.center());
    window.move(placed.topLeft());
    window.show();

    QTimer tick;
    // kill with signal 0 sends nothing; it only tests whether the pid can be signalled. A nonzero
    // result means the program is gone.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Ends with the program, should the program end without a word.
        if (program <= 0 || ::kill(program, 0) != 0) app.quit();
        // The count goes on from the launch value: --waited 3000 plus 4500 ms elapsed shows 7 s.
        window.setWaited(before + int(clock.elapsed()));
    });
    tick.start(500);
    return app.exec();
}

} // namespace fw
