// The "&Statistics" button: the annotation statistics of the selected
// images, in a window of their own.
#pragma once

#include <QObject>

#include <memory>

class CommandHost;
class QGobjStatistics;

class StatisticsCommand : public QObject {
    Q_OBJECT
public:
    StatisticsCommand(CommandHost &host, QObject *parent);
    ~StatisticsCommand() override;

    // The window of the last run; null before the first.
    QGobjStatistics *statisticsWindow() const { return m_statistics.get(); }

public slots:
    void run();

private:
    CommandHost &m_host;
    std::unique_ptr<QGobjStatistics> m_statistics;
};
