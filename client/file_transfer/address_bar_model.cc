#include "client/file_transfer/address_bar_model.h"

#include "base/logging.h"
#include "common/file_name.h"
#include "common/ui/icons.h"

namespace client {

namespace {

// Internal ids that tell the three kinds of item apart.
constexpr quintptr kComputerItem = 1;
constexpr quintptr kDriveItem = 2;
constexpr quintptr kCurrentFolderItem = 3;

// Shell stock-icon numbers (see common::stockIcon).
constexpr int kStockFolder = 3;
constexpr int kStockDriveRemovable = 7;
constexpr int kStockDriveFixed = 8;
constexpr int kStockDriveNet = 9;
constexpr int kStockDriveCd = 11;
constexpr int kStockDriveRam = 12;
constexpr int kStockDesktop = 34;

} // namespace

AddressBarModel::AddressBarModel(QObject* parent)
    : QAbstractItemModel(parent),
      current_path_(computerPath())
{
}

AddressBarModel::~AddressBarModel() = default;

// static
const QString& AddressBarModel::computerPath()
{
    static const QString kComputerPath = QStringLiteral(":computer");
    return kComputerPath;
}

// static
QString AddressBarModel::normalizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

bool AddressBarModel::isDrivePath(const QString& path) const
{
    const QString normalized = normalizePath(path);
    for (const DriveItem& drive : drives_)
    {
        if (normalized.compare(drive.path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool AddressBarModel::isComputerOrDrive() const
{
    return current_path_ == computerPath() || isDrivePath(current_path_);
}

QModelIndex AddressBarModel::computerIndex() const
{
    return createIndex(isComputerOrDrive() ? 0 : 1, 0, kComputerItem);
}

QModelIndex AddressBarModel::currentFolderIndex() const
{
    if (isComputerOrDrive())
        return QModelIndex();
    return createIndex(0, 0, kCurrentFolderItem);
}

// static
QString AddressBarModel::typeToString(int type)
{
    switch (type)
    {
        case proto::file_transfer::DriveList::Item::TYPE_CDROM:
            return tr("Optical Drive");
        case proto::file_transfer::DriveList::Item::TYPE_REMOVABLE:
            return tr("Removable Drive");
        case proto::file_transfer::DriveList::Item::TYPE_FIXED:
            return tr("Fixed Drive");
        case proto::file_transfer::DriveList::Item::TYPE_REMOTE:
            return tr("Network Drive");
        case proto::file_transfer::DriveList::Item::TYPE_RAM:
            return tr("RAM Drive");
        case proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER:
            return tr("Home Folder");
        case proto::file_transfer::DriveList::Item::TYPE_DESKTOP_FOLDER:
            return tr("Desktop Folder");
        case proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY:
            return tr("Root Directory");
        default:
            return tr("Unknown Drive");
    }
}

// static
QIcon AddressBarModel::typeToIcon(int type)
{
    switch (type)
    {
        case proto::file_transfer::DriveList::Item::TYPE_CDROM:
            return common::stockIcon(kStockDriveCd);
        case proto::file_transfer::DriveList::Item::TYPE_REMOVABLE:
            return common::stockIcon(kStockDriveRemovable);
        case proto::file_transfer::DriveList::Item::TYPE_REMOTE:
            return common::stockIcon(kStockDriveNet);
        case proto::file_transfer::DriveList::Item::TYPE_RAM:
            return common::stockIcon(kStockDriveRam);
        case proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER:
            return common::stockIcon(kStockFolder);
        case proto::file_transfer::DriveList::Item::TYPE_DESKTOP_FOLDER:
            return common::stockIcon(kStockDesktop);
        default:
            return common::stockIcon(kStockDriveFixed);
    }
}

void AddressBarModel::setDriveList(const proto::file_transfer::DriveList& drive_list)
{
    drives_.clear();
    for (const auto& item : drive_list.item())
    {
        DriveItem drive;
        drive.type = item.type();
        drive.icon = typeToIcon(drive.type);
        drive.path = normalizePath(QString::fromStdString(item.path()));
        // A path no request may carry cannot be opened: it is not offered.
        if (!common::isValidRequestPath(drive.path))
        {
            LOG(ERROR) << "Invalid drive path in the drive list:" << common::visibleFileName(drive.path);
            continue;
        }
        if (drive.type == proto::file_transfer::DriveList::Item::TYPE_HOME_FOLDER)
            drive.name = tr("Home Folder");
        else if (drive.type == proto::file_transfer::DriveList::Item::TYPE_DESKTOP_FOLDER)
            drive.name = tr("Desktop");
        drives_.append(drive);
    }
    Q_EMIT dataChanged(QModelIndex(), QModelIndex(), {});
}

QModelIndex AddressBarModel::setCurrentPath(const QString& path)
{
    LOG(INFO) << "Previous path:" << previous_path_ << "New path:" << path;
    previous_path_ = current_path_;

    QModelIndex result;
    if (path == computerPath())
    {
        current_path_ = computerPath();
        result = computerIndex();
    }
    else
    {
        const QString normalized = normalizePath(path);
        static const QString kForbidden = QStringLiteral("*?\"<>|");
        bool refused = normalized.isEmpty() || normalized.size() > kMaxPathLength;
        for (int i = 0; !refused && i < kForbidden.size(); ++i)
            refused = normalized.contains(kForbidden[i]);
        if (refused)
        {
            LOG(ERROR) << "Invalid path entered:" << normalized;
            Q_EMIT sig_invalidPathEntered();
            return QModelIndex();
        }

        current_path_ = normalized;
        for (int i = 0; i < drives_.size(); ++i)
        {
            if (normalized.compare(drives_[i].path, Qt::CaseInsensitive) == 0)
            {
                result = createIndex(i, 0, kDriveItem);
                break;
            }
        }
        if (!result.isValid())
            result = currentFolderIndex();
    }

    Q_EMIT dataChanged(QModelIndex(), QModelIndex(), {});
    return result;
}

QModelIndex AddressBarModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!parent.isValid())
    {
        if (column != 0)
            return QModelIndex();
        if (isComputerOrDrive())
            return row == 0 ? computerIndex() : QModelIndex();
        if (row == 0)
            return currentFolderIndex();
        if (row == 1)
            return computerIndex();
        return QModelIndex();
    }
    if (parent.internalId() == kComputerItem && hasIndex(row, column, parent))
        return createIndex(row, column, kDriveItem);
    return QModelIndex();
}

QModelIndex AddressBarModel::parent(const QModelIndex& child) const
{
    if (child.isValid() && child.internalId() == kDriveItem)
        return computerIndex();
    return QModelIndex();
}

int AddressBarModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return isComputerOrDrive() ? 1 : 2;
    if (parent.internalId() == kComputerItem && parent.column() == 0)
        return static_cast<int>(drives_.size());
    return 0;
}

int AddressBarModel::columnCount(const QModelIndex& /* parent */) const
{
    return 2;
}

QVariant AddressBarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();

    switch (index.internalId())
    {
        case kComputerItem:
            if (role == Qt::UserRole)
                return computerPath();
            if (index.column() != 0)
                return QVariant();
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return tr("Computer");
            if (role == Qt::DecorationRole)
                return QIcon(QStringLiteral(":/img/computer.svg"));
            return QVariant();

        case kCurrentFolderItem:
            if (role == Qt::UserRole)
                return current_path_;
            if (index.column() != 0)
                return QVariant();
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return common::visibleFileName(current_path_);
            if (role == Qt::DecorationRole)
                return QIcon(QStringLiteral(":/img/folder.svg"));
            return QVariant();

        case kDriveItem:
        {
            if (index.row() < 0 || index.row() >= drives_.size())
                return QVariant();
            const DriveItem& drive = drives_[index.row()];
            if (role == Qt::UserRole)
                return drive.path;
            if (role == Qt::DisplayRole || role == Qt::EditRole)
            {
                if (index.column() == 0)
                    return drive.name.isEmpty() ? common::visibleFileName(drive.path) : drive.name;
                if (index.column() == 1)
                    return typeToString(drive.type);
                return QVariant();
            }
            if (role == Qt::DecorationRole && index.column() == 0)
                return drive.icon;
            return QVariant();
        }

        default:
            return QVariant();
    }
}

bool AddressBarModel::setData(const QModelIndex& /* index */, const QVariant& value, int role)
{
    if (role != Qt::EditRole)
        return false;

    QModelIndex result = setCurrentPath(value.toString());
    if (!result.isValid())
    {
        // The refused call moved the unchanged current path into previous_path_.
        result = setCurrentPath(previous_path_);
    }
    Q_EMIT sig_pathIndexChanged(result);
    return true;
}

QVariant AddressBarModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    if (section == 0)
        return tr("Name");
    if (section == 1)
        return tr("Type");
    return QVariant();
}

bool AddressBarModel::insertRows(int /* row */, int /* count */, const QModelIndex& /* parent */)
{
    // The combo box inserts a row for a typed text and then hands the text to setData().
    return true;
}

Qt::ItemFlags AddressBarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == kComputerItem)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

} // namespace client
