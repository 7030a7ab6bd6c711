// The annotation layer over a shown image, with the shipped templates and
// the "general" edit schema, and mouse input handed to it as the image view
// hands it (positions in zoomed-display coordinates).
#pragma once

#include "gview.h"
#include "notifywidget.h"
#include "gpolyline.h"
#include "treemodel.h"
#include "viewertestsupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace gviewtest {

inline QString shippedTemplates()
{
    // The templates file is found two folders above the test data folder, under cix.
    return QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl");
}

// The template of each kind in the shipped file.
inline QString templateName(const QString &kind)
{
    // The table is built once, on first call. Each key is a kind's name and each value the name of
    // its template in the shipped file.
    static const QHash<QString, QString> names = {
        {QStringLiteral("polygon"), QStringLiteral("Region")},
        {QStringLiteral("freehand shape"), QStringLiteral("Free region")},
        {QStringLiteral("freehand line"), QStringLiteral("Free path")},
        {QStringLiteral("line"), QStringLiteral("Distance")},
        {QStringLiteral("polyline"), QStringLiteral("Path")},
        {QStringLiteral("ellipse"), QStringLiteral("Cell")},
        {QStringLiteral("circle"), QStringLiteral("Nucleus")},
        {QStringLiteral("rectangle"), QStringLiteral("Field")},
        {QStringLiteral("square"), QStringLiteral("Tile")},
        {QStringLiteral("point"), QStringLiteral("Marker")},
        {QStringLiteral("label"), QStringLiteral("Note")}};
    // A kind not in the table gives an empty template name.
    return names.value(kind);
}

// The texts of the notifications shown over the window.
inline QStringList notifications(const QWidget &window)
{
    QStringList texts;
    // findChildren searches recursively, so popups nested at any depth count, in the order Qt
    // returns them.
    const auto popups = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *popup : popups)
        texts << popup->text();
    return texts;
}

struct Layer {
    // By default the layer gets a 400 by 300 image with one page.
    explicit Layer(QSize imageSize = {400, 300}, int pages = 1)
    {
        // Pixel values are 60 + (x + y) % 64, so they range from 60 to 123 and the image is not
        // flat.
        DImage page = viewertest::makeImage<uint8_t>(imageSize.width(), imageSize.height(), 1, RasterPixelUnsigned,
                                                     [](unsigned x, unsigned y, unsigned) { return 60 + (x + y) % 64; });
        viewertest::show(manager, page);
        // The page count is given both as z and as p, with a single time point.
        manager.setMetadata({{QStringLiteral("image_num_z"), pages},
                             {QStringLiteral("image_num_t"), 1},
                             {QStringLiteral("image_num_p"), pages}});
        layer.setImageManager(&manager);
        layer.loadTemplates(shippedTemplates());
        layer.setEditSchema(QStringLiteral("general"));
    }

    // Chooses the template of a kind.
    void choose(const QString &kind) { layer.OnEnvSelectionChanged(kind, templateName(kind)); }
    // Chooses a fixed tool.
    void use(AnnotationTool tool) { layer.selectTool(tool); }

    void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = {},
               Qt::KeyboardModifiers modifiers = {})
    {
        // The local and scene positions are both p: the layer receives zoomed-display coordinates
        // directly.
        QMouseEvent e(type, p, p, button, buttons, modifiers);
        switch (type) {
        case QEvent::MouseButtonPress:
            layer.mousePressEvent(&e);
            break;
        case QEvent::MouseButtonRelease:
            layer.mouseReleaseEvent(&e);
            break;
        case QEvent::MouseButtonDblClick:
            layer.mouseDoubleClickEvent(&e);
            break;
        // Every other type, including MouseMove, is treated as a move.
        default:
            layer.mouseMoveEvent(&e);
            break;
        }
    }
    void press(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        // During a press the pressed button is also the one held; on release no button is held.
        mouse(QEvent::MouseButtonPress, p, button, button, modifiers);
    }
    void release(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(QEvent::MouseButtonRelease, p, button, {}, modifiers);
    }
    // With no buttons held by default, the move is a hover.
    void move(QPointF p, Qt::MouseButtons buttons = {}) { mouse(QEvent::MouseMove, p, Qt::NoButton, buttons); }
    void click(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        press(p, button, modifiers);
        release(p, button, modifiers);
    }
    // The second click of a double click: a double-click event in place of its press.
    void doubleClick(QPointF p)
    {
        // The sequence is press, release, double-click, release, in the order Qt delivers a double
        // click.
        click(p);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        release(p);
    }
    void drag(QPointF from, QPointF to, int steps = 4)
    {
        press(from);
        // There are steps moves, the last one landing on to. For example, 4 steps from (0,0) to
        // (8,0) move through 2, 4, 6 and 8.
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * i / steps, Qt::LeftButton);
        release(to);
    }
    void key(int key)
    {
        // Only a key release is sent; the layer's keyReleaseEvent is what handles keys here.
        QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
        layer.keyReleaseEvent(&e);
    }

    TreeModel &model() { return *layer.gobjectModel(); }
    int rows() { return model().rowCount(); }
    // Rows are top-level only, taken under the model's root.
    TreeItem *node(int row) { return model().itemFromIndex(model().index(row, 0)); }
    QGraphicsItem *item(int row) { return gView::itemOf(node(row)); }
    const Gobject &gobject(int row) { return node(row)->gobject(); }
    // This gives null when the row's item is not a gPolyline.
    gPolyline *polyline(int row) { return dynamic_cast<gPolyline *>(item(row)); }
    // What the tools panel does when the tree reports a new row: select it.
    void selectRow(int row) { layer.onSelectionChanged({model().index(row, 0)}); }

    // Members are built in declaration order, so window and manager exist before layer is built
    // with &window, and layer is destroyed first.
    QWidget window;
    WVImageManager manager;
    gView layer{&window};
};

} // namespace gviewtest
