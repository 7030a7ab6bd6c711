// Parameter widgets of the Brightness/Contrast and Levels modifiers.
#pragma once

#include "dchannelluts.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QSlider;
class DHistogramWidget;
class DRangeSlider;

class WVBrightnessContrastWidget : public QWidget {
    Q_OBJECT
public:
    explicit WVBrightnessContrastWidget(QWidget *parent = nullptr);
    int brightness() const;
    int contrast() const;
    QSlider *brightnessSlider() const { return m_brightness; }
    QSlider *contrastSlider() const { return m_contrast; }

signals:
    void paramsChanged();

public slots:
    void onSliderChanged(int);

private:
    QSlider *m_brightness = nullptr;
    QSlider *m_contrast = nullptr;
};

class WVLevelsWidget : public QWidget {
    Q_OBJECT
public:
    explicit WVLevelsWidget(QWidget *parent = nullptr);

    // The display values before and after the Levels modifier, per channel.
    std::vector<DLevelHistogram> inputHistograms;
    std::vector<DLevelHistogram> outputHistograms;
    // Entry 0 is "All", entry i + 1 channel i.
    std::vector<double> lowerLevels;
    std::vector<double> upperLevels;

    // Combo index k >= 1 is channel k - 1; the list's leading "Hide" is dropped.
    void setChannelNames(const QStringList *names);
    void ensureChannels(int n);
    void updateHistogramView();
    double lowerLevel(int channel) const;
    double upperLevel(int channel) const;

    QComboBox *channelsCombo() const { return m_combo; }
    DRangeSlider *slider() const { return m_slider; }
    DHistogramWidget *histogramView() const { return m_histogram; }

signals:
    void paramsChanged();

public slots:
    void onSliderChanged();
    void onComboChanged(int);

private:
    // The combo's index when it is valid for both level vectors, else -1.
    int editedEntry() const;
    double levelOf(const std::vector<double> &levels, int channel, double fallback) const;

    QComboBox *m_combo = nullptr;
    DHistogramWidget *m_histogram = nullptr;
    DRangeSlider *m_slider = nullptr;
};
