// A form of one graphics field on a folder of two images, whose first
// image's sidecar holds a given annotation, and the viewer the field opens:
// the road a user takes from a sidecar to the viewer's buttons.
#pragma once

#include "formvalues.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"

#include "notebooktestsupport.h"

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

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

private:
    QString m_images;
};

} // namespace graphicsfield
