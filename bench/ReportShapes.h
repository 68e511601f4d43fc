#pragma once
// Other shapes of the report's totals statement that give the same cells: each
// turns one choice of ours the other way (how the payments reach the goods
// line order, how deals and clients are joined, whether the client row is
// read, which of the payments' indexes pick them). The benchmark times them
// beside ours and takes the fastest as the best statement that gives the cells.
#include "reports/dmRep.h"

#include <QList>
#include <QPair>
#include <QRegularExpression>

namespace reportShapes {

inline QString swapped(QString text, const QList<QPair<QString, QString>>& pairs)
{
    for (const auto& [a, b] : pairs) {
        const QString mark = "\x01";
        text.replace(a, mark).replace(b, a).replace(mark, b);
    }
    return text;
}

// The named shapes of the statement ours is (p as ours was built with), ours not among them.
inline QList<QPair<QString, QString>> Shapes(const TRepParams& p, const QList<TIntervalRec>& intervals)
{
    const QString ours = ItogoSql(p, intervals).join('\n');
    QList<QPair<QString, QString>> shapes;
    if (!p.Money) return shapes;
    shapes << qMakePair(QString("goods line order the other way"),
                        swapped(ours, {{"select o.idSale + 0 as idSale", "select o.idSale as idSale"},
                                       {"group by o.idSale + 0", "group by o.idSale"}}));
    shapes << qMakePair(QString("deals and clients joined the other way"),
                        swapped(ours, {{"sd.idSdelka + 0 = sl.idSdelka + 0", "sd.idSdelka = sl.idSdelka"},
                                       {"c.idCust + 0 = sd.idCust + 0", "c.idCust = sd.idCust"}}));
    if (p.DealClientKeyed) {
        TRepParams read = p;
        read.DealClientKeyed = false;
        shapes << qMakePair(QString("client row read"), ItogoSql(read, intervals).join('\n'));
    }
    QStringList lines = ours.split('\n');
    for (QString& line : lines)
        if (line.startsWith("  and o.DateOpl >= ")) line.replace("o.DateOpl", "o.DateOpl + 0");
    shapes << qMakePair(QString("date index unused"), lines.join('\n'));
    if (p.RecFilter.compare("idUser is not null", Qt::CaseInsensitive) != 0)
        shapes << qMakePair(QString("user index unused"),
                            QString(ours).replace(QRegularExpression("o\\.idUser( in |=)"), "o.idUser + 0\\1"));
    // A turn that changes nothing of this statement is no other shape.
    QStringList seen{ours};
    QList<QPair<QString, QString>> other;
    for (const auto& shape : shapes)
        if (!seen.contains(shape.second)) {
            seen << shape.second;
            other << shape;
        }
    return other;
}

} // namespace reportShapes
