// Asks the person at the host whether an incoming connection may start. It counts down once a
// second and answers by itself when nobody does: a request with a timeout accepts when the
// timeout has run out (whole seconds, the remainder dropped); one without rejects after 60 s.
// The service applies the same rule on its own timer, so the connection is decided even when
// no window answers.
//
// Result: QDialog::Accepted allows the connection, Rejected denies it (also Escape and the
// window's close button). The owner sends (request id, result == Accepted) to the service and
// destroys the dialog once it has finished. GUI thread.

#ifndef HOST_UI_CONNECT_CONFIRM_DIALOG_H
#define HOST_UI_CONNECT_CONFIRM_DIALOG_H

#include "proto/internal_ui.pb.h"

#include <QDialog>
#include <QString>

#include <memory>

class QAbstractButton;
class QTimer;

namespace Ui {
class ConnectConfirmDialog;
} // namespace Ui

namespace host {

class ConnectConfirmDialog final : public QDialog
{
    Q_OBJECT

public:
    // Counts down from construction.
    explicit ConnectConfirmDialog(const proto::internal::ConnectConfirmationRequest& request,
                                  QWidget* parent = nullptr);
    ~ConnectConfirmDialog() final;

    // Without a timeout in the request the dialog rejects after this many seconds.
    static constexpr int kDefaultRejectSeconds = 60;

private Q_SLOTS:
    void onButtonBoxClicked(QAbstractButton* button);
    void onTimeout();

private:
    void updateMessageText();

    std::unique_ptr<Ui::ConnectConfirmDialog> ui_;
    // One-second ticks for as long as the dialog exists.
    QTimer* timer_;
    QString message_;
    QString question_;
    // What the dialog answers when the countdown ends.
    bool auto_accept_;
    int seconds_left_;

    Q_DISABLE_COPY_MOVE(ConnectConfirmDialog)
};

} // namespace host

#endif // HOST_UI_CONNECT_CONFIRM_DIALOG_H
