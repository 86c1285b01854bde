// The band at the top of the connect page: whether sessions are connected and how many, how long
// the window has run, and how many connections were made today, this week and in all.
//
// The window tells it what to show; it counts the uptime itself, once a second from its
// construction. GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_STATUS_PANEL_H
#define ALL_IN_ONE_WINDOW_STATUS_PANEL_H

#include "all_in_one/window/all_in_one_settings.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QTimer;

namespace Ui {
class StatusPanel;
} // namespace Ui

namespace kelto {

class StatusPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit StatusPanel(QWidget* parent = nullptr);
    ~StatusPanel() final;

    // The uptime text for |elapsed_seconds|: hours (not wrapping), minutes and seconds, each at
    // least two digits.
    static QString uptimeText(int64_t elapsed_seconds);

    // Connected when |total| sessions (either way) are; |detail| says how they divide.
    void showConnections(qsizetype total, const QString& detail);
    void showStatistics(const AllInOneSettings::ConnectionStats& stats);
    // Shows the time since construction.
    void updateUptime();

    QLabel* connectionLabel() const;
    QLabel* connectionsLabel() const;
    QLabel* uptimeLabel() const;
    QLabel* todayLabel() const;
    QLabel* weekLabel() const;
    QLabel* totalLabel() const;

private:
    std::unique_ptr<Ui::StatusPanel> ui_;
    const int64_t start_time_; // Seconds since the Unix epoch.
    QTimer* uptime_timer_;

    Q_DISABLE_COPY_MOVE(StatusPanel)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_STATUS_PANEL_H
