#include "common/ui/text_chat_widget.h"

#include "common/ui/text_chat_message.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

// A shown chat panel with what it emits recorded.
class TextChatWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget_.setDisplayName(QStringLiteral("here"));
        QObject::connect(&widget_, &TextChatWidget::sig_sendMessage, &widget_,
                         [this](const proto::text_chat::Message& message) {
                             messages_.push_back(message);
                             events_.push_back('M');
                         });
        QObject::connect(&widget_, &TextChatWidget::sig_sendStatus, &widget_,
                         [this](const proto::text_chat::Status& status) {
                             statuses_.push_back(status);
                             events_.push_back('S');
                         });
        widget_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget_));
    }

    QLineEdit* edit() { return widget_.findChild<QLineEdit*>("edit_message"); }
    QLabel* typingLine() { return widget_.findChild<QLabel*>("label_status"); }
    QListView* list() { return widget_.findChild<QListView*>("list_messages"); }
    TextChatMessageModel* model() { return qobject_cast<TextChatMessageModel*>(list()->model()); }
    TextChatMessageDelegate* delegate() { return qobject_cast<TextChatMessageDelegate*>(list()->itemDelegate()); }
    int count() { return model()->count(); }
    const TextChatMessage& row(int index) { return model()->message(index); }
    // Where the list shows the row, in its viewport.
    QRect shownAt(int index) { return list()->visualRect(model()->index(index)); }

    // Lets the list lay out and scroll what was added.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    static proto::text_chat::Message incoming(const std::string& text)
    {
        proto::text_chat::Message message;
        message.set_source("peer");
        message.set_text(text);
        return message;
    }

    static proto::text_chat::Status status(proto::text_chat::Status::Code code, const std::string& source)
    {
        proto::text_chat::Status status;
        status.set_code(code);
        status.set_source(source);
        status.set_timestamp(12345); // Long ago: rows must not show it.
        return status;
    }

    TextChatWidget widget_;
    std::vector<proto::text_chat::Message> messages_;
    std::vector<proto::text_chat::Status> statuses_;
    std::string events_;
};

TEST_F(TextChatWidgetTest, EveryKeyAnnouncesTypingAndReturnSendsTheText)
{
    QTest::keyClick(edit(), Qt::Key_Return);
    EXPECT_EQ(events_, "");
    EXPECT_EQ(count(), 0);

    const int64_t before = QDateTime::currentSecsSinceEpoch();
    QTest::keyClicks(edit(), "hello");
    QTest::keyClick(edit(), Qt::Key_Return);

    EXPECT_EQ(events_, "SSSSSM");
    for (const proto::text_chat::Status& status : statuses_)
    {
        EXPECT_EQ(status.code(), proto::text_chat::Status::CODE_TYPING);
        EXPECT_EQ(status.source(), "here");
        EXPECT_TRUE(status.target().empty());
    }
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text(), "hello");
    EXPECT_EQ(messages_[0].source(), "here");
    EXPECT_GE(messages_[0].timestamp(), before);
    EXPECT_TRUE(edit()->text().isEmpty());

    ASSERT_EQ(count(), 1);
    EXPECT_EQ(row(0).kind, TextChatMessage::KIND_OUTGOING);
    EXPECT_EQ(row(0).text, "hello");
    EXPECT_EQ(row(0).time, messages_[0].timestamp());
    EXPECT_FALSE(row(0).time_text.isEmpty());
}

TEST_F(TextChatWidgetTest, PresenceStatusesBecomeRowsWithTheLocalTime)
{
    const QString now = QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
    struct Case
    {
        proto::text_chat::Status::Code code;
        QString text;
    } const cases[] = {
        { proto::text_chat::Status::CODE_STARTED, "User peer has joined the chat (%1)" },
        { proto::text_chat::Status::CODE_STOPPED, "User peer has left the chat (%1)" },
        { proto::text_chat::Status::CODE_USER_DISCONNECTED, "User peer is not logged in (%1)" },
        { proto::text_chat::Status::CODE_USER_CONNECTED, "User peer is logged in (%1)" },
    };
    int rows = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        widget_.readStatus(status(c.code, "peer"));
        ASSERT_EQ(count(), ++rows);
        const TextChatMessage& added = row(rows - 1);
        EXPECT_EQ(added.kind, TextChatMessage::KIND_STATUS);
        // The minute may turn between the two readings of the clock.
        const QString later = QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
        EXPECT_TRUE(added.text == c.text.arg(now) || added.text == c.text.arg(later)) << added.text.toStdString();
        EXPECT_TRUE(added.time_text.isEmpty());
    }

    // Typing and unknown codes add no row.
    widget_.readStatus(status(proto::text_chat::Status::CODE_TYPING, "peer"));
    widget_.readStatus(status(static_cast<proto::text_chat::Status::Code>(77), "peer"));
    EXPECT_EQ(count(), rows);
}

TEST_F(TextChatWidgetTest, TypingLineShowsTheSourceAndClearsAfterASecond)
{
    widget_.readStatus(status(proto::text_chat::Status::CODE_TYPING, "peer"));
    EXPECT_EQ(typingLine()->text(), "peer is typing...");

    // A presence change keeps the line, then clears it a second later.
    widget_.readStatus(status(proto::text_chat::Status::CODE_STARTED, "peer"));
    EXPECT_EQ(typingLine()->text(), "peer is typing...");
    EXPECT_TRUE(QTest::qWaitFor([&]() { return typingLine()->text().isEmpty(); }, 5000));
}

TEST_F(TextChatWidgetTest, SavedTextListsEveryRowFollowedByAnEmptyLine)
{
    proto::text_chat::Message message = incoming("<b>hi</b> & more");
    message.set_timestamp(1000);
    widget_.readMessage(message);
    QTest::keyClicks(edit(), "answer");
    QTest::keyClick(edit(), Qt::Key_Return);
    widget_.readStatus(status(proto::text_chat::Status::CODE_STOPPED, "peer"));

    ASSERT_EQ(count(), 3);
    EXPECT_EQ(row(0).time, 1000);
    // Markup stays as it was typed.
    EXPECT_EQ(row(0).text, "<b>hi</b> & more");
    EXPECT_EQ(model()->index(0).data().toString(), "<b>hi</b> & more");
    EXPECT_EQ(model()->index(0).data(TextChatMessageModel::SourceRole).toString(), "peer");

    const QString expected = "[" + row(0).time_text + "] peer\n<b>hi</b> & more\n\n" +
                             "[" + row(1).time_text + "] \nanswer\n\n" +
                             row(2).text + "\n\n";
    EXPECT_EQ(widget_.chatText(), expected);

    // Selected rows are copied the same way, in the list's order.
    list()->selectionModel()->select(model()->index(2), QItemSelectionModel::Select);
    list()->selectionModel()->select(model()->index(0), QItemSelectionModel::Select);
    QGuiApplication::clipboard()->clear();
    list()->setFocus();
    QTest::keySequence(list(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "[" + row(0).time_text + "] peer\n<b>hi</b> & more\n\n" + row(2).text + "\n\n");
}

TEST_F(TextChatWidgetTest, RowsFollowTheViewportWidthWhenTheScrollBarAppears)
{
    widget_.readMessage(incoming(std::string(600, 'w') + " words that wrap inside the bubble"));
    settle();
    const int first_width = shownAt(0).width();
    EXPECT_EQ(first_width, list()->viewport()->width());
    const int first_height = shownAt(0).height();

    for (int i = 0; i < 40 && !list()->verticalScrollBar()->isVisible(); ++i)
    {
        widget_.readStatus(status(proto::text_chat::Status::CODE_USER_CONNECTED, "peer"));
        settle();
    }
    ASSERT_TRUE(QTest::qWaitFor([&]() { return list()->verticalScrollBar()->isVisible(); }, 5000));
    settle();

    EXPECT_LT(list()->viewport()->width(), first_width);
    for (int i = 0; i < count(); ++i)
        EXPECT_EQ(shownAt(i).width(), list()->viewport()->width()) << i;
    // The long word wraps anywhere inside its bubble, so the narrower row is no shorter.
    EXPECT_GE(shownAt(0).height(), first_height);
}

TEST_F(TextChatWidgetTest, StatusRowsShowThePeersNameAsItIs)
{
    // Markup, a lone ampersand and a lone '>' all show as typed, whatever they look like.
    const char* const names[] = { "<a href='https://example.invalid'>me</a>", "a&amp;b", "x > y", "&lt;i&gt;" };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        widget_.readStatus(status(proto::text_chat::Status::CODE_STARTED, name));
        const QString shown = model()->index(count() - 1).data().toString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("User %1 has joined").arg(QString::fromUtf8(name))))
            << shown.toStdString();
    }
}

TEST_F(TextChatWidgetTest, AnAddedRowLeavesTheRowsAlreadyShownAsTheyAre)
{
    // Enough rows for the scroll bar, so the width stays as it is from here on.
    for (int i = 0; i < 40 && !list()->verticalScrollBar()->isVisible(); ++i)
    {
        widget_.readMessage(incoming("first"));
        settle();
    }
    ASSERT_TRUE(QTest::qWaitFor([&]() { return list()->verticalScrollBar()->isVisible(); }, 5000));
    settle();
    const int rows = count();

    // Each added row is measured once, in bursts and one by one alike; the rows already
    // shown are not measured again.
    const int64_t measured = delegate()->measureCount();
    for (int i = 0; i < 100; ++i)
    {
        widget_.readMessage(incoming("row " + std::to_string(i)));
        if (i % 10 == 0)
            settle();
    }
    settle();
    EXPECT_EQ(delegate()->measureCount() - measured, 100);
    ASSERT_EQ(count(), rows + 100);
    // The newest row is sized and in view.
    const int last = count() - 1;
    EXPECT_EQ(shownAt(last).width(), list()->viewport()->width());
    EXPECT_GT(shownAt(last).height(), 0);
    EXPECT_TRUE(list()->viewport()->rect().intersects(shownAt(last)));

    // A new width measures every row again, once.
    const int64_t before_resize = delegate()->measureCount();
    widget_.resize(widget_.width() + 40, widget_.height());
    settle();
    EXPECT_EQ(delegate()->measureCount() - before_resize, count());
    EXPECT_EQ(shownAt(0).width(), list()->viewport()->width());
    EXPECT_TRUE(list()->viewport()->rect().intersects(shownAt(last)));
}

TEST_F(TextChatWidgetTest, PeerMessagesSitLeftAndOwnMessagesRight)
{
    widget_.readMessage(incoming("from the peer"));
    QTest::keyClicks(edit(), "mine");
    QTest::keyClick(edit(), Qt::Key_Return);
    settle();
    ASSERT_EQ(count(), 2);

    const QImage shown = list()->viewport()->grab().toImage();
    const double ratio = shown.devicePixelRatio();
    auto colorAt = [&](int x, int y) {
        return shown.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)).rgb();
    };
    const QRgb peer_bubble = QColor(0xEF, 0xF1, 0xF7).rgb();
    const QRgb own_bubble = QColor(0x52, 0xA7, 0xFC).rgb();
    const int width = list()->viewport()->width();

    // The peer's bubble starts at the left (the user icon, then the short text) and leaves room
    // for the time at the right.
    const QRect peer = shownAt(0);
    const int peer_middle = peer.center().y();
    EXPECT_EQ(colorAt(width * 3 / 5, peer_middle), peer_bubble);
    EXPECT_NE(colorAt(2, peer_middle), peer_bubble);
    EXPECT_NE(colorAt(width - 4, peer_middle), peer_bubble);
    // The own bubble ends at the right, after the time at the left.
    const QRect own = shownAt(1);
    const int own_middle = own.top() + 10;
    EXPECT_EQ(colorAt(width - 12, own_middle), own_bubble);
    EXPECT_NE(colorAt(4, own_middle), own_bubble);
}

TEST_F(TextChatWidgetTest, ClosingTellsTheOwner)
{
    int closed = 0;
    QObject::connect(&widget_, &TextChatWidget::sig_textChatClosed, &widget_, [&]() { ++closed; });
    widget_.close();
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace common
