#include "client/file_transfer/file_list_model.h"

#include <QItemSelectionModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace client {
namespace {

struct Entry
{
    const char* name;
    bool is_directory;
    uint64_t size;
    int64_t modified;
};

proto::file_transfer::List makeList(std::initializer_list<Entry> entries)
{
    proto::file_transfer::List list;
    for (const Entry& entry : entries)
    {
        auto* item = list.add_item();
        item->set_name(entry.name);
        item->set_is_directory(entry.is_directory);
        item->set_size(entry.size);
        item->set_modification_time(entry.modified);
    }
    return list;
}

QStringList names(const FileListModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.nameAt(model.index(row, 0)));
    return result;
}

TEST(FileListModelTest, FoldersComeFirstAndNameSortIgnoresCase)
{
    FileListModel model;
    model.setFileList(makeList({ { "aB", false, 1, 0 },
                                 { "zeta", true, 0, 0 },
                                 { "a_", false, 2, 0 },
                                 { "Alpha", true, 0, 0 } }));
    EXPECT_EQ(names(model), QStringList({ "Alpha", "zeta", "a_", "aB" }));
    EXPECT_TRUE(model.isFolder(model.index(1, 0)));
    EXPECT_FALSE(model.isFolder(model.index(2, 0)));

    model.sort(FileListModel::COLUMN_NAME, Qt::DescendingOrder);
    EXPECT_EQ(names(model), QStringList({ "zeta", "Alpha", "aB", "a_" }));
}

TEST(FileListModelTest, SizeAndTypeSortsLeaveFoldersInTheirOrder)
{
    FileListModel model;
    model.setFileList(makeList({ { "b", true, 0, 5 },
                                 { "a", true, 0, 9 },
                                 { "big.bin", false, 3000, 0 },
                                 { "small.txt", false, 10, 0 } }));
    model.sort(FileListModel::COLUMN_MODIFIED, Qt::DescendingOrder);
    EXPECT_EQ(names(model).mid(0, 2), QStringList({ "a", "b" }));

    model.sort(FileListModel::COLUMN_SIZE, Qt::AscendingOrder);
    EXPECT_EQ(names(model), QStringList({ "a", "b", "small.txt", "big.bin" }));
    model.sort(FileListModel::COLUMN_SIZE, Qt::DescendingOrder);
    EXPECT_EQ(names(model), QStringList({ "a", "b", "big.bin", "small.txt" }));
}

TEST(FileListModelTest, SortingKeepsTheSelectionOnTheSameItems)
{
    FileListModel model;
    model.setFileList(makeList({ { "dir", true, 0, 0 },
                                 { "a.txt", false, 300, 0 },
                                 { "b.txt", false, 100, 0 },
                                 { "c.txt", false, 200, 0 } }));
    QItemSelectionModel selection(&model);
    // Select "dir" and "a.txt".
    selection.select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    struct Case
    {
        int column;
        Qt::SortOrder order;
    } cases[] = {
        { FileListModel::COLUMN_SIZE, Qt::AscendingOrder },
        { FileListModel::COLUMN_NAME, Qt::DescendingOrder },
        { FileListModel::COLUMN_SIZE, Qt::DescendingOrder },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.column);
        model.sort(c.column, c.order);
        QStringList selected;
        for (const QModelIndex& index : selection.selectedRows())
            selected.append(model.nameAt(index));
        selected.sort();
        EXPECT_EQ(selected, QStringList({ "a.txt", "dir" }));
    }
}

TEST(FileListModelTest, EmptyListingAnnouncesNothing)
{
    FileListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setFileList(proto::file_transfer::List());
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
}

TEST(FileListModelTest, SizeTexts)
{
    struct Case
    {
        int64_t size;
        const char* text;
    } cases[] = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1536, "1.5 kB" },
        { 1048576, "1 MB" },
        { 123456789, "117.7 MB" },
        { 1073741823, "1024 MB" },
        { 1099511627776LL, "1 TB" },
        { -1, "Unknown" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(FileListModel::sizeToString(c.size), QString::fromLatin1(c.text));
    }
}

TEST(FileListModelTest, EditingRenamesOrCreatesAFolder)
{
    FileListModel model;
    model.setFileList(makeList({ { "docs", true, 0, 0 }, { "a.txt", false, 1, 0 } }));
    QSignalSpy renames(&model, &FileListModel::sig_nameChangeRequest);
    QSignalSpy creates(&model, &FileListModel::sig_createFolderRequest);

    // A rename to the same name still goes out; the row keeps its name until the next listing.
    EXPECT_TRUE(model.setData(model.index(1, 0), "a.txt", Qt::EditRole));
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0][0].toString(), "a.txt");
    EXPECT_EQ(renames[0][1].toString(), "a.txt");
    EXPECT_FALSE(model.setData(model.index(1, 1), "x", Qt::EditRole));

    const QModelIndex placeholder = model.createFolder();
    ASSERT_TRUE(placeholder.isValid());
    EXPECT_EQ(placeholder.row(), 1);
    EXPECT_FALSE(model.createFolder().isValid());
    EXPECT_EQ(model.rowCount(), 3);

    EXPECT_TRUE(model.setData(placeholder, "new:name", Qt::EditRole));
    ASSERT_EQ(creates.size(), 1);
    EXPECT_EQ(creates[0][0].toString(), "new:name");
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(FileListModelTest, DragsCarryItemsAndDropsOnlyComeFromTheOtherPanel)
{
    const QString mime = "application/{0a1b}";
    FileListModel left;
    FileListModel right;
    FileListModel other_window;
    left.setMimeType(mime);
    right.setMimeType(mime);
    other_window.setMimeType("application/{ffff}");
    left.setFileList(makeList({ { "dir", true, 0, 0 }, { "f.bin", false, 42, 0 } }));
    right.setFileList(makeList({ { "target", true, 0, 0 }, { "g.txt", false, 1, 0 } }));

    QModelIndexList indexes;
    for (int row : { 1, 0 })
    {
        for (int column = 0; column < 4; ++column)
            indexes.append(left.index(row, column));
    }
    std::unique_ptr<QMimeData> data(left.mimeData(indexes));
    ASSERT_NE(data, nullptr);
    auto* file_data = dynamic_cast<FileMimeData*>(data.get());
    ASSERT_NE(file_data, nullptr);
    EXPECT_EQ(file_data->fileList(),
              QList<FileTransfer::Item>({ { "f.bin", false, 42 }, { "dir", true, 0 } }));

    EXPECT_FALSE(left.canDropMimeData(data.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_FALSE(other_window.canDropMimeData(data.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    QMimeData foreign;
    foreign.setData(mime, QByteArray());
    EXPECT_FALSE(right.canDropMimeData(&foreign, Qt::CopyAction, -1, -1, QModelIndex()));

    QSignalSpy dropped(&right, &FileListModel::sig_fileListDropped);
    struct Case
    {
        QModelIndex parent;
        const char* folder;
    } cases[] = {
        { right.index(0, 2), "target" },
        { right.index(1, 0), "" },
        { QModelIndex(), "" },
    };
    for (const Case& c : cases)
    {
        dropped.clear();
        EXPECT_TRUE(right.dropMimeData(data.get(), Qt::CopyAction, -1, -1, c.parent));
        ASSERT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped[0][0].toString(), QString::fromLatin1(c.folder));
    }
}

} // namespace
} // namespace client
