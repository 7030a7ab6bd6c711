/*
 * Builds the parameter panels of the Brightness/Contrast and Levels modifiers in code and turns
 * their edits into paramsChanged signals. The Brightness/Contrast panel exposes two sliders from
 * -100 to +100 and holds no other state. The Levels panel keeps per-entry lower and upper levels
 * in public vectors, entry 0 for "All" and entry i + 1 for channel i, and the combo's index picks
 * the entry that the range slider edits. Callers size the vectors with ensureChannels and fill the
 * histogram vectors before updateHistogramView, and read the result through lowerLevel and
 * upperLevel.
 */
#include "wvenhancementwidgets.h"

#include "d_histogram_widget.h"
#include "d_range_slider.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QSpacerItem>

namespace {

QString formText(const char *text)
{
    // Strings go through the "Form" context, so translations made for a form of that name apply.
    return QCoreApplication::translate("Form", text);
}

QLabel *namedLabel(const char *objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

// Both brightness and contrast sliders share this setup: a symmetric range with 0 as the neutral
// start.
QSlider *bcSlider(const char *objectName, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(objectName));
    slider->setRange(-100, 100);
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(99);
    slider->setValue(0);
    return slider;
}

} // namespace

WVBrightnessContrastWidget::WVBrightnessContrastWidget(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(2);
    grid->setContentsMargins(4, 4, 4, 4);
    setMinimumHeight(110);

    auto *brightnessLabel = namedLabel("brightnessLabel", formText("Brightness"), this);
    brightnessLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    brightnessLabel->setMinimumHeight(30);
    m_brightness = bcSlider("brightnessSlider", this);
    m_brightness->setPageStep(10);
    m_brightness->setInvertedAppearance(false);
    m_brightness->setInvertedControls(false);
    auto *contrastLabel = namedLabel("contrastLabel", formText("Contrast"), this);
    contrastLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_contrast = bcSlider("contrastSlider", this);

    grid->addWidget(brightnessLabel, 0, 0, 1, 3);
    grid->addWidget(namedLabel("label", formText("-100"), this), 1, 0);
    grid->addWidget(m_brightness, 1, 1);
    grid->addWidget(namedLabel("label_2", formText("+100"), this), 1, 2);
    grid->addWidget(contrastLabel, 2, 0, 1, 3);
    grid->addWidget(namedLabel("label_3", formText("-100"), this), 3, 0);
    grid->addWidget(m_contrast, 3, 1);
    grid->addWidget(namedLabel("label_4", formText("+100"), this), 3, 2);

    // Either slider only re-emits paramsChanged; the owner reads the values back through
    // brightness() and contrast().
    connect(m_brightness, &QSlider::valueChanged, this, &WVBrightnessContrastWidget::onSliderChanged);
    connect(m_contrast, &QSlider::valueChanged, this, &WVBrightnessContrastWidget::onSliderChanged);
}

int WVBrightnessContrastWidget::brightness() const
{
    return m_brightness->value();
}

int WVBrightnessContrastWidget::contrast() const
{
    return m_contrast->value();
}

void WVBrightnessContrastWidget::onSliderChanged(int)
{
    emit paramsChanged();
}

WVLevelsWidget::WVLevelsWidget(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(6, 6, 6, 6);
    setMinimumHeight(180);

    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("channelsCombo"));
    m_combo->addItem(formText("All"));
    m_histogram = new DHistogramWidget(this);
    m_histogram->setObjectName(QStringLiteral("histogramView"));
    m_histogram->setMinimumHeight(100);
    m_slider = new DRangeSlider(this);
    m_slider->setObjectName(QStringLiteral("slider"));
    m_slider->setFixedHeight(30);
    // The levels range is 0 to 255 with the whole span selected, matching the defaults
    // ensureChannels writes.
    m_slider->setRange(0, 255);
    m_slider->setSub(0, 255);

    grid->addWidget(namedLabel("channelsLabel", formText("Channels:"), this), 0, 0);
    grid->addWidget(m_combo, 0, 1);
    grid->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);
    grid->addWidget(m_histogram, 2, 0, 1, 2);
    grid->addWidget(m_slider, 3, 0, 1, 2);

    connect(m_slider, &DRangeSlider::valuesChanged, this, &WVLevelsWidget::onSliderChanged);
    // activated fires only on the user's choice, so setChannelNames changing the index
    // programmatically does not reload the slider.
    connect(m_combo, &QComboBox::activated, this, &WVLevelsWidget::onComboChanged);
}

void WVLevelsWidget::setChannelNames(const QStringList *names)
{
    // The previous selection is kept when the new list still has that index, otherwise the combo
    // falls back to "All".
    const int previous = m_combo->currentIndex();
    m_combo->clear();
    m_combo->addItem(formText("All"));
    if (names) {
        m_combo->addItems(*names);
        if (!names->isEmpty())
            m_combo->removeItem(1);
    }
    m_combo->setCurrentIndex(previous >= 0 && previous < m_combo->count() ? previous : 0);
}

void WVLevelsWidget::ensureChannels(int n)
{
    // Both level vectors get one more entry than there are channels, for "All". Growing them
    // refills every entry with 0 or 255, so the levels already set are lost; a size already large
    // enough keeps them.
    if (n < 0)
        return;
    const size_t count = static_cast<size_t>(n);
    inputHistograms.resize(count);
    outputHistograms.resize(count);
    if (lowerLevels.size() < count + 1)
        lowerLevels.assign(count + 1, 0.0);
    if (upperLevels.size() < count + 1)
        upperLevels.assign(count + 1, 255.0);
}

void WVLevelsWidget::updateHistogramView()
{
    if (inputHistograms.empty() || outputHistograms.empty())
        return;
    const int k = m_combo->currentIndex();
    // Index 0 ("All") or an empty combo shows every channel's histograms together; a channel index
    // shows only its own pair, and an index beyond the histograms leaves the view as it is.
    if (k < 1) {
        DChannelHistograms in, out;
        in.assign(inputHistograms.begin(), inputHistograms.end());
        out.assign(outputHistograms.begin(), outputHistograms.end());
        m_histogram->setHistograms(in, out);
    } else if (static_cast<size_t>(k - 1) < inputHistograms.size() &&
               static_cast<size_t>(k - 1) < outputHistograms.size()) {
        m_histogram->setHistogram(inputHistograms[k - 1], outputHistograms[k - 1]);
    }
}

int WVLevelsWidget::editedEntry() const
{
    const int k = m_combo->currentIndex();
    // The combo index is used directly as the level entry, since both count "All" as 0.
    if (k < 0 || static_cast<size_t>(k) >= lowerLevels.size() || static_cast<size_t>(k) >= upperLevels.size())
        return -1;
    return k;
}

void WVLevelsWidget::onComboChanged(int)
{
    const int k = editedEntry();
    if (k >= 0) {
        // The slider is reloaded from the stored levels of the newly chosen entry before it is
        // redrawn.
        m_slider->lowerValue = lowerLevels[k];
        m_slider->upperValue = upperLevels[k];
        m_slider->updatePositions();
        m_slider->update();
    }
    updateHistogramView();
}

void WVLevelsWidget::onSliderChanged()
{
    const int k = editedEntry();
    if (k >= 0) {
        // The slider's edit is written back into the entry being edited, then the owner is told to
        // rebuild its tables.
        lowerLevels[k] = m_slider->lowerValue;
        upperLevels[k] = m_slider->upperValue;
    }
    emit paramsChanged();
}

double WVLevelsWidget::levelOf(const std::vector<double> &levels, int channel, double fallback) const
{
    // Example: with channel 2 chosen in the combo (index 3), channel 2 reads entry 3. With "All"
    // chosen, or a channel without its own entry, every channel reads entry 0, and empty vectors
    // give the fallback.
    const size_t entry = static_cast<size_t>(channel) + 1;
    if (m_combo->currentIndex() > 0 && channel >= 0 && entry < levels.size())
        return levels[entry];
    return levels.empty() ? fallback : levels[0];
}

double WVLevelsWidget::lowerLevel(int channel) const
{
    return levelOf(lowerLevels, channel, 0.0);
}

double WVLevelsWidget::upperLevel(int channel) const
{
    return levelOf(upperLevels, channel, 255.0);
}
