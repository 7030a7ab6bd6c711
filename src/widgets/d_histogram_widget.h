// Histograms drawn as curves resampled to the widget's width: for one
// channel the input histogram (filled) and the one after the display lookup
// table, or one curve per input and per output channel.
#pragma once

#include <QPen>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <vector>

class DLevelHistogram;
class DChannelHistograms;
class QAction;

class DHistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit DHistogramWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    void setHistogram(const DLevelHistogram &in, const DLevelHistogram &out);
    void setHistograms(const DChannelHistograms &in, const DChannelHistograms &out);
    void setBins(const std::vector<uint32_t> &in, const std::vector<uint32_t> &out);

    bool logScale() const { return m_logScale; }
    bool bcInterpolation() const { return m_bcInterpolation; }
    // The curves in widget pixels and their pens, in drawing order.
    const std::vector<std::vector<QPoint>> &polylines() const { return m_polylines; }
    const std::vector<QPen> &pens() const { return m_pens; }

public slots:
    void setLogScale(bool on);
    void setBcInterpolation(bool on);

private slots:
    void triggerLogScale();
    void triggerBcInterpolation();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void createActions();
    void updateCurves();
    void addCurve(const std::vector<uint32_t> &counts, const QPen &pen);
    QPen curvePen(const QColor &colour, int width) const;
    std::vector<QPoint> polyline(const std::vector<uint32_t> &counts) const;

    QAction *m_logScaleAction = nullptr;
    QAction *m_bcInterpolationAction = nullptr;
    std::vector<std::vector<QPoint>> m_polylines;
    std::vector<std::vector<uint32_t>> m_curves;
    std::vector<QPen> m_pens;
    bool m_logScale = true;
    bool m_bcInterpolation = true;
    int m_horizontalMargin = 10;
    int m_verticalMargin = 1;
    int m_penWidth = 1;
};
