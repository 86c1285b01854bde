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
#include "common/ui/status_dialog.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "console/computer_dialog.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/testing/modal_answerer.h"
#include "host/tools/client_session_tools.h"
#include "host/server/server.h"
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

#include <sys/socket.h>

#include <array>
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

    // Makes a computer of type port forwarding with |local_port|, |service_port| and
    // |command_line| in the computer dialog, puts it in |page|'s book and connects it as a
    // double click on its row does; |item| is its row.
    void connectFromTheBook(AddressBookPage* page, uint16_t service_port, uint16_t local_port,
                            const QString& command_line, ComputerItem** item)
    {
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
            dialog.findChild<QPlainTextEdit*>("edit_command_line")->setPlainText(command_line);
            ASSERT_TRUE(dialog.saveChanges());
            computer = dialog.computer();
        }
        ASSERT_EQ(computer.session_type(), kPortForwarding);
        *page->addressBookTab()->rootComputerGroup()->add_computer() = computer;
        page->addressBookTab()->reloadAll();

        // "Connect" on its row.
        *item = dynamic_cast<ComputerItem*>(page->addressBookTab()->computerTree()->topLevelItem(0));
        ASSERT_TRUE(*item);
        page->addressBookTab()->onComputerItemDoubleClicked(*item, 0);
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
    AddressBookPage page;
    ComputerItem* item = nullptr;
    connectFromTheBook(&page, service_port, local_port, QStringLiteral("touch \"%1\"").arg(marker), &item);
    ASSERT_TRUE(item);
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

// What a download or a request with its answer needs: a service on the host's side that sends
// its answer and then closes gets every byte of it to the local program, followed by the end
// of the stream, while the local program reads slowly.
TEST_F(PortForwardingHostTest, ServiceThatAnswersAndClosesGetsItsWholeAnswerToTheLocalProgram)
{
    struct Case
    {
        const char* name;
        size_t upload;
        size_t answer;
    } const cases[] = {
        { "download", 0, 20 * 1000 * 1000 },
        { "answer after an upload", 8 * 1024 * 1024, 74 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto byte = [](size_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xFF); };
        base::testing::RawPeer service;
        const uint16_t service_port = service.port();
        std::atomic_bool uploaded{ false };
        std::thread service_thread([&] {
            if (!service.accept(60s))
                return;
            if (c.upload > 0)
            {
                const std::vector<uint8_t> request = service.read(c.upload, 120s);
                bool intact = request.size() == c.upload;
                for (size_t i = 0; intact && i < request.size(); ++i)
                    intact = static_cast<char>(request[i]) == byte(i);
                uploaded = intact;
            }
            std::vector<uint8_t> answer(c.answer);
            for (size_t i = 0; i < answer.size(); ++i)
                answer[i] = static_cast<uint8_t>(byte(i));
            service.write(answer);
            service.close();
        });
        struct Join
        {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join_service{ service_thread };

        testing::ModalAnswerer answerer;
        AddressBookPage page;
        ComputerItem* item = nullptr;
        const uint16_t local_port = host::testing::freeLocalPort();
        ASSERT_NE(local_port, 0);
        connectFromTheBook(&page, service_port, local_port, QString(), &item);
        ASSERT_TRUE(item);
        QPointer<client::PortForwardingSessionWindow> window = openForwardingWindow();
        ASSERT_TRUE(window) << "the computer opened no port-forwarding window";

        std::string received;
        std::atomic_bool done{ false };
        std::atomic<int> fd{ -1 };
        std::error_code read_error;
        std::thread local([&]() {
            asio::io_context io_context;
            asio::ip::tcp::socket socket(io_context);
            // The listener opens once the host has connected to the service: try until then.
            for (int attempt = 0; attempt < 600; ++attempt)
            {
                std::error_code error;
                socket.close(error);
                socket.open(asio::ip::tcp::v4(), error);
                socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024), error);
                socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), local_port), error);
                read_error = error;
                if (!error)
                    break;
                std::this_thread::sleep_for(50ms);
            }
            if (!read_error)
            {
                fd = socket.native_handle();
                std::thread writer([&]() {
                    std::error_code write_error;
                    for (size_t offset = 0; !write_error && offset < c.upload; offset += 65536)
                    {
                        std::string piece(std::min<size_t>(65536, c.upload - offset), '\0');
                        for (size_t i = 0; i < piece.size(); ++i)
                            piece[i] = byte(offset + i);
                        asio::write(socket, asio::buffer(piece), write_error);
                    }
                });
                std::array<char, 16384> buffer;
                while (!read_error)
                {
                    const size_t size = socket.read_some(asio::buffer(buffer), read_error);
                    received.append(buffer.data(), size);
                    // A slow reader: what it has not taken waits in the client.
                    if (received.size() % (1024 * 1024) < size)
                        std::this_thread::sleep_for(20ms);
                }
                writer.join();
            }
            done = true;
        });
        const bool finished = waitUntil([&] { return done.load(); }, 180s);
        if (!finished && fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        local.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(read_error, asio::error::eof) << read_error.message();
        ASSERT_EQ(received.size(), c.answer);
        size_t wrong = 0;
        for (size_t i = 0; i < received.size(); ++i)
            wrong += received[i] != byte(i);
        EXPECT_EQ(wrong, 0u);
        if (c.upload > 0)
            EXPECT_TRUE(uploaded);
        ASSERT_TRUE(window);
        EXPECT_TRUE(waitUntil([&] {
            return window && window->statusDialog()->text().contains("was closed at the host's end");
        }, 20s));
        if (window)
            window->close();
        delete window.data();
    }
}

} // namespace
} // namespace console
