// Hostile and careless input: files that are not regular files (named
// pipes, devices, links), files without end or too deep to parse, foreign
// items in sidecars, markup in templates, file names that are not UTF-8.
// Every fixture is made here, at test time.
#include "mainwindow.h"
#include "qimagethumbmeta.h"
#include "qkeldirmodel.h"
#include "safeinput.h"
#include "templateheader.h"

#include "notebooktestsupport.h"
#include "sidecarfixtures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextEdit>
#include <QTextDocument>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool isFifo(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Elements `depth` levels deep, in the item dialect's root.
QByteArray nested(int depth, const QByteArray &innermost = QByteArray())
{
    QByteArray xml = "<xdma_data>";
    for (int i = 1; i < depth; ++i)
        xml += "<a>";
    xml += innermost;
    for (int i = 1; i < depth; ++i)
        xml += "</a>";
    return xml + "</xdma_data>";
}

// What a path holds: a kind of file made at test time.
enum class Obstacle { Fifo, LinkToDevZero, LinkToFifo, Oversized, Deep, LinkToFileElsewhere };

// Makes the obstacle at path; an empty text on success, else what failed.
QString makeObstacle(Obstacle kind, const QString &path, const QString &folder)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Obstacle::Fifo:
        return makeFifo(path) ? QString() : QStringLiteral("mkfifo");
    case Obstacle::LinkToDevZero:
        return QFile::link(QStringLiteral("/dev/zero"), path) ? QString() : QStringLiteral("link");
    case Obstacle::LinkToFifo:
        return makeFifo(folder + QStringLiteral("/pipe")) && QFile::link(folder + QStringLiteral("/pipe"), path)
            ? QString()
            : QStringLiteral("fifo link");
    case Obstacle::Oversized: {
        // Sparse: no disk space is used for the holes.
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(safeinput::kMaxDocumentBytes + 1)
            ? QString()
            : QStringLiteral("resize");
    }
    case Obstacle::Deep:
        return writeFile(path, nested(safeinput::kMaxXmlDepth + 1)) ? QString() : QStringLiteral("deep");
    case Obstacle::LinkToFileElsewhere:
        return writeFile(folder + QStringLiteral("/elsewhere/precious.txt"), "precious")
                && QFile::link(folder + QStringLiteral("/elsewhere/precious.txt"), path)
            ? QString()
            : QStringLiteral("link elsewhere");
    }
    return QStringLiteral("unknown obstacle");
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void regularFilesOnly_data();
    void regularFilesOnly();
    void nestingDepth_data();
    void nestingDepth();
    void nestingDepthAsText();
    void nestingDepthOfText_data();
    void nestingDepthOfText();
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
    clearUserSettings();
}

void TestHostile::cleanup()
{
    closePopups();
}

void TestHostile::regularFilesOnly_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << int(Obstacle::Fifo) << "it is a named pipe, not a regular file";
    QTest::newRow("link to /dev/zero") << int(Obstacle::LinkToDevZero) << "it is a device, not a regular file";
    QTest::newRow("link to a named pipe") << int(Obstacle::LinkToFifo) << "it is a named pipe, not a regular file";
    QTest::newRow("larger than the limit") << int(Obstacle::Oversized)
                                           << "it is larger than 64 MiB, the most this program reads";
    QTest::newRow("regular file behind a link") << int(Obstacle::LinkToFileElsewhere) << "";
}

void TestHostile::regularFilesOnly()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("regular"));
    const QString path = folder + QStringLiteral("/file");
    QCOMPARE(makeObstacle(Obstacle(obstacle), path, folder), QString());
    const safeinput::FileBytes read = safeinput::readRegularFile(path);
    QCOMPARE(read.error, reason);
    QCOMPARE(read.bytes, reason.isEmpty() ? QByteArray("precious") : QByteArray());
    QCOMPARE(safeinput::isRegularFile(path), reason.isEmpty() || Obstacle(obstacle) == Obstacle::Oversized);

    // A folder is named too; nothing there is no special file.
    QCOMPARE(safeinput::readRegularFile(folder).error, QStringLiteral("it is a folder, not a regular file"));
    QCOMPARE(safeinput::specialFileKind(folder + QStringLiteral("/none")), QString());
    QVERIFY(safeinput::readRegularFile(folder + QStringLiteral("/none")).error.startsWith(
        QStringLiteral("it cannot be opened")));
}

void TestHostile::nestingDepth_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("refused");
    const int most = safeinput::kMaxXmlDepth;
    QTest::newRow("at the limit") << nested(most) << false;
    QTest::newRow("one beyond") << nested(most + 1) << true;
    // Before the check, a DOM parse of this took minutes.
    QTest::newRow("a million levels") << nested(1000000) << true;
    QTest::newRow("wide, not deep") << "<r>" + QByteArray("<a/>").repeated(100000) + "</r>" << false;
    QTest::newRow("not well-formed: left to the parser") << QByteArray("<a><b></a>") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Markup that is text, or quoted, opens no element.
    QTest::newRow("levels inside CDATA and comments")
        << "<r><![CDATA[" + QByteArray("<a>").repeated(most + 1) + "]]><!--" + QByteArray("<a>").repeated(most + 1)
               + "--><?pi <a><a>?></r>"
        << false;
    QTest::newRow("'>' and '/>' in attribute values")
        << QByteArray("<a x='>' y=\"/>\">").repeated(most + 1) + QByteArray("</a>").repeated(most + 1) << true;
    QTest::newRow("empty elements at the limit") << nested(most - 1, "<e/><e />") << false;
    QTest::newRow("an empty element one beyond") << nested(most, "<e/>") << true;
    // Entities of the document type may hold elements: left to the XML reader.
    QTest::newRow("levels in an entity")
        << "<!DOCTYPE r [<!ENTITY e \"" + QByteArray("<a>").repeated(most + 1) + QByteArray("</a>").repeated(most + 1)
               + "\">]><r>&e;</r>"
        << true;
    const QString wide = QString::fromLatin1(nested(most + 1));
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(wide.utf16()), wide.size() * 2)
                            << true;
    // A declared encoding decodes what follows it: in UTF-7 "+ADw-" is a "<".
    QTest::newRow("UTF-7 declared")
        << "<?xml version=\"1.0\" encoding=\"UTF-7\"?><xdma_data>" + QByteArray("+ADw-a+AD4-").repeated(most)
               + QByteArray("+ADw-/a+AD4-").repeated(most) + "</xdma_data>"
        << true;
    const QString wideList = QString::fromLatin1("<r>" + QByteArray("<a/>").repeated(most + 1) + "</r>");
    QTest::newRow("UTF-16 without a byte-order mark, wide")
        << QByteArray(reinterpret_cast<const char *>(wideList.utf16()), wideList.size() * 2) << false;
}

void TestHostile::nestingDepth()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, refused);
    const QString expected =
        refused ? QStringLiteral("its elements are nested deeper than 256 levels") : QString();
    QCOMPARE(safeinput::xmlNestingProblem(xml), expected);
    // From a device, which is put back where it was.
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(safeinput::xmlNestingProblem(&buffer), expected);
    QCOMPARE(buffer.pos(), 0);
}

void TestHostile::nestingDepthAsText()
{
    // Not well-formed in UTF-7, where "+ACI-" is a quote, but the bytes read
    // as text (a QString, which has no encoding) nest too deep.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><xdma_data x=\"+ACI-\">"
                           + QByteArray("<a>").repeated(safeinput::kMaxXmlDepth)
                           + QByteArray("</a>").repeated(safeinput::kMaxXmlDepth) + "</xdma_data>";
    QCOMPARE(safeinput::xmlNestingProblem(xml), QStringLiteral("its elements are nested deeper than 256 levels"));
}

void TestHostile::nestingDepthOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    const int most = safeinput::kMaxXmlDepth;
    const QString plain = QString::fromLatin1(nested(most));
    QTest::newRow("at the limit") << plain << false;
    QTest::newRow("one beyond") << QString::fromLatin1(nested(most + 1)) << true;
    // A reader given text ignores the declared encoding, where the bytes'
    // reader fails at once and would report nothing; the bytes' scan stops
    // at the internal subset.
    const QString declared = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE qom []>)");
    QTest::newRow("UTF-16 declared, internal subset, at the limit") << declared + plain << false;
    QTest::newRow("UTF-16 declared, internal subset, 60,000 levels")
        << declared + QString::fromLatin1(nested(60000)) << true;
    QTest::newRow("UTF-7 declared, internal subset, one beyond")
        << QStringLiteral(R"(<?xml version="1.0" encoding="UTF-7"?><!DOCTYPE r [<!ENTITY e "x">]>)") +
               QString::fromLatin1(nested(most + 1))
        << true;
    QTest::newRow("levels in an entity")
        << QString::fromLatin1("<!DOCTYPE r [<!ENTITY e \"" + QByteArray("<a>").repeated(most + 1) +
                               QByteArray("</a>").repeated(most + 1) + "\">]><r>&e;</r>")
        << true;
}

void TestHostile::nestingDepthOfText()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QCOMPARE(safeinput::xmlNestingProblem(text),
             refused ? QStringLiteral("its elements are nested deeper than 256 levels") : QString());
}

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
    QCOMPARE(makeObstacle(Obstacle(obstacle), image + QStringLiteral(".qix"), folder), QString());

    SidecarForm form(tagDialect);
    form.fillHistology(QStringLiteral("typed"));
    QVERIFY(!form.xml.load(image, form.values, true));
    QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    QVERIFY2(form.xml.lastError().contains(reason), qPrintable(form.xml.lastError()));
    QCOMPARE(form.text(QStringLiteral("Notes")), QStringLiteral("typed"));
    // Asking whether to replace it reads it the same careful way.
    QString asked;
    form.xml.setReplaceQuestion([&](const QString &, const QString &why) {
        asked = why;
        return false;
    });
    QVERIFY(!form.xml.save(image, form.values));
    QVERIFY2(asked.isEmpty() || asked.contains(reason), qPrintable(asked));
}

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
    form.xml.setReplaceQuestion([&](const QString &, const QString &) { return asked = true; });
    QVERIFY(!form.xml.save(image, form.values));
    QVERIFY(!asked);
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Failed);
    QVERIFY2(form.xml.lastError().startsWith(sidecar + QLatin1Char(' ') + reason), qPrintable(form.xml.lastError()));
    const QFileInfo after(sidecar);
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
    const QByteArray item = R"(<item type="lineedit"><name>Stage</name><value><![CDATA[IV <b>]]></value>)"
                            R"(<dbvalue><![CDATA[4]]></dbvalue></item>)";
    const QByteArray tag = R"(<tag type="string" name="Stage" value="IV"><dbvalue><![CDATA[4]]></dbvalue></tag>)";
    const QByteArray other = R"(<review by="ana">checked <em>twice</em></review>)";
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
    auto compact = [](const QDomElement &element) {
        QString text;
        QTextStream stream(&text);
        element.save(stream, -1);
        return text;
    };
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
    const QString original = compact(parsedRoot(foreign));
    QVERIFY(!original.isEmpty());
    for (bool tagDialect : {false, true}) {
        SidecarForm form(tagDialect);
        QVERIFY(form.read(file));
        form.field(QStringLiteral("Sample")).setValue(QStringLiteral("Kidney"));
        const QByteArray saved = form.saved();
        QCOMPARE(find(saved), original);
        QCOMPARE(storedField(saved, QStringLiteral("Sample")).isNull(), false);
        // Read back, it stays once and the form reads as before.
        QVERIFY(form.read(saved));
        QCOMPARE(form.text(QStringLiteral("Sample")), QStringLiteral("Kidney"));
        QCOMPARE(QString::fromUtf8(form.saved()).count(foreignTag == QLatin1String("review") ? "<review" : "Stage"),
                 1);
        // The next file read brings its own: nothing is carried over.
        QVERIFY(form.read(tagDialect ? histologyTagFile() : histologyItemFile()));
        QCOMPARE(find(form.saved()), QString());
    }
}

void TestHostile::templateFromSpecialFile_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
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
    QVERIFY(window.loadTemplateFile(good, true));
    QString seen;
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
    QVERIFY(makeFifo(pipe));
    QImageThumbMeta meta;
    QVERIFY(!meta.load(pipe));
    QCOMPARE(meta.errorText(), QStringLiteral("\"%1\" is a named pipe, not a regular file").arg(pipe));
    QVERIFY(!meta.loadTags(pipe));
}

void TestHostile::treeNeverReadsSpecialFiles()
{
    const QString folder = freshFolder(QStringLiteral("tree"));
    QVERIFY(makeFifo(folder + QStringLiteral("/pipe")));
    QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "text\n"));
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
    model.setFilter(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QModelIndex root = model.setRootPath(folder);
    QVERIFY(QTest::qWaitFor([&] { return model.rowCount(root) == 3; }, 10000));
    for (int row = 0; row < model.rowCount(root); ++row) {
        for (int column = 0; column < model.columnCount(root); ++column) {
            const QModelIndex index = model.index(row, column, root);
            for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole})
                model.data(index, role);
        }
        QVERIFY(!model.type(model.index(row, 0, root)).isEmpty());
    }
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
    for (const QByteArray &name : {QByteArray("caf\xe9.tif"), QByteArray("\xff\xfe.png"), QByteArray("good.tif")}) {
        const QByteArray path = base + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QCOMPARE(QKelDirModel::unlistableNames(folder), (QStringList{"\\xFF\\xFE.png", "caf\\xE9.tif"}));
    QCOMPARE(QKelDirModel::unlistableNames(folder + QStringLiteral("/none")), QStringList());

    // The window says why they are not in the tree.
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitFor([&] { return !window.statusBar()->currentMessage().isEmpty(); }, 10000));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("2 file name(s) in this folder are not valid UTF-8 and cannot be listed (rename them): "
                            "\\xFF\\xFE.png, caf\\xE9.tif"));
}

void TestHostile::templateTextsArePlain()
{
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
    for (QLabel *candidate : labels) {
        if (candidate->text().contains(QStringLiteral("Name")))
            label = candidate;
    }
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("<img src=\"/etc/logo.png\"><b>Name</b>"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Tips are markup that shows the text as it is written.
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    QCOMPARE(tip.toPlainText(), QStringLiteral("Tag: <i>n</i>\nAutofill: "));
    QWidget *input = form.form.fields()->at(0).widget;
    tip.setHtml(input->toolTip());
    QCOMPARE(tip.toPlainText(), QStringLiteral("<img src=\"x.png\"> typed"));
    tip.setHtml(input->whatsThis());
    QCOMPARE(tip.toPlainText(), QStringLiteral("<img src=\"x.png\"> typed"));
    QCOMPARE(input->statusTip(), QStringLiteral("<img src=\"x.png\"> typed"));
}

void TestHostile::longValueWithoutSpaces()
{
    // A megabyte without a space: laid out as one word it froze the window
    // for minutes; it must lay out at once and stay whole.
    const QString value(1 << 20, QLatin1Char('x'));
    BoundForm form(histologyTemplate());
    QVERIFY(form.built);
    form.widget.resize(600, 400);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    form.setValue("Notes", value);
    auto *edit = qobject_cast<QTextEdit *>(form.input("Notes"));
    QVERIFY(edit);
    QVERIFY(edit->document()->size().height() > 0);
    form.widget.grab();
    QCOMPARE(edit->toPlainText(), value);
    QCOMPARE(form.form.values().text(form.index("Notes")), value);
    QByteArray saved;
    QBuffer buffer(&saved);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(form.form.document()->saveToDevice(&buffer, form.form.values()));
    QVERIFY(saved.contains(value.toUtf8()));
}

QUILLARY_APP_TEST_MAIN(TestHostile)
#include "tst_hostile.moc"
