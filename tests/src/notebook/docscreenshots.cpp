// Pictures of the real windows for the help pages in doc/: the notebook on a
// copy of samples/ in a folder such as a user has (QUILLARY_DOC_FOLDER, never
// one under the build or source tree, whose path the pictures would show),
// with the bundled templates, the viewer with one annotation
// of every kind, its tools panel and property dialog, the template editor, the
// statistics, the upload window and the file-name parsing dialog. Built beside
// the notebook, so it finds the templates and defaults the program finds; run
// by scripts/doc-screenshots.sh, which names the output folder in
// QUILLARY_DOC_IMAGES. Not a test: it checks only that each window opened.
#include "annotatorcontrolswidget.h"
#include "formclock.h"
#include "gview.h"
#include "qeditfields.h"
#include "qgobjstatistics.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "treemodel.h"
#include "treeview.h"
#include "vxfileparsingdialog.h"
#include "vxuploaddialog.h"
#include "vxuploadentry.h"

#include "notebooktestsupport.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>

using namespace testsupport;

namespace {

// One gobject of every kind the tools draw, on the 160 x 160 sample, as a
// sidecar stores them: freehand shapes and lines are flagged polygons and polylines.
const char *const everyKind = R"(<qom environment="general">
<gobject name="Region" type="polygon"><tag name="color" value="#ff0000"/><tag name="line_width" value="2"/>
  <vertex index="0" x="12" y="14"/><vertex index="1" x="52" y="10"/><vertex index="2" x="60" y="44"/><vertex index="3" x="20" y="50"/></gobject>
<gobject name="Free region" type="polygon"><tag name="freehand" value="true"/><tag name="color" value="#ff8000"/><tag name="line_width" value="2"/>
  <vertex index="0" x="100" y="12"/><vertex index="1" x="118" y="8"/><vertex index="2" x="134" y="18"/><vertex index="3" x="130" y="36"/><vertex index="4" x="110" y="40"/><vertex index="5" x="98" y="28"/></gobject>
<gobject name="Free path" type="polyline"><tag name="freehand" value="true"/><tag name="color" value="#ffff00"/><tag name="line_width" value="2"/>
  <vertex index="0" x="10" y="70"/><vertex index="1" x="22" y="64"/><vertex index="2" x="34" y="72"/><vertex index="3" x="46" y="66"/></gobject>
<gobject name="Distance" type="polyline"><tag name="simpleline" value="true"/><tag name="color" value="#ffff00"/><tag name="line_width" value="2"/>
  <vertex index="0" x="70" y="60"/><vertex index="1" x="110" y="76"/></gobject>
<gobject name="Path" type="polyline"><tag name="color" value="#ff00ff"/><tag name="line_width" value="2"/>
  <vertex index="0" x="120" y="60"/><vertex index="1" x="136" y="80"/><vertex index="2" x="150" y="66"/></gobject>
<gobject name="Cell" type="ellipse"><tag name="color" value="#00ff00"/><tag name="line_width" value="2"/><tag name="validity" value="correct"/>
  <vertex index="0" x="36" y="104"/><vertex index="1" x="54" y="104"/><vertex index="2" x="36" y="116"/></gobject>
<gobject name="Nucleus" type="circle"><tag name="color" value="#00bfff"/><tag name="line_width" value="2"/><tag name="validity" value="incorrect"/>
  <vertex index="0" x="90" y="110"/><vertex index="1" x="100" y="110"/></gobject>
<gobject name="Field" type="rectangle"><tag name="color" value="#00ff00"/><tag name="line_width" value="2"/>
  <vertex index="0" x="116" y="96"/><vertex index="1" x="150" y="124"/></gobject>
<gobject name="Tile" type="square"><tag name="color" value="#ffffff"/><tag name="line_width" value="1"/>
  <vertex index="0" x="12" y="130"/><vertex index="1" x="34" y="152"/></gobject>
<gobject name="Marker" type="point"><tag name="color" value="#ff0000"/><tag name="line_width" value="2"/>
  <vertex index="0" x="134" y="142"/></gobject>
<gobject name="Note" type="label"><tag name="color" value="#ffffff"/><tag name="line_width" value="1"/>
  <tag name="description" value="bright nucleus"/><vertex index="0" x="46" y="150"/></gobject>
</qom>)";

// Where the pictures' images lie: a folder of the user's kind, made here and
// emptied of what was put in it afterwards.
QString samplesFolder()
{
    return QDir::cleanPath(qEnvironmentVariable("QUILLARY_DOC_FOLDER", QStringLiteral("/home/anna/samples")));
}

// Why the folder will not do; empty when it will.
QString folderRefusal(const QString &folder, const QStringList &sampleNames)
{
    for (const QString &tree : {QStringLiteral(QUILLARY_SAMPLES "/.."), applicationFolder() + QStringLiteral("/..")}) {
        const QString root = QDir::cleanPath(tree);
        if (folder == root || folder.startsWith(root + QLatin1Char('/')))
            return QStringLiteral("%1 lies under %2, whose path the pictures would show").arg(folder, root);
    }
    // Only the copies (and their sidecars) may be there already: the folder
    // is emptied of them afterwards.
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : present) {
        const bool sidecar = name.endsWith(QLatin1String(".qix")) && sampleNames.contains(name.chopped(4));
        if (!sampleNames.contains(name) && !sidecar)
            return QStringLiteral("%1 holds %2, which is not one of the samples").arg(folder, name);
    }
    return QString();
}

QString imagesFolder()
{
    const QString folder = qEnvironmentVariable("QUILLARY_DOC_IMAGES");
    return folder.isEmpty() ? outPath(QStringLiteral("images")) : folder;
}

// Saves the widget's picture; scaled down when wider than the pages show.
bool saveShot(QWidget *widget, const QString &name)
{
    QApplication::processEvents();
    QImage shot = widget->grab().toImage();
    if (shot.width() > 1000)
        shot = shot.scaledToWidth(1000, Qt::SmoothTransformation);
    const QString path = imagesFolder() + QLatin1Char('/') + name;
    const bool saved = shot.convertToFormat(QImage::Format_RGB32).save(path, "PNG", 9);
    qInfo("%s%s", qPrintable(path), saved ? "" : " NOT SAVED");
    return saved;
}

// Runs open, which starts a modal dialog; the dialog's picture is taken once
// it shows, after prepare, and the dialog is rejected.
template <typename Dialog>
bool shootModal(const QString &name, const std::function<void()> &open,
                const std::function<void(Dialog *)> &prepare = {})
{
    bool saved = false;
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (prepare)
            prepare(dialog);
        QTest::qWait(200);
        saved = saveShot(dialog, name);
        dialog->reject();
    });
    timer->start();
    open();
    return saved;
}

// The picture of the visible window of that class, at that size; the window is closed after.
template <typename T>
bool shootWindow(const QString &name, QSize size)
{
    T *window = shownTopLevel<T>();
    if (!window)
        return false;
    window->resize(size);
    QTest::qWait(300);
    const bool saved = saveShot(window, name);
    window->close();
    return saved;
}

void setText(MainWindow &window, const char *tag, const QString &text)
{
    QWidget *field = fieldWidget(window, tag);
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->setText(text);
    else if (auto *box = qobject_cast<QComboBox *>(field))
        box->setCurrentText(text);
    else if (auto *edit = qobject_cast<QTextEdit *>(field))
        edit->setPlainText(text);
    else
        qWarning("no text field %s", tag);
}

} // namespace

class DocScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windows();
    void cleanupTestCase();

private:
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }
    QString m_images;
    QStringList m_sampleNames;
};

void DocScreenshots::cleanupTestCase()
{
    QDir::setCurrent(QDir::tempPath());
    for (const QString &name : std::as_const(m_sampleNames)) {
        QFile::remove(m_images + QLatin1Char('/') + name);
        QFile::remove(m_images + QLatin1Char('/') + name + QStringLiteral(".qix"));
    }
}

void DocScreenshots::initTestCase()
{
    clearUserSettings();
    // The forms' "now" too, so the date inputs do not change every run.
    setFormClock([] { return QDateTime(QDate(2024, 3, 18), QTime(10, 30)); });
    QVERIFY(QDir().mkpath(imagesFolder()));
    m_images = samplesFolder();
    const QDir samples(QStringLiteral(QUILLARY_SAMPLES));
    m_sampleNames = samples.entryList(QDir::Files);
    const QString refusal = folderRefusal(m_images, m_sampleNames);
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QVERIFY2(QDir().mkpath(m_images), qPrintable(m_images));
    // One fixed date on the copies, so the pictures change only when the program does.
    const QDateTime taken(QDate(2024, 3, 18), QTime(10, 30));
    for (const QString &name : std::as_const(m_sampleNames)) {
        QFile copy(m_images + QLatin1Char('/') + name);
        QFile::remove(copy.fileName());
        QFile::remove(copy.fileName() + QStringLiteral(".qix"));
        QVERIFY(QFile::copy(samples.filePath(name), copy.fileName()));
        QVERIFY(copy.open(QIODevice::ReadWrite) && copy.setFileTime(taken, QFileDevice::FileModificationTime));
    }
    QDir::setCurrent(m_images);
}

void DocScreenshots::windows()
{
    MainWindow window;
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(applicationFolder() + QStringLiteral("/cix/morvex.cix")));
    QVERIFY(waitForListing(fileTree(window),
                           {"beads.bmp", "cells-membrane.png", "he-section.jpg", "nuclei-dapi.tif"}));
    clickRow(fileTree(window), image("nuclei-dapi.tif"));
    QCOMPARE(window.shownFile(), image("nuclei-dapi.tif"));
    setText(window, "microscope", QStringLiteral("Widefield"));
    setText(window, "sample", QStringLiteral("HeLa, fixed, DAPI"));
    if (auto *acquired = qobject_cast<QDateTimeEdit *>(fieldWidget(window, "acquisition_date")))
        acquired->setDateTime(QDateTime(QDate(2024, 3, 18), QTime(10, 30)));
    if (auto *prepared = qobject_cast<QDateTimeEdit *>(fieldWidget(window, "preparation_date")))
        prepared->setDate(QDate(2024, 3, 15));
    if (auto *channels = qobject_cast<QSpinBox *>(fieldWidget(window, "channels")))
        channels->setValue(1);
    // The template's confirmation names where the program lies, not the user's folder.
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().isEmpty(), 5000);
    QTest::qWait(300);
    QVERIFY(saveShot(&window, QStringLiteral("notebook.png")));

    // The viewer from the graphics field, with one gobject of every kind.
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(field);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    viewer->resize(1100, 760);
    viewer->setAnnotation(QString::fromUtf8(everyKind));
    viewer->changeZoom(1, true);
    TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    QCOMPARE(model->rowCount(), 11);
    // One selected gobject, as after a click on it, rather than all of them.
    TreeView *tree = viewer->annotatorPanel()->gobjectTree();
    tree->selectionModel()->select(model->index(5, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::qWait(500);
    QVERIFY(saveShot(viewer, QStringLiteral("viewer.png")));
    QVERIFY(saveShot(viewer->annotatorPanel(), QStringLiteral("tools.png")));

    TreeItem *cell = model->itemFromIndex(model->index(5, 0));
    QVERIFY(shootModal<QDialog>(QStringLiteral("properties.png"),
                                [&] { viewer->graphicsLayer()->showProperties({cell}); }));

    // Saved into the sidecar, so the statistics count them.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    window.save();
    QTest::mouseClick(buttonWithText(&window, QStringLiteral("&Statistics")), Qt::LeftButton);
    QVERIFY(shootWindow<QGobjStatistics>(QStringLiteral("statistics.png"), QSize(900, 640)));

    actionWithText(&window, QStringLiteral("Edit Con&figuration"))->trigger();
    QVERIFY(shootWindow<qEditFields>(QStringLiteral("template-editor.png"), QSize(760, 640)));

    QVERIFY(shootModal<QVXFileNameParsingDialog>(
        QStringLiteral("file-name-parsing.png"),
        [&] { actionWithText(&window, QStringLiteral("Configure file name parsing"))->trigger(); },
        [](QVXFileNameParsingDialog *dialog) {
            dialog->setFileName(QStringLiteral("DAPI_jsmith_2024-03-18_field07.tif"));
            dialog->setPattern(QVXFileNameParsingDialog::expandSimplePattern(
                QStringLiteral("%sample%_%operator%_%year%-%month%-%day%_%field%.tif")));
        }));

    // The upload window as it looks half way through an upload.
    QVXUploadList list;
    const QList<QPair<const char *, int>> files = {
        {"beads.bmp", QVXUploadEntry::Done},
        {"beads.bmp.qix", QVXUploadEntry::Done},
        {"nuclei-dapi.tif", QVXUploadEntry::InTransfer},
        {"nuclei-dapi.tif.qix", QVXUploadEntry::Enqueued},
    };
    for (const auto &[name, status] : files)
        list << QVXUploadEntry(image(name), status);
    QVXUploadDialog upload;
    upload.setUploadList(&list);
    upload.setMaximum(4);
    upload.setValue(2);
    upload.setStatus(QObject::tr("Uploading: %1").arg(QStringLiteral("nuclei-dapi.tif")));
    upload.resize(640, 420);
    upload.show();
    QVERIFY(QTest::qWaitForWindowExposed(&upload));
    QVERIFY(saveShot(&upload, QStringLiteral("upload.png")));
}

QUILLARY_APP_TEST_MAIN(DocScreenshots)
#include "docscreenshots.moc"
