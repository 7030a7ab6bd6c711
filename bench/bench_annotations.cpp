// The annotation layer's repaint of the visible area with 5,000 gobjects of
// every kind on one page, against the render of the image itself in the
// same view: while one gobject is dragged (each step a mouse move and a
// repaint), the annotations must not cost more than the image. The first
// repaint after a change of the others (a press, a zoom) paints every
// visible gobject and is reported beside it.
//
// Large documents within the reader's limits: polygons of 200,000 vertices,
// one and five (a million), opened in the viewer (read, items built, the
// layer painted once) and measured by the statistics, each against a plain
// XML parse of the same text: both must stay linear in the vertices.
//
// Many point annotations, each its own gobject: 200,000 and 999,999 (the
// most the reader's element limit lets through), opened in the viewer
// window as the notebook opens it (the annotation handed over, the tree
// expanded and selected, the window painted), against a plain XML parse,
// with the peak memory of the opening; the million once more in a fresh
// process, as a user opens it.
//
// Polygons of 100,000 vertices that crowd together (all on one spot, back
// and forth along a line, close strokes) measured by the statistics, whose
// test for crossing edges must not grow with the crowding: each against an
// ordinary ring of as many vertices.
#include "bench_cases.h"
#include "benchsupport.h"

#include "dimage.h"
#include "gobjectstatistics.h"
#include "gview.h"
#include "tileviewer.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QPixmap>
#include <QWidget>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace bench {

namespace {

constexpr unsigned kSide = 4096;
constexpr int kViewW = 1920, kViewH = 1080;
constexpr int kGobjects = 5000;

// Gobject XML of n gobjects spread over the page, the eleven kinds in turn,
// shapes of 8 to 60 pixels, polylines of 6 vertices.
QString gobjectDocument(int n)
{
    static const char *const kinds[] = {"ellipse", "circle", "rectangle", "square", "polyline", "polygon",
                                        "polyline", "polygon", "polyline", "label", "point"};
    QRandomGenerator random(2026);
    QString xml = QStringLiteral("<qom>\n");
    auto vertex = [&xml](int index, double x, double y) {
        xml += QStringLiteral("<vertex index=\"%1\" x=\"%2\" y=\"%3\"/>").arg(index).arg(x).arg(y);
    };
    for (int i = 0; i < n; ++i) {
        const QString kind = QLatin1String(kinds[i % 11]);
        const double x = 40 + random.bounded(double(kSide) - 120), y = 40 + random.bounded(double(kSide) - 120);
        const double a = 4 + random.bounded(26.0), b = 4 + random.bounded(26.0);
        xml += QStringLiteral("<gobject name=\"g%1\" type=\"%2\">").arg(i).arg(kind);
        xml += QStringLiteral("<tag name=\"color\" value=\"%1\"/>").arg(QColor::fromHsv(i % 360, 255, 255).name());
        xml += QStringLiteral("<tag name=\"line_width\" value=\"%1\"/>").arg(1 + i % 3);
        if (kind == QLatin1String("label"))
            xml += QStringLiteral("<tag name=\"description\" value=\"cell %1\"/>").arg(i);
        if (kind == QLatin1String("polyline") && i % 3 == 0)
            xml += QStringLiteral("<tag name=\"freehand\" value=\"true\"/>");
        if (kind == QLatin1String("ellipse")) {
            vertex(0, x, y), vertex(1, x + a, y), vertex(2, x, y + b);
        } else if (kind == QLatin1String("circle")) {
            vertex(0, x, y), vertex(1, x + a, y);
        } else if (kind == QLatin1String("rectangle") || kind == QLatin1String("square")) {
            vertex(0, x - a, y - a), vertex(1, x + a, kind == QLatin1String("square") ? y + a : y + b);
        } else if (kind == QLatin1String("polyline") || kind == QLatin1String("polygon")) {
            for (int v = 0; v < 6; ++v) {
                const double t = v * 2 * M_PI / 6;
                vertex(v, x + a * std::cos(t), y + b * std::sin(t));
            }
        } else {
            vertex(0, x, y);
        }
        xml += QStringLiteral("</gobject>\n");
    }
    return xml + QStringLiteral("</qom>\n");
}

// A layer holding the gobjects over an 8-bit RGB page.
struct Annotated {
    Annotated()
    {
        manager.setDisplaySize(QSize(kViewW, kViewH));
        manager.pyramid.createFrom(makeImage(kSide, kSide, 3, 8, 71));
        manager.computeHistograms(0, 0, UINT_MAX, UINT_MAX, 0);
        manager.selectedGenerator = 1;
        manager.updateLuts();
        manager.renderThreadCount = 1;
        layer = std::make_unique<gView>(&window);
        layer->setImageManager(&manager);
        if (!layer->loadGobjects(gobjectDocument(kGobjects)) || layer->gobjectModel()->rowCount() != kGobjects)
            throw std::runtime_error("annotations: the gobject document did not load");
    }

    // The view's top-left corner in display coordinates: the middle of the page.
    QPoint corner(int z) const
    {
        const double shown = std::ldexp(double(kSide), z);
        return QPoint(int(std::max(0.0, (shown - kViewW) / 2)), int(std::max(0.0, (shown - kViewH) / 2)));
    }
    QSize viewSize(int z) const
    {
        const int shown = int(std::ldexp(double(kSide), z));
        return QSize(std::min(kViewW, shown), std::min(kViewH, shown));
    }

    // What the image view does for the layer: image pixels to the canvas,
    // the visible part of the zoomed image as the region.
    void paintLayer(int z, QImage &canvas)
    {
        manager.setZoom(z, true);
        const QPoint c = corner(z);
        QPainter painter(&canvas);
        painter.translate(-c);
        painter.scale(manager.scale(), manager.scale());
        layer->paint(&painter, QRegion(QRect(c, viewSize(z))));
    }

    const QImage &renderImage(int z)
    {
        manager.setZoom(z, true);
        const QPoint c = corner(z);
        const QSize s = viewSize(z);
        return manager.render(c.x(), c.y(), c.x() + s.width() - 1, c.y() + s.height() - 1);
    }

    // Presses on a point gobject near the middle of the view with the
    // edit tool; returns the press position in display coordinates.
    QPointF grabPoint(int z)
    {
        manager.setZoom(z, true);
        const QPointF middle = QPointF(corner(z) + QPoint(viewSize(z).width(), viewSize(z).height()) / 2) / manager.scale();
        // Points read from a document have no scene item until a tool takes
        // one: look in the model, as the press's hit test does.
        const TreeModel *model = layer->gobjectModel();
        const QRectF near(middle - QPointF(300, 300), QSizeF(600, 600));
        for (int row = 0; row < model->rowCount(); ++row) {
            const Gobject &g = model->itemFromIndex(model->index(row, 0))->gobject();
            if (g.kind() != GobjectKind::Point || !near.contains(g.position()))
                continue;
            layer->selectTool(AnnotationTool::Edit);
            const QPointF at = g.position() * manager.scale();
            mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
            return at;
        }
        throw std::runtime_error("annotations: no point gobject in the middle of the view");
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        if (type == QEvent::MouseButtonPress)
            layer->mousePressEvent(&e);
        else if (type == QEvent::MouseMove)
            layer->mouseMoveEvent(&e);
        else
            layer->mouseReleaseEvent(&e);
    }

    QWidget window;
    WVImageManager manager;
    std::unique_ptr<gView> layer;
};

Annotated &annotated()
{
    static std::unique_ptr<Annotated> a;
    if (!a) {
        // Before the window member of the layer's owner.
        ensureApplication();
        a = std::make_unique<Annotated>();
    }
    return *a;
}

void registerZoom(const char *zoomName, int z)
{
    const std::string base = std::string("viewer/annotations-5000/") + zoomName + "/";
    const std::string dragging = base + "layer-repaint-dragging", full = base + "layer-repaint-all",
                      image = base + "image-render";
    auto canvasFor = [](Annotated &a, int zoom) {
        QImage canvas(a.viewSize(zoom), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        return canvas;
    };
    addCase(dragging, [=](benchmark::State &state) {
        Annotated &a = annotated();
        QImage canvas = canvasFor(a, z);
        const QPointF at = a.grabPoint(z);
        a.paintLayer(z, canvas);
        int step = 0;
        for (auto _ : state) {
            // One display pixel to and fro: the gobject stays where it was.
            a.mouse(QEvent::MouseMove, at + QPointF(++step % 2, 0), Qt::LeftButton);
            QCoreApplication::processEvents();
            a.paintLayer(z, canvas);
            benchmark::DoNotOptimize(canvas.constBits());
        }
        a.mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    });
    addCase(full, [=](benchmark::State &state) {
        Annotated &a = annotated();
        QImage canvas = canvasFor(a, z);
        a.paintLayer(z, canvas);
        int painted = 0;
        for (int y = 0; y < canvas.height(); y += 2)
            for (int x = 0; x < canvas.width(); x += 2)
                painted += canvas.pixel(x, y) != qRgb(0, 0, 0);
        setCheck(full, std::to_string(painted) + " of every 4th pixel painted");
        for (auto _ : state) {
            // A change the layer cannot confine to one gobject.
            a.layer->onPageChanged(0);
            a.paintLayer(z, canvas);
            benchmark::DoNotOptimize(canvas.constBits());
        }
    });
    addCase(image, [=](benchmark::State &state) {
        Annotated &a = annotated();
        for (auto _ : state)
            benchmark::DoNotOptimize(a.renderImage(z).constBits());
    });
    const std::string title = std::string("annotations: 5,000 gobjects, ") + zoomName + ", ";
    addComparison({title + "repaint while one is dragged vs the image rendered", dragging, image, Goal::AtMost, 1.0});
    addComparison({title + "repaint of all vs the image rendered", full, image, Goal::Report});
}

// ---- large documents -------------------------------------------------------------

constexpr int kLargeVertices = 200000;

// Polygons of n vertices each, a wavy ring around the middle of the page
// (simple, so the statistics keep them), written as the viewer writes them.
QString polygonDocument(int polygons, int n)
{
    QList<Gobject> gobjects;
    for (int k = 0; k < polygons; ++k) {
        Gobject g(GobjectKind::Polygon);
        g.name = QStringLiteral("outline %1").arg(k);
        g.colour = QColor::fromHsv(60 * k, 255, 255);
        g.lineWidth = 1;
        g.vertices.reserve(n);
        const double radius = 300 + 300 * k;
        for (int i = 0; i < n; ++i) {
            const double t = 2 * M_PI * i / n;
            const double r = radius + 20 * std::sin(40 * t);
            g.vertices.append({kSide / 2 + r * std::cos(t), kSide / 2 + r * std::sin(t), -1});
        }
        gobjects.append(g);
    }
    return gobjectxml::write(gobjects, PageAxis());
}

// Every token of the text, with the attributes of every element: what any
// reader of the document pays before it builds anything.
qint64 plainParse(const QString &text)
{
    QXmlStreamReader reader(text);
    qint64 attributes = 0;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement)
            attributes += reader.attributes().size();
    return reader.hasError() ? -1 : attributes;
}

// The viewer opening the document: the layer reads it and builds the items,
// then paints once the whole page at the zoom that fits it.
void openInViewer(const QString &text, WVImageManager &manager)
{
    QWidget window;
    gView layer(&window);
    layer.setImageManager(&manager);
    if (!layer.loadGobjects(text))
        throw std::runtime_error("annotations: the large document was refused");
    QImage canvas(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.scale(manager.scale(), manager.scale());
    layer.paint(&painter, QRegion(QRect(0, 0, 1024, 1024)));
}

double statisticsOf(const QString &text)
{
    GobjectStatistics statistics;
    statistics.addFile(QStringLiteral("large.tif"), kSide, kSide, 0.25, 0, 0, text, 1, 1, 1);
    const QString report = statistics.writeReport();
    if (!report.contains(QStringLiteral("polygon")))
        throw std::runtime_error("annotations: the statistics lost the polygons");
    return statistics.gatherRecords().value(0).records.size();
}

void registerLargeDocument(int polygons)
{
    const std::string base = "viewer/annotations-" + std::to_string(polygons * kLargeVertices / 1000) + "k-vertices/";
    const std::string parse = base + "xml-parse", open = base + "open", statistics = base + "statistics";
    static std::map<int, QString> documents;
    auto document = [polygons]() -> const QString & {
        QString &text = documents[polygons];
        if (text.isEmpty())
            text = polygonDocument(polygons, kLargeVertices);
        return text;
    };
    auto manager = [] {
        static std::unique_ptr<WVImageManager> m;
        if (!m) {
            ensureApplication();
            m = std::make_unique<WVImageManager>();
            m->setDisplaySize(QSize(1024, 1024));
            m->pyramid.createFrom(makeImage(kSide, kSide, 1, 8, 5));
            m->setZoom(-2, true);
        }
        return m.get();
    };
    addCase(parse, [=](benchmark::State &state) {
        const QString &text = document();
        setCheck(parse, std::to_string(text.size() / (1 << 20)) + " Mi characters");
        for (auto _ : state)
            benchmark::DoNotOptimize(plainParse(text));
    });
    addCase(open, [=](benchmark::State &state) {
        const QString &text = document();
        WVImageManager *m = manager();
        for (auto _ : state)
            openInViewer(text, *m);
        const int64_t peak = childPeakBytes([&] { openInViewer(text, *m); });
        if (peak > 0)
            setCheck(open, "peak " + std::to_string(peak / (1 << 20)) + " MiB, " +
                               std::to_string(peak / (int64_t(polygons) * kLargeVertices)) + " bytes a vertex");
    });
    addCase(statistics, [=](benchmark::State &state) {
        const QString &text = document();
        for (auto _ : state)
            benchmark::DoNotOptimize(statisticsOf(text));
    });
}

// ---- many point annotations -------------------------------------------------------

} // namespace

// Point gobjects spread over the page, written by the viewer's writer and
// then stripped as the sidecar that asked for these rows held them: no
// blanks between the elements, no settings tags (the writer once gave every
// point three, five elements a point, so at most 400,000 would pass the
// reader's 2,000,000 elements; stripped, 999,999 pass in 58 MiB).
QString pointDocument(int n)
{
    QList<Gobject> gobjects;
    gobjects.reserve(n);
    QRandomGenerator random(11);
    for (int i = 0; i < n; ++i) {
        Gobject g(GobjectKind::Point);
        g.setPosition(QPointF(random.bounded(int(kSide)), random.bounded(int(kSide))));
        gobjects.append(std::move(g));
    }
    QString text = gobjectxml::write(gobjects, PageAxis());
    static const QRegularExpression settings(QStringLiteral("\\s*<tag [^>]*/>")), inside(QStringLiteral("\n\\s+"));
    text.remove(settings);
    text.remove(inside);
    return text;
}

QString pointPageFile()
{
    static const std::string path = [] {
        const std::string file = (tempFolder() / "points-page.tif").string();
        TIFF *tiff = TIFFOpen(file.c_str(), "w");
        if (!tiff)
            throw std::runtime_error("annotations: cannot write " + file);
        setGreyPageFields(tiff, kSide, kSide, 8, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        const auto pixels = makePlane<uint8_t>(kSide, kSide, 13);
        bool ok = true;
        for (unsigned s = 0; ok && s < kSide / 16; ++s)
            ok = TIFFWriteEncodedStrip(tiff, s, const_cast<uint8_t *>(&pixels[size_t(s) * 16 * kSide]),
                                       tmsize_t(16) * kSide) >= 0;
        ok = ok && TIFFWriteDirectory(tiff);
        TIFFClose(tiff);
        if (!ok)
            throw std::runtime_error("annotations: cannot write " + file);
        return file;
    }();
    return QString::fromStdString(path);
}

namespace {

// The viewer window as the notebook's graphics field shows it, the image
// shown whole, without annotations between the openings.
struct PointViewer {
    PointViewer()
    {
        window.resize(1600, 1000);
        if (!window.showImage(pointPageFile()))
            throw std::runtime_error("annotations: the page for the points did not open");
        window.show();
        window.changeZoom(-2, true);
        QCoreApplication::processEvents();
    }
    // What the notebook does with the text of a graphics field, and the
    // window painted once with it.
    void open(const QString &text)
    {
        window.setAnnotation(text);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }
    void close()
    {
        window.setAnnotation(QString());
        QCoreApplication::processEvents();
    }
    TileViewer window;
};

// Never destroyed, as the application it needs: at exit its window would
// save its settings through a Qt already taken down.
PointViewer &pointViewer()
{
    static PointViewer *v = nullptr;
    if (!v) {
        ensureApplication();
        v = new PointViewer;
    }
    return *v;
}

void registerPointDocument(int points, const std::string &label)
{
    const std::string base = "viewer/annotations-points-" + label + "/";
    const std::string parse = base + "xml-parse", open = base + "open";
    auto document = [points]() -> const QString & {
        static std::map<int, QString> documents;
        QString &text = documents[points];
        if (text.isEmpty())
            text = pointDocument(points);
        return text;
    };
    addCase(parse, [=](benchmark::State &state) {
        const QString &text = document();
        setCheck(parse, std::to_string(gobjectxml::utf8Size(text) / 1000000) + " MB");
        for (auto _ : state)
            benchmark::DoNotOptimize(plainParse(text));
    });
    addCase(open, [=](benchmark::State &state) {
        const QString &text = document();
        PointViewer &v = pointViewer();
        for (auto _ : state) {
            v.open(text);
            state.PauseTiming();
            const int rows = v.window.graphicsLayer()->gobjectModel()->rowCount();
            v.close();
            state.ResumeTiming();
            if (rows != points)
                throw std::runtime_error("annotations: the points did not all open");
        }
        // In this process: Qt's painting waits for its worker threads,
        // which a forked child does not have.
        const int64_t peak = peakBytes([&] { v.open(text); });
        v.close();
        if (peak > 0)
            setCheck(open, "peak " + std::to_string(peak / (1 << 20)) + " MiB, " +
                               std::to_string(peak / points) + " bytes a point");
    });
    // As a user meets it: a fresh process that shows the page, then opens
    // the annotation once.
    const std::string fresh = base + "open-fresh";
    addManualWallCase(fresh, [=](benchmark::State &state) {
        static std::map<int, std::string> files;
        std::string &file = files[points];
        if (file.empty()) {
            file = (tempFolder() / ("points-" + label + ".xml")).string();
            QFile out(QString::fromStdString(file));
            if (!out.open(QIODevice::WriteOnly) || out.write(document().toUtf8()) < 0)
                throw std::runtime_error("annotations: cannot write " + file);
        }
        for (auto _ : state) {
            std::string text;
            childCpuSeconds({"/proc/self/exe", "--fresh-points=" + file}, &text);
            double seconds = 0;
            int64_t rows = 0, peakKiB = 0, beforeKiB = 0;
            std::istringstream(text) >> seconds >> rows >> peakKiB >> beforeKiB;
            if (rows != points || seconds <= 0)
                throw std::runtime_error("annotations: the fresh opening gave: " + text);
            state.SetIterationTime(seconds);
            setCheck(fresh, "process peak " + std::to_string(peakKiB / 1024) + " MiB (" +
                                std::to_string(beforeKiB / 1024) + " MiB before opening)");
        }
    });
}

// ---- polygons whose vertices crowd together ------------------------------------

constexpr int kCrowdVertices = 100000;

// A polygon of n vertices laid out as named: every vertex on one spot, back
// and forth along one line, a zigzag of close strokes closed round their
// left ends (hatching), or an ordinary ring (the peer). All are simple.
Gobject crowdedPolygon(const std::string &layout, int n)
{
    Gobject g(GobjectKind::Polygon);
    g.vertices.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (layout == "one-spot")
            g.vertices.append({500, 500, -1});
        else if (layout == "back-and-forth")
            g.vertices.append({i % 2 ? 1500.0 : 500.0, 500, -1});
        else if (layout == "hatching" && i < n - 2)
            g.vertices.append({i % 2 ? 1500.0 : 500.0, 500 + i * 0.01, -1});
        else if (layout == "hatching")
            g.vertices.append({400, i == n - 2 ? 500 + i * 0.01 : 499.99, -1});
        else
            g.vertices.append({kSide / 2 + 1000 * std::cos(2 * M_PI * i / n), kSide / 2 + 1000 * std::sin(2 * M_PI * i / n), -1});
    }
    return g;
}

void registerCrowdedPolygons()
{
    const std::string base = "statistics/polygon-of-100k-vertices/";
    for (const std::string layout : {"one-spot", "back-and-forth", "hatching", "ring"}) {
        const std::string name = base + layout;
        addCase(name, [layout, name](benchmark::State &state) {
            static std::map<std::string, QString> documents;
            QString &text = documents[layout];
            if (text.isEmpty()) {
                const Gobject polygon = crowdedPolygon(layout, kCrowdVertices);
                text = gobjectxml::write({polygon}, PageAxis());
                setCheck(name, polygon.isSimple() ? "simple" : "crossing (not meant so)");
            }
            for (auto _ : state)
                benchmark::DoNotOptimize(statisticsOf(text));
        });
    }
    // Before the sweep, vertices on one spot took 72 s.
    addComparison({"statistics: polygon of 100k vertices on one spot vs a ring", base + "one-spot", base + "ring",
                   Goal::AtMost, 2.0});
    addComparison({"statistics: polygon of 100k vertices back and forth on a line vs a ring", base + "back-and-forth",
                   base + "ring", Goal::AtMost, 2.0});
    addComparison({"statistics: polygon of 100k vertices in close strokes vs a ring", base + "hatching", base + "ring",
                   Goal::AtMost, 2.0});
    addNote("statistics of a polygon of 100k vertices: the target is below 1 s for each layout");
}

} // namespace

int freshPointsChild(const std::string &file)
{
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return 2;
    const QString text = QString::fromUtf8(in.readAll());
    PointViewer &v = pointViewer();
    const int64_t before = statusKiB("VmRSS:");
    const double start = processCpuSeconds();
    v.open(text);
    const double seconds = processCpuSeconds() - start;
    std::printf("%.3f %d %lld %lld\n", seconds, v.window.graphicsLayer()->gobjectModel()->rowCount(),
                static_cast<long long>(statusKiB("VmHWM:")), static_cast<long long>(before));
    std::fflush(stdout);
    // Qt is not taken down: the window is never destroyed (as above), so
    // the page this process wrote for it goes here.
    std::error_code ignored;
    std::filesystem::remove_all(tempFolder(), ignored);
    std::_Exit(0);
}

void registerAnnotationCases()
{
    // At zoom 1 the view shows an eighth of the page; at 1/4 all of it.
    registerZoom("z1", 0);
    registerZoom("z1_4", -2);
    registerLargeDocument(1);
    registerLargeDocument(5);
    registerCrowdedPolygons();
    registerPointDocument(20000, "20k");
    registerPointDocument(200000, "200k");
    registerPointDocument(999999, "1000k");
    // A million vertices: open at most 2 s, statistics at most 1 s on the
    // machine of the table, where the plain parse takes about 0.5 s.
    const std::string million = "viewer/annotations-1000k-vertices/", single = "viewer/annotations-200k-vertices/";
    addComparison({"annotations: 1M vertices (5 polygons), viewer open vs plain XML parse", million + "open",
                   million + "xml-parse", Goal::AtMost, 4.0});
    addComparison({"annotations: 1M vertices (5 polygons), statistics vs plain XML parse", million + "statistics",
                   million + "xml-parse", Goal::AtMost, 2.0});
    addComparison({"annotations: 200k vertices (1 polygon), viewer open vs plain XML parse", single + "open",
                   single + "xml-parse", Goal::Report});
    addComparison({"annotations: 200k vertices (1 polygon), statistics vs plain XML parse", single + "statistics",
                   single + "xml-parse", Goal::Report});
    // Point annotations: a million within 10 s (and 1 GB, the check column).
    const std::string points = "viewer/annotations-points-";
    addComparison({"annotations: 1M point annotations opened in the viewer (< 10 s)", points + "1000k/open",
                   points + "1000k/xml-parse", Goal::WithinSeconds, 10.0});
    addComparison({"annotations: 1M point annotations opened in a fresh viewer process (< 10 s, < 1 GB)",
                   points + "1000k/open-fresh", points + "1000k/xml-parse", Goal::WithinSeconds, 10.0});
    addComparison({"annotations: 200k point annotations opened in the viewer", points + "200k/open",
                   points + "200k/xml-parse", Goal::Report});
    addComparison({"annotations: 20k point annotations opened in the viewer", points + "20k/open",
                   points + "20k/xml-parse", Goal::Report});
}

} // namespace bench
