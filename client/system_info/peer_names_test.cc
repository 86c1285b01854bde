// Names a peer chose, in every window that shows them: none may read as another name.

#include "client/client_settings.h"
#include "client/router/router_manager_window.h"
#include "client/session_state.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_widget.h"
#include "client/system_info/system_info_session_window.h"
#include "client/system_info/task_manager_window.h"
#include "common/ui/text_chat_widget.h"
#include "common/visible_text.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace client {
namespace {

// The text |tree| draws for the first cell that holds |text|, or a null string.
QString shownCell(QTreeWidget* tree, const QString& text)
{
    QAbstractItemModel* model = tree->model();
    for (int column = 0; column < model->columnCount(); ++column)
    {
        const QModelIndexList found = model->match(model->index(0, column), Qt::DisplayRole, text, 1,
                                                   Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            continue;
        auto* delegate = qobject_cast<QStyledItemDelegate*>(tree->itemDelegateForIndex(found.front()));
        if (!delegate)
            return QStringLiteral("(no styled delegate)");
        return delegate->displayText(found.front().data(), tree->locale());
    }
    return QString();
}

struct Window
{
    const char* name;
    // What the window shows of a peer's |name|.
    std::function<QString(const std::string& name)> shown;
    // The form the name must take there.
    std::function<QString(const QString& name)> expected;
};

QString escaped(const QString& name)
{
    return common::visibleText(name);
}

QString isolated(const QString& name)
{
    return common::isolatedText(common::visibleText(name));
}

std::vector<Window> windows()
{
    return {
        { "task manager processes", [](const std::string& name) {
              TaskManagerWindow window;
              proto::task_manager::HostToClient message;
              auto* process = message.mutable_process_list()->add_process();
              process->set_process_id(42);
              process->set_process_name(name);
              window.readMessage(message);
              return shownCell(window.processTree(), QString::fromStdString(name));
          }, escaped },
        { "task manager services", [](const std::string& name) {
              TaskManagerWindow window;
              proto::task_manager::HostToClient message;
              auto* service = message.mutable_service_list()->add_service();
              service->set_name("svc");
              service->set_display_name(name);
              window.readMessage(message);
              return shownCell(window.serviceTree(), QString::fromStdString(name));
          }, escaped },
        { "task manager users", [](const std::string& name) {
              TaskManagerWindow window;
              proto::task_manager::HostToClient message;
              auto* user = message.mutable_user_list()->add_user();
              user->set_session_id(2);
              user->set_user_name(name);
              window.readMessage(message);
              return shownCell(window.userTree(), QString::fromStdString(name));
          }, escaped },
        { "task manager sessions", [](const std::string& name) {
              TaskManagerWindow window;
              proto::task_manager::HostToClient message;
              auto* user = message.mutable_user_list()->add_user();
              user->set_session_id(3);
              user->set_user_name("alice");
              user->set_session_name(name);
              window.readMessage(message);
              return shownCell(window.userTree(), QString::fromStdString(name));
          }, escaped },
        { "system information window", [](const std::string& name) {
              SystemInfoSessionWindow window(std::make_shared<SessionState>(Config()));
              proto::system_info::SystemInfo reply;
              reply.mutable_footer()->set_category(kSystemInfoProcesses);
              auto* process = reply.mutable_processes()->add_process();
              process->set_name(name);
              process->set_pid(7);
              window.onSystemInfoChanged(reply);
              for (SysInfoWidget* page : window.pages())
              {
                  if (page->category() == kSystemInfoProcesses)
                      return shownCell(page->treeWidget(), QString::fromStdString(name));
              }
              return QString();
          }, escaped },
        // The saved report and the printout are both this HTML.
        { "system information report", [](const std::string& name) {
              SystemInfoSessionWindow window(std::make_shared<SessionState>(Config()));
              proto::system_info::SystemInfo reply;
              reply.mutable_footer()->set_category(kSystemInfoProcesses);
              reply.mutable_processes()->add_process()->set_name(name);
              window.onSystemInfoChanged(reply);
              for (SysInfoWidget* page : window.pages())
              {
                  if (page->category() == kSystemInfoProcesses)
                      return treeToHtml(page->treeWidget());
              }
              return QString();
          }, escaped },
        { "system information event description", [](const std::string& name) {
              SystemInfoSessionWindow window(std::make_shared<SessionState>(Config()));
              proto::system_info::SystemInfo reply;
              reply.mutable_footer()->set_category(kSystemInfoEventLogs);
              auto* event = reply.mutable_event_logs()->add_event();
              event->set_time(1);
              event->set_description(name);
              window.onSystemInfoChanged(reply);
              for (SysInfoWidget* page : window.pages())
              {
                  if (page->category() == kSystemInfoEventLogs)
                      return page->findChild<QPlainTextEdit*>("edit_description")->toPlainText();
              }
              return QString();
          }, isolated },
        { "router hosts", [](const std::string& name) {
              RouterManagerWindow window;
              auto list = std::make_shared<proto::router::SessionList>();
              auto* session = list->add_session();
              session->set_session_id(1);
              session->set_session_type(proto::router::SESSION_TYPE_HOST);
              session->set_computer_name(name);
              window.onSessionList(list);
              return shownCell(window.findChild<QTreeWidget*>("tree_hosts"), QString::fromStdString(name));
          }, escaped },
        { "router users", [](const std::string& name) {
              RouterManagerWindow window;
              auto list = std::make_shared<proto::router::UserList>();
              auto* user = list->add_user();
              user->set_entry_id(2);
              user->set_name(name);
              window.onUserList(list);
              return shownCell(window.findChild<QTreeWidget*>("tree_users"), QString::fromStdString(name));
          }, escaped },
        { "text chat presence", [](const std::string& name) {
              common::TextChatWidget widget;
              proto::text_chat::Status status;
              status.set_code(proto::text_chat::Status::CODE_STARTED);
              status.set_source(name);
              widget.readStatus(status);
              QListView* list = widget.findChild<QListView*>("list_messages");
              return list->model()->index(list->model()->rowCount() - 1, 0).data().toString();
          }, isolated },
        { "text chat typing", [](const std::string& name) {
              common::TextChatWidget widget;
              proto::text_chat::Status status;
              status.set_code(proto::text_chat::Status::CODE_TYPING);
              status.set_source(name);
              widget.readStatus(status);
              return widget.findChild<QLabel*>("label_status")->text();
          }, isolated },
    };
}

TEST(PeerNamesTest, NoNameReadsAsAnother)
{
    ClientSettings().setRouterManagerState(QByteArray());
    // "exe.png" and "root" on the screen, and an administrator behind a zero-width space.
    const QString names[] = {
        QString::fromUtf16(u"\u202Egnp.exe"),
        QString::fromUtf16(u"\u202Etoor"),
        QString::fromUtf16(u"ad\u200Bmin"),
        QString::fromUtf16(u"\u2067root\u2069 \u202Dx"),
        QString::fromUtf16(u"\u05D0\u202Eabc"),
    };
    for (const Window& window : windows())
    {
        for (const QString& name : names)
        {
            SCOPED_TRACE(std::string(window.name) + ": " + escaped(name).toStdString());
            const QString shown = window.shown(name.toStdString());
            const QString expected = window.expected(name);
            ASSERT_NE(expected, name);
            EXPECT_TRUE(shown.contains(expected)) << escaped(shown).toStdString();
        }
    }
}

} // namespace
} // namespace client
