#include "Dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace fw {

namespace {

QString& title()
{
    static QString t = "Brontal";
    return t;
}

Dialogs*& installed()
{
    static Dialogs* d = nullptr;
    return d;
}

// The text of a message box. The box's own label breaks lines only between
// words, so a long document number or path made the box wider than the screen
// and cut the text off; this one also breaks inside such a word, and the text
// can be selected and copied as it is.
class MessageText : public QTextEdit {
public:
    MessageText(const QString& text, int minWidth, QWidget* parent) : QTextEdit(parent), minWidth_(minWidth)
    {
        setObjectName("msgText");
        QString plain = text;
        plain.replace("\r\n", "\n").replace('\r', '\n');
        setPlainText(plain);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { scheduleFit(); });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        std::unique_ptr<QTextDocument> d(measured());
        d->setTextWidth(width - 2 * frameWidth());
        return std::min(int(std::ceil(d->size().height())) + 2 * frameWidth(), tallest());
    }
    // As wide as the text needs, up to the width at which a message box starts wrapping.
    QSize sizeHint() const override
    {
        std::unique_ptr<QTextDocument> d(measured());
        d->setTextWidth(-1);
        // A little room over the ideal: a line that just fits must not wrap at the last word.
        const int ideal = int(std::ceil(d->idealWidth())) + 2 * frameWidth() + fontMetrics().averageCharWidth();
        const int width = std::max(std::min(ideal, std::min(screenArea(window()).width() / 2, 500)), minWidth_);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QTextEdit::resizeEvent(e);
        scheduleFit();
    }
    void showEvent(QShowEvent* e) override
    {
        QTextEdit::showEvent(e);
        scheduleFit();
    }

private:
    // The box's height follows the text as laid out at the width the text has
    // now, both ways: a measure taken while the box was still being laid out (a
    // narrow width makes a tall text) must not leave it tall and empty. The
    // desktop's fonts may lay the text out larger than measured, too. Then the
    // box is kept inside the screen, its buttons included.
    void scheduleFit()
    {
        if (fitPending_ || window() == this) return;
        fitPending_ = true;
        QTimer::singleShot(0, this, [this] {
            fitPending_ = false;
            QWidget* box = window();
            if (!box->isVisible()) return;
            const int need = std::min(int(std::ceil(document()->size().height())) + 2 * frameWidth(), tallest());
            if (need != height())
                box->setFixedHeight(std::max(box->minimumSizeHint().height(), box->height() + need - height()));
            keepInside(box, screenArea(box));
        });
    }

    // A text taller than this scrolls: the box with its title bar, margins and
    // buttons stays within the screen, and no box takes more than two thirds of it.
    int tallest() const
    {
        const int screen = screenArea(window()).height();
        const QWidget* box = window();
        int around = 120;   // before the box is laid out: its buttons, margins and title bar
        if (box != this && box->isVisible()) around = box->frameGeometry().height() - height();
        return std::max(fontMetrics().lineSpacing() * 2, std::min(screen * 2 / 3, screen - around));
    }

    // A copy of the text laid out as the edit lays it out: on the edit's own
    // device, whose resolution may not be the default one the copy would take.
    QTextDocument* measured() const
    {
        QTextDocument* d = document()->clone();
        d->documentLayout()->setPaintDevice(viewport());
        return d;
    }

    int minWidth_;
    bool fitPending_ = false;
};

// The box's own label gives its place to the text above, as wide as the box's
// title needs beside the icon.
void useMessageText(QMessageBox& box, const QString& text)
{
    const QLabel* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label");
    const int titleWidth = windowTitleWidth(box.windowTitle()) - (icon ? icon->sizeHint().width() + 40 : 40);
    auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int index = label && grid ? grid->indexOf(label) : -1;
    if (index < 0) return;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    label->hide();
    grid->addWidget(new MessageText(text, titleWidth, &box), row, column, rowSpan, columnSpan);
}

void messageBox(QMessageBox::Icon icon, const QString& text, const QString& caption)
{
    QMessageBox box(icon, caption.isEmpty() ? applicationTitle() : caption, text, QMessageBox::NoButton,
                    QtDialogs::parentWindow());
    useMessageText(box, text);
    QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

bool runFileDialog(FileDialog& d, bool save)
{
    QFileDialog dlg(QtDialogs::parentWindow(), d.caption, d.initialDir);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile
                         : (d.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (save && !d.overwritePrompt)
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = qtNameFilters(d.filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        if (d.filterIndex >= 1 && d.filterIndex <= filters.size())
            dlg.selectNameFilter(filters.at(d.filterIndex - 1));
    }
    dlg.setDefaultSuffix(d.defaultExt);
    if (!d.fileName.isEmpty())
        dlg.selectFile(d.fileName);
    dlg.setLabelText(QFileDialog::LookIn, "Папка:");
    dlg.setLabelText(QFileDialog::FileName, "Имя файла:");
    dlg.setLabelText(QFileDialog::FileType, "Тип файлов:");
    dlg.setLabelText(QFileDialog::Accept, save ? "Сохранить" : "Открыть");
    dlg.setLabelText(QFileDialog::Reject, "Отмена");
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    d.files = dlg.selectedFiles();
    d.fileName = d.files.first();
    const qsizetype chosen = filters.indexOf(dlg.selectedNameFilter());
    if (chosen >= 0)
        d.filterIndex = int(chosen) + 1;
    return true;
}

// Widens every dialog that is shown, as fitWindowTitle does. A message box
// widens itself for its title from the text beside it (useMessageText).
class TitleFit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qobject_cast<QDialog*>(w) && !qobject_cast<QMessageBox*>(w)) fitWindowTitle(w);
        }
        return false;
    }
};

// ---------------------------------------------------------------- keys

bool isPageKey(const QKeyEvent* e)
{
    const Qt::KeyboardModifiers m = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (m != Qt::ControlModifier) return false;
    switch (e->key()) {
    case Qt::Key_Tab: case Qt::Key_Backtab: return true;
    case Qt::Key_PageUp: case Qt::Key_PageDown: return !e->modifiers().testFlag(Qt::ShiftModifier);
    default: return false;
    }
}

int pageStep(const QKeyEvent* e)
{
    const bool back = e->key() == Qt::Key_Backtab || e->key() == Qt::Key_PageUp
        || (e->key() == Qt::Key_Tab && e->modifiers().testFlag(Qt::ShiftModifier));
    return back ? -1 : 1;
}

// Whether w is the dialog or lies in it, also in a window of its own that one
// of its controls opened (a drop-down list).
bool inside(const QWidget* dialog, const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w == dialog) return true;
    return false;
}

bool turnable(const QTabWidget* pages)
{
    int shown = 0;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->isTabEnabled(i) && pages->isTabVisible(i)) ++shown;
    return pages->isVisible() && shown > 1;
}

// The pages the keys turn: those around the focus, else the outermost of the dialog.
QTabWidget* dialogPages(QWidget* dialog, QWidget* focus)
{
    for (QWidget* w = focus; w && w != dialog; w = w->parentWidget())
        if (auto* pages = qobject_cast<QTabWidget*>(w); pages && turnable(pages)) return pages;
    QTabWidget* best = nullptr;
    int bestDepth = 0;
    for (QTabWidget* pages : dialog->findChildren<QTabWidget*>()) {
        if (!turnable(pages) || pages->window() != dialog) continue;
        int depth = 0;
        for (QWidget* w = pages; w != dialog; w = w->parentWidget()) ++depth;
        if (!best || depth < bestDepth) best = pages, bestDepth = depth;
    }
    return best;
}

void turnPage(QTabWidget* pages, int step)
{
    const int n = pages->count();
    int i = pages->currentIndex();
    for (int tried = 0; tried < n; ++tried) {
        i = (i + step + n) % n;
        if (pages->isTabEnabled(i) && pages->isTabVisible(i)) break;
    }
    // The stacked pages move the focus along when it was on the page that goes.
    pages->setCurrentIndex(i);
}

class DialogKeys : public QObject {
public:
    using QObject::QObject;

    // Filters run from the last one installed.
    void toFront()
    {
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }

    void take(QWidget* grid, std::function<void(bool)> leave)
    {
        grid_ = grid;
        leave_ = std::move(leave);
        toFront();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show) {
            // A filter installed since (the main window's MDI area) would see the keys
            // first. Moving to the front while the filters run goes on with the next one.
            if (!watched->isWidgetType()) return false;
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal()) toFront();
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !inside(modal, w)) return blocked(modal, w);
        const bool pageKey = isPageKey(key);
        if (modal && pageKey && !QApplication::activePopupWidget()) {
            QWidget* focus = QApplication::focusWidget();
            if (QTabWidget* pages = dialogPages(modal, inside(modal, focus) ? focus : w)) {
                if (type == QEvent::KeyPress) turnPage(pages, pageStep(key));
                event->accept();
                return true;
            }
        }
        const bool ctrlTab = pageKey && isTabKey(key);
        if (ctrlTab && grid_ && (w == grid_ || grid_->isAncestorOf(w))) {
            if (type == QEvent::KeyPress) {
                const auto leave = leave_;   // leaving may hand the filter to another grid
                leave(!isBackTab(key));
            }
            event->accept();
            return true;
        }
        // Nothing else in a modal dialog takes Ctrl+Tab; the windows behind it must not.
        if (modal && ctrlTab) {
            event->accept();
            return true;
        }
        return false;
    }

private:
    // A key sent to a window the modal dialog blocks goes nowhere.
    static bool blocked(const QWidget* modal, const QWidget* w)
    {
        if (modal->windowModality() == Qt::ApplicationModal) return true;
        const QWidget* owner = modal->parentWidget();
        return owner && owner->window() == w->window();
    }

    QPointer<QWidget> grid_;
    std::function<void(bool)> leave_;
};

DialogKeys* dialogKeys()
{
    static QPointer<DialogKeys> keys;
    if (!keys && qApp) {
        keys = new DialogKeys(qApp);
        qApp->installEventFilter(keys);
    }
    return keys;
}

} // namespace

bool isTabKey(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
}

bool isBackTab(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Backtab || e->modifiers().testFlag(Qt::ShiftModifier);
}

void installDialogKeys()
{
    dialogKeys();
}

void takeCtrlTab(QWidget* grid, std::function<void(bool next)> leave)
{
    if (DialogKeys* keys = dialogKeys()) keys->take(grid, std::move(leave));
}

QRect screenArea(const QWidget* window)
{
    const QWidget* parent = window->parentWidget();
    const QScreen* s = parent ? parent->window()->screen() : window->screen();
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void keepInside(QWidget* window, const QRect& area)
{
    const QRect frame = window->frameGeometry();
    const auto shift = [](int low, int high, int areaLow, int areaHigh) {
        if (high > areaHigh) return std::max(areaLow - low, areaHigh - high);
        return low < areaLow ? areaLow - low : 0;
    };
    const QPoint by(shift(frame.left(), frame.right(), area.left(), area.right()),
                    shift(frame.top(), frame.bottom(), area.top(), area.bottom()));
    if (!by.isNull()) window->move(window->pos() + by);
}

void placeHint(QLabel* hint, const QRect& place)
{
    const QScreen* s = QGuiApplication::screenAt(place.center());
    if (!s) s = hint->parentWidget() ? hint->parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    // The frame a platform may draw around it is known once it is shown.
    const QRect inner = hint->geometry(), outer = hint->frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QSize room = area.size().shrunkBy(frame) - QSize(8, 0);
    hint->setWordWrap(false);
    hint->setMinimumSize(0, 0);
    hint->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (hint->sizeHint().width() > room.width()) {
        // Too long for one line of the screen: wrapped at its width, every word shown.
        hint->setWordWrap(true);
        hint->setFixedSize(room.width(), std::min(hint->heightForWidth(room.width()), room.height()));
    } else {
        hint->resize(hint->sizeHint().boundedTo(room));
    }
    const QSize size = hint->size().grownBy(frame);
    QPoint at(place.left(), place.bottom() + 3);
    if (at.y() + size.height() > area.bottom() + 1) at.setY(place.top() - 2 - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    hint->move(at);   // a window moves by its frame
}

int windowTitleWidth(const QString& title)
{
    if (title.isEmpty()) return 0;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    // Title bars differ by desktop: a tenth more than the text, the icon, and three buttons.
    return int(std::ceil(QFontMetrics(font).horizontalAdvance(title) * 1.1)) + 24 + 3 * 32 + 24;
}

void fitWindowTitle(QWidget* window)
{
    if (!window) return;
    int need = windowTitleWidth(window->windowTitle());
    if (const QScreen* s = window->screen()) need = std::min(need, s->availableGeometry().width());
    if (window->width() >= need) return;
    if (QLayout* layout = window->layout()) {
        // A strut the layout keeps, whatever size it fixes the window to.
        const QMargins m = layout->contentsMargins();
        layout->addItem(new QSpacerItem(need - m.left() - m.right(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
        layout->activate();
    } else {
        window->setMinimumWidth(need);
    }
    if (window->width() < need) window->resize(need, window->height());
}

void fitDialogTitles()
{
    static QPointer<TitleFit> installed;
    if (installed || !qApp) return;
    installed = new TitleFit(qApp);
    qApp->installEventFilter(installed);
}

QString applicationTitle()
{
    return title();
}

void setApplicationTitle(const QString& t)
{
    title() = t;
}

QStringList qtNameFilters(const QString& filter)
{
    static const QRegularExpression trailingPatterns(R"(\s*\([^()]*\)\s*$)");
    QStringList result;
    const QStringList parts = filter.split('|');
    if (filter.trimmed().isEmpty())
        return result;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString description = parts.at(i).trimmed();
        QStringList patterns;
        for (const QString& p : (i + 1 < parts.size() ? parts.at(i + 1) : QString("*")).split(';')) {
            const QString pattern = p.trimmed() == "*.*" ? QString("*") : p.trimmed();
            if (!pattern.isEmpty())
                patterns.append(pattern);
        }
        if (patterns.isEmpty())
            patterns.append("*");
        description.remove(trailingPatterns);
        result.append(QString("%1 (%2)").arg(description, patterns.join(' ')).trimmed());
    }
    return result;
}

Dialogs& dialogs()
{
    static QtDialogs qt;
    return installed() ? *installed() : qt;
}

Dialogs* setDialogs(Dialogs* d)
{
    Dialogs* previous = installed();
    installed() = d;
    return previous;
}

QWidget* QtDialogs::parentWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void QtDialogs::information(const QString& text, const QString& caption)
{
    messageBox(QMessageBox::Information, text, caption);
}

void QtDialogs::warning(const QString& text, const QString& caption)
{
    messageBox(QMessageBox::Warning, text, caption);
}

void QtDialogs::error(const QString& text, const QString& caption)
{
    messageBox(QMessageBox::Critical, text, caption);
}

bool QtDialogs::confirm(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption.isEmpty() ? applicationTitle() : caption, text,
                    QMessageBox::NoButton, parentWindow());
    useMessageText(box, text);
    QPushButton* yes = box.addButton("Да", QMessageBox::YesRole);
    QPushButton* no = box.addButton("Нет", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool QtDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    QInputDialog dlg(parentWindow());
    dlg.setWindowTitle(caption);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setLabelText(prompt);
    dlg.setTextValue(value);
    dlg.setOkButtonText("OK");
    dlg.setCancelButtonText("Отмена");
    if (dlg.exec() != QDialog::Accepted)
        return false;
    value = dlg.textValue();
    return true;
}

QString QtDialogs::inputBox(const QString& caption, const QString& prompt, const QString& defaultValue)
{
    QString value = defaultValue;
    return inputQuery(caption, prompt, value) ? value : defaultValue;
}

bool QtDialogs::openFile(FileDialog& dialog)
{
    return runFileDialog(dialog, false);
}

bool QtDialogs::saveFile(FileDialog& dialog)
{
    return runFileDialog(dialog, true);
}

bool QtDialogs::pickItem(const QString& caption, const QStringList& items, int& index)
{
    QDialog dlg(parentWindow());
    dlg.setWindowTitle(caption);
    auto* list = new QListWidget(&dlg);
    list->setObjectName("lb");
    list->addItems(items);
    if (index >= 0 && index < items.size())
        list->setCurrentRow(index);
    auto* buttons = new QDialogButtonBox(&dlg);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    ok->setEnabled(list->currentRow() >= 0);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(list);
    layout->addWidget(buttons);
    QObject::connect(list, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted || list->currentRow() < 0)
        return false;
    index = list->currentRow();
    return true;
}

} // namespace fw
