// The annotation statistics without a window: the gobjects of several
// images read into one tree, measured from the model, grouped by kind and
// written as an HTML report in pixels and micrometres. Reading and measuring
// are linear in the vertices. It only reads; it changes no file and no form.
#pragma once

#include "treemodel.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

struct GobjectStatRecord {
    const Gobject *gobject = nullptr; // in the statistics' own tree
    double pixelSize = 0;             // micrometres per pixel; 0 when unknown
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

class GobjectStatistics
{
    Q_DECLARE_TR_FUNCTIONS(GobjectStatistics)

public:
    void clear();
    // One image; its gobject text is read below a new image row. A text
    // without gobjects adds no row; a text the reader refuses adds none
    // either, and the report names it.
    void addFile(const QString &fileName, int width, int height, double pixelSizeXY, double pixelSizeZ,
                 double pixelSizeT, const QString &gobjectXml, int planesZ, int planesT, int planesP);

    QString writeReport() const;
    QList<GobjectStatKind> gatherRecords() const;
    QString kindTable(const QList<GobjectStatRecord> &records, const QString &kind, bool area, bool perimeter,
                      bool length, bool position) const;

    const TreeModel *model() const { return &m_model; }

private:
    struct Image {
        QString fileName;
        int width = 0;
        int height = 0;
        double pixelSize = 0;
        // The axis its pages count on: images chosen together may differ.
        PageAxis axis;
    };
    void gather(const TreeItem *node, const QString &path, int image, QList<GobjectStatKind> &kinds) const;

    TreeModel m_model;
    // One per image row of the model.
    QList<Image> m_images;
    // Images whose gobject text could not be read, with the reason.
    QStringList m_refused;
};
