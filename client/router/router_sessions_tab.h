// The hosts tab and the relays tab of the router manager: a list of the router's sessions of one
// type, refreshed from each session list, with Disconnect, Disconnect All, Refresh, Copy Row,
// Copy Value and Save to file (buttons and context menu). The relays tab adds the list of the
// peer connections of the current relay. The tabs hold no network code: they state their
// wishes through their signals, which the window passes on. GUI thread only.

#ifndef CLIENT_ROUTER_ROUTER_SESSIONS_TAB_H
#define CLIENT_ROUTER_ROUTER_SESSIONS_TAB_H

#include "proto/router_admin.pb.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QLabel;
class QPoint;
class QTreeWidget;
class QWidget;

namespace Ui {
class RouterManagerWindow;
} // namespace Ui

namespace client {

class SessionTreeItem;

class RouterSessionsTab : public QObject
{
    Q_OBJECT

public:
    ~RouterSessionsTab() override;

    // Takes the sessions of the tab's type from |session_list|: staying rows are updated, gone
    // ones dropped, new ones added.
    void setSessions(const proto::router::SessionList& session_list);

Q_SIGNALS:
    void sig_stopSession(int64_t session_id);
    void sig_refreshSessionList();

protected:
    // What differs between the hosts and the relays: the session type, the log and question
    // nouns ("host", "hosts"), the rows and the file.
    struct Kind
    {
        proto::router::SessionType type;
        const char* noun;
        const char* nouns;
        QString disconnect_all_question;
    };

    RouterSessionsTab(const Kind& kind, QTreeWidget* tree, QLabel* count_label,
                      QWidget* window);

    virtual SessionTreeItem* createItem(const proto::router::Session& session) const = 0;
    virtual QByteArray toJson() const = 0;
    // After each session list, with the number of sessions of the tab's type in it.
    virtual void sessionsChanged(int /* count */) {}

    void disconnectCurrent();
    void disconnectAll();
    void saveToFile();
    void onContextMenu(const QPoint& pos);

    QTreeWidget* tree() const { return tree_; }
    QWidget* window() const { return window_; }

private:
    const Kind kind_;
    QTreeWidget* const tree_;
    QLabel* const count_label_;
    QWidget* const window_;
    int value_column_ = 0;
};

class RouterHostsTab final : public RouterSessionsTab
{
    Q_OBJECT

public:
    RouterHostsTab(Ui::RouterManagerWindow* ui, QWidget* window);

protected:
    SessionTreeItem* createItem(const proto::router::Session& session) const final;
    QByteArray toJson() const final;
};

class RouterRelaysTab final : public RouterSessionsTab
{
    Q_OBJECT

public:
    RouterRelaysTab(Ui::RouterManagerWindow* ui, QWidget* window);

Q_SIGNALS:
    void sig_disconnectPeerSession(int64_t relay_session_id, uint64_t peer_session_id);

protected:
    SessionTreeItem* createItem(const proto::router::Session& session) const final;
    QByteArray toJson() const final;
    void sessionsChanged(int count) final;

private:
    void updateActivePeers();
    void disconnectPeer();
    void disconnectAllPeers();
    void onPeersContextMenu(const QPoint& pos);

    Ui::RouterManagerWindow* const ui_;
    int peers_value_column_ = 0;
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_SESSIONS_TAB_H
