// The notebook's main road, driven headless through the window's own events:
// a template and a folder of images without sidecars; an image made current
// shows its thumbnail, tags and autofilled fields; an edit is saved, marked in
// the tree, and found again after moving away and back; leaving an edited
// image asks first. The same road started with a ".qix" argument.
#include "mainwindow.h"
#include "qimagethumbmeta.h"
#include "questionbox.h"
#include "qvxgrphannotation.h"
#include "startup.h"
#include "tagrows.h"

#include "filetexts.h"
#include "laidouttexts.h"
#include "notebooktestsupport.h"
#include "sidecarfixtures.h"

#include <QClipboard>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

using namespace testsupport;

namespace {

// Makes the image current in the shown window and paints the window; the
// longest text that took laying out.
LaidOutText openShown(MainWindow &window, const QString &path)
{
    fileTree(window)->setCurrentIndex(indexOf(fileTree(window), path));
    window.grab();
    return longestLaidOut(&window);
}

QByteArray roadTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="main_road" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Width</label><tag_name>width</tag_name><value autofill="image_num_x">0</value>
    <type formelement="spinbox"><type_conf><maxvalue>100000</maxvalue></type_conf></type></widget>
  <widget><label>Operator</label><tag_name>operator</tag_name><value autofill="user_name"/><type formelement="lineedit"/></widget>
  <widget><label>Well</label><tag_name>well</tag_name><value autofill="well">none</value><type formelement="lineedit"/></widget>
  <widget><label>Notes</label><tag_name>notes</tag_name><value/><type formelement="lineedit"/></widget>
</xdma>
)";
}

QTreeWidget *tagView(const MainWindow &window)
{
    return window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
}

QString tagShown(const MainWindow &window, const QString &name)
{
    const QList<QTreeWidgetItem *> rows = tagView(window)->findItems(name, Qt::MatchExactly, 0);
    return rows.isEmpty() ? QStringLiteral("<none>") : rows.first()->text(1);
}

QString text(MainWindow &window, const char *tag)
{
    return qobject_cast<QLineEdit *>(fieldWidget(window, tag))->text();
}

int width(MainWindow &window)
{
    return qobject_cast<QSpinBox *>(fieldWidget(window, "width"))->value();
}

QString metadataCell(QTreeView *tree, const QString &path)
{
    const QModelIndex name = indexOf(tree, path);
    return tree->model()->index(name.row(), 2, name.parent()).data().toString();
}

} // namespace

class TestMainRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mainRoad();
    void startedWithASidecarArgument();
    void refillOverwritesWhatTheSidecarFilled();
    void refillWithoutAnImage();
    void batchSaveAutofillsEachImage();
    void fileNameParsingFeedsAutofill_data();
    void fileNameParsingFeedsAutofill();
    void tagViewLeavesOutRawOmeTiff();
    void tagViewBoundsALongValue();
    void tagViewBoundsALongKey();
    void unreadableImageStillGetsItsSidecar();
    void bundledSamplesWithASavedSidecar();

private:
    void openWindow(MainWindow &window);
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }

    QString m_images;
};

void TestMainRoad::initTestCase()
{
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/road.cix"), roadTemplate()));
}

void TestMainRoad::init()
{
    clearUserSettings();
    setUserValue(QStringLiteral("http/UserName"), QStringLiteral("ada"));
    m_images = outPath(QStringLiteral("road-") + QString::fromLatin1(QTest::currentTestFunction()));
    QDir(m_images).removeRecursively();
    QDir().mkpath(m_images);
    for (const auto &[name, size] : {std::pair{"cell01.tif", "40x30"}, std::pair{"cell02.png", "20x10"}}) {
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"),
                                      {QStringLiteral("-size"), QString::fromLatin1(size),
                                       QStringLiteral("gradient:white-navy"), image(name)}));
    }
    QDir::setCurrent(m_images);
}

void TestMainRoad::cleanup()
{
    closePopups();
}

void TestMainRoad::openWindow(MainWindow &window)
{
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/road.cix")));
    QVERIFY(waitForListing(fileTree(window), {"cell01.tif", "cell02.png"}));
}

void TestMainRoad::mainRoad()
{
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    QPushButton *save = buttonWithText(&window, QStringLiteral("&Save"));

    // A click makes the first image current and opens it.
    clickRow(tree, image("cell01.tif"));
    const QPixmap thumbnail = thumbnailLabel(window)->pixmap();
    QCOMPARE(thumbnail.size(), QSize(200, 150));
    QCOMPARE(tagShown(window, QStringLiteral("image_num_x")), QStringLiteral("40"));
    QCOMPARE(tagShown(window, QStringLiteral("file_name")), QStringLiteral("cell01.tif"));
    QCOMPARE(tagShown(window, QStringLiteral("user_name")), QStringLiteral("ada"));
    QCOMPARE(text(window, "FileName"), QStringLiteral("cell01.tif"));
    QCOMPARE(width(window), 40);
    QCOMPARE(text(window, "operator"), QStringLiteral("ada"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Main road - ") + image("cell01.tif"));
    // No sidecar yet: "&Save" offers to keep the autofilled values, and
    // leaving would ask nothing.
    QVERIFY(save->isEnabled());
    QVERIFY(!window.isFormChanged());
    QCOMPARE(metadataCell(tree, image("cell01.tif")), QString());

    // Edit, save, and the tree marks the sidecar.
    QTest::keyClicks(fieldWidget(window, "notes"), QStringLiteral("mitosis"));
    QVERIFY(window.isFormChanged());
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(QFile::exists(image("cell01.tif") + QStringLiteral(".qix")));
    QCOMPARE(metadataCell(tree, image("cell01.tif")), QStringLiteral("QIX"));
    QCOMPARE(metadataCell(tree, image("cell02.png")), QString());
    QVERIFY(!save->isEnabled());

    // Away: nothing to ask; the next image's own tags and thumbnail.
    window.next();
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(width(window), 20);
    QCOMPARE(text(window, "FileName"), QStringLiteral("cell02.png"));
    QCOMPARE(thumbnailLabel(window)->pixmap().size(), QSize(200, 100));
    QCOMPARE(tagShown(window, QStringLiteral("image_num_x")), QStringLiteral("20"));

    // An edit here, then back: the question comes first.
    QLineEdit *notes = qobject_cast<QLineEdit *>(fieldWidget(window, "notes"));
    notes->clear();
    QTest::keyClicks(notes, QStringLiteral("telophase"));
    QString asked;
    answerNextMessageBox(QStringLiteral("Cancel"), &asked);
    QTest::keyClick(tree, Qt::Key_Up);
    QCOMPARE(asked, QStringLiteral("Quillary\n") + unsavedWorkText({.image = image("cell02.png"),
                                                                 .sidecar = image("cell02.png") + QStringLiteral(".qix"),
                                                                 .formChanged = true,
                                                                 .filledIn = {"Name", "Width", "Operator"},
                                                                 .defaults = {"Well"}, .edited = {"Notes"}}));
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(window.currentFile(), image("cell02.png"));
    QCOMPARE(text(window, "notes"), QStringLiteral("telophase"));

    answerNextMessageBox(QStringLiteral("Discard"), &asked);
    QTest::keyClick(tree, Qt::Key_Up);
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QVERIFY(!QFile::exists(image("cell02.png") + QStringLiteral(".qix")));
    // The saved value is back, and a form that matches its sidecar is unchanged.
    QCOMPARE(text(window, "notes"), QStringLiteral("mitosis"));
    QCOMPARE(width(window), 40);
    QCOMPARE(thumbnailLabel(window)->pixmap().toImage(), thumbnail.toImage());
    QVERIFY(!window.isFormChanged());
    QVERIFY(!save->isEnabled());
    QCOMPARE(popupTexts(&window), QStringList());
}

void TestMainRoad::startedWithASidecarArgument()
{
    const QString sidecar = image("cell02.png") + QStringLiteral(".qix");
    {
        MainWindow first;
        openWindow(first);
        fileTree(first)->setCurrentIndex(indexOf(fileTree(first), image("cell02.png")));
        qobject_cast<QLineEdit *>(fieldWidget(first, "notes"))->setText(QStringLiteral("anaphase"));
        QVERIFY(first.saveFile(first.shownFile()));
        QVERIFY(first.close());
    }
    QVERIFY(QFile::exists(sidecar));

    // As the entry point does it, started from another folder.
    QDir::setCurrent(outDir());
    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(window.loadTemplateFile(lastTemplatePath(), false));
    actOnStartupRequest(window, startupRequest({QStringLiteral("quillary"), sidecar}));

    QTreeView *tree = fileTree(window);
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), m_images);
    QCOMPARE(window.currentFile(), image("cell02.png"));
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(window.selectedFiles(), QStringList{image("cell02.png")});
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Main road - ") + image("cell02.png"));
    QCOMPARE(thumbnailLabel(window)->pixmap().size(), QSize(200, 100));
    QCOMPARE(text(window, "notes"), QStringLiteral("anaphase"));
    QCOMPARE(width(window), 20);
    QVERIFY(!window.isFormChanged());
    QVERIFY(waitForListing(tree, {"cell01.tif", "cell02.png"}));
    QCOMPARE(metadataCell(tree, image("cell02.png")), QStringLiteral("QIX"));

    // And on along the road: edit, save, away and back.
    qobject_cast<QLineEdit *>(fieldWidget(window, "notes"))->setText(QStringLiteral("prophase"));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    window.prev();
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QCOMPARE(width(window), 40);
    window.next();
    QCOMPARE(text(window, "notes"), QStringLiteral("prophase"));
}

void TestMainRoad::refillOverwritesWhatTheSidecarFilled()
{
    QVERIFY(writeFile(image("cell02.png") + QStringLiteral(".qix"), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<xdma_data>
    <config type="main_road" version="1.0" description="test" filename="road.cix"/>
    <item type="spinbox"><name>width</name><value><![CDATA[999]]></value></item>
    <item type="lineedit"><name>notes</name><value><![CDATA[kept]]></value></item>
</xdma_data>
)"));
    MainWindow window;
    openWindow(window);
    fileTree(window)->setCurrentIndex(indexOf(fileTree(window), image("cell02.png")));
    // The sidecar's value stands; fields it left fresh are filled. That is
    // the program's doing: Save is offered, but nothing is the user's to
    // lose.
    QCOMPARE(width(window), 999);
    QCOMPARE(text(window, "operator"), QStringLiteral("ada"));
    QVERIFY(!window.isFormChanged());
    QVERIFY(buttonWithText(&window, QStringLiteral("&Save"))->isEnabled());

    window.formUnChanged();
    buttonWithText(&window, QStringLiteral("Refill meta-data >>>"))->click();
    QCOMPARE(width(window), 20);
    QCOMPARE(text(window, "notes"), QStringLiteral("kept"));
    QVERIFY(window.isFormChanged());
    QCOMPARE(thumbnailLabel(window)->pixmap().size(), QSize(200, 100));
}

void TestMainRoad::refillWithoutAnImage()
{
    MainWindow window;
    openWindow(window);
    buttonWithText(&window, QStringLiteral("Refill meta-data >>>"))->click();
    // The window's own values only; nothing was read, so nothing is said.
    QCOMPARE(text(window, "operator"), QStringLiteral("ada"));
    QCOMPARE(tagShown(window, QStringLiteral("user_name")), QStringLiteral("ada"));
    QCOMPARE(tagShown(window, QStringLiteral("file_name")), QStringLiteral("<none>"));
    QCOMPARE(thumbnailLabel(window)->text(), QString());
    QVERIFY(thumbnailLabel(window)->pixmap().isNull());
    QVERIFY(window.isFormChanged());
    QCOMPARE(popupTexts(&window), QStringList());
}

// Each image of a batch gets its own autofill values, also where the form
// showed another image's.
void TestMainRoad::batchSaveAutofillsEachImage()
{
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    tree->setCurrentIndex(indexOf(tree, image("cell01.tif")));
    tree->selectionModel()->select(indexOf(tree, image("cell02.png")),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(window.selectedFileCount(), 2);
    qobject_cast<QLineEdit *>(fieldWidget(window, "notes"))->setText(QStringLiteral("interphase"));
    const FormFieldList *fields = window.form()->fields();
    fields->at(fields->indexOfTag(QStringLiteral("notes"))).checkBox->setChecked(true);
    answerNextMessageBox(QStringLiteral("Save"));
    buttonWithText(&window, QStringLiteral("Batch Save"))->click();

    auto stored = [](const QString &image, const char *tag) {
        QFile file(image + QStringLiteral(".qix"));
        return file.open(QIODevice::ReadOnly) ? storedField(file.readAll(), QString::fromLatin1(tag))
                                                    .firstChildElement(QStringLiteral("value"))
                                                    .text()
                                              : QStringLiteral("<no file>");
    };
    for (const auto &[name, width] : {std::pair{"cell01.tif", "40"}, std::pair{"cell02.png", "20"}}) {
        QCOMPARE(stored(image(name), "notes"), QStringLiteral("interphase"));
        QCOMPARE(stored(image(name), "width"), QString::fromLatin1(width));
        QCOMPARE(stored(image(name), "FileName"), QString::fromLatin1(name));
        QCOMPARE(stored(image(name), "operator"), QStringLiteral("ada"));
    }
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QCOMPARE(width(window), 40);
}

void TestMainRoad::fileNameParsingFeedsAutofill_data()
{
    QTest::addColumn<bool>("parsing");
    QTest::addColumn<QString>("well");
    QTest::newRow("parsing on") << true << "01";
    QTest::newRow("parsing off") << false << "none";
}

void TestMainRoad::fileNameParsingFeedsAutofill()
{
    QFETCH(bool, parsing);
    QFETCH(QString, well);
    setUserValue(QStringLiteral("FileNameParsing"), parsing);
    setUserValue(QStringLiteral("FileNameParsingPattern"), QStringLiteral("cell(?P<well>\\d+)"));
    MainWindow window;
    openWindow(window);
    fileTree(window)->setCurrentIndex(indexOf(fileTree(window), image("cell01.tif")));
    QCOMPARE(text(window, "well"), well);
    QCOMPARE(tagShown(window, QStringLiteral("well")), parsing ? well : QStringLiteral("<none>"));
}

void TestMainRoad::tagViewLeavesOutRawOmeTiff()
{
    MainWindow window;
    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("raw/ome-tiff/Pixels"), QStringLiteral("x"));
    meta.setTag(QStringLiteral("RAW/ome-tiff"), QStringLiteral("y"));
    meta.setTag(QStringLiteral("heap"), QStringLiteral("text"));
    meta.setTag(QStringLiteral("b"), 2);
    window.showImageMetadata(meta);
    QStringList rows;
    for (int i = 0; i < tagView(window)->topLevelItemCount(); ++i)
        rows << tagView(window)->topLevelItem(i)->text(0) + '=' + tagView(window)->topLevelItem(i)->text(1);
    QCOMPARE(rows, (QStringList{"RAW/ome-tiff=y", "b=2", "heap=text"}));
}

// A description of 990 kB, written by libtiff's tiffset (which writes at
// most a million bytes): its row shows the beginning and the length (laid
// out whole, such values held the window for seconds); a double click shows
// all of it in lines the view lays out as they come into sight, and a copy
// gives the value as it is.
void TestMainRoad::tagViewBoundsALongValue()
{
    QByteArray description = "Quillary test description\r\nsecond line\n";
    for (int i = 0; i < 99000; ++i)
        description += "0123456789";
    description += "\nlast line";
    QVERIFY(writeFile(image("description.txt"), description));
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("tiffset"), {QStringLiteral("-sf"), QStringLiteral("ImageDescription"),
                                                             image("description.txt"), image("cell01.tif")}));
    MainWindow window;
    openWindow(window);
    const LaidOutText laid = openShown(window, image("cell01.tif"));
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));
    QTreeWidget *view = tagView(window);
    QTreeWidgetItem *row = tagrows::cutRow(
        view, 1, [](const QString &value) { return value.startsWith(QLatin1String("Quillary test description")); });
    QVERIFY(row);
    const QString whole = tagvalue::wholeValue(row, 1);
    QCOMPARE(whole, QString::fromLatin1(description));
    const QString length = QLocale().toString(whole.size()) + QStringLiteral(" characters");
    QCOMPARE(row->text(1), QStringLiteral("Quillary test description… (") + length + QLatin1Char(')'));
    QVERIFY(row->toolTip(1).startsWith(length));
    QCOMPARE(tagrows::copied(view, row, 1), whole);
    // Short values stay as they are, without a whole value kept beside.
    const QList<QTreeWidgetItem *> widths = view->findItems(QStringLiteral("image_num_x"), Qt::MatchExactly, 0);
    QCOMPARE(widths.size(), 1);
    QCOMPARE(widths.first()->text(1), QStringLiteral("40"));
    QVERIFY(tagvalue::wholeValue(widths.first(), 1).isNull());
    view->scrollToItem(row);
    QVERIFY(window.grab().save(outPath(QStringLiteral("tag-view-long-value.png"))));

    TagValueDialog *dialog = tagrows::openWhole(&window, view, row, 1);
    QVERIFY(dialog);
    TagValueText *text = dialog->text();
    const QTextDocument *document = text->document();
    QCOMPARE(document->firstBlock().next().text(), QStringLiteral("second line"));
    QVERIFY(document->blockCount() >= 993);
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        QVERIFY(b.length() <= TagValueText::kLineCharacters + 1);
    QCOMPARE(text->valueBetween(0, document->characterCount() - 1), whole);
    // A line of the view ends where the value has "\r\n": a copy from
    // there on gives both characters.
    QCOMPARE(text->valueBetween(10, 40), QStringLiteral("est description\r\nsecond line\n01"));
    text->selectAll();
    text->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), whole);
    QVERIFY(dialog->grab().save(outPath(QStringLiteral("tag-value-dialog.png"))));
    const LaidOutText shown = longestLaidOut(dialog);
    QVERIFY2(shown.length < kLaidOutAtMost, qPrintable(shown.said()));
    dialog->close();
}

// A "key: value" line whose key is 990 kB, as QCapture Pro's description
// holds such lines: the image opens laying out the key's beginning, the
// row shows the key's beginning and length, the name column is fitted to
// that, and a double click on the name shows the whole key. Laid out whole,
// a key of 13 MB left the window black for minutes.
void TestMainRoad::tagViewBoundsALongKey()
{
    QUILLARY_REQUIRE_TOOL(filetexts::writeLongKeyTiff(image("cell01.tif"), 990000));
    const QString key = QStringLiteral("custom/") + QString::fromUtf8(fileBytes(image("cell01.tif") + QStringLiteral(".key")));
    QVERIFY(QFile::remove(image("cell01.tif") + QStringLiteral(".key")));
    MainWindow window;
    openWindow(window);
    const LaidOutText laid = openShown(window, image("cell01.tif"));
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));

    QTreeWidget *view = tagView(window);
    QTreeWidgetItem *row = tagrows::cutRow(view, 0, [&](const QString &name) { return name == key; });
    QVERIFY(row);
    const QString length = QLocale().toString(key.size()) + QStringLiteral(" characters");
    QCOMPARE(row->text(0), key.left(100) + QStringLiteral("… (") + length + QLatin1Char(')'));
    QCOMPARE(row->text(1), QStringLiteral(" 2.5 ms"));
    QVERIFY(row->toolTip(0).startsWith(length));
    QVERIFY(view->columnWidth(0) < 2000);
    view->scrollToItem(row);
    QVERIFY(window.grab().save(outPath(QStringLiteral("tag-view-long-key.png"))));

    TagValueDialog *dialog = tagrows::openWhole(&window, view, row, 0);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Name"));
    QCOMPARE(dialog->text()->valueBetween(0, dialog->text()->document()->characterCount() - 1), key);
    dialog->close();
}

void TestMainRoad::unreadableImageStillGetsItsSidecar()
{
    QVERIFY(writeFile(image("broken.tif"), "II*\0 this is no TIFF"));
    QVERIFY(writeFile(image("broken.tif") + QStringLiteral(".qix"), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<xdma_data>
    <config type="main_road" version="1.0" description="test" filename="road.cix"/>
    <item type="lineedit"><name>notes</name><value><![CDATA[damaged file]]></value></item>
</xdma_data>
)"));
    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/road.cix")));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"broken.tif", "cell01.tif", "cell02.png"}));
    tree->setCurrentIndex(indexOf(tree, image("broken.tif")));
    QLabel *label = thumbnailLabel(window);
    QVERIFY(label->pixmap().isNull());
    // No popup: the reason stands where the thumbnail would, as plain text
    // naming the file; the full path is in its tool tip.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY2(label->text().startsWith(QStringLiteral("\"broken.tif\"")), qPrintable(label->text()));
    QVERIFY2(!label->text().contains(m_images), qPrintable(label->text()));
    QVERIFY2(label->toolTip().contains(image("broken.tif")), qPrintable(label->toolTip()));
    QCOMPARE(popupTexts(&window), QStringList());
    QCOMPARE(tagShown(window, QStringLiteral("image_num_x")), QStringLiteral("<none>"));
    QCOMPARE(tagShown(window, QStringLiteral("file_name")), QStringLiteral("broken.tif"));
    QCOMPARE(text(window, "notes"), QStringLiteral("damaged file"));
    QCOMPARE(text(window, "FileName"), QStringLiteral("broken.tif"));
    QCOMPARE(text(window, "operator"), QStringLiteral("ada"));

    // Autofill added what the sidecar lacked: Save is offered, and leaving
    // asks nothing.
    QVERIFY(!window.isFormChanged());
    QVERIFY(buttonWithText(&window, QStringLiteral("&Save"))->isEnabled());

    // The next image clears the words.
    MessageBoxWatch none(QStringLiteral("Cancel"));
    window.next();
    QVERIFY2(none.seen.isEmpty(), qPrintable(none.seen.join(u'|')));
    QCOMPARE(label->text(), QString());
    QCOMPARE(label->toolTip(), QString());
    QVERIFY(!label->pixmap().isNull());
}

// The bundled samples under the bundled default template: every sample shows
// a thumbnail and its tags, and one gets a sidecar saved by the window.
// The folder and the window's picture stay in the test's output folder.
void TestMainRoad::bundledSamplesWithASavedSidecar()
{
    const QString bundled = QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../.."));
    const QString samples = outPath(QStringLiteral("samples"));
    QDir(samples).removeRecursively();
    QDir().mkpath(samples);
    const QStringList names = QDir(bundled + QStringLiteral("/samples")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 4);
    for (const QString &name : names)
        QVERIFY(QFile::copy(bundled + QStringLiteral("/samples/") + name, samples + '/' + name));
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/morvex.cix"),
                      [&] {
                          QFile file(bundled + QStringLiteral("/cix/morvex.cix"));
                          return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                      }()));
    QDir::setCurrent(samples);

    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/morvex.cix")));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, names));
    for (const QString &name : names) {
        tree->setCurrentIndex(indexOf(tree, samples + '/' + name));
        QVERIFY2(!thumbnailLabel(window)->pixmap().isNull(), qPrintable(name));
        QVERIFY2(tagShown(window, QStringLiteral("image_num_x")) != QStringLiteral("<none>"), qPrintable(name));
    }
    const QString image = samples + QStringLiteral("/nuclei-dapi.tif");
    tree->setCurrentIndex(indexOf(tree, image));
    const FormFieldList *fields = window.form()->fields();
    // The TIFF sample is OME-TIFF: its pixel size in micrometres fills the field.
    QCOMPARE(tagShown(window, QStringLiteral("pixel_resolution_x")), QStringLiteral("0.325000"));
    auto *pixelSize = qobject_cast<QDoubleSpinBox *>(
        fields->at(fields->indexOfTag(QStringLiteral("pixel_resolution_x_y"))).widget.data());
    QVERIFY(pixelSize);
    QCOMPARE(pixelSize->value(), 0.325);
    auto *sample = qobject_cast<QTextEdit *>(fields->at(fields->indexOfTag(QStringLiteral("sample"))).widget.data());
    QVERIFY(sample);
    sample->setPlainText(QStringLiteral("HeLa cells, fixed"));
    // Annotations as the viewer hands them back.
    auto *annotations = qobject_cast<QVXGrphAnnotation *>(
        fields->at(fields->indexOfTag(QStringLiteral("annotations"))).widget.data());
    QVERIFY(annotations);
    const QString drawn = QStringLiteral("<qom environment=\"general\"><gobject name=\"Marker\" type=\"point\">"
                                         "<vertex index=\"0\" x=\"5\" y=\"6\"/></gobject></qom>");
    annotations->onDataUpdated(drawn);
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QCOMPARE(metadataCell(tree, image), QStringLiteral("QIX"));
    // The annotations belong to their image: the next one, without a
    // sidecar, starts from the template's empty drawing, so saving it
    // cannot copy them.
    tree->setCurrentIndex(indexOf(tree, samples + QStringLiteral("/cells-membrane.png")));
    QVERIFY2(!annotations->annotation().contains(QStringLiteral("gobject")), qPrintable(annotations->annotation()));
    QVERIFY(annotations->annotation().contains(QStringLiteral("environment=\"general\"")));
    tree->setCurrentIndex(indexOf(tree, image));
    QVERIFY(annotations->annotation().contains(QStringLiteral("name=\"Marker\"")));
    QVERIFY(window.grab().save(outPath(QStringLiteral("samples.png"))));
}

QUILLARY_APP_TEST_MAIN(TestMainRoad)
#include "tst_mainroad.moc"
