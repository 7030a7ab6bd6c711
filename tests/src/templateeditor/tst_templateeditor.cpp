// The template editor: rows that follow their own elements (moves, removal,
// duplicate captions), saving that keeps the whole template, and the field
// dialogs' checks. Opened from the notebook's window: tst_templateeditor_window.
#include "editbox.h"
#include "formclock.h"
#include "newfield.h"
#include "qeditfields.h"
#include "formcontroller.h"
#include "qtorparser.h"
#include "safeinput.h"
#include "showntext.h"
#include "templateconfig.h"
#include "templatedocument.h"
#include "usersettings.h"

#include "editortestsupport.h"
#include "laidouttexts.h"
#include "safeinput/hostilefiles.h"
#include "templatefixtures.h"

#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hostilefiles;
using namespace testsupport;

namespace {

// Unknown elements and attributes, a comment between fields, two fields of
// one caption, items with values, and flags on every kind that has settings.
QByteArray twinsTemplate()
{
    // The fixture most tests open. Its three fields are alpha, twin1 and twin2 in that order, and
    // the twins share the caption "Twin", so a test can tell whether an action reached the right
    // one of the two. The config and note elements come before the first field, and a comment sits
    // between the twins, so tests can check that moves and saves leave them where they are. The
    // text edit's initial text sits inside its type element as escaped markup.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- kept as it is -->
<xdma version="1.0" owner="lab">
  <config type="twins" version="3" description="Twin captions"/>
  <note level="2">not a field</note>
  <widget>
    <label>Alpha</label>
    <tag_name>alpha</tag_name>
    <value autofill="file_name">a</value>
    <type formelement="lineedit"><type_conf><accessibility readonly="true"/><maxlength>4</maxlength></type_conf></type>
  </widget>
  <widget>
    <label>Twin</label>
    <tag_name>twin1</tag_name>
    <value>blue</value>
    <type formelement="combobox"><type_conf><accessibility mandatory="true"/>
      <item value="r">red</item><item value="b" shade="dark">blue</item></type_conf></type>
  </widget>
  <!-- between the twins -->
  <widget>
    <label>Twin</label>
    <tag_name>twin2</tag_name>
    <type formelement="textedit"><type_conf><accessibility hidden="true"/></type_conf><value>&lt;b&gt;bold&lt;/b&gt; start</value></type>
  </widget>
</xdma>
)";
}

// The tags of the rows' own elements, checked against the order the rows are
// laid out in.
QStringList rowTags(const qEditFields &editor)
{
    // Collects each row's own element in rows() order and checks that the row's frame sits at the
    // same index in its parent's layout. A mismatch returns one message line instead of tags. For
    // example, if row 1's frame is at layout index 2, the result is {"row 1 is laid out
    // elsewhere"}, which fails any QCOMPARE against a tag list and names the row.
    QList<QDomElement> elements;
    for (qsizetype i = 0; i < editor.rows().size(); ++i) {
        const EditorRow &row = editor.rows().at(i);
        if (row.frame->parentWidget()->layout()->indexOf(row.frame) != i)
            return {QStringLiteral("row %1 is laid out elsewhere").arg(i)};
        // Only reached when the frame's layout position matches, so the returned tags describe
        // both the editor's elements and its visible order.
        elements << row.element;
    }
    return tagsOf(elements);
}

// The rows' caption texts in row order. Twins share a caption, so tests compare these together
// with tags to see which twin changed.
QStringList captions(const qEditFields &editor)
{
    QStringList texts;
    for (const EditorRow &row : editor.rows())
        texts << row.caption->text();
    return texts;
}

// Everything the form builds from a template, one line per field: kind,
// tag, flags, default, and what its input was configured with.
QStringList formOf(const QString &path)
{
    // Builds the form the way the main window does, into throwaway objects, so an editor's save
    // can be compared with its source by what the form makes of it rather than by bytes.
    QWidget form;
    FormFieldList fields;
    TemplateConfig config;
    QTorParser parser(&form, &fields, &config);
    // A single "unreadable" line never equals a real form's lines, so a comparison against it
    // always fails and shows why.
    if (!parser.loadFile(path))
        return {QStringLiteral("unreadable")};
    // The first line is the config's type, version and description. The result therefore has one
    // more line than there are fields, and openedAndSavedUnchanged subtracts that one when
    // counting rows.
    QStringList lines{QStringList{config.type(), config.version(), config.description()}.join(QLatin1Char('|'))};
    // Read from whatever widget the field built. Only properties the widget actually has give a
    // valid QVariant and get listed, so a line edit contributes maxLength and readOnly but no
    // minimum.
    static const char *const properties[] = {"minimum", "maximum", "singleStep", "prefix",      "suffix",
                                             "decimals", "maxLength", "readOnly", "text",       "toolTip",
                                             "html",     "currentIndex", "value", "displayFormat"};
    for (const FormField &field : std::as_const(fields)) {
        // Label, adapter name, tag, autofill tag, the four flags joined into one token, then the
        // default and the value text. Any changed flag changes that one token, so two forms
        // differing only in a flag give unequal lines.
        QStringList parts{childText(field.element, "label"), QString::fromLatin1(field.adapter().name), field.tag(),
                          field.autofillTag,
                          QStringLiteral("%1%2%3%4")
                              .arg(field.mandatory)
                              .arg(field.autoclearFlag)
                              .arg(field.isHidden())
                              .arg(field.isReadOnly()),
                          field.defaultValue().toString(), field.valueText()};
        for (const char *name : properties) {
            const QVariant v = field.widget->property(name);
            if (v.isValid())
                parts << QString::fromLatin1(name) + QLatin1Char('=') + v.toString();
        }
        // Combo boxes also list each entry as text/data, so an item whose value attribute is lost
        // or altered shows up as a different line.
        if (const auto *combo = qobject_cast<const QComboBox *>(field.widget.data())) {
            for (int i = 0; i < combo->count(); ++i)
                parts << combo->itemText(i) + QLatin1Char('/') + combo->itemData(i).toString();
        }
        // One '|'-joined line per field, in the order the parser produced them.
        lines << parts.join(QLatin1Char('|'));
    }
    return lines;
}

// An editor on a template file, as the notebook opens it.
std::unique_ptr<qEditFields> editorOn(const QString &path)
{
    // The editor picks its template from the last-config-file setting when it is constructed, so
    // the setting has to be written before make_unique. init() clears the settings before every
    // test.
    setUserValue(SettingsKey::LastConfigFile, path);
    return std::make_unique<qEditFields>();
}

// Writes a template into a named pipe once someone opens it for reading: an
// editor that blocks in opening the pipe then reads it and shows its row,
// where the test would otherwise hang.
class PipeFeeder {
public:
    // The thread starts inside the initializer list. m_thread is declared after m_path and m_stop,
    // so both are already constructed when run() begins. Moving m_thread's declaration above them
    // would let run() read members that do not exist yet.
    explicit PipeFeeder(const QString &path)
        : m_path(QFile::encodeName(path))
        , m_thread([this] { run(); })
    {
    }
    // Setting m_stop ends the polling loop within one 20 ms sleep if no reader ever came. join()
    // must follow it, or destroying a joinable std::thread terminates the program.
    ~PipeFeeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Polls until some reader has the pipe open, writes the whole template once and closes the
    // pipe. Closing gives the reader end-of-file, so its read finishes instead of waiting for
    // more.
    void run()
    {
        const QByteArray text = "<xdma><widget><label>Fed</label><type formelement=\"lineedit\"/></widget></xdma>";
        // A write-only, non-blocking open of a FIFO fails at once while no reader has it open. The
        // feeder therefore never blocks itself and can always see m_stop.
        while (!m_stop) {
            // Refused (ENXIO) while no reader has the pipe open.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Success means a reader is now waiting on the other end, so one write followed by a
            // close is all that reader will get.
            if (fd >= 0) {
                // The count is ignored. A short write would only hand the reader a cut-off
                // template, and the test checks the editor's refusal message, not the fed row.
                [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
                ::close(fd);
                return;
            }
            // A 20 ms pause between attempts keeps the loop from spinning while the editor has not
            // yet reached its open.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Kept in local 8-bit file-name encoding so ::open gets the exact bytes of the path.
    QByteArray m_path;
    // Atomic because the test thread writes it in the destructor while the feeder thread reads it
    // in its loop.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Qt Test runs each slot in declaration order. Every *_data slot fills the rows that its namesake
// fetches with QFETCH.
class TestTemplateEditor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void openedAndSavedUnchanged_data();
    void openedAndSavedUnchanged();
    void refusedTemplates_data();
    void refusedTemplates();
    void unreadableFilesRefusedAtOnce_data();
    void unreadableFilesRefusedAtOnce();
    void externalEntityReferencesKept_data();
    void externalEntityReferencesKept();
    void upAndDownMoveRowAndElement_data();
    void upAndDownMoveRowAndElement();
    void removeAsksAndTakesItsOwnElement();
    void fileNameRowIsReadOnly();
    void previewsAreSaved();
    void longDefaultsShownByTheirBeginning();
    void longTemplateTextsShownAtOnce();
    void saveName_data();
    void saveName();
    void failedSaveIsReported_data();
    void failedSaveIsReported();
    void fullDiskSaysWhyAndKeepsTheOld();
    void editBoxChangesItsOwnField();
    void editBoxKindChange();
    void kindButtons_data();
    void kindButtons();
    void editBoxTagName_data();
    void editBoxTagName();
    void fieldDialogsRefuseAPasteTheyWouldCut_data();
    void fieldDialogsRefuseAPasteTheyWouldCut();
    void sharedTagsRefuseTheSave();
    void newFieldChecks_data();
    void newFieldChecks();
    void dateRowsSayTheyHaveNoDefault();
    void screenshots();

private:
    // Path of the twins fixture, written once in initTestCase and reopened by most tests.
    QString m_twins;
};

// The fixture is written once for the whole run. The form clock is pinned to one moment so that
// forms built at different times (a source and its save) give the same date values, keeping formOf
// comparisons equal.
void TestTemplateEditor::initTestCase()
{
    m_twins = outPath(QStringLiteral("twins.cix"));
    QVERIFY(writeFile(m_twins, twinsTemplate()));
    setFormClock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
}

// Runs before every test function, so each editorOn and each check of the last-config-file setting
// starts from empty settings.
void TestTemplateEditor::init()
{
    clearUserSettings();
}

void TestTemplateEditor::cleanupTestCase()
{
    // Hands the form its real clock back once all tests have run.
    setFormClock({});
}

void TestTemplateEditor::openedAndSavedUnchanged_data()
{
    // Each row gives the path of a template that must survive an open and a save with its form
    // unchanged.
    QTest::addColumn<QString>("source");
    // The bundled templates live two folders above the test data folder; cleanPath removes the
    // ".." parts so paths compare cleanly.
    const QString bundled = QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix"));
    QTest::newRow("morvex") << bundled + QStringLiteral("/morvex.cix");
    QTest::newRow("histology") << bundled + QStringLiteral("/histology.cix");
    // The data slot runs before its test, so the every-kind template has to be on disk by now.
    QVERIFY(writeFile(outPath(QStringLiteral("every.cix")), everyKindTemplate()));
    QTest::newRow("every kind") << outPath(QStringLiteral("every.cix"));
    QTest::newRow("twins") << m_twins;
}

// Open the template, save it once and check that the form built from the save matches the source's
// form. Then reopen the save and save it again, checking that the second save is byte-for-byte the
// first: one save settles the file.
void TestTemplateEditor::openedAndSavedUnchanged()
{
    QFETCH(QString, source);
    const QStringList form = formOf(source);
    // At least the config line plus three fields. A lone "unreadable" line, or an empty template,
    // fails here instead of being compared with itself.
    QVERIFY(form.size() >= 4);

    auto editor = editorOn(source);
    QCOMPARE(editor->rows().size(), form.size() - 1);
    // A freshly opened editor selects its first row.
    QCOMPARE(editor->selectedRow(), 0);
    const QString once = outPath(QFileInfo(source).baseName() + QStringLiteral("-once.cix"));
    QVERIFY(editor->writeTemplate(once));
    QCOMPARE(formOf(once), form);

    const QDomElement root = editor->document().documentElement();
    QDomDocument saved;
    QVERIFY(saved.setContent(fileBytes(once)));
    // The root's version attribute is carried into the saved file.
    QCOMPARE(saved.documentElement().attribute(QStringLiteral("version")), root.attribute(QStringLiteral("version")));
    // Saving does not touch the working document.
    QCOMPARE(templateXml(editor->document()), templateXml(saved));

    // The second editor reads the first save; its save must reproduce that save exactly.
    auto again = editorOn(once);
    const QString twice = outPath(QFileInfo(source).baseName() + QStringLiteral("-twice.cix"));
    QVERIFY(again->writeTemplate(twice));
    QCOMPARE(fileBytes(twice), fileBytes(once));
}

// result is readTemplate's return value: -2 for a wrong root or version, -1 for text that is not
// XML (with a message box), and 0 for an accepted template. message is checked as a prefix, so the
// parser's own details after it may vary.
void TestTemplateEditor::refusedTemplates_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    const QByteArray field = "<widget><label>A</label><type formelement=\"lineedit\"/></widget>";
    QTest::newRow("version 1.1") << "<xdma version=\"1.1\">" + field + "</xdma>" << -2 << "";
    // Only the exact version string counts: a trailing blank is refused like a different version.
    QTest::newRow("version 1.0 and a blank") << "<xdma version=\"1.0 \">" + field + "</xdma>" << -2 << "";
    QTest::newRow("other root") << "<qdma>" + field + "</qdma>" << -2 << "";
    QTest::newRow("not XML") << QByteArray("<xdma><widget></xdma>") << -1
                             << "Error.\nCannot read file.\nParse error at line 1, column 21:\n";
    // A root with no version attribute at all is accepted.
    QTest::newRow("no version") << "<xdma>" + field + "</xdma>" << 0 << "";
}

// The editor is opened on a file that does not exist, so it starts with no rows. It then reads the
// data row's file directly through readTemplate.
void TestTemplateEditor::refusedTemplates()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QString, message);
    const QString path = outPath(QStringLiteral("refused.cix"));
    QVERIFY(writeFile(path, content));
    auto editor = editorOn(outPath(QStringLiteral("missing.cix")));
    QVERIFY(editor->rows().isEmpty());

    QString seen;
    // A message box is answered only when one is expected. Otherwise seen stays empty, and any
    // unexpected box makes the check below fail.
    if (!message.isEmpty())
        answerNextMessageBox(QStringLiteral("OK"), &seen);
    QFile file(path);
    QCOMPARE(editor->readTemplate(file), result);
    QVERIFY2(message.isEmpty() ? seen.isEmpty() : seen.startsWith(message), qPrintable(seen));
    // An accepted template holds one field here, so it gives one row; refused ones give none.
    QCOMPARE(editor->rows().size(), result == 0 ? 1 : 0);
    // Rows and document stay in step: a refused template leaves no fields behind.
    QCOMPARE(widgetElements(editor->document()).size(), editor->rows().size());
}

// The %1 in each message is filled with the obstacle's path in the test.
void TestTemplateEditor::unreadableFilesRefusedAtOnce_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("message");
    const QString cannot = QStringLiteral("Error.\nThe template %1 cannot be read: ");
    QTest::newRow("named pipe") << int(Obstacle::Fifo) << cannot + "it is a named pipe, not a regular file.";
    QTest::newRow("link to a device") << int(Obstacle::LinkToDevZero) << cannot + "it is a device, not a regular file.";
    QTest::newRow("larger than the limit") << int(Obstacle::Oversized)
                                           << cannot + "it is larger than 64 MiB, the most this program reads.";
    QTest::newRow("nested too deep") << int(Obstacle::Deep)
                                     << "Error.\nThe template cannot be read: its elements are nested deeper than "
                                        "256 levels.";
}

// What the form refuses to read as a template, the editor refuses the same
// way, at once: a pipe named as the last template froze the program.
void TestTemplateEditor::unreadableFilesRefusedAtOnce()
{
    // Each obstacle is built in a fresh folder under the name the editor will open as its last
    // template; makeObstacle returns an empty string on success.
    QFETCH(int, obstacle);
    QFETCH(QString, message);
    const QString path = freshFolder(QStringLiteral("unreadable")) + QStringLiteral("/last.cix");
    QCOMPARE(makeObstacle(Obstacle(obstacle), path), QString());
    // Only a FIFO gets a feeder. If the editor did open the pipe for reading, the feeder's write
    // lets that open and read finish, so the test reports a wrong result instead of hanging.
    std::unique_ptr<PipeFeeder> feeder;
    if (Obstacle(obstacle) == Obstacle::Fifo)
        feeder = std::make_unique<PipeFeeder>(path);

    QString seen;
    // The refusal box is answered before the editor exists, because the editor reads the template
    // in its constructor.
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    auto editor = editorOn(path);
    // Stops and joins the feeder thread once the editor is built, whether or not anything opened
    // the pipe.
    feeder.reset();
    QCOMPARE(seen, message.arg(path));
    QVERIFY(editor->rows().isEmpty());
    QCOMPARE(widgetElements(editor->document()).size(), 0);
    // For the pipe row the FIFO is still there afterwards: the editor refused it without replacing
    // it.
    QVERIFY(Obstacle(obstacle) != Obstacle::Fifo || isFifo(path));
}

// kept is a byte run the saved file must contain. A caption of "LL" means the reference &xxe;
// stayed unexpanded, and "LinL" means its declared text "in" was put in its place.
void TestTemplateEditor::externalEntityReferencesKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QString>("caption");
    const QByteArray field = "<widget><label>L&xxe;L</label><tag_name>a</tag_name>"
                             "<type formelement=\"lineedit\"/></widget></xdma>\n";
    // Never fetched: the caption shows nothing for the reference, as the form does.
    QTest::newRow("declared as a file") << "<!DOCTYPE xdma [<!ENTITY xxe SYSTEM \"file:///etc/hostname\">]>\n<xdma>" + field
                                        << QByteArray("<!DOCTYPE xdma [<!ENTITY xxe SYSTEM \"file:///etc/hostname\">]>")
                                        << "LL";
    QTest::newRow("declared outside, in the document type's file")
        << "<!DOCTYPE xdma SYSTEM \"xdma.dtd\">\n<xdma>" + field << QByteArray("<!DOCTYPE xdma SYSTEM \"xdma.dtd\">")
        << "LL";
    QTest::newRow("declared with a public name, beside other declarations")
        << "<!DOCTYPE xdma [\n<!ATTLIST label lang CDATA #IMPLIED>\n<!ENTITY xxe PUBLIC \"-//Q//X\" \"x.txt\">\n"
               "<!-- a note -->]>\n<xdma>"
               + field
        << QByteArray("<!DOCTYPE xdma [\n<!ATTLIST label lang CDATA #IMPLIED>\n<!ENTITY xxe PUBLIC \"-//Q//X\" \"x.txt\">\n]>")
        << "LL";
    // Its text is known: the saved template says the same.
    QTest::newRow("declared with its text") << "<!DOCTYPE xdma [<!ENTITY xxe \"in\">]>\n<xdma>" + field
                                            << QByteArray("<label>LinL</label>") << "LinL";
}

// Save As writes what the template said: a reference whose text is never
// read stays a reference rather than becoming nothing.
void TestTemplateEditor::externalEntityReferencesKept()
{
    // Opens, saves under a new name and checks what the save kept. It then saves the save again
    // and checks that the bytes do not change.
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, kept);
    QFETCH(QString, caption);
    const QString folder = freshFolder(QStringLiteral("entities"));
    const QString source = folder + QStringLiteral("/source.cix");
    QVERIFY(writeFile(source, content));
    auto editor = editorOn(source);
    QCOMPARE(captions(*editor), QStringList{caption});
    const QString saved = folder + QStringLiteral("/saved.cix");
    QVERIFY(editor->writeTemplate(saved));
    const QByteArray bytes = fileBytes(saved);
    QVERIFY2(bytes.contains(kept), bytes.constData());
    // For references whose text is never read, the label in the save still holds the reference
    // itself rather than an empty spot.
    if (caption == QLatin1String("LL"))
        QVERIFY2(bytes.contains("<label>L&xxe;L</label>"), bytes.constData());
    QVERIFY2(!bytes.contains("quillary"), bytes.constData());
    // The comment inside the document type appears in the save as many times as in the source, so
    // it is neither dropped nor doubled.
    QCOMPARE(bytes.count("a note"), content.count("a note"));
    // Form equality covers what the bytes checks cannot, such as the field's kind and tag.
    QCOMPARE(formOf(saved), formOf(source));

    // And again, word for word.
    auto again = editorOn(saved);
    QCOMPARE(captions(*again), QStringList{caption});
    const QString twice = folder + QStringLiteral("/twice.cix");
    QVERIFY(again->writeTemplate(twice));
    // The second save equals the first exactly, so the kept document type and reference stay
    // stable over repeated saves.
    QCOMPARE(fileBytes(twice), bytes);
}

// moves is a space-separated list such as "u2 d1", a letter u or d followed by a row index,
// pressed in order. Example "d0 d1": alpha goes down to row 1 (twin1, alpha, twin2), then down
// again to row 2, giving twin1, twin2, alpha. The selection follows the moved row, ending at 2.
void TestTemplateEditor::upAndDownMoveRowAndElement_data()
{
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("selected");
    // Up on the first row and down on the last change nothing and leave the selection on row 0.
    QTest::newRow("up on the first row") << "u0" << QStringList{"alpha", "twin1", "twin2"} << 0;
    QTest::newRow("down on the last row") << "d2" << QStringList{"alpha", "twin1", "twin2"} << 0;
    QTest::newRow("up past its twin") << "u2" << QStringList{"alpha", "twin2", "twin1"} << 1;
    QTest::newRow("down past its twin") << "d1" << QStringList{"alpha", "twin2", "twin1"} << 2;
    QTest::newRow("first to last") << "d0 d1" << QStringList{"twin1", "twin2", "alpha"} << 2;
    QTest::newRow("there and back") << "u2 d1" << QStringList{"alpha", "twin1", "twin2"} << 2;
}

// Each move presses the button of the row currently at that index, then the tags of the document
// and of the rows must agree with the expected order.
void TestTemplateEditor::upAndDownMoveRowAndElement()
{
    QFETCH(QString, moves);
    QFETCH(QStringList, tags);
    QFETCH(int, selected);
    auto editor = editorOn(m_twins);
    const QString before = QString::fromUtf8(templateXml(editor->document()));
    for (const QString &move : moves.split(QLatin1Char(' '))) {
        // Everything after the letter is the row index, so "u2" gives row 2.
        const int row = move.mid(1).toInt();
        // The row's own button, as the user presses it.
        QPushButton *button = move.startsWith(QLatin1Char('u')) ? editor->rows().at(row).up : editor->rows().at(row).down;
        button->click();
    }
    // Both the document's widget order and the rows' own elements and layout positions must show
    // the same order.
    QCOMPARE(docTags(editor->document()), tags);
    QCOMPARE(rowTags(*editor), tags);
    QCOMPARE(editor->selectedRow(), selected);
    // The two no-op moves must leave the document byte-for-byte as it was, not just keep its tag
    // order.
    if (moves == QLatin1String("u0") || moves == QLatin1String("d2"))
        QCOMPARE(QString::fromUtf8(templateXml(editor->document())), before);
    // What is not a field stays where it was.
    const QDomElement root = editor->document().documentElement();
    // Moves reorder only widget elements: config and note stay the root's first two elements.
    QCOMPARE(root.firstChildElement().tagName(), QStringLiteral("config"));
    QCOMPARE(root.firstChildElement().nextSiblingElement().tagName(), QStringLiteral("note"));
}

// The first removal is declined; the second is accepted on the selected second twin. The rest
// checks that the remaining rows' buttons and focus still act on their own rows after the list
// shrank.
void TestTemplateEditor::removeAsksAndTakesItsOwnElement()
{
    auto editor = editorOn(m_twins);
    editor->show();
    QString seen;
    answerNextMessageBox(QStringLiteral("&No"), &seen);
    editor->rows().at(2).remove->click();
    // The question names the field by its caption, which is the same for both twins.
    QCOMPARE(seen, QStringLiteral("Are you sure?\nAre you sure you wish to remove \"Twin\" from the list?"));
    QCOMPARE(docTags(editor->document()), (QStringList{"alpha", "twin1", "twin2"}));

    // Row 2 is selected first so the check below can see that removing the selected row leaves
    // nothing selected.
    editor->selectRow(2);
    answerNextMessageBox(QStringLiteral("&Yes"));
    editor->rows().at(2).remove->click();
    // The second twin goes, not the first of that caption.
    QCOMPARE(docTags(editor->document()), (QStringList{"alpha", "twin1"}));
    QCOMPARE(rowTags(*editor), (QStringList{"alpha", "twin1"}));
    QCOMPARE(editor->selectedRow(), -1);

    // The remaining rows' buttons act on their own rows.
    editor->rows().at(1).up->click();
    QCOMPARE(rowTags(*editor), (QStringList{"twin1", "alpha"}));
    // twin1's preview is a combo box whose current entry is its default, "blue".
    auto *combo = qobject_cast<QComboBox *>(editor->rows().at(0).preview);
    QVERIFY(combo);
    QCOMPARE(combo->currentText(), QStringLiteral("blue"));
    // Removing an item from twin1's combo leaves one entry and selects that row.
    editor->rows().at(0).removeItem->click();
    QCOMPARE(combo->count(), 1);
    QCOMPARE(editor->selectedRow(), 0);

    // Clicking into a row's input selects the row.
    editor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor.get()));
    editor->rows().at(1).preview->setFocus();
    // QTRY_ because the selection follows the focus event, which arrives through the event loop.
    QTRY_COMPARE(editor->selectedRow(), 1);
    QVERIFY(!editor->rows().at(0).frame->isSelected());
}

// A line edit captioned "File Name" previews the template's file name, not its stored value "x".
// It can be neither edited nor removed, only moved. A spin box of the same caption is an ordinary
// row.
void TestTemplateEditor::fileNameRowIsReadOnly()
{
    const QString path = outPath(QStringLiteral("named.cix"));
    QVERIFY(writeFile(path, "<xdma><widget><label>File Name</label><tag_name>FileName</tag_name><value>x</value>"
                            "<type formelement=\"lineedit\"/></widget><widget><label>File Name</label>"
                            "<tag_name>number</tag_name><type formelement=\"spinbox\"/></widget></xdma>"));
    auto editor = editorOn(path);
    const EditorRow &row = editor->rows().at(0);
    auto *edit = qobject_cast<QLineEdit *>(row.preview);
    QVERIFY(edit);
    // The preview shows the opened file's name.
    QCOMPARE(edit->text(), QStringLiteral("named.cix"));
    QVERIFY(edit->isReadOnly());
    QVERIFY(!edit->isEnabled());
    QVERIFY(!row.edit->isEnabled());
    QVERIFY(!row.remove->isEnabled());
    QVERIFY(row.up->isEnabled() && row.down->isEnabled());
    // Only a line edit of that caption is the file-name row.
    QVERIFY(editor->rows().at(1).edit->isEnabled());

    // Saving under a name without a suffix updates the preview to the name actually written, with
    // ".cix" added.
    QVERIFY(editor->writeTemplate(outPath(QStringLiteral("renamed"))));
    QCOMPARE(edit->text(), QStringLiteral("renamed.cix"));
    // After moving down, the same line edit object sits in row 1, so the row's widgets travel with
    // it rather than being rebuilt.
    row.down->click();
    QCOMPARE(captions(*editor), (QStringList{"File Name", "File Name"}));
    QCOMPARE(qobject_cast<QLineEdit *>(editor->rows().at(1).preview), edit);
}

// The combo and text edit previews are edited directly. documentToSave must then carry their
// entries and text into a copy while the working document stays as it was.
void TestTemplateEditor::previewsAreSaved()
{
    auto editor = editorOn(m_twins);
    auto *combo = qobject_cast<QComboBox *>(editor->rows().at(1).preview);
    auto *text = qobject_cast<QTextEdit *>(editor->rows().at(2).preview);
    QVERIFY(combo && text);
    // The text edit renders the template's escaped <b> markup as bold rather than showing the
    // tags.
    QVERIFY(text->toHtml().contains(QStringLiteral("font-weight")));

    // An untouched text edit keeps its markup; combo entries keep their values.
    const QDomDocument untouched = editor->documentToSave();
    QCOMPARE(templateXml(untouched), templateXml(editor->document()));

    combo->setCurrentIndex(0);
    // With "red" current, removing the current item of row 1 drops red. blue keeps its value b and
    // its unknown shade attribute.
    editor->notifyRemoveItem(1);
    // An entry added to the combo alone gets an item with no value and no shade, shown as
    // "green//".
    combo->addItem(QStringLiteral("green"));
    text->selectAll();
    // Typed as plain text; the saved value element's text holds it escaped as markup ("a&lt;b
    // &amp; c").
    QTest::keyClicks(text, QStringLiteral("a<b & c"));
    const QDomDocument saved = editor->documentToSave();
    const QList<QDomElement> widgets = widgetElements(saved);
    const QDomElement conf = widgets.at(1).firstChildElement(QStringLiteral("type")).firstChildElement(QStringLiteral("type_conf"));
    QStringList items;
    for (QDomElement item = conf.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        items << item.text() + QLatin1Char('/') + item.attribute(QStringLiteral("value")) + QLatin1Char('/')
                     + item.attribute(QStringLiteral("shade"));
    QCOMPARE(items, (QStringList{"blue/b/dark", "green//"}));
    // type_conf still starts with the accessibility flags, so the rewritten items go after the
    // settings rather than before them.
    QCOMPARE(conf.firstChildElement().tagName(), QStringLiteral("accessibility"));
    const QDomElement type = widgets.at(2).firstChildElement(QStringLiteral("type"));
    QCOMPARE(childText(type, "value"), QStringLiteral("a&lt;b &amp; c"));
    // The working document is the editor's, not the save's.
    QCOMPARE(docTags(editor->document()), (QStringList{"alpha", "twin1", "twin2"}));

    // The form shows what was typed.
    const QString path = outPath(QStringLiteral("typed.cix"));
    QString error;
    // The save copy is written as a file so the form can be built from it.
    QVERIFY2(saveTemplateFile(path, templateXml(saved), &error), qPrintable(error));
    const QStringList form = formOf(path);
    QVERIFY2(form.at(2).endsWith(QStringLiteral("|blue/b|green/")), qPrintable(form.at(2)));
    QVERIFY2(form.at(3).contains(QStringLiteral("a&lt;b &amp; c")), qPrintable(form.at(3)));
}

// A text field's default of a million characters shows its beginning and
// length (in an editor it held the window for minutes) and is saved whole.
void TestTemplateEditor::longDefaultsShownByTheirBeginning()
{
    // 6 + 1,000,000 = 1,000,006 characters.
    const QString value = QStringLiteral("start ") + QString(1000000, QLatin1Char('v'));
    const QString path = freshFolder(QStringLiteral("long-default")) + QStringLiteral("/long.cix");
    QVERIFY(writeFile(path, (QStringLiteral("<?xml version=\"1.0\"?><xdma version=\"1.0\"><config type=\"long\" version=\"1.0\"/>"
                                            "<widget><label>Notes</label><tag_name>notes</tag_name><value>") +
                             value + QStringLiteral("</value><type formelement=\"textedit\"/></widget></xdma>"))
                                .toUtf8()));
    auto editor = editorOn(path);
    QCOMPARE(editor->rows().size(), 1);
    auto *label = qobject_cast<QLabel *>(editor->rows().at(0).preview);
    QVERIFY(label);
    // The preview shows the first 100 characters ("start " plus 94 v), then an ellipsis and the
    // full length in the locale's digit grouping.
    QCOMPARE(label->text(), QStringLiteral("start ") + QString(94, QLatin1Char('v')) +
                                QStringLiteral("… (%L1 characters)").arg(value.size()));
    editor->resize(900, 300);
    // The screenshot shows the shortened preview at a usual window width.
    QVERIFY(editor->grab().save(outPath(QStringLiteral("template-editor-long-default.png"))));
    const QDomElement saved = widgetElements(editor->documentToSave()).at(0);
    // The default saved is the whole text, not the shortened one shown.
    QCOMPARE(saved.firstChildElement(QStringLiteral("value")).text(), value);
}

// A template's texts of a megabyte in the previews (a combo box entry, a
// spin box suffix, a text edit's initial text): the editor opens and paints
// laying out only their beginnings, each shows its beginning and length, and
// a save writes them whole, also after another entry was removed. Laid out
// whole, the entry took half a minute.
void TestTemplateEditor::longTemplateTextsShownAtOnce()
{
    // 13 + 1,000,000 characters, used both as a combo entry and as a spin box suffix.
    const QString text = QStringLiteral("Long caption ") + QString(1000000, QLatin1Char('c'));
    // 2 << 20 = 2,097,152 characters inside a paragraph, written escaped into the value so its
    // text is the markup.
    const QString initial = QStringLiteral("<p>") + QString(2 << 20, QLatin1Char('i')) + QStringLiteral("</p>");
    const QString path = freshFolder(QStringLiteral("long-texts")) + QStringLiteral("/long.cix");
    QVERIFY(writeFile(path, (QStringLiteral("<?xml version=\"1.0\"?><xdma version=\"1.0\"><config type=\"long\" version=\"1.0\"/>"
                                            "<widget><label>Stain</label><tag_name>stain</tag_name><type formelement=\"combobox\">"
                                            "<type_conf><item value=\"1\">%1</item><item>short</item></type_conf></type></widget>"
                                            "<widget><label>Count</label><tag_name>count</tag_name><type formelement=\"spinbox\">"
                                            "<type_conf><suffix>%1</suffix></type_conf></type></widget>"
                                            "<widget><label>Notes</label><tag_name>notes</tag_name><type formelement=\"textedit\">"
                                            "<value>%2</value></type></widget></xdma>")
                                 .arg(text, initial.toHtmlEscaped()))
                                .toUtf8()));
    auto editor = editorOn(path);
    editor->resize(900, 600);
    editor->show();
    // The grab and the layout check need the window shown and exposed, so that painting and layout
    // have actually happened.
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    const QPixmap painted = editor->grab();
    const LaidOutText laid = longestLaidOut(editor.get());
    // No text laid out anywhere in the window reaches the limit; laid.said() names the offender
    // when one does.
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));
    QVERIFY(painted.save(outPath(QStringLiteral("template-editor-long-texts.png"))));

    QCOMPARE(editor->rows().size(), 3);
    auto *combo = qobject_cast<QComboBox *>(editor->rows().at(0).preview);
    QVERIFY(combo);
    // The entry and the suffix hold the shortened form that safeinput::shownText makes of the long
    // text.
    QCOMPARE(combo->itemText(0), safeinput::shownText(text));
    auto *spin = qobject_cast<QSpinBox *>(editor->rows().at(1).preview);
    QVERIFY(spin);
    QCOMPARE(spin->suffix(), safeinput::shownText(text));
    auto *notes = qobject_cast<QTextEdit *>(editor->rows().at(2).preview);
    QVERIFY(notes);
    // The text edit holds only a short beginning and is read-only, so the shortened text can never
    // be edited and saved in place of the whole one.
    QVERIFY(notes->toPlainText().size() < 1000);
    QVERIFY(notes->isReadOnly());

    // "short" is made current and removed, so the long entry survives a removal beside it.
    combo->setCurrentIndex(1);
    editor->rows().at(0).removeItem->click();
    const QList<QDomElement> saved = widgetElements(editor->documentToSave());
    const QDomElement conf = saved.at(0).firstChildElement(QStringLiteral("type")).firstChildElement(QStringLiteral("type_conf"));
    // One item is left: the long one, whole and with its value 1.
    QCOMPARE(conf.elementsByTagName(QStringLiteral("item")).size(), 1);
    QCOMPARE(conf.firstChildElement(QStringLiteral("item")).text(), text);
    QCOMPARE(conf.firstChildElement(QStringLiteral("item")).attribute(QStringLiteral("value")), QStringLiteral("1"));
    // Finds a named child of the row's type element in the saved copy.
    const auto setting = [&](int row, const char *name) {
        return saved.at(row).firstChildElement(QStringLiteral("type")).firstChildElement(QString::fromLatin1(name));
    };
    QCOMPARE(setting(1, "type_conf").firstChildElement(QStringLiteral("suffix")).text(), text);
    // The initial text is saved whole, with its paragraph markup.
    QCOMPARE(setting(2, "value").text(), initial);
}

// written is the name the file is saved under, or empty when nothing may be written. existing
// names a file placed there first, and answer is the reply to the replace question, empty when no
// question should come.
void TestTemplateEditor::saveName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("answer");
    QTest::newRow("no suffix") << "plain" << "plain.cix" << "" << "";
    QTest::newRow("suffix") << "done.cix" << "done.cix" << "" << "";
    QTest::newRow("suffix in capitals") << "LOUD.CIX" << "LOUD.CIX" << "" << "";
    // The question names the file written, not the one chosen.
    QTest::newRow("other suffix, a file of that name there") << "notes.txt" << "notes.txt.cix" << "notes.txt" << "";
    QTest::newRow("a template there, replaced") << "old.cix" << "old.cix" << "old.cix" << "&Yes";
    // Declining the replace question saves nothing and leaves the old file's bytes as they were.
    QTest::newRow("a template there, kept") << "old.cix" << "" << "old.cix" << "&No";
}

// Answers the file dialog with a chosen name and checks the dialog's caption and filter, the
// replace question, the bytes and settings left behind, and how often refreshMain fires.
void TestTemplateEditor::saveName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QString, existing);
    QFETCH(QString, answer);
    auto editor = editorOn(m_twins);
    QSignalSpy refreshed(editor.get(), &qEditFields::refreshMain);
    const QString folder = freshFolder(QStringLiteral("names"));
    if (!existing.isEmpty())
        QVERIFY(writeFile(folder + QLatin1Char('/') + existing, "before"));
    QString caption;
    QStringList filters;
    QString asked;
    answerNextFileDialog(folder + QLatin1Char('/') + chosen, &caption, &filters);
    if (!answer.isEmpty())
        answerNextMessageBox(answer, &asked);
    // saveFileAs reports true exactly when a file was written.
    QCOMPARE(editor->saveFileAs(), !written.isEmpty());
    QCOMPARE(caption, QStringLiteral("Save XML File"));
    QCOMPARE(filters, QStringList{QStringLiteral("Quillary XML Data File (*.cix)")});
    if (!answer.isEmpty())
        QCOMPARE(asked, QStringLiteral("Save XML File\n%1/%2 already exists.\nDo you want to replace it?")
                            .arg(folder, chosen));
    // Nothing written: the old file keeps its "before" bytes and the main window gets no refresh.
    if (written.isEmpty()) {
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + existing), QByteArray("before"));
        QCOMPARE(refreshed.count(), 0);
        return;
    }
    const QString path = folder + QLatin1Char('/') + written;
    // The written file builds the same form as the fixture, and both the setting and the editor
    // now name the written path.
    QCOMPARE(formOf(path), formOf(m_twins));
    QCOMPARE(userValue(SettingsKey::LastConfigFile).toString(), path);
    QCOMPARE(editor->fileName(), path);
    QCOMPARE(refreshed.count(), 1);

    // Cancelling the dialog (an empty answer) writes nothing and sends no further refresh.
    answerNextFileDialog(QString());
    QVERIFY(!editor->saveFileAs());
    QCOMPARE(refreshed.count(), 1);
}

// reason empty means any system error text is accepted. Otherwise it is the exact tail of the
// message, with %1 filled in with the folder.
void TestTemplateEditor::failedSaveIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    const QString never = QStringLiteral("; a template is saved only as a regular file, never through a link or over a "
                                         "special file");
    // Both system-error rows: the folder nowhere is never created, and taken.cix is made a folder
    // in every row.
    QTest::newRow("folder missing") << "nowhere/x.cix" << int(Obstacle::None) << "";
    QTest::newRow("a folder of that name") << "taken.cix" << int(Obstacle::None) << "";
    QTest::newRow("a named pipe") << "pipe.cix" << int(Obstacle::Fifo) << "it is a named pipe, not a regular file" + never;
    QTest::newRow("a device node") << "device.cix" << int(Obstacle::Device)
                                   << "it is a device, not a regular file" + never;
    QTest::newRow("a link to a named pipe") << "linked-pipe.cix" << int(Obstacle::LinkToFifo)
                                            << "it is a symbolic link to %1/pipe" + never;
    QTest::newRow("a link to a file elsewhere")
        << "linked.cix" << int(Obstacle::LinkToFileElsewhere) << "it is a symbolic link to %1/elsewhere/precious.txt" + never;
    QTest::newRow("a link to nothing yet")
        << "dangling.cix" << int(Obstacle::DanglingLink) << "it is a symbolic link to %1/elsewhere/new.txt" + never;
}

// Each row puts an obstacle at the target path and then checks that writeTemplate refuses,
// explains why, and leaves the obstacle, the settings and the folder as they were.
void TestTemplateEditor::failedSaveIsReported()
{
    QFETCH(QString, name);
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("failed-save"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/taken.cix")));
    const QString path = folder + QLatin1Char('/') + name;
    QCOMPARE(makeObstacle(Obstacle(obstacle), path), QString());
    auto editor = editorOn(m_twins);
    QSignalSpy refreshed(editor.get(), &qEditFields::refreshMain);
    QString seen;
    // The device row also saves a screenshot of its message box.
    answerNextMessageBox(QStringLiteral("OK"), &seen,
                         Obstacle(obstacle) == Obstacle::Device ? outPath(QStringLiteral("template-into-device.png"))
                                                                : QString());
    QVERIFY(!editor->writeTemplate(path));
    const QString start = QStringLiteral("Save XML File\nThe template could not be saved as %1:\n").arg(path);
    if (reason.isEmpty())
        QVERIFY2(seen.startsWith(start) && seen.size() > start.size() + 3, qPrintable(seen));
    else
        QCOMPARE(seen, start + reason.arg(folder));
    // obstacleState returns an empty string while the obstacle is still as makeObstacle left it,
    // so nothing was written through it or replaced.
    QCOMPARE(obstacleState(Obstacle(obstacle), path), QString());
    QCOMPARE(refreshed.count(), 0);
    // A failed save keeps the last template setting on the file the editor opened.
    QCOMPARE(userValue(SettingsKey::LastConfigFile).toString(), m_twins);
    QVERIFY(QFileInfo(folder + QStringLiteral("/taken.cix")).isDir());
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.cix?*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// A template larger than the room left on the disk: the save stops short,
// says why in the system's words and leaves the saved template whole.
void TestTemplateEditor::fullDiskSaysWhyAndKeepsTheOld()
{
    // A small mounted disk; disk.error says why when mounting failed.
    SmallDisk disk(outPath(QStringLiteral("template-disk")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    const QString path = disk.path + QStringLiteral("/large.cix");
    // Twenty thousand n in the note make the template far larger than the 8192 bytes left free
    // below.
    const QByteArray old = twinsTemplate().replace("not a field", QByteArray(20000, 'n'));
    QVERIFY(writeFile(path, old));
    auto editor = editorOn(path);
    QCOMPARE(editor->fileName(), path);
    // leaveRoom fills the disk with a filler file until 8192 bytes remain free, so rewriting the
    // same large template cannot fit.
    QVERIFY(disk.leaveRoom(8192));
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen, outPath(QStringLiteral("template-full-disk.png")));
    QVERIFY(!editor->writeTemplate(path));
    // The reason is the system's own text for a full disk.
    QCOMPARE(seen, QStringLiteral("Save XML File\nThe template could not be saved as %1:\nNo space left on device").arg(path));
    QCOMPARE(fileBytes(path), old);
    // Only the filler and the old template remain, so no partly written copy was left on the disk.
    QCOMPARE(folderEntries(disk.path), (QStringList{"filler", "large.cix"}));
}

// Four passes over the edit dialog. Ok with no change asks nothing and changes nothing. A declined
// question keeps the dialog open. An accepted change touches only its own twin. A dialog whose
// field was removed meanwhile changes nothing.
void TestTemplateEditor::editBoxChangesItsOwnField()
{
    auto editor = editorOn(m_twins);
    const QByteArray before = templateXml(editor->document());

    // Ok at once: no question, no change.
    editor->rows().at(2).edit->click();
    QPointer<editBox> box = openDialog<editBox>(*editor);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Editing \"Twin\"..."));
    QCOMPARE(box->titleEdit()->text(), QStringLiteral("Twin"));
    // Kind button 4 is the text edit, twin2's kind.
    QVERIFY(box->kindButton(4)->isChecked());
    QCOMPARE(editor->selectedRow(), 2);
    box->okButton()->click();
    QTRY_VERIFY(!box);
    QCOMPARE(templateXml(editor->document()), before);

    // No to the question: the dialog stays, nothing changes.
    editor->rows().at(2).edit->click();
    box = openDialog<editBox>(*editor);
    QVERIFY(box);
    typeTitle(box, QStringLiteral("Second twin"));
    QString seen;
    answerNextMessageBox(QStringLiteral("&No"), &seen);
    box->okButton()->click();
    // Any change leads to this confirmation question before the document changes.
    QCOMPARE(seen, QStringLiteral("Are you sure?\nAre you sure you wish to make these changes?"));
    QVERIFY(box->isVisible());
    QCOMPARE(templateXml(editor->document()), before);

    // Yes: only this field's label, in its place.
    answerNextMessageBox(QStringLiteral("&Yes"));
    box->okButton()->click();
    QTRY_VERIFY(!box);
    QCOMPARE(captions(*editor), (QStringList{"Alpha", "Twin", "Second twin"}));
    const QList<QDomElement> widgets = widgetElements(editor->document());
    QCOMPARE(childText(widgets.at(1), "label"), QStringLiteral("Twin"));
    // The new label replaces the old one in place, as the widget's first child, and the type's
    // value is kept.
    QCOMPARE(widgets.at(2).firstChildElement().tagName(), QStringLiteral("label"));
    QCOMPARE(childText(widgets.at(2), "label"), QStringLiteral("Second twin"));
    QVERIFY(!widgets.at(2).firstChildElement(QStringLiteral("type")).firstChildElement(QStringLiteral("value")).isNull());

    // A dialog whose field was removed meanwhile changes nothing.
    editor->rows().at(1).edit->click();
    box = openDialog<editBox>(*editor);
    QVERIFY(box);
    answerNextMessageBox(QStringLiteral("&Yes"));
    // Removing row 1 while its dialog is open asks its own question, answered by the box queued
    // just above.
    editor->notifyRemove(1);
    const QByteArray removed = templateXml(editor->document());
    typeTitle(box, QStringLiteral("Ghost"));
    answerNextMessageBox(QStringLiteral("&Yes"));
    box->okButton()->click();
    QTRY_VERIFY(!box);
    // The stale dialog's Ok leaves the document exactly as the removal left it.
    QCOMPARE(templateXml(editor->document()), removed);
    QCOMPARE(captions(*editor), (QStringList{"Alpha", "Second twin"}));
}

void TestTemplateEditor::editBoxKindChange()
{
    // The files kind matches none of the editor's kind buttons, so the dialog opens with none
    // checked.
    QVERIFY(writeFile(outPath(QStringLiteral("kinds.cix")),
                      "<xdma><widget><label>Files</label><type formelement=\"files\"/></widget></xdma>"));
    auto files = editorOn(outPath(QStringLiteral("kinds.cix")));
    files->notifyEdit(0);
    QPointer<editBox> box = openDialog<editBox>(*files);
    QVERIFY(box);
    for (int i = 0; i < editorKinds().size(); ++i)
        QVERIFY(!box->kindButton(i)->isChecked());
    box->close();

    auto editor = editorOn(m_twins);
    const QByteArray before = templateXml(editor->document());
    // Opens the edit dialog for a row, clicks a kind, confirms and waits until the dialog is gone.
    auto changeKind = [&](int row, int kind) {
        editor->notifyEdit(row);
        QPointer<editBox> dialog = openDialog<editBox>(*editor);
        QVERIFY(dialog);
        dialog->kindButton(kind)->click();
        answerNextMessageBox(QStringLiteral("&Yes"));
        dialog->okButton()->click();
        QTRY_VERIFY(!dialog);
    };
    // The field's own kind again is no change.
    changeKind(1, 3);
    QCOMPARE(templateXml(editor->document()), before);

    // Another kind: the combo box's items go, its flags stay; the row follows.
    changeKind(1, 1);
    const QDomElement type = widgetElements(editor->document()).at(1).firstChildElement(QStringLiteral("type"));
    QCOMPARE(type.attribute(QStringLiteral("formelement")), QStringLiteral("spinbox"));
    const QDomElement conf = type.firstChildElement(QStringLiteral("type_conf"));
    QCOMPARE(conf.childNodes().count(), 1);
    QCOMPARE(conf.firstChildElement(QStringLiteral("accessibility")).attribute(QStringLiteral("mandatory")),
             QStringLiteral("true"));
    QVERIFY(qobject_cast<QSpinBox *>(editor->rows().at(1).preview));
    QVERIFY(!editor->rows().at(1).removeItem);
    // The twin of that caption is untouched.
    QCOMPARE(widgetElements(editor->document()).at(2).firstChildElement(QStringLiteral("type")).attribute(
                 QStringLiteral("formelement")),
             QStringLiteral("textedit"));

    // A text edit loses its initial text; a combo-box row gets Remove Item.
    changeKind(2, 3);
    const QDomElement second = widgetElements(editor->document()).at(2).firstChildElement(QStringLiteral("type"));
    QVERIFY(second.firstChildElement(QStringLiteral("value")).isNull());
    QVERIFY(editor->rows().at(2).removeItem);
    // The document to save can still be built after two kind changes.
    QVERIFY(editor->documentToSave().isDocument());
}

// Per kind button: its index, its caption, the class name of its disabled sample, and the
// formelement written for it.
void TestTemplateEditor::kindButtons_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("formElement");
    QTest::newRow("line edit") << 0 << "Line Edit" << "LongLineEdit" << "lineedit";
    QTest::newRow("spin box") << 1 << "Integer Value Spin Box" << "QSpinBox" << "spinbox";
    QTest::newRow("double spin box") << 2 << "Floating Point Value Spin Box" << "QDoubleSpinBox" << "doublespinbox";
    QTest::newRow("combo box") << 3 << "Combo Box" << "QComboBox" << "combobox";
    QTest::newRow("text edit") << 4 << "Text Edit Box" << "LongTextEdit" << "textedit";
    QTest::newRow("date-time edit") << 5 << "Date/Time Edit" << "QDateTimeEdit" << "datetimeedit";
    QTest::newRow("date edit") << 6 << "Date Edit" << "QDateEdit" << "dateedit";
    QTest::newRow("time edit") << 7 << "Time Edit" << "QTimeEdit" << "timeedit";
}

// The "Widget Select" group offers eight kinds in this order, each with its
// caption and a disabled sample of its input; the button clicked gives the
// new field its kind.
void TestTemplateEditor::kindButtons()
{
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(QString, sample);
    QFETCH(QString, formElement);
    auto editor = editorOn(m_twins);
    editor->addField();
    QPointer<newField> dialog = openDialog<newField>(*editor);
    QVERIFY(dialog);
    QGroupBox *group = nullptr;
    // The group is found by its title; if several had that title the last one found would win.
    for (QGroupBox *box : dialog->findChildren<QGroupBox *>()) {
        if (box->title() == QLatin1String("Widget Select"))
            group = box;
    }
    QVERIFY(group);
    QCOMPARE(group->findChildren<QRadioButton *>().size(), 8);
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    QVERIFY(grid);
    // Each kind takes two grid rows: the button and caption on row 2×index, the sample beneath the
    // caption on 2×index+1. For index 3 that is the button at (6,0), "Combo Box" at (6,1) and a
    // QComboBox at (7,1).
    QCOMPARE(grid->itemAtPosition(2 * index, 0)->widget(), dialog->kindButton(index));
    auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(2 * index, 1)->widget());
    QVERIFY(label);
    QCOMPARE(label->text(), caption);
    QWidget *shown = grid->itemAtPosition(2 * index + 1, 1)->widget();
    QCOMPARE(QString::fromLatin1(shown->metaObject()->className()), sample);
    QVERIFY(!shown->isEnabled());

    typeTitle(dialog, QStringLiteral("Kind"));
    dialog->kindButton(index)->click();
    answerNextMessageBox(QStringLiteral("&Yes"));
    dialog->okButton()->click();
    QTRY_VERIFY(!dialog);
    // A new field is appended as the root's last element.
    const QDomElement added = editor->document().documentElement().lastChildElement();
    QCOMPARE(added.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")), formElement);
}

void TestTemplateEditor::editBoxTagName_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("tags");
    // The twins fixture's tags; rows whose edit is refused must leave them as they are.
    const QStringList before{"alpha", "twin1", "twin2"};
    // Blanks around the typed name are dropped, so " second " is stored as "second".
    QTest::newRow("a new name, blanks dropped") << 2 << " second " << "" << QStringList{"alpha", "twin1", "second"};
    QTest::newRow("its own name again") << 2 << "twin2" << "" << before;
    QTest::newRow("another field's name")
        << 2 << "twin1" << "Tag Name\nThe tag name \"twin1\" belongs to the field \"Twin\" already: each field needs its own."
        << before;
    // Tags compare with case, so "Twin1" is accepted beside "twin1".
    QTest::newRow("another field's name in other letters") << 0 << "Twin1" << "" << QStringList{"Twin1", "twin1", "twin2"};
    QTest::newRow("none")
        << 1 << "  " << "Tag Name\nA field needs a tag name: it names the field's value in the metadata files." << before;
}

// The field editor shows the field's tag name and changes it, never to
// one that another field has, nor to none.
void TestTemplateEditor::editBoxTagName()
{
    // Checks the tag name shown in the caption's tooltip before and after, types the new name into
    // the dialog's tag edit, and presses Ok.
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    QFETCH(QStringList, tags);
    auto editor = editorOn(m_twins);
    QCOMPARE(editor->rows().at(row).caption->toolTip(), QStringLiteral("Tag: ") + docTags(editor->document()).at(row));
    editor->rows().at(row).edit->click();
    QPointer<editBox> box = openDialog<editBox>(*editor);
    QVERIFY(box);
    QVERIFY(box->tagEdit());
    QCOMPARE(box->tagEdit()->text(), docTags(editor->document()).at(row));
    box->tagEdit()->selectAll();
    QTest::keyClicks(box->tagEdit(), typed);

    QString seen;
    // An accepted name brings the confirmation question, answered Yes; a refused one brings a
    // notice answered OK.
    answerNextMessageBox(refusal.isEmpty() ? QStringLiteral("&Yes") : QStringLiteral("OK"), &seen);
    box->okButton()->click();
    if (refusal.isEmpty()) {
        QCOMPARE(seen, QStringLiteral("Are you sure?\nAre you sure you wish to make these changes?"));
        QTRY_VERIFY(!box);
    } else {
        QCOMPARE(seen, refusal);
        // After a refusal the dialog stays open for another try.
        QVERIFY(box->isVisible());
    }
    QCOMPARE(docTags(editor->document()), tags);
    QCOMPARE(editor->rows().at(row).caption->toolTip(), QStringLiteral("Tag: ") + tags.at(row));
    // The tag sits after the label, where it was or would be.
    const QDomElement widget = widgetElements(editor->document()).at(row);
    // Whether added or changed, tag_name is the widget's second element, right after the label.
    QCOMPARE(widget.firstChildElement().nextSiblingElement().tagName(), QStringLiteral("tag_name"));
}

// dialog picks the edit dialog of twin2 or the Add Field dialog; edit picks its title or its tag
// name edit.
void TestTemplateEditor::fieldDialogsRefuseAPasteTheyWouldCut_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("edit");
    QTest::newRow("the field editor's title") << "edit" << "title";
    QTest::newRow("the field editor's tag name") << "edit" << "tag";
    QTest::newRow("the new field's title") << "new" << "title";
}

// A paste of 100,000 characters into a title or a tag name was cut to
// 32,767 unsaid, and Ok wrote the cut text: it is not taken, the dialog says
// why under its edits, and the field stays as it was.
void TestTemplateEditor::fieldDialogsRefuseAPasteTheyWouldCut()
{
    QFETCH(QString, dialog);
    QFETCH(QString, edit);
    auto editor = editorOn(m_twins);
    const QByteArray before = templateXml(editor->document());
    // Both dialogs share the FieldDialog interface, so one code path checks either.
    FieldDialog *box = nullptr;
    if (dialog == QLatin1String("edit")) {
        editor->rows().at(2).edit->click();
        box = openDialog<editBox>(*editor);
    } else {
        editor->addField();
        box = openDialog<newField>(*editor);
    }
    QVERIFY(box);
    QLineEdit *line = edit == QLatin1String("tag") ? box->tagEdit() : box->titleEdit();
    QVERIFY(line);
    const QString was = line->text();
    QVERIFY(!box->note()->isVisible());
    line->setFocus();
    // The cursor goes to the end without selecting, so the paste would be added after the text
    // already there.
    line->end(false);
    // "ACGT" repeated 25,000 times is 100,000 characters, which the 32,767-character limit named
    // in the note would cut.
    QGuiApplication::clipboard()->setText(QStringLiteral("ACGT").repeated(25000));
    QTest::keySequence(line, QKeySequence::Paste);
    // The paste is refused whole: the edit keeps its old text.
    QCOMPARE(line->text(), was);
    QVERIFY(box->note()->isVisible());
    QVERIFY2(box->note()->text().startsWith(QStringLiteral(
                 "The 100,000 characters pasted were not taken: this field holds at most 32,767")),
             qPrintable(box->note()->text()));
    box->grab().save(outPath(QStringLiteral("field-dialog-refused-%1-%2.png").arg(dialog, edit)));
    // Typing again takes the note away; nothing reached the template.
    QTest::keyClick(line, Qt::Key_X);
    QVERIFY(!box->note()->isVisible());
    box->close();
    // Closing the dialog without Ok leaves the template's bytes as they were.
    QCOMPARE(templateXml(editor->document()), before);
}

// Two fields of one tag read each other's value back from a sidecar: such a
// template is not saved, and the message names the fields.
void TestTemplateEditor::sharedTagsRefuseTheSave()
{
    const QString folder = freshFolder(QStringLiteral("shared-tags"));
    const QString path = folder + QStringLiteral("/shared.cix");
    // Fields 1, 3 and 5 share "stain"; 2 and 4 have no tag; 6 has its own.
    QVERIFY(writeFile(path, R"(<xdma>
  <widget><label>Stain</label><tag_name>stain</tag_name><type formelement="lineedit"/></widget>
  <widget><label>Observer</label><type formelement="lineedit"/></widget>
  <widget><label>Dye</label><tag_name>stain</tag_name><type formelement="combobox"/></widget>
  <widget><label>Reviewer</label><type formelement="lineedit"/></widget>
  <widget><label>Counterstain</label><tag_name>stain</tag_name><type formelement="lineedit"/></widget>
  <widget><label>Slide</label><tag_name>slide</tag_name><type formelement="spinbox"/></widget>
</xdma>
)"));
    auto editor = editorOn(path);
    QSignalSpy refreshed(editor.get(), &qEditFields::refreshMain);
    const QString target = folder + QStringLiteral("/saved.cix");
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    QVERIFY(!editor->writeTemplate(target));
    // Fields are counted from 1 in the message, each named by number and caption, shared tags
    // first and missing tags after.
    QCOMPARE(seen, QStringLiteral("Save XML File\nThe template was not saved: every field needs a tag name of its own, "
                                  "which names its value in the metadata files.\n"
                                  "Fields 1 \"Stain\", 3 \"Dye\" and 5 \"Counterstain\" share the tag name "
                                  "\"stain\".\n"
                                  "Fields 2 \"Observer\" and 4 \"Reviewer\" have no tag name.\n"
                                  "Give each of them its own tag name with Edit."));
    // Nothing is written at the target, and no refresh is sent.
    QVERIFY(!QFile::exists(target));
    QCOMPARE(refreshed.count(), 0);

    // Given their own names, it is saved.
    const QStringList names{"", "observer", "dye", "", "counterstain"};
    for (int row = 1; row < names.size(); ++row) {
        if (names.at(row).isEmpty())
            continue;
        editor->rows().at(row).edit->click();
        QPointer<editBox> box = openDialog<editBox>(*editor);
        QVERIFY(box);
        box->tagEdit()->selectAll();
        QTest::keyClicks(box->tagEdit(), names.at(row));
        answerNextMessageBox(QStringLiteral("&Yes"));
        box->okButton()->click();
        QTRY_VERIFY(!box);
    }
    // The save now succeeds with one field still lacking a tag name.
    QVERIFY(editor->writeTemplate(target));
    QCOMPARE(docTags(editor->document()), (QStringList{"stain", "observer", "dye", "", "counterstain", "slide"}));
}

// kinds are the buttons clicked in order. message is the first box Ok brings: a notice when
// something is missing, otherwise the confirmation question. tag is the tag name derived from the
// title.
void TestTemplateEditor::newFieldChecks_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("tag");
    // The Add Field question is worded differently from the edit dialog's.
    const QString ask = QStringLiteral("Are You Sure?\nAre you sure you want to make these changes?");
    QTest::newRow("nothing") << QString() << QList<int>{}
                             << "Select Title and Widget\nYou have not selected a title and a widget." << "";
    QTest::newRow("only a kind") << QString() << QList<int>{2} << "Select Title\nYou have not selected a title." << "";
    QTest::newRow("only a title") << "Dose" << QList<int>{} << "Select Widget\nYou have not selected a widget." << "";
    // Clicking kinds 0, 6 and 2 leaves 2, the last one clicked, as the field's kind.
    QTest::newRow("title and kinds, the last counts") << "Dose" << QList<int>{0, 6, 2} << ask << "dose";
    QTest::newRow("a caption taken already") << "Twin" << QList<int>{7} << ask << "twin";
    // "twin1" is taken already, so the derived tag gets the suffix "_2".
    QTest::newRow("a tag taken already") << "Twin1" << QList<int>{0} << ask << "twin1_2";
    // Examples of the derived tag: "Färbung (DAPI), 2x" gives "farbung_dapi_2x", "37 °C" gives
    // "field_37_c", and "染色" gives "field".
    QTest::newRow("accents and signs") << "Färbung (DAPI), 2x" << QList<int>{0} << ask << "farbung_dapi_2x";
    QTest::newRow("no letters") << "37 °C" << QList<int>{0} << ask << "field_37_c";
    QTest::newRow("nothing usable") << "染色" << QList<int>{0} << ask << "field";
}

// First presses Ok and checks the first box. Declining leaves the dialog open and the document
// unchanged. A complete entry is then accepted, and the new widget must be the only change.
void TestTemplateEditor::newFieldChecks()
{
    QFETCH(QString, title);
    QFETCH(QList<int>, kinds);
    QFETCH(QString, message);
    QFETCH(QString, tag);
    auto editor = editorOn(m_twins);
    const QByteArray before = templateXml(editor->document());
    editor->addField();
    QPointer<newField> dialog = openDialog<newField>(*editor);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Field"));
    if (!title.isEmpty())
        typeTitle(dialog, title);
    for (int kind : std::as_const(kinds))
        dialog->kindButton(kind)->click();

    // A title and at least one kind are both needed before the confirmation question comes.
    const bool complete = !title.isEmpty() && !kinds.isEmpty();
    QString seen;
    // Complete entries are declined the first time, so both outcomes are checked on one dialog.
    answerNextMessageBox(complete ? QStringLiteral("&No") : QStringLiteral("OK"), &seen);
    dialog->okButton()->click();
    QCOMPARE(seen, message);
    QVERIFY(dialog->isVisible());
    QCOMPARE(templateXml(editor->document()), before);
    if (!complete)
        return;

    answerNextMessageBox(QStringLiteral("&Yes"));
    dialog->okButton()->click();
    QTRY_VERIFY(!dialog);
    QDomElement root = editor->document().documentElement();
    const QDomElement added = root.lastChildElement();
    QCOMPARE(added.tagName(), QStringLiteral("widget"));
    // The new widget holds exactly its label, tag_name and type.
    QCOMPARE(added.childNodes().count(), 3);
    QCOMPARE(childText(added, "label"), title);
    QCOMPARE(childText(added, "tag_name"), tag);
    QCOMPARE(added.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")),
             QString::fromLatin1(editorKinds()[kinds.last()]->name));
    QCOMPARE(editor->rows().size(), 4);
    QCOMPARE(editor->rows().last().caption->text(), title);
    // The new row's frame has line width 1, the last row's expected look after adding.
    QCOMPARE(editor->rows().last().frame->lineWidth(), 1);
    // Everything else of the document is as it was.
    root.removeChild(added);
    QCOMPARE(templateXml(editor->document()), before);
}

// Where the template's defaults are seen, the date kinds say that they
// hold the current moment, and that an image without a date keeps it.
void TestTemplateEditor::dateRowsSayTheyHaveNoDefault()
{
    // Only the three date kinds get a note row; the bundled template has two of them.
    auto editor = editorOn(QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix")));
    int dated = 0;
    for (const EditorRow &row : editor->rows()) {
        const bool moment = row.kind == QLatin1String("datetimeedit") || row.kind == QLatin1String("dateedit")
            || row.kind == QLatin1String("timeedit");
        // A note exists on exactly the rows of a date kind.
        QCOMPARE(row.note != nullptr, moment);
        if (moment) {
            ++dated;
            QVERIFY(row.note->text().contains(QStringLiteral("the current moment")));
            QVERIFY(row.note->text().contains(QStringLiteral("an image that records no date")));
        }
    }
    QCOMPARE(dated, 2);
}

// Saves screenshots of the editor, of all rows, of the edit dialog and of the Add Field dialog.
void TestTemplateEditor::screenshots()
{
    auto editor = editorOn(QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/histology.cix")));
    editor->resize(600, 760);
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    // The short wait lets the selected row's frame be painted before the grab.
    editor->selectRow(2);
    QTest::qWait(50);
    QVERIFY(editor->grab().save(outPath(QStringLiteral("template-editor.png"))));
    // Every row at once, for a look at each kind's preview.
    QVERIFY(editor->findChild<QScrollArea *>()->widget()->grab().save(outPath(QStringLiteral("template-editor-rows.png"))));

    // The edit dialog opens for row 2 and is closed after its grab, so only the Add Field dialog
    // is open for the last shot.
    editor->notifyEdit(2);
    editBox *box = openDialog<editBox>(*editor);
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY(box->grab().save(outPath(QStringLiteral("edit-box.png"))));
    box->close();

    editor->addField();
    newField *dialog = openDialog<newField>(*editor);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(dialog->grab().save(outPath(QStringLiteral("new-field.png"))));
}

// The test program's main is generated from this class.
QUILLARY_APP_TEST_MAIN(TestTemplateEditor)
#include "tst_templateeditor.moc"
