/*
 * Checks that every modal dialog opened from the clients card keeps the keyboard away from the MDI
 * area behind it. DialogsWithPages scans the source folders for dialog headers whose source builds
 * a QTabWidget, so the paged dialogs tried below can be compared with the full list. The test puts
 * the card in an MDI area next to a second sub-window, then opens three dialogs. For each one, a
 * zero-delay timer queued by tryKeys runs inside the dialog's modal loop. It sends the
 * page-turning keys, checks the page index and the active sub-window, and then rejects the dialog
 * so the button click that opened it can return.
 */
#include "clients/KlientCardFixture.h"

#include "clients/KlientCard.h"
#include "clients/KlientPages.h"
#include "core/dm.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class KlientDialogKeys : public KlientCardTest {};

// The source folders' dialogs that hold pages: a header declaring a QDialog whose
// source makes a QTabWidget.
QStringList DialogsWithPages()
{
    QStringList found;
    // Matches only when QDialog is the first base named after the colon, so a dialog that lists
    // another base before QDialog is not found.
    static const QRegularExpression dialog(R"(class\s+\w+\s*:\s*public\s+QDialog\b)");
    for (const char* folder : {"app", "clients", "controls", "core", "deals", "reports", "framework"}) {
        QDirIterator it(QString(BRONTAL_SOURCE_DIR "/%1").arg(folder), {"*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString header = it.next();
            // chopped(2) drops the ".h", so ".../fmReg.h" pairs with ".../fmReg.cpp"; a header
            // with no readable source next to it is never counted.
            QFile h(header), cpp(header.chopped(2) + ".cpp");
            if (!h.open(QIODevice::ReadOnly) || !QString::fromUtf8(h.readAll()).contains(dialog)) continue;
            if (cpp.open(QIODevice::ReadOnly) && QString::fromUtf8(cpp.readAll()).contains("new QTabWidget"))
                found << QFileInfo(header).completeBaseName();
        }
    }
    // Sorted so the comparison with the literal list does not depend on the order in which the
    // directories are walked.
    found.sort();
    return found;
}

// Every modal dialog of the clients window owns the keyboard over the main window's
// MDI area: in a dialog with pages Ctrl+Tab and Ctrl+PageDown turn them forward,
// Ctrl+Shift+Tab and Ctrl+PageUp back, round all of them; in one without they do
// nothing; the MDI area behind never switches its child windows. The dialogs with
// pages tried here are all the program has.
TEST_F(KlientDialogKeys, ModalDialogsOwnTheKeyboardAndTurnTheirPages)
{
    // A new dialog with pages anywhere in these folders makes this fail until it is added to the
    // dialogs tried below.
    EXPECT_EQ(DialogsWithPages(), (QStringList{"fmReg", "fmSdelka"}));
    Grant({1001, 1002, 1016, 1017, 1018, 1028});
    dm->qryMain.open();
    const int c = addClient(me.IdUser, "Альфа");
    open();
    QMdiArea area;
    QMdiSubWindow* sub = area.addSubWindow(fm);
    // A second sub-window means a Ctrl+Tab that leaked to the area would visibly change the active
    // sub-window; with only one, a switch could not be seen.
    area.addSubWindow(new QLabel("Настройка справочников"))->show();
    sub->show();
    area.resize(1200, 820);
    area.show();
    area.activateWindow();
    // Key events go to the focus widget of the active window, so the area must really be active
    // before any key is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    area.setActiveSubWindow(sub);
    ASSERT_TRUE(fm->GoToKar(c, 0, 0));

    struct Key { Qt::Key key; Qt::KeyboardModifiers mods; int step; };
    const QList<Key> keys{{Qt::Key_Tab, Qt::ControlModifier, 1}, {Qt::Key_PageDown, Qt::ControlModifier, 1},
                          {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                          {Qt::Key_PageUp, Qt::ControlModifier, -1}};
    // Must be called before the click that opens the dialog, because the click blocks in the
    // dialog's exec(); the zero-delay timer fires inside that modal loop, where activeModalWidget
    // is the new dialog.
    const auto tryKeys = [&](const char* name, bool pages) {
        SCOPED_TRACE(name);
        QTimer::singleShot(0, [&, pages] {
            QWidget* d = QApplication::activeModalWidget();
            ASSERT_NE(d, nullptr);
            d->activateWindow();
            // Making the dialog the active window lets QApplication::focusWidget below return a
            // control inside it.
            QApplication::setActiveWindow(d);
            QTabWidget* tabs = d->findChild<QTabWidget*>();
            EXPECT_EQ(tabs != nullptr, pages);
            for (const Key& k : keys) {
                QSet<int> seen;
                const int start = tabs ? tabs->currentIndex() : -1;
                // Presses each key as many times as there are pages, so a full round must end back
                // at start; a dialog without pages gets two presses.
                for (int i = 0; i < (tabs ? tabs->count() : 2); ++i) {
                    // From a control of the page shown, as a user types in it.
                    QWidget* page = tabs ? tabs->currentWidget() : d;
                    // Focuses the first visible, enabled, tab-focusable control on the current
                    // page, so the key arrives the way a user's typing would rather than at the
                    // dialog itself.
                    for (QWidget* w : page->findChildren<QWidget*>())
                        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                            w->setFocus(Qt::TabFocusReason);
                            break;
                        }
                    const int before = tabs ? tabs->currentIndex() : -1;
                    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), k.key, QString(), k.mods);
                    EXPECT_EQ(area.activeSubWindow(), sub) << k.key;
                    EXPECT_EQ(QApplication::activeModalWidget(), d);
                    if (!tabs) continue;
                    // Expected index wraps both ways: with 3 pages, before 0 and step -1 give (0 -
                    // 1 + 3) % 3 = 2; before 2 and step 1 give 0.
                    EXPECT_EQ(tabs->currentIndex(), (before + k.step + tabs->count()) % tabs->count()) << k.key;
                    seen << tabs->currentIndex();
                }
                if (tabs) {
                    // Every page must be reached once during the round, and the round must finish
                    // on the page it started from.
                    EXPECT_EQ(seen.size(), tabs->count()) << k.key;
                    EXPECT_EQ(tabs->currentIndex(), start);
                }
            }
            const QString dir = qEnvironmentVariable("BRONTAL_SHOTS");
            // A screenshot is written only when BRONTAL_SHOTS names a folder; it is named after
            // the dialog's objectName.
            if (!dir.isEmpty()) d->grab().save(QDir(dir).filePath(QString("keys-%1.png").arg(d->objectName())));
            // Rejecting ends the modal loop, so the click that opened this dialog returns and the
            // test moves on.
            static_cast<QDialog*>(d)->reject();
        });
    };
    // The card page is switched first so that the button clicked next is on the visible page.
    fm->pcDown->setCurrentWidget(fm->tsSdelka);
    tryKeys("deal card", true);
    fm->tsSdelka->tbSdelkaAdd->click();
    fm->pcDown->setCurrentWidget(fm->tsSales);
    tryKeys("goods registration", true);
    fm->tsSales->sbReg->click();
    // The plan dialog has no pages: EXPECT_EQ(tabs != nullptr, pages) demands that no QTabWidget
    // is found in it.
    tryKeys("plan", false);
    fm->KlientCard->tbPlan->click();
    EXPECT_EQ(area.activeSubWindow(), sub);
    // addSubWindow reparented fm into the sub-window, which the local area would also delete on
    // leaving scope; deleting it here and nulling the pointer leaves only one deletion.
    delete fm;
    fm = nullptr;
}

} // namespace
