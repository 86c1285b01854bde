#include "client/file_transfer/address_bar.h"
#include "client/file_transfer/address_bar_model.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace client {
namespace {

proto::file_transfer::DriveList driveList()
{
    proto::file_transfer::DriveList list;
    auto add = [&list](proto::file_transfer::DriveList::Item::Type type, const char* path) {
        auto* item = list.add_item();
        item->set_type(type);
        item->set_path(path);
    };
    add(proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY, "/");
    add(proto::file_transfer::DriveList::Item::TYPE_FIXED, "C:");
    add(proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER, "/home/ann");
    add(proto::file_transfer::DriveList::Item::TYPE_DESKTOP_FOLDER, "/home/ann/Desktop");
    return list;
}

// Closes every warning box that opens, and counts them.
class WarningCloser
{
public:
    WarningCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            {
                ++count;
                box->accept();
            }
        });
        timer_.start();
    }

    int count = 0;

private:
    QTimer timer_;
};

TEST(AddressBarModelTest, NormalisesPaths)
{
    struct Case
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "c:\\windows", "c:/windows/" },
        { "C:", "C:/" },
        { "/home/ann/", "/home/ann/" },
        { "a\\b/c", "a/b/c/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(AddressBarModel::normalizePath(c.input), QString::fromLatin1(c.expected));
    }
}

TEST(AddressBarModelTest, CurrentPathDecidesTheTopRows)
{
    AddressBarModel model;
    model.setDriveList(driveList());

    // The computer level: one top row with the drives below it.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.computerIndex().row(), 0);
    EXPECT_EQ(model.rowCount(model.computerIndex()), 4);
    EXPECT_EQ(model.index(2, 0, model.computerIndex()).data().toString(), "Home Folder");
    EXPECT_EQ(model.index(2, 1, model.computerIndex()).data().toString(), "Home Folder");
    EXPECT_EQ(model.index(3, 0, model.computerIndex()).data().toString(), "Desktop");
    EXPECT_EQ(model.index(3, 1, model.computerIndex()).data().toString(), "Desktop Folder");
    EXPECT_EQ(model.index(1, 0, model.computerIndex()).data().toString(), "C:/");

    // A drive path, letter case ignored, selects the drive and shows no current-folder row.
    QModelIndex index = model.setCurrentPath("c:");
    EXPECT_EQ(index.parent(), model.computerIndex());
    EXPECT_EQ(index.row(), 1);
    EXPECT_EQ(model.rowCount(), 1);

    index = model.setCurrentPath("c:\\windows");
    EXPECT_EQ(model.currentPath(), "c:/windows/");
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(index, model.currentFolderIndex());
    EXPECT_EQ(index.data(Qt::UserRole).toString(), "c:/windows/");
    EXPECT_EQ(model.computerIndex().row(), 1);
    EXPECT_EQ(model.previousPath(), "c:/");
}

TEST(AddressBarModelTest, RefusedPathKeepsTheCurrentOne)
{
    AddressBarModel model;
    model.setCurrentPath("/srv/data");
    QSignalSpy invalid(&model, &AddressBarModel::sig_invalidPathEntered);

    for (const QString& path : { QString("/srv/what?"), QString(260, 'a'), QString("a|b") })
    {
        SCOPED_TRACE(path.toStdString());
        invalid.clear();
        EXPECT_FALSE(model.setCurrentPath(path).isValid());
        EXPECT_EQ(invalid.size(), 1);
        EXPECT_EQ(model.currentPath(), "/srv/data/");
        EXPECT_EQ(model.previousPath(), model.currentPath());
    }
    // 259 characters and the closing "/" make 260: still taken.
    EXPECT_TRUE(model.setCurrentPath(QString(259, 'a')).isValid());
}

TEST(AddressBarTest, TypedPathIsNormalisedAndAnnounced)
{
    AddressBar bar;
    bar.addressModel()->setDriveList(driveList());
    QSignalSpy announced(&bar, &AddressBar::sig_pathChanged);
    bar.show();

    bar.lineEdit()->setText("c:\\windows");
    QTest::keyClick(bar.lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(announced.wait(2000));
    EXPECT_EQ(announced.last()[0].toString(), "c:/windows/");
    EXPECT_EQ(bar.currentData(Qt::UserRole).toString(), "c:/windows/");
    EXPECT_EQ(bar.currentText(), "c:/windows/");
}

TEST(AddressBarTest, RefusedTypedPathWarnsAndAnnouncesTheCurrentPathAgain)
{
    AddressBar bar;
    bar.onPathIndexChanged(bar.addressModel()->setCurrentPath("/srv/data"));
    QSignalSpy announced(&bar, &AddressBar::sig_pathChanged);
    bar.show();

    WarningCloser closer;
    bar.lineEdit()->setText("/srv/bad*name");
    QTest::keyClick(bar.lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(announced.wait(2000));
    EXPECT_EQ(announced.last()[0].toString(), "/srv/data/");
    EXPECT_EQ(closer.count, 1);
}

} // namespace
} // namespace client
