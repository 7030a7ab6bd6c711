// The progress of a long operation as a ring of 12 strokes that light up
// clockwise from the top, with an optional short text in the middle, over a
// translucent dark rounded square.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class DProgressCircle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegments = 12;
    static constexpr uint8_t kLit = 255;
    static constexpr uint8_t kUnlit = 70;

    explicit DProgressCircle(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // Sizes the circle to a fifth of the widget's smaller side, centres it
    // over the widget (plus the offset), resets it to 0 and shows it.
    void showCentered(QWidget *widget, QPoint offset = QPoint());

    int litCount() const { return m_litCount; }
    const std::array<uint8_t, kSegments> &segmentLevels() const { return m_levels; }
    QString text() const { return m_text; }

public slots:
    // Clamps to 0..100 and lights the nearest number of strokes; repaints
    // only when that number changes.
    void setProgress(int percent, const QString &s);
    void setProgress(int percent);
    // Stores the text for the next repaint.
    void setText(const QString &s);
    void setText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::array<uint8_t, kSegments> m_levels;
    QString m_text;
    int m_litCount = 0;
};
