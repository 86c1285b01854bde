// The statistics of one desktop session as a two-column table, refreshed once a second while
// it is open: it asks for fresh metrics (sig_metricsRequired) and the session window hands each
// answer to setMetrics(). Made by the desktop session window, deleted on close. GUI thread.

#ifndef CLIENT_DESKTOP_STATISTICS_DIALOG_H
#define CLIENT_DESKTOP_STATISTICS_DIALOG_H

#include "client/desktop/client_desktop.h"

#include <QDialog>
#include <QTime>

class QTimer;
class QTreeWidget;

namespace client {

class StatisticsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit StatisticsDialog(QWidget* parent = nullptr);
    ~StatisticsDialog() final;

    static constexpr int kRefreshIntervalMs = 1000;

    void setMetrics(const client::ClientDesktop::Metrics& metrics);

    // sizeText() and speedText() of client/byte_units.h.
    static QString sizeToString(int64_t size);
    static QString speedToString(int64_t speed);
    // The column-1 text of every row for |metrics|, in row order.
    static QStringList valueTexts(const client::ClientDesktop::Metrics& metrics);

    QTreeWidget* tree() const { return tree_; }

Q_SIGNALS:
    void sig_metricsRequired();

private:
    QTreeWidget* tree_;
    QTimer* update_timer_;

    Q_DISABLE_COPY_MOVE(StatisticsDialog)
};

} // namespace client

#endif // CLIENT_DESKTOP_STATISTICS_DIALOG_H
