// The annotation statistics window: the report of `GobjectStatistics` in a
// text browser and, below it, a table view for each kind whose rows are
// too many to lay out as text. The notebook fills it image by image and
// shows it.
#pragma once

#include "gobjectstatistics.h"

#include <QWidget>

class QTabWidget;
class QTableView;
class QTextBrowser;

class QGobjStatistics : public QWidget
{
    Q_OBJECT

public:
    explicit QGobjStatistics(QWidget *parent = nullptr);

    void clear();
    // One image; its gobject text is read below a new image row. A text
    // without gobjects adds no row.
    void addFile(const QString &fileName, int width, int height, double pixelSizeXY, double pixelSizeZ,
                 double pixelSizeT, const QString &gobjectXml, int planesZ, int planesT, int planesP);
    // Writes the report into the browser and lays the window out.
    void buildReport();

    QString writeReport() const { return m_statistics.writeReport(); }
    QList<GobjectStatKind> gatherRecords() const { return m_statistics.gatherRecords(); }
    const TreeModel *model() const { return m_statistics.model(); }
    const GobjectStatistics &statistics() const { return m_statistics; }
    QTextBrowser *browser() const { return m_browser; }
    // The tables of the last report; null when every row is in the text.
    QTabWidget *tables() const { return m_tables; }

public slots:
    void okPressed();

private:
    // Column widths from the text of the first and the last rows.
    static void fitColumns(QTableView *view);

    GobjectStatistics m_statistics;
    QTextBrowser *m_browser;
    QTabWidget *m_tables = nullptr;
};
