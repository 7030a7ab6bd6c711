// The annotation statistics window: the gobjects of several images read into
// one tree, measured, grouped by kind and shown as an HTML report in pixels
// and micrometres. It only reads; it changes no file and no form.
#pragma once

#include "treemodel.h"

#include <QList>
#include <QString>
#include <QWidget>

class QGraphicsItem;
class QTextBrowser;

struct GobjectStatRecord {
    const QGraphicsItem *item = nullptr; // not owned
    double pixelSize = 0;                // micrometres per pixel; 0 when unknown
    QString name;
    int imageIndex = 0;
    QString imageFileName;
    int imageWidth = 0;
    int imageHeight = 0;
    int page = -1; // -1: all pages
};

// Records under one kind path (":" and the folded type for every level
// from the image row down to the gobject).
struct GobjectStatKind {
    QString path;
    QList<GobjectStatRecord> records;
};

// Maximum, minimum, average and standard deviation (over N) of values.
struct StatAggregate {
    double max = 0, min = 0, average = 0, deviation = 0;
};
StatAggregate aggregateOf(const QList<double> &values);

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

    QString writeReport() const;
    QList<GobjectStatKind> gatherRecords() const;
    QString kindTable(const QList<GobjectStatRecord> &records, const QString &kind, bool area, bool perimeter,
                      bool length, bool position) const;

    static double area(const GobjectStatRecord &record, const QString &kind);
    static double length(const GobjectStatRecord &record, const QString &kind);

    const TreeModel *model() const { return &m_model; }
    QTextBrowser *browser() const { return m_browser; }

public slots:
    void okPressed();

private:
    void gather(const TreeItem *node, const QString &path, int image, QList<GobjectStatKind> &kinds) const;

    TreeModel m_model;
    QTextBrowser *m_browser;
};
