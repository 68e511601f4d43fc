/*
 * Splits one payment over the checked goods lines of a deal in proportion to their planned cost,
 * provides the payment dialog, and implements the card's add and edit payment commands.
 * SdOplataAdd fills the dialog with lines of non-zero planned cost and sets OnPost to split and
 * post the payment; SdOplataEdit puts the current payment row into edit and sets OnPost to write
 * its fields back. The dialog's done() runs the checks and then OnPost, and stays open if either
 * throws. Choosing a department filters dmKlSd->qryUser; done() and the destructor clear that
 * filter again.
 */
#include "deals/fmSdOplata.h"

#include "controls/CalcEdit.h"
#include "controls/DateEdit.h"
#include "controls/SpeedButton.h"
#include "core/SharedProcs.h"
#include "core/Users.h"
#include "core/FormParts.h"
#include "core/dm.h"
#include "deals/SdDialogParts.h"
#include "deals/dmKlSd.h"
#include "deals/fmSdelka.h"

#include "db/DbError.h"
#include "db/SavedWrite.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <memory>


// --- the split

QList<TOplataPart> SplitOplata(const QList<TSale>& lines, fw::Currency v1, fw::Currency v2, int decimalsR,
                               int decimalsD)
{
    // Totals of the planned costs in both currencies, used as the denominators of every share.
    fw::Currency srp, sdp;
    for (const TSale& s : lines) {
        srp += s.SummaRP;
        sdp += s.SummaDP;
    }
    // Rejected before any division: an empty list or a zero total would give no share to divide
    // by.
    if (lines.isEmpty() || srp.isZero() || sdp.isZero())
        throw fw::UserError("Плановая стоимость отмеченных товаров равна нулю!");

    // One rounding per part, of the exact quotient, to what the column keeps.
    const auto step = [](int decimals) {
        // Scaled units in one step of the column's last kept digit: decimals 2 gives 100, decimals
        // 4 or more gives 1, and decimals 0 or less gives 10000.
        int64_t unit = 1;
        for (int i = std::clamp(decimals, 0, 4); i < 4; ++i) unit *= 10;
        return unit;
    };
    const int64_t unitR = step(decimalsR), unitD = step(decimalsD);
    const auto share = [](fw::Currency total, fw::Currency part, fw::Currency whole, int64_t unit) {
        // The product is taken in 128 bits so large amounts cannot overflow. Example: v1 100.00,
        // part 1, whole 3, unit 100 gives n 1000000·10000, divided by 30000·100, which is 3333
        // after half-even rounding; times 100, that is 33.33.
        const __int128 n = __int128(total.scaled()) * part.scaled();
        return fw::Currency::fromScaled(fw::divideHalfEven(n, __int128(whole.scaled()) * unit) * unit);
    };
    QList<TOplataPart> parts;
    fw::Currency sumR, sumD;
    // Indexes of the lines with the largest planned cost, which take the rounding remainder; a
    // strict comparison keeps the first line on ties.
    int largestR = 0, largestD = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const TSale& s = lines[i];
        TOplataPart p{s.IdSale, share(v1, s.SummaRP, srp, unitR), share(v2, s.SummaDP, sdp, unitD)};
        sumR += p.SummaR;
        sumD += p.SummaD;
        if (s.SummaRP > lines[largestR].SummaRP) largestR = i;
        if (s.SummaDP > lines[largestD].SummaDP) largestD = i;
        parts << p;
    }
    // The remainder of the rounding, so nothing of the payment is lost or invented.
    parts[largestR].SummaR += v1.rounded(decimalsR) - sumR;
    parts[largestD].SummaD += v2.rounded(decimalsD) - sumD;
    return parts;
}

// All parts post inside one transaction, so either the whole payment is recorded or none of it is.
void PostOplataSplit(TfmSdelka& card, const QList<TOplataPart>& parts, int idUser, const QDate& dateOpl,
                     fw::Currency kurs)
{
    fw::Database& db = dm->db;
    // The payment date is stored at midnight.
    const QDateTime date(dateOpl, QTime(0, 0));
    db.startTransaction();
    try {
        for (const TOplataPart& p : parts) card.AddOplata(p.IdSale, idUser, date, p.SummaR, p.SummaD, kurs);
        db.commit();
    } catch (...) {
        // A failed rollback is swallowed so that the original error is the one rethrown.
        try {
            db.rollback();
        } catch (...) {
        }
        // The payments posted before the failure are gone from the database: read them again.
        fw::Query& oplata = dmKlSd->qryOplata;
        // A pending insert or edit is cancelled first, so the reopened query shows only what the
        // database holds.
        if (oplata.state() == fw::DataSetState::Insert || oplata.state() == fw::DataSetState::Edit)
            oplata.cancel();
        oplata.close();
        oplata.open();
        // Rethrown so that done(), through runGuarded, keeps the dialog open with the entered
        // values.
        throw;
    }
}

// --- the dialog

namespace {

// A small check box picture, ticked or empty, for the two list buttons.
QPixmap checkGlyph(bool ticked)
{
    // The half-pixel coordinates put the 1-pixel frame on pixel centres, so antialiasing keeps it
    // sharp.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    if (ticked) {
        p.setPen(QPen(Qt::black, 2));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
    }
    return pm;
}

TBrSpeedButton* listButton(QWidget* parent, const char* name, const QString& hint, bool ticked)
{
    auto* b = new TBrSpeedButton(parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->SetGlyph(checkGlyph(ticked));
    b->setFixedSize(25, 25);
    return b;
}

// Uses the server's date rather than the local clock, at midnight.
QDateTime today()
{
    return QDateTime(GetServerDate().date(), QTime(0, 0));
}

} // namespace

// Sets the global fmSdOplata pointer, builds the owner, amount and goods groups, and wires the
// signals. FormCreate runs last because it writes into the widgets created here.
TfmSdOplata::TfmSdOplata(QWidget* owner) : QDialog(owner)
{
    fmSdOplata = this;
    setObjectName("fmSdOplata");
    setWindowTitle("Оплата");
    setProperty("HelpContext", HelpContext);

    gbOwner = new QGroupBox("Владелец суммы", this);
    gbOwner->setObjectName("gbOwner");
    dblcOtdel = LookupCombo(gbOwner, "dblcOtdel", &dm->dsOtdel, "IDOTDEL", "OTDEL");
    dblcUser = LookupCombo(gbOwner, "dblcUser", &dmKlSd->dsUser, "IDUSER", "NAME");
    auto* owners = new QGridLayout(gbOwner);
    owners->addWidget(new QLabel("Отдел", gbOwner), 0, 0);
    owners->addWidget(dblcOtdel, 1, 0);
    owners->addWidget(new QLabel("Фамилия", gbOwner), 0, 1);
    owners->addWidget(dblcUser, 1, 1);
    owners->setColumnStretch(0, 1);
    owners->setColumnStretch(1, 1);

    gbSumma = new QGroupBox("Сумма", this);
    gbSumma->setObjectName("gbSumma");
    lbVal1 = Caption(gbSumma, {}, "lbVal1");
    lbVal2 = Caption(gbSumma, {}, "lbVal2");
    lbKurs = Caption(gbSumma, {}, "lbKurs");
    const auto money = [this](const char* name) {
        auto* e = new TBrCalcEdit(gbSumma);
        e->setObjectName(name);
        e->SetAlignment(Qt::AlignRight);
        e->SetZeroEmpty(false);
        e->setMinimumWidth(110);
        return e;
    };
    ceVal1 = money("ceVal1");
    ceVal2 = money("ceVal2");
    ceKurs = money("ceKurs");
    // The rate edit takes the number of decimals that the KURS column stores.
    SdMoneyEdit(ceKurs, SdStoredDecimals(dmKlSd->qryOplata, "KURS"));
    sbVal1 = SdHoldButton(gbSumma, "sbVal1");
    sbVal2 = SdHoldButton(gbSumma, "sbVal2");
    sbKurs = SdHoldButton(gbSumma, "sbKurs");
    // The second currency's hold button starts pressed; TfmSdelka::HoldClick and RecalcValuta act
    // on these buttons.
    sbVal2->SetDown(true);
    deDateOpl = new TDateEdit(gbSumma);
    deDateOpl->setObjectName("deDateOpl");
    SetupDateEdit(deDateOpl);
    deDateOpl->SetDirectInput(false);
    deDateOpl->setMinimumWidth(110);
    auto* summa = new QGridLayout(gbSumma);
    SdMoneyColumns(summa, {{lbVal1, ceVal1, sbVal1}, {lbVal2, ceVal2, sbVal2}, {lbKurs, ceKurs, sbKurs}});
    summa->addWidget(new QLabel("Дата оплаты", gbSumma), 0, 3);
    summa->addWidget(deDateOpl, 1, 3);

    gbTovar = new QGroupBox("Товар", this);
    gbTovar->setObjectName("gbTovar");
    lbTovar = new QLabel("Сумма разносится пропорционально стоимости отмеченных товаров", gbTovar);
    lbTovar->setObjectName("lbTovar");
    lbTovar->setWordWrap(true);
    sbCheckAll = listButton(gbTovar, "sbCheckAll", "Отметить все", true);
    sbUncheckAll = listButton(gbTovar, "sbUncheckAll", "Сбросить все", false);
    cblTovar = new QListWidget(gbTovar);
    cblTovar->setObjectName("cblTovar");
    cblTovar->setMinimumHeight(110);
    auto* tovar = new QGridLayout(gbTovar);
    tovar->addWidget(lbTovar, 0, 0);
    tovar->addWidget(sbCheckAll, 0, 1);
    tovar->addWidget(sbUncheckAll, 0, 2);
    tovar->addWidget(cblTovar, 1, 0, 1, 3);
    tovar->setColumnStretch(0, 1);

    QHBoxLayout* buttons = OkCancelRow(this, btnOK, btnCancel);

    auto* root = new QVBoxLayout(this);
    root->addWidget(gbOwner);
    root->addWidget(gbSumma);
    root->addWidget(gbTovar, 1);
    root->addSpacing(4);
    root->addLayout(buttons);
    setMinimumWidth(520);

    // OK goes through accept() to the overridden done(), where the checks and the posting happen.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(dblcOtdel, &fw::DBLookupCombo::activated, this, fw::guarded([this] { dblcOtdelClick(); }));
    connect(sbCheckAll, &TBrSpeedButton::clicked, this, fw::guarded([this] { sbCheckAllClick(); }));
    connect(sbUncheckAll, &TBrSpeedButton::clicked, this, fw::guarded([this] { sbUncheckAllClick(); }));
    for (TBrCalcEdit* e : {ceVal1, ceVal2, ceKurs}) {
        connect(e, &TCustomComboEdit::changed, this, fw::guarded([this, e] { ValutaChange(e); }));
        // The filter catches FocusIn on the three amount edits and passes it to ValutaEnter.
        e->installEventFilter(this);
    }
    for (TBrSpeedButton* b : {sbVal1, sbVal2, sbKurs})
        connect(b, &TBrSpeedButton::clicked, this, fw::guarded([this, b] { HoldClick(b); }));

    FormCreate();
}

TfmSdOplata::~TfmSdOplata()
{
    // A filter left behind would hide users from the next payment.
    if (dmKlSd) {
        // Wrapped because a destructor must not let an exception escape.
        try {
            dmKlSd->qryUser.setFilter(QString());
        } catch (...) {
        }
    }
}

// The currency captions come from the deal settings; lookup queries are opened only if they are
// closed, so an open query keeps its position.
void TfmSdOplata::FormCreate()
{
    lbVal1->setText(SdSettingText("VALUTA1"));
    lbVal2->setText(SdSettingText("VALUTA2"));
    lbKurs->setText("Курс");
    if (!dm->qryOtdel.active()) dm->qryOtdel.open();
    if (!dmKlSd->qryUser.active()) dmKlSd->qryUser.open();
}

// Only the raw pointer is kept, so the sale must outlive the item; it may be null, as in edit
// mode, where items carry no sale.
QListWidgetItem* TfmSdOplata::AddTovar(const QString& name, TSale* sale)
{
    auto* item = new QListWidgetItem(name, cblTovar);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(sale)));
    return item;
}

// Null for a row that does not exist or for an item added without a sale.
TSale* TfmSdOplata::SaleOf(int row) const
{
    const QListWidgetItem* item = cblTovar->item(row);
    return item ? static_cast<TSale*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// Copies the checked sales. Checked items without a sale are skipped, so in edit mode the result
// is empty.
QList<TSale> TfmSdOplata::CheckedSales() const
{
    QList<TSale> result;
    for (int i = 0; i < cblTovar->count(); ++i)
        if (cblTovar->item(i)->checkState() == Qt::Checked)
            if (const TSale* s = SaleOf(i)) result << *s;
    return result;
}

// A row of -1 or out of range checks nothing; the list and its buttons are then disabled so the
// set of lines cannot change.
void TfmSdOplata::SetEditMode(int checkedRow)
{
    editMode_ = true;
    if (QListWidgetItem* item = cblTovar->item(checkedRow)) {
        item->setCheckState(Qt::Checked);
        cblTovar->setCurrentItem(item);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{sbCheckAll, sbUncheckAll, lbTovar, cblTovar})
        w->setEnabled(false);
}

int TfmSdOplata::IdUser() const
{
    // -1 when no user is picked.
    const fw::Value key = dblcUser->keyValue();
    return key.isNull() ? -1 : key.asInt();
}

void TfmSdOplata::SetIdUser(int idUser)
{
    dblcUser->setKeyValue(idUser);
}

QDate TfmSdOplata::DateOpl() const
{
    return deDateOpl->Date();
}

void TfmSdOplata::SetDateOpl(const QDate& d)
{
    deDateOpl->SetDate(d);
}

fw::Currency TfmSdOplata::Val1() const { return ceVal1->Value(); }
fw::Currency TfmSdOplata::Val2() const { return ceVal2->Value(); }
fw::Currency TfmSdOplata::Kurs() const { return ceKurs->Value(); }

void TfmSdOplata::SetValues(fw::Currency v1, fw::Currency v2, fw::Currency kurs)
{
    ceVal1->SetValue(v1);
    ceVal2->SetValue(v2);
    ceKurs->SetValue(kurs);
}

// A null department leaves the filter as it was. The chosen user is cleared because the new filter
// may hide them.
void TfmSdOplata::dblcOtdelClick()
{
    const fw::Value otdel = dblcOtdel->keyValue();
    if (otdel.isNull()) return;
    dmKlSd->qryUser.setFilter(QString("idOtdel=%1").arg(otdel.asInt()));
    dblcUser->setKeyValue(fw::Value());
}

void TfmSdOplata::sbCheckAllClick()
{
    for (int i = 0; i < cblTovar->count(); ++i) cblTovar->item(i)->setCheckState(Qt::Checked);
}

void TfmSdOplata::sbUncheckAllClick()
{
    UncheckAll(cblTovar);
}

void TfmSdOplata::ValutaChange(TCustomNumEdit* changed)
{
    // Recalculates only while the edit has focus, so values set from code, such as SetValues, do
    // not start a recalculation.
    if (changed->hasFocus())
        TfmSdelka::RecalcValuta(changed, ceVal1, ceVal2, ceKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdOplata::ValutaEnter(TCustomNumEdit* entered)
{
    TfmSdelka::ValutaEnter(entered, ceVal1, ceVal2, ceKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdOplata::HoldClick(TBrSpeedButton* pressed)
{
    TfmSdelka::HoldClick(pressed, ceVal1, ceVal2, ceKurs, sbVal1, sbVal2, sbKurs);
}

void TfmSdOplata::FormCloseQuery()
{
    // Checks run in order: the user, then all three amounts above zero, then at least one checked
    // line. The first failure throws and stops the rest.
    if (dblcUser->keyValue().isNull()) throw fw::UserError("Не указана Фамилия!");
    const fw::Currency zero;
    if (!(Val1() > zero && Val2() > zero && Kurs() > zero)) throw fw::UserError("Не правильно указана сумма!");
    bool anyChecked = false;
    for (int i = 0; i < cblTovar->count() && !anyChecked; ++i)
        anyChecked = cblTovar->item(i)->checkState() == Qt::Checked;
    if (!anyChecked) throw fw::UserError("Не отмечены товары!");
}

void TfmSdOplata::done(int result)
{
    // On OK, the checks and OnPost run guarded; if either throws, done() returns and the dialog
    // stays open. Any close, Cancel included, clears the user filter.
    if (result == QDialog::Accepted && !fw::runGuarded([this] {
            FormCloseQuery();
            if (OnPost) OnPost();
        }))
        return;
    dmKlSd->qryUser.setFilter(QString());
    QDialog::done(result);
}

void TfmSdOplata::keyPressEvent(QKeyEvent* e)
{
    // DialogKey gets each key first; only keys it does not take reach QDialog.
    if (!DialogKey(this, e)) QDialog::keyPressEvent(e);
}

bool TfmSdOplata::eventFilter(QObject* watched, QEvent* e)
{
    // The event is only observed, never consumed, so the edit still gets its focus.
    if (e->type() == QEvent::FocusIn)
        for (TBrCalcEdit* edit : {ceVal1, ceVal2, ceKurs})
            if (watched == edit) fw::runGuarded([this, edit] { ValutaEnter(edit); });
    return QDialog::eventFilter(watched, e);
}

// --- the card's two payment commands

namespace {

QString TovarName(const fw::Query& sales)
{
    return sales.fieldByName("Tovar").asString();
}

} // namespace

void SdOplataAdd(TfmSdelka& card)
{
    fw::Query& sales = dmKlSd->qrySales;
    // Pending edits to the goods lines are posted first, so the planned costs read below are the
    // saved ones.
    if (!sales.active() || sales.isEmpty()) throw fw::UserError("Список товаров пуст!");
    if (sales.state() == fw::DataSetState::Edit || sales.state() == fw::DataSetState::Insert) sales.post();

    auto dialog = std::make_unique<TfmSdOplata>(&card);
    dialog->SetDateOpl(today().date());
    dialog->SetIdUser(CurrentUser->IdUser);

    std::deque<TSale> lines;   // stable addresses for the list items
    ForEachSale([&](fw::Query& s) {
        const fw::Currency rp = s.fieldByName("SUMMARP").asCurrency();
        const fw::Currency dp = s.fieldByName("SUMMADP").asCurrency();
        // Lines with a zero planned cost in either currency are not offered, so they never receive
        // a share.
        if (rp.isZero() || dp.isZero()) return;
        lines.push_back({s.fieldByName("IDSALE").asInteger(), rp, dp, false});
        dialog->AddTovar(TovarName(s), &lines.back());
    });
    // No dialog is shown when no line can take a share.
    if (lines.empty()) {
        fw::dialogs().error("Нет товаров с ненулевой плановой стоимостью!");
        return;
    }

    TfmSdOplata* d = dialog.get();
    const fw::SavedWrite saved(dm->db);
    // Runs inside done() while the dialog still exists. The rounding follows the decimals that the
    // SUMMAR and SUMMAD columns store.
    d->OnPost = [&card, d] {
        const QList<TOplataPart> parts = SplitOplata(d->CheckedSales(), d->Val1(), d->Val2(),
                                                     SdStoredDecimals(dmKlSd->qryOplata, "SUMMAR"),
                                                     SdStoredDecimals(dmKlSd->qryOplata, "SUMMAD"));
        PostOplataSplit(card, parts, d->IdUser(), d->DateOpl(), d->Kurs());
    };
    const bool ok = dialog->exec() == QDialog::Accepted;
    // The dialog is destroyed before the refresh, and its destructor clears the user filter.
    dialog.reset();
    // The goods lines are re-read when the dialog was accepted, or when saved reports a write even
    // though the dialog was cancelled.
    if (!ok && !saved.saved()) return;
    // To the first line, whose payments the refresh then reads.
    saved.refresh([&card] {
        // SalesLinked is set back to true on both the failure path and the success path, so the
        // flag never stays false.
        dmKlSd->SalesLinked = false;
        try {
            dmKlSd->qrySales.first();
        } catch (...) {
            dmKlSd->SalesLinked = true;
            throw;
        }
        dmKlSd->SalesLinked = true;
        card.RefreshSales();
    });
}

void SdOplataEdit(TfmSdelka& card)
{
    fw::Query& oplata = dmKlSd->qryOplata;
    if (!oplata.active() || oplata.isEmpty()) throw fw::UserError("Список оплат пуст!");

    auto dialog = std::make_unique<TfmSdOplata>(&card);
    // The row is in edit before its fields are read, and every early exit below cancels that edit.
    oplata.edit();
    TfmSdOplata* d = dialog.get();
    d->SetIdUser(oplata.fieldByName("IDUSER").asInteger());
    d->SetValues(oplata.fieldByName("SUMMAR").asCurrency(), oplata.fieldByName("SUMMAD").asCurrency(),
                 oplata.fieldByName("KURS").asCurrency());
    d->SetDateOpl(oplata.fieldByName("DATEOPL").asDateTime().date());

    const fw::Value own = oplata.fieldByName("IDSALE").value();
    int ownRow = -1;
    try {
        ForEachSale([&](fw::Query& s) {
            QListWidgetItem* item = d->AddTovar(TovarName(s));
            // Marks the line the payment belongs to; ownRow stays -1 if no line matches.
            if (s.fieldByName("IDSALE").value() == own) ownRow = d->cblTovar->row(item);
        });
    } catch (...) {
        // A failure while listing the goods leaves no pending edit behind.
        oplata.cancel();
        throw;
    }
    d->SetEditMode(ownRow);

    // Written at OK, so a refused write keeps the dialog open with the values.
    d->OnPost = [d, &oplata] {
        oplata.fieldByName("IDUSER").setAsInteger(d->IdUser());
        oplata.fieldByName("DATEOPL").setAsDateTime(QDateTime(d->DateOpl(), QTime(0, 0)));
        oplata.fieldByName("SUMMAR").setAsCurrency(d->Val1());
        oplata.fieldByName("SUMMAD").setAsCurrency(d->Val2());
        oplata.fieldByName("KURS").setAsCurrency(d->Kurs());
        oplata.post();
    };
    const fw::SavedWrite saved(dm->db);
    const bool ok = dialog->exec() == QDialog::Accepted;
    dialog.reset();
    if (!ok) {
        // After a successful post the row is no longer in edit, so only a cancelled dialog reaches
        // cancel() here.
        if (oplata.state() == fw::DataSetState::Edit) oplata.cancel();
        return;
    }
    saved.refresh([&card] {
        // SalesLinked is false only while RefreshSales runs, and is restored whether or not it
        // throws.
        dmKlSd->SalesLinked = false;
        try {
            card.RefreshSales();
        } catch (...) {
            dmKlSd->SalesLinked = true;
            throw;
        }
        dmKlSd->SalesLinked = true;
    });
}
