// What follows the opening of a million point annotations, as a user meets
// it: each step in a fresh process whose viewer window shows the page with
// the points already open (not timed), then the step, with the CPU time
// and the peak memory of the process. Opening itself, Cancel and opening
// again, selecting one point by a click, dragging one, adding one and
// saving, and the notebook's statistics of the image's sidecar: each
// within 5 s of CPU and 1 GB. Then the viewer's close box, the viewer
// opened from the notebook's form on a sidecar another program wrote in
// its own layout: with nothing changed (at most a fifth of the opening's
// CPU, less than 128 MiB more than before), and with one point dragged,
// the question answered Save (within the opening's CPU, at most 880 MiB:
// under 1 GiB with a margin); and the viewer's Reload with nothing changed
// (at most a fifth of the opening's CPU).
#include "bench_cases.h"
#include "benchquestions.h"
#include "benchsupport.h"

#include "annotationstatistics.h"
#include "annotatorcontrolswidget.h"
#include "formcontroller.h"
#include "formvalues.h"
#include "gobjectxml.h"
#include "gview.h"
#include "mainwindow.h"
#include "qgobjstatistics.h"
#include "qvxgrphannotation.h"
#include "scrollImageView.h"
#include "tileviewer.h"
#include "treeitem.h"
#include "treemodel.h"
#include "treeview.h"
#include "vieweractions.h"
#include "wvimagemanager.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr int kPoints = 999999;
constexpr double kTargetSeconds = 5.0;
constexpr int64_t kTargetMiB = 1024;
// The close box with nothing changed: a share of the opening's CPU, and
// MiB the step may add to what the process held before it.
constexpr double kUnchangedShare = 0.2;
constexpr int64_t kUnchangedStepMiB = 128;
// Saving one change to the layer: the process under 1 GiB with a margin.
constexpr int64_t kSavedMiB = 880;
// The reader takes at most 2,000,000 elements: a bare point is two, and the
// point added here (a template's "Marker", red and 3 wide) four. The
// document saved with it is the largest that opens again.
constexpr int kPointsBeforeAdding = 999997;

std::string documentFile(int n)
{
    static std::map<int, std::string> files;
    std::string &file = files[n];
    if (file.empty()) {
        file = (tempFolder() / ("edit-points-" + std::to_string(n) + ".xml")).string();
        QFile out(QString::fromStdString(file));
        if (!out.open(QIODevice::WriteOnly) || out.write(pointDocument(n).toUtf8()) < 0)
            throw std::runtime_error("point edits: cannot write " + file);
    }
    return file;
}

QString templatesFile()
{
    return QStringLiteral(QUILLARY_BENCH_SOURCE "/../cix/gobject_templates.tmpl");
}

// A form of one graphics field and the pixel size, as the notebook builds it.
QString formTemplate()
{
    static const std::string path = [] {
        const std::string file = (tempFolder() / "points.cix").string();
        QFile out(QString::fromStdString(file));
        const QByteArray text = R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="points" version="1.0" description="bench"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Pixel size</label><tag_name>pixel_resolution_x_y</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Annotations</label><tag_name>annotations</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)";
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            throw std::runtime_error("point edits: cannot write " + file);
        return file;
    }();
    return QString::fromStdString(path);
}

QString readText(const std::string &file)
{
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("point edits: cannot read " + file);
    return QString::fromUtf8(in.readAll());
}

// The page's sidecar holding the annotation, written by the form.
void writeSidecar(const QString &page, const QString &annotation)
{
    ensureApplication();
    QWidget widget;
    FormController form(&widget, false);
    if (!form.loadTemplate(formTemplate()))
        throw std::runtime_error("point edits: the form did not build");
    FormValues values = form.blankValues();
    values.setFileName(page);
    values.setValue(values.indexOfTag(QStringLiteral("pixel_resolution_x_y")), QStringLiteral("0.25"));
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), annotation);
    if (!form.saveSidecar(page, values))
        throw std::runtime_error("point edits: the sidecar was not written");
}

// The page's sidecar holding the million points, as the viewer writes them.
void writeSidecar()
{
    static bool written = false;
    if (written)
        return;
    writeSidecar(pointPageFile(), readText(documentFile(kPoints)));
    written = true;
}

// The page again, alone in a folder, for the notebook's rows: its file tree
// lists nothing else, and its sidecar is theirs.
QString notebookPageFile()
{
    static const QString path = [] {
        const std::filesystem::path folder = tempFolder() / "notebook-points";
        std::filesystem::create_directories(folder);
        const std::filesystem::path page = folder / "points-page.tif";
        std::filesystem::copy_file(pointPageFile().toStdString(), page,
                                   std::filesystem::copy_options::overwrite_existing);
        return QString::fromStdString(page.string());
    }();
    return path;
}

// Its sidecar as another program leaves it: the same million points with
// their attributes in single quotes, which this program never writes.
// Written again before every run, since a Save writes it this program's way.
void writeSidecarElsewhere()
{
    static const QString text = readText(documentFile(kPoints)).replace(QLatin1Char('"'), QLatin1Char('\''));
    writeSidecar(notebookPageFile(), text);
}

// The viewer window as the notebook's graphics field shows it, the page
// shown whole; or the one the field opened, to be worked in.
struct EditViewer {
    explicit EditViewer(const QString &page) : page(page), owned(std::make_unique<TileViewer>()), window(*owned)
    {
        window.resize(1600, 1000);
        window.graphicsLayer()->loadTemplates(templatesFile());
        QObject::connect(&window, &TileViewer::dataUpdated, [this](const QString &xml) { handedBack = xml; });
        show();
    }
    explicit EditViewer(TileViewer &opened) : window(opened) {}
    // As the graphics field opens it: the page, the edit schema, the text.
    void show()
    {
        if (!window.showImage(page))
            throw std::runtime_error("point edits: the page did not open");
        window.setEnvironment(QStringLiteral("counting"));
        window.changeZoom(-2, true);
        QCoreApplication::processEvents();
    }
    void open(const QString &text)
    {
        window.setAnnotation(text);
        settle();
    }
    // The event loop as between two of a user's steps: the window painted.
    void settle()
    {
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : window.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        throw std::runtime_error("point edits: no button " + text.toStdString());
    }
    // A tool or template chosen in the tools panel, by type and name.
    void choose(const QString &type, const QString &name = QString())
    {
        AnnotatorControlsWidget *panel = window.annotatorPanel();
        for (int row = 0; row < panel->toolTypes().size(); ++row)
            if (panel->toolTypes().at(row) == type && panel->toolNames().at(row) == name)
                panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
        QCoreApplication::processEvents();
    }
    // The canvas point showing an image point.
    QPointF at(QPointF image)
    {
        const QPointF scroll = window.imageView()->scrollPosition();
        return image * window.imageManager().scale() - QPointF(std::round(scroll.x()), std::round(scroll.y())) +
               QPointF(window.imageView()->centringOffset());
    }
    void mouse(QEvent::Type type, QPointF image, Qt::MouseButtons buttons)
    {
        const QPointF p = at(image);
        QMouseEvent e(type, p, window.imageView()->canvas()->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window.imageView()->canvas(), &e);
        settle();
    }
    void click(QPointF image)
    {
        mouse(QEvent::MouseButtonPress, image, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, image, Qt::NoButton);
    }
    // The first point of the document, where the user clicks.
    QPointF firstPoint() const
    {
        const TreeModel *model = window.graphicsLayer()->gobjectModel();
        return model->itemFromIndex(model->index(0, 0))->gobject().position();
    }

    const QString page;
    std::unique_ptr<TileViewer> owned;
    TileViewer &window;
    QString handedBack;
};

int rowsOf(const TileViewer &window)
{
    return window.graphicsLayer()->gobjectModel()->rowCount();
}

int selectedOf(const TileViewer &window)
{
    return int(window.graphicsLayer()->gobjectModel()->selectedItems().size());
}

// The steps. Each does what the user does and returns, to be run after
// the measurement, what shows that it was done.
using Check = std::function<std::string()>;

Check openStep(EditViewer &v, const QString &text)
{
    v.open(text);
    return [&v] { return std::to_string(rowsOf(v.window)) + " rows"; };
}

Check cancelAndReopenStep(EditViewer &v, const QString &text)
{
    v.button(QStringLiteral("&Cancel"))->click();
    QCoreApplication::processEvents();
    v.show();
    v.open(text);
    return [&v] { return std::to_string(rowsOf(v.window)) + " rows"; };
}

void chooseEditTool(EditViewer &v)
{
    v.choose(AnnotatorControlsWidget::toolLabel(AnnotationTool::Edit));
}

Check selectOneStep(EditViewer &v)
{
    v.click(v.firstPoint());
    return [&v] { return std::to_string(selectedOf(v.window)) + " selected"; };
}

// The point dragged is the one a click selected before (not timed).
void selectForDrag(EditViewer &v)
{
    chooseEditTool(v);
    v.click(v.firstPoint());
}

Check dragOneStep(EditViewer &v)
{
    const QList<TreeItem *> selected = v.window.graphicsLayer()->gobjectModel()->selectedItems();
    if (selected.size() != 1)
        return [n = selected.size()] { return std::to_string(n) + " selected before the drag"; };
    TreeItem *node = selected.first();
    const QPointF from = v.firstPoint(), was = node->gobject().position();
    v.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step)
        v.mouse(QEvent::MouseMove, from + QPointF(8 * step, 4 * step), Qt::LeftButton);
    v.mouse(QEvent::MouseButtonRelease, from + QPointF(80, 40), Qt::NoButton);
    return [&v, node, was] {
        const QPointF moved = node->gobject().position() - was;
        return std::to_string(selectedOf(v.window)) + " selected, moved by (" + std::to_string(int(moved.x())) +
               ", " + std::to_string(int(moved.y())) + ")";
    };
}

Check addOneAndSaveStep(EditViewer &v, const QString &text)
{
    v.choose(QStringLiteral("point"), QStringLiteral("Marker"));
    v.click(QPointF(2047.5, 2047.5));
    v.button(QStringLiteral("&Save"))->click();
    QCoreApplication::processEvents();
    return [&v, &text]() -> std::string {
        if (v.handedBack.isEmpty())
            return "nothing handed back";
        // Read back as the viewer reads a sidecar's text.
        gobjectxml::Document back;
        QString error;
        if (!gobjectxml::read(v.handedBack, v.window.graphicsLayer()->gobjectModel()->pageAxis(),
                              gobjectxml::Reading::Strict, &back, &error))
            return "the saved text is refused: " + error.toStdString();
        const qint64 grown = gobjectxml::utf8Size(v.handedBack) - gobjectxml::utf8Size(text);
        return std::to_string(back.gobjects.size()) + " points read back, " + std::to_string(grown) + " bytes more";
    };
}

Check statisticsStep(std::unique_ptr<QGobjStatistics> &statistics, const QString &page)
{
    QWidget formWidget;
    FormController form(&formWidget, false);
    if (!form.loadTemplate(formTemplate()))
        return [] { return std::string("the form did not build"); };
    statistics = std::make_unique<QGobjStatistics>();
    addImagesToStatistics(form, {page}, *statistics);
    statistics->buildReport();
    statistics->resize(1600, 1000);
    statistics->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(statistics->grab());
    return [&statistics] {
        const TreeModel *model = statistics->model();
        return std::to_string(model->rowCount(model->index(0, 0))) + " points measured";
    };
}

// The notebook on the folder of the page, the page opened, and the viewer
// opened on its sidecar's points by the form's graphics field, as a user
// opens them.
struct NotebookViewer {
    explicit NotebookViewer(const QString &page) : page(page)
    {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Quillary"))
            .setValue(QStringLiteral("Configs/Last Current Working Directory"), QFileInfo(page).path());
        window.resize(1600, 1000);
        window.show();
        if (!window.loadTemplateFile(formTemplate(), true))
            throw std::runtime_error("point edits: the notebook took no template");
        auto *tree = window.findChild<QTreeView *>();
        auto *files = tree ? qobject_cast<QFileSystemModel *>(tree->model()) : nullptr;
        if (!files)
            throw std::runtime_error("point edits: the notebook has no file tree");
        const QDeadlineTimer listed(30000);
        while (!files->index(page).isValid() && !listed.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        tree->setCurrentIndex(files->index(page));
        QCoreApplication::processEvents();
        if (window.shownFile() != page)
            throw std::runtime_error("point edits: the notebook did not open the page");
        auto *field = window.findChild<QVXGrphAnnotation *>();
        if (!field)
            throw std::runtime_error("point edits: the form has no graphics field");
        field->findChild<QPushButton *>()->click();
        viewer = field->viewer();
        if (!viewer || !viewer->isVisible())
            throw std::runtime_error("point edits: the viewer did not open");
        // The templates the program would find beside itself, and the
        // page shown whole, as the viewer rows have them.
        viewer->graphicsLayer()->loadTemplates(templatesFile());
        viewer->setEnvironment(QStringLiteral("counting"));
        viewer->resize(1600, 1000);
        QCoreApplication::processEvents();
        viewer->changeZoom(-2, true);
        hands = std::make_unique<EditViewer>(*viewer);
        hands->settle();
    }

    const QString page;
    MainWindow window;
    TileViewer *viewer = nullptr;
    std::unique_ptr<EditViewer> hands;
};

qint64 modifiedMs(const QString &file)
{
    return QFileInfo(file).lastModified().toMSecsSinceEpoch();
}

// The viewer's close box. A question, when one comes, is answered Save.
Check closeBoxStep(NotebookViewer &n, bool changed)
{
    const QString sidecar = n.page + QStringLiteral(".qix");
    const qint64 before = modifiedMs(sidecar);
    auto *asked = new int(0);
    QTimer::singleShot(0, [asked] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            *asked += pressRole(*box, QMessageBox::YesRole) ? 1 : 0;
    });
    n.viewer->close();
    QCoreApplication::processEvents();
    return [&n, asked, before, changed, sidecar]() -> std::string {
        std::string said = std::to_string(*asked) + (*asked == 1 ? " question, " : " questions, ") +
                           (n.viewer->isVisible() ? "the viewer still open, " : "closed, ");
        if (!changed)
            return said + (modifiedMs(sidecar) == before ? "the sidecar untouched" : "the sidecar written");
        const QString text = readText(sidecar.toStdString());
        return said + std::to_string(text.count(QStringLiteral("<vertex"))) + " points in the sidecar, " +
               (n.window.isFormChanged() ? "the form unsaved" : "the form saved");
    };
}

// The viewer's File > Reload with nothing changed: no question, the
// drawings kept as they are shown, the sidecar not written.
Check reloadUnchangedStep(NotebookViewer &n)
{
    const QString sidecar = n.page + QStringLiteral(".qix");
    const qint64 before = modifiedMs(sidecar);
    const quint64 revision = n.viewer->graphicsLayer()->gobjectModel()->revision();
    auto *asked = new int(0);
    QTimer::singleShot(0, [asked] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            ++*asked;
            box->reject();
        }
    });
    n.viewer->viewerActions()->action(ViewerActions::Reload)->trigger();
    QCoreApplication::processEvents();
    return [&n, asked, before, revision, sidecar]() -> std::string {
        const TreeModel *model = n.viewer->graphicsLayer()->gobjectModel();
        return std::to_string(*asked) + (*asked == 1 ? " question, " : " questions, ") +
               std::to_string(model->rowCount()) + " rows shown, " +
               (model->revision() == revision ? "the model kept, " : "the model read again, ") +
               (modifiedMs(sidecar) == before ? "the sidecar untouched" : "the sidecar written");
    };
}

const std::vector<std::string> &steps()
{
    static const std::vector<std::string> names = {"open", "cancel-and-reopen", "select-one", "drag-one",
                                                   "add-one-and-save", "statistics", "close-box-unchanged",
                                                   "close-box-changed-save", "reload-unchanged"};
    return names;
}

bool isNotebookStep(const std::string &step)
{
    return step.rfind("close-box-", 0) == 0 || step == "reload-unchanged";
}

} // namespace

int freshPointEditChild(const std::string &step, const std::string &document, const std::string &pageFile)
{
    const bool adding = step == "add-one-and-save";
    const bool notebook = isNotebookStep(step);
    const QString text = notebook ? QString() : readText(document), page = QString::fromStdString(pageFile);
    ensureApplication();
    // Never destroyed, as the application they need (see pointViewer).
    auto *n = notebook ? new NotebookViewer(page) : nullptr;
    auto *v = n ? n->hands.get() : step == "statistics" ? nullptr : new EditViewer(page);
    if (v && !n && step != "open")
        v->open(text);
    if (step == "select-one")
        chooseEditTool(*v);
    if (step == "drag-one" || step == "close-box-changed-save")
        selectForDrag(*v);
    // One point moved, as a user changes a drawing before closing.
    std::string changed;
    if (step == "close-box-changed-save")
        changed = dragOneStep(*v)() + "; ";
    const int64_t opening = statusKiB("VmHWM:");
    // Measured with nothing run: the peak starts again from what is resident.
    peakBytes([] {});
    const int64_t before = statusKiB("VmRSS:");
    const double start = processCpuSeconds();
    auto *statistics = new std::unique_ptr<QGobjStatistics>;
    Check check;
    if (step == "open")
        check = openStep(*v, text);
    else if (step == "cancel-and-reopen")
        check = cancelAndReopenStep(*v, text);
    else if (step == "select-one")
        check = selectOneStep(*v);
    else if (step == "drag-one")
        check = dragOneStep(*v);
    else if (adding)
        check = addOneAndSaveStep(*v, text);
    else if (step == "statistics")
        check = statisticsStep(*statistics, page);
    else if (step == "reload-unchanged")
        check = reloadUnchangedStep(*n);
    else if (notebook)
        check = closeBoxStep(*n, step == "close-box-changed-save");
    else
        return 2;
    const double seconds = processCpuSeconds() - start;
    const int64_t after = statusKiB("VmHWM:");
    std::printf("%.6f %lld %lld %lld %s%s\n", seconds, static_cast<long long>(std::max(opening, after)),
                static_cast<long long>(after - before), static_cast<long long>(before), changed.c_str(),
                check().c_str());
    std::fflush(stdout);
    // Not taken down (see pointViewer), so its own temporary folder goes here.
    std::error_code ignored;
    std::filesystem::remove_all(tempFolder(), ignored);
    std::_Exit(0);
}

void registerPointEditCases()
{
    const std::string base = "viewer/points-1000k-edits/";
    for (const std::string &step : steps()) {
        const std::string name = base + step;
        addManualWallCase(name, [name, step](benchmark::State &state) {
            // Made here, untimed, so that the child's peak holds only what
            // the viewer or the statistics keep.
            const std::string document = documentFile(step == "add-one-and-save" ? kPointsBeforeAdding : kPoints);
            const bool notebook = isNotebookStep(step);
            const std::string page = (notebook ? notebookPageFile() : pointPageFile()).toStdString();
            if (step == "statistics")
                writeSidecar();
            for (auto _ : state) {
                if (notebook)
                    writeSidecarElsewhere();
                std::string text;
                childCpuSeconds({"/proc/self/exe", "--fresh-point-edit=" + step, document, page}, &text);
                std::istringstream in(text);
                double seconds = 0;
                long long processKiB = 0, stepKiB = 0, beforeKiB = 0;
                std::string check;
                in >> seconds >> processKiB >> stepKiB >> beforeKiB;
                std::getline(in >> std::ws, check);
                if (seconds <= 0)
                    throw std::runtime_error("point edits: the step " + step + " gave: " + text);
                state.SetIterationTime(seconds);
                const int64_t mib = processKiB / 1024, stepMiB = stepKiB / 1024;
                // The save of one change has a goal of its own, at most
                // kSavedMiB; the other steps stay under kTargetMiB.
                const bool saving = step == "close-box-changed-save";
                const std::string peakTarget = saving ? "<= " + std::to_string(kSavedMiB)
                                                      : "< " + std::to_string(kTargetMiB);
                const bool peakMet = saving ? mib <= kSavedMiB : mib < kTargetMiB;
                const std::string stepTarget =
                    step == "close-box-unchanged"
                        ? " (target < " + std::to_string(kUnchangedStepMiB) + ": " +
                              (stepMiB < kUnchangedStepMiB ? "met" : "missed") + ")"
                        : "";
                setCheck(name, "process peak " + std::to_string(mib) + " MiB (target " + peakTarget + ": " +
                                   (peakMet ? "met" : "missed") + "), the step +" +
                                   std::to_string(stepMiB) + " MiB" + stepTarget + "; " + check);
            }
        });
    }
    const std::string parse = "viewer/annotations-points-1000k/xml-parse";
    const std::map<std::string, std::string> titles = {
        {"open", "opened"},
        {"cancel-and-reopen", "Cancel, then opened again"},
        {"select-one", "one selected by a click (all selected before)"},
        {"drag-one", "the one selected dragged by 80 x 40 pixels in 10 moves"},
        {"add-one-and-save", "one added and saved (999,997 before: the reader's element limit)"},
        {"statistics", "the notebook's statistics of the image's sidecar"},
    };
    for (const std::string &step : steps()) {
        if (isNotebookStep(step))
            continue;
        Comparison row{"annotations: 1M points, " + titles.at(step) + ", fresh process (< 5 s, < 1 GB)", base + step,
                       parse, Goal::WithinSeconds, kTargetSeconds};
        // A fresh process faults in every page the step takes (the check
        // says how many MiB): seconds of it where faults are dear.
        row.hangs = HangsOnPageFaults;
        addComparison(row);
    }
    // The close box of the viewer the form opened, against the opening.
    const std::string sidecar = " (sidecar written by another program in another layout), fresh process vs opened";
    Comparison unchanged{"annotations: 999,999 points: close box unchanged" + sidecar + " (<= 0.2, < 128 MiB more)",
                         base + "close-box-unchanged", base + "open", Goal::AtMost, kUnchangedShare};
    Comparison saved{"annotations: 999,999 points: close box changed, answered Save" + sidecar + " (<= 1, <= 880 MiB)",
                     base + "close-box-changed-save", base + "open", Goal::AtMost, 1.0};
    Comparison reload{"annotations: 999,999 points: Reload unchanged" + sidecar + " (<= 0.2)",
                      base + "reload-unchanged", base + "open", Goal::AtMost, kUnchangedShare};
    for (Comparison *row : {&unchanged, &saved, &reload}) {
        row->hangs = HangsOnPageFaults;
        addComparison(*row);
    }
}

} // namespace bench
