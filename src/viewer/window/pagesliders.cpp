/*
 * Builds a horizontal time slider and an inverted vertical depth slider as hidden children of the
 * parent, and maps the pair to a page of the shown file. Both plane counts come from the first
 * image of the manager's pyramid. A user's move on either slider emits pageChosen. setUp and
 * showPage block the sliders' signals while they set ranges and values, so only the user's moves
 * choose a page.
 */
#include "pagesliders.h"

#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QSlider>

#include <algorithm>

PageSliders::PageSliders(const WVImageManager &manager, QWidget *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_time = new QSlider(Qt::Horizontal, parent);
    m_time->setObjectName(QStringLiteral("horizontalSlider"));
    m_time->setToolTip(QCoreApplication::translate("MainWindow", "T (time)"));
    m_depth = new QSlider(Qt::Vertical, parent);
    m_depth->setObjectName(QStringLiteral("verticalSlider"));
    m_depth->setInvertedAppearance(true);
    m_depth->setInvertedControls(true);
    m_depth->setToolTip(QCoreApplication::translate("MainWindow", "Z (depth)"));
    m_time->hide();
    m_depth->hide();
    // Page is t * max(depth planes, 1) + z: with 5 depth planes, time 2 and depth 3 give page 2 *
    // 5 + 3 = 13; without depth planes the factor is 1.
    const auto chosen = [this] { emit pageChosen(m_time->value() * std::max(depthPlanes(), 1) + m_depth->value()); };
    connect(m_time, &QSlider::valueChanged, this, chosen);
    connect(m_depth, &QSlider::valueChanged, this, chosen);
}

void PageSliders::setUp()
{
    const auto setup = [](QSlider *slider, int count) {
        const QSignalBlocker quiet(slider);
        // A count of 0 or 1 gives the range 0..0 and a hidden slider.
        slider->setRange(0, std::max(count - 1, 0));
        slider->setSingleStep(1);
        slider->setValue(0);
        slider->setVisible(count > 1);
    };
    setup(m_time, timePoints());
    setup(m_depth, depthPlanes());
}

void PageSliders::showPage(int page)
{
    const int z = depthPlanes() > 0 ? depthPlanes() : 1;
    // The sliders follow the page; moving them here must not choose it again.
    const QSignalBlocker quietZ(m_depth);
    const QSignalBlocker quietT(m_time);
    // The inverse of the mapping in the constructor: page 13 with 5 planes gives z = 13 % 5 = 3
    // and t = 13 / 5 = 2.
    m_depth->setValue(page % z);
    m_time->setValue(page / z);
}

int PageSliders::timePoints() const
{
    const RasterInfo *info = m_manager.pyramid.imageAt(0).info();
    if (!info)
        return 0;
    // No more than the pages the reader counts: a video may turn out to
    // hold fewer frames than its page said.
    const int t = static_cast<int>(info->tSize), z = std::max(depthPlanes(), 1);
    const int pages = m_manager.pageCount();
    // Example: tSize 10, 4 depth planes and 30 pages give min(10, (30 + 3) / 4) = 8 time points.
    return pages > 0 ? std::min(t, (pages + z - 1) / z) : t;
}

int PageSliders::depthPlanes() const
{
    const RasterInfo *info = m_manager.pyramid.imageAt(0).info();
    return info ? static_cast<int>(info->zSize) : 0;
}
