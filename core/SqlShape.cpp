/*
 * Builds SQL condition text and sub-selects as strings. TVisibility limits a user column to one
 * user, to a department's users, or to any non-null value. TSqlWhere collects conditions, each
 * weighted by how much it narrows, and writes them as "and" lines. In keyed mode, narrowing
 * columns are written as column + 0, an expression, so the database does not pick their indexes
 * when rows are already read by an outer key. BlockWriter turns each TSqlBlock into either a
 * correlated test or a joined derived table of distinct outer keys, choosing between them by
 * BlockShape and these weights.
 */
#include "core/SqlShape.h"

#include "db/Database.h"
#include "db/Statement.h"

#include <algorithm>

QString TVisibility::Clause(const QString& column) const
{
    switch (kind) {
    case Otdel: {
        // With no user list loaded, the department is resolved by a sub-select; WithOtdelUsers
        // loads the list so that an in-list of literal ids is written instead.
        if (users.isEmpty()) return QString("%1 in (select idUser from Users where idOtdel=%2)").arg(column).arg(id);
        QStringList ids;
        for (int u : users) ids << QString::number(u);
        return column + " in (" + ids.join(", ") + ")";
    }
    case Own: return QString("%1=%2").arg(column).arg(id);
    default: return column + " is not null";
    }
}

QString TVisibility::Keyed(const QString& column) const
{
    TSqlWhere w;
    w.Visibility(*this, column);
    return w.Joined(true);
}

TVisibility WithOtdelUsers(fw::Database& db, TVisibility v)
{
    // Other kinds are returned unchanged; a department with no users keeps an empty list, and
    // Clause then falls back to the sub-select.
    if (v.kind != TVisibility::Otdel) return v;
    v.users.clear();
    db.withTransaction([&](fw::Transaction& tr) {
        fw::Statement s(db, "select idUser from Users where idOtdel = :ID");
        s.setParam("ID", v.id);
        s.execute(tr);
        while (s.fetch()) v.users << s.value(0).asInt();
    });
    return v;
}

QString SqlTimestampOf(const QDate& date)
{
    // An ISO date literal, which stands for midnight of that day.
    return "timestamp '" + date.toString("yyyy-MM-dd") + "'";
}

void TSqlWhere::Add(const QString& column, const QString& rest, TNarrowing n)
{
    conditions_.append({column, rest, n});
}

void TSqlWhere::Key(const QString& column, int id, TNarrowing n)
{
    Add(column, " = " + QString::number(id), n);
}

void TSqlWhere::Keys(const QString& column, const QList<int>& ids, TNarrowing n)
{
    QStringList list;
    for (int id : ids) list << QString::number(id);
    Add(column, " in (" + list.join(", ") + ")", n);
}

void TSqlWhere::Days(const QString& column, const QDate& from, const QDate& to, TNarrowing n)
{
    if (from.isValid()) Add(column, " >= " + SqlTimestampOf(from), n);
    // The end day is inclusive: a last day D gives < D+1 at midnight, which covers every time on
    // D. An invalid date leaves that bound out.
    if (to.isValid()) Add(column, " < " + SqlTimestampOf(to.addDays(1)), n);
}

void TSqlWhere::Text(const QString& condition)
{
    // A condition with no column and no weight never gets + 0 and adds nothing to Narrowing.
    Add(QString(), condition, TNarrowing::None);
}

void TSqlWhere::Visibility(const TVisibility& v, const QString& column)
{
    switch (v.kind) {
    case TVisibility::Own: Key(column, v.id, TNarrowing::Fine); break;
    case TVisibility::Otdel:
        // An Own key weighs Fine, a loaded department list Coarse, and anything written as free
        // text nothing.
        if (v.users.isEmpty()) Text(v.Clause(column));
        else Keys(column, v.users, TNarrowing::Coarse);
        break;
    default: Text(v.Clause(column)); break;
    }
}

int TSqlWhere::Narrowing() const
{
    int n = 0;
    // Fine counts 2, Coarse 1 and None 0; one Key plus one Keys gives 3.
    for (const Condition& c : conditions_) n += c.narrowing == TNarrowing::Fine ? 2 : c.narrowing == TNarrowing::Coarse ? 1 : 0;
    return n;
}

QStringList TSqlWhere::Lines(bool keyed) const
{
    QStringList lines;
    for (const Condition& c : conditions_) {
        if (c.column.isEmpty()) lines << "and " + c.rest;
        else if (keyed && c.narrowing != TNarrowing::None) lines << "and " + c.column + " + 0" + c.rest;
        else lines << "and " + c.column + c.rest;
    }
    return lines;
}

QString TSqlWhere::Joined(bool keyed) const
{
    QStringList terms;
    // mid(4) strips the leading "and " from each line.
    for (QString line : Lines(keyed)) terms << line.mid(4);
    return terms.join(" and ");
}

TBlockShape BlockShape(int outer, int block)
{
    // Examples: outer 0, or a block weight of 3 over outer 2, joins; outer 2 with block 2 tests by
    // exists; outer 1 with block 1 joins on outerKey + 0.
    if (outer == 0 || block > outer) return TBlockShape::Joined;
    return outer >= 2 ? TBlockShape::Exists : TBlockShape::Hashed;
}

QStringList WhereLines(const QStringList& andLines)
{
    QStringList lines = andLines;
    // The first line's "and" becomes "where"; an empty list stays empty, which gives no where
    // clause.
    if (!lines.isEmpty()) lines.first().replace(0, 3, "where");
    return lines;
}

namespace {

// The blocks of one statement, with an alias for each derived table.
class BlockWriter {
public:
    TSqlBlockLines lines(const QList<TSqlBlock>& blocks, const QString& outerKey, int outer, bool keyed)
    {
        TSqlBlockLines out;
        // A block that no index narrows and that has many rows to each outer
        // row is only a test of the rows the narrowing blocks give.
        bool anyNarrows = false;
        // NotExists blocks never count as narrowing.
        for (const TSqlBlock& b : blocks) anyNarrows = anyNarrows || (b.test != TSqlBlock::NotExists && narrowing(b) > 0);
        for (const TSqlBlock& b : blocks) {
            // In keyed mode every block becomes a test; otherwise BlockShape weighs the outer
            // narrowing against the block's own.
            const TBlockShape shape = keyed ? TBlockShape::Exists : BlockShape(outer, narrowing(b));
            if (shape == TBlockShape::Exists || b.test == TSqlBlock::NotExists
                || (anyNarrows && narrowing(b) == 0 && !b.Few)) {
                out.Tests << test(b, outerKey);
                continue;
            }
            // aliases_ counts across the whole writer, nested blocks included, so no alias repeats
            // within one call.
            const QString alias = QString("b%1").arg(++aliases_);
            QStringList derived = keys(b);
            derived.first().prepend("join (");
            // bare drops the qualifier, because the derived table exposes its key by the column
            // name alone.
            derived.last().append(") " + alias + " on " + alias + "." + bare(b.Key) + " = " + outerKey
                                  + (shape == TBlockShape::Hashed ? " + 0" : ""));
            out.Joins << derived;
        }
        return out;
    }

private:
    // How far the block's own conditions and its narrowest nested block narrow its rows.
    static int narrowing(const TSqlBlock& b)
    {
        int nested = 0;
        for (const TSqlBlock& n : b.Blocks)
            if (n.test != TSqlBlock::NotExists) nested = std::max(nested, narrowing(n));
        return b.Where.Narrowing() + nested;
    }

    static QString bare(const QString& column)
    {
        const qsizetype dot = column.lastIndexOf('.');
        return dot < 0 ? column : column.mid(dot + 1);
    }

    // The block's table with its parent. Read by the block's own key, the
    // parent is found by its key and never leads to the block's rows.
    static QString from(const TSqlBlock& b, bool keyed)
    {
        if (b.Parent.isEmpty()) return b.From;
        return b.From + " join " + b.Parent + " on " + b.ParentKey + " = " + b.ParentRef + (keyed ? " + 0" : "");
    }

    // A correlated test: the block's rows are read by the outer key alone.
    QStringList test(const TSqlBlock& b, const QString& outerKey)
    {
        // The nested blocks of a test are always tests themselves, correlated on the block's own
        // key.
        const TSqlBlockLines nested = lines(b.Blocks, b.OwnKey, 0, true);
        const QString head = "from " + from(b, true) + " where " + b.Key + " = " + outerKey;
        QStringList sql;
        switch (b.test) {
        case TSqlBlock::NotExists: sql << "and not exists (select 1 " + head; break;
        case TSqlBlock::CountIs: sql << QString("and %1 = (select count(*) ").arg(b.Count) + head; break;
        default: sql << "and exists (select 1 " + head; break;
        }
        sql << b.Where.Lines(true) << nested.Tests;
        // The closing parenthesis goes on the last line, after the block's conditions and nested
        // tests.
        sql.last().append(")");
        return sql;
    }

    // The distinct outer keys of the block's matching rows, read once by its own conditions.
    QStringList keys(const TSqlBlock& b)
    {
        // Nested blocks are weighed against this block's own narrowing.
        const TSqlBlockLines nested = lines(b.Blocks, b.OwnKey, b.Where.Narrowing(), false);
        QStringList sql;
        // With CountIs, the group by already gives each key once, so distinct is left out.
        sql << (b.test == TSqlBlock::CountIs ? "select " : "select distinct ") + b.Key + " from " + from(b, false);
        sql << nested.Joins << WhereLines(b.Where.Lines(false) + nested.Tests);
        if (b.test == TSqlBlock::CountIs) sql << "group by " + b.Key << QString("having count(*) = %1").arg(b.Count);
        return sql;
    }

    int aliases_ = 0;
};

} // namespace

TSqlBlockLines BlockLines(const QList<TSqlBlock>& blocks, const QString& outerKey, int outer, bool keyed)
{
    // A fresh writer for each call, so aliases start again at b1.
    return BlockWriter().lines(blocks, outerKey, outer, keyed);
}
