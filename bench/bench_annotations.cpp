// The annotation layer's repaint of the visible area with 5,000 gobjects of
// every kind on one page, against the render of the image itself in the
// same view: while one gobject is dragged (each step a mouse move and a
// repaint), the annotations must not cost more than the image. The first
// repaint after a change of the others (a press, a zoom) paints every
// visible gobject and is reported beside it.
#include "bench_cases.h"
#include "benchsupport.h"

#include "dimage.h"
#include "gview.h"
#include "primitives/gpoint.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QWidget>

#include <cmath>
#include <memory>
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
        const QList<QGraphicsItem *> near = layer->scene()->items(QRectF(middle - QPointF(300, 300), QSizeF(600, 600)));
        for (QGraphicsItem *item : near)
            if (dynamic_cast<gPoint *>(item)) {
                layer->OnEnvSelectionChanged(QStringLiteral("Edit tool"), QString());
                const QPointF at = item->pos() * manager.scale();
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

} // namespace

void registerAnnotationCases()
{
    // At zoom 1 the view shows an eighth of the page; at 1/4 all of it.
    registerZoom("z1", 0);
    registerZoom("z1_4", -2);
}

} // namespace bench
