/*
 * Implements a line edit with a button at its right edge that opens a frameless drop-down window
 * and takes a value back from it. A button click goes through ButtonPressed, which toggles the
 * drop-down. OpenPopup places the drop-down with PopupPlacement, feeds it the current text and
 * installs an application-wide event filter. ClosePopup removes that filter, reads the drop-down's
 * value, hides it and, when the close is accepted and allowed, writes the value into the text.
 * Keys run through KeyDown and then KeyPress, and either may consume a key before QLineEdit sees
 * it. Errors raised by the controls go to a replaceable handler.
 */
#include "ComboEdit.h"

#include "db/DbError.h"
#include <QTimer>
#include <QPointer>
#include "widgets/Dialogs.h"
#include "widgets/FieldDataLink.h"

#include "VclUtils.h"

#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

// --- TEditButton ------------------------------------------------------------

TEditButton::TEditButton(TCustomComboEdit* editor, QWidget* parent)
    : TBrSpeedButton(parent), editor_(editor)
{
    // The button sits inside the edit, so without its own cursor it would inherit the edit's text
    // cursor.
    setCursor(Qt::ArrowCursor);
}

void TEditButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // A press while the drop-down is open closes it with accept and sets FSkipClick, so the
        // click that completes this press does not reopen it through ButtonPressed.
        FSkipClick = editor_->PopupVisible();
        if (FSkipClick) {
            editor_->ClosePopup(true);
        } else if ((editor_->focusPolicy() & Qt::TabFocus) && editor_->isEnabled()
                   && !editor_->hasFocus()) {
            editor_->setFocus(Qt::MouseFocusReason);
        }
    }
    TBrSpeedButton::mousePressEvent(e);
}

void TEditButton::Click()
{
    // The skip flag is used up once: only the click that ends the closing press is swallowed, and
    // the next click passes through.
    if (FSkipClick) {
        FSkipClick = false;
        return;
    }
    TBrSpeedButton::Click();
}

void TEditButton::paintEvent(QPaintEvent* e)
{
    TBrSpeedButton::paintEvent(e);
    // A pressed or exclusive button keeps the base painting; otherwise a button-coloured line at x
    // 0 and a light line at x 1 are drawn over its left edge.
    if (State() == bdsDown || State() == bdsExclusive) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::Button));
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(1, 1, 1, height() - 2);
}

// --- TPopupWindow -----------------------------------------------------------

TPopupWindow::TPopupWindow(TCustomComboEdit* editor)
    : QFrame(editor, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                         | Qt::WindowDoesNotAcceptFocus),
      FEditor(editor)
{
    // The tool window is shown without activating and takes no focus, so the edit keeps the
    // keyboard focus while the drop-down is open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeDropDownMenu);
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // It starts hidden; OpenPopup shows it through PlacePopup.
    hide();
}

void TPopupWindow::CloseRequest(bool accept)
{
    // SetPopup connects this callback to the edit's ClosePopup; without a callback the request
    // does nothing.
    if (OnCloseRequest) OnCloseRequest(this, accept);
}

void TPopupWindow::RepaintEditorText()
{
    // Calls repaint rather than update, so the edit redraws at once; nothing happens without an
    // editor.
    if (FEditor) FEditor->repaint();
}

void TPopupWindow::mouseReleaseEvent(QMouseEvent* e)
{
    // Only a real pick (a day cell, the calculator's result key) closes the drop-down;
    // a click on its frame, a caption or between the keys must not take what is shown.
    e->accept();
}

// --- placement --------------------------------------------------------------

QPoint PopupPlacement(const QRect& editRect, const QSize& popupSize, const QRect& screen,
                      TPopupAlign align)
{
    const QPoint p = editRect.topLeft();
    const int right = screen.left() + screen.width();
    const int bottom = screen.top() + screen.height();
    // The drop-down opens below the edit, or above it when it would pass the screen's bottom;
    // whether the top then fits is not checked.
    int y = p.y() + editRect.height();
    if (y + popupSize.height() > bottom) y = p.y() - popupSize.height();
    int x;
    // Right alignment puts the drop-down's right edge on the edit's right edge and falls back to
    // the edit's left edge when that would start left of the screen; left alignment does the
    // reverse.
    if (align == epaRight) {
        x = p.x() + editRect.width() - popupSize.width();
        if (x < screen.left()) x = p.x();
    } else {
        x = p.x();
        if (p.x() + popupSize.width() > right) x = p.x() + editRect.width() - popupSize.width();
    }
    // A final clamp keeps it horizontally on screen. Example: an edit at x 900 that is 121 wide, a
    // drop-down 200 wide and a screen from 0 to 1024 give x = 900 + 121 - 200 = 821 for either
    // alignment, so the drop-down spans 821 to 1021.
    if (x < screen.left()) x = screen.left();
    else if (x + popupSize.width() > right) x = right - popupSize.width();
    return QPoint(x, y);
}

// --- TCustomComboEdit -------------------------------------------------------

TCustomComboEdit::TCustomComboEdit(QWidget* parent) : QLineEdit(parent)
{
    // The button lives in a host widget over the edit's right side; LayoutButton sizes both and
    // reserves a text margin for them.
    FButtonHost = new QWidget(this);
    FButtonHost->setCursor(Qt::ArrowCursor);
    FButtonHost->resize(21, 17);
    FEditBtn = new TEditButton(this, FButtonHost);
    FEditBtn->setGeometry(0, 0, 21, 17);
    // The button acts only when the edit is writable or ButtonAlways is set.
    connect(FEditBtn, &TBrSpeedButton::clicked, this, [this] {
        if (!FReadOnly || FButtonAlways) ButtonPressed();
    });
    connect(this, &QLineEdit::textChanged, this, [this] {
        // suppressChange_ lets subclasses set the text without firing Change.
        if (!suppressChange_) Change();
    });
    resize(121, 21);
    LayoutButton();
}

TCustomComboEdit::~TCustomComboEdit()
{
    // The filter on the application is installed while the drop-down is open, so it is removed
    // here so that qApp does not call into a destroyed edit.
    qApp->removeEventFilter(this);
    FEditBtn->disconnect(this);
}

// FDropDown is a QPointer, so a deleted drop-down reads as not visible even when FDropShown is
// still set.
bool TCustomComboEdit::PopupVisible() const { return FDropDown && FDropShown; }

void TCustomComboEdit::SetPopup(TPopupWindow* popup)
{
    // Replacing a drop-down closes the old one without accepting and deletes it; passing the same
    // one again only rewires the callback.
    if (FDropDown && FDropDown != popup) {
        ClosePopup(false);
        delete FDropDown.data();
    }
    FDropDown = popup;
    if (popup)
        popup->OnCloseRequest = [this](TPopupWindow*, bool accept) { ClosePopup(accept); };
}

void TCustomComboEdit::ButtonPressed()
{
    // The callback and the signal run first, then any drop-down toggles, so a handler that
    // installs a drop-down gets it opened by this same press.
    if (OnButtonClick) OnButtonClick(this);
    emit buttonClicked();
    if (FDropDown) {
        if (PopupVisible()) ClosePopup(true);
        else OpenPopup(true);
    }
}

void TCustomComboEdit::OpenPopup(bool disableTyping)
{
    // Nothing opens without a drop-down, while ReadOnlyState holds, or when the drop-down is
    // already shown.
    if (!FDropDown || ReadOnlyState() || FDropShown) return;
    QScreen* scr = screen();
    // A fixed rectangle stands in when the widget has no screen.
    const QRect screenRect = scr ? scr->geometry() : QRect(0, 0, 1024, 768);
    const QRect editRect(mapToGlobal(QPoint(0, 0)), size());
    const QPoint at = PopupPlacement(editRect, FDropDown->size(), screenRect, FPopupAlign);
    const QString t = text();
    // An empty text is passed as an invalid QVariant, so the drop-down can tell no value from a
    // text.
    FeedPopup(t.isEmpty() ? QVariant() : QVariant(t));
    if (isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus) setFocus(Qt::OtherFocusReason);
    PlacePopup(at);
    FDropShown = true;
    // disableTyping sets only QLineEdit's flag and leaves FReadOnly alone, so updateReadOnly in
    // ClosePopup restores the earlier state.
    if (disableTyping) QLineEdit::setReadOnly(true);
    // The application-wide filter lets a press outside the edit and the drop-down cancel it, as
    // eventFilter does.
    qApp->installEventFilter(this);
    update();
}

void TCustomComboEdit::PlacePopup(const QPoint& p)
{
    FDropDown->move(p);
    FDropDown->show();
    FDropDown->raise();
}

void TCustomComboEdit::RemovePopup()
{
    if (FDropDown) FDropDown->hide();
}

QVariant TCustomComboEdit::ReadPopup()
{
    return FDropDown ? FDropDown->PopupValue() : QVariant(QString());
}

void TCustomComboEdit::FeedPopup(const QVariant& value)
{
    if (FDropDown) FDropDown->LoadPopupValue(value);
}

void TCustomComboEdit::ClosePopup(bool accept)
{
    // Nothing happens unless the drop-down is open, so a second call in a row, from focus loss,
    // the filter or the button, returns at once.
    if (!FDropDown || !FDropShown) return;
    qApp->removeEventFilter(this);
    // Any widget's mouse grab is released, so no hidden widget keeps the mouse.
    if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
    // The value is read before RemovePopup hides the drop-down.
    QVariant value = ReadPopup();
    RemovePopup();
    if (isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus) {
        setFocus(Qt::OtherFocusReason);
        if (hasFocus()) ShowEditCaret();
    }
    // The flag is cleared before the value is taken, so a Change fired by setText already sees the
    // drop-down closed.
    FDropShown = false;
    // This undoes the typing lock set by OpenPopup.
    updateReadOnly();
    update();
    if (accept) {
        // An accepted value still has to pass ConfirmPopupValue, which may alter or refuse it, and
        // EditCanModify; a cancelled close discards it.
        if (ConfirmPopupValue(value) && EditCanModify()) {
            TakePopupValue(value);
            if (hasFocus()) selectAll();
        }
    }
}

void TCustomComboEdit::TakePopupValue(const QVariant& value)
{
    const QString s = value.toString();
    // An unchanged text is left alone so that no Change fires. Otherwise the text is marked
    // modified, and FDropShown is recomputed from the drop-down's real visibility after the
    // handlers of the text change have run.
    if (text() != s) {
        setText(s);
        setModified(true);
        FDropShown = FDropDown && FDropDown->isVisible();
    }
}

void TCustomComboEdit::Change() { emit changed(); }

void TCustomComboEdit::sendDialogKey(int key)
{
    QWidget* form = window();
    // Enter or Escape is sent to the top-level window as a key press, so the window's own handling
    // of that key runs; nothing is sent when the edit is its own window.
    if (!form || form == this) return;
    QKeyEvent ke(QEvent::KeyPress, key, Qt::NoModifier,
                 key == Qt::Key_Escape ? QString(QChar(27)) : QString(QChar('\r')));
    QCoreApplication::sendEvent(form, &ke);
}

void TCustomComboEdit::KeyDown(QKeyEvent* e, bool& handled)
{
    // The keypad modifier is dropped, so the shortcut also matches from the number pad. Only the
    // first key of FClickKey counts, and a button width of zero or less turns the shortcut off.
    const QKeyCombination combo(e->modifiers() & ~Qt::KeypadModifier, Qt::Key(e->key()));
    if (!FClickKey.isEmpty() && combo == FClickKey[0] && buttonWidth_ > 0) {
        if (!FReadOnly || FButtonAlways) ButtonPressed();
        handled = true;
    }
}

void TCustomComboEdit::KeyPress(QChar& key, bool& handled)
{
    // Enter accepts and Escape cancels an open drop-down, and the key is consumed. With no
    // drop-down open, both keys go to the window; Enter is then consumed, but Escape is left
    // unhandled, so keyPressEvent still passes it to QLineEdit.
    if (key == QChar('\r') || key == QChar(27)) {
        if (PopupVisible()) {
            ClosePopup(key == QChar('\r'));
            handled = true;
            return;
        }
        sendDialogKey(key == QChar('\r') ? Qt::Key_Return : Qt::Key_Escape);
        if (key == QChar('\r')) handled = true;
    }
}

void TCustomComboEdit::keyPressEvent(QKeyEvent* e)
{
    bool handled = false;
    // Handlers may destroy the edit, so the QPointer is checked after each call before the event
    // is touched.
    QPointer<TCustomComboEdit> self(this);
    KeyDown(e, handled);
    if (!self) return;
    if (handled) {
        e->accept();
        return;
    }
    QChar ch;
    // Enter, Escape and Backspace become the control characters 13, 27 and 8; other keys give
    // their first text character unless Ctrl or Alt is held.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ch = QChar('\r');
    else if (e->key() == Qt::Key_Escape) ch = QChar(27);
    else if (e->key() == Qt::Key_Backspace) ch = QChar(8);
    else if (!e->text().isEmpty() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        ch = e->text()[0];
    if (!ch.isNull()) {
        const QChar orig = ch;
        KeyPress(ch, handled);
        if (!self) return;
        if (handled) {
            e->accept();
            return;
        }
        // A printable replacement is typed through a rebuilt event in place of the original; a
        // replacement below 32 falls through, and the original key is processed.
        if (ch != orig && ch.unicode() >= 32) {
            QKeyEvent replaced(e->type(), e->key(), e->modifiers(), QString(ch));
            QLineEdit::keyPressEvent(&replaced);
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
    // Enter and Esc went to the form already.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        e->accept();
}

void TCustomComboEdit::mousePressEvent(QMouseEvent* e)
{
    // With a drop-down, a left press first tries to take the focus and is swallowed if it cannot,
    // then closes an open drop-down without accepting.
    if (e->button() == Qt::LeftButton && FDropDown) {
        if (!hasFocus()) setFocus(Qt::MouseFocusReason);
        if (!hasFocus()) return;
        if (PopupVisible()) ClosePopup(false);
    }
    QLineEdit::mousePressEvent(e);
    // A masked text takes no typing at its end, where a click beyond the text leaves the
    // caret: an empty field is typed from its start, a filled one is typed over.
    if (e->button() == Qt::LeftButton && FDirectInput && !inputMask().isEmpty() && !hasSelectedText()) {
        const QString t = text();
        // Example: a mask showing only separators, such as " - ", holds no letter or digit, so the
        // caret goes to 0; a filled "12-34" with the caret at its end is selected whole.
        if (std::none_of(t.begin(), t.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            setCursorPosition(0);
        else if (cursorPosition() >= displayText().length())
            selectAll();
    }
}

void TCustomComboEdit::focusInEvent(QFocusEvent* e)
{
    FHasFocus = true;
    QLineEdit::focusInEvent(e);
    // Without direct input, the selection QLineEdit makes on tab focus is removed.
    if (!FDirectInput && (e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason))
        deselect();
    ShowEditCaret();
}

void TCustomComboEdit::focusOutEvent(QFocusEvent* e)
{
    FHasFocus = false;
    // Some window systems activate the drop-down when it shows; that is no focus loss.
    const bool toPopup = e->reason() == Qt::ActiveWindowFocusReason && FDropDown
        && QApplication::activeWindow() == FDropDown.data();
    // Any other focus loss closes the drop-down without accepting.
    if (!toPopup) ClosePopup(false);
    QLineEdit::focusOutEvent(e);
}

bool TCustomComboEdit::insidePopupFamily(QObject* o) const
{
    // The parent chain is walked, so the edit, its button and the drop-down, which is a child of
    // the edit, all count as inside.
    for (QObject* p = o; p; p = p->parent())
        if (p == this || p == FDropDown.data()) return true;
    return false;
}

bool TCustomComboEdit::eventFilter(QObject* o, QEvent* e)
{
    // Any press elsewhere cancels the drop-down, as the framework's cancel mode did.
    if (FDropShown && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::NonClientAreaMouseButtonPress)
        && o->isWidgetType() && !insidePopupFamily(o))
        ClosePopup(false);
    // The press is not eaten, so it still reaches its target after the close.
    return QLineEdit::eventFilter(o, e);
}

void TCustomComboEdit::ShowEditCaret() { update(); }

void TCustomComboEdit::LayoutButton()
{
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    // The button sits inside the frame, and fw is the style's frame width, or zero without a
    // frame.
    const int fw = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this) : 0;
    const int w = buttonWidth_;
    // A width of 0 or 1 hides the button and drops the text margin; otherwise the right margin is
    // the width plus one. Example: width 21 and frame 2 on a 121×21 edit put the host at x 98, y
    // 2, size 21×17, with a margin of 22.
    FButtonHost->setVisible(w > 1);
    FButtonHost->setGeometry(width() - w - fw, fw, w, height() - 2 * fw);
    FEditBtn->setGeometry(0, 0, w, FButtonHost->height());
    setTextMargins(0, 0, w > 1 ? w + 1 : 0, 0);
}

void TCustomComboEdit::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    const QFontMetrics fm(font());
    // The minimum height is the smaller of the edit's and the application's font heights plus 5. A
    // shorter edit is resized, and the resize event that follows does the layout.
    const int minHeight = std::min(fm.height(), QFontMetrics(QApplication::font()).height()) + 4 + 1;
    if (height() < minHeight) {
        resize(width(), minHeight);
        return;
    }
    LayoutButton();
}

void TCustomComboEdit::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) LayoutButton();
    // The button follows the enabled state, except while the read-only look greys it.
    if (e->type() == QEvent::EnabledChange) FEditBtn->setEnabled(isEnabled() && !FReadOnlyLook);
    QLineEdit::changeEvent(e);
}

void TCustomComboEdit::SetButtonWidth(int w)
{
    if (w == buttonWidth_) return;
    // An unchanged width is ignored, and once the widget is created a width not smaller than the
    // edit is refused; before creation any width is taken.
    if (w >= width() && testAttribute(Qt::WA_WState_Created)) return;
    buttonWidth_ = w;
    LayoutButton();
    // The glyph is rebuilt because the ellipsis image and the default glyph's width depend on the
    // button width.
    RebuildGlyph();
}

void TCustomComboEdit::ShowReadOnlyLook(bool on)
{
    FReadOnlyLook = on;
    fw::showReadOnly(this, on);
    FEditBtn->setEnabled(isEnabled() && !on);
}

// Qt's flag combines both settings: the edit takes no typing when it is read-only or lacks direct
// input.
void TCustomComboEdit::updateReadOnly() { QLineEdit::setReadOnly(FReadOnly || !FDirectInput); }

void TCustomComboEdit::SetReadOnly(bool v)
{
    FReadOnly = v;
    updateReadOnly();
}

void TCustomComboEdit::SetDirectInput(bool v)
{
    FDirectInput = v;
    updateReadOnly();
}

void TCustomComboEdit::SetEditAlignment(Qt::Alignment a)
{
    FAlignment = a;
    // Vertical centring is always added to the stored horizontal alignment.
    setAlignment(a | Qt::AlignVCenter);
}

void TCustomComboEdit::SetGlyph(const QPixmap& g)
{
    // A custom glyph switches the kind to gkCustom, which RebuildGlyph leaves alone.
    FGlyphKind = gkCustom;
    FEditBtn->SetGlyph(g);
}

void TCustomComboEdit::SetNumGlyphs(int n)
{
    // Drop-down and ellipsis glyphs are single images, and the default one uses FStdGlyphCount, so
    // n counts only for custom glyphs.
    if (FGlyphKind == gkDropDown || FGlyphKind == gkEllipsis) n = 1;
    else if (FGlyphKind == gkDefault) n = FStdGlyphCount;
    FEditBtn->SetNumGlyphs(n);
}

void TCustomComboEdit::SetGlyphKind(TGlyphKind k)
{
    if (k == FGlyphKind) return;
    FGlyphKind = k;
    RebuildGlyph();
}

void TCustomComboEdit::RebuildGlyph()
{
    const QColor magenta(0xFF, 0x00, 0xFF);
    switch (FGlyphKind) {
    case gkCustom:
        break;
    case gkDefault: {
        const QPixmap g = StandardGlyph();
        if (g.isNull()) break;
        FEditBtn->SetGlyph(g);
        FEditBtn->SetNumGlyphs(FStdGlyphCount);
        // The default glyph widens the button to one frame plus 6 but never narrows it, and it
        // leaves a hidden button of width 0 or 1 alone. Example: a 48-wide strip of 3 frames needs
        // 22, so a 21-wide button grows to 22.
        const int w = std::max(g.width() / FStdGlyphCount + 6, buttonWidth_);
        if (buttonWidth_ > 1 && w != buttonWidth_) {
            buttonWidth_ = w;
            LayoutButton();
        }
        break;
    }
    case gkDropDown: {
        const int sw = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // The arrow image is the scroll-bar width less 6, at least 7, by 8 pixels, and the button
        // then takes the scroll-bar width.
        QPixmap pm(std::max(sw - 6, 7), 8);
        pm.fill(magenta);
        QPainter p(&pm);
        QStyleOption o;
        o.initFrom(this);
        o.rect = pm.rect();
        o.state |= QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &o, &p, this);
        p.end();
        FEditBtn->SetGlyph(pm);
        FEditBtn->SetNumGlyphs(1);
        buttonWidth_ = sw;
        LayoutButton();
        break;
    }
    case gkEllipsis: {
        const int w = std::max(1, buttonWidth_ - 6);
        QPixmap pm(w, 4);
        pm.fill(Qt::white);
        QPainter p(&pm);
        // The ellipsis is three 2×2 dots with gaps of s, clamped to 1 to 3. Example: button width
        // 21 gives w 15, s = 9 / 2 = 4, clamped to 3, and x0 = 3 / 2 = 1, so the dots sit at x 1,
        // 6 and 11.
        const int s = std::clamp((w - 6) / 2, 1, 3);
        const int x0 = (w - 6 - 2 * s) / 2;
        for (int i = 0; i < 3; ++i) p.fillRect(x0 + i * (2 + s), 1, 2, 2, Qt::black);
        p.end();
        FEditBtn->SetGlyph(pm);
        FEditBtn->SetNumGlyphs(1);
        break;
    }
    }
}

bool TCustomComboEdit::PaintComboText(QPainter& p, const QString& text, Qt::Alignment alignment)
{
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    // The text area is the style's contents rectangle minus the text margins, so the text stays
    // clear of the button.
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    const QMargins m = textMargins();
    r = r.marginsRemoved(m);
    const int hMargin = 2;
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Text : QPalette::PlaceholderText));
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text);
    if (FButtonHost->isVisible()) ++w;
    int x;
    // An open drop-down, an explicit left flag or no horizontal flag puts the text at the left.
    // Right alignment ends it hMargin from the right edge, and centre alignment centres it.
    if (PopupVisible() || (alignment & Qt::AlignLeft) || !(alignment & (Qt::AlignRight | Qt::AlignHCenter)))
        x = r.left() + hMargin;
    else if (alignment & Qt::AlignRight)
        x = r.left() + r.width() - w - hMargin;
    else
        x = r.left() + (r.width() - w) / 2;
    p.setClipRect(r);
    // The baseline is placed so that the font's line height is centred vertically in the area.
    const int y = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
    p.drawText(x, y, text);
    return true;
}

// --- errors of the controls -------------------------------------------------

#include <QMessageBox>

namespace {
ControlErrorHandler& errorHandler()
{
    // The handler is a function-local static, so it exists on first use whatever the order of
    // static initialisation.
    static ControlErrorHandler h;
    return h;
}
}

void SetControlErrorHandler(ControlErrorHandler handler) { errorHandler() = std::move(handler); }

void ReportControlError(QWidget* control, const QString& message)
{
    // A handler that is set takes every report in place of the message box.
    if (errorHandler()) {
        errorHandler()(control, message);
        return;
    }
    // Every error box of the program goes through the dialogs service.
    fw::dialogs().error(message);
}

void ReportControlException(QWidget* control, std::exception_ptr e)
{
    if (!e) return;
    try {
        // Rethrowing sorts the exception by type. Abort is swallowed, the two error types of the
        // program give their message, and any other std::exception gives its what() text read as
        // UTF-8.
        std::rethrow_exception(e);
    } catch (const fw::Abort&) {
    } catch (const EControlError& err) {
        ReportControlError(control, err.message());
    } catch (const fw::Error& err) {
        ReportControlError(control, err.message());
    } catch (const std::exception& err) {
        ReportControlError(control, QString::fromUtf8(err.what()));
    }
}
