#include "host/update/update_controller.h"

#include "common/update/http_transfer.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "common/update/testing/https_test_server.h"
#include "common/update/testing/package_signer.h"
#include "common/update/update_installer.h"
#include "host/host_storage.h"
#include "host/update/remote_update.h"
#include "host/system_settings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr int64_t kNow = 1900000000;
constexpr int64_t kDay = 86400;

class UpdateControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_TRUE(server_.isValid());
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(work_.isValid());
        common::setCaBundleForTesting(server_.caFile());
        // Downloaded packages land here, where the test can look.
        qputenv("TMPDIR", QFile::encodeName(temp_.path()));

        // The installer stand-in records every argument it was started with.
        record_ = work_.filePath("installer-ran");
        const QString script = work_.filePath("installer.sh");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" + QFile::encodeName(record_) +
                   "\"; done\n");
        file.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        common::UpdateInstaller::setInstallerForTesting(script, {});

        settings_ = std::make_unique<SystemSettings>(work_.filePath("settings.json"));
        settings_->setUpdateServer(server_.baseUrl());
        settings_->setUpdatePublisherKey(signer_.publicKeyPem());

        package_ = QByteArray("debian package ") + QByteArray(100000, 'x');
        server_.setRoute("/update.php", 200,
                         "<update><version>3.1.0</version><description>new</description><url>" +
                             server_.baseUrl().toUtf8() + "/kelto-3.1.0.deb</url></update>");
        server_.setRoute("/kelto-3.1.0.deb", 200, package_);
        server_.setRoute("/kelto-3.1.0.deb.sig", 200, signer_.sign(package_));
    }

    void TearDown() override
    {
        common::UpdateInstaller::setInstallerForTesting(QString(), {});
        common::setCaBundleForTesting(QString());
        qunsetenv("TMPDIR");
    }

    void setLastCheck(int64_t value)
    {
        HostStorage storage;
        storage.setLastUpdateCheck(value);
    }

    int64_t lastCheck() const { return HostStorage().lastUpdateCheck(); }

    // Runs one timer tick; returns the outcome, or nothing when no check started.
    std::optional<UpdateController::Outcome> tick()
    {
        UpdateController controller(settings_.get(), UpdateController::InstallMode::DETACHED);
        controller.setClockForTesting([]() { return kNow; });
        QSignalSpy finished(&controller, &UpdateController::sig_finished);
        controller.checkForUpdates();
        if (!controller.isBusy())
            return std::nullopt;
        EXPECT_TRUE(base::testing::waitUntil([&]() { return !finished.isEmpty(); }));
        if (finished.isEmpty())
            return std::nullopt;
        return finished[0][0].value<UpdateController::Outcome>();
    }

    QStringList packagesLeft() const { return QDir(temp_.path()).entryList({ "*.deb" }, QDir::Files); }

    QString installerRecord() const
    {
        QFile file(record_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    base::sys::ScopedSysRoot sys_root_;
    common::testing::HttpsTestServer server_;
    common::testing::PackageSigner signer_;
    QTemporaryDir temp_;
    QTemporaryDir work_;
    QString record_;
    QByteArray package_;
    std::unique_ptr<SystemSettings> settings_;
};

TEST_F(UpdateControllerTest, DueCheckDownloadsVerifiesAndStartsTheInstaller)
{
    setLastCheck(kNow - 8 * kDay);
    EXPECT_EQ(tick(), UpdateController::Outcome::INSTALLER_STARTED);
    EXPECT_EQ(lastCheck(), kNow);

    ASSERT_TRUE(base::testing::waitUntil([&]() { return !installerRecord().isEmpty(); }));
    const QStringList packages = packagesLeft();
    ASSERT_EQ(packages.size(), 1);
    EXPECT_TRUE(packages[0].startsWith("kelto_host_"));
    const QString path = QDir(temp_.path()).filePath(packages[0]);
    EXPECT_EQ(installerRecord(), path + "\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package_);

    ASSERT_TRUE(server_.requests().size() == 3);
    EXPECT_TRUE(server_.requests()[0].startsWith("/update.php?package=host&version=3.0.0&os=linux"));
}

TEST_F(UpdateControllerTest, UnverifiedPackagesAreDeletedAndNeverRun)
{
    common::testing::PackageSigner other;
    struct Case
    {
        const char* name;
        QByteArray signature;
        QByteArray key;
    } cases[] = {
        { "signed by someone else", other.sign(package_), signer_.publicKeyPem() },
        { "signature of other bytes", signer_.sign("another package"), signer_.publicKeyPem() },
        { "no publisher key configured", signer_.sign(package_), QByteArray() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server_.setRoute("/kelto-3.1.0.deb.sig", 200, c.signature);
        settings_->setUpdatePublisherKey(c.key);
        setLastCheck(kNow - 8 * kDay);
        EXPECT_EQ(tick(), UpdateController::Outcome::FAILED);
        EXPECT_TRUE(packagesLeft().isEmpty());
    }
    EXPECT_TRUE(installerRecord().isEmpty());
}

TEST_F(UpdateControllerTest, ScheduleDecidesWhetherACheckRuns)
{
    struct Case
    {
        const char* name;
        std::optional<int64_t> last;
        bool auto_update;
        bool checks;
        int64_t stored_after;
    } cases[] = {
        { "never checked", std::nullopt, true, true, kNow },
        { "one day in the future", kNow + kDay, true, false, kNow },
        { "just now", kNow, true, false, kNow },
        { "six days 23 hours ago", kNow - 7 * kDay + 3600, true, false, kNow - 7 * kDay + 3600 },
        { "seven days ago", kNow - 7 * kDay, true, true, kNow },
        { "automatic updates off", kNow - 30 * kDay, false, false, kNow - 30 * kDay },
    };
    // Same version: a check ends without download.
    server_.setRoute("/update.php", 200,
                     "<update><version>3.0.0</version><url>https://example.org/k.deb</url></update>");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.last)
            setLastCheck(*c.last);
        else
            HostStorage().setLastUpdateCheck(0);
        settings_->setAutoUpdateEnabled(c.auto_update);
        const qsizetype requests_before = server_.requests().size();

        const std::optional<UpdateController::Outcome> outcome = tick();
        EXPECT_EQ(outcome.has_value(), c.checks);
        if (outcome)
            EXPECT_EQ(*outcome, UpdateController::Outcome::NO_UPDATE);
        EXPECT_EQ(server_.requests().size() - requests_before, c.checks ? 1 : 0);
        EXPECT_EQ(lastCheck(), c.stored_after);
    }
}

TEST_F(UpdateControllerTest, FailedCheckOrDownloadStartsNothing)
{
    struct Case
    {
        const char* name;
        QByteArray route;
        int status;
        QByteArray body;
    } cases[] = {
        { "check answers an error", "/update.php", 503, "busy" },
        { "package missing", "/kelto-3.1.0.deb", 404, "gone" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server_.setRoute(c.route, c.status, c.body);
        UpdateController controller(settings_.get(), UpdateController::InstallMode::DETACHED);
        QSignalSpy finished(&controller, &UpdateController::sig_finished);
        controller.checkNow();
        ASSERT_TRUE(base::testing::waitUntil([&]() { return !finished.isEmpty(); }));
        EXPECT_EQ(finished[0][0].value<UpdateController::Outcome>(), UpdateController::Outcome::FAILED);
    }
    EXPECT_TRUE(packagesLeft().isEmpty());
    EXPECT_TRUE(installerRecord().isEmpty());
}

TEST(RemoteUpdateTest, ServicesSessionAndNoSessionAreRefused)
{
    EXPECT_FALSE(launchUpdaterInSession(0));
    EXPECT_FALSE(launchUpdaterInSession(0xFFFFFFFF));
}

} // namespace
} // namespace host
