#include "deals/SdelkaSearch.h"

#include "core/SqlText.h"

#include <algorithm>

namespace {

// A text value between double quotes, as dialect 1 reads a literal.
QString Q(const QString& text)
{
    return '"' + DoubleQuotes(text) + '"';
}

void Equals(TSqlWhere& w, const QString& column, const std::optional<int>& id, TNarrowing n)
{
    if (id) w.Key(column, *id, n);
}

// A stage's state: begun and not finished, or finished.
void StageState(TSqlWhere& w, const QString& alias, TSdelkaSearch::EtState state)
{
    if (state == TSdelkaSearch::Open) w.Text(alias + ".DateBegin is not null and " + alias + ".DateFact is null");
    if (state == TSdelkaSearch::Closed) w.Text(alias + ".DateFact is not null");
}

} // namespace

QStringList SdelkaSearchSql(const TSdelkaSearch& f)
{
    // The deal's own conditions: a client, a contract and a curator narrow the
    // deals finely, statuses, reasons and types coarsely.
    TSqlWhere deal;
    deal.Visibility(f.Rec, "s.idUser");
    Equals(deal, "s.idCust", f.IdCust, TNarrowing::Fine);
    Equals(deal, "s.idDog", f.IdDog, TNarrowing::Fine);
    if (!f.Name.isEmpty()) deal.Text("s.Name containing " + Q(f.Name));
    Equals(deal, "s.idUser", f.IdUser, TNarrowing::Fine);
    Equals(deal, "s.idSdelka_St", f.IdSdelkaSt, TNarrowing::Coarse);
    Equals(deal, "s.idPrichina", f.IdPrichina, TNarrowing::Coarse);
    Equals(deal, "s.idPrichina2", f.IdPrichina2, TNarrowing::Coarse);

    QList<TSqlBlock> blocks;
    if (f.SdFrom.isValid() || f.SdTo.isValid()) {
        if (f.SdDateColumn == TSdelkaSearch::SdOplata) {
            // A goods line of the deal with a payment of those days.
            TSqlBlock payments;
            payments.From = "Oplata o";
            payments.Key = "o.idSale";
            payments.Where.Days("o.DateOpl", f.SdFrom, f.SdTo, TNarrowing::Fine);
            TSqlBlock lines;
            lines.From = "Sales sl";
            lines.Key = "sl.idSdelka";
            lines.OwnKey = "sl.idSale";
            lines.Blocks << payments;
            blocks << lines;
        } else {
            deal.Days(f.SdDateColumn == TSdelkaSearch::SdEnd ? "s.Date_End" : "s.Date_Begin", f.SdFrom, f.SdTo,
                      TNarrowing::None);
        }
    }
    Equals(deal, "s.idSdelkaType", f.IdSdelkaType, TNarrowing::Coarse);
    Equals(deal, "s.idOtkaz", f.IdOtkaz, TNarrowing::Coarse);
    if (f.PlanNotFact) deal.Text("s.OplatDP <> s.OplatDF");

    if (f.EtSdEtap || f.EtSdUser || f.EtFrom.isValid() || f.EtTo.isValid() || f.EtSdState != TSdelkaSearch::Any) {
        // "Условия сделки": the deal has a stage that meets all of these.
        TSqlBlock b;
        b.From = "Etaps es";
        b.Key = "es.idSdelka";
        b.Few = true;
        Equals(b.Where, "es.idEtap", f.EtSdEtap, TNarrowing::Coarse);
        Equals(b.Where, "es.idUser", f.EtSdUser, TNarrowing::Fine);
        const char* column = f.EtDateColumn == TSdelkaSearch::EtPlan  ? "es.DatePlan"
                           : f.EtDateColumn == TSdelkaSearch::EtEnd ? "es.DateFact"
                                                                    : "es.DateBegin";
        b.Where.Days(column, f.EtFrom, f.EtTo, TNarrowing::None);
        StageState(b.Where, "es", f.EtSdState);
        blocks << b;
    }

    // "Условия этапов": on the listed stage rows e in mode 1, through a stage of the deal otherwise.
    TSqlWhere stage;
    Equals(stage, "e.idEtap", f.EtEtEtap, TNarrowing::Coarse);
    Equals(stage, "e.idUser", f.EtEtUser, TNarrowing::Fine);
    StageState(stage, "e", f.EtEtState);
    const bool listed = f.Regim == TSdelkaSearch::Etapy;
    if (!listed && !stage.IsEmpty()) {
        TSqlBlock b;
        b.From = "Etaps e";
        b.Key = "e.idSdelka";
        b.Few = true;
        b.Where = stage;
        blocks << b;
    }

    if (f.IdGrTovar || f.IdTovar) {
        // A goods line of the deal whose goods item is of the group, or is the item.
        TSqlBlock b;
        b.From = "Sales gl";
        b.Key = "gl.idSdelka";
        b.Parent = "Tovar gt";
        b.ParentKey = "gt.idTovar";
        b.ParentRef = "gl.idTovar";
        Equals(b.Where, "gt.idGrTovar", f.IdGrTovar, TNarrowing::Coarse);
        Equals(b.Where, "gt.idTovar", f.IdTovar, TNarrowing::Fine);
        blocks << b;
    }

    // The listed stages are read by their deal's key when the deal's own
    // conditions drive; otherwise their conditions may lead.
    const bool stagesKeyed = listed && deal.Narrowing() >= 2;
    const int outer = deal.Narrowing() + (listed && !stagesKeyed ? stage.Narrowing() : 0);
    const TSqlBlockLines read = BlockLines(blocks, "s.idSdelka", outer);

    QStringList sql;
    switch (f.Regim) {
    case TSdelkaSearch::Etapy:
        sql << "select c.Company, e.*, s.*" << "from Sdelka s join Etaps e on e.idSdelka = s.idSdelka"
            << "join Customer c on c.idCust = s.idCust";
        break;
    case TSdelkaSearch::Tovary:
        // A goods line whose goods item is missing (a database without the
        // foreign keys) is listed under "-", as key 0, never dropped.
        sql << kSalesSelect << kSalesFrom;
        break;
    default:
        sql << "select c.Company, s.*" << "from Sdelka s join Customer c on c.idCust = s.idCust";
        break;
    }
    return sql + read.Joins
           + WhereLines(deal.Lines(false) + (listed ? stage.Lines(stagesKeyed) : QStringList()) + read.Tests);
}
