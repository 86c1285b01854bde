// Every test process of the client gets its own configuration and data folders, so the stores,
// the user key and recordings never touch the real user's files and parallel test processes
// never share a store.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace client::testing {
namespace {

class PrivateHomeEnvironment final : public ::testing::Environment
{
public:
    PrivateHomeEnvironment()
    {
        // Set before anything reads the standard locations (QSettings caches them).
        dir_ = std::make_unique<QTemporaryDir>();
        const QByteArray root = dir_->path().toLocal8Bit();
        QDir().mkpath(dir_->path() + "/config");
        QDir().mkpath(dir_->path() + "/data");
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", QByteArray(root + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", QByteArray(root + "/data").constData(), 1);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Constructed during static initialisation, before main() makes the application object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment());

} // namespace
} // namespace client::testing
