#pragma once
// How the statements built from a user's input read their tables.
//
// Where a table is read by the key of another row (a correlated subquery, a
// detail set read by its client's key, a reminder read by its user), only that
// key may use an index: the engine ANDs the index of every other compared
// column into each lookup and builds that column's bitmap of all its matching
// rows again for every outer row. Such a condition keeps its column off its
// index ("col + 0"). A block of detail rows is read once instead, as the
// distinct keys of its matching rows, unless the outer table's own conditions
// narrow it to few rows; which way is decided here, once, by BlockShape.
// Dates are typed literals, read once rather than converted on every row.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

namespace fw { class Database; }

// How far a condition's index narrows the rows of its table: not at all (no
// index serves it), to a large part (a first-level reference, a department),
// or to a small one (a user, a second-level reference, a client, a period).
enum class TNarrowing { None, Coarse, Fine };

// Whose rows a user sees: everyone's, those of the users of a department, or
// his own. The department's users, when read just before the statement runs,
// are written as a list the owner column's index can use.
struct TVisibility {
    enum Kind { All, Otdel, Own };
    Kind kind = All;
    int id = 0;                 // the department, or the user
    QList<int> users;           // Otdel: its users, when read (WithOtdelUsers)

    // "idUser is not null", "idUser in (select idUser from Users where
    // idOtdel=N)" (or "idUser in (4, 5)" with the users read), "idUser=N";
    // column names the owner column.
    QString Clause(const QString& column = "idUser") const;
    // The same where the rows are read by another key: the owner column keeps off its index.
    QString Keyed(const QString& column = "idUser") const;
};

// The visibility with a department's users read from the database; a
// department without users keeps its sub-select.
TVisibility WithOtdelUsers(fw::Database& db, TVisibility v);

// A date as a typed literal: "timestamp 'yyyy-mm-dd'" (midnight).
QString SqlTimestampOf(const QDate& date);

// The conditions on one table, each kept apart from its column so that it can
// be written to drive the reading by the column's index or, where the table is
// read by another key, only to filter what that key reads.
class TSqlWhere {
public:
    // column followed by rest ("= 3", " in (1, 2)", " is null"); an index on
    // column narrows the rows as far as n.
    void Add(const QString& column, const QString& rest, TNarrowing n);
    void Key(const QString& column, int id, TNarrowing n);
    void Keys(const QString& column, const QList<int>& ids, TNarrowing n);
    // The days from..to of a DATE column, which carries a time of day: from the
    // first day's midnight to before the day after the last; a null end is open.
    void Days(const QString& column, const QDate& from, const QDate& to, TNarrowing n);
    // A condition no index serves (containing, flags, a sub-select).
    void Text(const QString& condition);
    // The owner column's visibility.
    void Visibility(const TVisibility& v, const QString& column = "idUser");

    bool IsEmpty() const { return conditions_.isEmpty(); }
    // How far its conditions narrow together: each coarse one counts 1, each
    // fine one 2 (two coarse ones leave as small a part as a fine one).
    int Narrowing() const;
    // The conditions joined by "and", for a condition of its own.
    QString Joined(bool keyed) const;
    // One line a condition, each led by "and ". keyed: the table is read by
    // another key, so no column takes its own index.
    QStringList Lines(bool keyed) const;

private:
    struct Condition {
        QString column;    // empty for a text condition
        QString rest;
        TNarrowing narrowing;
    };
    QList<Condition> conditions_;
};

// A block of detail rows tested for each row of an outer table: the rows of
// From whose column Key holds the outer row's key.
struct TSqlBlock {
    enum Test { Exists, NotExists, CountIs };
    QString From;          // "Sdelka sd"
    QString Key;           // "sd.idCust"
    // A parent row joined by its key, whose conditions are among Where:
    // Parent "Tovar t", ParentKey "t.idTovar", ParentRef "l.idTovar".
    QString Parent, ParentKey, ParentRef;
    TSqlWhere Where;
    Test test = Exists;
    int Count = 0;         // CountIs: exactly this many rows
    // About one row or fewer to an outer row (contracts, memberships, stages):
    // read whole, it costs little.
    bool Few = false;
    // Blocks of this block's own detail rows, tested by OwnKey ("sd.idSdelka").
    QString OwnKey;
    QList<TSqlBlock> Blocks;
};

// How a block is read beside the rows of its outer table, by how far the
// outer table's own conditions and the block's narrow them (TSqlWhere's
// Narrowing). The narrower side leads: outer rows narrowed at least finely
// drive and the block is a correlated test on their key; a narrower block is
// read once, its distinct keys leading to the outer rows by their key; outer
// rows narrowed coarsely and a block no narrower are both read once, joined by
// hash; outer rows read whole are led by the block. A block that must find no
// row is always a correlated test, and so is, beside a block an index
// narrows, one that no index narrows and that has many rows to each outer row.
enum class TBlockShape { Exists, Hashed, Joined };
TBlockShape BlockShape(int outer, int block);

// What an outer table's blocks add to its statement: the joins after its from
// clause and the tests among its conditions. outerKey is the outer table's key
// column ("c.idCust"), outer the narrowing of its own conditions; keyed: the
// outer table is itself read by another key (every block is then a test and
// no column takes its index).
struct TSqlBlockLines {
    QStringList Joins;
    QStringList Tests;
};
TSqlBlockLines BlockLines(const QList<TSqlBlock>& blocks, const QString& outerKey, int outer, bool keyed = false);

// Lines led by "and " as the where clause: the first "and" becomes "where";
// nothing when there are none.
QStringList WhereLines(const QStringList& andLines);
