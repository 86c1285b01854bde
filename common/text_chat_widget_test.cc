#include "common/text_chat_widget.h"

#include "common/text_chat_message.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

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
    QListWidget* list() { return widget_.findChild<QListWidget*>("list_messages"); }

    TextChatMessage* row(int index)
    {
        return qobject_cast<TextChatMessage*>(list()->itemWidget(list()->item(index)));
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
    EXPECT_EQ(list()->count(), 0);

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

    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(row(0)->kind(), TextChatMessage::KIND_OUTGOING);
    EXPECT_EQ(row(0)->messageText(), "hello");
    EXPECT_EQ(row(0)->time(), messages_[0].timestamp());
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
        ASSERT_EQ(list()->count(), ++rows);
        TextChatMessage* added = row(rows - 1);
        EXPECT_EQ(added->kind(), TextChatMessage::KIND_STATUS);
        // The minute may turn between the two readings of the clock.
        const QString later = QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
        EXPECT_TRUE(added->messageText() == c.text.arg(now) || added->messageText() == c.text.arg(later))
            << added->messageText().toStdString();
        EXPECT_TRUE(added->messageTime().isEmpty());
    }

    // Typing and unknown codes add no row.
    widget_.readStatus(status(proto::text_chat::Status::CODE_TYPING, "peer"));
    widget_.readStatus(status(static_cast<proto::text_chat::Status::Code>(77), "peer"));
    EXPECT_EQ(list()->count(), rows);

    // A peer's name is shown as text, not as markup.
    widget_.readStatus(status(proto::text_chat::Status::CODE_STARTED, "<a href='x'>me</a>"));
    EXPECT_TRUE(row(rows)->messageText().startsWith("User &lt;a href='x'&gt;me&lt;/a&gt; has joined"))
        << row(rows)->messageText().toStdString();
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
    proto::text_chat::Message incoming;
    incoming.set_source("peer");
    incoming.set_text("<b>hi</b> & more");
    incoming.set_timestamp(1000);
    widget_.readMessage(incoming);
    QTest::keyClicks(edit(), "answer");
    QTest::keyClick(edit(), Qt::Key_Return);
    widget_.readStatus(status(proto::text_chat::Status::CODE_STOPPED, "peer"));

    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(row(0)->time(), 1000);
    // Markup shows literally.
    EXPECT_EQ(row(0)->messageText(), "<b>hi</b> & more");
    EXPECT_EQ(row(0)->findChild<QLabel*>("label_message")->textFormat(), Qt::PlainText);
    EXPECT_EQ(row(1)->findChild<QLabel*>("label_message")->textFormat(), Qt::PlainText);

    const QString expected = "[" + row(0)->messageTime() + "] peer\n<b>hi</b> & more\n\n" +
                             "[" + row(1)->messageTime() + "] \nanswer\n\n" +
                             row(2)->messageText() + "\n\n";
    EXPECT_EQ(widget_.chatText(), expected);
}

TEST_F(TextChatWidgetTest, RowsFollowTheViewportWidthWhenTheScrollBarAppears)
{
    proto::text_chat::Message incoming;
    incoming.set_source("peer");
    incoming.set_text(std::string(600, 'w') + " words that wrap inside the bubble");
    widget_.readMessage(incoming);
    const int first_width = row(0)->width();
    EXPECT_EQ(first_width, list()->viewport()->width());

    for (int i = 0; i < 40 && !list()->verticalScrollBar()->isVisible(); ++i)
        widget_.readStatus(status(proto::text_chat::Status::CODE_USER_CONNECTED, "peer"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return list()->verticalScrollBar()->isVisible(); }, 5000));
    QCoreApplication::processEvents();

    EXPECT_LT(list()->viewport()->width(), first_width);
    for (int i = 0; i < list()->count(); ++i)
        EXPECT_EQ(row(i)->width(), list()->viewport()->width()) << i;
}

TEST_F(TextChatWidgetTest, StatusRowsShowThePeersNameAsItIs)
{
    // Markup, a lone ampersand and a lone '>' all show as typed, whatever they look like.
    const char* const names[] = { "<a href='https://example.invalid'>me</a>", "a&amp;b", "x > y", "&lt;i&gt;" };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        widget_.readStatus(status(proto::text_chat::Status::CODE_STARTED, name));
        QLabel* label = row(list()->count() - 1)->findChild<QLabel*>("label_message");
        ASSERT_NE(label, nullptr);
        QTextDocument shown;
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        {
            shown.setHtml(label->text());
        }
        else
        {
            shown.setPlainText(label->text());
        }
        EXPECT_TRUE(shown.toPlainText().startsWith(QStringLiteral("User %1 has joined").arg(QString::fromUtf8(name))))
            << shown.toPlainText().toStdString();
    }
}

TEST_F(TextChatWidgetTest, AnAddedRowLeavesTheRowsAlreadyShownAsTheyAre)
{
    proto::text_chat::Message incoming;
    incoming.set_source("peer");
    incoming.set_text("first");
    // Enough rows for the scroll bar, so the width stays as it is from here on.
    for (int i = 0; i < 40 && !list()->verticalScrollBar()->isVisible(); ++i)
        widget_.readMessage(incoming);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return list()->verticalScrollBar()->isVisible(); }, 5000));
    QCoreApplication::processEvents();
    const int rows = list()->count();

    // The first row is squeezed behind the list's back: only a width change may size it again.
    row(0)->setFixedHeight(1);
    for (int i = 0; i < 100; ++i)
    {
        incoming.set_text("row " + std::to_string(i));
        widget_.readMessage(incoming);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(row(0)->height(), 1);
    ASSERT_EQ(list()->count(), rows + 100);
    // The newest row is sized and in view.
    const int last = list()->count() - 1;
    EXPECT_EQ(row(last)->width(), list()->viewport()->width());
    EXPECT_GT(row(last)->height(), 0);
    EXPECT_TRUE(list()->viewport()->rect().intersects(list()->visualItemRect(list()->item(last))));

    widget_.resize(widget_.width() + 40, widget_.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(row(0)->width(), list()->viewport()->width());
    EXPECT_GT(row(0)->height(), 1);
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
