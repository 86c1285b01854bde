// Connects to a computer that is not in the address book, with the book's router, credentials
// and session settings offered as defaults. Remembers its address history (newest first, at
// most 15) and its choices per key text in the console settings.

#ifndef CONSOLE_FAST_CONNECT_DIALOG_H
#define CONSOLE_FAST_CONNECT_DIALOG_H

#include "client/config.h"
#include "proto/address_book.pb.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QPushButton;

namespace client {
class SessionWindow;
} // namespace client

namespace console {

class FastConnectDialog final : public QDialog
{
    Q_OBJECT

public:
    // Makes the window for a session type with its settings; null opens nothing.
    using SessionWindowFactory =
        std::function<client::SessionWindow*(uint32_t session_type, const proto::address_book::SessionConfig&)>;

    static constexpr int kMaxHistorySize = 15;

    FastConnectDialog(QWidget* parent, const QString& key_text,
                      const proto::address_book::ComputerGroupConfig& book_defaults,
                      const std::optional<client::RouterConfig>& router);
    ~FastConnectDialog() final;

    void setSessionWindowFactory(SessionWindowFactory factory) { window_factory_ = std::move(factory); }
    void writeState();

    // |history| with |address| moved (or added) to the front, at most kMaxHistorySize long.
    static QStringList updatedHistory(const QStringList& history, const QString& address);

    const QStringList& history() const { return history_; }

public Q_SLOTS:
    void sessionTypeChanged(int item_index);
    void sessionConfigButtonPressed();
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void readState();
    QString settingsKey() const;

    QComboBox* combo_address_;
    QComboBox* combo_session_type_;
    QPushButton* button_session_config_;
    QCheckBox* checkbox_credentials_;
    QCheckBox* checkbox_config_;
    QDialogButtonBox* button_box_;

    const QString key_text_;
    const proto::address_book::ComputerGroupConfig defaults_;
    const std::optional<client::RouterConfig> router_;
    QStringList history_;
    int session_type_ = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    proto::desktop::Config desktop_manage_;
    proto::desktop::Config desktop_view_;
    proto::port_forwarding::Config port_forwarding_;
    SessionWindowFactory window_factory_;
};

} // namespace console

#endif // CONSOLE_FAST_CONNECT_DIALOG_H
