/*
 * Builds search statements as lists of SQL lines: KlientQuerySql for clients from a
 * TKlientQueryInput, SdelkaSearchSql for deals from a TSdelkaSearch, and CalendarSql for history
 * notes, plus fixed reminder and card-detail statements. Each filter that is set adds one "and
 * ..." line, so an empty input leaves only the base select with its visibility clause. Text
 * becomes a double-quoted literal after DoubleQuotes. Dates are written as literal strings, and
 * every date range stops before the day after its upper bound.
 */
#pragma once
// The search statements as the program built them before they were shaped for
// the engine: every condition of a correlated subquery on its column, quoted
// dates. The benchmark times them as "before"; the tests compare the rows of
// today's statements with theirs.
#include "clients/KlientCalendar.h"
#include "clients/KlientQuery.h"
#include "controls/FormatSettings.h"
#include "core/SqlText.h"
#include "deals/SdelkaSearch.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace searchBefore {

inline QString Quoted(const QString& text)
{
    // String literals in these statements are written in double quotes, and DoubleQuotes prepares
    // the text for that.
    return "\"" + DoubleQuotes(text) + "\"";
}

inline QString DotDate(const QDate& d)
{
    // Used for client registration dates, goods registration dates and deal dates.
    return "\"" + d.toString("dd.MM.yyyy") + "\"";
}

inline QString SingleQuotedDate(const QDate& d)
{
    // The same date format in single quotes; only the contract conditions use it.
    return "'" + d.toString("dd.MM.yyyy") + "'";
}

inline void Containing(QStringList& sql, const char* column, const QString& text)
{
    // Empty text adds nothing; "containing" is the substring test.
    if (!text.isEmpty()) sql << QString("and %1 containing %2").arg(column, Quoted(text));
}

inline void Equals(QStringList& sql, const char* column, const std::optional<int>& id)
{
    // An empty optional adds nothing, while a set zero still adds "=0".
    if (id) sql << QString("and %1=%2").arg(column).arg(*id);
}

inline void DateRange(QStringList& sql, const QString& column, const QDate& from, const QDate& to,
                      QString (*literal)(const QDate&), const QString& blank = QString())
{
    // An invalid from or to is left out, so either end may stay open. `blank` goes on both sides
    // of the operator, and callers passing " " get "DateReg >= ..." spacing.
    if (from.isValid()) sql << "and " + column + blank + ">=" + blank + literal(from);
    if (to.isValid()) sql << "and " + column + blank + "<" + blank + literal(to.addDays(1));
}

inline void GroupLine(QStringList& sql, const QList<int>& ids, int mode, const char* table, const char* key)
{
    // No ids adds nothing. Mode 1 requires the count of matching rows to equal the number of ids;
    // mode 2 requires none; any other mode requires at least one. For ids {3,7} in mode 1 the line
    // is "and 2 = (select count(*) from Gr_Kl where idCust=c.idCust and idGrKlient in (3,7))".
    // `sub` carries the subquery's closing parenthesis.
    if (ids.isEmpty()) return;
    QStringList list;
    for (int id : ids) list << QString::number(id);
    const QString sub = QString("from %1 where idCust=c.idCust and %2 in (%3))").arg(table, key, list.join(","));
    if (mode == 1) sql << QString("and %1 = (select count(*) ").arg(ids.size()) + sub;
    else if (mode == 2) sql << "and not exists (select 1 " + sub;
    else sql << "and exists (select 1 " + sub;
}

inline void GoodsLines(QStringList& sql, const TKlientQueryInput& in)
{
    if (in.idGrTovar) sql << QString("and idTovar in (select idTovar from Tovar where idGrTovar=%1)").arg(*in.idGrTovar);
    Equals(sql, "idTovar", in.idTovar);
    if (in.priznak1) sql << "and Ucheb=\"+\"";
    if (in.priznak2) sql << "and Upgrade=\"+\"";
    // Returned lines are excluded unless `back` is set.
    if (!in.back) sql << "and back<>\"+\"";
    if (!in.tovarNumber.isEmpty()) {
        const QString n = Quoted(in.tovarNumber);
        // With numberBack the internal serial number SerNumInt is searched as well.
        if (in.numberBack) sql << "and ((SerNum containing " + n + ") or (SerNumInt containing " + n + "))";
        else sql << "and SerNum containing " + n;
    }
    // A line counts as paid when SummaDF is positive or its serial number is not empty.
    if (in.oplachen) sql << "and ((SummaDF>0) or (SerNum>\"\"))";
    DateRange(sql, "DateReg", in.tovRegBegin, in.tovRegEnd, DotDate, " ");
}

inline QStringList KlientQuerySql(const TKlientQueryInput& in, const QString& custFilter, const QString& recFilter)
{
    // custFilter opens the where clause, so every later line starts with "and".
    QStringList sql{"select c.* from Customer c where " + custFilter};
    Containing(sql, "Company", in.company);
    Containing(sql, "Address", in.address);
    Containing(sql, "Fax", in.fax);
    Equals(sql, "idCountry", in.idCountry);
    Equals(sql, "idRegion", in.idRegion);
    Containing(sql, "City", in.city);
    Equals(sql, "idPersp", in.idPersp);
    Containing(sql, "WWW", in.www);
    // A user takes precedence; the department applies only when no user is given.
    if (in.idUser) sql << QString("and idUser=%1").arg(*in.idUser);
    else if (in.idOtdel) sql << QString("and idUser in (select idUser from Users where idOtdel=%1)").arg(*in.idOtdel);
    Equals(sql, "idReklama", in.idReklama);
    Equals(sql, "idReklama2", in.idReklama2);
    Equals(sql, "idSegment", in.idSegment);
    Equals(sql, "idSegment2", in.idSegment2);
    DateRange(sql, "DateCr", in.regFrom, in.regTo, DotDate);

    // Custom columns are inserted by name exactly as given, and empty texts are skipped.
    for (const auto& [column, text] : in.customFields)
        if (!text.isEmpty()) sql << "and " + column + " containing " + Quoted(text);

    // All contact conditions share one exists, so they must hold on the same contact row, and
    // recFilter applies to that contact.
    if (!in.contact.isEmpty() || !in.title.isEmpty() || !in.dep.isEmpty() || !in.phone.isEmpty()
        || !in.email.isEmpty() || !in.comm.isEmpty() || in.idContactUser) {
        sql << "and exists (select 1 from Contacts where idCust=c.idCust";
        sql << "and " + recFilter;
        Containing(sql, "Contact_Name", in.contact);
        Containing(sql, "Contact_Title", in.title);
        Containing(sql, "Contact_Dep", in.dep);
        Containing(sql, "Contact_Phone", in.phone);
        Containing(sql, "Contact_Email", in.email);
        Equals(sql, "idUser", in.idContactUser);
        Containing(sql, "Contact_Note", in.comm);
        sql << ")";
    }

    GroupLine(sql, in.glGroups, in.glMode, "Gr_Kl", "idGrKlient");
    GroupLine(sql, in.locGroups, in.locMode, "Loc_Kl", "idLocGrKl");

    // `back` and numberBack are not part of this test, so they change the goods lines only when
    // another goods field is set.
    const bool goods = in.idGrTovar || in.idTovar || in.priznak1 || in.priznak2 || in.oplachen
                       || !in.tovarNumber.isEmpty() || in.tovRegBegin.isValid() || in.tovRegEnd.isValid();
    // With tovarInSdelka off, the goods must be on any Sales row of the client that has no deal or
    // belongs to a visible deal. With it on, the goods lines go into the deal subquery below
    // instead, and tovarInSdelka alone is enough to open that subquery.
    if (!in.tovarInSdelka && goods) {
        sql << "and exists (select 1 from Sales where idCust=c.idCust";
        sql << "and (idSdelka is null or idSdelka in (select idSdelka from Sdelka where " + recFilter + "))";
        GoodsLines(sql, in);
        sql << ")";
    }

    if (!in.sdName.isEmpty() || in.idSdStatus || in.idSdUser || in.idSdType || in.idSdOtkaz || in.idSdPrichina
        || in.idSdPrichina2 || in.sdFrom.isValid() || in.sdTo.isValid() || in.tovarInSdelka) {
        // All deal conditions must hold on the same deal row; sdByBegin chooses whether Date_Begin
        // or Date_End is bounded.
        sql << "and exists (select 1 from sdelka where idCust=c.idCust";
        sql << "and " + recFilter;
        Containing(sql, "Name", in.sdName);
        Equals(sql, "idSdelka_St", in.idSdStatus);
        Equals(sql, "idUser", in.idSdUser);
        Equals(sql, "idSdelkaType", in.idSdType);
        Equals(sql, "idOtkaz", in.idSdOtkaz);
        DateRange(sql, in.sdByBegin ? "Date_Begin" : "Date_End", in.sdFrom, in.sdTo, DotDate);
        Equals(sql, "idPrichina", in.idSdPrichina);
        Equals(sql, "idPrichina2", in.idSdPrichina2);
        if (in.tovarInSdelka) {
            // The inner Sales subquery refers to the outer deal by the table name Sdelka, because
            // that subquery has no alias.
            sql << "and exists (select 1 from Sales where idSdelka=Sdelka.idSdelka";
            GoodsLines(sql, in);
            sql << ")";
        }
        sql << ")";
    }

    if (!in.dogNum.isEmpty() || !in.dogComm.isEmpty() || in.dogSkidka || in.idDogUser || in.dogSrokBegin.isValid()
        || in.dogSrokEnd.isValid() || in.dogDateBegin.isValid() || in.dogDateEnd.isValid()) {
        // The contract subquery has no visibility clause. The discount is compared through
        // toShortString, and dogSrokByBegin chooses whether DateBegin or DateEnd is bounded.
        sql << "and exists (select 1 from dog where idCust=c.idCust";
        Containing(sql, "DogNumber", in.dogNum);
        if (in.dogSkidka) sql << "and Skidka = " + in.dogSkidka->toShortString();
        if (in.idDogUser) sql << QString("and idUser = %1").arg(*in.idDogUser);
        Containing(sql, "Note", in.dogComm);
        DateRange(sql, in.dogSrokByBegin ? "DateBegin" : "DateEnd", in.dogSrokBegin, in.dogSrokEnd, SingleQuotedDate,
                  " ");
        DateRange(sql, "DateZakl", in.dogDateBegin, in.dogDateEnd, SingleQuotedDate, " ");
        sql << ")";
    }
    return sql;
}

// The deals list; recFilter is the visibility clause over idUser.
inline QStringList SdelkaSearchSql(const TSdelkaSearch& f, const QString& recFilter)
{
    const auto q = [](const QString& text) { return '"' + DoubleQuotes(text) + '"'; };
    // Dates use the current FormatSettings short date format, so the literal changes with the
    // local settings.
    const auto date = [&](const QDate& d) { return q(FormatDateVcl(FormatSettings().ShortDateFormat, d)); };
    // With both ends valid it gives "lower and upper"; otherwise it gives the valid side. Every
    // caller first checks that at least one end is valid.
    const auto range = [&](const QString& column, const QDate& from, const QDate& to) {
        const QString lower = column + ">=" + date(from);
        const QString upper = column + "<" + date(to.addDays(1));
        if (from.isValid() && to.isValid()) return lower + " and " + upper;
        return from.isValid() ? lower : upper;
    };
    const auto id = [](const char* prefix, int v) { return QString::fromUtf8(prefix) + QString::number(v); };

    QStringList sql;
    // Regim picks the base select. Etapy also joins the stages as e, so the stage conditions
    // further down can use e directly. Tovary takes kSalesSelect and kSalesFrom and relies on an
    // alias s, because recFilter is appended after "s.".
    switch (f.Regim) {
    case TSdelkaSearch::Etapy:
        sql << "select c.Company, e.*, s.*" << "from Sdelka s, Etaps e, Customer c"
            << "where s.idSdelka=e.idSdelka and s.idCust=c.idCust and s." + recFilter;
        break;
    case TSdelkaSearch::Tovary:
        sql << kSalesSelect << kSalesFrom << "where s." + recFilter;
        break;
    default:
        sql << "select c.Company, s.*" << "from Sdelka s, Customer c" << "where c.idCust=s.idCust and s." + recFilter;
        break;
    }
    if (f.IdCust) sql << id("and s.idCust=", *f.IdCust);
    if (f.IdDog) sql << id("and s.idDog=", *f.IdDog);
    if (!f.Name.isEmpty()) sql << "and s.Name containing " + q(f.Name);
    if (f.IdUser) sql << id("and s.idUser=", *f.IdUser);
    if (f.IdSdelkaSt) sql << id("and s.idSdelka_St=", *f.IdSdelkaSt);
    if (f.IdPrichina) sql << id("and s.idPrichina=", *f.IdPrichina);
    if (f.IdPrichina2) sql << id("and s.idPrichina2=", *f.IdPrichina2);
    if (f.SdFrom.isValid() || f.SdTo.isValid()) {
        // In payment mode the deal's dates are matched through any payment on any of its sales
        // lines.
        if (f.SdDateColumn == TSdelkaSearch::SdOplata)
            sql << "and exists (select * from Sales sl where idSdelka=s.idSdelka and exists "
                   "(select * from oplata where idSale=sl.idSale and "
                       + range("DateOpl", f.SdFrom, f.SdTo) + "))";
        else
            sql << "and " + range(f.SdDateColumn == TSdelkaSearch::SdEnd ? "s.Date_End" : "s.Date_Begin", f.SdFrom, f.SdTo);
    }
    if (f.IdSdelkaType) sql << id("and s.idSdelkaType=", *f.IdSdelkaType);
    if (f.IdOtkaz) sql << id("and s.idOtkaz=", *f.IdOtkaz);
    if (f.PlanNotFact) sql << "and s.OplatDP <> s.OplatDF";
    // Requires one stage of the deal to meet all of these conditions. Open means begun but not
    // finished, Closed means finished, and Any adds nothing.
    if (f.EtSdEtap || f.EtSdUser || f.EtFrom.isValid() || f.EtTo.isValid() || f.EtSdState != TSdelkaSearch::Any) {
        sql << "and exists (select * from etaps where idSdelka=s.idSdelka";
        if (f.EtSdEtap) sql << id("and idEtap=", *f.EtSdEtap);
        if (f.EtSdUser) sql << id("and idUser=", *f.EtSdUser);
        if (f.EtFrom.isValid() || f.EtTo.isValid()) {
            const char* column = f.EtDateColumn == TSdelkaSearch::EtPlan  ? "DatePlan"
                               : f.EtDateColumn == TSdelkaSearch::EtEnd ? "DateFact"
                                                                        : "DateBegin";
            sql << "and " + range(column, f.EtFrom, f.EtTo);
        }
        if (f.EtSdState == TSdelkaSearch::Open) sql << "and DateBegin is not null and DateFact is null";
        if (f.EtSdState == TSdelkaSearch::Closed) sql << "and DateFact is not null";
        sql << ")";
    }
    if (f.EtEtEtap || f.EtEtUser || f.EtEtState != TSdelkaSearch::Any) {
        // In Etapy mode the rows are already stages e, so these conditions filter the listed
        // stages directly. Other modes wrap them in an exists over the deal's stages.
        const bool wrapped = f.Regim != TSdelkaSearch::Etapy;
        if (wrapped) sql << "and exists (select * from etaps e where e.idSdelka=s.idSdelka";
        if (f.EtEtEtap) sql << id("and e.idEtap=", *f.EtEtEtap);
        if (f.EtEtUser) sql << id("and e.idUser=", *f.EtEtUser);
        if (f.EtEtState == TSdelkaSearch::Open) sql << "and e.DateBegin is not null and e.DateFact is null";
        if (f.EtEtState == TSdelkaSearch::Closed) sql << "and e.DateFact is not null";
        if (wrapped) sql << ")";
    }
    if (f.IdGrTovar || f.IdTovar) {
        // Matches a goods group or a single goods item on any sales line of the deal.
        sql << "and exists (select * from sales l, tovar t where l.idSdelka = s.idSdelka and t.idTovar = l.idTovar";
        if (f.IdGrTovar) sql << id("and t.idGrTovar = ", *f.IdGrTovar);
        if (f.IdTovar) sql << id("and t.idTovar = ", *f.IdTovar);
        sql << ")";
    }
    return sql;
}

inline QStringList CalendarSql(const QString& recFilter, const TCalendarFilter& f)
{
    const auto date = [](const QDate& d) { return "\"" + FormatDateVcl(FormatSettings().ShortDateFormat, d) + "\""; };
    // recFilter goes in as its own line after "where", unprefixed, and both date bounds are always
    // written.
    QStringList sql{"select h.*, (select Company from Customer where idCust=h.idCust) as Company", "from history h",
                    "where", recFilter};
    sql << "and DateCr>=" + date(f.from);
    sql << "and DateCr<" + date(f.to.addDays(1));
    // show 0 keeps notes with History "+", 1 keeps "-", and any other value keeps both. A negative
    // idUser or idHistType means any.
    if (f.show == 0) sql << "and History=\"+\"";
    else if (f.show == 1) sql << "and History=\"-\"";
    if (f.idUser >= 0) sql << "and idUser=" + QString::number(f.idUser);
    if (f.idHistType >= 0) sql << "and idHistType=" + QString::number(f.idHistType);
    if (!f.note.isEmpty()) sql << "and Note containing \"" + DoubleQuotes(f.note) + "\"";
    sql << "order by Prior, DateCr";
    return sql;
}

// The reminder query, with its parameters :idUser and :DateCr.
inline const QStringList kBudilSql{"select (select company from customer where idCust=h.idCust) as Company, h.*",
                                   "from history h", "where", "  history='-' and", "  budil='+' and",
                                   "  DateCr<:DateCr and", "  idUser=:idUser"};

// The card's detail sets (history, plans, contacts, goods, deals, contracts), parameter :idCust.
inline QList<QStringList> CardDetailSql(const QString& recFilter)
{
    // Six statements in this order. The first two split the history by History "+" versus anything
    // else. The goods statement has no visibility clause on Sales itself; it keeps sales with no
    // deal or with a visible deal of the same client.
    return {{"select *", "from history", "where", recFilter, "  and idCust=:idCust", "  and History=\"+\"",
             "order by DateCr desc"},
            {"select *", "from history", "where", recFilter, "  and idCust=:idCust", "  and History<>\"+\"",
             "order by DateCr desc"},
            {"select *", "from contacts", "where", recFilter, "and idCust=:idCust", "order by idContacts"},
            {"select *", "from Sales", "where", "idCust=:idCust and",
             "(idSdelka is null or idSdelka in (select idSdelka from Sdelka where idCust=:idCust and " + recFilter + "))",
             "order by idSale desc"},
            {"select *", "from Sdelka", "where", recFilter, "and idCust=:idCust", "order by idSdelka desc"},
            {"select *", "from Dog", "where", recFilter, "and idCust=:idCust", "order by idDog desc"}};
}

} // namespace searchBefore
