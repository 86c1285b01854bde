#include "console/fast_connect_dialog.h"

#include "client/session_window.h"
#include "console/testing/modal_answerer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace console {
namespace {

using testing::ModalAnswerer;

TEST(FastConnectTest, HistoryKeepsTheFifteenNewestWithoutDuplicates)
{
    QStringList history;
    for (int i = 0; i < 16; ++i)
        history = FastConnectDialog::updatedHistory(history, QStringLiteral("10.0.0.%1").arg(i));
    ASSERT_EQ(history.size(), 15);
    EXPECT_EQ(history.first(), "10.0.0.15");
    EXPECT_EQ(history.last(), "10.0.0.1");

    history = FastConnectDialog::updatedHistory(history, "10.0.0.7");
    EXPECT_EQ(history.size(), 15);
    EXPECT_EQ(history.first(), "10.0.0.7");
    EXPECT_EQ(history.count("10.0.0.7"), 1);
    // Matching is exact: a differently cased entry is another entry.
    history = FastConnectDialog::updatedHistory({ "Host" }, "host");
    EXPECT_EQ(history, (QStringList { "host", "Host" }));
}

class FakeWindow final : public client::SessionWindow
{
public:
    client::Client* createClient() final { return nullptr; }
    void onInternalReset() final {}
};

TEST(FastConnectTest, AddressesAreCheckedAndTheHistoryIsSavedPerKey)
{
    const QString key = QStringLiteral("test-%1").arg(QCoreApplication::applicationPid());
    {
        FastConnectDialog dialog(nullptr, key, {}, std::nullopt);
        int windows = 0;
        dialog.setSessionWindowFactory([&](uint32_t, const proto::address_book::SessionConfig&) {
            ++windows;
            return new FakeWindow();
        });
        auto* address = dialog.findChild<QComboBox*>("combo_address");
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);

        struct Case
        {
            const char* text;
            const char* warning;
        } cases[] = {
            { "12345", "Connection by ID is specified but the router is not configured." },
            { "bad host", "An invalid computer address was entered." },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.text);
            address->setEditText(QString::fromLatin1(c.text));
            ModalAnswerer answerer;
            dialog.onButtonBoxClicked(ok);
            ASSERT_EQ(answerer.seen().size(), 1);
            EXPECT_TRUE(answerer.seen().at(0).startsWith(QString::fromLatin1(c.warning)));
            EXPECT_EQ(windows, 0);
        }

        // A valid address enters the history and opens a window; the credentials prompt is
        // cancelled, so the dialog stays open.
        address->setEditText("10.0.0.5:9000");
        ModalAnswerer answerer;
        dialog.onButtonBoxClicked(ok);
        EXPECT_EQ(windows, 1);
        EXPECT_EQ(dialog.history(), QStringList { "10.0.0.5:9000" });
    }
    FastConnectDialog reopened(nullptr, key, {}, std::nullopt);
    EXPECT_EQ(reopened.history(), QStringList { "10.0.0.5:9000" });
    EXPECT_EQ(reopened.findChild<QComboBox*>("combo_address")->itemText(0), "10.0.0.5:9000");
}

TEST(FastConnectTest, BookSessionParametersLockTheSessionSettingsButton)
{
    FastConnectDialog dialog(nullptr, QStringLiteral("lock-%1").arg(QCoreApplication::applicationPid()), {},
                             std::nullopt);
    auto* types = dialog.findChild<QComboBox*>("combo_session_type");
    auto* button = dialog.findChild<QPushButton*>("button_session_config");
    auto* use_book = dialog.findChild<QCheckBox*>("checkbox_config");
    struct Case
    {
        uint32_t type;
        bool use_book;
        bool enabled;
    } cases[] = {
        { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, false, true },
        { proto::peer::SESSION_TYPE_DESKTOP_VIEW, false, true },
        { proto::peer::SESSION_TYPE_FILE_TRANSFER, false, false },
        { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, true, false },
        { proto::peer::SESSION_TYPE_DESKTOP_VIEW, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        use_book->setChecked(c.use_book);
        types->setCurrentIndex(types->findData(c.type));
        EXPECT_EQ(button->isEnabled(), c.enabled);
    }
}

} // namespace
} // namespace console
