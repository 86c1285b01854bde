#include "common/about/about_dialog.h"

#include "base/logging.h"
#include "base/testing/test_support.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

namespace common {
namespace {

// Answers the first modal or popup widget of type T that appears, by calling |answer| on it.
template <typename T>
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(T*)> answer) : answer_(std::move(answer))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (++polls_ > 250)
            {
                timer_.stop();
                return;
            }
            QWidget* widget = QApplication::activePopupWidget();
            if (!qobject_cast<T*>(widget))
                widget = QApplication::activeModalWidget();
            T* target = qobject_cast<T*>(widget);
            if (!target)
                return;
            timer_.stop();
            answered_ = true;
            answer_(target);
        });
        timer_.start();
    }

    bool answered() const { return answered_; }

private:
    std::function<void(T*)> answer_;
    QTimer timer_;
    int polls_ = 0;
    bool answered_ = false;
};

TEST(AboutDialogTest, HeaderAndPagesAreFilled)
{
    AboutDialog dialog(QStringLiteral("Kelto Client"));

    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_EQ(dialog.findChild<QLabel*>("label_name")->text(), "Kelto Client");
    const QString version = dialog.findChild<QLabel*>("label_version")->text();
    EXPECT_TRUE(version.startsWith("Version: ")) << version.toStdString();
    EXPECT_TRUE(version.endsWith("(" + QSysInfo::buildCpuArchitecture() + ")")) << version.toStdString();
    EXPECT_EQ(dialog.findChild<QTabWidget*>("tabWidget")->currentIndex(), 0);

    const QString html = dialog.findChild<QTextBrowser*>("text_edit")->toHtml();
    for (const char* part : { "Developers:", "Translators:", "Third-party components:",
                              "Graphics and images:", "protobuf", "zstd" })
        EXPECT_TRUE(html.contains(QLatin1String(part))) << part;
    EXPECT_TRUE(dialog.findChild<QTextBrowser*>("text_edit")->openExternalLinks());

    const QStringList lines = dialog.serviceInformation();
    const char* prefixes[] = {
        "Path: ", "Compilation date: ", "Compilation time: ", "Git branch: ", "Git commit: ",
        "Logging directory: ", "Logging file: ", "asio version: ", "curl version: ",
        "libvpx version: ", "libyuv version: ", "openssl version: ", "opus version: ",
        "protobuf version: ", "qt version: ", "sqlite version: ", "zstd version: ",
    };
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(prefixes)));
    for (size_t i = 0; i < std::size(prefixes); ++i)
    {
        SCOPED_TRACE(prefixes[i]);
        EXPECT_TRUE(lines[i].startsWith(QLatin1String(prefixes[i]))) << lines[i].toStdString();
        // The log file exists only once logging has started.
        if (i != 6)
            EXPECT_GT(lines[i].size(), qstrlen(prefixes[i]));
    }
    EXPECT_EQ(lines[0], "Path: " + QCoreApplication::applicationFilePath());
    // "Mmm d yyyy": three words, the last a four-digit year.
    const QStringList date = lines[1].mid(qstrlen("Compilation date: ")).split(' ');
    ASSERT_EQ(date.size(), 3);
    EXPECT_EQ(date[0].size(), 3);
    EXPECT_EQ(date[2].size(), 4);
    EXPECT_EQ(lines[2].count(':'), 3);
    EXPECT_EQ(lines[14], "qt version: " + QString::fromLatin1(qVersion()));
}

TEST(AboutDialogTest, WithoutConfiguredLogFolderTheDefaultIsShown)
{
    AboutDialog dialog(QStringLiteral("Kelto"));
    EXPECT_EQ(dialog.serviceInformation()[5], "Logging directory: " + base::defaultLogDirectory());
}

TEST(AboutDialogTest, SaveFromTheContextMenuWritesTheLinesInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("service.txt");

    AboutDialog dialog(QStringLiteral("Kelto"));
    ModalAnswerer<QMenu> menu_answer([](QMenu* menu) {
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Save to file...");
        menu->close();
        menu->actions()[0]->trigger();
    });
    ModalAnswerer<QFileDialog> file_answer([&path](QFileDialog* file_dialog) {
        EXPECT_EQ(file_dialog->windowTitle(), "Save File");
        file_dialog->selectFile(path);
        QMetaObject::invokeMethod(file_dialog, "accept");
    });
    dialog.onServiceContextMenu(QPoint(1, 1));
    ASSERT_TRUE(base::testing::waitUntil([&]() { return file_answer.answered(); }));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), dialog.serviceInformation().join('\n') + '\n');
}

TEST(AboutDialogTest, CancelledSaveWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    AboutDialog dialog(QStringLiteral("Kelto"));
    ModalAnswerer<QMenu> menu_answer([](QMenu* menu) {
        menu->close();
        menu->actions()[0]->trigger();
    });
    ModalAnswerer<QFileDialog> file_answer([&dir](QFileDialog* file_dialog) {
        file_dialog->setDirectory(dir.path());
        file_dialog->reject();
    });
    dialog.onServiceContextMenu(QPoint(1, 1));
    ASSERT_TRUE(base::testing::waitUntil([&]() { return file_answer.answered(); }));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(AboutDialogTest, UnwritableFileIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AboutDialog dialog(QStringLiteral("Kelto"));
    EXPECT_FALSE(dialog.saveServiceInformation(dir.filePath("missing/folder/file.txt")));
}

} // namespace
} // namespace common
