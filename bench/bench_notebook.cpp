// The notebook: building the form of a large template, opening the template
// editor on it, printing the annotation table of a day's findings to PDF,
// and a batch save of the sidecars of many small images against
// plain QSaveFile writes of the same bytes, by CPU time in this process and
// by the clock in fresh ones. Runs on the offscreen platform, with the
// user's settings redirected into a temporary folder.
#include "bench_cases.h"
#include "benchquestions.h"
#include "benchsupport.h"

#include "batchsavecommand.h"
#include "mainwindow.h"
#include "qeditfields.h"
#include "formcontroller.h"
#include "qtorxmldata.h"
#include "tablereport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QImage>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

// Images a batch save replaces the sidecars of; the per-file cost should
// not grow with the folder.
constexpr int kBatchSizes[] = {250, 1000, 2000};
// Files a second a batch save must replace at least.
constexpr double kBatchFilesPerSecond = 150;

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A template of `fields` rows, the kinds taking turns.
QString wideTemplate(int fields)
{
    static const char *const kinds[] = {"lineedit", "spinbox", "doublespinbox", "combobox", "textedit", "dateedit"};
    QByteArray text = "<?xml version=\"1.0\"?>\n<xdma version=\"1.0\">\n"
                      "  <config type=\"wide\" version=\"1.0\" description=\"bench\"/>\n"
                      "  <widget><label>Name</label><tag_name>FileName</tag_name><value/>"
                      "<type formelement=\"lineedit\"/></widget>\n";
    for (int i = 1; i < fields; ++i) {
        text += QStringLiteral("  <widget><label>Field %1</label><tag_name>f%1</tag_name><value>%1</value>"
                               "<type formelement=\"%2\"><type_conf><item value=\"a\">A</item></type_conf></type>"
                               "</widget>\n")
                    .arg(i)
                    .arg(QLatin1String(kinds[i % 6]))
                    .toUtf8();
    }
    text += "</xdma>\n";
    const QString path = scratch().filePath(QStringLiteral("wide%1.cix").arg(fields));
    writeFile(path, text);
    return path;
}

// The form's widget, shown in a scroll area as in the window.
QWidget *shownFormArea(QScrollArea &area)
{
    auto *form = new QWidget;
    area.setWidgetResizable(true);
    area.setWidget(form);
    area.resize(800, 600);
    area.show();
    return form;
}

void addFormCase(const std::string &name, int fields)
{
    addCase(name, [fields](benchmark::State &state) {
        ensureApplication();
        const QString path = wideTemplate(fields);
        QScrollArea area;
        FormController controller(shownFormArea(area), false);
        // Every timed build replaces a form of as many fields, as loading
        // another template does: the first would have none to take away,
        // and the sizes would not be timed alike.
        controller.loadTemplate(path);
        QCoreApplication::processEvents();
        for (auto _ : state) {
            if (!controller.loadTemplate(path) || controller.fields()->size() != fields) {
                state.SkipWithError("the form was not built");
                return;
            }
            // As the window's event loop would between two templates: what
            // the form posted is handled, the old form's widgets deleted.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    });
}

// The same template loaded again and again, as a user switching back to it:
// the CPU time of builds 23 to 25 (`late`) and of builds 2 to 4 of the same
// run (`early`), medians, each build followed by what the event loop does
// between two templates.
void addReloadCase(const std::string &late, const std::string &early, int fields)
{
    addManualWallCase(late, [=](benchmark::State &state) {
        ensureApplication();
        const QString path = wideTemplate(fields);
        for (auto _ : state) {
            QScrollArea area;
            FormController controller(shownFormArea(area), false);
            std::vector<double> times;
            for (int load = 1; load <= 25; ++load) {
                const double start = processCpuSeconds();
                if (!controller.loadTemplate(path) || controller.fields()->size() != fields) {
                    state.SkipWithError("the form was not built");
                    return;
                }
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                times.push_back(processCpuSeconds() - start);
            }
            const auto middle = [](std::vector<double> three) {
                std::sort(three.begin(), three.end());
                return three[1];
            };
            state.SetIterationTime(middle({times.end() - 3, times.end()}));
            addSeconds(early, middle({times.begin() + 1, times.begin() + 4}), late);
        }
    });
}

// The editor as the notebook opens it on its template: built, shown and its
// events handled, until it answers the user.
void addEditorCase(const std::string &name, int fields)
{
    addCase(name, [fields](benchmark::State &state) {
        ensureApplication();
        const QString path = wideTemplate(fields);
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Quillary"))
            .setValue(QStringLiteral("Configs/Last Config File"), path);
        for (auto _ : state) {
            auto *editor = new qEditFields;
            editor->resize(600, 800);
            editor->show();
            QCoreApplication::processEvents();
            if (editor->rows().size() != fields) {
                state.SkipWithError("the editor did not show every field");
                return;
            }
            // Closing frees it, as the user's Close does.
            editor->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    });
}

// Findings of `length` characters, a line break every three sentences
// when `lines`, as a lab writes them.
QString findings(int image, int length, bool lines)
{
    QString text;
    for (int sentence = 1; text.size() < length; ++sentence)
        text += QStringLiteral("Cell %1 region %2: nucleus irregular, envelope intact, stained.")
                    .arg(image)
                    .arg(sentence) +
                (lines && sentence % 3 == 0 ? u'\n' : u' ');
    text.truncate(length);
    return text;
}

// The annotation table of `images` rows of findings printed to a PDF, as
// the preview's Print does: the page turned to fit, then every page laid
// out and painted.
void addReportCase(const std::string &name, int images, int length, bool lines)
{
    addCase(name, [=](benchmark::State &state) {
        ensureApplication();
        QList<QStringList> rows;
        for (int i = 1; i <= images; ++i)
            rows << QStringList{QStringLiteral("cell%1.tif").arg(i), findings(i, length, lines)};
        const QString pdf = scratch().filePath(QStringLiteral("report.pdf"));
        for (auto _ : state) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            TableReport report({QStringLiteral("Image"), QStringLiteral("Findings")}, rows);
            report.fitOrientation(&printer);
            if (!report.print(&printer) || report.pageCount() < 1) {
                state.SkipWithError("the report was not printed");
                return;
            }
        }
    });
}

// The same findings in a table of a lab's 13 fields, as the bundled
// template's print of a day's work has them: names, numbers and dates beside
// the findings.
void addWideReportCase(const std::string &name, int images, int length)
{
    addCase(name, [=](benchmark::State &state) {
        ensureApplication();
        const QStringList headers{"File name", "Specimen", "Condition", "Treatment", "Channels", "Objective", "Acquired",
                                  "Prepared", "Operator", "Stain", "Findings", "Attachments", "Regions"};
        QList<QStringList> rows;
        for (int i = 1; i <= images; ++i)
            rows << QStringList{QStringLiteral("cell_2026-12-17_nocodazole_40x_%1.tif").arg(i, 3, 10, QLatin1Char('0')),
                                "HeLa cervical", "Condition B", "nocodazole", "3", "40x oil", "2026-12-17T14:03:12",
                                "2026-12-17", "A. Okonkwo", "DAPI, phalloidin", findings(i, length, true),
                                "notes.txt;counts.csv", "<qom environment=\"general\"/>"};
        const QString pdf = scratch().filePath(QStringLiteral("wide-report.pdf"));
        for (auto _ : state) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            TableReport report(headers, rows);
            report.fitOrientation(&printer);
            if (!report.print(&printer) || report.pageCount() < 1) {
                state.SkipWithError("the report was not printed");
                return;
            }
            setCheck(name, std::to_string(report.pageCount()) + " pages in " + std::to_string(report.bands().size()) +
                               " bands");
        }
    });
}

QString imageName(int i)
{
    return QStringLiteral("/cell%1.png").arg(i, 5, 10, QLatin1Char('0'));
}

// A folder of `count` small images, made once.
QString batchFolder(int count)
{
    const QString folder = scratch().filePath(QStringLiteral("batch-%1").arg(count));
    if (QDir(folder).exists())
        return folder;
    QDir().mkpath(folder);
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(128);
    for (int i = 0; i < count; ++i) {
        if (!image.save(folder + imageName(i)))
            throw std::runtime_error("cannot write the batch images");
    }
    return folder;
}

// Presses the batch save's proceeding answer ("&Save") as soon as its
// question opens.
void answerSave()
{
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return answerSave();
        pressRole(*box, QMessageBox::AcceptRole);
    });
}

// A window open on the folder of `count` images with the template of 8
// fields, every image selected; null when it could not be made so.
std::unique_ptr<MainWindow> windowOnBatch(const QString &folder, int count)
{
    // The window opens its tree on the folder it read last.
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Quillary"))
        .setValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!window->loadTemplateFile(wideTemplate(8), true))
        return nullptr;
    auto *tree = window->findChild<QTreeView *>();
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    QElapsedTimer listing;
    listing.start();
    while (model->rowCount(tree->rootIndex()) < count) {
        if (tree->rootIndex() != model->index(folder) || listing.elapsed() > 300000)
            return nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    tree->setCurrentIndex(model->index(folder + imageName(0)));
    tree->selectAll();
    return window->selectedFiles().size() == count ? std::move(window) : nullptr;
}

void runBatch(MainWindow &window)
{
    answerSave();
    window.findChild<BatchSaveCommand *>()->run();
}

// The window's batch save over `count` images whose sidecars are there
// already (written by one batch before the timing), as a user saves again.
void batchSave(benchmark::State &state, int count)
{
    ensureApplication();
    const QString folder = batchFolder(count);
    const std::unique_ptr<MainWindow> window = windowOnBatch(folder, count);
    if (!window) {
        state.SkipWithError("the window did not open on the images");
        return;
    }
    runBatch(*window);
    for (auto _ : state)
        runBatch(*window);
    const QString last = folder + imageName(count - 1) + QStringLiteral(".qix");
    if (window->selectedFiles().size() != count || !QFile::exists(last))
        state.SkipWithError("the batch did not save every image");
}

double clockSeconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The seconds by the clock a fresh process of this program printed.
double freshSeconds(const std::string &mode, const QString &folder, int count)
{
    std::string text;
    childCpuSeconds({"/proc/self/exe", mode + folder.toStdString(), std::to_string(count)}, &text);
    const double seconds = std::atof(text.c_str());
    if (seconds <= 0)
        throw std::runtime_error("batch save by the clock: the fresh process gave: " + text);
    return seconds;
}

// QSaveFile writing the same bytes over as many files.
void plainSaves(benchmark::State &state, int count)
{
    const QString folder = batchFolder(count);
    QFile sample(folder + imageName(0) + QStringLiteral(".qix"));
    if (!sample.open(QIODevice::ReadOnly)) {
        state.SkipWithError("run the batch save first");
        return;
    }
    const QByteArray bytes = sample.readAll();
    const QString out = scratch().filePath(QStringLiteral("plain-%1").arg(count));
    QDir().mkpath(out);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            QSaveFile file(out + imageName(i) + QStringLiteral(".qix"));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                state.SkipWithError("a plain save failed");
                return;
            }
        }
    }
}

// Where the fresh QSaveFile writes go: beside the batch's folder, as many
// sidecars as the batch's, there already (the first run made them), so each
// write replaces one.
QString plainFolder(const QString &batch)
{
    const QString folder = batch + QStringLiteral("-qsavefiles");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

int freshBatchSaveChild(const std::string &folder, int count)
{
    ensureApplication();
    // Never destroyed: the process ends here.
    MainWindow *window = windowOnBatch(QString::fromStdString(folder), count).release();
    if (!window)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    runBatch(*window);
    const double seconds = clockSeconds(start);
    const QString last = QString::fromStdString(folder) + imageName(count - 1) + QStringLiteral(".qix");
    if (!QFile::exists(last))
        return 3;
    std::printf("%.4f\n", seconds);
    std::fflush(stdout);
    // What this process made for itself goes with it; nothing else is undone.
    scratch().remove();
    std::filesystem::remove_all(tempFolder());
    std::_Exit(0);
}

int freshQSaveFilesChild(const std::string &folder, int count)
{
    QFile sample(QString::fromStdString(folder) + imageName(0) + QStringLiteral(".qix"));
    if (!sample.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = sample.readAll();
    const QString out = plainFolder(QString::fromStdString(folder));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        QSaveFile file(out + imageName(i) + QStringLiteral(".qix"));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return 3;
    }
    std::printf("%.4f\n", clockSeconds(start));
    std::fflush(stdout);
    std::_Exit(0);
}

void registerNotebookCases()
{
    const std::string small = "notebook/form-build/1000-fields", large = "notebook/form-build/10000-fields";
    addFormCase(small, 1000);
    addFormCase(large, 10000);
    addComparison({"form of 10,000 fields against 1,000 (linear: 10)", large, small, Goal::AtMost, 13});

    const std::string early = "notebook/form-reload/1000-fields-builds-2-to-4",
                      late = "notebook/form-reload/1000-fields-builds-23-to-25";
    addReloadCase(late, early, 1000);
    addComparison({"form of 1,000 fields loaded 25 times: builds 23-25 against 2-4 of the same run (CPU time)", late,
                   early, Goal::AtMost, 1.1});

    const std::string editorSmall = "notebook/template-editor/1000-fields",
                      editorLarge = "notebook/template-editor/10000-fields";
    addEditorCase(editorSmall, 1000);
    addEditorCase(editorLarge, 10000);
    addComparison({"template editor on 10,000 fields against 1,000 (linear: 10)", editorLarge, editorSmall,
                   Goal::AtMost, 13});
    // Its rows have about three times the form's widgets.
    addComparison({"template editor on 10,000 fields against the form of 10,000", editorLarge, large, Goal::AtMost, 2});

    // A print's time goes with its text: 2.5 and 10 times the characters.
    const std::string report400 = "notebook/print-report/100-findings-of-400",
                      report1000 = "notebook/print-report/100-findings-of-1000-in-lines",
                      reportMillion = "notebook/print-report/1-finding-of-1000000";
    addReportCase(report400, 100, 400, false);
    addReportCase(report1000, 100, 1000, true);
    addReportCase(reportMillion, 1, 1000000, false);
    addComparison({"printing 100 findings of 1,000 characters against 100 of 400 (linear: 2.5)", report1000, report400,
                   Goal::AtMost, 3.5});
    addComparison({"printing one finding of 1,000,000 characters against 100 of 1,000 (linear: 10)", reportMillion,
                   report1000, Goal::AtMost, 14});
    // Twelve more columns of a few words each measure and wrap little
    // beside the findings.
    const std::string reportWide = "notebook/print-report/100-findings-of-1000-in-13-columns";
    addWideReportCase(reportWide, 100, 1000);
    addComparison({"printing 100 findings of 1,000 characters in 13 columns against 2", reportWide, report1000,
                   Goal::AtMost, 2});

    std::string smallest;
    for (const int count : kBatchSizes) {
        const std::string n = std::to_string(count);
        const std::string batch = "notebook/batch-save/" + n + "-sidecars-replaced",
                          plain = "notebook/batch-save/" + n + "-qsavefiles";
        addCase(batch, [count](benchmark::State &state) { batchSave(state, count); });
        addCase(plain, [count](benchmark::State &state) { plainSaves(state, count); });
        addComparison({"batch save replacing " + n + " sidecars (at least " + std::to_string(int(kBatchFilesPerSecond))
                           + " a second), " + n + " QSaveFile writes beside",
                       batch, plain, Goal::WithinSeconds, count / kBatchFilesPerSecond});
        if (smallest.empty())
            smallest = batch;
        else
            addComparison({"batch save of " + n + " sidecars against " + std::to_string(kBatchSizes[0])
                               + " (the same cost a file: " + std::to_string(count / kBatchSizes[0]) + ")",
                           batch, smallest, Goal::AtMost, 1.25 * count / kBatchSizes[0]});
    }

    // By the clock, which the disk's syncs count in, each in a fresh process:
    // the batch (from the Save of its question until it returns) and, right
    // after it, QSaveFile replacing as many sidecars of the same bytes.
    const int count = kBatchSizes[std::size(kBatchSizes) - 1];
    const std::string n = std::to_string(count);
    const std::string clocked = "notebook/batch-save-clock/" + n + "-sidecars-replaced",
                      plainClocked = "notebook/batch-save-clock/" + n + "-qsavefiles";
    addManualWallCase(clocked, [=](benchmark::State &state) {
        const QString folder = batchFolder(count);
        // The sidecars are there, and QSaveFile's, before the timing.
        if (!QFile::exists(folder + imageName(count - 1) + QStringLiteral(".qix")))
            freshSeconds("--fresh-batch-save=", folder, count);
        freshSeconds("--fresh-qsavefiles=", folder, count);
        for (auto _ : state) {
            state.SetIterationTime(freshSeconds("--fresh-batch-save=", folder, count));
            addSeconds(plainClocked, freshSeconds("--fresh-qsavefiles=", folder, count), clocked);
        }
    });
    Comparison clock{"batch save replacing " + n + " sidecars by the clock, fresh process, against " + n
                         + " QSaveFile writes by the clock beside it",
                     clocked, plainClocked, Goal::AtMost, 1.25};
    clock.hangs = HangsOnLoad;
    addComparison(clock);
}

} // namespace bench
