// The viewer's controls panel: channel-to-colour mapping, the live
// enhancement and its modifiers, the overview thumbnail with the zoom steps,
// page stepping and the metadata list. It keeps no image state; the window
// fills it and applies what the user picks, which the panel reports by signals.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <array>

class DGroupBox;
class DSubAreaLabel;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QTreeWidget;
class QVBoxLayout;
class WVLiveEnhancement;

class WVControlsWidget : public QWidget {
    Q_OBJECT
public:
    // Display colours in the order of the channelsChanged arguments.
    enum Colour { Red, Green, Blue, Yellow, Magenta, Cyan, ColourCount };

    explicit WVControlsWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // Index 0 of every list is "no channel".
    void setChannelNames(const QStringList &names, int r, int g, int b);
    void setEnhancementNames(const QStringList &names, int index);
    // A checkable box for a LUT modifier, placed after the enhancement groups.
    void addModifierBox(WVLiveEnhancement *modifier);
    void setThumbnail(const QPixmap &pixmap, int width, int height);
    void setNumPages(int n);
    void setMetadata(const QHash<QString, QVariant> &metadata);
    // The selected enhancement's parameter widget, or null for none.
    void setEnhancementControlsWidget(QWidget *w);

    int currentPage() const { return m_currentPage; }
    DSubAreaLabel *thumbLabel() const { return m_thumbLabel; }
    QComboBox *colourCombo(Colour c) const { return m_rows[c].combo; }
    QCheckBox *colourCheck(Colour c) const { return m_rows[c].check; }

signals:
    void channelsChanged(int r, int g, int b, int y, int m, int c);
    void enhancementChanged(int e);
    void zoomChanged(int z);
    void visCenterChanged(QPointF center);
    void visCenterSelected(QPointF center);
    void pageChanged(int page);

public slots:
    // scale is display pixels per image pixel; r is the visible area in image pixels.
    void onViewChanged(double scale, QRectF r);
    void onViewChanged(double scale, int x, int y, int w, int h);
    // The window has shown this page.
    void onPageChanged(int page);
    void onSliderValueChanged(int page);
    void boxResizedMinimum();

private slots:
    void onChannelsChanged(int);
    void onChannelsVisChanged(int);
    void onExtChannels();
    void onEnhancementChanged(int);
    void onZoomOutReleased();
    void onZoomInReleased();
    void onZoom11Released();
    void onThumbAreaPosChanged(QPointF center);
    void onThumbAreaPosSelected(QPointF center);
    void onPrevPageReleased();
    void onNextPageReleased();
    void onInitPageReleased();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct ColourRow {
        QLabel *label = nullptr;
        QCheckBox *check = nullptr;
        QComboBox *combo = nullptr;
        // The combo's index before its row was switched off.
        int remembered = 0;
    };

    void buildForm();
    QWidget *buildColourRows(const char *objectName, const char *gridName, int first);
    DGroupBox *addGroup(const char *objectName, const QString &title, int minimumHeight);
    // True when the row's combo changed.
    bool applyChannelVisibility(ColourRow &row);
    void emitChannels();
    void setPagesTitle();
    void fitFormWidth();
    // The panel's minimum width: what its groups need beside a scroll bar.
    void fitPanelWidth();
    int fixedGroupsHeight() const;

    DGroupBox *m_chanGroup = nullptr;
    DGroupBox *m_enhanceGroup = nullptr;
    DGroupBox *m_enhanceParamsGroup = nullptr;
    DGroupBox *m_scaleGroup = nullptr;
    DGroupBox *m_pagesGroup = nullptr;
    DGroupBox *m_metaGroup = nullptr;
    QVBoxLayout *m_mainLayout = nullptr;
    QVBoxLayout *m_enhanceLayout = nullptr;
    QWidget *m_exChannelsWidget = nullptr;
    QLabel *m_moreChannelsLabel = nullptr;
    QComboBox *m_enhanceCombo = nullptr;
    QWidget *m_enhanceControls = nullptr;
    DSubAreaLabel *m_thumbLabel = nullptr;
    QPushButton *m_zoomOutBtn = nullptr;
    QPushButton *m_zoom11Btn = nullptr;
    QPushButton *m_zoomInBtn = nullptr;
    QSlider *m_pageSlider = nullptr;
    QPushButton *m_pageZeroBtn = nullptr;
    QPushButton *m_pageMinsBtn = nullptr;
    QPushButton *m_pagePlusBtn = nullptr;
    QTreeWidget *m_metaEdit = nullptr;
    std::array<ColourRow, ColourCount> m_rows;
    QFrame *m_baseFrame = nullptr;

    QPoint m_pressPos;
    bool m_pressed = false;
    QScrollArea *m_scrollArea = nullptr;
    int m_currentPage = 0;
    int m_numPages = 1;
};
