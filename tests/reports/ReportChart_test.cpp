/*
 * Tests the chart window that draws a report's pivot QTableWidget as a pie, bar, line or area
 * chart. A fixture fills a three-row table the way the report does and gives the chart a fixed
 * size. The tests then press its tool buttons and menu actions and inspect the resulting series,
 * the text items it places, the save and copy output and the timer. Property tests drive
 * LayoutPie, the bar captions and ShortLabels with seeded random data, checking that no text
 * overlaps, is lost or collides.
 */
#include "reports/ReportChart.h"

#include "db/DbError.h"
#include "widgets/ScriptedDialogs.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QFontInfo>
#include <QGraphicsSimpleTextItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtCharts>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace {

// The pivot table as the report leaves it: titles in row 0 and column 0,
// totals in the last row and column, numbers with two decimals and ",".
void fillTable(QTableWidget& t, const QStringList& names, const QStringList& intervals,
               const QList<QList<double>>& values)
{
    // One row per name plus the title row and the totals row, one column per interval plus the
    // title and total columns. Three names over three intervals give a 5×5 table.
    t.setRowCount(int(names.size()) + 2);
    t.setColumnCount(int(intervals.size()) + 2);
    auto set = [&](int r, int c, const QString& text) { t.setItem(r, c, new QTableWidgetItem(text)); };
    // 1000.5 becomes "1000,50": the decimal point is replaced by a comma, as in the report.
    auto number = [](double v) { return QString::number(v, 'f', 2).replace('.', ','); };
    const QStringList titles = QStringList{"Группа товара"} + intervals + QStringList{"Итого:"};
    for (int c = 0; c < titles.size(); ++c)
        set(0, c, titles[c]);
    // One running total per interval, with a last slot for the grand total.
    QList<double> columnTotal(intervals.size() + 1, 0.0);
    for (int r = 0; r < names.size(); ++r) {
        set(r + 1, 0, names[r]);
        for (int c = 0; c < intervals.size(); ++c) {
            set(r + 1, c + 1, number(values[r][c]));
            columnTotal[c] += values[r][c];
            // The last slot sums every cell, so it ends as the grand total in the bottom-right
            // corner.
            columnTotal.back() += values[r][c];
        }
        set(r + 1, t.columnCount() - 1, number(std::accumulate(values[r].begin(), values[r].end(), 0.0)));
    }
    set(t.rowCount() - 1, 0, "Итого:");
    // columnTotal has intervals+1 slots, so c+1 runs from column 1 up to columnCount()-1,
    // including the totals column.
    for (int c = 0; c < columnTotal.size(); ++c)
        set(t.rowCount() - 1, c + 1, number(columnTotal[c]));
}

// Two hundred copies of one letter, so the chart must shorten it.
QString longName() { return QString(200, QChar(0x0416)); }   // far wider than any screen's limit

QString cut(const QString& text)
{
    // Reproduces the shortening the tests expect: a text longer than n keeps n-3 characters plus
    // "...", n in all. With a 1920-pixel screen, n is 56 and the 200-letter name becomes 53
    // letters and "...".
    const int n = QGuiApplication::primaryScreen()->geometry().width() / 34;
    return text.size() > n ? text.left(n - 3) + "..." : text;
}

class ReportChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rows total 1200.5, 750.25 and 12.75; the long name sits in the middle row so that
        // its label lands among the others.
        fillTable(table, {"Принтеры", longName(), "Бумага"}, {"10.03.2024", "20.03.2024", "25.03.2024"},
                  {{1000.5, 200, 0}, {300, 400.25, 50}, {0, 0, 12.75}});
        chart.resize(900, 600);
    }

    QList<QAbstractSeries*> series() const { return chart.Chart->chart()->series(); }
    void choose(QToolButton* button) { button->click(); }

    QTableWidget table;
    // Declared after the table, so the table is built first and is alive when the chart is given
    // its address.
    TReportChart chart{&table};
};

TEST_F(ReportChartTest, EmptyReportDrawsEmptyChartOfEveryKind)
{
    // With no names the table has only the title and totals rows: 2 rows by 3 columns.
    fillTable(table, {}, {"01.03.2024 - 31.03.2024"}, {});
    for (QToolButton* b : {chart.tbPie, chart.tbGist, chart.tbLine, chart.tbArea}) {
        choose(b);
        // An empty report may yield no series or a single empty one, and every kind must still
        // paint.
        EXPECT_LE(series().size(), 1);
        EXPECT_FALSE(chart.Chart->grab().isNull());
    }
    QTableWidget blank;   // a table the report never filled
    TReportChart fresh(&blank);
    // A table with no rows or columns at all still yields one pie series; first() relies on that
    // series being there.
    fresh.DrawChart();
    EXPECT_EQ(qobject_cast<QPieSeries*>(fresh.Chart->chart()->series().first())->count(), 0);
}

// Slice values are the row totals from the last column, and labels use the shortened name.
TEST_F(ReportChartTest, PieAndBarShowRowTotalsUnderShortNames)
{
    chart.DrawChart();
    auto* pie = qobject_cast<QPieSeries*>(series().first());
    ASSERT_TRUE(pie && pie->count() == 3);
    const QList<double> totals{1200.5, 750.25, 12.75};
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(pie->slices()[i]->value(), totals[i]);
    EXPECT_TRUE(pie->slices()[0]->label().startsWith("Принтеры ("));
    // The slice label has one space after the shortened name; the legend marker below has two
    // before the "(".
    EXPECT_TRUE(pie->slices()[1]->label().startsWith(cut(longName()) + " "));
    EXPECT_TRUE(chart.Chart->chart()->legend()->markers(pie)[1]->label().startsWith(cut(longName()) + "  ("));

    choose(chart.tbGist);
    auto* bars = qobject_cast<QHorizontalStackedBarSeries*>(series().first());
    ASSERT_TRUE(bars && bars->count() == 3) << "horizontal is the default";
    // Each row's bar in a category of its own, the first row's on top (categories count from the bottom).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(bars->barSets()[i]->at(j), i == 2 - j ? totals[i] : 0.0);
    EXPECT_EQ(bars->barSets()[1]->label(), cut(longName()));
    EXPECT_NE(bars->barSets()[0]->color(), bars->barSets()[1]->color());
    // The orientation items exclude each other: choosing vertical unchecks horizontal and redraws
    // as a vertical stacked series.
    chart.miGistVer->trigger();
    EXPECT_FALSE(chart.miGistHor->isChecked());
    EXPECT_TRUE(qobject_cast<QStackedBarSeries*>(series().first()));
}

TEST_F(ReportChartTest, LineAndAreaHaveOneSeriesPerRowAndOnePointPerInterval)
{
    choose(chart.tbLine);
    ASSERT_EQ(series().size(), 3);
    auto* line = qobject_cast<QLineSeries*>(series()[1]);
    EXPECT_EQ(line->name(), cut(longName()));
    ASSERT_EQ(line->count(), 3);
    // Series 1 is the middle row, whose second interval holds 400.25.
    EXPECT_DOUBLE_EQ(line->at(1).y(), 400.25);

    choose(chart.tbArea);
    ASSERT_EQ(series().size(), 3);
    auto* area = qobject_cast<QAreaSeries*>(series()[1]);
    ASSERT_EQ(area->upperSeries()->count(), 3);
    // Areas stack in row order: at the second interval, row 1's area spans from row 0's 200 up to
    // 200 + 400.25 = 600.25.
    EXPECT_DOUBLE_EQ(area->lowerSeries()->at(1).y(), 200) << "stacked on the row before";
    EXPECT_DOUBLE_EQ(area->upperSeries()->at(1).y(), 600.25);
    // With the 100 % option, the top series reaches 100 at every interval. At the first interval,
    // 1000.5 + 300 + 0 is all of it.
    chart.miAreaStacked100->trigger();
    auto* top = qobject_cast<QAreaSeries*>(series()[2]);
    EXPECT_DOUBLE_EQ(top->upperSeries()->at(0).y(), 100);
    chart.miAreaStairs->trigger();
    // Stairs give each of the three intervals two points at the same height, 6 in all.
    EXPECT_EQ(qobject_cast<QAreaSeries*>(series()[0])->upperSeries()->count(), 6) << "a flat column per interval";
}

TEST_F(ReportChartTest, RotationRunsOnlyWithPieAndRotateChecked)
{
    chart.DrawChart();
    chart.miPieRotate->trigger();
    EXPECT_TRUE(chart.Timer->isActive());
    auto* pie = qobject_cast<QPieSeries*>(series().first());
    // Each tick turns the pie by 5 degrees: two ticks give a start of 10 and an end of 370, always
    // a full circle apart.
    chart.TimerTimer();
    chart.TimerTimer();
    EXPECT_DOUBLE_EQ(pie->pieStartAngle(), 10);
    EXPECT_DOUBLE_EQ(pie->pieEndAngle(), 370);

    // The timer runs only while both the pie is shown and the rotate item is checked. Leaving the
    // pie stops it, toggling the item twice leaves it checked without starting it, and returning
    // to the pie resumes it.
    choose(chart.tbGist);
    EXPECT_FALSE(chart.Timer->isActive());
    chart.miPieRotate->trigger();
    chart.miPieRotate->trigger();   // checked again, still no pie
    EXPECT_FALSE(chart.Timer->isActive());
    choose(chart.tbPie);
    EXPECT_TRUE(chart.Timer->isActive());
}

TEST_F(ReportChartTest, LegendFollowsItsMenuItem)
{
    QLegend* legend = chart.Chart->chart()->legend();
    chart.DrawChart();
    // The pie legend is off until its item is checked.
    EXPECT_FALSE(legend->isVisible());
    chart.miPieLegend->trigger();
    EXPECT_TRUE(legend->isVisible());
    choose(chart.tbGist);
    // Switching to bars hides the legend again because the bar chart follows miGistLegend, which
    // is still unchecked.
    EXPECT_FALSE(legend->isVisible()) << "the bar chart has its own legend item";
    chart.miGistLegend->trigger();
    EXPECT_TRUE(legend->isVisible());
    choose(chart.tbLine);
    // With both legend items checked, the line chart shows the legend too.
    EXPECT_TRUE(legend->isVisible());
}

// The scripted dialogs answer the chart's save-file dialogs in the order they were queued; files
// go to a temporary directory.
class ReportChartSave : public ReportChartTest {
protected:
    QTemporaryDir dir;
    fw::ScriptedDialogs dialogs;
};

TEST_F(ReportChartSave, EntryDecidesTheTypeAndTheExtension)
{
    const QString bmp = dir.filePath("chart.bmp");
    // The second argument picks the dialog's file-type entry. Entry 2 with a ".bmp" name yields
    // "chart.bmp.svg", so the entry decides the type. Entry 2 with ".SVG" keeps the name, since
    // the extension check ignores case. Entry 1 with no extension gets ".bmp" appended.
    dialogs.expectSaveFile(bmp, 2).expectSaveFile(dir.filePath("chart.SVG"), 2)
        .expectSaveFile(dir.filePath("picture"), 1);
    chart.DrawChart();
    chart.tbSave->click();
    EXPECT_FALSE(QFile::exists(bmp));
    QFile svg(bmp + ".svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QSvgRenderer(svg.readAll()).isValid());

    chart.tbSave->click();
    EXPECT_TRUE(QFile::exists(dir.filePath("chart.SVG")));
    EXPECT_FALSE(QFile::exists(dir.filePath("chart.SVG.svg")));

    chart.tbSave->click();
    QFile file(dir.filePath("picture.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(2), "BM");
    // The bitmap is a grab of the chart view, so its size is the viewport's.
    EXPECT_EQ(QImage(file.fileName(), "BMP").size(), chart.Chart->viewport()->size());
}

TEST_F(ReportChartSave, CancelSavesNothingAndFailedWriteSaysSo)
{
    // An empty answer acts as a cancel. The second answer names a directory that does not exist,
    // so the write fails.
    dialogs.expectSaveFile({}).expectSaveFile(dir.filePath("missing/chart.bmp"), 1);
    chart.tbSave->click();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // Called directly rather than through click(), so the fw::Error reaches EXPECT_THROW.
    EXPECT_THROW(chart.tbSaveClick(), fw::Error);
}

TEST_F(ReportChartTest, CopyPutsBitmapOrVectorPictureOnTheClipboard)
{
    chart.DrawChart();
    chart.tbCopy->click();
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
    chart.miCopyEmf->trigger();
    // The two copy formats exclude each other: choosing the vector one unchecks the bitmap one.
    EXPECT_FALSE(chart.miCopyBmp->isChecked());
    chart.tbCopy->click();
    EXPECT_TRUE(QSvgRenderer(QGuiApplication::clipboard()->mimeData()->data("image/svg+xml")).isValid());
    // The vector copy puts SVG data under "image/svg+xml" and also sets a bitmap image.
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());   // and a bitmap beside it
}

// Whether two segments meet (touching included).
bool segmentsMeet(const QLineF& a, const QLineF& b)
{
    // The z component of (p-o)×(q-o): positive or negative by the side of line o-p on which q
    // lies, zero when the three points are collinear.
    const auto cross = [](QPointF o, QPointF p, QPointF q) {
        return (p.x() - o.x()) * (q.y() - o.y()) - (p.y() - o.y()) * (q.x() - o.x());
    };
    const auto within = [](QPointF p, const QLineF& l) {
        // Whether p lies in the segment's bounding box, with 1e-6 slack for rounding.
        return qMin(l.x1(), l.x2()) - 1e-6 <= p.x() && p.x() <= qMax(l.x1(), l.x2()) + 1e-6
            && qMin(l.y1(), l.y2()) - 1e-6 <= p.y() && p.y() <= qMax(l.y1(), l.y2()) + 1e-6;
    };
    const qreal d1 = cross(b.p1(), b.p2(), a.p1()), d2 = cross(b.p1(), b.p2(), a.p2());
    const qreal d3 = cross(a.p1(), a.p2(), b.p1()), d4 = cross(a.p1(), a.p2(), b.p2());
    const qreal eps = 1e-9;
    // A proper crossing: each segment's ends lie strictly on opposite sides of the other's line.
    if (((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) && ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))
        return true;
    // Touching: an end lies on the other's line within eps and inside its box. This also covers
    // collinear overlap.
    return (qAbs(d1) <= eps && within(a.p1(), b)) || (qAbs(d2) <= eps && within(a.p2(), b))
        || (qAbs(d3) <= eps && within(b.p1(), a)) || (qAbs(d4) <= eps && within(b.p2(), a));
}

// The least distance from a point to a segment.
qreal distance(QPointF p, const QLineF& l)
{
    // Projects p onto the segment with the parameter t clamped to [0, 1]; a zero-length segment
    // measures to p1. For p = (2,1) and the segment (0,0)–(4,0), t is 0.5, the foot is (2,0) and
    // the distance is 1.
    const QPointF d = l.p2() - l.p1();
    const qreal length2 = QPointF::dotProduct(d, d);
    const qreal t = length2 > 0 ? qBound<qreal>(0, QPointF::dotProduct(p - l.p1(), d) / length2, 1) : 0;
    return QLineF(p, l.p1() + t * d).length();
}

// Every slice has its label, none over another, none over the pie, all inside the
// area; every leader runs from its slice's edge around the pie, never over the disc,
// and no two leaders cross: generated over pies of one to forty slices, tiny and
// empty ones among them, texts of every width, areas of every shape.
TEST(PieLayout, EverySliceIsLabelledApartInsideTheArea)
{
    // A fixed seed makes every failing round reproducible from its trace.
    std::mt19937 random(3103);
    // Uniform over [low, high] in 10001 steps.
    const auto uniform = [&](double low, double high) { return low + (high - low) * (random() % 10001) / 10000.0; };
    for (int round = 0; round < 500; ++round) {
        const QRectF area(uniform(0, 40), uniform(0, 40), uniform(250, 1400), uniform(180, 900));
        const int n = 1 + int(random() % 40);
        QList<double> values;
        for (int i = 0; i < n; ++i)
            values << (random() % 8 == 0 ? 0.0 : random() % 3 == 0 ? uniform(0, 0.02) : uniform(0.5, 100));
        const double total = std::accumulate(values.begin(), values.end(), 0.0);
        const double start = uniform(0, 360);
        QList<PieLabel> labels;
        QList<double> from;
        double at = start;
        for (double v : values) {
            // When every value is zero the total is 0, so all spans are 0 and every label aims at
            // the start angle.
            const double span = total > 0 ? v / total * 360 : 0;
            from << at;
            // Each label aims at the middle of its slice: starting at 90 with a span of 36, it
            // aims at 108.
            labels << PieLabel{at + span / 2, QSizeF(uniform(15, 420), uniform(12, 20))};
            at += span;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " slices in " << area.width() << "x"
                                          << area.height());
        const PieLayout layout = LayoutPie(area, labels);
        ASSERT_EQ(layout.labels.size(), n);
        EXPECT_GT(layout.radius, 0);
        EXPECT_GT(layout.scale, 0);
        // Allows a hundredth of a unit of rounding at the area's edges.
        const QRectF inside = area.adjusted(-0.01, -0.01, 0.01, 0.01);
        for (int i = 0; i < n; ++i) {
            const QRectF r = layout.labels[i].rect;
            EXPECT_TRUE(r.width() > 0 && r.height() > 0) << i;
            EXPECT_TRUE(inside.contains(r)) << i;
            // Off the pie: the nearest point of the text to the centre lies beyond the radius.
            const QPointF c = layout.centre;
            // Clamping the centre into the rectangle gives the rectangle's point nearest to it. If
            // that point lies beyond the radius, no part of the text covers the disc.
            const QPointF nearest(qBound(r.left(), c.x(), r.right()), qBound(r.top(), c.y(), r.bottom()));
            EXPECT_GT(QLineF(c, nearest).length(), layout.radius) << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(r.intersects(layout.labels[j].rect)) << i << " and " << j;
            // The leader leaves the pie's edge at the middle of the slice and ends at its text.
            const QPolygonF& leader = layout.labels[i].leader;
            ASSERT_GE(leader.size(), 2);
            EXPECT_NEAR(QLineF(c, leader.first()).length(), layout.radius, 0.01);
            // The leader ends within 3 units of the text's side facing the pie: its right edge
            // when the leader ends left of the centre, otherwise its left edge.
            EXPECT_LE(QLineF(leader.last(), QPointF(leader.last().x() < c.x() ? r.right() : r.left(), r.center().y())).length(), 3);
            // Only its first point touches the disc.
            for (int k = 1; k < leader.size(); ++k) {
                const QLineF piece(leader[k - 1], leader[k]);
                // The first piece starts on the rim, so only its end is checked to lie outside.
                // Every later piece must keep clear of the disc along its whole length.
                if (k == 1) {
                    EXPECT_GE(QLineF(c, leader[1]).length(), layout.radius) << i;
                } else {
                    EXPECT_GT(distance(c, piece), layout.radius) << i << " piece " << k;
                }
            }
            // Every piece of this leader is checked against every piece of each earlier leader, so
            // each pair of leaders is compared once.
            for (int j = 0; j < i; ++j) {
                const QPolygonF& other = layout.labels[j].leader;
                for (int k = 1; k < leader.size(); ++k)
                    for (int m = 1; m < other.size(); ++m)
                        EXPECT_FALSE(segmentsMeet(QLineF(leader[k - 1], leader[k]), QLineF(other[m - 1], other[m])))
                            << "leaders " << i << " and " << j;
            }
        }
    }
}

// The region report: 24 slices, a few large, many small; every one is named with its
// percent in a label of its own, drawn on the chart, with the legend off and on.
TEST_F(ReportChartTest, EverySliceOfTheRegionPieHasItsLabel)
{
    const QStringList names{"Москва", "Санкт-Петербург", "Новосибирская область", "Свердловская область", "Алматы",
                            "Минск", "Киев", "Астана", "Ереван", "Ташкент", "Краснодарский край", "Татарстан",
                            "Самарская область", "Ростовская область", "Пермский край", "Омская область", "Баку",
                            "Тбилиси", "Кишинёв", "Рига", "Вильнюс", "Таллин", "Бишкек", "Душанбе"};
    const QList<double> shares{31, 18, 9, 1.02, 7, 6, 5, 1.67, 1.36, 3, 2.5, 2.4, 2, 1.9, 1.5, 1.2, 1.1, 1, 0.9,
                               0.8, 0.7, 0.5, 0.3, 0.1};
    QList<QList<double>> values;
    // One interval; each share times 1000 is its row's only value, so the row totals keep the
    // shares' proportions.
    for (double v : shares) values << QList<double>{v * 1000};
    fillTable(table, names, {"31.03.2024"}, values);
    chart.SetTitle("Регион");
    chart.resize(1000, 640);
    chart.show();
    choose(chart.tbPie);
    // Lets the shown chart lay itself out, which the label placement depends on.
    QCoreApplication::processEvents();
    auto* pie = qobject_cast<QPieSeries*>(series().first());
    ASSERT_TRUE(pie && pie->count() == 24);
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        // The chart keeps one text item per slice, in row order.
        ASSERT_EQ(chart.PieLabels.size(), 24);
        QList<QRectF> seen;
        const QRect view = chart.Chart->viewport()->rect();
        for (int i = 0; i < 24; ++i) {
            const QGraphicsSimpleTextItem* label = chart.PieLabels[i];
            EXPECT_TRUE(label->isVisible());
            // Only the first six characters of the shortened name are compared, so the test does
            // not depend on how the rest is abbreviated.
            EXPECT_TRUE(label->text().startsWith(cut(names[i]).left(6))) << label->text().toStdString();
            EXPECT_TRUE(label->text().endsWith("%)")) << label->text().toStdString();
            const QRectF r = label->sceneBoundingRect();
            // Maps the label from scene to view coordinates; it must lie wholly within the visible
            // viewport.
            EXPECT_TRUE(QRectF(view).contains(chart.Chart->mapFromScene(r).boundingRect())) << i;
            for (int j = 0; j < i; ++j) EXPECT_FALSE(r.intersects(seen[j])) << names[i].toStdString() << " / "
                                                                             << names[j].toStdString();
            seen << r;
        }
    };
    check("drawn");
    EXPECT_TRUE(chart.grab().save(QDir::temp().filePath("reportchart-region.png")));
    // Nine ticks of 5 degrees each turn the pie by 45 degrees.
    for (int i = 0; i < 9; ++i) chart.TimerTimer();   // turned by 45 degrees
    check("turned");
    chart.miPieLegend->trigger();
    QCoreApplication::processEvents();
    check("with the legend");
    EXPECT_TRUE(chart.grab().save(QDir::temp().filePath("reportchart-region-legend.png")));
    choose(chart.tbGist);
    // The pie's labels are removed when the chart switches to bars.
    EXPECT_TRUE(chart.PieLabels.isEmpty()) << "the bar chart has its own captions";
}

// The one slice of a pie is a whole disc: no border runs from the centre to the top.
TEST_F(ReportChartTest, PieOfOneSliceHasNoSeam)
{
    // A zero row beside a non-zero one leaves one visible slice spanning the whole circle.
    fillTable(table, {"Принтеры", "Пусто"}, {"31.03.2024"}, {{1000}, {0}});
    chart.show();
    choose(chart.tbPie);
    QCoreApplication::processEvents();
    QChart* c = chart.Chart->chart();
    auto* pie = qobject_cast<QPieSeries*>(series().first());
    ASSERT_TRUE(pie);
    const QRectF area = c->plotArea();
    // The drawn radius is half the plot area's smaller side times the pie's size factor.
    const qreal radius = qMin(area.width(), area.height()) / 2 * pie->pieSize();
    const QImage picture = chart.Chart->grab().toImage();
    const QColor fill = pie->slices()[0]->color();
    // Samples points straight above the centre, from 0.2 to 0.8 of the radius, each three pixels
    // wide. Every sample must be within 30 colour steps of the slice's fill, so no border line
    // runs along that radius.
    for (qreal f = 0.2; f < 0.9; f += 0.1) {
        const QPoint p = chart.Chart->mapFromScene(c->mapToScene(area.center() - QPointF(0, radius * f)));
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor seen = picture.pixelColor(p.x() + dx, p.y());
            EXPECT_LT(qAbs(seen.red() - fill.red()) + qAbs(seen.green() - fill.green()) + qAbs(seen.blue() - fill.blue()), 30)
                << p.x() + dx << "," << p.y() << " " << seen.name().toStdString();
        }
    }
}

// Pictures of every kind as a user sees them, in the program's locale, for a look by eye.
TEST_F(ReportChartTest, RendersEveryKind)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Restores the C locale when the test ends, however it ends, so later tests see the default.
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    chart.SetTitle("Группа товара");
    chart.miPieLegend->setChecked(true);
    chart.miGistLegend->setChecked(true);
    chart.show();
    auto shoot = [&](const char* name) {
        // Deletes the items of the previous chart kind before the picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(chart.Chart->chart()->legend()->isVisible());
        EXPECT_TRUE(chart.grab().save(QDir::temp().filePath(QString("reportchart-%1.png").arg(name))));
    };
    const char* names[] = {"pie", "bar", "line", "area"};
    int i = 0;
    for (QToolButton* b : {chart.tbPie, chart.tbGist, chart.tbLine, chart.tbArea}) {
        choose(b);
        shoot(names[i++]);
    }
    chart.miAreaStairs->trigger();
    chart.miAreaStacked100->trigger();
    shoot("area-columns");
}

// Fourteen users over twelve months: twelve different colours come before any repeats,
// and the interval captions stay whole.
TEST_F(ReportChartTest, ManySeriesKeepApartAndLongCaptionsStayWhole)
{
    QStringList names, months;
    QList<QList<double>> values;
    for (int r = 0; r < 14; ++r) {
        names << QString("Пользователь %1").arg(r + 1);
        // Row r is 10·(r+1) in every month, so no two rows are equal.
        values << QList<double>(12, 10.0 * (r + 1));
    }
    // The last day of each month: the first day plus a month, less a day. February 2024 gives
    // "29.02.2024".
    for (int m = 1; m <= 12; ++m) months << QDate(2024, m, 1).addMonths(1).addDays(-1).toString("dd.MM.yyyy");
    fillTable(table, names, months, values);
    chart.show();
    for (QToolButton* b : {chart.tbLine, chart.tbArea, chart.tbPie, chart.tbGist}) {
        choose(b);
        QSet<QRgb> colours;
        int n = 0;
        for (QAbstractSeries* s : series()) {
            // The comma operator records the colour and counts the series in one statement.
            if (auto* line = qobject_cast<QLineSeries*>(s)) colours << line->pen().color().rgb(), ++n;
            if (auto* area = qobject_cast<QAreaSeries*>(s)) colours << area->color().rgb(), ++n;
            if (auto* pie = qobject_cast<QPieSeries*>(s))
                for (QPieSlice* slice : pie->slices()) colours << slice->color().rgb(), ++n;
            if (auto* bars = qobject_cast<QAbstractBarSeries*>(s))
                for (QBarSet* set : bars->barSets()) colours << set->color().rgb(), ++n;
        }
        EXPECT_EQ(n, 14);
        // Fourteen series but only twelve distinct colours: the first twelve differ and the
        // remaining two repeat.
        EXPECT_EQ(colours.size(), 12) << b->objectName().toStdString();
    }
    choose(chart.tbLine);
    const auto axes = chart.Chart->chart()->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    auto* intervals = qobject_cast<QBarCategoryAxis*>(axes[0]);
    ASSERT_TRUE(intervals);
    EXPECT_EQ(intervals->categories(), months);
    // Twelve date captions do not fit side by side, so they are angled rather than cut.
    EXPECT_NE(intervals->labelsAngle(), 0);
    chart.resize(1200, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chart.grab().save(QDir::temp().filePath("reportchart-many.png")));
}

} // namespace

namespace {

// Names as reports have them: words, long names, names alike at their start or
// end, equal names; at random.
QStringList randomNames(std::mt19937& random, int n)
{
    // Words sharing a beginning, quotes, a 60-letter word and a single dash, so random names
    // collide, look alike or run long.
    static const QStringList words{"ООО", "\"Торговый", "дом", "Северная", "звезда\"", "Краснодарский", "Красноярский",
                                   "край", "Москва", "Московская", "область", "Ж", "ИП", "Иванов", "А.", "Б.",
                                   QString(60, QChar(0x0416)), "Санкт-Петербург", "-"};
    QStringList names;
    for (int i = 0; i < n; ++i) {
        // One name in six copies an earlier one, and half of those copies get one more word, so
        // names are equal or equal only at their start.
        if (!names.isEmpty() && random() % 6 == 0) {
            // Like another one: the same, or the same with another end.
            QString like = names[int(random() % names.size())];
            if (random() % 2) like += " " + words[int(random() % words.size())];
            names << like;
            continue;
        }
        QStringList name;
        // Otherwise a name of one to seven random words.
        for (int w = 0, k = 1 + int(random() % 7); w < k; ++w) name << words[int(random() % words.size())];
        names << name.join(' ');
    }
    return names;
}

} // namespace

// Every bar is named: whatever the number of rows and the length of the names, each
// bar has its name beside it (under it, on end, for vertical bars) and its value at
// its end; no two names alike, none cut to nothing, at the chart's font, none over
// another text, all inside the picture, which grows where the bars need the room.
// Generated over random names, values, orientations, legends and sizes.
TEST_F(ReportChartTest, EveryBarIsNamedBesideItsBar)
{
    std::mt19937 random(3103);
    chart.show();
    for (int round = 0; round < 40; ++round) {
        // Every fourth round has up to 120 bars, the others up to 40.
        const int n = 1 + int(random() % (round % 4 == 0 ? 120 : 40));
        const QStringList names = randomNames(random, n);
        QList<QList<double>> values;
        for (int i = 0; i < n; ++i)
            values << QList<double>{random() % 7 == 0 ? 0.0 : (int(random() % 2000000) - 300000) / 100.0};
        fillTable(table, names, {"31.03.2024"}, values);
        // One orientation item checked at random, the other set to its opposite.
        chart.miGistVer->setChecked(random() % 2);
        chart.miGistHor->setChecked(!chart.miGistVer->isChecked());
        chart.miGistLegend->setChecked(random() % 4 == 0);
        chart.resize(300 + int(random() % 1100), 220 + int(random() % 700));
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " bars, vertical "
                                          << chart.miGistVer->isChecked() << ", " << chart.width() << "x" << chart.height());
        choose(chart.tbGist);
        QChart* c = chart.Chart->chart();
        // Until the chart has taken the size its bars need and laid itself out in it.
        for (QRectF plot; plot != c->plotArea() || !c->rect().contains(plot);) {
            plot = c->plotArea();
            QTest::qWait(20);
        }
        auto* bars = qobject_cast<QAbstractBarSeries*>(series().first());
        ASSERT_TRUE(bars);
        ASSERT_EQ(chart.BarNames.size(), n);
        const bool vertical = chart.miGistVer->isChecked();
        const QRectF picture = c->rect();
        QList<QRectF> texts;
        QSet<QString> shown;
        for (int i = 0; i < n; ++i) {
            const QGraphicsSimpleTextItem* name = chart.BarNames[i];
            const QGraphicsSimpleTextItem* value = chart.BarValues[i];
            const QString text = name->text();
            EXPECT_FALSE(shown.contains(text)) << "bar " << i << " is named like another: " << text.toStdString();
            shown << text;
            const QString visible = QString(text).remove("...");
            // After "..." is removed, at least four characters must remain, or the whole name when
            // it is shorter than four.
            EXPECT_GE(visible.size(), qMin<qsizetype>(4, names[i].size())) << text.toStdString();
            // A name is never cut at its start: the first character is kept.
            EXPECT_TRUE(text.startsWith(names[i].left(qMin<qsizetype>(names[i].size(), 1)))) << text.toStdString();
            // Names must not be shrunk below an 8-pixel font to make them fit.
            EXPECT_GE(QFontInfo(name->font()).pixelSize(), 8);
            for (const QGraphicsSimpleTextItem* item : {name, value}) {
                const QRectF r = item->sceneBoundingRect();
                EXPECT_TRUE(picture.contains(r)) << i << " " << item->text().toStdString();
                for (int k = 0; k < texts.size(); ++k) EXPECT_FALSE(r.intersects(texts[k])) << i << " over text " << k;
                texts << r;
            }
            // Beside its own bar: across the bars at its middle, along them at its end.
            const int category = vertical ? i : n - 1 - i;
            const double amount = bars->barSets()[i]->at(category);
            // `middle` is the bar's category at value 0, where its name belongs; `end` is the
            // bar's tip at its amount, where its value belongs.
            const QPointF middle = c->mapToPosition(QPointF(vertical ? category : 0, vertical ? 0 : category), bars);
            const QPointF end = c->mapToPosition(QPointF(vertical ? category : amount, vertical ? amount : category), bars);
            const QRectF nr = name->sceneBoundingRect(), vr = value->sceneBoundingRect();
            if (vertical) {
                EXPECT_NEAR(nr.center().x(), middle.x(), 1.5) << i;
                EXPECT_GE(nr.top(), c->plotArea().bottom()) << i;
                // The value sits just past the tip: above a positive vertical bar, below a
                // negative one, and right or left of a horizontal one.
                EXPECT_NEAR(amount < 0 ? vr.top() : vr.bottom(), end.y(), 4) << i;
            } else {
                EXPECT_NEAR(nr.center().y(), middle.y(), 1.5) << i;
                EXPECT_LE(nr.right(), c->plotArea().left()) << i;
                EXPECT_NEAR(amount < 0 ? vr.right() : vr.left(), end.x(), 4) << i;
            }
        }
        // Only the first three rounds are saved, for a look by eye.
        if (round < 3) chart.Chart->grab().save(QDir::temp().filePath(QString("reportchart-bars-%1.png").arg(round)));
    }
}

// Short names keep apart: names cut alike keep what tells them apart, equal names
// are numbered, and a name that fits stays whole.
TEST(ReportChartNames, ShortNamesNeverCollide)
{
    std::mt19937 random(34);
    // The same limit as cut() uses: names up to n characters are not shortened.
    const int n = QGuiApplication::primaryScreen()->geometry().width() / 34;
    for (int round = 0; round < 300; ++round) {
        const QStringList names = randomNames(random, 1 + int(random() % 30));
        const QStringList shown = TReportChart::ShortLabels(names);
        ASSERT_EQ(shown.size(), names.size());
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << round;
        for (int i = 0; i < names.size(); ++i) {
            // A unique name that fits is shown whole, or whole with a " (…)" suffix added.
            if (names[i].size() <= n && names.count(names[i]) == 1) {
                EXPECT_TRUE(shown[i] == names[i] || shown[i].startsWith(names[i] + " (")) << shown[i].toStdString();
            }
        }
    }
    // The two names differ only at their fifth letter and then run past n with dots, so both must
    // be cut. Each shortened form must keep the letter that tells them apart.
    const QStringList regions{"Краснодарский край" + QString(n, QChar('.')), "Красноярский край" + QString(n, QChar('.'))};
    const QStringList shown = TReportChart::ShortLabels(regions);
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_TRUE(shown[0].contains("д") && shown[1].contains("я")) << shown[0].toStdString() << " / " << shown[1].toStdString();
}

// The bar charts a user met: 53 clients on horizontal bars and 21 regions on vertical
// ones, each bar under its whole name with its value; the two regions that begin
// alike ("Крас...") and the two that begin with "Моск" are told apart.
TEST_F(ReportChartTest, ClientsAndRegionsAreNamedWhole)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    QStringList clients;
    QList<QList<double>> values;
    for (int i = 0; i < 53; ++i) {
        clients << QString("ООО \"Клиент %1\"").arg(i + 1);
        // Since 37 and 53 are coprime, (i·37) mod 53 + 1 takes each value 1..53 exactly once, so
        // the clients get distinct values in mixed order (i = 1 gives 38000).
        values << QList<double>{1000.0 * ((i * 37) % 53 + 1)};
    }
    const QStringList regions{"Москва", "Московская область", "Краснодарский край", "Красноярский край",
                              "Санкт-Петербург", "Ленинградская область", "Новосибирская область",
                              "Свердловская область", "Татарстан", "Самарская область", "Ростовская область",
                              "Пермский край", "Омская область", "Челябинская область", "Нижегородская область",
                              "Воронежская область", "Волгоградская область", "Красноярск", "Тюменская область",
                              "Иркутская область", "Приморский край"};
    chart.resize(1000, 640);
    chart.show();
    for (bool vertical : {false, true}) {
        const QStringList& names = vertical ? regions : clients;
        // The regions take the first 21 values, one per region.
        fillTable(table, names, {"31.03.2024"}, values.mid(0, names.size()));
        chart.SetTitle(vertical ? "Регион" : "Клиент");
        chart.miGistVer->setChecked(vertical);
        chart.miGistHor->setChecked(!vertical);
        choose(chart.tbGist);
        QTest::qWait(100);
        ASSERT_EQ(chart.BarNames.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            // Each bar is named with the same ShortLabel the chart class gives for that name
            // alone.
            EXPECT_EQ(chart.BarNames[i]->text(), TReportChart::ShortLabel(names[i]));
            EXPECT_FALSE(chart.BarValues[i]->text().isEmpty());
        }
        EXPECT_TRUE(chart.Chart->grab().save(QDir::temp().filePath(vertical ? "reportchart-regions.png"
                                                                             : "reportchart-clients.png")));
    }
}
