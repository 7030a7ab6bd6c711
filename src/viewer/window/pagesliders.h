// The time and depth sliders beside the view. Shown for an image with more
// than one time point or depth plane; together they pick page
// t * depth planes + z of the shown file.
#pragma once

#include <QObject>

class QSlider;
class QWidget;
class WVImageManager;

class PageSliders : public QObject {
    Q_OBJECT
public:
    // The sliders are children of `parent`, for the window to lay out.
    PageSliders(const WVImageManager &manager, QWidget *parent);

    QSlider *time() const { return m_time; }
    QSlider *depth() const { return m_depth; }

    // Ranges for the shown image, both at its first page.
    void setUp();
    // Shows the page without choosing it.
    void showPage(int page);

signals:
    // The user moved a slider to the page.
    void pageChosen(int page);

private:
    // Plane counts of the shown image; 0 without one.
    int timePoints() const;
    int depthPlanes() const;

    const WVImageManager &m_manager;
    QSlider *m_time = nullptr;
    QSlider *m_depth = nullptr;
};
