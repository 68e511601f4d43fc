/*
 * Tests for the dialogs service and its Qt boxes. A ScriptedDialogs replaces the installed dialogs
 * for as long as it lives: it answers each call from a queue of expected steps and reports any
 * surprise through a failure handler. runGuarded and guarded turn exceptions into error boxes.
 * QtDialogs shows real Qt windows, and because each call blocks in a modal loop, whenShown arms a
 * polling timer beforehand to act on the box from inside that loop. The generated tests use
 * fixed-seed mt19937 streams, so each run builds the same random pages, messages and hint places,
 * and they check layout rules against the screen area.
 */
#include "db/DbError.h"
#include "support/Printers.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"
#include "widgets/ScriptedDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <random>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTextBlock>
#include <QTextLayout>
#include <QScrollBar>
#include <cmath>
#include <gtest/gtest.h>

using namespace fw;
using Kind = Dialogs::Kind;

namespace {

// Every ScriptedDialogs of this program fails the running test on a surprise.
const bool handlerInstalled = [] {
    // Runs during static initialisation, before any test. The bool exists only so the lambda can
    // run at namespace scope. ADD_FAILURE records a non-fatal failure, so the test goes on after a
    // surprise.
    ScriptedDialogs::setDefaultFailureHandler([](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    return true;
}();

// Runs act on the modal dialog of type T as soon as it is shown.
template <class T>
void whenShown(std::function<void(T*)> act)
{
    // The timer is made before the caller enters the modal call that blocks until the dialog
    // closes. It fires inside that nested event loop every 10 ms and keeps polling until a modal
    // widget of type T is active.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // qobject_cast yields null while no modal widget is up or while it is of another type, so
        // polling goes on. The timer stops before act runs, so a dialog that act itself opens is
        // not handled a second time.
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            // act runs inside the modal loop; closing the dialog there is what lets the caller's
            // blocking call return.
            act(w);
        }
    });
    timer->start(10);
}

// Collects the captions in the order buttons() gives them; the tests compare that whole list.
QStringList buttonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts.append(b->text());
    return texts;
}

} // namespace

TEST(ScriptedDialogs, AnswersTheScriptInOrder)
{
    ScriptedDialogs d;
    // Seven steps are queued. Each call on dialogs() takes the next step when its kind (and text,
    // where given) matches, and returns the scripted answer. expectInputBox(nullopt) acts as a
    // cancel, so inputBox returns its default "Старая". expectOpenFile's 2 becomes filterIndex. An
    // empty expectSaveFile picks nothing, so saveFile returns false.
    d.expectConfirm(true, "Удалить?")
        .expectInputQuery(QString("Новая"), "Название")
        .expectInputBox(std::nullopt)
        .expectOpenFile({"/tmp/a.txt", "/tmp/b.txt"}, 2)
        .expectSaveFile({})
        .expectPickItem(1)
        .expectInformation();

    EXPECT_TRUE(dialogs().confirm("Удалить?"));
    QString name;
    EXPECT_TRUE(dialogs().inputQuery("Новая группа", "Название", name));
    EXPECT_EQ(name, "Новая");
    EXPECT_EQ(dialogs().inputBox("Изменение названия группы", "Название", "Старая"), "Старая");
    FileDialog open{"Файл", "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*"};
    open.multiSelect = true;
    EXPECT_TRUE(dialogs().openFile(open));
    EXPECT_EQ(open.files, (QStringList{"/tmp/a.txt", "/tmp/b.txt"}));
    // fileName takes the first of the chosen files.
    EXPECT_EQ(open.fileName, "/tmp/a.txt");
    EXPECT_EQ(open.filterIndex, 2);
    FileDialog save;
    save.fileName = "Table";
    EXPECT_FALSE(dialogs().saveFile(save));
    // A cancelled save leaves the preset name as it was.
    EXPECT_EQ(save.fileName, "Table");
    int index = -1;
    EXPECT_TRUE(dialogs().pickItem("Отдел", {"Продажи", "Склад"}, index));
    EXPECT_EQ(index, 1);
    dialogs().information("Экспорт успешно завершен.", "Экспорт");

    EXPECT_EQ(d.pending(), 0);
    ASSERT_EQ(d.shown().size(), 7);
    // A confirm called without a title is recorded with the application title. The pickItem step
    // records its items joined by newlines as its text.
    EXPECT_EQ(d.shown()[0].title, "Brontal");
    EXPECT_EQ(d.shown()[5].text, "Продажи\nСклад");
    EXPECT_EQ(d.shown()[6].kind, Kind::Information);
    EXPECT_EQ(d.shown()[6].title, "Экспорт");
}

TEST(ScriptedDialogs, UnexpectedDialogFailsAndAnswersNo)
{
    QStringList failures;
    {
        ScriptedDialogs d;
        // A handler set on the instance replaces the default one, so the failures are collected
        // here instead of failing the test.
        d.setFailureHandler([&](const QString& m) { failures.append(m); });
        // With an empty script this confirm is a surprise: it is answered false and reported as
        // failure 0. The inputQuery that follows is failure 1 and leaves v untouched.
        EXPECT_FALSE(dialogs().confirm("Войти под другим именем?"));
        QString v = "x";
        EXPECT_FALSE(dialogs().inputQuery("c", "p", v));
        EXPECT_EQ(v, "x");
        d.expectWarning("Договор не найден!");
        // Failure 2. The unmatched warning step and the confirm step then stay pending, and the
        // destructor reports them as failures 3 and 4. That gives five failures in all, while
        // shown already holds the three calls made.
        dialogs().warning("Сделка не найдена!");   // wrong text: the step stays
        d.expectConfirm(true);
        EXPECT_EQ(d.pending(), 2);
        EXPECT_EQ(d.shown().size(), 3);
    }   // two steps never shown
    // Failures 3 and 4 exist only once d has gone out of scope, which is why the check comes after
    // the block.
    ASSERT_EQ(failures.size(), 5);
    EXPECT_TRUE(failures[0].contains("Войти под другим именем?"));
    EXPECT_TRUE(failures[2].contains("Сделка не найдена!"));
    EXPECT_TRUE(failures[3].contains("Договор не найден!"));
}

TEST(ScriptedDialogs, InstallsItselfForItsLifetime)
{
    // Instances nest like a stack: each one installs itself on construction and puts back the
    // previous one on destruction. Outside them all, dialogs() is a QtDialogs.
    Dialogs* before = &dialogs();
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            EXPECT_EQ(&dialogs(), &inner);
        }
        EXPECT_EQ(&dialogs(), &outer);
    }
    EXPECT_EQ(&dialogs(), before);
    EXPECT_NE(dynamic_cast<QtDialogs*>(before), nullptr);
}

TEST(ExceptionHandler, ShowsOurErrorsTitledWithTheApplicationAndNothingForAbort)
{
    // The three steps match, in order: the DbError text shown as it is, the runtime_error wrapped
    // in the internal-error wording, and the UserError thrown from the signal, whose text is left
    // open. An Abort shows nothing and takes no step.
    ScriptedDialogs d;
    // Any other exception is the program's own fault, told as such with its text below.
    d.expectError("violation of PRIMARY or UNIQUE KEY constraint")
        .expectError("Внутренняя ошибка программы: действие не выполнено.\n\nПодробности: bad_alloc-like")
        .expectError();

    // runGuarded returns false whenever the action threw, Abort included, and true only when it
    // ran to the end.
    EXPECT_FALSE(runGuarded([] { throw DbError("violation of PRIMARY or UNIQUE KEY constraint", -803, 335544665); }));
    EXPECT_FALSE(runGuarded([] { throw Abort(); }));
    EXPECT_FALSE(runGuarded([] { throw std::runtime_error("bad_alloc-like"); }));
    EXPECT_TRUE(runGuarded([] {}));

    // Handlers connected to signals, with and without arguments.
    QObject o;
    // guarded wraps a slot, with or without arguments, so that its exception is shown the way
    // runGuarded shows one.
    QObject::connect(&o, &QObject::objectNameChanged, guarded([](const QString& n) { throw UserError(n); }));
    o.setObjectName("Вы не можете связывать чужую запись!");
    // A zero-delay single shot runs only when events are processed, hence the processEvents call.
    // Its Abort adds no box.
    QTimer::singleShot(0, guarded([] { throw Abort(); }));
    QCoreApplication::processEvents();

    // The three boxes come from the DbError, the runtime_error and the UserError raised by the
    // signal, in that order.
    ASSERT_EQ(d.shown().size(), 3);
    for (const auto& s : d.shown()) {
        EXPECT_EQ(s.kind, Kind::Error);
        EXPECT_EQ(s.title, "Brontal");
    }
    EXPECT_EQ(d.shown()[2].text, "Вы не можете связывать чужую запись!");
}

TEST(QtDialogs, OldFiltersBecomeQtNameFilters)
{
    // Old filters alternate a description and patterns, separated by |. Each pair becomes
    // "description (patterns)", *.* becomes *, and ; becomes a space. A pattern already written in
    // the description is not repeated, so "Все файлы (*.*)" becomes "Все файлы (*)".
    EXPECT_EQ(qtNameFilters("Text files|*.txt|All|*.*"), (QStringList{"Text files (*.txt)", "All (*)"}));
    EXPECT_EQ(qtNameFilters("Все файлы (*.*)|*.*|Текстовые файлы (*.txt)|*.txt"),
              (QStringList{"Все файлы (*)", "Текстовые файлы (*.txt)"}));
    EXPECT_EQ(qtNameFilters("Pictures|*.bmp;*.wmf|br.ini|br.ini"),
              (QStringList{"Pictures (*.bmp *.wmf)", "br.ini (br.ini)"}));
    // An empty filter string gives no filters at all.
    EXPECT_TRUE(qtNameFilters("").isEmpty());
}

TEST(QtDialogs, RussianButtonsAndAnswers)
{
    QtDialogs qt;
    QStringList texts;
    QString title;
    // Armed before confirm, since confirm does not return until the box is closed. Escape answers
    // no.
    whenShown<QMessageBox>([&](QMessageBox* box) {
        texts = buttonTexts(box);
        title = box->windowTitle();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_FALSE(qt.confirm("Удалить?"));
    EXPECT_EQ(texts, (QStringList{"Да", "Нет"}));
    EXPECT_EQ(title, "Brontal");

    // The button is found by its caption, since the box's captions are Russian texts.
    whenShown<QMessageBox>([](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Да")
                b->click();
    });
    EXPECT_TRUE(qt.confirm("Удалить?"));

    whenShown<QMessageBox>([&](QMessageBox* box) {
        texts = buttonTexts(box);
        title = box->windowTitle();
        // An error box has a single OK button, which is also the default button.
        box->defaultButton()->click();
    });
    qt.error("Ошибка идентификации!");
    EXPECT_EQ(texts, QStringList{"OK"});
    EXPECT_EQ(title, "Brontal");

    whenShown<QInputDialog>([](QInputDialog* dlg) {
        dlg->setTextValue("Новая группа");
        dlg->accept();
    });
    QString v;
    EXPECT_TRUE(qt.inputQuery("Новая группа", "Название", v));
    EXPECT_EQ(v, "Новая группа");

    // Escape cancels the dialog, so inputBox returns its default even though the edit's text was
    // changed.
    whenShown<QInputDialog>([](QInputDialog* dlg) {
        dlg->setTextValue("changed");
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(qt.inputBox("Изменение", "Название", "Старая"), "Старая");
}

TEST(QtDialogs, ALongWordIsWrappedWithinTheScreenAndCanBeCopied)
{
    QtDialogs qt;
    // One 255-character word with no space in it: 3 + 120 + 1 + 131. The box cannot wrap it at a
    // space, yet it must stay within the screen.
    const QString number = "СФ-" + QString(120, QChar('7')) + "X" + QString(131, QChar('1'));
    // The bare \r is expected to show as a line break, the same as \n.
    const QString text = "Номер \"" + number + "\" длиннее 20 знаков!\rЗапишите номер вручную.";
    int boxWidth = 0, screenWidth = 0, shownHeight = 0, textHeight = 0;
    QString shown, copied;
    bool selectable = false;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        QApplication::processEvents();
        boxWidth = box->frameGeometry().width();
        screenWidth = box->screen()->availableGeometry().width();
        EXPECT_TRUE(box->grab().save("/tmp/widgets-long-message.png"));
        // The message is looked up by its object name. If it is absent, shown and copied stay
        // empty and the checks after the call fail.
        if (auto* t = box->findChild<QTextEdit*>("msgText")) {
            shown = t->toPlainText();
            selectable = t->textInteractionFlags() & Qt::TextSelectableByMouse;
            shownHeight = t->viewport()->height();
            textHeight = int(t->document()->size().height());
            // The copy goes through the system clipboard, which is then read back.
            t->selectAll();
            t->copy();
            copied = QApplication::clipboard()->text();
        }
        box->defaultButton()->click();
    });
    qt.error(text);
    EXPECT_LE(boxWidth, screenWidth);
    // The whole text is there, line breaks as lines, the number unbroken, and nothing cut off below.
    EXPECT_EQ(shown, "Номер \"" + number + "\" длиннее 20 знаков!\nЗапишите номер вручную.");
    EXPECT_TRUE(selectable);
    EXPECT_TRUE(copied.contains(number));
    // A viewport at least as tall as the document means no line is cut off at the bottom.
    EXPECT_GE(shownHeight, textHeight);

    // A short message keeps a box of its own size.
    whenShown<QMessageBox>([&](QMessageBox* box) {
        QApplication::processEvents();
        boxWidth = box->width();
        box->defaultButton()->click();
    });
    EXPECT_TRUE(qt.confirm("Удалить?"));
    EXPECT_LT(boxWidth, screenWidth / 2);
}

// A title is never cut by the title bar, and a short text never wraps behind a
// scroll bar, whatever the font: the boxes and dialogs of the dialogs service,
// and every dialog shown once fitDialogTitles is in place.
TEST(QtDialogs, TitlesAndTextsAreShownWhole)
{
    // Called once before any box is shown, so every dialog in the loop is shown with it in place.
    fitDialogTitles();
    QtDialogs qt;
    // The application font is saved here and restored after the loop, so later tests see the
    // original font. An ASSERT inside a whenShown lambda returns only from that lambda.
    const QFont kept = QApplication::font();
    for (int points : {8, 10, 13}) {
        QFont f = kept;
        f.setPointSize(points);
        QApplication::setFont(f);
        const QString done = "Процесс конвертации успешно завершен.";
        bool scrolls = true, grownScrolls = true, fitsOneLine = false;
        int shownHeight = 0, textHeight = 0, lines = 0, grownHeight = 0, grownText = 0;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            QApplication::processEvents();
            auto* t = box->findChild<QTextEdit*>("msgText");
            ASSERT_NE(t, nullptr);
            scrolls = t->verticalScrollBar()->isVisible();
            shownHeight = t->viewport()->height();
            textHeight = int(t->document()->size().height());
            lines = t->document()->firstBlock().layout()->lineCount();
            // The check below treats this as the width at which the text would wrap. On a screen
            // 1920 wide it is 500, on one 800 wide it is 400. A single line is expected only when
            // the text is more than 20 px narrower than that width.
            const int wraps = std::min(box->screen()->availableGeometry().width() / 2, 500);
            fitsOneLine = QFontMetrics(t->font(), t->viewport()).horizontalAdvance(done) < wraps - 20;
            box->grab().save(QString("/tmp/widgets-done-message-%1.png").arg(points));
            // Laid out larger than it was measured, as the desktop's fonts may do: the box grows.
            QFont larger = t->font();
            // Doubling the font after the box was laid out mimics a desktop whose fonts render
            // larger than measured. qWaitFor waits up to 2 s for the box to grow; its result is
            // ignored because the checks after it test the same thing.
            larger.setPointSize(larger.pointSize() * 2);
            t->setFont(larger);
            (void)QTest::qWaitFor([t] {
                return !t->verticalScrollBar()->isVisible()
                    && t->viewport()->height() >= int(t->document()->size().height());
            }, 2000);
            grownScrolls = t->verticalScrollBar()->isVisible();
            grownHeight = t->viewport()->height();
            grownText = int(t->document()->size().height());
            box->defaultButton()->click();
        });
        qt.information(done, "Конвертер 17");
        EXPECT_FALSE(scrolls) << points;
        EXPECT_GE(shownHeight, textHeight) << points;
        if (fitsOneLine) {
            EXPECT_EQ(lines, 1) << points;
        }
        EXPECT_FALSE(grownScrolls) << points;
        EXPECT_GE(grownHeight, grownText) << points;

        const QString user = "Пользователь \"Константинопольский-Преображенский Виктор\"";
        int width = 0;
        whenShown<QInputDialog>([&](QInputDialog* dlg) {
            QApplication::processEvents();
            width = dlg->width();
            dlg->reject();
        });
        QString pass;
        qt.inputQuery(user, "Новый пароль", pass);
        // The input dialog must be at least as wide as its title needs, capped at the width of the
        // primary screen.
        EXPECT_GE(width, std::min(windowTitleWidth(user), QApplication::primaryScreen()->availableGeometry().width()))
            << points;

        const QString otdel = "Отдел для польз. \"Константинопольский-Преображенский Виктор\"";
        // Only the pickItem dialog opens here, so a plain QDialog match is enough.
        whenShown<QDialog>([&](QDialog* dlg) {
            QApplication::processEvents();
            width = dlg->width();
            dlg->reject();
        });
        int index = 0;
        qt.pickItem(otdel, {"Администрация", "Отдел продаж"}, index);
        EXPECT_GE(width, std::min(windowTitleWidth(otdel), QApplication::primaryScreen()->availableGeometry().width()))
            << points;
    }
    QApplication::setFont(kept);
}

namespace {

// An index of -1 means no tab. A page counts as shown only when it is both enabled and not hidden.
bool shownTab(const QTabWidget* pages, int i)
{
    return i >= 0 && pages->isTabEnabled(i) && pages->isTabVisible(i);
}

// Pages the keys may turn: shown, with more than one page that can be shown.
bool turnable(const QTabWidget* pages)
{
    int n = 0;
    for (int i = 0; i < pages->count(); ++i) n += shownTab(pages, i);
    // isVisible leaves out pages nested in a page that is not the current one.
    return pages->isVisible() && n > 1;
}

// A dialog of random pages: none, a row of them, pages within pages; some pages
// disabled or hidden; edits, a memo, a table and buttons to hold the focus.
void buildPages(QWidget* parent, QBoxLayout* layout, std::mt19937& random, int depth)
{
    // pick(n) gives a number from 0 to n-1.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    layout->addWidget(new QLineEdit(parent));
    // Pages nest at most two levels deep, and in about a third of the calls there are no pages at
    // all.
    if (depth > 1 || pick(3) == 0) return;
    auto* pages = new QTabWidget(parent);
    const int n = 1 + pick(5);
    for (int i = 0; i < n; ++i) {
        auto* page = new QWidget;
        auto* inner = new QVBoxLayout(page);
        if (pick(3) == 0) inner->addWidget(new QPlainTextEdit(page));
        if (pick(4) == 0) inner->addWidget(new QTableWidget(3, 3, page));
        buildPages(page, inner, random, depth + 1);
        pages->addTab(page, QString("Страница %1").arg(i + 1));
        // The first page is never disabled or hidden, so each page set keeps at least one page
        // that can be shown.
        if (i > 0 && pick(5) == 0) pages->setTabEnabled(i, false);
        if (i > 0 && pick(6) == 0) pages->setTabVisible(i, false);
    }
    layout->addWidget(pages);
}

} // namespace

// A modal dialog owns the keyboard, whatever pages it has: Ctrl+Tab and Ctrl+PageDown
// turn the pages around the focus (else the dialog's outermost ones) one page that can
// be shown on, Ctrl+Shift+Tab and Ctrl+PageUp one back, so that every such page comes
// once in a round; the MDI area behind the dialog, whose child window owns it, never
// switches its windows, and a key sent to a window behind goes nowhere. Generated
// over dialogs of random pages, focus and keys.
TEST(DialogKeys, AModalDialogOwnsTheKeyboard)
{
    // Two sub-windows make any switch of the active window visible. owner is the parent of the
    // dialog and also holds the line edit that lies behind it.
    QMdiArea area;
    auto* owner = new QWidget;
    auto* behind = new QLineEdit(owner);
    QMdiSubWindow* first = area.addSubWindow(owner);
    area.addSubWindow(new QLineEdit)->show();
    first->show();
    area.resize(700, 500);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    area.setActiveSubWindow(first);
    struct Key { Qt::Key key; Qt::KeyboardModifiers mods; int step; };
    // The keys are in pairs, forward then back, so which ^ 1 picks the opposite key. step is not
    // read.
    const Key keys[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                        {Qt::Key_PageDown, Qt::ControlModifier, 1},
                        {Qt::Key_PageUp, Qt::ControlModifier, -1}};
    std::mt19937 random(1105);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // A new dialog each round, destroyed at the end of the round together with its children.
        QDialog dlg(owner);
        auto* layout = new QVBoxLayout(&dlg);
        buildPages(&dlg, layout, random, 0);
        layout->addWidget(new QPushButton("OK", &dlg));
        dlg.setWindowModality(Qt::ApplicationModal);
        dlg.show();
        dlg.activateWindow();
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        const QList<QTabWidget*> all = dlg.findChildren<QTabWidget*>();
        const auto indices = [&] {
            QList<int> out;
            for (QTabWidget* p : all) out << p->currentIndex();
            return out;
        };
        for (int press = 0; press < 10; ++press) {
            QList<QWidget*> focusable;
            // Widgets with a focus proxy are skipped, since their focus goes to the proxy, which
            // is counted on its own.
            for (QWidget* w : dlg.findChildren<QWidget*>())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                    focusable << w;
            QWidget* focus = focusable[pick(int(focusable.size()))];
            focus->setFocus(Qt::TabFocusReason);
            QTabWidget* around = nullptr;
            // The nearest page set above the focus that can turn. Null means the dialog's
            // outermost pages are expected to turn.
            for (QWidget* w = focus; w && !around; w = w->parentWidget())
                if (auto* p = qobject_cast<QTabWidget*>(w); p && turnable(p)) around = p;
            const bool anyTurnable = std::any_of(all.begin(), all.end(), [](QTabWidget* p) { return turnable(p); });
            const QList<int> before = indices();
            const int which = pick(4);
            const Key k = keys[which];
            // Sent to whatever holds the focus now, which may not be the widget just asked to take
            // it.
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), k.key, QString(), k.mods);
            const QList<int> after = indices();
            EXPECT_EQ(area.activeSubWindow(), first) << k.key;
            EXPECT_TRUE(dlg.isAncestorOf(QApplication::focusWidget()));
            int changed = 0;
            QTabWidget* turned = nullptr;
            for (int i = 0; i < all.size(); ++i) {
                if (before[i] == after[i]) continue;
                ++changed;
                turned = all[i];
                EXPECT_TRUE(shownTab(all[i], after[i]));
                if (around) {
                    EXPECT_EQ(all[i], around) << "the pages around the focus turn";
                }
            }
            // Exactly one page set turns when any can turn, and none otherwise.
            EXPECT_EQ(changed, anyTurnable ? 1 : 0);
            // The opposite key turns them back (the focus may have gone into pages on the page shown).
            if (!turned) continue;
            // The focus moves to the turned tab bar first, because after the turn it may sit
            // inside nested pages, and the opposite key would then turn those.
            turned->tabBar()->setFocus(Qt::TabFocusReason);
            // Tab (0) pairs with Backtab (1), and PageDown (2) with PageUp (3).
            const Key back = keys[which ^ 1];
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), back.key, QString(), back.mods);
            EXPECT_EQ(indices(), before);
        }
        // Every page that can be shown comes once in a round, from the tab bar.
        for (QTabWidget* p : all) {
            if (!turnable(p)) continue;
            p->tabBar()->setFocus(Qt::TabFocusReason);
            QSet<int> seen;
            int shown = 0;
            for (int i = 0; i < p->count(); ++i) shown += shownTab(p, i);
            for (int i = 0; i < shown; ++i) {
                // pick(2) * 2 gives 0 or 2, Ctrl+Tab or Ctrl+PageDown, both forward. As many
                // forward presses as there are shown pages must visit each page once; any skip or
                // repeat makes seen smaller than shown.
                const Key k = keys[pick(2) * 2];
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), k.key, QString(), k.mods);
                seen << p->currentIndex();
            }
            EXPECT_EQ(seen.size(), shown);
        }
        // The line edit lies behind the modal dialog, so a typed key must not reach it.
        QTest::keyClick(behind, Qt::Key_A);
        EXPECT_TRUE(behind->text().isEmpty());
    }
}

namespace {

// Texts of every shape a box is given: short, one long word, many lines, long lines.
QString randomMessage(std::mt19937& random)
{
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    static const QStringList words{"Запись", "удалена", "другим", "пользователем", "отмените", "изменения",
                                   "сделка", "ООО", "\"Волга-Снаб\"", "№", "12345", "и", "не", "сохранена."};
    const auto sentence = [&](int n) {
        QStringList s;
        for (int i = 0; i < n; ++i) s << words[pick(int(words.size()))];
        return s.join(' ');
    };
    switch (pick(4)) {
    case 0: return sentence(1 + pick(12));
    case 1: {
        QString number;
        // A run of 80 to 679 digits with no space, to test a word that cannot wrap.
        for (int i = 0, n = 80 + pick(600); i < n; ++i) number += QChar('0' + pick(10));
        return "Номер " + number + " " + sentence(pick(6));
    }
    case 2: {
        QStringList lines;
        for (int i = 0, n = 5 + pick(120); i < n; ++i) lines << sentence(1 + pick(5));
        // Lines are joined by \n or by a bare \r, and the box must treat both as line breaks.
        return lines.join(pick(2) ? "\n" : "\r");
    }
    default: {
        QStringList lines;
        // One to five lines of 30 to 229 words each, which wrap into long paragraphs.
        for (int i = 0, n = 1 + pick(5); i < n; ++i) lines << sentence(30 + pick(200));
        return lines.join('\n');
    }
    }
}

} // namespace

// A message box is sized to its text and stays inside the screen its parent is on,
// OK button included, with the parent anywhere, at the right and bottom edges too:
// all of a text shows, or a text taller than the room left scrolls; no box is taller
// than its text needs, also when its text was once measured at a narrow width (as
// while a window manager lays the box out). Generated over texts of every shape.
TEST(QtDialogs, EveryBoxFitsItsTextAndTheScreen)
{
    QtDialogs qt;
    QWidget parent;
    parent.resize(320, 200);
    parent.show();
    const QRect area = screenArea(&parent);
    std::mt19937 random(1105);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 30; ++round) {
        const QString text = randomMessage(random);
        // A third of the rounds put the parent within 150 px of the right edge; the others put it
        // anywhere the 320 px width fits.
        const int x = pick(3) == 0 ? area.right() - pick(150) : area.left() + pick(area.width() - 320);
        const int y = pick(3) == 0 ? area.bottom() - pick(150) : area.top() + pick(area.height() - 200);
        parent.move(x, y);
        QApplication::processEvents();
        SCOPED_TRACE(::testing::Message() << "round " << round << " at " << x << "," << y << ", "
                                          << text.size() << " characters");
        QRect frame, ok;
        bool scrolls = false;
        int shown = 0, needed = 0, line = 0;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            auto* t = box->findChild<QTextEdit*>("msgText");
            ASSERT_NE(t, nullptr);
            QTest::qWait(20);
            // Every third round squeezes the text to 24 px and forces a layout pass, as a window
            // manager measuring at a narrow width might. The box must then shrink back to its
            // text.
            if (round % 3 == 0) {
                t->resize(24, t->height());
                QTest::qWait(20);
                box->layout()->invalidate();
                box->layout()->activate();
            }
            QTest::qWait(30);
            frame = box->frameGeometry();
            ok = QRect(box->defaultButton()->mapToGlobal(QPoint(0, 0)), box->defaultButton()->size());
            scrolls = t->verticalScrollBar()->isVisible();
            shown = t->viewport()->height();
            // Rounded up, since the document height may be fractional.
            needed = int(std::ceil(t->document()->size().height()));
            line = t->fontMetrics().lineSpacing();
            if (round < 4) box->grab().save(QString("/tmp/widgets-box-%1.png").arg(round));
            box->defaultButton()->click();
        });
        qt.error(text);
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(area.contains(ok));
        if (!scrolls) {
            EXPECT_GE(shown, needed) << "the whole text";
        } else {
            // A box may scroll only once it has grown to at least half the area's height.
            EXPECT_GE(frame.height(), area.height() / 2) << "a box scrolls only when it has used its room";
        }
        // One line spacing of slack is allowed below the text.
        EXPECT_LE(shown, needed + line) << "no empty space below the text";
    }
}

// A hint is wrapped to the screen and put beside its place, below it or above it
// where the screen ends, never off the screen, whatever its text and wherever its
// place; a short hint keeps to one line. Generated over texts and places.
TEST(QtDialogs, EveryHintFitsTheScreen)
{
    QWidget window;
    window.show();
    // A label shown as a tooltip window. Its margin makes its frame larger than the label itself,
    // which the height check accounts for.
    QLabel hint(&window, Qt::ToolTip);
    hint.setMargin(3);
    hint.show();
    const QRect area = screenArea(&window);
    std::mt19937 random(4101);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 200; ++round) {
        // Two rounds in three use the fixed short text, since pick(3) is nonzero in two of its
        // three outcomes.
        const QString text = pick(3) ? "Поле вмещает не более 255 символов — лишнее не введено." : randomMessage(random);
        // Places reach 40 px past the left and right edges and 20 px past the top and bottom, so
        // some of them lie off the screen.
        const QRect place(area.left() - 40 + pick(area.width() + 80), area.top() - 20 + pick(area.height() + 40),
                          1 + pick(30), 16);
        hint.setText(text);
        placeHint(&hint, place);
        SCOPED_TRACE(::testing::Message() << "round " << round << " " << text.size() << " characters at "
                                          << place.x() << "," << place.y());
        const QRect at = hint.frameGeometry();
        EXPECT_TRUE(area.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        // The hint must be as tall as its text needs at its width, or else use all the height the
        // area leaves once its frame is counted.
        EXPECT_GE(hint.height(), std::min(hint.wordWrap() ? hint.heightForWidth(hint.width()) : hint.sizeHint().height(),
                                          area.height() - (at.height() - hint.height())))
            << "every line shown that the screen can hold";
        // A text without breaks that is more than 20 px narrower than the area must stay on one
        // line. It goes below its place when there is room and the place is on the screen.
        if (!text.contains('\n') && !text.contains('\r') && QFontMetrics(hint.font()).horizontalAdvance(text) + 20 < area.width()) {
            EXPECT_FALSE(hint.wordWrap()) << "one line";
            if (place.bottom() + at.height() + 4 < area.bottom() && area.contains(place)) {
                EXPECT_GT(at.top(), place.bottom()) << "below its place";
            }
        }
    }
}
