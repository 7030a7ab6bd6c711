// The modal "Configuration" dialog in which the user edits the properties of
// the selected gobjects. The caller hands pointers to its working values and
// writes them back into the gobjects after OK; the dialog itself changes
// nothing but those values and the tags of the one tree item it may get.
#pragma once

#include "gobject.h"

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class LongLineEdit;
class LongTextEdit;
class QSpinBox;
class QTableWidget;
class TreeItem;

class gConfigDialog : public QDialog
{
    Q_OBJECT

public:
    // Layouts for the kinds of selection.
    enum Kind { KindDefault = 0, KindLabel = 1, KindPolyline = 2, KindPoint = 3, KindGroup = 4 };

    explicit gConfigDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowTitleHint);

    // "All", then "1" to "n": index 0 stands for every page (-1), index k
    // for page k - 1. Nothing for n below 1.
    void setPageCount(int n);
    void setKind(int kind);

    // Fills the widgets from the values, runs the dialog and, after OK,
    // writes the values back; false (nothing written) on Cancel. A null
    // pointer leaves its widget at its default and is not written back.
    // The tree item's tags, except "description" (edited in the description
    // field), are edited in the tag table; the caller puts the description
    // back.
    bool edit(QString *name, QString *description, QColor *colour, int *lineWidth, int *page,
              QString *lineStyle = nullptr, bool *addRemovePoint = nullptr, bool *showPrevPoints = nullptr,
              int *pagesToSkip = nullptr, int *vertexShape = nullptr, int *pointShape = nullptr,
              QString *type = nullptr, TreeItem *item = nullptr);

    static const QStringList &colourNames();
    static const QList<QColor> &namedColours();
    static const QStringList &lineStyleNames();

public slots:
    // The colour box's activation: "custom" asks for a colour.
    void onCurrentIndexChanged(int index);

private:
    void setupUi();
    void selectColour(const QColor &colour);
    void setCustomColour(const QColor &colour);
    void fillTags(const TreeItem *item);
    // The table's tags in row order, with the description of `before` kept
    // where it was.
    QList<GobjectTag> tableTags(const QList<GobjectTag> &before) const;

    // The colour list; its last entry is the custom colour.
    QList<QColor> m_colours;

    QLabel *m_typeLabel = nullptr;
    QLabel *m_lineWidthLabel = nullptr;
    QLabel *m_lineStyleLabel = nullptr;
    LongLineEdit *m_name = nullptr;
    LongLineEdit *m_type = nullptr;
    QComboBox *m_colour = nullptr;
    QSpinBox *m_lineWidth = nullptr;
    QComboBox *m_lineStyle = nullptr;
    QComboBox *m_page = nullptr;
    LongTextEdit *m_description = nullptr;
    QGroupBox *m_polylineBox = nullptr;
    QCheckBox *m_addRemovePoint = nullptr;
    QCheckBox *m_showPrevPoints = nullptr;
    QComboBox *m_vertexShape = nullptr;
    QSpinBox *m_pagesToSkip = nullptr;
    QGroupBox *m_pointBox = nullptr;
    QComboBox *m_pointShape = nullptr;
    QTableWidget *m_tags = nullptr;
};
