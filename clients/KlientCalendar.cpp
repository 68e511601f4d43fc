/*
 * Builds the calendar page: a filter panel, a toolbar and a grid over dmKl->dsCal, which shows
 * history notes and plans. Filter() reads the controls into a TCalendarFilter. CalendarSql turns
 * that filter and the user's visibility into the statement. RefreshCalendar closes dmKl->qryCal,
 * sets that statement on it and reopens it. The toolbar buttons act on the current qryCal row;
 * jumping to the card and the plan dialog go through the GoToKar and EditHistRecord hooks, which
 * do nothing until the window assigns them. SetDefaults needs a connected database because it
 * reads the server date.
 */
#include "clients/KlientCalendar.h"

#include "clients/KlientHost.h"
#include "clients/dmKl.h"
#include "clients/fmPlan.h"
#include "controls/DateEdit.h"
#include "core/FormParts.h"
#include "core/SharedProcs.h"
#include "core/SqlText.h"
#include "core/Users.h"
#include "core/dm.h"
#include "reports/Export.h"

#include "widgets/DBControls.h"
#include "widgets/DBGrid.h"
#include "widgets/DBLookupCombo.h"
#include "widgets/DBNavigator.h"
#include "widgets/ExceptionHandler.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The period's dates are picked, never typed, and start on today.
TDateEdit* PeriodDate(QWidget* parent, const char* name)
{
    TDateEdit* d = DateEdit(parent, name);
    // The field can't be typed into, so each date comes from the picker, and an empty field shows
    // today.
    d->SetDirectInput(false);
    d->SetDefaultToday(true);
    return d;
}

// -1 for an emptied combo and for the lists' empty entry alike: no condition.
int KeyOf(const fw::DBLookupCombo* combo)
{
    const fw::Value v = combo->keyValue();
    // Any non-null key, 0 included, becomes a condition, because CalendarSql tests idUser and
    // idHistType with >= 0.
    return v.isNull() ? -1 : v.asInt();
}

} // namespace

QStringList CalendarSql(const TVisibility& rec, const TCalendarFilter& f)
{
    // The period is read by the date's index; the rest only filters its rows.
    TSqlWhere visible, period, filter;
    // Three separate groups keep the rows the user may see, the period and the optional filters
    // apart, so each can be passed to Lines with its own flag.
    visible.Visibility(rec, "h.idUser");
    period.Days("h.DateCr", f.from, f.to, TNarrowing::Fine);
    // Show 0 keeps history notes ('+'), 1 keeps plans ('-'), and any other value, 2 included, adds
    // no History condition.
    if (f.show == 0) filter.Text("h.History = '+'");
    else if (f.show == 1) filter.Text("h.History = '-'");
    if (f.idUser >= 0) filter.Key("h.idUser", f.idUser, TNarrowing::Fine);
    if (f.idHistType >= 0) filter.Key("h.idHistType", f.idHistType, TNarrowing::Coarse);
    // The note is matched as a substring: "call" also matches "recall". The text goes through
    // DoubleQuotes before it is put inside the quotes.
    if (!f.note.isEmpty()) filter.Text("h.Note containing \"" + DoubleQuotes(f.note) + "\"");
    // Each row also takes its company name from Customer through a subselect, so the grid's
    // read-only COMPANY column needs no join.
    QStringList sql{"select h.*, (select Company from Customer where idCust=h.idCust) as Company", "from history h"};
    sql << WhereLines(visible.Lines(true) + period.Lines(false) + filter.Lines(true));
    sql << "order by h.Prior, h.DateCr";
    return sql;
}

void HistGridCellStyle(const fw::GridCell& cell, fw::CellStyle& style, bool strikeHistory)
{
    // The focused cell keeps the grid's own selection style.
    if (cell.focused) return;
    // The two marks exclude each other: in the calendar, a finished note that is also a reminder
    // is struck out and not underlined.
    if (strikeHistory && cell.value("History").asString() == "+") style.font.setStrikeOut(true);
    else if (cell.value("Budil").asString() == "+") style.font.setUnderline(true);
    if (cell.value("Prior").asString() == "+") style.text = QColor(128, 0, 0);
    // This runs after the priority colour, so a system row that also has priority '+' ends up
    // grey, not maroon.
    if (cell.value("Access").asString() == "-")
        style.text = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

TKlientCalendar::TKlientCalendar(QWidget* parent) : QWidget(parent)
{
    setObjectName("KlientCalendar");
    // Without dmKl the widgets are still built, but with no data source.
    fw::DataSource* dsCal = dmKl ? &dmKl->dsCal : nullptr;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    pnlCal = new QWidget(this);
    pnlCal->setObjectName("pnlCal");
    auto* top = new QHBoxLayout(pnlCal);
    top->setContentsMargins(4, 2, 4, 2);

    gbCalPeriod = new QGroupBox("Период", pnlCal);
    gbCalPeriod->setObjectName("gbCalPeriod");
    auto* period = new QGridLayout(gbCalPeriod);
    lbCalFrom = Caption(gbCalPeriod, " с ", "lbCalFrom");
    deCalFrom = PeriodDate(gbCalPeriod, "deCalFrom");
    lbCalTo = Caption(gbCalPeriod, " по ", "lbCalTo");
    deCalTo = PeriodDate(gbCalPeriod, "deCalTo");
    period->addWidget(lbCalFrom, 0, 0);
    period->addWidget(deCalFrom, 0, 1);
    period->addWidget(lbCalTo, 1, 0);
    period->addWidget(deCalTo, 1, 1);
    top->addWidget(gbCalPeriod);

    rgCalShow = new fw::DBRadioGroup("Отображать", pnlCal);
    rgCalShow->setObjectName("rgCalShow");
    rgCalShow->setItems({"Историю", "Планы", "Все"});
    // Index 1 ("Планы") matches the default that SetDefaults sets again.
    rgCalShow->setItemIndex(1);
    top->addWidget(rgCalShow);

    auto* filters = new QGridLayout;
    lbCalUser = Caption(pnlCal, "Фамилия", "lbCalUser");
    // Their lists begin with an empty entry: picking it lists every user's rows, or every type.
    dblcCalUser = Lookup(pnlCal, "dblcCalUser", dmKl ? &dmKl->dsCalUser : nullptr, "IDUSER", "NAME", 150);
    lbCalTypeHist = Caption(pnlCal, "Тип", "lbCalTypeHist");
    dblcCalTypeHist =
        Lookup(pnlCal, "dblcCalTypeHist", dmKl ? &dmKl->dsCalHiType : nullptr, "IDHISTTYPE", "HISTTYPE", 150);
    lbCalNote = Caption(pnlCal, "Заметка", "lbCalNote");
    deCalNote = new QLineEdit(pnlCal);
    deCalNote->setObjectName("deCalNote");
    filters->addWidget(lbCalUser, 0, 0);
    filters->addWidget(dblcCalUser, 0, 1);
    filters->addWidget(lbCalTypeHist, 1, 0);
    filters->addWidget(dblcCalTypeHist, 1, 1);
    filters->addWidget(lbCalNote, 2, 0);
    filters->addWidget(deCalNote, 2, 1);
    filters->setColumnMinimumWidth(1, 220);
    top->addLayout(filters);
    top->addStretch(1);
    layout->addWidget(pnlCal);

    tbCal = ToolBar(this, "tbCal");
    dbnCal = Navigator(tbCal, "dbnCal", dsCal, fw::DBNavigator::Button::Post | fw::DBNavigator::Button::Cancel);
    // Here the navigator keeps the room after its buttons that the page has always shown.
    dbnCal->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    tbCal->addWidget(dbnCal);
    tbCal->addSeparator();
    tbCalRefresh = AddToolButton(tbCal, "tbCalRefresh", "Обновить", 5);
    tbCalClear = AddToolButton(tbCal, "tbCalClear", "Очистить", 4);
    tbCalClear->setToolTip("Очистить\r\n(Восстановить по умолчанию)");
    tbCalKolvo = AddToolButton(tbCal, "tbCalKolvo", "Количество", 17);
    tbCal->addSeparator();
    tbCalGotoKar = AddToolButton(tbCal, "tbCalGotoKar", "На карточку", 9);
    tbCalPlanComplit = AddToolButton(tbCal, "tbCalPlanComplit", "Выполнено", 18);
    tbCalPlanEdit = AddToolButton(tbCal, "tbCalPlanEdit", "Редактировать", 1);
    tbCalPlanDel = AddToolButton(tbCal, "tbCalPlanDel", "Удалить", 2);
    tbCal->addSeparator();
    tbCalExport = AddToolButton(tbCal, "tbCalExport", "Экспорт", 3);
    layout->addWidget(tbCal);

    dbgCal = Grid(this, "dbgCal", dsCal,
                  {{"DATECR", "Дата", 120}, {"HistType", "Тип", 110}, {"NOTE", "Заметка", 320},
                   ReadOnlyColumn("COMPANY", "Компания", 200), ReadOnlyColumn("User", "Фамилия", 120),
                   {"FILEPATH", "Ссылка", 160}});
    // The calendar edits existing rows only: no insert from the grid.
    dbgCal->setOptions({fw::DBGrid::Option::Titles, fw::DBGrid::Option::Indicator, fw::DBGrid::Option::Tabs,
                        fw::DBGrid::Option::CancelOnExit, fw::DBGrid::Option::ConfirmDelete});
    // The calendar passes true, so finished history rows appear struck out.
    dbgCal->setCellStyler([](const fw::GridCell& cell, fw::CellStyle& style) { HistGridCellStyle(cell, style, true); });
    layout->addWidget(dbgCal, 1);

    connect(tbCalRefresh, &QToolButton::clicked, this, fw::guarded([this] { sbCalenRefreshClick(); }));
    connect(tbCalClear, &QToolButton::clicked, this, fw::guarded([this] { tbCalClearClick(); }));
    connect(tbCalKolvo, &QToolButton::clicked, this, fw::guarded([this] { tbCalKolvoClick(); }));
    connect(tbCalGotoKar, &QToolButton::clicked, this, fw::guarded([this] { SpeedButtonGoKartClick(); }));
    connect(tbCalPlanComplit, &QToolButton::clicked, this, fw::guarded([this] { tbCalPlanComplitClick(); }));
    connect(tbCalPlanEdit, &QToolButton::clicked, this, fw::guarded([this] { tbCalPlanEditClick(); }));
    connect(tbCalPlanDel, &QToolButton::clicked, this, fw::guarded([this] { tbCalPlanDelClick(); }));
    connect(tbCalExport, &QToolButton::clicked, this, fw::guarded([this] { tbCalExportClick(); }));

    lbCalUser->setBuddy(dblcCalUser);
    // All three send their events through eventFilter, which hands them to FilterPanelEvent first.
    for (QWidget* w : std::initializer_list<QWidget*>{dblcCalUser, dblcCalTypeHist, lbCalUser})
        w->installEventFilter(this);

    tbCalExport->setEnabled(UserRights && UserRights->IsGranted(CurrentUser->IdUser, 1054));
    // SetDefaults reads the server date, so it runs only while the database is connected.
    if (dm && dm->db.connected()) SetDefaults();
}

TKlientCalendar::~TKlientCalendar() = default;

TCalendarFilter TKlientCalendar::Filter() const
{
    TCalendarFilter f;
    f.from = deCalFrom->Date();
    f.to = deCalTo->Date();
    // With no radio button checked (-1), the filter falls back to 2, "all", and adds no History
    // condition.
    f.show = rgCalShow->itemIndex() < 0 ? 2 : rgCalShow->itemIndex();
    f.idUser = KeyOf(dblcCalUser);
    f.idHistType = KeyOf(dblcCalTypeHist);
    f.note = deCalNote->text();
    return f;
}

void TKlientCalendar::SetDefaults()
{
    // The date comes from the server, not from the local clock, so every workstation starts on the
    // same day.
    const QDate today = GetServerDate().date();
    deCalFrom->SetDate(today);
    deCalTo->SetDate(today);
    dblcCalUser->setKeyValue(CurrentUser->IdUser);
    // A null key empties the type combo, and KeyOf then turns it into -1 (any type). The query is
    // not reloaded here; the user must press "Обновить".
    dblcCalTypeHist->setKeyValue(fw::Value());
    deCalNote->clear();
    rgCalShow->setItemIndex(1);
}

bool TKlientCalendar::eventFilter(QObject* watched, QEvent* e)
{
    return FilterPanelEvent(watched, e) || QWidget::eventFilter(watched, e);
}

void TKlientCalendar::tsCalShow()
{
    if (!dmKl || !dm) return;
    // The lookup lists are opened on every show, so the combos and the grid's lookup columns have
    // data.
    dm->qryUser.open();
    dm->qryHiType.open();
    dmKl->qryCalUser.open();
    dmKl->qryCalHiType.open();
    // The calendar is refilled only while qryCal is closed and a row to return to is set. With
    // CalendarRowId at -1, a closed calendar stays closed until the user refreshes.
    if (dmKl->qryCal.active() || dmKl->CalendarRowId == -1) return;
    RefreshCalendar();
    dmKl->qryCal.locate("idHist", dmKl->CalendarRowId);
    // The id is reset after the locate, so the next show doesn't jump to the same row again.
    dmKl->CalendarRowId = -1;
}

void TKlientCalendar::RefreshCalendar()
{
    if (!dmKl) return;
    fw::Query& q = dmKl->qryCal;
    // The query is closed before its statement is replaced, and is then opened again with the
    // filters as they are now.
    q.close();
    q.setSql(CalendarSql(RecVisibility(), Filter()));
    q.open();
}

void TKlientCalendar::sbCalenRefreshClick()
{
    RefreshCalendar();
}

void TKlientCalendar::tbCalClearClick()
{
    SetDefaults();
}

void TKlientCalendar::tbCalKolvoClick()
{
    if (!dmKl || !dmKl->qryCal.active() || !dmKl->host()) return;
    // The count goes into the page caption, for example 12 rows give "Календарь (12)". Nothing
    // happens while the calendar is closed.
    dmKl->host()->SetCalendarPageCaption(QString("Календарь (%1)").arg(dmKl->qryCal.recordCount()));
}

void TKlientCalendar::SpeedButtonGoKartClick()
{
    if (!dmKl || !GoToKar) return;
    fw::Query& q = dmKl->qryCal;
    if (!q.active() || q.isEmpty()) return;
    const fw::Value contact = q.fieldByName("idContacts").value();
    // A null contact is passed as 0. A plan row (History '-') opens the card on its plans page,
    // and any other row on its history page.
    GoToKar(q.fieldByName("idCust").asInteger(), q.fieldByName("idHist").asInteger(),
            contact.isNull() ? 0 : contact.asInt(), q.fieldByName("History").asString() == "-" ? "tsPlan" : "tsHist");
}

void TKlientCalendar::tbCalPlanComplitClick()
{
    if (!dmKl || !EditHistRecord) return;
    fw::Query& q = dmKl->qryCal;
    if (!q.active() || q.isEmpty()) return;
    // The "done" mark turns the plan into a history note dated now on the server, with its
    // reminder and priority cleared.
    q.edit();
    try {
        q.fieldByName("DateCr").setValue(GetServerDate());
        q.fieldByName("History").setAsString("+");
        q.fieldByName("Budil").setAsString("-");
        q.fieldByName("Prior").setAsString("-");
    } catch (...) {
        // When any field write throws, the row is taken out of edit mode before the exception goes
        // on.
        q.cancel();
        throw;
    }
    if (!EditUntilPosted(q, [&] { return EditHistRecord(q); })) return;
    // qryHist is closed only when EditUntilPosted returned true, so whoever uses it next has to
    // reopen it and reads the changed row.
    dmKl->qryHist.close();
}

void TKlientCalendar::tbCalPlanEditClick()
{
    if (!dmKl || !EditHistRecord) return;
    fw::Query& q = dmKl->qryCal;
    if (!q.active() || q.isEmpty()) return;
    q.edit();
    EditUntilPosted(q, [&] { return EditHistRecord(q); });
}

void TKlientCalendar::tbCalPlanDelClick()
{
    if (!dmKl) return;
    fw::Query& q = dmKl->qryCal;
    // The row is removed directly, and only when the calendar is open and has rows.
    if (q.active() && !q.isEmpty()) q.remove();
}

void TKlientCalendar::tbCalExportClick()
{
    // The grid is exported as shown, with "Календарь" as its title.
    ExportDBGrid(dbgCal, "Календарь");
}
