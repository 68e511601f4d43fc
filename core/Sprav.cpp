/*
 * Builds the reference lists of the setup window. SpravList describes each list as up to three
 * tables chained master to detail. TSprav turns one list into a splitter of grid frames, each over
 * its own query, data source, update SQL and key-generating stored procedure, with every detail
 * query filtered by its master's key. The data-set hooks fill new keys and master links before a
 * post, stop an insert under an empty master, refuse edits and deletes of the row with key 0, and
 * ask before deleting. TSpravRassyl, TSpravTovar and TSpravRR change how files are added, the
 * price default and the district-region link. TSpravMan creates each list on first selection and
 * writes its pending edits before hiding it.
 */
#include "Sprav.h"

#include "core/SharedProcs.h"
#include "core/SqlText.h"
#include "core/SpravTableFrame.h"
#include "core/dm.h"
#include "core/fmSetupList.h"
#include "core/schema/References.h"

#include "db/DataSource.h"
#include "db/Query.h"
#include "db/StoredProc.h"
#include "db/UpdateSql.h"
#include "widgets/DBGrid.h"
#include "widgets/Dialogs.h"
#include "widgets/ExceptionHandler.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

TSpravTable level(const char* table, const char* key, const char* proc, const char* field1,
                  const char* caption1, const char* field2 = "", const char* caption2 = "")
{
    // Fields are in TSpravTable's order; field2 and caption2 default to empty for lists with one
    // column.
    return {table, key, proc, field1, caption1, field2, caption2};
}

QStringList statementLines(const QString& text)
{
    // Splits the generated statement into the list of lines that UpdateSql takes.
    return TextToLines(text);
}

} // namespace

// Each entry holds a caption, the number of levels in use and three tables, with unused levels
// left default. The array index is the one TSpravMan::GetSprav switches on. The "no key" procedure
// of Районы/Регионы is never executed, because TSpravRR runs the base before-post only for level
// 0.
const std::array<TSpravRec, SpravCount> SpravList = {{
    {"Рассылка", 3,
     {level("GrItem", "idGrItem", "ID_GRITEM", "GrItem", "Группа"),
      level("Item", "idItem", "ID_ITEM", "Item", "Название"),
      level("ItemPath", "idPath", "ID_ITEM", "Path", "Файлы")}},
    {"Товары", 2,
     {level("GrTovar", "idGrTovar", "ID_GRTOVAR", "GrTovar", "Группа товара"),
      level("Tovar", "idTovar", "ID_TOVAR", "Tovar", "Товар", "Price", "Прайс"), TSpravTable{}}},
    {"Страны/Регионы", 2,
     {level("Country", "idCountry", "ID_COUNTRY", "Country", "Страна"),
      level("Region", "idRegion", "ID_REGION", "Region", "Регион"), TSpravTable{}}},
    {"Районы/Регионы", 2,
     {level("District", "idDistrict", "ID_DISTRICT", "District", "Район"),
      level("Region", "idRegion", "no key", "Region", "Регион"), TSpravTable{}}},
    {"Сегменты", 2,
     {level("Segmentt", "idSegment", "ID_SEGMENT", "Segmentt", "Сегмент"),
      level("Segmentt2", "idSegment2", "ID_SEGMENT2", "Segmentt2", "Сегмент2"), TSpravTable{}}},
    {"Источники", 2,
     {level("Reklama", "idReklama", "ID_REKLAMA", "Reklama", "Источник"),
      level("Reklama2", "idReklama2", "ID_REKLAMA2", "Reklama2", "Источник2"), TSpravTable{}}},
    {"Причины", 2,
     {level("Prichina", "idPrichina", "ID_PRICHINA", "Prichina", "Причина"),
      level("Prichina2", "idPrichina2", "ID_PRICHINA2", "Prichina2", "Причина2"), TSpravTable{}}},
    {"Тип сделки/Отказ", 2,
     {level("SdelkaType", "idSdelkaType", "ID_SDELKATYPE", "SdelkaType", "Тип сделки"),
      level("Otkaz", "idOtkaz", "ID_OTKAZ", "Otkaz", "Причина отказа"), TSpravTable{}}},
    {"Типы заметок", 1,
     {level("HistType", "idHistType", "ID_HITYPE", "HistType", "Тип заметки"), TSpravTable{}, TSpravTable{}}},
    {"Этапы сделок", 1,
     {level("Etap", "idEtap", "ID_ETAP", "Etap", "Этап"), TSpravTable{}, TSpravTable{}}},
}};

// --- TSprav

TSprav::TSprav(int index, TfmSetupList* form) : Index(index), Rec(SpravList[size_t(index)]), Form(form) {}

TSprav::~TSprav()
{
    // A failed post is shown; the window goes anyway.
    fw::runGuarded([this] { CheckBrowseModeAll(); });
    // Queries close from detail to master before anything is deleted.
    for (int l = Rec.Count - 1; l >= 0; --l) {
        if (Queries[size_t(l)]) Queries[size_t(l)]->close();
    }
    // The panel and its grids go before the data sources they are bound to. The queries, although
    // parented to Form, are deleted here with the list.
    delete Panel;
    for (int l = Rec.Count - 1; l >= 0; --l) {
        delete DataSources[size_t(l)];
        delete Queries[size_t(l)];
    }
}

int TSprav::Level(const fw::DataSet& ds) const
{
    // Maps a data set back to its level by identity. Sets of other lists give -1, which the hooks
    // treat as nothing to do.
    for (int l = 0; l < Rec.Count; ++l)
        if (Queries[size_t(l)] == &ds) return l;
    return -1;
}

void TSprav::CheckBrowseModeAll()
{
    // The deepest level first: posting a master reopens its details.
    for (int l = Rec.Count - 1; l >= 0; --l) {
        fw::Query* q = Queries[size_t(l)];
        // Levels not yet built or not open are skipped.
        if (q && q->active()) q->checkBrowseMode();
    }
}

void TSprav::Build()
{
    // The data source of level l is created in the same iteration, so it already exists when level
    // l+1 names it as its master source.
    Panel = new QSplitter(Qt::Horizontal, Form->pnlClient);
    Panel->setObjectName(QString("Panel%1").arg(Index));
    Panel->setChildrenCollapsible(false);
    Form->pnlClientLayout->addWidget(Panel);

    QList<int> sizes;
    // Each level gets an equal share of the panel, at least 30 pixels; a 600-pixel panel with 2
    // levels gives 300 each.
    const int width = std::max(30, Form->pnlClient->width() / Rec.Count);
    for (int l = 0; l < Rec.Count; ++l) {
        const TSpravTable& t = Rec.Tables[size_t(l)];
        const TSpravTable* master = l > 0 ? &Rec.Tables[size_t(l - 1)] : nullptr;

        auto* frame = new TSpravTableFrame(Panel);
        frame->setObjectName(QString("Frame%1").arg(l));
        frame->setMinimumWidth(30);
        frame->Tag = l;
        frame->tbAdd->setProperty("Tag", l);
        frame->tbDel->setProperty("Tag", l);
        // The level is captured in each handler, which routes the click; the Tag properties only
        // mirror it.
        QObject::connect(frame->tbAdd, &QToolButton::clicked, frame, fw::guarded([this, l] { AddClick(l); }));
        QObject::connect(frame->tbDel, &QToolButton::clicked, frame, fw::guarded([this, l] { DelClick(l); }));
        Panel->addWidget(frame);
        // Only the last level stretches when the splitter grows.
        Panel->setStretchFactor(l, l + 1 == Rec.Count ? 1 : 0);
        Grids[size_t(l)] = frame;
        sizes << width;

        // The fields to write are the own key, the master key for a detail, the name, and the
        // optional second field. For Tovar these are idTovar, idGrTovar, Tovar and Price.
        QStringList fields{t.KeyField};
        if (master) fields << master->KeyField;
        fields << t.Field1;
        if (!t.Field2.isEmpty()) fields << t.Field2;
        auto usql = std::make_unique<fw::UpdateSql>();
        usql->setInsertSql(statementLines(MakeInsertSQL(t.TableName, fields)));
        usql->setModifySql(statementLines(MakeModifySQL(t.TableName, fields)));
        usql->setDeleteSql(statementLines(MakeDeleteSQL(t.TableName, fields)));

        auto* q = new fw::Query(&dm->db, Form);
        q->setObjectName(QString("qry%1_%2").arg(t.TableName).arg(l));
        QStringList sql{QString("select * from %1").arg(t.TableName)};
        // The parameter has the master key's name, for example "where idGrTovar = :idGrTovar", and
        // is filled from the master source's current row.
        if (master) sql << QString("where %1 = :%1").arg(master->KeyField);
        q->setSql(sql);
        if (master) q->setMasterSource(DataSources[size_t(l - 1)]);
        q->setUpdateObject(usql.get());
        q->beforePost = [this](fw::DataSet& ds) { DataSetBeforePost(ds); };
        q->beforeInsert = [this](fw::DataSet& ds) { DataSetBeforeInsert(ds); };
        q->beforeEdit = [this](fw::DataSet& ds) { DataSetBeforeEdit(ds); };
        q->beforeDelete = [this](fw::DataSet& ds) { DataSetBeforeDelete(ds); };
        q->afterPost = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
        q->afterDelete = [](fw::DataSet& ds) { dm->qryAfterPostDelete(ds); };
        // A row that others use stays; the check runs in the deleting transaction.
        q->setWriteGuard([table = t.TableName, key = t.KeyField](fw::UpdateKind kind, fw::DataSet& ds,
                                                                  fw::Transaction& tr) {
            // Runs only for deletes, with the row's key, in the transaction that deletes the row.
            if (kind == fw::UpdateKind::Delete) schema::clearUses(tr, table, ds.fieldByName(key).asInteger());
        });
        q->setProperty("Tag", l);
        Queries[size_t(l)] = q;
        // UpdateSQLs owns the update object, while the query keeps only a raw pointer to it.
        UpdateSQLs[size_t(l)] = std::move(usql);
        q->open();

        DataSources[size_t(l)] = new fw::DataSource(q, Form);
        // The procedure named by IdProc supplies new keys in DataSetBeforePost.
        StoredProcs[size_t(l)] = std::make_unique<fw::StoredProc>(&dm->db, t.IdProc);

        QList<fw::GridColumn> columns{fw::GridColumn{t.Field1, t.Caption1, 220}};
        if (!t.Field2.isEmpty()) columns << fw::GridColumn{t.Field2, t.Caption2, 90};
        frame->Grid->setColumns(columns);
        // A lone name column takes the grid's width.
        frame->Grid->horizontalHeader()->setStretchLastSection(t.Field2.isEmpty());
        frame->Grid->setDataSource(DataSources[size_t(l)]);
    }
    Panel->setSizes(sizes);
    Built = true;
}

void TSprav::Show()
{
    // A list is built on its first showing only.
    if (!Built) Build();
    if (Panel) Panel->show();
}

void TSprav::Hide()
{
    if (Panel) Panel->hide();
}

void TSprav::AddClick(int level)
{
    // insert() runs the before-insert hook, which may cancel it silently.
    Queries[size_t(level)]->insert();
    Grids[size_t(level)]->Grid->setFocus();
}

void TSprav::DelClick(int level)
{
    fw::Query* q = Queries[size_t(level)];
    // An empty table deletes nothing; otherwise the before-delete hook asks first.
    if (!q->isEmpty()) q->remove();
}

void TSprav::DataSetBeforePost(fw::DataSet& ds)
{
    const int l = Level(ds);
    if (l < 0) return;
    const TSpravTable& t = Rec.Tables[size_t(l)];
    // A new row takes its key from the procedure's first parameter.
    if (ds.state() == fw::DataSetState::Insert) {
        fw::StoredProc& sp = *StoredProcs[size_t(l)];
        sp.execProc();
        ds.fieldByName(t.KeyField).setValue(sp.param(0).value());
    }
    // A detail row copies the master's current key on every post, inserts and edits alike.
    if (l > 0) {
        const QString& link = Rec.Tables[size_t(l - 1)].KeyField;
        ds.fieldByName(link).setValue(Queries[size_t(l - 1)]->fieldByName(link).value());
    }
}

void TSprav::DataSetBeforeInsert(fw::DataSet& ds)
{
    const int l = Level(ds);
    if (l <= 0) return;
    fw::Query* master = Queries[size_t(l - 1)];
    // A master row still being inserted is posted first so that it has its key; under an empty
    // master the insert is cancelled silently.
    if (master->state() == fw::DataSetState::Insert) master->post();
    else if (master->isEmpty()) throw fw::Abort();
}

void TSprav::DataSetBeforeEdit(fw::DataSet& ds)
{
    // The first field is taken as the key. The row with key 0 cannot be edited, while a row with a
    // null key is allowed.
    const fw::Value key = ds.field(0).value();
    if (!key.isNull() && key.asInt() == 0) throw fw::Abort();
}

void TSprav::DataSetBeforeDelete(fw::DataSet& ds)
{
    const fw::Value key = ds.field(0).value();
    if (!key.isNull() && key.asInt() == 0) throw fw::Abort();
    if (!fw::dialogs().confirm("Удалить?")) throw fw::Abort();
}

// --- TSpravRassyl

void TSpravRassyl::AddClick(int level)
{
    // Only level 2 differs: a multi-select file dialog adds one row per chosen file, each posted
    // at once, and a cancelled dialog adds nothing.
    if (level != 2) {
        TSprav::AddClick(level);
        return;
    }
    fw::FileDialog& od = Form->od;
    od.multiSelect = true;
    od.files.clear();
    if (!fw::dialogs().openFile(od)) return;
    fw::Query* q = Queries[2];
    for (const QString& file : od.files) {
        q->insert();
        q->fieldByName("Path").setAsString(file);
        q->post();
    }
}

// --- TSpravTovar

void TSpravTovar::Build()
{
    TSprav::Build();
    // The hook is set on the level 1 query only.
    Queries[1]->onNewRecord = [this](fw::DataSet& ds) { TovarNewRecord(ds); };
}

void TSpravTovar::TovarNewRecord(fw::DataSet& ds)
{
    // A new row's Price starts as a default-constructed Currency.
    ds.fieldByName("Price").setAsCurrency(fw::Currency());
}

void TSpravTovar::DataSetBeforePost(fw::DataSet& ds)
{
    TSprav::DataSetBeforePost(ds);
    // A Price emptied during editing is filled again before the post.
    if (Level(ds) == 1 && ds.fieldByName("Price").isNull())
        ds.fieldByName("Price").setAsCurrency(fw::Currency());
}

// --- TSpravRR

void TSpravRR::Build()
{
    TSprav::Build();
    // Level 1 rows are regions linked to the district. Inserting sets the region's idDistrict,
    // deleting sets it to 0 and modifying writes nothing, so no Region row is ever created or
    // deleted here.
    fw::UpdateSql& u = *UpdateSQLs[1];
    u.setInsertSql({"update Region set idDistrict = :idDistrict where idRegion = :idRegion"});
    u.setModifySql({});
    u.setDeleteSql({"update Region set idDistrict = 0 where idRegion = :OLD_idRegion"});
    // Taking a region out of a district deletes nothing.
    Queries[1]->setWriteGuard({});
    Queries[1]->onNewRecord = [this](fw::DataSet& ds) { RegionNewRecord(ds); };
}

void TSpravRR::RegionNewRecord(fw::DataSet& ds)
{
    // The picked region is filled in and posted at once; cancelling the choice aborts the insert.
    int id = 0;
    QString text;
    // A region whose district is NULL has none either: "not NULL in (...)" is
    // unknown, so it is asked for separately. The region "-" stays where it is.
    if (!SelectValue(1, id, text,
                     "where idRegion <> 0 and ((idDistrict = 0) or (idDistrict is null)"
                     " or not idDistrict in (select idDistrict from District))",
                     "Выбор региона"))
        throw fw::Abort();
    // The district comes from the master query's current row.
    ds.fieldByName("idDistrict").setValue(Queries[0]->fieldByName("idDistrict").value());
    ds.fieldByName("idRegion").setAsInteger(id);
    ds.fieldByName("Region").setAsString(text);
    ds.post();
}

void TSpravRR::DataSetBeforePost(fw::DataSet& ds)
{
    // Level 1 skips the base hook: the region keeps its own key, and RegionNewRecord has already
    // set the link.
    if (Level(ds) == 0) TSprav::DataSetBeforePost(ds);
}

void TSpravRR::DataSetBeforeInsert(fw::DataSet& ds)
{
    TSprav::DataSetBeforeInsert(ds);
    // The district with idDistrict 0 takes no regions.
    if (Level(ds) == 1 && Queries[0]->fieldByName("idDistrict").asInteger() == 0) throw fw::Abort();
}

void TSpravRR::DataSetBeforeEdit(fw::DataSet& ds)
{
    // Region rows cannot be edited, only added or taken out.
    if (Level(ds) == 1) throw fw::Abort();
    TSprav::DataSetBeforeEdit(ds);
}

void TSpravRR::DataSetBeforeDelete(fw::DataSet& ds)
{
    if (Level(ds) != 1) {
        TSprav::DataSetBeforeDelete(ds);
        return;
    }
    // Nothing can be taken out of the district with idDistrict 0.
    if (Queries[0]->fieldByName("idDistrict").asInteger() == 0) throw fw::Abort();
    // The region "-" too: taking it out of a district puts it back where it belongs.
    if (!fw::dialogs().confirm("Удалить?")) throw fw::Abort();
}

// --- TSpravMan

TSpravMan::TSpravMan(TfmSetupList* form) : Form(form) {}

TSpravMan::~TSpravMan()
{
    // Each list is destroyed here, which writes its pending edits and deletes its widgets and
    // queries.
    for (auto& s : Sprav) s.reset();
}

TSprav* TSpravMan::GetSprav(int n)
{
    auto& slot = Sprav[size_t(n)];
    // Lists are created on first request. Index 0, 1 and 3 get their subclasses, and every other
    // index the plain TSprav.
    if (!slot) {
        switch (n) {
        case 0: slot = std::make_unique<TSpravRassyl>(n, Form); break;
        case 1: slot = std::make_unique<TSpravTovar>(n, Form); break;
        case 3: slot = std::make_unique<TSpravRR>(n, Form); break;
        default: slot = std::make_unique<TSprav>(n, Form); break;
        }
    }
    return slot.get();
}

void TSpravMan::SelectSprav(int n)
{
    // On the first call the slot for Current may be empty, and nothing is hidden.
    if (TSprav* current = Sprav[size_t(Current)].get()) {
        try {
            current->CheckBrowseModeAll();
        } catch (...) {
            const QSignalBlocker block(Form->cbSprav);
            // The combo is set back to the list still shown, with its signals blocked so that this
            // does not reenter selection, and the error goes on to the caller.
            Form->cbSprav->setCurrentIndex(Current);
            throw;
        }
        current->Hide();
    }
    GetSprav(n)->Show();
    // Import is offered only for list 1, Товары.
    Form->tbImport->setEnabled(n == 1);
    Current = n;
}
