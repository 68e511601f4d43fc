// The cell editor of the extended draw grid, with its button and its drop-down pick list.
#include "DrawGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>

// --- TPopupListbox ------------------------------------------------------------

TPopupListbox::TPopupListbox(QWidget* owner)
    : QListWidget(owner), owner_(owner)
{
    // A frameless top-level list that does not take focus, so typing stays in the editor; hidden
    // until DropDown.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hide();
}

void TPopupListbox::keyPressEvent(QKeyEvent* e)
{
    // A window system that activates the list hands it the keys; the editor
    // decides about them as when it has the focus itself.
    if (auto* ed = qobject_cast<TBrInplaceEdit*>(owner_)) {
        // The editor's keyPressEvent sends the keys back to SearchKey while the list is open.
        QCoreApplication::sendEvent(ed, e);
        return;
    }
    SearchKey(e);
}

void TPopupListbox::SearchKey(QKeyEvent* e)
{
    // Backspace and Escape only clear the typed search text.
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Escape) {
        search_.clear();
        e->accept();
        return;
    }
    if (IsTypedChar(e)) {
        search_.add(e->text()[0]);
        // The accumulated text is looked up among the lines; with no match the current line stays.
        const int row = search_.find(count(), [this](int i) { return item(i)->text(); });
        if (row >= 0) setCurrentRow(row);
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

void TPopupListbox::mouseReleaseEvent(QMouseEvent* e)
{
    QListWidget::mouseReleaseEvent(e);
    // Releasing over the list accepts its current line; releasing elsewhere closes it without
    // change.
    if (auto* ed = qobject_cast<TBrInplaceEdit*>(owner_))
        ed->CloseUp(viewport()->rect().contains(viewport()->mapFromGlobal(e->globalPosition().toPoint())));
}

QPoint PickListPlacement(const QRect& editorRect, const QSize& listSize, const QRect& screen)
{
    // Below the editor unless its bottom would pass the screen's: editor top 700, height 20, list
    // 132 on a 768-high screen gives 852 > 768, so y = 568, above it.
    QPoint p(editorRect.left(), editorRect.top() + editorRect.height());
    if (screen.top() + screen.height() < p.y() + listSize.height())
        p.setY(editorRect.top() - listSize.height());
    return p;
}

// --- TBrInplaceEdit -------------------------------------------------------------

TBrInplaceEdit::TBrInplaceEdit(TBrDrawGrid* grid) : TInplaceEdit(grid), brGrid_(grid)
{
    // The button is as wide as a scroll bar.
    buttonWidth_ = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    OnChange = [this] { brGrid_->NotifyEditChange(); };
}

void TBrInplaceEdit::UpdateContents()
{
    SetAlignment(brGrid_->QueryEditAlignment(brGrid_->Col(), brGrid_->Row()));
    SetEditStyle(brGrid_->QueryEditStyle(brGrid_->Col(), brGrid_->Row()));
    // OnChange is off while the cell's text is loaded, so loading is not reported to the grid as
    // an edit; the guard restores it even on a throw.
    auto saved = OnChange;
    OnChange = nullptr;
    struct Restore { TBrInplaceEdit* e; std::function<void()>& s; ~Restore() { e->OnChange = s; } } restore{this, saved};
    TInplaceEdit::UpdateContents();
}

void TBrInplaceEdit::SetAlignment(Qt::Alignment a)
{
    alignment_ = a;
    setAlignment(a | Qt::AlignVCenter);
}

void TBrInplaceEdit::SetEditStyle(TInplaceEditStyle s)
{
    style_ = s;
    if (s == iePickList) {
        if (!pickList_) {
            pickList_ = new TPopupListbox(this);
            pickList_->setObjectName("PickList");
        }
        activeList_ = pickList_;
    } else {
        activeList_ = nullptr;
    }
    // The right margin keeps the text from running under the button.
    setTextMargins(0, 0, s != ieSimple ? buttonWidth_ : 0, 0);
    update();
}

QRect TBrInplaceEdit::ButtonRect() const
{
    if (style_ == ieSimple) return QRect();
    return QRect(width() - buttonWidth_, 0, buttonWidth_, height());
}

void TBrInplaceEdit::resizeEvent(QResizeEvent* e)
{
    TInplaceEdit::resizeEvent(e);
    update();
}

void TBrInplaceEdit::DropDown()
{
    if (listVisible_ || !activeList_) return;
    TPopupListbox* l = activeList_;
    l->setFont(font());
    l->setPalette(palette());
    l->clear();
    l->ClearSearch();   // a search belongs to one opening
    QStringList lines;
    brGrid_->FillPickList(brGrid_->Col(), brGrid_->Row(), lines);
    const QFontMetrics fm(font());
    const int ih = std::max(l->ItemHeight, fm.height());
    for (const QString& s : lines) {
        auto* it = new QListWidgetItem(s, l);
        it->setSizeHint(QSize(0, ih));
    }
    const int n = l->count();
    // At most 8 lines show: 12 lines of 16 pixels give a height of 132 and a scroll bar.
    const int h = std::min(n, 8) * ih + 4;
    int w = width();
    int widest = 0;
    for (const QString& s : lines) widest = std::max(widest, fm.horizontalAdvance(s) + 6);
    // The list is at least as wide as the editor and widens to the widest line plus 6, plus the
    // scroll bar when there are more than 8 lines.
    int clientW = std::max(w - 2, widest);
    if (n > 8) clientW += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    w = clientW + 2;
    l->setVerticalScrollBarPolicy(n > 8 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    l->resize(w, h);
    // The line equal to the editor's text becomes current; otherwise no line is.
    l->setCurrentRow(-1);
    for (int i = 0; i < n; ++i)
        if (l->item(i)->text() == text()) {
            l->setCurrentRow(i);
            break;
        }
    QScreen* scr = screen();
    // Without a screen, a fixed rectangle is used for placement.
    const QRect screenRect = scr ? scr->geometry() : QRect(0, 0, 1024, 768);
    l->move(PickListPlacement(QRect(mapToGlobal(QPoint(0, 0)), size()), l->size(), screenRect));
    l->show();
    l->raise();
    listVisible_ = true;
    // The application-wide filter sees presses anywhere so one outside closes the list.
    qApp->installEventFilter(this);
    update();
}

void TBrInplaceEdit::CloseUp(bool accept)
{
    if (!listVisible_) return;
    qApp->removeEventFilter(this);
    // Releases a grab left by the button press or by the press forwarded into the list.
    if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
    TPopupListbox* l = activeList_ ? activeList_ : pickList_;
    // The value is the current line's text, empty when no line is current.
    const QString value = l && l->currentItem() && l->currentItem()->isSelected() ? l->currentItem()->text()
                          : (l && l->currentRow() >= 0 ? l->currentItem()->text() : QString());
    const bool listActive = l && QApplication::activeWindow() == l;
    if (l) l->hide();
    listVisible_ = false;
    // The list took the activation when it showed: the editor takes the keys back.
    if (listActive && isVisible()) {
        window()->activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
    update();
    // The text is replaced only in an editable grid, and selected so typing replaces it.
    if (accept && (brGrid_->Options() & goEditing)) {
        setText(value);
        selectAll();
    }
}

bool TBrInplaceEdit::eventFilter(QObject* o, QEvent* e)
{
    // A press on any widget outside the editor and the list, judged by its parent chain, closes
    // the list without accepting.
    if (listVisible_ && e->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
        bool inside = false;
        for (QObject* p = o; p; p = p->parent())
            if (p == this || p == pickList_) { inside = true; break; }
        if (!inside) CloseUp(false);
    }
    return TInplaceEdit::eventFilter(o, e);
}

void TBrInplaceEdit::keyPressEvent(QKeyEvent* e)
{
    const bool alt = e->modifiers() & Qt::AltModifier;
    const int k = e->key();
    if (style_ == iePickList) {
        // With the list open and no Alt, Enter accepts the current line and Escape closes without
        // change.
        if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) && listVisible_ && !alt) {
            CloseUp(k != Qt::Key_Escape);
            e->accept();
            return;
        }
        if (fw::isDropDownKey(e)) {
            if (listVisible_) CloseUp(true); else DropDown();
            e->accept();
            return;
        }
        // A letter opens the list and looks the line up there: only its lines are values.
        if (!listVisible_ && activeList_ && IsTypedChar(e) && brGrid_->CanEditAcceptKey(e->text()[0]))
            DropDown();
        // While the list is open, all remaining keys go to its search instead of the edit text.
        if (listVisible_ && activeList_) {
            activeList_->SearchKey(e);
            return;
        }
    }
    // Ctrl+Enter on an ellipsis cell acts as a button click.
    if (style_ == ieEllipsis && (k == Qt::Key_Return || k == Qt::Key_Enter)
        && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        brGrid_->NotifyEditButton();
        e->accept();
        return;
    }
    TInplaceEdit::keyPressEvent(e);
}

void TBrInplaceEdit::trackButton(const QPoint& p)
{
    const bool now = ButtonRect().contains(p);
    if (now != pressed_) {
        pressed_ = now;
        update(ButtonRect());
    }
}

void TBrInplaceEdit::stopTracking()
{
    if (!tracking_) return;
    tracking_ = false;
    trackButton(QPoint(-1, -1));
    releaseMouse();
}

void TBrInplaceEdit::mousePressEvent(QMouseEvent* e)
{
    // A left press on the button closes an open list without change, or starts tracking the press
    // and opens the list.
    if (e->button() == Qt::LeftButton && style_ != ieSimple && ButtonRect().contains(e->position().toPoint())) {
        if (listVisible_) {
            CloseUp(false);
        } else {
            tracking_ = true;
            trackButton(e->position().toPoint());
            if (activeList_) DropDown();
        }
        return;
    }
    TInplaceEdit::mousePressEvent(e);
}

void TBrInplaceEdit::mouseMoveEvent(QMouseEvent* e)
{
    if (tracking_) {
        trackButton(e->position().toPoint());
        if (listVisible_ && activeList_) {
            const QPoint g = e->globalPosition().toPoint();
            const QPoint lp = activeList_->viewport()->mapFromGlobal(g);
            if (activeList_->viewport()->rect().contains(lp)) {
                stopTracking();
                // Dragging from the button into the list ends tracking and presses the list at
                // that point, so letting go over it accepts the line.
                QMouseEvent press(QEvent::MouseButtonPress, lp, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(activeList_->viewport(), &press);
            }
        }
        return;
    }
    if (style_ != ieSimple) setCursor(ButtonRect().contains(e->position().toPoint()) ? Qt::ArrowCursor : Qt::IBeamCursor);
    TInplaceEdit::mouseMoveEvent(e);
}

void TBrInplaceEdit::mouseReleaseEvent(QMouseEvent* e)
{
    const bool wasPressed = pressed_;
    if (tracking_) {
        stopTracking();
        // The ellipsis button fires only when released while still over it.
        if (e->button() == Qt::LeftButton && style_ == ieEllipsis && wasPressed) brGrid_->NotifyEditButton();
        return;
    }
    TInplaceEdit::mouseReleaseEvent(e);
}

void TBrInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Double clicks on the button are swallowed so they do not select the text.
    if (style_ != ieSimple && ButtonRect().contains(e->position().toPoint())) return;
    TInplaceEdit::mouseDoubleClickEvent(e);
}

void TBrInplaceEdit::focusOutEvent(QFocusEvent* e)
{
    // Some window systems activate the list when it shows; that is no focus loss.
    if (!(e->reason() == Qt::ActiveWindowFocusReason && pickList_ && QApplication::activeWindow() == pickList_))
        CloseUp(false);
    TInplaceEdit::focusOutEvent(e);
}

void TBrInplaceEdit::paintEvent(QPaintEvent* e)
{
    TInplaceEdit::paintEvent(e);
    if (style_ == ieSimple) return;
    QPainter p(this);
    const QRect r = ButtonRect();
    // The button is drawn sunken while pressed, or while the pick list is open during a drag.
    const bool down = pressed_ || (listVisible_ && style_ == iePickList && tracking_);
    QStyleOptionButton b;
    b.initFrom(this);
    b.rect = r;
    b.state = QStyle::State_Enabled | (down ? QStyle::State_Sunken : QStyle::State_Raised);
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &b, &p, this);
    const int off = down ? 1 : 0;
    if (style_ == iePickList) {
        QStyleOption a;
        a.initFrom(this);
        a.rect = QRect(r.left() + 4 + off, r.top() + r.height() / 2 - 3 + off, r.width() - 8, 7);
        a.state = activeList_ ? QStyle::State_Enabled : QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &a, &p, this);
    } else {
        // Three 2x2 dots with a gap clamped to 1..3: a 16-pixel button gives gap 2 and dots at 3,
        // 7 and 11 pixels from its left.
        const int gap = std::clamp((buttonWidth_ - 12) / 2, 1, 3);
        int x = r.left() + off + (buttonWidth_ - 6 - 2 * gap) / 2;
        const int y = r.top() + (height() - 2) / 2 + off;
        for (int i = 0; i < 3; ++i, x += gap + 2) p.fillRect(x, y, 2, 2, Qt::black);
    }
}
