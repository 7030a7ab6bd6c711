// The annotation table of a plate screen (1,000 to 10,000 images, the
// bundled template's fields, short values), as its user meets it: the
// table's window opened and painted, the window resized and painted, and
// the window's first Print, to a PDF, of 10,000 rows. CPU time of the
// process for each step alone; the offscreen platform, as the notebook's
// other rows.
#include "bench_cases.h"
#include "benchsupport.h"

#include "annotationtableview.h"
#include "qtorprinter.h"

#include <QApplication>
#include <QClipboard>
#include <QPrinter>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr int kPlates[] = {1000, 3000, 10000};

// The bundled template's columns, each image's values as a plate's are:
// names and numbers, a short sample line, the graphics field's empty
// document.
AnnotationTable plateTable(int images)
{
    AnnotationTable table{{"File name", "Acquired", "Microscope", "Objective", "Pixel size", "Channels", "Sample",
                           "Prepared", "Attachments", "Annotations"},
                          {},
                          {false, false, false, false, false, false, false, false, false, true}};
    table.rows.reserve(images);
    for (int i = 0; i < images; ++i) {
        const QString well = QStringLiteral("%1%2").arg(QChar(u'A' + i / 24 % 16)).arg(i % 24 + 1, 2, 10, QLatin1Char('0'));
        table.rows << QStringList{QStringLiteral("plate3_%1_s%2_w1.tif").arg(well).arg(i / 384 + 1),
                                  QStringLiteral("2026-12-17T14:%1:05").arg(i % 60, 2, 10, QLatin1Char('0')),
                                  QStringLiteral("Widefield fluorescence"),
                                  QStringLiteral("40"),
                                  QStringLiteral("0.1625"),
                                  QStringLiteral("3"),
                                  QStringLiteral("HeLa, nocodazole %1 nM").arg(i % 12 * 25),
                                  QStringLiteral("2026-12-16"),
                                  QString(),
                                  QStringLiteral("<qom environment=\"general\"/>")};
    }
    return table;
}

// The image's name and one short value a row.
AnnotationTable twoColumnTable(int images)
{
    AnnotationTable table{{"Image", "Finding"}, {}};
    table.rows.reserve(images);
    for (int i = 0; i < images; ++i)
        table.rows << QStringList{QStringLiteral("cell%1.tif").arg(i + 1, 5, 10, QLatin1Char('0')),
                                  i % 7 ? QStringLiteral("Clear.") : QStringLiteral("Nuclei enlarged.")};
    return table;
}

// Tables by rows; a negative count for the two-column table.
const AnnotationTable &plate(int images)
{
    static std::map<int, AnnotationTable> tables;
    auto found = tables.find(images);
    if (found == tables.end())
        found = tables.emplace(images, images < 0 ? twoColumnTable(-images) : plateTable(images)).first;
    return found->second;
}

// The window as the print command opens it: the table given, shown at the
// size of a notebook's window, painted.
std::unique_ptr<QKelPrinterPreviewWidget> openWindow(int images)
{
    auto window = std::make_unique<QKelPrinterPreviewWidget>();
    window->setTable(plate(images));
    window->resize(1200, 800);
    window->show();
    QCoreApplication::processEvents();
    if (window->grab().isNull())
        throw std::runtime_error("plate table: the window was not painted");
    return window;
}

void closeWindow(std::unique_ptr<QKelPrinterPreviewWidget> window)
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string rowsName(int images)
{
    return std::to_string(images) + "-rows";
}

} // namespace

void registerPlateTableCases()
{
    for (const int images : kPlates) {
        const std::string open = "plate-table/window-open/" + rowsName(images);
        const std::string resize = "plate-table/window-resize/" + rowsName(images);
        addManualWallCase(open, [=](benchmark::State &state) {
            ensureApplication();
            plate(images);
            for (auto _ : state) {
                const double start = processCpuSeconds();
                auto window = openWindow(images);
                state.SetIterationTime(processCpuSeconds() - start);
                closeWindow(std::move(window));
            }
        });
        // The window's edge dragged: each step a width of its own, painted.
        addManualWallCase(resize, [=](benchmark::State &state) {
            ensureApplication();
            auto window = openWindow(images);
            int step = 0;
            for (auto _ : state) {
                const double start = processCpuSeconds();
                window->resize(++step % 2 ? 1000 : 1200, 800);
                QCoreApplication::processEvents();
                if (window->grab().isNull()) {
                    state.SkipWithError("the window was not painted");
                    return;
                }
                state.SetIterationTime(processCpuSeconds() - start);
            }
            closeWindow(std::move(window));
        });
    }
    const std::string open1000 = "plate-table/window-open/" + rowsName(1000);
    const std::string resize1000 = "plate-table/window-resize/" + rowsName(1000);
    for (const int images : kPlates) {
        const std::string n = std::to_string(images);
        const std::string open = "plate-table/window-open/" + rowsName(images);
        const std::string resize = "plate-table/window-resize/" + rowsName(images);
        addComparison({"plate table's window of " + n + " short rows opened and painted (< 2 s), 1,000 rows beside",
                       open, open1000, Goal::WithinSeconds, 2});
        addComparison({"plate table's window of " + n + " short rows resized and painted (< 0.1 s), 1,000 rows beside",
                       resize, resize1000, Goal::WithinSeconds, 0.1});
    }

    // The first Print of a window just opened: the page turned as the
    // table needs, every page laid out and painted into a PDF; the
    // bundled template's ten columns, and the image's name and one short
    // value.
    const std::string print = "plate-table/first-print/" + rowsName(10000);
    const std::string printTwo = print + "-2-columns";
    for (const int images : {10000, -10000}) {
        addManualWallCase(images < 0 ? printTwo : print, [=](benchmark::State &state) {
            ensureApplication();
            static QTemporaryDir scratch;
            const QString pdf = scratch.filePath(QStringLiteral("plate.pdf"));
            for (auto _ : state) {
                auto window = openWindow(images);
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(pdf);
                const double start = processCpuSeconds();
                window->turnPage(&printer);
                if (!window->printTo(&printer)) {
                    state.SkipWithError("the table was not printed");
                    return;
                }
                state.SetIterationTime(processCpuSeconds() - start);
                closeWindow(std::move(window));
            }
        });
    }
    // Ctrl+A, then Ctrl+C, on a window of 100,000 rows just opened: every
    // cell's text put on the clipboard as a spreadsheet copies it.
    const std::string copyAll = "plate-table/copy-all/" + rowsName(100000);
    addManualWallCase(copyAll, [=](benchmark::State &state) {
        ensureApplication();
        auto window = openWindow(100000);
        for (auto _ : state) {
            QGuiApplication::clipboard()->clear();
            const double start = processCpuSeconds();
            window->view()->selectAll();
            window->view()->copy();
            state.SetIterationTime(processCpuSeconds() - start);
            if (QGuiApplication::clipboard()->text().count(u'\n') != 100000) {
                state.SkipWithError("the copy did not hold every row");
                return;
            }
        }
        closeWindow(std::move(window));
    });
    addComparison({"plate table's window of 100,000 short rows: Ctrl+A, Ctrl+C (< 0.5 s; froze it 2-3 s)", copyAll,
                   copyAll, Goal::WithinSeconds, 0.5});

    // The round before the page was laid out both ways: 0.79 s for two
    // columns (CPU, as the issue measured it); 3.67 s for the ten columns
    // (the same code built into this bench, this machine at load 15, five
    // repetitions; 0.96 s for the two columns in that run).
    addComparison({"plate table's first Print of 10,000 short rows in 10 columns to PDF (< 3.67 s, the round before's)",
                   print, print, Goal::WithinSeconds, 3.67});
    addComparison({"plate table's first Print of 10,000 short rows in 2 columns to PDF (< 0.79 s, the round before's)",
                   printTwo, printTwo, Goal::WithinSeconds, 0.79});
}

} // namespace bench
