/*
 * Imports clients and their contacts from a tab-separated file into the Customer and Contacts
 * tables. The free functions build the field list from the columns of two grids, replacing lookup
 * columns with their key fields. They also append a numbered copy of the contact template for each
 * contact block, and they check and convert file values. TClientImport builds one execute block
 * statement whose positional parameters are the client fields, then a write flag and the fields of
 * each contact block. Run reads the header and passes each line to ImportLine, which fills the
 * parameters and executes the statement in its own transaction. A failure stops the run with a
 * TImportLineError that counts the lines saved.
 */
#include "ClientImport.h"

#include "db/DataSet.h"
#include "db/Database.h"
#include "db/Indexes.h"
#include "db/Statement.h"
#include "os/OsError.h"
#include "os/TsvFile.h"
#include "widgets/DBGrid.h"

#include <QMap>

#include <algorithm>

// --- distinct file values

int TImportValues::LowerBound(const QString& value) const
{
    // Case-insensitive binary search; Add inserts with this same comparison, so items_ stays
    // sorted the way lower_bound needs.
    const auto it = std::lower_bound(items_.begin(), items_.end(), value, [](const TImportValue& a, const QString& v) {
        return QString::compare(a.Value, v, Qt::CaseInsensitive) < 0;
    });
    return int(it - items_.begin());
}

void TImportValues::Add(const QString& value)
{
    const int at = LowerBound(value);
    // Values that differ only in case count as one; the first spelling seen is kept.
    if (at < Count() && QString::compare(items_[at].Value, value, Qt::CaseInsensitive) == 0) return;
    // SysIndex -1 marks a file value not yet matched to any system value.
    items_.insert(at, TImportValue{value, -1});
}

int TImportValues::IndexOf(const QString& value) const
{
    const int at = LowerBound(value);
    return at < Count() && QString::compare(items_[at].Value, value, Qt::CaseInsensitive) == 0 ? at : -1;
}

// --- system fields

const QList<TLookupRow>& LookupTable()
{
    // Each row holds the grid field, a query listing ids and names ordered by name, and the key
    // field written in place of the grid field.
    static const QList<TLookupRow> table{
        {"User", "Select idUser, Name from Users order by 2", "idUser"},
        {"Reklama", "Select idReklama, Reklama from Reklama order by 2", "idReklama"},
        {"Reklama2", "Select idReklama2, Reklama2 from Reklama2 order by 2", "idReklama2"},
        {"Country", "Select idCountry, Country from Country order by 2", "idCountry"},
        {"Region", "Select idRegion, Region from Region order by 2", "idRegion"},
        {"Segment", "Select idSegment, Segmentt from Segmentt order by 2", "idSegment"},
        {"Segment2", "Select idSegment2, Segmentt2 from Segmentt2 order by 2", "idSegment2"},
        {"Persp", "Select idPersp, Persp from Persp order by 2", "idPersp"},
    };
    return table;
}

int FindLookupField(const QString& gridField)
{
    const QList<TLookupRow>& table = LookupTable();
    for (int i = 0; i < table.size(); ++i)
        if (table[i].GridField == gridField) return i;
    return -1;
}

namespace {

quint8 DataTypeOf(const fw::Field* f)
{
    // A column with no field in the data set is treated as text.
    if (!f) return idtText;
    switch (f->type()) {
    case fw::FieldType::String:
    case fw::FieldType::Memo: return idtText;
    case fw::FieldType::Integer: return idtInteger;
    case fw::FieldType::DateTime: return idtDateTime;
    // Any other type gives 0, which no case in SetParams handles, so its parameter gets a default
    // fw::Value.
    default: return 0;
    }
}

void AddGridFields(const fw::DBGrid& grid, bool contact, TImportFields& to)
{
    // The grid's data set describes its fields even while it is closed.
    const fw::DataSource* source = grid.dataSource();
    const fw::DataSet* ds = source ? source->dataSet() : nullptr;
    for (int i = 0; i < grid.columnCount(); ++i) {
        // Client columns POLZOV and REGPOLZOV are skipped in any letter case; contact columns keep
        // them.
        const QString name = grid.column(i).fieldName;
        if (!contact && (name.compare("POLZOV", Qt::CaseInsensitive) == 0
                         || name.compare("REGPOLZOV", Qt::CaseInsensitive) == 0))
            continue;
        const fw::Field* f = ds ? ds->findField(name) : nullptr;
        TImportField field;
        // A lookup column is imported as its integer key field, e.g. User as idUser; SetParams
        // maps the file text to a key.
        if (const int l = FindLookupField(name); l >= 0) {
            field.FieldName = LookupTable()[l].KeyField;
            field.DataType = idtInteger;
            field.IsLookup = true;
        } else {
            field.FieldName = name;
            field.DataType = DataTypeOf(f);
        }
        field.Caption = grid.columnTitle(i);
        // A size is kept only for string fields; 0 means PrepareStringValue does not cut.
        field.Size = f && f->type() == fw::FieldType::String ? f->size() : 0;
        field.IsContact = contact;
        to << field;
    }
}

} // namespace

void BuildSystemFields(const fw::DBGrid& dbgCust, const fw::DBGrid& dbgContacts, TImportFields& fields,
                       TImportFields& contactTemplate)
{
    fields.clear();
    contactTemplate.clear();
    AddGridFields(dbgCust, false, fields);
    AddGridFields(dbgContacts, true, contactTemplate);
}

void AddContactFields(TImportFields& fields, const TImportFields& contactTemplate, int count)
{
    for (TImportField& f : fields) {
        f.FileIndex = -1;
        f.FileField.clear();
    }
    // Contact copies are appended after the client fields, so contact fields always form the tail
    // that RemoveContactFields and clientFieldCount_ rely on. With count 2 and template caption
    // "Name", the captions become "1Name" and "2Name", the form ExtraContactColumns parses.
    for (int k = 1; k <= count; ++k)
        for (TImportField f : contactTemplate) {
            f.Caption = QString::number(k) + f.Caption;
            f.FileIndex = -1;
            f.FileField.clear();
            fields << f;
        }
}

void RemoveContactFields(TImportFields& fields)
{
    // Relies on contact fields forming the tail; everything from the first contact field to the
    // end is removed.
    const auto first = std::find_if(fields.begin(), fields.end(), [](const TImportField& f) { return f.IsContact; });
    fields.erase(first, fields.end());
}

// --- values

QString PrepareStringValue(const QString& value, int size)
{
    // Doubled quotes are collapsed until none remain: four quotes become two, then one.
    QString s = value;
    while (s.contains(QLatin1String("\"\""))) s.replace(QLatin1String("\"\""), QLatin1String("\""));
    if (size > 0 && s.size() > size) {
        qsizetype n = size;
        // Lengths count UTF-16 units; a high surrogate in the last kept place is dropped too, so
        // no pair is split and the result may be one unit shorter than size.
        if (s.at(n - 1).isHighSurrogate()) --n;
        s.truncate(n);
    }
    return s;
}

void CheckValueCount(int headerCount, int valueCount, int lineNumber)
{
    if (headerCount == valueCount) return;
    throw fw::UserError(QString("Обнаружено несоотвествие количества значений в файле!\r"
                                "Значений должно быть - %1\r"
                                "Значений обнаружено - %2\r"
                                "Ошибка в строке файла - %3")
                            .arg(headerCount)
                            .arg(valueCount)
                            .arg(lineNumber));
}

QDateTime ImportDateValue(const QString& value, int lineNumber)
{
    const QDateTime dt = fw::strToDateTime(value);
    if (!dt.isValid())
        throw fw::UserError(QString("Неверная дата %1 в строке файла - %2").arg(fw::quotedName(value)).arg(lineNumber));
    return dt;
}

void CheckImportLine(const TImportFields& fields, int headerCount, const QStringList& values, int lineNumber)
{
    // Checks a whole line without writing anything; empty date cells pass, since the import writes
    // today for them.
    CheckValueCount(headerCount, int(values.size()), lineNumber);
    for (const TImportField& f : fields)
        if (f.DataType == idtDateTime && f.Linked() && !values.value(f.FileIndex).isEmpty())
            ImportDateValue(values.value(f.FileIndex), lineNumber);
}

QList<QList<int>> ExtraContactColumns(const QStringList& header, const TImportFields& fields,
                                      const TImportFields& contactTemplate, int count)
{
    // QMap keeps keys in ascending order, so values() returns column groups in block-number order.
    QMap<int, QList<int>> blocks;
    // Columns already linked to a field are skipped.
    for (int c = 0; c < header.size(); ++c) {
        if (std::any_of(fields.begin(), fields.end(), [c](const TImportField& f) { return f.FileIndex == c; }))
            continue;
        const QString name = header[c].trimmed();
        qsizetype digits = 0;
        while (digits < name.size() && name.at(digits).isDigit()) ++digits;
        // "3Phone" gives block 3 and title "Phone"; a name without leading digits gives 0. Blocks
        // up to count are skipped, so only blocks beyond those imported are collected.
        const int block = name.left(digits).toInt();
        if (block <= count) continue;
        const QString title = name.mid(digits);
        for (const TImportField& f : contactTemplate)
            if (title.compare(f.Caption, Qt::CaseInsensitive) == 0) {
                blocks[block] << c;
                break;
            }
    }
    return blocks.values();
}

QList<int> LinkedDateColumns(const TImportFields& fields)
{
    QList<int> columns;
    for (const TImportField& f : fields)
        if (f.DataType == idtDateTime && f.Linked()) columns << f.FileIndex;
    std::sort(columns.begin(), columns.end());
    // Sorting first lets unique drop every repeated column.
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

TImportLineError::TImportLineError(int imported, int lineNumber, const QString& reason)
    : fw::UserError(QString("Импорт прерван. Импортировано записей: %1.\rСтрока файла %2 не импортирована:\r%3")
                        .arg(imported)
                        .arg(lineNumber)
                        .arg(reason)),
      imported_(imported), line_(lineNumber)
{
}

// --- the import

namespace {

// "Insert into TABLE (keys, fields)" / "Values (:keys, params)": one text for
// the client's and the contacts' inserts, alone and inside the execute block.
QStringList InsertSql(const QString& table, const QStringList& keys, const QStringList& keyParams,
                      const QStringList& names, const QStringList& params)
{
    // With keys {idCust} and names {Name, City}: "Insert into Customer (idCust, Name, City)" and
    // "Values (:idCust, :Name, :City)".
    return {"Insert into " + table + " (" + (keys + names).join(", ") + ")",
            "Values (:" + (keyParams + params).join(", :") + ")"};
}

QStringList FieldNames(const TImportFields& fields, int first, int last)
{
    QStringList names;
    // Takes the half-open range [first, last).
    for (int i = first; i < last; ++i) names << fields[i].FieldName;
    return names;
}

} // namespace

// Today is a replaceable callable that gives undated cells their date. The constructor body counts
// the leading non-contact fields into clientFieldCount_.
TClientImport::TClientImport(fw::Database& db, const TImportFields& fields, const TImportFields& contactTemplate,
                             int contactCount, int idUser)
    : Today([] { return QDate::currentDate(); }), db_(db), fields_(fields), template_(contactTemplate),
      contactCount_(contactCount), idUser_(idUser)
{
    while (clientFieldCount_ < fields_.size() && !fields_[clientFieldCount_].IsContact) ++clientFieldCount_;
}

TClientImport::~TClientImport() = default;

QStringList TClientImport::ClientSql() const
{
    const QStringList names = FieldNames(fields_, 0, clientFieldCount_);
    // The field names double as the parameter names.
    return InsertSql("Customer", {"idCust"}, {"idCust"}, names, names);
}

QStringList TClientImport::ContactSql() const
{
    const QStringList names = FieldNames(template_, 0, BlockSize());
    return InsertSql("Contacts", {"idContacts", "idCust"}, {"idContacts", "idCust"}, names, names);
}

QStringList TClientImport::LineSql() const
{
    // Parameters by position: the client's fields (C1..), then per contact block
    // a flag whether it is written (Bk) and its fields (Kk_1..), each typed as its column.
    QStringList inputs;
    QStringList clientParams;
    for (int i = 0; i < clientFieldCount_; ++i) {
        clientParams << QString("C%1").arg(i + 1);
        inputs << QString("  C%1 type of column Customer.%2 = ?").arg(i + 1).arg(fields_[i].FieldName);
    }
    QStringList body{"begin", "  execute procedure ID_CUST returning_values :idCust;"};
    // A semicolon goes only after the Values line, ending the two-line insert inside the block.
    for (const QString& line : InsertSql("Customer", {"idCust"}, {"idCust"}, FieldNames(fields_, 0, clientFieldCount_),
                                         clientParams))
        body << "  " + line + (line.startsWith("Values") ? ";" : "");
    const QStringList contactNames = FieldNames(template_, 0, BlockSize());
    for (int k = 1; k <= contactCount_; ++k) {
        // Each block's flag comes just before its fields, matching ImportLine. With 3 client
        // fields and BlockSize 2, B1 is parameter 3, K1_1 and K1_2 are 4 and 5, and B2 is 6.
        inputs << QString("  B%1 smallint = ?").arg(k);
        QStringList params;
        for (int j = 0; j < BlockSize(); ++j) {
            params << QString("K%1_%2").arg(k).arg(j + 1);
            inputs << QString("  K%1_%2 type of column Contacts.%3 = ?").arg(k).arg(j + 1).arg(template_[j].FieldName);
        }
        body << QString("  if (:B%1 = 1) then").arg(k) << "  begin"
             << "    execute procedure ID_CONTACTS returning_values :idContacts;";
        for (const QString& line :
             InsertSql("Contacts", {"idContacts", "idCust"}, {"idContacts", "idCust"}, contactNames, params))
            body << "    " + line + (line.startsWith("Values") ? ";" : "");
        body << "  end";
    }
    body << "end";
    // Every input declaration except the last gets a comma.
    for (int i = 0; i + 1 < inputs.size(); ++i) inputs[i] += ",";
    QStringList sql{"execute block"};
    // With no inputs at all, the parenthesised list is left out.
    if (!inputs.isEmpty()) sql << "(" << inputs << ")";
    sql << "as"
        << "declare variable idCust type of column Customer.idCust;"
        << "declare variable idContacts type of column Contacts.idContacts;" << body;
    return sql;
}

fw::Value TClientImport::DefaultLookupValue(const QString& name) const
{
    // An unmatched lookup gets the importing user's id for IDUSER, and 0 for every other key.
    return name.toUpper() == "IDUSER" ? idUser_ : 0;
}

void TClientImport::SetParams(int at, int first, int last, bool contact, const QStringList& values, int lineNumber)
{
    for (int i = first; i < last; ++i) {
        const TImportField& f = fields_[i];
        // An unlinked field reads as an empty value.
        const QString value = f.Linked() ? values.value(f.FileIndex) : QString();
        fw::Value v;
        switch (f.DataType) {
        case idtText:
            if (f.Linked()) {
                // The full length is reported to lineCut_ before the value is cut to the field's
                // size.
                const QString whole = PrepareStringValue(value, 0);
                lineCut_.Count(f.Caption, whole.size(), f.Size);
                v = PrepareStringValue(whole, f.Size);
            } else if (contact) {
                // Unlinked text gets an empty string in contacts; in client fields it stays a
                // default fw::Value.
                v = QString("");
            }
            break;
        case idtInteger: {
            // An integer field that is not a lookup stops the import.
            if (!f.IsLookup)
                throw fw::UserError(contact ? "Неизвестное поле контакта!" : "Неизвестное поле компании!");
            // The chain runs file text, then FileValues index, then SysIndex, then SysKeys; a
            // break anywhere falls back to DefaultLookupValue.
            const int k = f.Linked() ? f.FileValues.IndexOf(value) : -1;
            const int sys = k >= 0 ? f.FileValues[k].SysIndex : -1;
            v = sys < 0 || sys >= f.SysKeys.size() ? DefaultLookupValue(f.FieldName) : fw::Value(f.SysKeys[sys]);
            break;
        }
        case idtDateTime:
            // An unlinked or empty date becomes Today() at midnight.
            if (!f.Linked() || value.isEmpty()) v = QDateTime(Today(), QTime(0, 0));
            else v = ImportDateValue(value, lineNumber);
            break;
        default:
            break;
        }
        line_->setParam(at + (i - first), v);
    }
}

void TClientImport::ImportLine(const QStringList& values, int lineNumber)
{
    // Checked only once Run has set a non-negative header count.
    if (headerCount_ >= 0) CheckValueCount(headerCount_, int(values.size()), lineNumber);
    // The statement is built on first use when ImportLine is called without Run.
    if (!line_) line_ = std::make_unique<fw::Statement>(db_, LineSql().join('\n'), fw::Statement::Positional{});
    line_->clearParams();
    // The line's cut tally is merged into cut_ only after the commit, so a rolled-back line is not
    // counted.
    lineCut_ = TCutValues();
    SetParams(0, 0, clientFieldCount_, false, values, lineNumber);
    for (int k = 1; k <= contactCount_; ++k) {
        // With 3 client fields and BlockSize 2, block 2 uses fields_ 5..6, its flag goes to
        // parameter 6 and its values to parameters 7 and 8.
        const int first = clientFieldCount_ + (k - 1) * BlockSize();
        // min keeps the range inside fields_ if the last block is short.
        const int last = std::min(first + BlockSize(), int(fields_.size()));
        const int at = clientFieldCount_ + (k - 1) * (BlockSize() + 1);
        bool any = false;
        for (int i = first; i < last && !any; ++i)
            any = fields_[i].Linked() && !values.value(fields_[i].FileIndex).isEmpty();
        // A block without any value is not written.
        line_->setParam(at, any ? 1 : 0);
        if (any) SetParams(at + 1, first, last, true, values, lineNumber);
    }
    // Each line commits on its own, so the earlier lines stay saved when a later one fails.
    db_.startTransaction();
    try {
        line_->execute(*db_.activeTransaction());
        db_.commit();
        cut_.Add(lineCut_);
    } catch (...) {
        // The rollback runs only while a transaction is still open; the error goes on to Run.
        if (db_.inTransaction()) db_.rollback();
        throw;
    }
}

int TClientImport::Run(fw::TsvReader& file, const std::function<bool(int count)>& progress)
{
    const QStringList header = file.readHeader();
    // Every later line must have exactly this many values.
    headerCount_ = int(header.size());
    const QList<QList<int>> extra = ExtraContactColumns(header, fields_, template_, contactCount_);
    leftOut_ = 0;
    cut_ = TCutValues();
    QStringList values;
    // Rebuilt for each run from the current fields and contact count.
    line_ = std::make_unique<fw::Statement>(db_, LineSql().join('\n'), fw::Statement::Positional{});
    int count = 0;
    // The lines written, a stopped or failed import's too, change the figures
    // the optimizer weighs the clients' and contacts' indexes by. Best effort.
    const auto measure = [this, &count] {
        // Nothing was written, so the statistics are left alone.
        if (count == 0) return;
        try {
            fw::recomputeIndexStatistics(db_, {"CUSTOMER", "CONTACTS"});
        } catch (const fw::Error&) {
        }
    };
    for (;;) {
        // A line that cannot even be read is the line after the last one read.
        const int next = file.lineNumber() + 1;
        try {
            // End of file ends the loop normally.
            if (!file.readLine(values)) break;
            ImportLine(values, next);
        } catch (const fw::DbError& e) {
            // Statistics are refreshed before each error is rethrown as TImportLineError with the
            // count of saved lines.
            measure();
            // The lines before it are saved; nothing typed waits to be saved again.
            throw TImportLineError(count, next, e.kind() == fw::DbErrorKind::ConnectionLost
                                                    ? "соединение с сервером базы данных потеряно."
                                                    : e.shownText());
        } catch (const fw::Error& e) {
            measure();
            throw TImportLineError(count, next, e.message());
        } catch (const std::exception& e) {
            measure();
            throw TImportLineError(count, next, QString::fromLocal8Bit(e.what()));
        }
        // A line is counted only after it is imported.
        ++count;
        // Each extra block holding any value adds one, so a line can count more than once.
        for (const QList<int>& block : extra)
            if (std::any_of(block.begin(), block.end(), [&](int c) { return !values.value(c).isEmpty(); })) ++leftOut_;
        // A false return from progress stops the run; the lines already imported stay saved.
        if (progress && !progress(count)) break;
    }
    // An empty file is an error; a run stopped early always has count of at least 1.
    if (count == 0) throw fw::NoDataLinesError(file.fileName());
    measure();
    return count;
}
