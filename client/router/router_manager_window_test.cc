#include "client/router/router_manager_window.h"

#include "base/peer/user.h"
#include "base/thread.h"
#include "client/client_settings.h"
#include "client/router/router.h"
#include "client/router/router_manager.h"
#include "client/router/router_user_dialog.h"
#include "client/router/tree_context_menu.h"
#include "client/testing/modal_helpers.h"
#include "client/testing/scripted_peer.h"
#include "common/ui/status_dialog.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "router/testing/router_test_peer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace client {
namespace {

using router::testing::RouterFixture;
using router::testing::TestPeer;
using router::testing::waitUntil;
using testing::AnsweredBox;
using testing::answerNextMessageBox;
using testing::handleNextModal;
using namespace std::chrono_literals;

template <class T>
T* child(QWidget* window, const char* name)
{
    T* widget = window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QTreeWidget* tree(QWidget* window, const char* name)
{
    return child<QTreeWidget>(window, name);
}

QTreeWidgetItem* findRow(QTreeWidget* tree, const QString& text, int column = 0)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        if (tree->topLevelItem(i)->text(column) == text)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

QStringList columnTexts(QTreeWidget* tree, int column = 0)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts.append(tree->topLevelItem(i)->text(column));
    return texts;
}

proto::router::Session session(int64_t id, proto::router::SessionType type, const QString& name,
                               const std::string& data = std::string())
{
    proto::router::Session session;
    session.set_session_id(id);
    session.set_session_type(type);
    session.set_computer_name(name.toStdString());
    session.set_session_data(data);
    return session;
}

std::string hostData(std::initializer_list<uint64_t> ids)
{
    proto::router::HostSessionData data;
    for (uint64_t id : ids)
        data.add_host_id(id);
    return data.SerializeAsString();
}

std::shared_ptr<proto::router::SessionList> sessionList(
    std::initializer_list<proto::router::Session> sessions)
{
    auto list = std::make_shared<proto::router::SessionList>();
    for (const proto::router::Session& item : sessions)
        *list->add_session() = item;
    return list;
}

// Window tests that need no router: the slots are fed directly.
class RouterManagerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { ClientSettings().setRouterManagerState(QByteArray()); }
};

TEST_F(RouterManagerWindowTest, HostsSortByNaturalNameStrictly)
{
    RouterManagerWindow window;
    window.onSessionList(sessionList({
        session(1, proto::router::SESSION_TYPE_HOST, "host10"),
        session(2, proto::router::SESSION_TYPE_HOST, "same"),
        session(3, proto::router::SESSION_TYPE_HOST, "Host2"),
        session(4, proto::router::SESSION_TYPE_HOST, "same"),
        session(5, proto::router::SESSION_TYPE_HOST, "host1"),
    }));

    QTreeWidget* hosts = tree(&window, "tree_hosts");
    hosts->sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(columnTexts(hosts), (QStringList{ "host1", "Host2", "host10", "same", "same" }));

    // Equal names: neither is less than the other, as a sort requires.
    QTreeWidgetItem* first = hosts->topLevelItem(3);
    QTreeWidgetItem* second = hosts->topLevelItem(4);
    EXPECT_FALSE(*first < *second);
    EXPECT_FALSE(*second < *first);
    EXPECT_FALSE(*first < *first);
}

TEST_F(RouterManagerWindowTest, ColumnsShowWholeHeadersAndFirstRows)
{
    RouterManagerWindow window;
    window.show();
    for (const char* name : { "tree_hosts", "tree_relay", "tree_active_conn", "tree_users" })
    {
        SCOPED_TRACE(name);
        QTreeWidget* list = tree(&window, name);
        for (int column = 0; column + 1 < list->columnCount(); ++column)
            EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column)) << column;
    }

    proto::router::Session host = session(1, proto::router::SESSION_TYPE_HOST,
                                          "a computer with a rather long name", hostData({ 123456789 }));
    host.set_timepoint(1700000000);
    window.onSessionList(sessionList({ host }));
    QTreeWidget* hosts = tree(&window, "tree_hosts");
    for (int column = 0; column + 1 < hosts->columnCount(); ++column)
        EXPECT_GE(hosts->columnWidth(column), static_cast<QAbstractItemView*>(hosts)->sizeHintForColumn(column)) << column;
}

TEST_F(RouterManagerWindowTest, HostsStartInNameOrderFromAToZ)
{
    RouterManagerWindow window;
    window.onSessionList(sessionList({
        session(1, proto::router::SESSION_TYPE_HOST, "mike", hostData({ 11 })),
        session(2, proto::router::SESSION_TYPE_HOST, "zulu", hostData({ 12 })),
        session(3, proto::router::SESSION_TYPE_HOST, "alpha", hostData({ 13 })),
    }));
    QTreeWidget* hosts = tree(&window, "tree_hosts");
    ASSERT_EQ(hosts->topLevelItemCount(), 3);
    QStringList names;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        names.append(hosts->topLevelItem(i)->text(0));
    EXPECT_EQ(names, QStringList({ "alpha", "mike", "zulu" }));
    EXPECT_EQ(hosts->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// How often a tree's model told its view about rows, while a list was taken.
struct RowSignals
{
    explicit RowSignals(QTreeWidget* tree)
        : inserted(tree->model(), &QAbstractItemModel::rowsInserted),
          removed(tree->model(), &QAbstractItemModel::rowsRemoved)
    {
    }
    qsizetype total() const { return inserted.count() + removed.count(); }

    QSignalSpy inserted;
    QSignalSpy removed;
};

// A hostile router answers with 20,000 sessions and 100,000 users, then with half of the
// sessions gone and as many new. Each list is taken in one pass: the rows change in a few
// batches, not row by row (which made the window busy for minutes).
TEST_F(RouterManagerWindowTest, AHostileRoutersLongListsAreTakenInOnePass)
{
    constexpr int kSessions = 20000;
    constexpr int kUsers = 100000;
    RouterManagerWindow window;
    window.show();
    QTreeWidget* hosts = tree(&window, "tree_hosts");
    QTreeWidget* relays = tree(&window, "tree_relay");
    QTreeWidget* users = tree(&window, "tree_users");

    auto sessions = [](int first, int count) {
        auto list = std::make_shared<proto::router::SessionList>();
        for (int id = first; id < first + count; ++id)
        {
            *list->add_session() = session(id, id % 2 ? proto::router::SESSION_TYPE_RELAY
                                                      : proto::router::SESSION_TYPE_HOST,
                                           QString("computer %1").arg(id), hostData({ 1 }));
        }
        return list;
    };

    {
        RowSignals host_rows(hosts);
        RowSignals relay_rows(relays);
        window.onSessionList(sessions(0, kSessions));
        EXPECT_EQ(hosts->topLevelItemCount(), kSessions / 2);
        EXPECT_EQ(relays->topLevelItemCount(), kSessions / 2);
        EXPECT_LE(host_rows.total(), 2);
        EXPECT_LE(relay_rows.total(), 2);
    }

    QTreeWidgetItem* staying = findRow(hosts, "computer 19998");
    ASSERT_NE(staying, nullptr);
    hosts->setCurrentItem(staying);
    {
        RowSignals host_rows(hosts);
        window.onSessionList(sessions(kSessions / 2, kSessions));
        EXPECT_EQ(hosts->topLevelItemCount(), kSessions / 2);
        EXPECT_EQ(findRow(hosts, "computer 0"), nullptr);
        EXPECT_NE(findRow(hosts, "computer 29998"), nullptr);
        EXPECT_EQ(hosts->currentItem(), staying);
        EXPECT_LE(host_rows.total(), 4);
    }

    auto user_list = std::make_shared<proto::router::UserList>();
    for (int i = 0; i < kUsers; ++i)
    {
        proto::router::User* user = user_list->add_user();
        user->set_entry_id(i + 1);
        user->set_name("user" + std::to_string(i));
        user->set_flags(1);
    }
    {
        RowSignals user_rows(users);
        window.onUserList(user_list);
        EXPECT_EQ(users->topLevelItemCount(), kUsers);
        EXPECT_LE(user_rows.total(), 2);
    }
}

// The same lists from a hostile router on 127.0.0.1: a scripted peer with the administrator's
// account that answers every session-list request with 20,000 sessions and every user-list
// request with 100,000 users, through the window's own link.
TEST_F(RouterManagerWindowTest, AHostileRoutersListsComeOverTheLinkInOnePass)
{
    constexpr int kSessions = 20000;
    constexpr int kUsers = 100000;
    proto::router::RouterToAdmin sessions;
    for (int id = 1; id <= kSessions; ++id)
    {
        *sessions.mutable_session_list()->add_session() =
            session(id, id % 2 ? proto::router::SESSION_TYPE_RELAY : proto::router::SESSION_TYPE_HOST,
                    QString("computer %1").arg(id));
    }
    proto::router::RouterToAdmin users;
    for (int i = 1; i <= kUsers; ++i)
    {
        proto::router::User* user = users.mutable_user_list()->add_user();
        user->set_entry_id(i);
        user->set_name("user" + std::to_string(i));
    }
    const QByteArray sessions_message = QByteArray::fromStdString(sessions.SerializeAsString());
    const QByteArray users_message = QByteArray::fromStdString(users.SerializeAsString());

    testing::ScriptedPeer hostile("admin", "Secret123", proto::router::SESSION_TYPE_ADMIN);
    hostile.setKeepMessages(false);
    hostile.setHandler([&](const QByteArray& buffer) {
        proto::router::AdminToRouter request;
        if (!request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            return;
        if (request.has_session_list_request())
            hostile.send(sessions_message);
        else if (request.has_user_list_request())
            hostile.send(users_message);
    });
    ASSERT_TRUE(hostile.start());

    Router link;
    link.setUserName("admin");
    link.setPassword("Secret123");
    RouterManagerWindow window;
    connectRouterManager(&window, &link);
    QTreeWidget* hosts = tree(&window, "tree_hosts");
    QTreeWidget* relays = tree(&window, "tree_relay");
    QTreeWidget* user_tree = tree(&window, "tree_users");
    RowSignals host_rows(hosts);
    RowSignals relay_rows(relays);
    RowSignals user_rows(user_tree);

    window.connectToRouter("127.0.0.1", hostile.port());
    ASSERT_TRUE(waitUntil(
        [&] {
            return hosts->topLevelItemCount() == kSessions / 2 &&
                   relays->topLevelItemCount() == kSessions / 2 &&
                   user_tree->topLevelItemCount() == kUsers;
        },
        120s));
    // Lists that come again (the window asks every few seconds) change no row.
    EXPECT_EQ(host_rows.inserted.count(), 1);
    EXPECT_EQ(relay_rows.inserted.count(), 1);
    EXPECT_EQ(user_rows.inserted.count(), 1);
    EXPECT_EQ(host_rows.removed.count() + relay_rows.removed.count(), 0);
    window.close();
}

TEST_F(RouterManagerWindowTest, SessionListKeepsStayingRowsAndDropsGoneOnes)
{
    RouterManagerWindow window;
    QTreeWidget* hosts = tree(&window, "tree_hosts");

    window.onSessionList(sessionList({
        session(1, proto::router::SESSION_TYPE_HOST, "alpha", hostData({ 11 })),
        session(2, proto::router::SESSION_TYPE_HOST, "beta", hostData({ 21, 22 })),
        session(3, proto::router::SESSION_TYPE_CLIENT, "a client"),
    }));
    ASSERT_EQ(hosts->topLevelItemCount(), 2);
    ASSERT_NE(findRow(hosts, "alpha"), nullptr);
    EXPECT_EQ(findRow(hosts, "alpha")->text(3), "11");
    QTreeWidgetItem* beta = findRow(hosts, "beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->text(3), "21, 22");
    EXPECT_EQ(child<QLabel>(&window, "label_hosts_conn_count")->text(), "2");
    hosts->setCurrentItem(beta);

    // alpha is gone, beta stays with new IDs; the other columns are not rewritten.
    proto::router::Session renamed = session(2, proto::router::SESSION_TYPE_HOST, "renamed",
                                             hostData({ 23 }));
    window.onSessionList(sessionList({ renamed }));
    ASSERT_EQ(hosts->topLevelItemCount(), 1);
    EXPECT_EQ(hosts->topLevelItem(0), beta);
    EXPECT_EQ(hosts->currentItem(), beta);
    EXPECT_EQ(beta->text(0), "beta");
    EXPECT_EQ(beta->text(3), "23");
    EXPECT_EQ(child<QLabel>(&window, "label_hosts_conn_count")->text(), "1");

    // Session data that does not parse leaves the ID empty.
    window.onSessionList(sessionList({
        session(9, proto::router::SESSION_TYPE_HOST, "broken", std::string("\xff\xff\xff", 3)),
    }));
    ASSERT_EQ(hosts->topLevelItemCount(), 1);
    EXPECT_EQ(hosts->topLevelItem(0)->text(3), "");
}

TEST_F(RouterManagerWindowTest, ActivePeersFollowTheCurrentRelay)
{
    RouterManagerWindow window;
    QTreeWidget* relays = tree(&window, "tree_relay");
    QTreeWidget* peers = tree(&window, "tree_active_conn");
    QLabel* label = child<QLabel>(&window, "label_active_conn");

    proto::router::RelaySessionData with_stats;
    with_stats.set_pool_size(4);
    proto::router::PeerConnection* peer = with_stats.mutable_relay_stat()->add_peer_connection();
    peer->set_session_id(77);
    peer->set_client_user_name("alice");
    peer->set_host_id(123);
    peer->set_bytes_transferred(1536);
    peer->set_duration(3600);
    peer->set_idle_time(59);
    proto::router::RelaySessionData without_stats;
    without_stats.set_pool_size(2);

    window.onSessionList(sessionList({
        session(1, proto::router::SESSION_TYPE_RELAY, "r1", with_stats.SerializeAsString()),
        session(2, proto::router::SESSION_TYPE_RELAY, "r2", without_stats.SerializeAsString()),
    }));
    QTreeWidgetItem* r1 = findRow(relays, "r1", 4);
    QTreeWidgetItem* r2 = findRow(relays, "r2", 4);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r1->text(2), "4");
    EXPECT_EQ(r2->text(2), "2");
    EXPECT_FALSE(peers->isEnabled());

    relays->setCurrentItem(r1);
    EXPECT_TRUE(peers->isEnabled());
    EXPECT_EQ(label->text(), "Active peers: 1");
    ASSERT_EQ(peers->topLevelItemCount(), 1);
    EXPECT_EQ(peers->topLevelItem(0)->text(0), "alice");
    EXPECT_EQ(peers->topLevelItem(0)->text(1), "123");
    EXPECT_EQ(peers->topLevelItem(0)->text(4), "1.5 kB");
    EXPECT_EQ(peers->topLevelItem(0)->text(5), "1 hours 0 minutes 0 seconds");
    EXPECT_EQ(peers->topLevelItem(0)->text(6), "59 seconds");

    // A relay without statistics: zero peers and a disabled pane.
    relays->setCurrentItem(r2);
    EXPECT_FALSE(peers->isEnabled());
    EXPECT_EQ(label->text(), "Active peers: 0");

    // No relay at all: the pane is emptied too.
    relays->setCurrentItem(r1);
    ASSERT_EQ(peers->topLevelItemCount(), 1);
    window.onSessionList(sessionList({}));
    EXPECT_EQ(peers->topLevelItemCount(), 0);
    EXPECT_FALSE(peers->isEnabled());
    EXPECT_EQ(child<QLabel>(&window, "label_relay_conn_count")->text(), "0");
}

TEST_F(RouterManagerWindowTest, ResultErrorsAreShownAndListsRefreshed)
{
    RouterManagerWindow window;
    QSignalSpy user_refresh(&window, &RouterManagerWindow::sig_refreshUserList);

    const struct
    {
        proto::router::UserResult::ErrorCode code;
        const char* text;
    } user_cases[] = {
        { proto::router::UserResult::SUCCESS, "" },
        { proto::router::UserResult::INTERNAL_ERROR, "Unknown internal error." },
        { proto::router::UserResult::INVALID_DATA, "Invalid data was passed." },
        { proto::router::UserResult::ALREADY_EXISTS,
          "A user with the specified name already exists." },
        { static_cast<proto::router::UserResult::ErrorCode>(42), "Unknown error type." },
    };
    for (const auto& c : user_cases)
    {
        SCOPED_TRACE(c.code);
        auto result = std::make_shared<proto::router::UserResult>();
        result->set_error_code(c.code);
        auto box = std::make_shared<AnsweredBox>();
        answerNextMessageBox(QMessageBox::Ok, box);
        const qsizetype refreshes = user_refresh.size();
        window.onUserResult(result);
        *box->cancelled = true;
        EXPECT_EQ(box->text, c.text);
        if (box->answered)
        {
            EXPECT_EQ(box->title, "Warning");
        }
        EXPECT_EQ(user_refresh.size(), refreshes + 1);
    }

    const struct
    {
        proto::router::SessionResult::ErrorCode code;
        const char* text;
    } session_cases[] = {
        { proto::router::SessionResult::INVALID_REQUEST, "Invalid request." },
        { proto::router::SessionResult::INTERNAL_ERROR, "Unknown internal error." },
        { proto::router::SessionResult::INVALID_SESSION_ID, "Invalid session ID was passed." },
        { static_cast<proto::router::SessionResult::ErrorCode>(42), "Unknown error type." },
    };
    QSignalSpy session_refresh(&window, &RouterManagerWindow::sig_refreshSessionList);
    for (const auto& c : session_cases)
    {
        SCOPED_TRACE(c.code);
        auto result = std::make_shared<proto::router::SessionResult>();
        result->set_error_code(c.code);
        auto box = std::make_shared<AnsweredBox>();
        answerNextMessageBox(QMessageBox::Ok, box);
        window.onSessionResult(result);
        *box->cancelled = true;
        EXPECT_EQ(box->text, c.text);
    }
    // Not connected: the session list is never asked for, by results, buttons or the timer.
    child<QPushButton>(&window, "button_refresh_hosts")->click();
    child<QPushButton>(&window, "button_refresh_relay")->click();
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(session_refresh.size(), 0);
}

TEST_F(RouterManagerWindowTest, DisconnectAllOnEmptyTreeSendsNothing)
{
    RouterManagerWindow window;
    QSignalSpy stops(&window, &RouterManagerWindow::sig_stopSession);

    auto box = std::make_shared<AnsweredBox>();
    answerNextMessageBox(QMessageBox::Yes, box);
    child<QPushButton>(&window, "button_disconnect_all_hosts")->click();
    *box->cancelled = true;
    EXPECT_EQ(box->text, "Are you sure you want to disconnect all hosts?");
    EXPECT_EQ(stops.size(), 0);

    // Without a current host there is nothing to ask about.
    child<QPushButton>(&window, "button_disconnect_host")->click();
    EXPECT_EQ(stops.size(), 0);
}

// Opens |tree|'s context menu at the first row (or the corner of an empty list), records its
// entries ("-" for a separator, "(off)" after a disabled one) and chooses |choice| if present.
QStringList chooseFromMenu(QTreeWidget* tree, const QString& choice)
{
    QStringList entries;
    setTreeMenuExecForTesting([&entries, &choice](QMenu* menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
        {
            if (action->isSeparator())
            {
                entries.append("-");
                continue;
            }
            entries.append(action->text() + (action->isEnabled() ? "" : " (off)"));
            if (action->text() == choice)
                chosen = action;
        }
        // As a click does: a checkable entry changes its check.
        if (chosen)
            chosen->trigger();
        return chosen;
    });
    QPoint pos(1, 1);
    if (tree->topLevelItemCount())
        pos = tree->visualItemRect(tree->topLevelItem(0)).center();
    Q_EMIT tree->customContextMenuRequested(pos);
    setTreeMenuExecForTesting(TreeMenuExec());
    return entries;
}

TEST_F(RouterManagerWindowTest, ContextMenusOfferEachListsActions)
{
    RouterManagerWindow window;
    window.resize(800, 600);
    window.show();
    window.onSessionList(sessionList({
        session(1, proto::router::SESSION_TYPE_HOST, "host1", hostData({ 11 })),
        session(2, proto::router::SESSION_TYPE_HOST, "host2", hostData({ 12 })),
        session(3, proto::router::SESSION_TYPE_RELAY, "relay"),
    }));
    auto users = std::make_shared<proto::router::UserList>();
    users->add_user()->set_name("admin");
    window.onUserList(users);

    QTreeWidget* hosts = tree(&window, "tree_hosts");
    const QStringList session_entries = { "Disconnect", "-", "Disconnect All", "Refresh", "-",
                                          "Copy Row (off)", "Copy Value (off)", "-",
                                          "Save to file..." };
    EXPECT_EQ(chooseFromMenu(hosts, QString()), session_entries);
    EXPECT_EQ(chooseFromMenu(tree(&window, "tree_relay"), QString()), session_entries);

    // Each host is stopped once the question is answered.
    QSignalSpy stops(&window, &RouterManagerWindow::sig_stopSession);
    auto box = std::make_shared<AnsweredBox>();
    answerNextMessageBox(QMessageBox::Yes, box);
    chooseFromMenu(hosts, "Disconnect All");
    *box->cancelled = true;
    EXPECT_EQ(box->text, "Are you sure you want to disconnect all hosts?");
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ((QSet<int64_t>{ stops.at(0).at(0).toLongLong(), stops.at(1).at(0).toLongLong() }),
              (QSet<int64_t>{ 1, 2 }));

    // With a current row its cells can be copied.
    hosts->setCurrentItem(hosts->topLevelItem(0));
    EXPECT_EQ(chooseFromMenu(hosts, QString()).mid(5, 2),
              (QStringList{ "Copy Row", "Copy Value" }));

    // Accounts: Modify and Delete only over a row.
    QTreeWidget* user_tree = tree(&window, "tree_users");
    EXPECT_EQ(chooseFromMenu(user_tree, QString()),
              (QStringList{ "Modify", "Delete", "-", "Add", "Refresh" }));
    user_tree->clear();
    QSignalSpy user_refresh(&window, &RouterManagerWindow::sig_refreshUserList);
    EXPECT_EQ(chooseFromMenu(user_tree, "Refresh"), (QStringList{ "Add", "Refresh" }));
    EXPECT_EQ(user_refresh.size(), 1);

    // Peer connections: no menu without a current relay.
    EXPECT_TRUE(chooseFromMenu(tree(&window, "tree_active_conn"), QString()).isEmpty());
}

TEST_F(RouterManagerWindowTest, LayoutIsKeptBetweenWindows)
{
    {
        RouterManagerWindow window;
        tree(&window, "tree_hosts")->header()->setSectionHidden(3, true);
        tree(&window, "tree_active_conn")->header()->setSectionHidden(5, true);
    }
    EXPECT_FALSE(ClientSettings().routerManagerState().isEmpty());

    RouterManagerWindow window;
    EXPECT_TRUE(tree(&window, "tree_hosts")->header()->isSectionHidden(3));
    EXPECT_FALSE(tree(&window, "tree_hosts")->header()->isSectionHidden(2));
    EXPECT_TRUE(tree(&window, "tree_active_conn")->header()->isSectionHidden(5));
}

// The window and its link against a real router on 127.0.0.1, with a host and a relay.
class RouterManagerWindowRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClientSettings().setRouterManagerState(QByteArray());
        ASSERT_TRUE(fixture_.isValid());
        fixture_.writeSettings();
        router_thread_.start();
        router_context_.moveToThread(&router_thread_);
        ASSERT_TRUE(startRouter());

        router_ = std::make_unique<Router>();
        router_->setUserName(RouterFixture::kAdminName);
        router_->setPassword(RouterFixture::kPassword);
        router_->setTimingForTesting(30s, 100ms);
        window_ = std::make_unique<RouterManagerWindow>();
        connectRouterManager(window_.get(), router_.get());
    }

    void TearDown() override
    {
        window_.reset();
        router_.reset();
        host_.reset();
        relay_.reset();
        stopRouter();
        router_context_.moveToThread(QThread::currentThread());
        router_thread_.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The router runs on an I/O thread of its own, as in the service; the window and the
    // test's peers stay on this thread.
    bool startRouter()
    {
        bool started = false;
        QMetaObject::invokeMethod(
            &router_context_, [&] { started = fixture_.startRouter() != nullptr; },
            Qt::BlockingQueuedConnection);
        return started;
    }

    void stopRouter()
    {
        if (!router_thread_.isRunning())
            return;
        QMetaObject::invokeMethod(&router_context_, [&] { fixture_.stopRouter(); },
                                  Qt::BlockingQueuedConnection);
    }

    bool connectWindow()
    {
        window_->connectToRouter("127.0.0.1", fixture_.port());
        const bool connected = waitUntil([this] {
            return window_->isVisible() && tree(window_.get(), "tree_users")->topLevelItemCount();
        });
        if (!connected)
        {
            ADD_FAILURE() << "visible " << window_->isVisible() << " status: "
                          << window_->statusDialog()->text().toStdString();
        }
        return connected;
    }

    uint64_t connectHost()
    {
        host_ = fixture_.connectHost();
        EXPECT_TRUE(host_->waitAuthenticated());
        proto::router::PeerToRouter request;
        request.mutable_host_id_request()->set_type(proto::router::HostIdRequest::NEW_ID);
        host_->send(request);
        proto::router::RouterToPeer answer;
        EXPECT_TRUE(host_->receive(&answer));
        return answer.host_id_response().host_id();
    }

    void connectRelay(uint64_t host_id)
    {
        relay_ = fixture_.connectRelay();
        ASSERT_TRUE(relay_->waitAuthenticated());

        proto::router::RelayToRouter pool;
        pool.mutable_key_pool()->set_peer_host("relay.example");
        pool.mutable_key_pool()->set_peer_port(8070);
        for (uint32_t key_id : { 1u, 2u })
        {
            proto::router::RelayKey* key = pool.mutable_key_pool()->add_key();
            key->set_key_id(key_id);
            key->set_type(proto::router::RelayKey::TYPE_X25519);
            key->set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
            key->set_public_key(std::string(32, 'p'));
            key->set_iv(std::string(12, 'i'));
        }
        relay_->send(pool);

        proto::router::RelayToRouter stat;
        stat.mutable_relay_stat()->set_uptime(4000);
        proto::router::PeerConnection* peer = stat.mutable_relay_stat()->add_peer_connection();
        peer->set_session_id(77);
        peer->set_client_address("10.0.0.2");
        peer->set_client_user_name("alice");
        peer->set_host_address("10.0.0.3");
        peer->set_host_id(host_id);
        peer->set_bytes_transferred(1536);
        peer->set_duration(3600);
        peer->set_idle_time(59);
        relay_->send(stat);
    }

    // Waits until the rows show what the router holds (the window asks every 3 seconds).
    bool waitForRows(const QString& host_id)
    {
        return waitUntil(
            [&] {
                QTreeWidget* hosts = tree(window_.get(), "tree_hosts");
                QTreeWidget* relays = tree(window_.get(), "tree_relay");
                return hosts->topLevelItemCount() == 1 &&
                       hosts->topLevelItem(0)->text(3) == host_id &&
                       relays->topLevelItemCount() == 1 &&
                       relays->topLevelItem(0)->text(2) == "2";
            },
            15s);
    }

    // Runs the save action of |button| into a new file and returns the document written.
    QJsonObject saveThrough(const char* button)
    {
        const QString path = dir_.filePath(QString(button) + ".json");
        handleNextModal<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        child<QPushButton>(window_.get(), button)->click();

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    proto::router::UserList routerUsers()
    {
        std::unique_ptr<TestPeer> admin = fixture_.connectAdmin();
        EXPECT_TRUE(admin->waitAuthenticated());
        proto::router::AdminToRouter request;
        request.mutable_user_list_request();
        admin->send(request);
        proto::router::RouterToAdmin answer;
        EXPECT_TRUE(admin->receive(&answer));
        return answer.user_list();
    }

    RouterFixture fixture_;
    base::Thread router_thread_{ base::Thread::ASIO_DISPATCHER };
    QObject router_context_;
    QTemporaryDir dir_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<RouterManagerWindow> window_;
    std::unique_ptr<TestPeer> host_;
    std::unique_ptr<TestPeer> relay_;
};

TEST_F(RouterManagerWindowRouterTest, ListsHostsRelaysAndUsersAndExportsJson)
{
    const uint64_t host_id = connectHost();
    ASSERT_NE(host_id, 0u);
    connectRelay(host_id);

    ASSERT_TRUE(connectWindow());
    EXPECT_FALSE(window_->statusDialog()->isVisible());
    EXPECT_TRUE(window_->statusBar()->currentMessage().startsWith(
        QString("Connected to: 127.0.0.1:%1 (version ").arg(fixture_.port())));
    EXPECT_EQ(columnTexts(tree(window_.get(), "tree_users")), (QStringList{ "admin", "client" }));

    ASSERT_TRUE(waitForRows(QString::number(host_id)));
    EXPECT_EQ(child<QLabel>(window_.get(), "label_hosts_conn_count")->text(), "1");
    EXPECT_EQ(child<QLabel>(window_.get(), "label_relay_conn_count")->text(), "1");

    QTreeWidget* relays = tree(window_.get(), "tree_relay");
    relays->setCurrentItem(relays->topLevelItem(0));
    QTreeWidget* peers = tree(window_.get(), "tree_active_conn");
    ASSERT_EQ(peers->topLevelItemCount(), 1);
    EXPECT_EQ(peers->topLevelItem(0)->text(1), QString::number(host_id));
    EXPECT_EQ(peers->topLevelItem(0)->text(4), "1.5 kB");
    EXPECT_EQ(child<QLabel>(window_.get(), "label_active_conn")->text(), "Active peers: 1");

    const QJsonObject hosts = saveThrough("button_save_hosts");
    ASSERT_EQ(hosts.keys(), QStringList{ "hosts" });
    const QJsonObject host = hosts["hosts"].toArray().at(0).toObject();
    QTreeWidgetItem* host_row = tree(window_.get(), "tree_hosts")->topLevelItem(0);
    EXPECT_EQ(host.keys(), (QStringList{ "computer_name", "connect_time", "host_ids",
                                         "ip_address", "operating_system", "session_id",
                                         "version" }));
    EXPECT_EQ(host["host_ids"].toArray(), QJsonArray{ QString::number(host_id) });
    EXPECT_EQ(host["computer_name"].toString(), host_row->text(0));
    EXPECT_EQ(host["ip_address"].toString(), "127.0.0.1");
    EXPECT_EQ(host["connect_time"].toString(), host_row->text(2));
    EXPECT_EQ(host["version"].toString(), host_row->text(4));
    EXPECT_FALSE(host["session_id"].toString().isEmpty());

    const QJsonObject relay_file = saveThrough("button_save_relays");
    const QJsonObject relay = relay_file["relays"].toArray().at(0).toObject();
    EXPECT_EQ(relay["pool_size"].toString(), "2");
    EXPECT_EQ(relay["uptime"].toInteger(), 4000);
    const QJsonObject connection = relay["connections"].toArray().at(0).toObject();
    EXPECT_EQ(connection["host_id"].toString(), QString::number(host_id));
    EXPECT_EQ(connection["user_name"].toString(), "alice");
    EXPECT_EQ(connection["client_address"].toString(), "10.0.0.2");
    EXPECT_EQ(connection["host_address"].toString(), "10.0.0.3");
    EXPECT_EQ(connection["bytes_transferred"].toInteger(), 1536);
    EXPECT_EQ(connection["duration"].toInteger(), 3600);
    EXPECT_EQ(connection["idle"].toInteger(), 59);
    EXPECT_FALSE(relay.contains("architecture"));
}

TEST_F(RouterManagerWindowRouterTest, DisconnectsAHostAfterConfirmation)
{
    const uint64_t host_id = connectHost();
    connectRelay(host_id);
    ASSERT_TRUE(connectWindow());
    ASSERT_TRUE(waitForRows(QString::number(host_id)));

    QTreeWidget* hosts = tree(window_.get(), "tree_hosts");
    hosts->setCurrentItem(hosts->topLevelItem(0));
    const QString name = hosts->topLevelItem(0)->text(0);

    // "No" keeps the host.
    auto refused = std::make_shared<AnsweredBox>();
    answerNextMessageBox(QMessageBox::No, refused);
    child<QPushButton>(window_.get(), "button_disconnect_host")->click();
    EXPECT_EQ(refused->title, "Confirmation");
    EXPECT_EQ(refused->text, QString("Are you sure you want to disconnect session \"%1\"?").arg(name));
    EXPECT_FALSE(host_->waitClosed(300ms));

    QSignalSpy stops(window_.get(), &RouterManagerWindow::sig_stopSession);
    answerNextMessageBox(QMessageBox::Yes);
    child<QPushButton>(window_.get(), "button_disconnect_host")->click();
    ASSERT_EQ(stops.size(), 1);
    EXPECT_TRUE(host_->waitClosed());
    EXPECT_TRUE(waitUntil([hosts] { return hosts->topLevelItemCount() == 0; }));
    EXPECT_EQ(tree(window_.get(), "tree_relay")->topLevelItemCount(), 1);
}

TEST_F(RouterManagerWindowRouterTest, AddsModifiesAndDeletesUsers)
{
    ASSERT_TRUE(connectWindow());
    QTreeWidget* users = tree(window_.get(), "tree_users");

    handleNextModal<RouterUserDialog>([](RouterUserDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("edit_username"), "operator");
        dialog->findChild<QLineEdit*>("edit_password")->setText("Secret123");
        dialog->findChild<QLineEdit*>("edit_password_retry")->setText("Secret123");
        dialog->findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(window_.get(), "button_add_user")->click();
    ASSERT_TRUE(waitUntil([users] { return findRow(users, "operator") != nullptr; }));

    // The new account logs in with its password.
    std::unique_ptr<TestPeer> login = TestPeer::srp(fixture_.port(), "operator", "Secret123",
                                                    proto::router::SESSION_TYPE_CLIENT);
    EXPECT_TRUE(login->waitAuthenticated());

    users->setCurrentItem(findRow(users, "operator"));
    ASSERT_TRUE(child<QPushButton>(window_.get(), "button_modify_user")->isEnabled());
    handleNextModal<RouterUserDialog>([](RouterUserDialog* dialog) {
        dialog->findChild<QCheckBox*>("checkbox_disable")->setChecked(true);
        dialog->findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(window_.get(), "button_modify_user")->click();
    ASSERT_TRUE(waitUntil([this] {
        const proto::router::UserList list = routerUsers();
        for (const proto::router::User& user : list.user())
        {
            if (user.name() == "operator")
                return user.flags() == 0;
        }
        return false;
    }));

    // The built-in account is never deleted.
    QSignalSpy deletes(window_.get(), &RouterManagerWindow::sig_deleteUser);
    users->setCurrentItem(findRow(users, "admin"));
    auto builtin = std::make_shared<AnsweredBox>();
    answerNextMessageBox(QMessageBox::Ok, builtin);
    child<QPushButton>(window_.get(), "button_delete_user")->click();
    EXPECT_EQ(builtin->text, "You cannot delete a built-in user.");
    EXPECT_EQ(deletes.size(), 0);

    users->setCurrentItem(findRow(users, "operator"));
    auto question = std::make_shared<AnsweredBox>();
    answerNextMessageBox(QMessageBox::Yes, question);
    child<QPushButton>(window_.get(), "button_delete_user")->click();
    EXPECT_EQ(question->text, "Are you sure you want to delete user \"operator\"?");
    EXPECT_TRUE(waitUntil([users] { return findRow(users, "operator") == nullptr; }));
    EXPECT_EQ(routerUsers().user_size(), 2);
}

TEST_F(RouterManagerWindowRouterTest, SurvivesTheRouterGoingAwayAndComingBack)
{
    ASSERT_TRUE(connectWindow());
    common::StatusDialog* status = window_->statusDialog();

    stopRouter();
    ASSERT_TRUE(waitUntil([&] {
        return !window_->isVisible() && status->isVisible() &&
               status->text().contains("Router is unavailable. Waiting for reconnection...");
    }));
    EXPECT_TRUE(status->text().contains("Error: "));

    ASSERT_TRUE(startRouter());
    ASSERT_TRUE(waitUntil([&] { return window_->isVisible() && !status->isVisible(); }));
    EXPECT_TRUE(status->text().contains(QString("Connected to 127.0.0.1:%1.").arg(fixture_.port())));

    // Requests flow again on the new connection.
    tree(window_.get(), "tree_users")->clear();
    child<QPushButton>(window_.get(), "button_refresh_users")->click();
    EXPECT_TRUE(waitUntil(
        [this] { return tree(window_.get(), "tree_users")->topLevelItemCount() == 2; }));
}

TEST_F(RouterManagerWindowRouterTest, WrongPasswordIsReportedInTheStatusDialog)
{
    router_->setPassword("wrong-password");
    window_->connectToRouter("127.0.0.1", fixture_.port());
    common::StatusDialog* status = window_->statusDialog();
    ASSERT_TRUE(waitUntil([status] {
        return status->text().contains(
            "Error: An error occured while authenticating: wrong user name or password.");
    }));
    EXPECT_TRUE(status->text().contains(QString("Connecting to 127.0.0.1:%1...").arg(fixture_.port())));
    EXPECT_FALSE(window_->isVisible());
    router_->disconnectFromRouter();
}

TEST_F(RouterManagerWindowRouterTest, OpenerJoinsWindowAndLink)
{
    RouterConfig config;
    config.address = "127.0.0.1";
    config.port = fixture_.port();
    config.username = RouterFixture::kAdminName;
    config.password = RouterFixture::kPassword;

    QPointer<RouterManagerWindow> window = openRouterManager(config);
    ASSERT_TRUE(waitUntil([&] {
        return window && window->isVisible() &&
               tree(window.data(), "tree_users")->topLevelItemCount() == 2;
    }));

    // Closing the window deletes it and its link.
    window->close();
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

} // namespace
} // namespace client
