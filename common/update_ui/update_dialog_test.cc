#include "common/update_ui/download_dialog.h"
#include "common/update/http_transfer.h"
#include "common/update/testing/https_test_server.h"
#include "common/update/testing/package_signer.h"
#include "common/update_ui/update_dialog.h"

#include "base/testing/test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace common {
namespace {

QByteArray updateXml(const QString& version, const QString& description, const QString& url)
{
    return QStringLiteral("<update><version>%1</version><description>%2</description>"
                          "<url>%3</url></update>").arg(version, description, url).toUtf8();
}

// Answers every message box that appears while it lives with |button|, recording its text.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (++polls_ > 500)
            {
                timer_.stop();
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts_.append(box->text());
            QAbstractButton* answer = box->button(button_);
            if (!answer)
                answer = box->button(QMessageBox::Ok);
            answer->click();
        });
        timer_.start();
    }

    const QStringList& texts() const { return texts_; }

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
    int polls_ = 0;
    QStringList texts_;
};

class UpdateDialogTest : public ::testing::Test
{
protected:
    static QString text(const QDialog& dialog, const char* name)
    {
        return dialog.findChild<QLabel*>(name)->text();
    }
    static QTextEdit* description(const QDialog& dialog)
    {
        return dialog.findChild<QTextEdit*>("edit_description");
    }
    static QPushButton* updateButton(const QDialog& dialog)
    {
        return dialog.findChild<QPushButton*>("button_update");
    }
};

TEST_F(UpdateDialogTest, CheckResultsLeadToTheirStates)
{
    struct Case
    {
        const char* name;
        QByteArray result;
        QString available;
        QString description;
        bool offer;
    } cases[] = {
        { "newer", updateXml("3.0.1", "Better", "https://example.org/k.deb"), "3.0.1", "Better", true },
        { "same version", updateXml("3.0.0", "Same", "https://example.org/k.deb"), "3.0.0",
          "No updates available.", false },
        { "invalid", "<update><version>9</version><url>short</url></update>", "3.0.0",
          "No updates available.", false },
        { "failed check", QByteArray(), "Unknown", "Error retrieving update information.", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Nothing listens on port 1: the dialog's own check fails quickly and is replaced by the
        // result under test.
        UpdateDialog dialog("https://127.0.0.1:1", "client");
        EXPECT_EQ(text(dialog, "label_available"), "Receiving information...");
        EXPECT_EQ(text(dialog, "label_current"), "3.0.0");
        EXPECT_FALSE(updateButton(dialog)->isEnabled());

        dialog.onUpdateCheckedFinished(c.result);
        EXPECT_EQ(text(dialog, "label_available"), c.available);
        EXPECT_EQ(description(dialog)->toPlainText(), c.description);
        EXPECT_EQ(updateButton(dialog)->isEnabled(), c.offer);
        EXPECT_EQ(text(dialog, "label_url").contains("https://example.org/k.deb"), c.offer);

        // The checker goes right after its result.
        EXPECT_TRUE(base::testing::waitUntil([&]() { return !dialog.isChecking(); }));
    }
}

TEST_F(UpdateDialogTest, ShowModeRendersRichTextAndKeepsPlainText)
{
    UpdateInfo rich = UpdateInfo::fromXml(
        updateXml("4.0.0", "<![CDATA[<b>Bold</b> news]]>", "https://example.org/k.deb"));
    UpdateDialog rich_dialog(rich);
    EXPECT_EQ(description(rich_dialog)->toPlainText(), "Bold news");
    EXPECT_TRUE(updateButton(rich_dialog)->isEnabled());
    EXPECT_EQ(text(rich_dialog, "label_available"), "4.0.0");

    UpdateInfo plain = UpdateInfo::fromXml(updateXml("4.0.0", "a &lt; b", "https://example.org/k.deb"));
    UpdateDialog plain_dialog(plain);
    EXPECT_EQ(description(plain_dialog)->toPlainText(), "a < b");
}

TEST_F(UpdateDialogTest, ClosingDuringTheCheckStopsItWithoutAResult)
{
    UpdateDialog dialog("https://127.0.0.1:1", "client");
    ASSERT_TRUE(dialog.isChecking());
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.isChecking());
    QCoreApplication::processEvents();
    // A result of the stopped check would have replaced this text.
    EXPECT_EQ(text(dialog, "label_available"), "Cancel checking for updates. Please wait.");
}

TEST_F(UpdateDialogTest, AnsweringNoLeavesTheOfferAsItWas)
{
    UpdateDialog dialog(UpdateInfo::fromXml(updateXml("4.0.0", "n", "https://127.0.0.1:1/k.deb")));
    BoxAnswerer answerer(QMessageBox::No);
    dialog.onUpdateNow();
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Continue?"));
    EXPECT_TRUE(updateButton(dialog)->isEnabled());
    EXPECT_EQ(text(dialog, "label_available"), "4.0.0");
}

class UpdateDialogServerTest : public UpdateDialogTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.isValid());
        ASSERT_TRUE(temp_.isValid());
        common::setCaBundleForTesting(server_.caFile());
        // The update dialog's temporary files land here, where the test can look.
        qputenv("TMPDIR", QFile::encodeName(temp_.path()));
    }
    void TearDown() override
    {
        common::setCaBundleForTesting(QString());
        qunsetenv("TMPDIR");
    }

    testing::HttpsTestServer server_;
    QTemporaryDir temp_;
};

TEST_F(UpdateDialogServerTest, BadSignatureDeletesThePackageAndKeepsTheOffer)
{
    testing::PackageSigner signer;
    server_.setRoute("/k.deb", 200, "package");
    server_.setRoute("/k.deb.sig", 200, signer.sign("another package"));

    UpdateDialog dialog(UpdateInfo::fromXml(updateXml("4.0.0", "n", server_.baseUrl() + "/k.deb")));
    dialog.setPublisherKey(signer.publicKeyPem());
    BoxAnswerer answerer(QMessageBox::Yes);
    dialog.onUpdateNow();

    ASSERT_EQ(answerer.texts().size(), 2);
    EXPECT_TRUE(answerer.texts()[1].startsWith("An error occurred while installing the update:"))
        << answerer.texts()[1].toStdString();
    EXPECT_TRUE(QDir(temp_.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(updateButton(dialog)->isEnabled());
}

TEST_F(UpdateDialogServerTest, DownloadDialogAcceptsOnlyAWrittenFile)
{
    server_.setRoute("/k.deb", 200, "package");
    server_.setRoute("/k.deb.sig", 200, "sig");

    QFile file(temp_.filePath("out.deb"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    DownloadDialog accepted(server_.baseUrl() + "/k.deb", &file);
    EXPECT_EQ(accepted.exec(), QDialog::Accepted);
    EXPECT_EQ(accepted.signature(), "sig");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "package");

    // Every write to this device fails for want of space.
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    BoxAnswerer answerer(QMessageBox::Ok);
    DownloadDialog rejected(server_.baseUrl() + "/k.deb", &full);
    EXPECT_EQ(rejected.exec(), QDialog::Rejected);
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].startsWith("An error occurred while downloading the update:"));

    server_.setRoute("/k.deb", 500, "error page");
    QFile error_file(temp_.filePath("error.deb"));
    ASSERT_TRUE(error_file.open(QIODevice::WriteOnly));
    DownloadDialog failed(server_.baseUrl() + "/k.deb", &error_file);
    EXPECT_EQ(failed.exec(), QDialog::Rejected);
    EXPECT_EQ(error_file.size(), 0);
}

} // namespace
} // namespace common
