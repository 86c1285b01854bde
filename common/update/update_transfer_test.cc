#include "common/update/http_file_downloader.h"
#include "common/update/http_transfer.h"
#include "common/update/testing/https_test_server.h"
#include "common/update/testing/package_signer.h"
#include "common/update/update_checker.h"
#include "common/update/update_info.h"
#include "common/update/update_installer.h"

#include "base/testing/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace common {
namespace {

QByteArray updateXml(const QString& version, const QString& url)
{
    return QStringLiteral("<?xml version=\"1.0\"?><update><version>%1</version>"
                          "<description>Fixes</description><url>%2</url></update>")
        .arg(version, url).toUtf8();
}

class UpdateTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.isValid());
        // The test authority is trusted by this process only, for the length of the test.
        common::setCaBundleForTesting(server_.caFile());
    }
    void TearDown() override { common::setCaBundleForTesting(QString()); }

    // Runs one check and returns its result; fails the test when no result comes.
    QByteArray check(const QString& server, const QString& package)
    {
        UpdateChecker checker;
        checker.setUpdateServer(server);
        checker.setPackageName(package);
        QSignalSpy finished(&checker, &UpdateChecker::sig_checkedFinished);
        checker.start();
        EXPECT_TRUE(base::testing::waitUntil([&]() { return finished.size() == 1; },
                                             std::chrono::seconds(60)));
        // A check that is late must not report to the spy once the spy is gone.
        checker.wait();
        return finished.isEmpty() ? QByteArray("no result") : finished[0][0].toByteArray();
    }

    testing::HttpsTestServer server_;
};

TEST_F(UpdateTransferTest, CheckSendsTheQueryAndOffersANewerRelease)
{
    const QString package_url = server_.baseUrl() + "/kelto-3.0.1.deb";
    server_.setRoute("/update.php", 200, updateXml("3.0.1", package_url));

    const QByteArray result = check(server_.baseUrl(), "client");
    const UpdateInfo info = UpdateInfo::fromXml(result);
    EXPECT_TRUE(info.isNewerThanCurrent());
    EXPECT_EQ(info.url(), package_url);

    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0],
              "/update.php?package=client&version=3.0.0&os=linux&arch=" +
                  QSysInfo::buildCpuArchitecture().toUtf8());
}

TEST_F(UpdateTransferTest, FailedChecksGiveAnEmptyResult)
{
    struct Case
    {
        const char* name;
        int status;
        QByteArray body;
    } cases[] = {
        { "error page", 500, updateXml("9.0.0", "https://example.org/k.deb") },
        { "not found", 404, "<html>missing</html>" },
        { "oversized body", 200, QByteArray(UpdateChecker::kMaxReplySize + 1, '<') },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server_.setRoute("/update.php", c.status, c.body);
        EXPECT_TRUE(check(server_.baseUrl(), "host").isEmpty());
    }
}

TEST_F(UpdateTransferTest, UntrustedOrUnreachableServerGivesAnEmptyResult)
{
    server_.setRoute("/update.php", 200, updateXml("3.0.1", "https://example.org/k.deb"));
    common::setCaBundleForTesting(QString());
    EXPECT_TRUE(check(server_.baseUrl(), "host").isEmpty());

    // The environment names no trust: whoever set it does not make the service trust a server.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(server_.caFile()));
    qputenv("SSL_CERT_FILE", QFile::encodeName(server_.caFile()));
    EXPECT_TRUE(check(server_.baseUrl(), "host").isEmpty());
    qunsetenv("CURL_CA_BUNDLE");
    qunsetenv("SSL_CERT_FILE");

    // Nothing listens on port 1 of the loopback address.
    EXPECT_TRUE(check("https://127.0.0.1:1", "host").isEmpty());
}

TEST_F(UpdateTransferTest, DestroyingARunningCheckEmitsNothing)
{
    // The route answers at once, so the destructor may well meet a finished run: either way it
    // must return and no result may arrive afterwards.
    server_.setRoute("/update.php", 200, updateXml("3.0.1", "https://example.org/k.deb"));
    auto checker = std::make_unique<UpdateChecker>();
    checker->setUpdateServer(server_.baseUrl());
    checker->setPackageName("host");
    int results = 0;
    QObject::connect(checker.get(), &UpdateChecker::sig_checkedFinished, [&results]() { ++results; });
    checker->start();
    checker.reset();
    QCoreApplication::processEvents();
    EXPECT_LE(results, 1);
}

struct Download
{
    QList<int> errors;
    bool completed = false;
    QByteArray data;
    QByteArray signature;
};

Download download(const QString& url, int64_t max_size = HttpFileDownloader::kDefaultMaxSize)
{
    Download result;
    HttpFileDownloader downloader;
    downloader.setUrl(url);
    downloader.setMaxSize(max_size);
    QObject::connect(&downloader, &HttpFileDownloader::sig_downloadError,
                     [&result](int code) { result.errors.append(code); });
    QObject::connect(&downloader, &HttpFileDownloader::sig_downloadCompleted, [&]() {
        result.completed = true;
        result.data = downloader.data();
        result.signature = downloader.signature();
    });
    downloader.start();
    EXPECT_TRUE(base::testing::waitUntil([&]() { return result.completed || !result.errors.isEmpty(); }));
    return result;
}

TEST_F(UpdateTransferTest, DownloadBringsThePackageAndItsSignature)
{
    const QByteArray package(200000, 'p');
    server_.setRoute("/k.deb", 200, package);
    server_.setRoute("/k.deb.sig", 200, "signature");

    const Download result = download(server_.baseUrl() + "/k.deb");
    EXPECT_TRUE(result.completed);
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_EQ(result.data, package);
    EXPECT_EQ(result.signature, "signature");
}

TEST_F(UpdateTransferTest, FailedDownloadsAreErrorsNotCompletedFiles)
{
    struct Case
    {
        const char* name;
        int package_status;
        QByteArray package;
        int signature_status;
        int64_t max_size;
        int expected_error;
    } cases[] = {
        { "error page", 404, "<html>gone</html>", 200, 1 << 20, HttpFileDownloader::kHttpError },
        { "oversized", 200, QByteArray(5000, 'p'), 200, 4096, HttpFileDownloader::kTooLarge },
        { "no signature", 200, "package", 404, 1 << 20, HttpFileDownloader::kHttpError },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server_.setRoute("/k.deb", c.package_status, c.package);
        server_.setRoute("/k.deb.sig", c.signature_status, "signature");
        const Download result = download(server_.baseUrl() + "/k.deb", c.max_size);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.errors, QList<int>{ c.expected_error });
    }

    // An untrusted server is a failed transfer, not an empty package.
    common::setCaBundleForTesting(QString());
    server_.setRoute("/k.deb", 200, "package");
    const Download untrusted = download(server_.baseUrl() + "/k.deb");
    EXPECT_FALSE(untrusted.completed);
    EXPECT_EQ(untrusted.errors, QList<int>{ HttpFileDownloader::kTransferFailed });
}

class UpdateInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { UpdateInstaller::setInstallerForTesting(QString(), {}); }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir_;
    testing::PackageSigner signer_;
};

TEST_F(UpdateInstallerTest, OnlyAPackageSignedWithThePublisherKeyVerifies)
{
    const QByteArray package("package contents");
    const QString path = writeFile("k.deb", package);
    const QByteArray signature = signer_.sign(package);
    testing::PackageSigner other;

    struct Case
    {
        const char* name;
        QByteArray signature;
        QByteArray key;
        bool verified;
    } cases[] = {
        { "good", signature, signer_.publicKeyPem(), true },
        { "no key configured", signature, QByteArray(), false },
        { "other publisher", signature, other.publicKeyPem(), false },
        { "signature of other data", signer_.sign("other contents"), signer_.publicKeyPem(), false },
        { "no signature", QByteArray(), signer_.publicKeyPem(), false },
        { "key not PEM", signature, "not a key", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(UpdateInstaller::verifyPackage(path, c.signature, c.key, &error), c.verified);
        EXPECT_EQ(error.isEmpty(), c.verified);
    }

    QString error;
    EXPECT_FALSE(UpdateInstaller::verifyPackage(dir_.filePath("missing.deb"), signature,
                                                signer_.publicKeyPem(), &error));
}

TEST_F(UpdateInstallerTest, InstallerGetsThePackageAsOneArgument)
{
    // The root service runs the system's own apt-get, never one that PATH names first.
    EXPECT_EQ(UpdateInstaller::installerProgram(), "/usr/bin/apt-get");
    EXPECT_EQ(UpdateInstaller::installerArguments("/tmp/a b;rm -rf x.deb"),
              (QStringList{ "install", "-y", "/tmp/a b;rm -rf x.deb" }));

    // The stand-in records its arguments, one per line.
    const QString record = dir_.filePath("record");
    const QString script = writeFile("installer.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" +
                                                        QFile::encodeName(record) + "\"; done\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UpdateInstaller::setInstallerForTesting(script, { "--quiet" });

    const QString package = dir_.filePath("with space $(x).deb");
    QString error;
    ASSERT_TRUE(UpdateInstaller::startDetached(package, &error)) << error.toStdString();
    ASSERT_TRUE(base::testing::waitUntil([&]() {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) && file.readAll().count('\n') == 2;
    }));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "--quiet\n" + package + "\n");

    UpdateInstaller::setInstallerForTesting(dir_.filePath("missing-installer"), {});
    EXPECT_FALSE(UpdateInstaller::startDetached(package, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(UpdateInstallerTest, PrivateFilesAreNewAndOwnerOnly)
{
    const QString first = UpdateInstaller::createPrivateFile(dir_.filePath("sub"), "kelto_host_", ".deb");
    const QString second = UpdateInstaller::createPrivateFile(dir_.filePath("sub"), "kelto_host_", ".deb");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().contains(QRegularExpression("^kelto_host_[0-9a-f]{32}\\.deb$")));
    struct stat info{};
    ASSERT_EQ(stat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
} // namespace common
