// The display lookup-table pipeline: one generator builds a byte table per
// image channel from its histogram, then the enabled modifiers rewrite the
// tables in a fixed order (Negative, Brightness/Contrast, Levels).
#pragma once

#include "dchannelluts.h"
#include "wvenhancementwidgets.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QWidget;

using WVLutTables = std::vector<std::vector<uint8_t>>;

class WVLiveEnhancement : public QObject {
    Q_OBJECT
public:
    explicit WVLiveEnhancement(QObject *parent = nullptr) : QObject(parent) {}

    int outputBits = 8;
    bool enabled = false;
    QString name = QStringLiteral("noname");

    // The channel names of the image manager the enhancement belongs to,
    // offered by the Levels widget; each viewer's own, never another's.
    const QStringList *channelNames() const { return m_channelNames; }

    // The parameter widget, made on first use; none for most enhancements.
    virtual QWidget *controlsWidget() { return nullptr; }

    int levels() const { return 1 << outputBits; }

signals:
    void changed();

public slots:
    void onParamsChanged() { emit changed(); }
    void setEnabled(bool on);
    void setChannelNames(const QStringList *names) { m_channelNames = names; }

private:
    const QStringList *m_channelNames = nullptr;
};

class WVLutGenerator : public WVLiveEnhancement {
    Q_OBJECT
public:
    using WVLiveEnhancement::WVLiveEnhancement;
    virtual void generate(const DChannelHistograms &histograms, WVLutTables &luts) = 0;
    // Grows the tables to the histograms' count and bin counts; never shrinks.
    static void prepareLuts(const DChannelHistograms &histograms, WVLutTables &luts);

protected:
    using Builder = void (*)(const DLevelHistogram &, std::vector<uint8_t> &, uint32_t);
    void generateWith(Builder builder, const DChannelHistograms &histograms, WVLutTables &luts);
};

class WVLinearFullRangeLutGenerator : public WVLutGenerator {
    Q_OBJECT
public:
    explicit WVLinearFullRangeLutGenerator(QObject *parent = nullptr);
    void generate(const DChannelHistograms &histograms, WVLutTables &luts) override;
};

class WVLinearDataRangeLutGenerator : public WVLutGenerator {
    Q_OBJECT
public:
    explicit WVLinearDataRangeLutGenerator(QObject *parent = nullptr);
    void generate(const DChannelHistograms &histograms, WVLutTables &luts) override;
};

class WVLinearDataToleranceLutGenerator : public WVLutGenerator {
    Q_OBJECT
public:
    explicit WVLinearDataToleranceLutGenerator(QObject *parent = nullptr);
    void generate(const DChannelHistograms &histograms, WVLutTables &luts) override;
};

class WVLinearEqualizedLutGenerator : public WVLutGenerator {
    Q_OBJECT
public:
    explicit WVLinearEqualizedLutGenerator(QObject *parent = nullptr);
    void generate(const DChannelHistograms &histograms, WVLutTables &luts) override;
};

class WVLutModifier : public WVLiveEnhancement {
    Q_OBJECT
public:
    using WVLiveEnhancement::WVLiveEnhancement;
    virtual void modify(const DChannelHistograms &histograms, WVLutTables &luts) = 0;

protected:
    // How many samples of `histogram` land on each display value of `lut`.
    DLevelHistogram displayHistogram(const DLevelHistogram &histogram, const std::vector<uint8_t> &lut) const;
};

class WVNegativeLutModifier : public WVLutModifier {
    Q_OBJECT
public:
    explicit WVNegativeLutModifier(QObject *parent = nullptr);
    void modify(const DChannelHistograms &histograms, WVLutTables &luts) override;
};

class WVBrightnessContrastLutModifier : public WVLutModifier {
    Q_OBJECT
public:
    explicit WVBrightnessContrastLutModifier(QObject *parent = nullptr);
    ~WVBrightnessContrastLutModifier() override;
    QWidget *controlsWidget() override;
    WVBrightnessContrastWidget *widget() const { return m_widget; }
    void modify(const DChannelHistograms &histograms, WVLutTables &luts) override;

private:
    // Placed into the controls panel, which may own and delete it first.
    QPointer<WVBrightnessContrastWidget> m_widget;
};

class WVLevelsLutModifier : public WVLutModifier {
    Q_OBJECT
public:
    explicit WVLevelsLutModifier(QObject *parent = nullptr);
    ~WVLevelsLutModifier() override;
    QWidget *controlsWidget() override;
    WVLevelsWidget *widget() const { return m_widget; }
    void modify(const DChannelHistograms &histograms, WVLutTables &luts) override;

private:
    QPointer<WVLevelsWidget> m_widget;
};
