// The pivot report by month over a year through the report's data module (no
// window), for the administrator, a user who sees his department's rows and
// one who sees his own: its statements against the best statement that gives
// the same cells (the fastest of ours and its other shapes, ReportShapes.h),
// against today's (the slice's table joined to every payment, kept in
// ReportToday.h), the floor (a bare isc_dsql_fetch loop in C) and isql-fb on
// the same text; and says where their numbers part.
//   bench_report DATABASE [SLICE...]   (brontal-db create DATABASE --demo 100000 --payments 1000000)
//   BRONTAL_BENCH_PERIOD=month         one month instead of the year
#include "BenchCommon.h"
#include "ReportShapes.h"
#include "testing/ReportToday.h"

#include "db/Database.h"
#include "db/Query.h"

#include <QCoreApplication>
#include <QHash>

namespace {

QDate kFrom(2025, 1, 1), kTo(2025, 12, 31);   // inside the demo payments' two years

// The cells of two runs that differ, matching rows by key (rows of equal sums
// may come in either order).
int differences(const TRepTable& a, const TRepTable& b)
{
    QHash<int, const TRepRow*> rowsOfB;
    for (const TRepRow& r : b.Rows) rowsOfB.insert(r.Id, &r);
    int n = int(std::abs(a.Rows.size() - b.Rows.size()));
    for (const TRepRow& r : a.Rows) {
        const TRepRow* other = rowsOfB.value(r.Id);
        if (!other) {
            ++n;
            continue;
        }
        n += r.Total != other->Total;
        for (qsizetype i = 0; i < r.Sums.size(); ++i) n += r.Sums[i] != other->Sums.value(i);
    }
    for (qsizetype i = 0; i < a.ColumnTotals.size(); ++i) n += a.ColumnTotals[i] != b.ColumnTotals.value(i);
    return n + (a.Total != b.Total);
}

struct Viewer {
    QString name;
    QString recFilter;   // GetRecFilter() of such a user
};

// The cells a totals statement gives, read as the report reads them.
TRepTable cellsOf(fw::Database& db, const QString& sql, qsizetype intervals)
{
    fw::Query q(&db);
    q.setSql(sql.split('\n'));
    q.open();
    TRepTable t;
    t.ColumnTotals.resize(intervals);
    for (; !q.eof(); q.next()) {
        const fw::Field& id = q.fieldByName("idName");
        TRepRow row{id.isNull() ? TRepRow::NoKey : id.asInteger(), q.fieldByName("Name").asString(),
                    q.fieldByName("Summa").asCurrency(), {}};
        for (qsizetype i = 0; i < intervals; ++i) {
            row.Sums << q.fieldByName(QString("Summa%1").arg(i + 1)).asCurrency();
            t.ColumnTotals[i] += row.Sums.last();
        }
        t.Total += row.Total;
        t.Rows << row;
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_report DATABASE [SLICE...]\n");
        return 2;
    }
    const fw::ConnectParams params = bench::params(QString::fromLocal8Bit(argv[1]));
    QStringList slices{"Товар (детально)", "Фамилия", "Клиент", "Регион"};
    if (argc > 2) {
        slices.clear();
        for (int i = 2; i < argc; ++i) slices << QString::fromLocal8Bit(argv[i]);
    }
    if (qEnvironmentVariable("BRONTAL_BENCH_PERIOD") == "month") kTo = QDate(2025, 1, 31);
    const QString engine = bench::engine(params.path);
    try {
        const QList<TIntervalRec> months = MakeIntervals(kFrom, kTo, ikMonth);
        QList<Viewer> viewers{{"administrator", "idUser is not null"}};
        bool keyed = false;
        {
            fw::Database db(params);
            db.connect();
            const int otdel = db.selectValue("select min(idOtdel) from Users where idOtdel > 0").asInt();
            viewers << Viewer{"department user",
                              QString("idUser in (select idUser from Users where idOtdel=%1)").arg(otdel)};
            const int own = db.selectValue("select min(idUser) from Users where idUser > 0").asInt();
            viewers << Viewer{"own-only user", QString("idUser=%1").arg(own)};
            keyed = DealClientKeyed(db);
            std::printf("payments: %lld in all, %lld in %s..%s; %lld intervals; %d runs each, medians\n",
                        static_cast<long long>(db.selectValue("select count(*) from Oplata").asInt64()),
                        static_cast<long long>(db.selectValue("select count(*) from Oplata where DateOpl >= "
                                                              + SqlTimestamp(kFrom) + " and DateOpl < "
                                                              + SqlTimestamp(kTo.addDays(1))).asInt64()),
                        qPrintable(kFrom.toString("dd.MM.yyyy")), qPrintable(kTo.toString("dd.MM.yyyy")),
                        static_cast<long long>(months.size()), bench::runs());
        }
        struct Line {
            QString work;
            double fresh, today, ratio, isql, best;
            QString bestShape;
        };
        QList<Line> lines;
        for (const TRazrezRec& slice : MakeRazrezRecs()) {
            if (!slices.contains(slice.Caption)) continue;
            for (const Viewer& viewer : viewers) {
                TRepParams p;
                p.Razrez = slice;
                p.From = kFrom;
                p.To = kTo;
                p.RecFilter = viewer.recFilter;
                p.DealClientKeyed = keyed;

                int rows = 0;
                TRepTable tables[2];
                QString listed;
                // A run as the window makes it: the visibility clause listed, then one statement.
                const auto ours = [&](bool fresh) {
                    fw::Database db(params);
                    db.connect();
                    TdmRep rep;
                    for (fw::Query* q : {&rep.qryItogo, &rep.qryInterval}) q->setDatabase(&db);
                    QElapsedTimer t;
                    t.start();
                    TRepParams run = p;
                    if (fresh) listed = run.RecFilter = ListedRecFilter(db, p.RecFilter);
                    TRepTable& table = tables[fresh ? 0 : 1];
                    table = fresh ? rep.Run(run, months)
                                  : rep.Run(run, months, TdmRep::IntervalWay::Grouped,
                                            {reportToday::ItogoSql, reportToday::IntervalSql});
                    const double ms = bench::ms(t);
                    rows = int(table.Rows.size());
                    for (fw::Query* q : {&rep.qryItogo, &rep.qryInterval}) q->close();
                    return ms;
                };   // detached before isql-fb opens the file: the embedded engine lets one process in
                ours(true);   // the listed clause for the floor and isql-fb
                TRepParams fresh = p;
                fresh.RecFilter = listed;
                const QStringList statement{ItogoSql(fresh, months).join("\n")};
                // Ours and its other shapes, each checked to give our cells.
                QList<QPair<QString, QString>> shapes{{"ours", statement[0]}};
                shapes << reportShapes::Shapes(fresh, months);
                int parted = 0;
                {
                    fw::Database db(params);
                    db.connect();
                    for (const auto& shape : shapes) parted += differences(tables[0], cellsOf(db, shape.second, months.size()));
                }
                // The ratio of each round's pair, run one after the other, shifts less
                // with the machine's other work than the ratio of two medians.
                std::vector<double> oursFresh, oursToday, pairs, isql;
                std::vector<std::vector<double>> bare(size_t(shapes.size()));
                for (int i = 0; i < bench::runs(); ++i) {
                    oursFresh.push_back(ours(true));
                    oursToday.push_back(ours(false));
                    pairs.push_back(oursFresh.back() / oursToday.back());
                    for (qsizetype s = 0; s < shapes.size(); ++s)
                        bare[size_t(s)].push_back(bench::floorMs(params, {shapes[s].second}));
                    isql.push_back(bench::isqlMs(params, statement));
                }
                qsizetype best = 0;
                for (qsizetype s = 1; s < shapes.size(); ++s)
                    if (bench::median(bare[size_t(s)]) < bench::median(bare[size_t(best)])) best = s;
                const QString work = "report \"" + slice.Caption + "\" by month, " + viewer.name + ", "
                                     + QString::number(rows) + " rows";
                const Line line{slice.Caption + ", " + viewer.name, bench::median(oursFresh),
                                bench::median(oursToday), bench::median(pairs), bench::median(isql),
                                bench::median(bare[size_t(best)]), shapes[best].first};
                bench::ratio(work, engine, {line.fresh, bench::median(bare[0]), line.isql},
                             QString("best statement (%1) %2 s, ours/best %3; today's %4 s, new/today %5; "
                                     "%6 numbers differ")
                                 .arg(line.bestShape)
                                 .arg(line.best / 1000.0, 0, 'f', 3)
                                 .arg(line.fresh / line.best, 0, 'f', 2)
                                 .arg(line.today / 1000.0, 0, 'f', 3)
                                 .arg(line.ratio, 0, 'f', 2)
                                 .arg(differences(tables[0], tables[1]) + parted));
                lines.append(line);
            }
        }
        std::printf("\nreport by month, %s: ours against the best statement of the same cells (goal: at most 1.1)"
                    " and against today's\n",
                    qPrintable(engine));
        std::printf("%s %9s %9s %9s %9s %9s %9s  %s\n", QString("slice, user").leftJustified(40).toUtf8().constData(),
                    "new", "best", "new/best", "today", "new/today", "isql-fb", "best shape");
        for (const Line& l : lines)
            std::printf("%s %8.3fs %8.3fs %9.2f %8.3fs %9.2f %8.3fs  %s\n", l.work.leftJustified(40).toUtf8().constData(),
                        l.fresh / 1000.0, l.best / 1000.0, l.fresh / l.best, l.today / 1000.0, l.ratio,
                        l.isql / 1000.0, l.bestShape.toUtf8().constData());
        std::printf("new, best and today: medians of the runs; best: the fastest shape, fetched bare; new/today: the "
                    "median of each round's ratio\n");
    } catch (const fw::Error& e) {
        std::fprintf(stderr, "bench_report: %s\n", e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
