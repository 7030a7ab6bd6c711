/*
 * Fills a GobjectStatistics image by image and shows its report. clear empties it, and addFile
 * passes on each image's size, pixel sizes, plane counts and gobject text. buildReport then takes
 * the report, puts its HTML into the browser and, when the report carries row tables, adds one tab
 * of table views below it. buildReport can run more than once, and each call replaces the tabs of
 * the one before.
 */
#include "qgobjstatistics.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

QGobjStatistics::QGobjStatistics(QWidget *parent) : QWidget(parent), m_browser(new QTextBrowser(this))
{
    setWindowTitle(tr("Graphical Annotation Statistics"));
}

void QGobjStatistics::clear()
{
    m_statistics.clear();
}

void QGobjStatistics::addFile(const QString &fileName, int width, int height, double pixelSizeXY, double pixelSizeZ,
                              double pixelSizeT, const QString &gobjectXml, int planesZ, int planesT, int planesP)
{
    m_statistics.addFile(fileName, width, height, pixelSizeXY, pixelSizeZ, pixelSizeT, gobjectXml, planesZ, planesT,
                         planesP);
}

void QGobjStatistics::buildReport()
{
    GobjectStatReport report = m_statistics.report();
    m_browser->setHtml(report.html);
    // The layout is made on the first build only, so the browser is added once however often the
    // report is rebuilt.
    if (!layout()) {
        auto *box = new QVBoxLayout(this);
        box->addWidget(m_browser, 1);
    }
    // The tabs of an earlier report go before new ones are built, so tables() stays null when this
    // report has none.
    delete m_tables;
    m_tables = nullptr;
    if (!report.tables.empty()) {
        m_tables = new QTabWidget(this);
        for (std::unique_ptr<GobjectStatTableModel> &rows : report.tables) {
            auto *view = new QTableView;
            // The model leaves its unique_ptr and becomes a child of its view, so it is deleted
            // with the view when the tab widget goes.
            GobjectStatTableModel *model = rows.release();
            model->setParent(view);
            // Rows of one line: the view lays out only those it shows.
            view->setWordWrap(false);
            view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            view->setModel(model);
            fitColumns(view);
            m_tables->addTab(view, tr("%1 (%2 rows)").arg(model->title()).arg(model->rowCount()));
        }
        // Stretch 2 against the browser's 1 gives the tables two thirds of the spare height.
        static_cast<QVBoxLayout *>(layout())->addWidget(m_tables, 2);
    }
    setMinimumSize(400, 400);
}

void QGobjStatistics::fitColumns(QTableView *view)
{
    // The widest text of the first and the last rows, and of the header:
    // the numbers grow along the rows, and measuring all would lay out all.
    const QAbstractItemModel *model = view->model();
    const QFontMetrics text(view->font()), header(view->horizontalHeader()->font());
    constexpr int kMeasured = 500;
    const int rows = model->rowCount();
    for (int c = 0; c < model->columnCount(); ++c) {
        int width = header.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString());
        // The loop measures every row up to 1000 rows; above that it jumps after row 499 to the
        // last 500. For 3000 rows it measures 0..499 and 2500..2999.
        for (int r = 0; r < rows; r = r + 1 == kMeasured && rows > 2 * kMeasured ? rows - kMeasured : r + 1)
            width = std::max(width, text.horizontalAdvance(model->index(r, c).data().toString()));
        // The padding is two average characters plus 8 pixels beyond the widest measured text.
        view->setColumnWidth(c, width + 2 * text.averageCharWidth() + 8);
    }
}

void QGobjStatistics::okPressed()
{
    close();
}
