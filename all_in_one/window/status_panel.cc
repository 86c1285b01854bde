#include "all_in_one/window/status_panel.h"

#include "base/sequence_checker.h"

#include "ui_status_panel.h"

#include <QDateTime>
#include <QTimer>

#include <initializer_list>

namespace kelto {

StatusPanel::StatusPanel(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::StatusPanel>()),
      start_time_(QDateTime::currentSecsSinceEpoch()),
      uptime_timer_(new QTimer(this))
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    connect(uptime_timer_, &QTimer::timeout, this, &StatusPanel::updateUptime);
    uptime_timer_->start(1000);
    updateUptime();
}

StatusPanel::~StatusPanel() = default;

// static
QString StatusPanel::uptimeText(int64_t elapsed)
{
    if (elapsed < 0)
        elapsed = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(elapsed / 3600, 2, 10, QLatin1Char('0'))
        .arg((elapsed % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(elapsed % 60, 2, 10, QLatin1Char('0'));
}

void StatusPanel::updateUptime()
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->panelUptimeLabel->setText(uptimeText(QDateTime::currentSecsSinceEpoch() - start_time_));
}

void StatusPanel::showConnections(qsizetype total, const QString& detail)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->panelConnectionLabel->setText(total > 0 ? tr("🟢 Connected") : tr(" Disconnected"));
    ui_->panelConnectionsLabel->setText(QString::number(total));
    for (QLabel* label : { ui_->panelConnectionLabel, ui_->panelConnectionsLabel })
        label->setToolTip(detail);
}

void StatusPanel::showStatistics(const AllInOneSettings::ConnectionStats& stats)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->panelTodayLabel->setText(QString::number(stats.todayCount));
    ui_->panelWeekLabel->setText(QString::number(stats.weekCount));
    ui_->panelTotalLabel->setText(QString::number(stats.totalCount));
}

QLabel* StatusPanel::connectionLabel() const { return ui_->panelConnectionLabel; }
QLabel* StatusPanel::connectionsLabel() const { return ui_->panelConnectionsLabel; }
QLabel* StatusPanel::uptimeLabel() const { return ui_->panelUptimeLabel; }
QLabel* StatusPanel::todayLabel() const { return ui_->panelTodayLabel; }
QLabel* StatusPanel::weekLabel() const { return ui_->panelWeekLabel; }
QLabel* StatusPanel::totalLabel() const { return ui_->panelTotalLabel; }

} // namespace kelto
