// What a widget draws of its texts, and where: a paint device whose engine
// keeps every run of text a painter hands it, with its place on the device
// (the left end of its baseline) and its width. Runs come as the text engine
// splits a line: by script and direction, each run's characters in their
// own order.
#pragma once

#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QString>
#include <QTextItem>
#include <QWidget>

#include <climits>

namespace testsupport {

struct DrawnRun {
    QString text;
    // Device coordinates: the left end of the baseline.
    QPointF at;
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
};

class DrawnTextEngine : public QPaintEngine {
public:
    DrawnTextEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    // What is not text is drawn nowhere.
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawRects(const QRectF *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        runs << DrawnRun{item.text(), m_transform.map(p), item.width(), item.ascent(), item.descent()};
    }
    Type type() const override { return QPaintEngine::User; }

    QList<DrawnRun> runs;

private:
    QTransform m_transform;
};

// A device of a widget's size and resolution.
class DrawnText : public QPaintDevice {
public:
    explicit DrawnText(const QWidget *widget)
        : m_size(widget->size())
        , m_dpiX(widget->logicalDpiX())
        , m_dpiY(widget->logicalDpiY())
    {
    }
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QList<DrawnRun> &runs() const { return m_engine.runs; }

    // What widget draws of its texts, where it shows on the screen.
    static QList<DrawnRun> of(QWidget *widget)
    {
        DrawnText device(widget);
        widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        return device.runs();
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_dpiY;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    mutable DrawnTextEngine m_engine;
};

} // namespace testsupport
