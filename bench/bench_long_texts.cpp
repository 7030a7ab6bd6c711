// Windows that show a text of a megabyte and more by its beginning, each
// against the same window with short texts: the template editor on a
// template whose combo box entry and spin box suffix are a megabyte and a
// text edit's initial text 2 MB; the form built from a template entry of a
// megabyte and filled from a sidecar value of 4 MB; the notebook's tag view
// on a description of 990 kB; the server-settings question on a value of
// 4 MB; the annotation table's window on a cell of one unbroken word of a
// million characters. Each built, shown and painted within 2 s of CPU. Laid
// out whole, each took from seconds to minutes. And a document of 999,998
// bare points one a line, read, one point added and written back in its own
// layout.
// And a key typed in the form's line field and text field holding one
// unbroken word of 1,000,000 characters (shown by its beginning, read-only),
// a line at the bound of what an edit lays out (32,767, editable) and a
// text of 1 MiB in short lines, each against the same field with a short
// value.
#include "bench_cases.h"
#include "benchquestions.h"
#include "benchsupport.h"

#include "formcontroller.h"
#include "gobject.h"
#include "gobjectxml.h"
#include "mainwindow.h"
#include "networkconfig.h"
#include "qeditfields.h"
#include "qimagethumbmeta.h"
#include "qtorprinter.h"
#include "treemodel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr double kTargetSeconds = 2.0;
constexpr double kPointsTargetSeconds = 5.0;
constexpr int kPoints = 999998;

QString scratchPath(const QString &name)
{
    const QString folder = QString::fromStdString((tempFolder() / "long-texts").string());
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("long texts: cannot write " + path.toStdString());
}

// A text of `length` characters beginning with `start`, or `start` alone.
QString text(bool isLong, const QString &start, qsizetype length)
{
    return isLong ? start + QString(length, QLatin1Char('x')) : start;
}

QString templateOf(const QString &widgets)
{
    return QStringLiteral("<?xml version=\"1.0\"?><xdma version=\"1.0\"><config type=\"long\" version=\"1.0\"/>") + widgets +
           QStringLiteral("</xdma>");
}

// The template editor's template: an entry, a suffix and an initial text.
QString editorTemplate(bool isLong)
{
    const QString path = scratchPath(isLong ? QStringLiteral("editor-long.cix") : QStringLiteral("editor-short.cix"));
    const QString caption = text(isLong, QStringLiteral("Long caption "), 1000000);
    const QString initial = QStringLiteral("<p>") + text(isLong, QStringLiteral("i"), 2 << 20) + QStringLiteral("</p>");
    writeFile(path, templateOf(QStringLiteral("<widget><label>Stain</label><tag_name>stain</tag_name><type formelement=\"combobox\">"
                                              "<type_conf><item value=\"1\">%1</item><item>short</item></type_conf></type></widget>"
                                              "<widget><label>Count</label><tag_name>count</tag_name><type formelement=\"spinbox\">"
                                              "<type_conf><suffix>%1</suffix></type_conf></type></widget>"
                                              "<widget><label>Notes</label><tag_name>notes</tag_name><type formelement=\"textedit\">"
                                              "<value>%2</value></type></widget>")
                                   .arg(caption, initial.toHtmlEscaped()))
                        .toUtf8());
    return path;
}

void openEditor(bool isLong)
{
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Quillary"))
        .setValue(QStringLiteral("Configs/Last Config File"), editorTemplate(isLong));
    auto *editor = new qEditFields;
    editor->resize(900, 600);
    editor->show();
    QCoreApplication::processEvents();
    const bool shown = editor->rows().size() == 3 && !editor->grab().isNull();
    editor->close();
    delete editor;
    if (!shown)
        throw std::runtime_error("long texts: the editor did not show its three rows");
}

// A form of one field "f" of the kind given, shown and painted.
struct ShownForm {
    explicit ShownForm(const QString &inside, const QString &name)
        : controller(&widget, false)
    {
        const QString path = scratchPath(name);
        writeFile(path, templateOf(QStringLiteral("<widget><label>F</label><tag_name>f</tag_name>") + inside +
                                   QStringLiteral("</widget>"))
                            .toUtf8());
        if (!controller.loadTemplate(path))
            throw std::runtime_error("long texts: the form was not built");
        widget.resize(800, 600);
        widget.show();
    }
    void paint()
    {
        QCoreApplication::processEvents();
        if (widget.grab().isNull())
            throw std::runtime_error("long texts: the form was not painted");
    }
    QWidget widget;
    FormController controller;
};

void buildFormWithEntry(bool isLong)
{
    const QString entry = text(isLong, QStringLiteral("Long caption "), 1000000);
    ShownForm form(QStringLiteral("<value>%1</value><type formelement=\"combobox\"><type_conf><item value=\"7\">%1</item>"
                                  "<item>short</item></type_conf></type>")
                       .arg(entry),
                   isLong ? QStringLiteral("entry-long.cix") : QStringLiteral("entry-short.cix"));
    form.paint();
}

// The image whose sidecar holds the text edit's value, written once.
QString sidecarImage(bool isLong)
{
    const QString image = scratchPath(isLong ? QStringLiteral("long.tif") : QStringLiteral("short.tif"));
    const QString sidecar = image + QStringLiteral(".qix");
    if (!QFile::exists(sidecar))
        writeFile(sidecar, (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdma_data>"
                                           "<config type=\"long\" version=\"1.0\" filename=\"values.cix\"/>"
                                           "<item type=\"x\"><name>f</name><value><![CDATA[") +
                            text(isLong, QStringLiteral("Findings "), 4 << 20) +
                            QStringLiteral("]]></value></item></xdma_data>"))
                               .toUtf8());
    return image;
}

void fillFormFromSidecar(bool isLong)
{
    const QString image = sidecarImage(isLong);
    ShownForm form(QStringLiteral("<type formelement=\"textedit\"/>"), QStringLiteral("values.cix"));
    form.paint();
    if (!form.controller.loadSidecar(image, true))
        throw std::runtime_error("long texts: the sidecar was not read");
    form.paint();
}

void showTagView(bool isLong)
{
    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("custom/Image Description"),
                text(isLong, QStringLiteral("Quillary test description\r\nsecond line\n"), 990000));
    MainWindow window;
    window.show();
    window.showImageMetadata(meta);
    QCoreApplication::processEvents();
    if (window.grab().isNull())
        throw std::runtime_error("long texts: the window was not painted");
}

// The question on importing a user name, answered Yes once painted.
void askImport(bool isLong)
{
    const QString file = scratchPath(isLong ? QStringLiteral("long.orvanikconfig") : QStringLiteral("short.orvanikconfig"));
    if (!QFile::exists(file))
        writeFile(file, QStringLiteral("<?xml version=\"1.0\"?><config><tag name=\"ome\"><tag name=\"UserName\" value=\"%1\"/>"
                                       "</tag></config>")
                            .arg(text(isLong, QStringLiteral("alice"), 4 << 20))
                            .toUtf8());
    bool asked = false;
    // Looks for the question until it opens; gone with this call.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        asked = !box->grab().isNull();
        pressRole(*box, QMessageBox::YesRole);
    });
    poll.start(0);
    if (!NetworkConfig::importServerConfig(file) || !asked)
        throw std::runtime_error("long texts: the question was not asked and answered");
}

// The annotation table's window on two images, one whose cell is a word of
// a million characters, shown and painted, then closed.
void showTableWindow(bool isLong)
{
    const AnnotationTable table{{QStringLiteral("Image"), QStringLiteral("Sequence")},
                                {{QStringLiteral("cell1.tif"), isLong ? QStringLiteral("ACGT").repeated(250000) : QStringLiteral("ACGT")},
                                 {QStringLiteral("cell2.tif"), QStringLiteral("ACGT")}}};
    QKelPrinterPreviewWidget window;
    window.setTable(table);
    window.resize(900, 600);
    window.show();
    QCoreApplication::processEvents();
    if (window.grab().isNull())
        throw std::runtime_error("long texts: the table's window was not painted");
}

void addPair(const std::string &name, const std::string &title, void (*run)(bool))
{
    const std::string longCase = "long-texts/" + name, shortCase = longCase + "-short";
    for (const bool isLong : {true, false}) {
        addCase(isLong ? longCase : shortCase, [run, isLong](benchmark::State &state) {
            ensureApplication();
            run(isLong);
            for (auto _ : state)
                run(isLong);
        });
    }
    addComparison({title + " (< 2 s), the same with short texts beside", longCase, shortCase, Goal::WithinSeconds,
                   kTargetSeconds});
}

// Keys typed in a form's only field, the field painted after each: what
// typing costs the user.
struct KeyedField {
    KeyedField(const QString &type, const QString &value)
        : form(type, QStringLiteral("keyed.cix"))
    {
        FormValues values = form.controller.values();
        values.setValue(0, value);
        form.controller.setValues(values);
        form.paint();
        input = form.controller.fields()->at(0).widget;
        input->setFocus();
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_End);
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString())
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(input, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(input, &up);
    }
    // The last character taken out and an x typed in its place (a field at
    // its most takes no more); whether the x reached the value.
    bool type()
    {
        press(Qt::Key_Backspace);
        input->repaint();
        press(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        input->repaint();
        return form.controller.values().text(0).endsWith(QLatin1Char('x'));
    }
    ShownForm form;
    QWidget *input = nullptr;
};

void addKeyCase(const std::string &name, const QString &type, const QString &value)
{
    const std::string id = "long-texts/" + name;
    addCase(id, [id, type, value](benchmark::State &state) {
        ensureApplication();
        KeyedField field(type, value);
        bool typed = false;
        for (auto _ : state)
            typed = field.type();
        setCheck(id, std::to_string(value.size()) + (typed ? " characters, edited" : " characters, read-only"));
    });
}

QString pointsOneALine()
{
    static const QString text = [] {
        QString bare = QStringLiteral("<!DOCTYPE qom>\n<qom>\n");
        bare.reserve(qsizetype(kPoints) * 60);
        for (int i = 0; i < kPoints; ++i)
            bare += QStringLiteral("<gobject type=\"point\"><vertex x=\"%1\" y=\"%2\"/></gobject>\n").arg(i % 4096).arg(i / 4096);
        bare += QStringLiteral("</qom>\n");
        return bare;
    }();
    return text;
}

} // namespace

void registerLongTextCases()
{
    addPair("template-editor", "template editor on a 1 MB entry and suffix and a 2 MB initial text", openEditor);
    addPair("form-template-entry", "form built from a template entry of 1 MB", buildFormWithEntry);
    addPair("form-sidecar-value", "form filled from a sidecar's text edit value of 4 MB", fillFormFromSidecar);
    addPair("tag-view", "notebook's tag view on a description of 990 kB", showTagView);
    addPair("import-question", "server-settings question on a user name of 4 MB", askImport);
    addPair("table-window", "annotation table's window on a cell of one word of 1,000,000 characters", showTableWindow);

    const QString line = QStringLiteral(R"(<type formelement="lineedit"/>)");
    const QString text = QStringLiteral(R"(<type formelement="textedit"/>)");
    const QString word(1000000, QLatin1Char('A'));
    const QString sentence = QStringLiteral("Nuclei enlarged, chromatin condensed near the envelope.\n");
    QString lines;
    while (lines.size() + sentence.size() <= (1 << 20))
        lines += sentence;
    addKeyCase("line-field-key-word-1000000", line, word);
    addKeyCase("line-field-key-line-32767", line, QString(32767, QLatin1Char('A')));
    addKeyCase("line-field-key-short", line, QStringLiteral("HeLa plate 3"));
    addKeyCase("text-field-key-word-1000000", text, word);
    addKeyCase("text-field-key-paragraph-32767", text, QString(32767, QLatin1Char('A')));
    addKeyCase("text-field-key-lines-1MiB", text, lines);
    addKeyCase("text-field-key-short", text, QStringLiteral("Nuclei enlarged."));
    // Each repetition takes out a key and types one, each painted.
    const auto keys = [](const std::string &field, const std::string &holding, double target) {
        char bound[16];
        std::snprintf(bound, sizeof bound, "%g", target);
        return "two keys in the form's " + field + " field holding " + holding + " (< " + bound +
               " s), a short value beside";
    };
    addComparison({keys("line", "one word of 1,000,000 characters", 0.05), "long-texts/line-field-key-word-1000000",
                   "long-texts/line-field-key-short", Goal::WithinSeconds, 0.05});
    addComparison({keys("line", "32,767 characters, the most it edits", 0.1), "long-texts/line-field-key-line-32767",
                   "long-texts/line-field-key-short", Goal::WithinSeconds, 0.1});
    addComparison({keys("text", "one word of 1,000,000 characters", 0.05), "long-texts/text-field-key-word-1000000",
                   "long-texts/text-field-key-short", Goal::WithinSeconds, 0.05});
    addComparison({keys("text", "a paragraph of 32,767 characters, the most it edits", 0.1),
                   "long-texts/text-field-key-paragraph-32767", "long-texts/text-field-key-short", Goal::WithinSeconds,
                   0.1});
    addComparison({keys("text", "1 MiB in short lines", 0.1), "long-texts/text-field-key-lines-1MiB",
                   "long-texts/text-field-key-short", Goal::WithinSeconds, 0.1});

    // The text grows by the point alone, in the separators it had.
    const std::string points = "long-texts/points-999998-one-a-line-grown-by-one";
    addCase(points, [points](benchmark::State &state) {
        const QString &bare = pointsOneALine();
        for (auto _ : state) {
            TreeModel model;
            if (!model.fromXml(bare, TreeModel::Document::Gobjects))
                throw std::runtime_error("long texts: the points were refused: " + model.errorString().toStdString());
            Gobject added(GobjectKind::Point);
            added.setPosition({7, 8});
            model.appendGobjects({}, {added});
            const QString saved = model.toXml();
            const qint64 size = gobjectxml::utf8Size(saved);
            setCheck(points, std::to_string(size / 1000000) + " MB, " + std::to_string(size - gobjectxml::utf8Size(bare)) +
                                 " bytes more" + (size <= gobjectxml::kMaxDocumentBytes ? "" : ", beyond the viewer's limit"));
        }
    });
    addComparison({"999,998 bare points one a line read, one added, written back in their layout (< 5 s)", points,
                   "viewer/annotations-points-1000k/xml-parse", Goal::WithinSeconds, kPointsTargetSeconds});
}

} // namespace bench
