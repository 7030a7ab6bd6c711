/*
 * Builds and adjusts the per-channel byte tables that map image samples to display levels. A
 * generator grows the tables to match the histograms and fills each one through a shared builder
 * function. Modifiers then rewrite existing entries in place through rewriteEach and never resize
 * them. Brightness/Contrast and Levels take their parameters from widgets made on first use.
 * Levels also reports the display histograms before and after its change back to its widget.
 * Enabling, disabling and widget parameter changes all emit changed().
 */
#include "wvliveenhancement.h"

#include "dlevellut.h"
#include "wvenhancementwidgets.h"

#include <algorithm>


namespace {

// 0 below 0, top above top, else v truncated.
uint8_t clampLevel(float v, int top)
{
    // Written as !(v >= 0) so that NaN also maps to 0.
    if (!(v >= 0.0f))
        return 0;
    if (v > static_cast<float>(top))
        return static_cast<uint8_t>(top);
    // Truncates toward zero, so 3.9 gives 3.
    return static_cast<uint8_t>(static_cast<int>(v));
}

template <typename F>
void rewriteEach(WVLutTables &luts, size_t count, F entry)
{
    // Only the first `count` tables, and never past the tables that exist. Every entry of each is
    // replaced by entry(table index, old value).
    for (size_t i = 0; i < count && i < luts.size(); ++i)
        for (uint8_t &v : luts[i])
            v = entry(i, v);
}

} // namespace

void WVLiveEnhancement::setEnabled(bool on)
{
    // Emits nothing when the state does not change.
    if (enabled == on)
        return;
    enabled = on;
    emit changed();
}

void WVLutGenerator::prepareLuts(const DChannelHistograms &histograms, WVLutTables &luts)
{
    // Tables and entries are only added. New entries start at 0, and extra tables or entries
    // already present are kept.
    if (luts.size() < histograms.size())
        luts.resize(histograms.size());
    for (size_t i = 0; i < histograms.size(); ++i)
        if (luts[i].size() < histograms[i].binCount())
            luts[i].resize(histograms[i].binCount(), 0);
}

void WVLutGenerator::generateWith(Builder builder, const DChannelHistograms &histograms, WVLutTables &luts)
{
    prepareLuts(histograms, luts);
    // The builder receives the number of output levels, for example 256 for 8 output bits.
    for (size_t i = 0; i < histograms.size(); ++i)
        builder(histograms[i], luts[i], static_cast<uint32_t>(levels()));
}

WVLinearFullRangeLutGenerator::WVLinearFullRangeLutGenerator(QObject *parent) : WVLutGenerator(parent)
{
    name = QStringLiteral("None");
}

void WVLinearFullRangeLutGenerator::generate(const DChannelHistograms &histograms, WVLutTables &luts)
{
    generateWith(linearFullRangeLut, histograms, luts);
}

WVLinearDataRangeLutGenerator::WVLinearDataRangeLutGenerator(QObject *parent) : WVLutGenerator(parent)
{
    name = QStringLiteral("Stretch by Min/Max");
}

void WVLinearDataRangeLutGenerator::generate(const DChannelHistograms &histograms, WVLutTables &luts)
{
    generateWith(linearDataRangeLut, histograms, luts);
}

WVLinearDataToleranceLutGenerator::WVLinearDataToleranceLutGenerator(QObject *parent) : WVLutGenerator(parent)
{
    name = QStringLiteral("Stretch with tolerance");
}

void WVLinearDataToleranceLutGenerator::generate(const DChannelHistograms &histograms, WVLutTables &luts)
{
    generateWith(linearDataToleranceLut, histograms, luts);
}

WVLinearEqualizedLutGenerator::WVLinearEqualizedLutGenerator(QObject *parent) : WVLutGenerator(parent)
{
    name = QStringLiteral("Equalize");
}

void WVLinearEqualizedLutGenerator::generate(const DChannelHistograms &histograms, WVLutTables &luts)
{
    generateWith(equalizedLut, histograms, luts);
}

DLevelHistogram WVLutModifier::displayHistogram(const DLevelHistogram &histogram,
                                                const std::vector<uint8_t> &lut) const
{
    DLevelHistogram display(static_cast<unsigned>(outputBits), 1);
    DLevelLut mapping;
    mapping.init(histogram, display);
    mapping.setTable(lut);
    // Sends the source histogram's counts through the table, giving how the samples spread over
    // display values.
    mapping.mapHistogram(histogram, display);
    return display;
}

WVNegativeLutModifier::WVNegativeLutModifier(QObject *parent) : WVLutModifier(parent)
{
    name = QStringLiteral("Negative");
}

void WVNegativeLutModifier::modify(const DChannelHistograms &histograms, WVLutTables &luts)
{
    const int top = levels() - 1;
    // For example, with 8 output bits, top is 255 and entry 10 becomes 245.
    rewriteEach(luts, histograms.size(), [top](size_t, uint8_t v) { return static_cast<uint8_t>(top - v); });
}

WVBrightnessContrastLutModifier::WVBrightnessContrastLutModifier(QObject *parent) : WVLutModifier(parent)
{
    name = QStringLiteral("Brightness/Contrast");
}

WVBrightnessContrastLutModifier::~WVBrightnessContrastLutModifier()
{
    // The panel may already own the widget or have deleted it; the QPointer is null in the latter
    // case. Only a widget without a parent is deleted here.
    if (m_widget && !m_widget->parentWidget())
        delete m_widget.data();
}

QWidget *WVBrightnessContrastLutModifier::controlsWidget()
{
    // The widget is created and connected once; later calls return the same one.
    if (!m_widget) {
        m_widget = new WVBrightnessContrastWidget;
        connect(m_widget, &WVBrightnessContrastWidget::paramsChanged, this,
                &WVBrightnessContrastLutModifier::onParamsChanged);
    }
    return m_widget;
}

void WVBrightnessContrastLutModifier::modify(const DChannelHistograms &histograms, WVLutTables &luts)
{
    // Without a widget, both values are 0.
    const float b = m_widget ? static_cast<float>(m_widget->brightness()) : 0.0f;
    const float c = m_widget ? static_cast<float>(m_widget->contrast()) : 0.0f;
    const float L = static_cast<float>(levels());
    const size_t n = std::min(histograms.size(), luts.size());

    std::vector<float> brightnessOffset(n);
    for (size_t i = 0; i < n; ++i) {
        const DLevelHistogram shown = displayHistogram(histograms[i], luts[i]);
        // Positive brightness moves values up by b percent of the room above the lowest display
        // value in use. Negative brightness moves them by b percent of the highest one. For
        // example, L = 256, b = 50 and a first used bin of 20 give (255 - 20)·0.5 = 117.5.
        brightnessOffset[i] = b > 0 ? (L - 1 - static_cast<float>(shown.firstNonZeroBin())) * b / 100.0f
                                    : static_cast<float>(shown.lastNonZeroBin()) * b / 100.0f;
    }
    float gain;
    std::vector<float> offset(n);
    // Positive contrast stretches the middle: with c = 50 and L = 256, d = 63.5 and gain = 255/128
    // ≈ 1.99. With no brightness offset, v = 63.5 maps to 0 and v = 191.5 maps to 255.
    if (c > 0) {
        const float d = c * (L / 2 - 1) / 100.0f;
        gain = (L - 1) / (L - 1 - 2 * d);
        for (size_t i = 0; i < n; ++i)
            offset[i] = (brightnessOffset[i] - d) * gain;
    } else {
        // Negative contrast compresses toward the middle: with c = -50 and L = 256, e = 64 and
        // gain = 128/255 ≈ 0.50. Entry 0 becomes 64 and entry 255 becomes 192.
        const float e = -c * L / 200.0f;
        gain = (L - 2 * e) / (L - 1);
        for (size_t i = 0; i < n; ++i)
            offset[i] = brightnessOffset[i] * gain + e;
    }
    const int top = levels() - 1;
    rewriteEach(luts, n, [&](size_t i, uint8_t v) { return clampLevel(offset[i] + gain * v, top); });
}

WVLevelsLutModifier::WVLevelsLutModifier(QObject *parent) : WVLutModifier(parent)
{
    name = QStringLiteral("Levels (Histogram adjustment)");
}

WVLevelsLutModifier::~WVLevelsLutModifier()
{
    if (m_widget && !m_widget->parentWidget())
        delete m_widget.data();
}

QWidget *WVLevelsLutModifier::controlsWidget()
{
    if (!m_widget) {
        m_widget = new WVLevelsWidget;
        connect(m_widget, &WVLevelsWidget::paramsChanged, this, &WVLevelsLutModifier::onParamsChanged);
    }
    return m_widget;
}

void WVLevelsLutModifier::modify(const DChannelHistograms &histograms, WVLutTables &luts)
{
    // modify reads the levels from the widget, so it is made here if no one has asked for it yet.
    controlsWidget();
    WVLevelsWidget &w = *m_widget;
    const size_t n = std::min(histograms.size(), luts.size());
    w.setChannelNames(channelNames());
    // The widget's histogram lists are sized to the channel count before the first n entries are
    // written.
    w.ensureChannels(static_cast<int>(histograms.size()));
    for (size_t i = 0; i < n; ++i)
        w.inputHistograms[i] = displayHistogram(histograms[i], luts[i]);

    const float L = static_cast<float>(levels());
    std::vector<float> lower(n), span(n);
    for (size_t i = 0; i < n; ++i) {
        const int lo = static_cast<int>(w.lowerLevel(static_cast<int>(i)));
        const int hi = static_cast<int>(w.upperLevel(static_cast<int>(i)));
        lower[i] = static_cast<float>(lo);
        // A span below 1 falls back to L, so entries only shift down by lo. For example, lo = 50,
        // hi = 200 and L = 256 map entry 125 to 75·256/150 = 128.
        span[i] = hi - lo < 1 ? L : static_cast<float>(hi - lo);
    }
    const int top = levels() - 1;
    rewriteEach(luts, n, [&](size_t i, uint8_t v) { return clampLevel((v - lower[i]) * L / span[i], top); });

    // The output histograms are taken after the rewrite, so the widget shows the effect of the
    // chosen levels.
    for (size_t i = 0; i < n; ++i)
        w.outputHistograms[i] = displayHistogram(histograms[i], luts[i]);
    w.updateHistogramView();
}
