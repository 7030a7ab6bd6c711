// The annotation statistics without a window: the gobjects of several
// images read into one tree, measured from the model, grouped by kind and
// written as an HTML report in pixels and micrometres. Reading and measuring
// are linear in the vertices. It only reads; it changes no file and no form.
#pragma once

#include "treemodel.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// One gobject measured: the name is the gobject's, the image's facts are
// the statistics' own, so a million records hold no text.
struct GobjectStatRecord {
    const Gobject *gobject = nullptr; // in the statistics' own tree
    double pixelSize = 0;             // micrometres per pixel; 0 when unknown
    int imageIndex = 0;
    int page = -1; // -1: all pages
};
// A list of a million grows in place.
Q_DECLARE_TYPEINFO(GobjectStatRecord, Q_RELOCATABLE_TYPE);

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

// The rows of one kind's per-image tables for a view that lays out only
// the rows it shows: the report's own rows, cell for cell, where there are
// too many to lay out as text.
class GobjectStatTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit GobjectStatTableModel(const QString &title, QObject *parent = nullptr);

    // The columns as the report's tables have them (micrometres when any
    // image has a pixel size), and the image's name first when the rows
    // come from several images.
    void setColumns(bool area, bool perimeter, bool length, bool position, bool microns, bool imageColumn);

    // One record's values: its length (perimeter) and area in pixels, its
    // image (an index into the images' names) and whether that image
    // counts pages in z.
    struct Row {
        QString name;
        int image = 0;
        int page = -1;
        bool pagesInZ = false;
        double pixelSize = 0;
        double length = 0, area = 0, x = 0, y = 0;
    };
    static Row rowOf(const GobjectStatRecord &record, int image, double length, double area, bool pagesInZ);
    void setRows(QStringList images, std::vector<Row> rows);
    QString title() const { return m_title; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    enum class Column { Image, Name, LengthPx, LengthUm, AreaPx, AreaUm, X, Y, Z, T };
    QString m_title;
    QList<Column> m_columns;
    bool m_perimeter = false;
    QStringList m_images;
    std::vector<Row> m_rows;
};

// The report: what is laid out as text, and the tables of the kinds whose
// rows are too many for that.
struct GobjectStatReport {
    QString html;
    std::vector<std::unique_ptr<GobjectStatTableModel>> tables;
};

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

    // The report lays out at most this many rows of its per-image tables
    // as text: the rows of a kind beyond them go to a table of their own,
    // and every figure of the text stays.
    static constexpr qsizetype kTextRows = 1000;

    GobjectStatReport report() const;
    QString writeReport() const { return report().html; }
    QList<GobjectStatKind> gatherRecords() const;
    // With `rows`, the records' rows go there and the text names the table.
    QString kindTable(const QList<GobjectStatRecord> &records, const QString &kind, bool area, bool perimeter,
                      bool length, bool position, GobjectStatTableModel *rows = nullptr) const;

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
