#include "client/chat/text_chat_session_window.h"

#include "base/proto_helpers.h"
#include "base/testing/test_support.h"
#include "client/testing/scripted_peer.h"
#include "common/ui/status_dialog.h"
#include "common/ui/text_chat_message.h"
#include "common/ui/text_chat_widget.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace client {
namespace {

using base::testing::waitUntil;

constexpr uint32_t kTextChat = 16;

Config configFor(uint16_t port, const QString& display_name)
{
    Config config;
    config.address_or_id = "127.0.0.1";
    config.port = port;
    config.username = "alice";
    config.password = "Secret123";
    config.session_type = kTextChat;
    config.display_name = display_name;
    return config;
}

std::vector<proto::text_chat::TextChat> received(const testing::ScriptedPeer& host)
{
    std::vector<proto::text_chat::TextChat> result;
    for (const QByteArray& buffer : host.messages())
    {
        proto::text_chat::TextChat text_chat;
        if (text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            result.push_back(text_chat);
    }
    return result;
}

class TextChatSessionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(host_.start()); }

    testing::ScriptedPeer host_{ "alice", "Secret123", kTextChat };
};

TEST_F(TextChatSessionWindowTest, TypedMessagesGoToTheHostUnderTheHostName)
{
    TextChatSessionWindow window;
    ASSERT_TRUE(window.connectToHost(configFor(host_.port(), QString())));
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));

    auto* edit = window.chatWidget()->findChild<QLineEdit*>("edit_message");
    QTest::keyClicks(edit, "hi");
    QTest::keyClick(edit, Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&]() { return received(host_).size() == 3; }));
    const std::vector<proto::text_chat::TextChat> messages = received(host_);
    EXPECT_EQ(messages[0].chat_status().code(), proto::text_chat::Status::CODE_TYPING);
    EXPECT_EQ(messages[1].chat_status().code(), proto::text_chat::Status::CODE_TYPING);
    ASSERT_TRUE(messages[2].has_chat_message());
    EXPECT_FALSE(messages[2].has_chat_status());
    EXPECT_EQ(messages[2].chat_message().text(), "hi");
    EXPECT_EQ(QString::fromStdString(messages[2].chat_message().source()), QHostInfo::localHostName());
    window.close();
}

TEST_F(TextChatSessionWindowTest, IncomingMessageWithAStatusShowsOnlyTheMessage)
{
    TextChatSessionWindow window;
    ASSERT_TRUE(window.connectToHost(configFor(host_.port(), "Operator")));
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));
    EXPECT_EQ(window.chatWidget()->displayName(), "Operator");

    proto::text_chat::TextChat both;
    both.mutable_chat_message()->set_text("from the host");
    both.mutable_chat_message()->set_source("host-user");
    both.mutable_chat_status()->set_code(proto::text_chat::Status::CODE_STARTED);
    host_.send(base::protoToBytes(both));
    host_.send(QByteArray("\xff\xff", 2)); // Dropped; the session goes on.
    proto::text_chat::TextChat typing;
    typing.mutable_chat_status()->set_code(proto::text_chat::Status::CODE_TYPING);
    typing.mutable_chat_status()->set_source("host-user");
    host_.send(base::protoToBytes(typing));

    auto* list = window.chatWidget()->findChild<QListView*>("list_messages");
    auto* model = qobject_cast<common::TextChatMessageModel*>(list->model());
    ASSERT_NE(model, nullptr);
    auto* typing_line = window.chatWidget()->findChild<QLabel*>("label_status");
    ASSERT_TRUE(waitUntil([&]() { return !typing_line->text().isEmpty(); }));
    ASSERT_EQ(model->count(), 1);
    EXPECT_EQ(model->message(0).kind, common::TextChatMessage::KIND_INCOMING);
    EXPECT_EQ(model->message(0).text, "from the host");
    window.close();
}

TEST_F(TextChatSessionWindowTest, TwoThousandIncomingRowsAreEachSizedOnceAndShownAsText)
{
    TextChatSessionWindow window;
    ASSERT_TRUE(window.connectToHost(configFor(host_.port(), "Operator")));
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));
    auto* list = window.chatWidget()->findChild<QListView*>("list_messages");
    auto* model = qobject_cast<common::TextChatMessageModel*>(list->model());
    auto* delegate = qobject_cast<common::TextChatMessageDelegate*>(list->itemDelegate());
    ASSERT_NE(model, nullptr);
    ASSERT_NE(delegate, nullptr);
    auto send = [this](int first, int count) {
        for (int i = first; i < first + count; ++i)
        {
            proto::text_chat::TextChat message;
            message.mutable_chat_message()->set_source("<b>host</b>");
            message.mutable_chat_message()->set_text("<a href='https://example.invalid'>row " + std::to_string(i) +
                                                     "</a>");
            host_.send(base::protoToBytes(message));
        }
    };
    auto settle = []() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    constexpr int kFirst = 50;
    constexpr int kRows = 2000;
    send(0, kFirst);
    ASSERT_TRUE(waitUntil([&]() { return model->count() == kFirst; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&]() { return list->verticalScrollBar()->isVisible(); }));
    settle();

    // The width stays as it is from here on: each later row is measured once and the rows
    // already shown are not measured again.
    const int64_t measured = delegate->measureCount();
    send(kFirst, kRows - kFirst);
    ASSERT_TRUE(waitUntil([&]() { return model->count() == kRows; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(delegate->measureCount() - measured, kRows - kFirst);

    const int last = kRows - 1;
    EXPECT_EQ(model->message(last).text, QStringLiteral("<a href='https://example.invalid'>row 1999</a>"));
    EXPECT_EQ(model->message(last).source, QStringLiteral("<b>host</b>"));
    const QRect shown = list->visualRect(model->index(last));
    EXPECT_EQ(shown.width(), list->viewport()->width());
    EXPECT_TRUE(list->viewport()->rect().intersects(shown));
    window.close();
}

TEST_F(TextChatSessionWindowTest, ClosingThePanelSendsOneStoppedStatus)
{
    TextChatSessionWindow window;
    ASSERT_TRUE(window.connectToHost(configFor(host_.port(), "Operator")));
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));

    const int64_t before = QDateTime::currentSecsSinceEpoch();
    window.chatWidget()->close();
    ASSERT_TRUE(waitUntil([&]() { return received(host_).size() == 1; }));
    const proto::text_chat::TextChat stopped = received(host_).front();
    EXPECT_FALSE(stopped.has_chat_message());
    EXPECT_EQ(stopped.chat_status().code(), proto::text_chat::Status::CODE_STOPPED);
    EXPECT_EQ(stopped.chat_status().source(), "Operator");
    EXPECT_TRUE(stopped.chat_status().target().empty());
    EXPECT_GE(stopped.chat_status().timestamp(), before);
    EXPECT_LE(stopped.chat_status().timestamp(), QDateTime::currentSecsSinceEpoch());
    window.close();
}

// Nobody may write in a chat for a long time: the host ending it after it opened ends a
// session, it is not a refusal of the connection.
TEST_F(TextChatSessionWindowTest, HostEndingAChatWithoutMessagesSaysTheHostEndedTheSession)
{
    TextChatSessionWindow window;
    ASSERT_TRUE(window.connectToHost(configFor(host_.port(), QString())));
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));

    host_.stop();
    ASSERT_TRUE(waitUntil([&]() { return window.isHidden(); }));
    const QString last_line = window.statusDialog()->text().section('\n', -1);
    EXPECT_TRUE(last_line.endsWith(QStringLiteral(" The host ended the session."))) << last_line.toStdString();
}

} // namespace
} // namespace client
