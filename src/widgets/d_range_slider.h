// A horizontal slider with two triangular handles that pick a sub-range
// [lower, upper] of a range of real values; the sub-range's values are
// printed at the two ends of the track.
#pragma once

#include <QWidget>

class DRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit DRangeSlider(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    double subMin() const { return lowerValue; }
    double subMax() const { return upperValue; }
    int lowerHandleX() const { return m_lowerX; }
    int upperHandleX() const { return m_upperX; }
    int trackY() const { return m_trackY; }
    // The two labels as drawn.
    QString lowerLabel() const;
    QString upperLabel() const;

    // Recomputes the handles' pixel positions from the values; for owners
    // that write the values below directly.
    void updatePositions();

    // The owner may write these and then call updatePositions() and update().
    double rangeMin = 0;
    double rangeMax = 100;
    double lowerValue = 0;
    double upperValue = 100;
    // Labels without decimals; with two otherwise.
    bool integerLabels = true;

signals:
    // Only a drag emits these, in this order, and only when a value changed.
    void valuesChanged();
    void rangeChanged(double _min, double _max);
    void sliderChanged(const DRangeSlider *slider);

public slots:
    void setRange(double _min, double _max);
    void setSub(double _min, double _max);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Handle { None, Lower, Upper };

    int positionOf(double value, bool upper) const;
    void updateValues();
    QString label(double value) const;
    static void drawHandle(QPainter &painter, double x, double y, double size);

    int m_handleSize = 10;
    int m_trackY = 7;
    int m_lowerX = 10;
    int m_upperX = 0;
    int m_trackLeft = 10;
    int m_trackRight = 0;
    int m_lastMouseX = 0;
    int m_lastMouseY = 0;
    Handle m_dragged = Handle::None;
};
