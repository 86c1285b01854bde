// The small frameless window in the bottom-right corner of the host's desktop while remote
// sessions are connected: one row per session (type icon, name, disconnect button) and toggles
// for mouse lock, keyboard lock and pause, plus "Disconnect all". It only shows and asks; its
// owner (the tray window or the main window) feeds it client lists and forwards its signals to
// the user-session agent. It closes itself when an empty list arrives; other close requests are
// refused, and a window hidden by anything else is shown again by a 3-second timer.
//
// Owners create it without a parent, set delete-on-close, show it and keep a QPointer to it.
// Threading: GUI thread.

#ifndef HOST_UI_NOTIFIER_WINDOW_H
#define HOST_UI_NOTIFIER_WINDOW_H

#include "host/user_session/user_session_agent.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace host {

class NotifierWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit NotifierWindow(QWidget* parent = nullptr);
    ~NotifierWindow() final;

    // Ids of the rows of |type|, in row order.
    QList<uint32_t> sessionIdsByType(proto::peer::SessionType type) const;

    // The work area of the primary screen in logical pixels: |physical| divided by |ratio| and
    // rounded; a null rect without a work area.
    static QRect logicalWorkArea(const std::optional<QRect>& physical, qreal ratio);
    // Where the window's frame of |frame_size| goes: ten pixels inside the work area's
    // bottom-right corner.
    static QPoint cornerPosition(const QRect& work_area, const QSize& frame_size);

Q_SIGNALS:
    void sig_killSession(uint32_t id);
    void sig_lockMouse(bool enable);
    void sig_lockKeyboard(bool enable);
    void sig_pause(bool enable);
    void sig_finished();

public Q_SLOTS:
    void onClientListChanged(const host::UserSessionAgent::ClientList& clients);
    void onLockMouse(bool value);
    void onLockKeyboard(bool value);
    void onPause(bool value);
    // Shows the pause and locks the service applies, without asking for any of them.
    void onHoldsChanged(const proto::internal::DesktopHolds& holds);
    void onStop();
    void retranslateUi();
    void closeNotifier();

protected:
    bool eventFilter(QObject* object, QEvent* event) final;
    void paintEvent(QPaintEvent* event) final;
    void moveEvent(QMoveEvent* event) final;
    void closeEvent(QCloseEvent* event) final;
    void hideEvent(QHideEvent* event) final;

private Q_SLOTS:
    void onUpdateWindowPosition();
    void onShowNotifier();
    void onHideNotifier();
    void onThemeChanged();

private:
    void buildForm();
    void onItemDoubleClicked(QTreeWidgetItem* item);
    void onKeepVisible();
    QRect availableRect() const;

    QWidget* show_panel_ = nullptr;
    QPushButton* button_show_ = nullptr;
    QWidget* title_ = nullptr;
    QPushButton* button_hide_ = nullptr;
    QLabel* label_title_ = nullptr;
    QWidget* content_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QToolButton* button_lock_mouse_ = nullptr;
    QToolButton* button_lock_keyboard_ = nullptr;
    QToolButton* button_pause_ = nullptr;
    QToolButton* button_stop_ = nullptr;

    bool should_be_closed_ = false;
    // Press position in label coordinates; x < 0 while no drag is in progress.
    QPoint start_pos_;
    // Frame geometry at the moment of collapsing.
    QRect window_rect_;
    QTimer* timer_ = nullptr;

    Q_DISABLE_COPY_MOVE(NotifierWindow)
};

} // namespace host

#endif // HOST_UI_NOTIFIER_WINDOW_H
