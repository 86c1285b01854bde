// Port forwarding as a person opens it: a computer of the address book whose session type is
// port forwarding, set in the computer dialog with a local port, the target's port and a
// command line, is connected from the book; a real host server on 127.0.0.1 connects to a TCP
// service beside it, and a program that connects to the local port talks to that service.

#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "client/tools/port_forwarding_session_window.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "console/computer_dialog.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/testing/modal_answerer.h"
#include "host/tools/client_session_tools.h"
#include "host/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTemporaryDir>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// OpenSSL keeps a random generator per thread that no one frees; the suppression list drops
// those blocks only when the leak checker can unwind through OpenSSL's frames, which its fast
// unwinder cannot. Options given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace console {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kPortForwarding = proto::peer::SESSION_TYPE_PORT_FORWARDING;

class PortForwardingHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        host::registerShellAndPortForwardingSessions();

        host::SystemSettings settings;
        settings.setTcpPort(host::testing::freeLocalPort());
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        user.sessions = kPortForwarding;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());

        server_thread_.run([this]() {
            server_ = new host::Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
        server_thread_.run([this]() { host_port_ = server_->listeningPort(); });
        ASSERT_NE(host_port_, 0);
    }

    void TearDown() override
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_SHELL, {});
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_PORT_FORWARDING, {});
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    base::testing::WorkerThread server_thread_;
    host::Server* server_ = nullptr;
    uint16_t host_port_ = 0;
};

client::PortForwardingSessionWindow* openForwardingWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
    {
        if (auto* window = qobject_cast<client::PortForwardingSessionWindow*>(widget))
            return window;
    }
    return nullptr;
}

TEST_F(PortForwardingHostTest, BookComputerOfTypePortForwardingCarriesAStreamBothWays)
{
    // The service on the host's side: it takes the whole request and answers it with every
    // byte complemented, so an answer cannot be mistaken for the request coming back.
    constexpr size_t kSize = 256 * 1024;
    base::testing::RawPeer service;
    const uint16_t service_port = service.port();
    std::atomic_bool served{ false };
    std::thread service_thread([&] {
        if (!service.accept(60s))
            return;
        std::vector<uint8_t> request = service.read(kSize, 60s);
        if (request.size() != kSize)
            return;
        for (uint8_t& byte : request)
            byte = static_cast<uint8_t>(~byte);
        served = service.write(request);
    });
    struct Join
    {
        std::thread& thread;
        ~Join() { thread.join(); }
    } join_service{ service_thread };
    const uint16_t local_port = host::testing::freeLocalPort();
    ASSERT_NE(local_port, 0);
    QTemporaryDir marker_dir;
    ASSERT_TRUE(marker_dir.isValid());
    const QString marker = marker_dir.filePath(QStringLiteral("started"));

    // Whatever the session windows ask is answered, so nothing waits on a person.
    testing::ModalAnswerer answerer;
    // The computer as the dialog makes it.
    AddressBookPage page;
    proto::address_book::Computer computer;
    {
        ComputerDialog dialog(nullptr, ComputerDialog::Mode::CREATE, QStringLiteral("Root Group"), std::nullopt);
        dialog.findChild<QLineEdit*>("edit_address")->setText(QStringLiteral("127.0.0.1:%1").arg(host_port_));
        dialog.findChild<QLineEdit*>("edit_name")->setText(QStringLiteral("Forwarded"));
        dialog.findChild<QLineEdit*>("edit_username")->setText(QStringLiteral("alice"));
        dialog.findChild<QLineEdit*>("edit_password")->setText(QStringLiteral("Secret123"));
        auto* types = dialog.findChild<QComboBox*>("combo_session_type");
        ASSERT_TRUE(types);
        EXPECT_EQ(types->currentData().toUInt(), proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        const int index = types->findData(kPortForwarding);
        ASSERT_GE(index, 0);
        types->setCurrentIndex(index);
        dialog.findChild<QSpinBox*>("spinbox_local_port")->setValue(local_port);
        dialog.findChild<QSpinBox*>("spinbox_remote_port")->setValue(service_port);
        dialog.findChild<QPlainTextEdit*>("edit_command_line")
            ->setPlainText(QStringLiteral("touch \"%1\"").arg(marker));
        ASSERT_TRUE(dialog.saveChanges());
        computer = dialog.computer();
    }
    ASSERT_EQ(computer.session_type(), kPortForwarding);
    *page.addressBookTab()->rootComputerGroup()->add_computer() = computer;
    page.addressBookTab()->reloadAll();

    // "Connect" on its row.
    auto* item = dynamic_cast<ComputerItem*>(page.addressBookTab()->computerTree()->topLevelItem(0));
    ASSERT_TRUE(item);
    page.addressBookTab()->onComputerItemDoubleClicked(item, 0);
    QPointer<client::PortForwardingSessionWindow> window = openForwardingWindow();
    ASSERT_TRUE(window) << "the computer opened no port-forwarding window";

    // The listener listens and the command line runs.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 30s)) << "the command line did not run";
    ASSERT_TRUE(window);
    EXPECT_EQ(window->findChild<QLabel*>("label_local_port_value")->text(), QString::number(local_port));
    EXPECT_EQ(window->findChild<QLabel*>("label_remote_host_value")->text(), "127.0.0.1 (the host itself)");

    // A program on the local port talks to the service on the host's side.
    std::vector<char> sent(kSize);
    for (size_t i = 0; i < kSize; ++i)
        sent[i] = static_cast<char>((i * 31 + i / 1000) & 0xFF);
    std::vector<char> answer(kSize);
    std::atomic_bool done{ false };
    std::error_code read_error;
    std::thread local([&]() {
        asio::io_context io_context;
        asio::ip::tcp::socket socket(io_context);
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), local_port), read_error);
        if (!read_error)
        {
            std::thread writer([&]() {
                std::error_code write_error;
                asio::write(socket, asio::buffer(sent), write_error);
            });
            asio::read(socket, asio::buffer(answer), read_error);
            std::error_code ignored;
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            writer.join();
        }
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, 60s);
    if (!finished && window)
        delete window.data(); // Closes the local connection, so the reader ends.
    local.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(read_error) << read_error.message();
    EXPECT_TRUE(served);
    size_t wrong = 0;
    for (size_t i = 0; i < kSize; ++i)
        wrong += answer[i] != static_cast<char>(~sent[i]);
    EXPECT_EQ(wrong, 0u);

    if (window)
        window->close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 10s));
    EXPECT_EQ(item->text(ComputerItem::COLUMN_STATUS), "Offline");
}

} // namespace
} // namespace console
