#include "client/desktop/statistics_dialog.h"

#include "base/logging.h"
#include "client/byte_units.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace client {

namespace {

const char* const kRowNames[] = {
    "Duration",
    "Total RX",
    "Total TX",
    "Speed RX",
    "Speed TX",
    "Video Packet Count",
    "Video Pause/Resume Count",
    "MIN Video Packet",
    "MAX Video Packet",
    "AVG Video Packet",
    "Audio Packet Count",
    "Audio Pause/Resume Count",
    "MIN Audio Packet",
    "MAX Audio Packet",
    "AVG Audio Packet",
    "Video Capturer",
    "FPS",
    "Send Mouse Event",
    "Drop Mouse Event",
    "Send Key Event",
    "Send Text Event",
    "Read Clipboard Event",
    "Send Clipboard Event",
    "Cursor Shape Count",
    "Cursor Shape From Cache",
    "Cursor Shape Cache Size",
    "Cursor Pos Count",
};

QString capturerName(int32_t type)
{
    switch (type)
    {
        case 0: return QStringLiteral("DEFAULT");
        case 1: return QStringLiteral("FAKE");
        case 2: return QStringLiteral("WIN_GDI");
        case 3: return QStringLiteral("WIN_DXGI");
        case 4: return QStringLiteral("LINUX_X11");
        case 5: return QStringLiteral("MACOSX");
        default: return QStringLiteral("UNKNOWN");
    }
}

} // namespace

StatisticsDialog::StatisticsDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("StatisticsDialog"));
    resize(315, 502);
    setWindowTitle(QCoreApplication::translate("StatisticsDialog", "Statistics"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({ QCoreApplication::translate("StatisticsDialog", "Parameter"),
                             QCoreApplication::translate("StatisticsDialog", "Value") });
    tree_->setAlternatingRowColors(true);
    tree_->setIndentation(0);
    tree_->setItemsExpandable(false);
    tree_->setExpandsOnDoubleClick(false);
    tree_->setDropIndicatorShown(false);
    for (const char* name : kRowNames)
        tree_->addTopLevelItem(new QTreeWidgetItem({ QString::fromLatin1(name) }));
    layout->addWidget(tree_);

    tree_->resizeColumnToContents(0);

    update_timer_ = new QTimer(this);
    connect(update_timer_, &QTimer::timeout, this, &StatisticsDialog::sig_metricsRequired);
    update_timer_->start(kRefreshIntervalMs);
}

StatisticsDialog::~StatisticsDialog()
{
    LOG(INFO) << "Dtor";
}

// static
QString StatisticsDialog::sizeToString(int64_t size)
{
    return sizeText(size);
}

// static
QString StatisticsDialog::speedToString(int64_t speed)
{
    return speedText(speed);
}

// static
QStringList StatisticsDialog::valueTexts(const ClientDesktop::Metrics& metrics)
{
    // The time of day wraps after 24 hours, as a clock would.
    const QTime duration =
        QTime(0, 0, 0).addSecs(static_cast<int>(metrics.duration.count() % 86400));

    const uint32_t send_mouse = static_cast<uint32_t>(metrics.send_mouse);
    const uint32_t drop_mouse = static_cast<uint32_t>(metrics.drop_mouse);
    const uint32_t total_mouse = send_mouse + drop_mouse;
    const uint32_t drop_percent = total_mouse ? (drop_mouse * 100u) / total_mouse : 0u;

    return {
        duration.toString(Qt::TextDate),
        sizeToString(metrics.total_rx),
        sizeToString(metrics.total_tx),
        speedToString(metrics.speed_rx),
        speedToString(metrics.speed_tx),
        QString::number(metrics.video_packet_count),
        QStringLiteral("%1 / %2").arg(metrics.video_pause_count).arg(metrics.video_resume_count),
        sizeToString(metrics.min_video_packet),
        sizeToString(metrics.max_video_packet),
        sizeToString(metrics.avg_video_packet),
        QString::number(metrics.audio_packet_count),
        QStringLiteral("%1 / %2").arg(metrics.audio_pause_count).arg(metrics.audio_resume_count),
        sizeToString(metrics.min_audio_packet),
        sizeToString(metrics.max_audio_packet),
        sizeToString(metrics.avg_audio_packet),
        capturerName(metrics.video_capturer),
        QString::number(metrics.fps),
        QString::number(metrics.send_mouse),
        QStringLiteral("%1 (%2 %)").arg(metrics.drop_mouse).arg(drop_percent),
        QString::number(metrics.send_key),
        QString::number(metrics.send_text),
        QString::number(metrics.read_clipboard),
        QString::number(metrics.send_clipboard),
        QString::number(metrics.cursor_shape_count),
        QString::number(metrics.cursor_taken_from_cache),
        QString::number(metrics.cursor_cached),
        QString::number(metrics.cursor_pos_count),
    };
}

void StatisticsDialog::setMetrics(const ClientDesktop::Metrics& metrics)
{
    const QStringList values = valueTexts(metrics);
    for (int i = 0; i < tree_->topLevelItemCount() && i < values.size(); ++i)
        tree_->topLevelItem(i)->setText(1, values[i]);
}

} // namespace client
