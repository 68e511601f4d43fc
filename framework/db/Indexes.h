#pragma once

#include <QString>
#include <QStringList>

namespace fw {

class Database;

// Measures anew the selectivity the optimizer weighs each index by, for the
// indexes of the named tables (every table of the database's own when none
// is named). An index keeps the figure of the moment it was made or last
// measured: after a bulk load that says nothing, and the 0 of a table made
// empty makes every index look free. Each index is measured in a transaction
// of its own, so no lock is held across the whole; one that another
// attachment is measuring at the moment is left to it. Returns false, having
// measured nothing more, when the engine refuses the right (only the tables'
// owner or an administrator has it); other failures throw DbError.
bool recomputeIndexStatistics(Database& db, const QStringList& tables = {});

// The plain indexes that repeat another index of their table: the same
// columns in the same order and direction. A constraint's index, a unique
// one and an inactive one are never among them; of two plain ones the first
// by name stays.
QStringList duplicateIndexes(Database& db);

} // namespace fw
