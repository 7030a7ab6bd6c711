// Hostile and careless input: files that are not regular files (named
// pipes, devices, links), files without end or too deep to parse, foreign
// items in sidecars, markup in templates, file names that are not UTF-8.
// Every fixture is made here, at test time. The reading of such files
// itself: tst_safeinput.
#include "mainwindow.h"
#include "qimagethumbmeta.h"
#include "qkeldirmodel.h"
#include "safeinput.h"
#include "templateheader.h"

#include "notebooktestsupport.h"
#include "safeinput/hostilefiles.h"
#include "sidecarfixtures.h"

#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextEdit>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace hostilefiles;

// Qt Test cases that give the notebook's sidecar reader and writer, template loader, image
// metadata reader, directory model and form widgets input that is not an ordinary file or ordinary
// text, and check that each one refuses it or shows it without blocking or losing data. Each test
// builds its fixtures in a fresh folder with makeObstacle, makeFifo or writeFile, then drives the
// real classes. init and cleanup run around every test function, so each one starts with empty
// user settings and no popup left open. Data-driven rows pass an Obstacle kind as an int column
// and cast it back, together with the text the resulting error message must contain.
class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sidecarReadsRefused_data();
    void sidecarReadsRefused();
    void sidecarWritesRefused_data();
    void sidecarWritesRefused();
    void foreignItemsAreKept_data();
    void foreignItemsAreKept();
    void templateFromSpecialFile_data();
    void templateFromSpecialFile();
    void imageFromSpecialFile();
    void treeNeverReadsSpecialFiles();
    void namesThatAreNotUtf8();
    void templateTextsArePlain();
    void longValueWithoutSpaces();
};

void TestHostile::init()
{
    // Settings written by one test, such as the last working directory in namesThatAreNotUtf8,
    // would otherwise change how the next test's MainWindow starts.
    clearUserSettings();
}

void TestHostile::cleanup()
{
    // A message box that a failed test left open would otherwise still be waiting when the next
    // test runs.
    closePopups();
}

// Every obstacle is tried in both sidecar dialects, which gives eight rows, for example "tags:
// named pipe"; reason is only a fragment that lastError must contain.
void TestHostile::sidecarReadsRefused_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    for (bool tags : {false, true}) {
        const char *dialect = tags ? "tags" : "items";
        QTest::addRow("%s: named pipe", dialect) << tags << int(Obstacle::Fifo) << "named pipe";
        QTest::addRow("%s: link to /dev/zero", dialect) << tags << int(Obstacle::LinkToDevZero) << "a device";
        QTest::addRow("%s: larger than the limit", dialect) << tags << int(Obstacle::Oversized) << "64 MiB";
        QTest::addRow("%s: nested too deep", dialect) << tags << int(Obstacle::Deep) << "nested deeper";
    }
}

void TestHostile::sidecarReadsRefused()
{
    QFETCH(bool, tagDialect);
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("reads"));
    const QString image = folder + QStringLiteral("/cell.tif");
    // An empty result means the obstacle was made; any other text fails the row and shows why.
    QCOMPARE(makeObstacle(Obstacle(obstacle), image + QStringLiteral(".qix"), folder), QString());

    SidecarForm form(tagDialect);
    form.fillHistology(QStringLiteral("typed"));
    // The form is filled before the load, so the test can check below that a refused load does not
    // wipe what the user typed.
    QVERIFY(!form.xml.load(image, form.values, true));
    QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    QVERIFY2(form.xml.lastError().contains(reason), qPrintable(form.xml.lastError()));
    // Notes still holds "typed", which fillHistology put there, so the refused load changed
    // nothing in the form.
    QCOMPARE(form.text(QStringLiteral("Notes")), QStringLiteral("typed"));
    // Asking whether to replace it reads it the same careful way.
    QString asked;
    // Answering false declines the replacement; the lambda only records the reason it was shown.
    form.xml.setReplaceQuestion([&](const QString &, const QString &why) {
        asked = why;
        return false;
    });
    QVERIFY(!form.xml.save(image, form.values));
    // An empty answer means save refused before asking; if it did ask, the reason must be the same
    // one the load gave.
    QVERIFY2(asked.isEmpty() || asked.contains(reason), qPrintable(asked));
}

// These reasons are matched as a prefix directly after the sidecar path and a space, so each one
// is the full wording.
void TestHostile::sidecarWritesRefused_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to a file elsewhere") << int(Obstacle::LinkToFileElsewhere) << "is a symbolic link to";
    QTest::newRow("link to /dev/zero") << int(Obstacle::LinkToDevZero) << "is a symbolic link to /dev/zero";
    QTest::newRow("named pipe") << int(Obstacle::Fifo) << "is a named pipe, not a regular file";
}

void TestHostile::sidecarWritesRefused()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("writes"));
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    QCOMPARE(makeObstacle(Obstacle(obstacle), sidecar, folder), QString());
    const QFileInfo before(sidecar);

    SidecarForm form(false);
    form.fillHistology(QStringLiteral("typed"));
    // Even a user who says "Replace" does not get the file behind the link replaced.
    bool asked = false;
    // The lambda records the call and answers true, i.e. "Replace"; the check that follows
    // requires it never to have been called.
    form.xml.setReplaceQuestion([&](const QString &, const QString &) { return asked = true; });
    QVERIFY(!form.xml.save(image, form.values));
    QVERIFY(!asked);
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Failed);
    // The error starts with the sidecar's own path, a space, then the reason, for example
    // "<folder>/cell.tif.qix is a named pipe, not a regular file".
    QVERIFY2(form.xml.lastError().startsWith(sidecar + QLatin1Char(' ') + reason), qPrintable(form.xml.lastError()));
    const QFileInfo after(sidecar);
    // The obstacle survives the failed save: a link stays a link, a pipe stays a pipe, and the
    // file a link points to keeps its bytes.
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(isFifo(sidecar), Obstacle(obstacle) == Obstacle::Fifo);
    if (Obstacle(obstacle) == Obstacle::LinkToFileElsewhere)
        QCOMPARE(fileBytes(folder + QStringLiteral("/elsewhere/precious.txt")), QByteArray("precious"));
}

void TestHostile::foreignItemsAreKept_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("foreignTag");
    QTest::addColumn<QByteArray>("foreign");
    // The value holds "<b" inside CDATA, so the item only comes back the same if the writer keeps
    // it as CDATA rather than re-escaping it.
    const QByteArray item = R"(<item type="lineedit"><name>Stage</name><value><![CDATA[IV <b>]]></value>)"
                            R"(<dbvalue><![CDATA[4]]></dbvalue></item>)";
    const QByteArray tag = R"(<tag type="string" name="Stage" value="IV"><dbvalue><![CDATA[4]]></dbvalue></tag>)";
    // An element that no template knows, with an attribute and mixed text and child content.
    const QByteArray other = R"(<review by="ana">checked <em>twice</em></review>)";
    // Both foreign pieces go just before the closing root tag, so each file carries a foreign
    // template entry and a foreign element; the four rows pick which one to look for.
    QByteArray items = histologyItemFile();
    items.replace("</xdma_data>", item + other + "</xdma_data>");
    QByteArray tags = histologyTagFile();
    tags.replace("</image>", tag + other + "</image>");
    QTest::newRow("items: an item of another template") << items << "Stage" << item;
    QTest::newRow("items: another element") << items << "review" << other;
    QTest::newRow("tags: a tag of another template") << tags << "Stage" << tag;
    QTest::newRow("tags: another element") << tags << "review" << other;
}

void TestHostile::foreignItemsAreKept()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, foreignTag);
    QFETCH(QByteArray, foreign);
    // The element as text with its attributes in name order: XML gives
    // their order no meaning, and the DOM's own order follows its hashing.
    auto compact = [](const QDomElement &element) {
        QString text;
        QTextStream stream(&text);
        // An indent of -1 makes QDomNode::save add no whitespace, so the text can be compared
        // exactly.
        element.save(stream, -1);
        QXmlStreamReader reader(text);
        QString sorted;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                QStringList attributes;
                for (const QXmlStreamAttribute &a : reader.attributes())
                    attributes << QStringLiteral("%1=\"%2\"").arg(a.qualifiedName(), a.value());
                attributes.sort();
                sorted += QStringLiteral("<%1 %2>").arg(reader.qualifiedName(), attributes.join(QLatin1Char(' ')));
                break;
            }
            case QXmlStreamReader::EndElement:
                sorted += QStringLiteral("</%1>").arg(reader.qualifiedName());
                break;
            case QXmlStreamReader::Characters:
                sorted += (reader.isCDATA() ? QStringLiteral("<![CDATA[%1]]>") : QStringLiteral("%1")).arg(reader.text());
                break;
            case QXmlStreamReader::Comment:
                sorted += QStringLiteral("<!--%1-->").arg(reader.text());
                break;
            default:
                break;
            }
        }
        // If the saved text does not parse again, the raw text is returned so the mismatch still
        // shows up in QCOMPARE.
        return reader.hasError() ? text : sorted;
    };
    // Matches an element by its tag name, by a name attribute (tag dialect) or by a name child
    // (item dialect), and returns an empty string when nothing matches.
    auto find = [&](const QByteArray &bytes) {
        const QDomElement root = parsedRoot(bytes);
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == foreignTag
                || e.attribute(QStringLiteral("name")) == foreignTag
                || e.firstChildElement(QStringLiteral("name")).text() == foreignTag)
                return compact(e);
        }
        return QString();
    };
    // The reference is the fragment parsed on its own, compacted the same way as the saved copy.
    const QString original = compact(parsedRoot(foreign));
    QVERIFY(!original.isEmpty());
    // Each file is read by a form of each dialect, so foreign content must survive however the
    // form is set up.
    for (bool tagDialect : {false, true}) {
        SidecarForm form(tagDialect);
        QVERIFY(form.read(file));
        form.field(QStringLiteral("Sample")).setValue(QStringLiteral("Kidney"));
        const QByteArray saved = form.saved();
        QCOMPARE(find(saved), original);
        // A non-null field shows the edit itself reached the saved bytes alongside the kept
        // element.
        QCOMPARE(storedField(saved, QStringLiteral("Sample")).isNull(), false);
        // Read back, it stays once and the form reads as before.
        QVERIFY(form.read(saved));
        QCOMPARE(form.text(QStringLiteral("Sample")), QStringLiteral("Kidney"));
        // Exactly one occurrence after save, reload and save again means the kept element was not
        // appended a second time; "Stage" is counted for the template-entry rows and "<review" for
        // the others.
        QCOMPARE(QString::fromUtf8(form.saved()).count(foreignTag == QLatin1String("review") ? "<review" : "Stage"),
                 1);
        // The next file read brings its own: nothing is carried over.
        QVERIFY(form.read(tagDialect ? histologyTagFile() : histologyItemFile()));
        // Reading a plain histology file must clear what the previous file brought, so find
        // returns empty.
        QCOMPARE(find(form.saved()), QString());
    }
}

void TestHostile::templateFromSpecialFile_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    // The whole reason phrase appears inside the message box text, so these rows give the full
    // wording.
    QTest::newRow("named pipe") << int(Obstacle::Fifo) << "it is a named pipe, not a regular file";
    QTest::newRow("link to /dev/zero") << int(Obstacle::LinkToDevZero) << "it is a device, not a regular file";
    QTest::newRow("larger than the limit") << int(Obstacle::Oversized)
                                           << "it is larger than 64 MiB, the most this program reads";
}

void TestHostile::templateFromSpecialFile()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("templates"));
    const QString good = folder + QStringLiteral("/histology.cix");
    const QString bad = folder + QStringLiteral("/bad.cix");
    QVERIFY(writeFile(good, histologyTemplate()));
    QCOMPARE(makeObstacle(Obstacle(obstacle), bad, folder), QString());

    MainWindow window;
    // The good template is loaded first so the test can prove the failed load leaves it in place.
    QVERIFY(window.loadTemplateFile(good, true));
    QString seen;
    // Clicks OK on the next message box and stores what it showed in seen; without this the modal
    // box would block the test.
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    QVERIFY(!window.loadTemplateFile(bad, true));
    QCOMPARE(seen, QStringLiteral("Quillary\nThe template %1 cannot be read: %2.").arg(bad, reason));
    // The form stays as it was.
    QCOMPARE(window.form()->fields()->size(), 5);
    QCOMPARE(window.form()->templateConfig()->path(), good);
    // Nor is it listed among the templates of its folder.
    const TemplateHeaderList headers = readTemplateHeaders(folder);
    QCOMPARE(headers.size(), 1);
    QCOMPARE(headers.at(0).path, good);
}

void TestHostile::imageFromSpecialFile()
{
    const QString folder = freshFolder(QStringLiteral("images"));
    const QString pipe = folder + QStringLiteral("/cell.tif");
    // The pipe has an image's name, so the file name alone does not rule it out.
    QVERIFY(makeFifo(pipe));
    QImageThumbMeta meta;
    // Opening a named pipe for reading blocks until a writer appears, so this returns at all only
    // if load refuses before opening it.
    QVERIFY(!meta.load(pipe));
    QCOMPARE(meta.errorText(), QStringLiteral("\"%1\" is a named pipe, not a regular file").arg(pipe));
    // The tag reader must refuse the same way instead of opening the pipe.
    QVERIFY(!meta.loadTags(pipe));
}

void TestHostile::treeNeverReadsSpecialFiles()
{
    const QString folder = freshFolder(QStringLiteral("tree"));
    QVERIFY(makeFifo(folder + QStringLiteral("/pipe")));
    QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "text\n"));
    // SVG content without an extension: if contents were sniffed, its type would not come back as
    // plain "File".
    QVERIFY(writeFile(folder + QStringLiteral("/noname"), "<?xml version=\"1.0\"?><svg/>"));
    QKelIconProvider icons;
    // Types come from names: a file without a telling name is not opened
    // to guess from its contents.
    QCOMPARE(icons.type(QFileInfo(folder + QStringLiteral("/pipe"))), QStringLiteral("Special file"));
    QCOMPARE(icons.type(QFileInfo(folder)), QStringLiteral("Folder"));
    QCOMPARE(icons.type(QFileInfo(folder + QStringLiteral("/noname"))), QStringLiteral("File"));
    QVERIFY(!icons.icon(QFileInfo(folder + QStringLiteral("/pipe"))).isNull());

    // The whole model over the folder: everything it shows is asked for, the
    // pipe stays unopened (a reader would block on it, or a writer find it).
    QKelDirModel model;
    // QDir::System is needed for the pipe to be listed at all; with it the folder has three
    // entries.
    model.setFilter(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QModelIndex root = model.setRootPath(folder);
    // The model fills itself asynchronously, so the test waits up to ten seconds for all three
    // rows.
    QVERIFY(QTest::qWaitFor([&] { return model.rowCount(root) == 3; }, 10000));
    for (int row = 0; row < model.rowCount(root); ++row) {
        for (int column = 0; column < model.columnCount(root); ++column) {
            const QModelIndex index = model.index(row, column, root);
            // Every role of every column is requested so that any code path that might open a file
            // to build its answer actually runs.
            for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole})
                model.data(index, role);
        }
        QVERIFY(!model.type(model.index(row, 0, root)).isEmpty());
    }
    // Opening a pipe write-only without blocking fails with ENXIO only while no reader has it
    // open, so success here would mean the model kept it open for reading.
    const int writer = ::open(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), O_WRONLY | O_NONBLOCK);
    // ENXIO: nobody has the pipe open for reading.
    QCOMPARE(writer, -1);
    QCOMPARE(errno, ENXIO);

    // /proc as the last folder: its files look regular, yet reading some
    // (kmsg) blocks. Listed as the window lists it, every row answers.
    QKelDirModel proc;
    proc.setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    const QModelIndex procRoot = proc.setRootPath(QStringLiteral("/proc"));
    QSignalSpy loaded(&proc, &QFileSystemModel::directoryLoaded);
    // Both over ten rows and at least one directoryLoaded signal are awaited before the rows are
    // walked.
    QVERIFY(QTest::qWaitFor([&] { return proc.rowCount(procRoot) > 10 && loaded.count() > 0; }, 20000));
    for (int row = 0; row < proc.rowCount(procRoot); ++row) {
        const QModelIndex index = proc.index(row, 0, procRoot);
        proc.data(index, Qt::DecorationRole);
        QVERIFY(!proc.type(index).isEmpty());
    }
}

void TestHostile::namesThatAreNotUtf8()
{
    const QString folder = freshFolder(QStringLiteral("names"));
    const QByteArray base = QFile::encodeName(folder);
    // The names are written as raw bytes through open(2), bypassing QString: two are not valid
    // UTF-8, and good.tif is the control.
    for (const QByteArray &name : {QByteArray("caf\xe9.tif"), QByteArray("\xff\xfe.png"), QByteArray("good.tif")}) {
        const QByteArray path = base + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // Invalid bytes come back as \xHH with upper-case hex, the names ordered by their escaped
    // text; a folder that does not exist gives an empty list.
    QCOMPARE(QKelDirModel::unlistableNames(folder), (QStringList{"\\xFF\\xFE.png", "caf\\xE9.tif"}));
    QCOMPARE(QKelDirModel::unlistableNames(folder + QStringLiteral("/none")), QStringList());

    // The window says why they are not in the tree.
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    MainWindow window;
    window.show();
    // The message appears once the folder has been scanned, so the test waits for it instead of
    // reading it at once.
    QVERIFY(QTest::qWaitFor([&] { return !window.statusBar()->currentMessage().isEmpty(); }, 10000));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("2 file name(s) in this folder are not valid UTF-8 and cannot be listed (rename them): "
                            "\\xFF\\xFE.png, caf\\xE9.tif"));
}

void TestHostile::templateTextsArePlain()
{
    // Label, tag name and description hold markup escaped as entities, so after parsing they are
    // literal tags that must not be rendered.
    const QByteArray text = R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="marked" version="1.0" description="x"/>
  <widget><label>&lt;img src="/etc/logo.png"&gt;&lt;b&gt;Name&lt;/b&gt;</label><tag_name>&lt;i&gt;n&lt;/i&gt;</tag_name>
    <description>&lt;img src="x.png"&gt; typed</description><value/><type formelement="lineedit"/></widget>
</xdma>
)";
    BoundForm form(text);
    QVERIFY(form.built);
    const QList<QLabel *> labels = form.widget.findChildren<QLabel *>();
    QLabel *label = nullptr;
    // The label is found by its text; if several match, the last one found is used.
    for (QLabel *candidate : labels) {
        if (candidate->text().contains(QStringLiteral("Name")))
            label = candidate;
    }
    QVERIFY(label);
    // The label shows the markup as written and uses PlainText, so no image is loaded from the
    // path in it.
    QCOMPARE(label->text(), QStringLiteral("<img src=\"/etc/logo.png\"><b>Name</b>"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Tips are markup that shows the text as it is written.
    QTextDocument tip;
    // Tooltips are rich text, so they are read back through QTextDocument; the plain text shows
    // the markup escaped, with the tag name and an empty autofill line.
    tip.setHtml(label->toolTip());
    QCOMPARE(tip.toPlainText(), QStringLiteral("Tag: <i>n</i>\nAutofill: "));
    QWidget *input = form.form.fields()->at(0).widget;
    tip.setHtml(input->toolTip());
    QCOMPARE(tip.toPlainText(), QStringLiteral("<img src=\"x.png\"> typed"));
    tip.setHtml(input->whatsThis());
    QCOMPARE(tip.toPlainText(), QStringLiteral("<img src=\"x.png\"> typed"));
    // The status tip is plain text and carries the description unchanged.
    QCOMPARE(input->statusTip(), QStringLiteral("<img src=\"x.png\"> typed"));
}

void TestHostile::longValueWithoutSpaces()
{
    // A run without a space: laid out as one word it froze the window for
    // minutes. As long as a text edit edits (32,767 characters a paragraph)
    // it lays out at once, editable; a megabyte is shown by its beginning,
    // read-only. Either stays whole.
    for (const qsizetype length : {qsizetype(32767), qsizetype(1) << 20}) {
        const QString value(length, QLatin1Char('x'));
        BoundForm form(histologyTemplate());
        QVERIFY(form.built);
        form.widget.resize(600, 400);
        form.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
        form.setValue("Notes", value);
        // The Notes field of the histology template is a QTextEdit, which has the paragraph limit
        // tested here.
        auto *edit = qobject_cast<QTextEdit *>(form.input("Notes"));
        QVERIFY(edit);
        // A positive height shows the layout finished; grab then forces a paint of the whole form.
        QVERIFY(edit->document()->size().height() > 0);
        form.widget.grab();
        // Lengths up to 32,767 are shown whole and stay editable; longer ones are shown read-only
        // and only in part.
        const bool shownWhole = length <= 32767;
        QCOMPARE(edit->isReadOnly(), !shownWhole);
        QCOMPARE(edit->toPlainText() == value, shownWhole);
        // The shown beginning of the megabyte value stays under 1,000 characters.
        QVERIFY(shownWhole || edit->document()->characterCount() < 1000);
        // Whatever the widget shows, the stored value and the saved bytes both keep the full text.
        QCOMPARE(form.form.values().text(form.index("Notes")), value);
        QByteArray saved;
        QBuffer buffer(&saved);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(form.form.document()->saveToDevice(&buffer, form.form.values()));
        QVERIFY(saved.contains(value.toUtf8()));
    }
}

QUILLARY_APP_TEST_MAIN(TestHostile)
#include "tst_hostile.moc"
