// A form of one graphics field on a folder of two images, whose first
// image's sidecar holds a given annotation, and the viewer the field opens:
// the road a user takes from a sidecar to the viewer's buttons.
#pragma once

#include "annotatorcontrolswidget.h"
#include "formvalues.h"
#include "gview.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "treemodel.h"
#include "treeview.h"

#include "notebooktestsupport.h"

#include <QDomDocument>

#include <functional>
#include <memory>

namespace graphicsfield {

inline QByteArray annotationTemplate()
{
    return QByteArrayLiteral(R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="regions" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Regions</label><tag_name>annotations</tag_name>
    <value><![CDATA[<qom environment="general"/>]]></value><type formelement="graphics"/></widget>
</xdma>
)");
}

// The template and the gobject templates where the program reads them.
inline bool installTemplates()
{
    return testsupport::installGobjectTemplates() &&
           testsupport::writeFile(templatesFolder() + QStringLiteral("/regions.cix"), annotationTemplate());
}

// Gobject rows of the viewer's layer and their types.
inline QStringList gobjectTypes(TileViewer *viewer)
{
    QStringList types;
    TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    for (int row = 0; row < model->rowCount(); ++row)
        types << model->itemFromIndex(model->index(row, 0))->gobject().type();
    return types;
}

inline int toolRow(const AnnotatorControlsWidget *panel, const QString &type, const QString &name)
{
    for (int row = 0; row < panel->toolTypes().size(); ++row)
        if (panel->toolTypes().at(row) == type && panel->toolNames().at(row) == name)
            return row;
    return -1;
}

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text the sidecar on disk keeps for the graphics field.
inline QString savedAnnotation(const QString &sidecar)
{
    QDomDocument document;
    if (!document.setContent(readText(sidecar)))
        return QStringLiteral("<no sidecar>");
    QString found;
    std::function<void(const QDomNode &)> walk = [&](const QDomNode &node) {
        for (QDomNode n = node.firstChild(); !n.isNull() && found.isEmpty(); n = n.nextSibling()) {
            if ((n.isText() || n.isCDATASection()) && n.nodeValue().contains(QStringLiteral("<qom")))
                found = n.nodeValue();
            walk(n);
        }
    };
    walk(document);
    return found;
}

// The viewer's canvas point of an image point at zoom 1.
inline QPoint canvasPoint(TileViewer *viewer, QPointF image)
{
    return viewer->imageView()->centringOffset() + image.toPoint();
}

// Takes a road of the viewer by its name: "close box", an action as
// "File > Reload", or a button by its text ("&Next").
inline void takeRoad(TileViewer *viewer, const QString &road)
{
    const QLatin1String menu("File > ");
    if (road == QLatin1String("close box"))
        viewer->windowHandle()->close();
    else if (road.startsWith(menu))
        testsupport::actionWithText(viewer, QLatin1Char('&') + road.mid(menu.size()))->trigger();
    else
        testsupport::buttonWithText(viewer, road)->click();
}

// A row of the viewer's tool table chosen, at scale 1:1; false without it.
inline bool chooseTool(TileViewer *viewer, const QString &type, const QString &name)
{
    viewer->changeZoom(0, true);
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    const int row = type.isEmpty() ? int(AnnotatorControlsWidget::EditTool) : toolRow(panel, type, name);
    if (row < 0)
        return false;
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    return true;
}

// A point of a sidecar as the notebook writes it; the same point as
// another program lays it out (other blanks, quotes and order); and where
// drawMarker puts one down in the viewer, as the gobject XML has it.
inline const QString kReadPoint = QStringLiteral(
    "<qom environment=\"general\"><gobject type=\"point\" name=\"seen\"><vertex x=\"20\" y=\"30\"/></gobject></qom>");
inline const QString kReadPointElsewhere =
    QStringLiteral("<qom   environment='general'>\n\t<gobject name='seen' type='point'>\n\t\t<vertex y='30' x='20' />"
                   "</gobject>\n</qom>");
inline const QString kMarkerDrawn = QStringLiteral("x=\"70\" y=\"50\"");

// A marker put down with the "Marker" template at kMarkerDrawn's spot,
// beside the point read.
inline void drawMarker(TileViewer *viewer)
{
    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {70, 50}));
    QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point"}));
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Images (a.tif, b.tif and c.tif unless named) in a fresh folder, grey (one
// channel), large enough for drawMarker.
inline testsupport::ToolResult makeDrawableImages(const QString &folder,
                                                  const QStringList &names = {"a.tif", "b.tif", "c.tif"})
{
    QDir().mkpath(folder);
    for (const QString &name : names) {
        const testsupport::ToolResult made = testsupport::runTool(
            QStringLiteral("convert"),
            {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("gradient:white-black"),
             QStringLiteral("-colorspace"), QStringLiteral("Gray"), folder + QLatin1Char('/') + name});
        if (!made.ok)
            return made;
    }
    testsupport::ToolResult done;
    done.ok = true;
    return done;
}

// A window on the working folder with the template of the templates
// folder loaded, once the folder lists those names.
inline void showFolderWindow(std::unique_ptr<MainWindow> &window, const char *templateFile,
                             const QStringList &listing)
{
    window = std::make_unique<MainWindow>();
    window->resize(1100, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->loadTemplateFile(templatesFolder() + QLatin1Char('/') + QLatin1String(templateFile)));
    QVERIFY(testsupport::waitForListing(testsupport::fileTree(*window), listing));
}

class Fixture
{
public:
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }
    QString sidecar() const { return image("cell01.tif") + QStringLiteral(".qix"); }

    // A fresh folder of two images, the working folder of the window made next.
    void makeImages(const QString &folder)
    {
        testsupport::clearUserSettings();
        m_images = testsupport::outPath(QString(folder).replace(u' ', u'-'));
        QDir(m_images).removeRecursively();
        QDir().mkpath(m_images);
        for (const char *name : {"cell01.tif", "cell02.png"})
            QUILLARY_REQUIRE_TOOL(testsupport::runTool(
                QStringLiteral("convert"),
                {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("gradient:white-navy"), image(name)}));
        QDir::setCurrent(m_images);
    }

    // The window on that folder, showing the first image, whose sidecar
    // holds the annotation, as another program (or a damaged file) left it,
    // read back into the form from the disk.
    void showWithAnnotation(MainWindow &window, const QString &annotation)
    {
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
        QVERIFY(testsupport::waitForListing(testsupport::fileTree(window), {"cell01.tif", "cell02.png"}));
        testsupport::clickRow(testsupport::fileTree(window), image("cell01.tif"));
        QCOMPARE(window.shownFile(), image("cell01.tif"));

        FormValues values = window.form()->values();
        values.setValue(values.indexOfTag(QStringLiteral("annotations")), annotation);
        window.form()->setValues(values);
        window.save();
        window.next();
        window.prev();
        QCOMPARE(window.shownFile(), image("cell01.tif"));
    }

    QVXGrphAnnotation *field(MainWindow &window) const
    {
        return qobject_cast<QVXGrphAnnotation *>(testsupport::fieldWidget(window, "annotations"));
    }

    // The viewer of the form's graphics field, opened.
    TileViewer *openViewer(MainWindow &window)
    {
        QVXGrphAnnotation *graphics = field(window);
        if (!graphics)
            return nullptr;
        QTest::mouseClick(testsupport::buttonWithText(graphics, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
        return graphics->viewer() && graphics->viewer()->isVisible() ? graphics->viewer() : nullptr;
    }

    // A window (window()) on a fresh folder named after the test's row,
    // showing the first image, whose sidecar holds the annotation, and its
    // viewer open on it; null when it did not open. The window lives until
    // dropWindow.
    TileViewer *openOnRead(const QString &annotation = kReadPoint)
    {
        makeImages(QStringLiteral("images-%1-%2")
                       .arg(QString::fromLatin1(QTest::currentTestFunction()),
                            QString::fromLatin1(QTest::currentDataTag()))
                       .remove(u',')
                       .remove(u'&')
                       .remove(u'>'));
        // Made after its folder, which it starts in.
        m_window = std::make_unique<MainWindow>();
        showWithAnnotation(*m_window, annotation);
        if (QTest::currentTestFailed())
            return nullptr;
        return openViewer(*m_window);
    }
    MainWindow &window() const { return *m_window; }
    void dropWindow() { m_window.reset(); }

private:
    QString m_images;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace graphicsfield
