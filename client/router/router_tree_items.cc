#include "client/router/router_tree_items.h"

#include "common/ui/tree_columns.h"

#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLocale>

namespace client {

QString routerVersionText(const proto::peer::Version& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major())
        .arg(version.minor())
        .arg(version.patch())
        .arg(version.revision());
}

QString routerTimeText(uint64_t timepoint)
{
    return QLocale::system().toString(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(timepoint)), QLocale::ShortFormat);
}

void fitColumnsOnFirstRows(QTreeWidget* tree)
{
    static const char kFitted[] = "columnsFittedToRows";
    if (tree->topLevelItemCount() == 0 || tree->property(kFitted).toBool())
        return;
    common::widenColumnsToContents(tree);
    common::widenWindowToLastColumn(tree);
    tree->setProperty(kFitted, true);
}

const QIcon& rowIcon(const QString& path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return it.value();
}

std::optional<proto::router::HostSessionData> parseHostData(const proto::router::Session& session)
{
    proto::router::HostSessionData data;
    if (!data.ParseFromString(session.session_data()))
        return std::nullopt;
    return data;
}

std::optional<proto::router::RelaySessionData> parseRelayData(const proto::router::Session& session)
{
    proto::router::RelaySessionData data;
    if (!data.ParseFromString(session.session_data()))
        return std::nullopt;
    return data;
}

namespace {

// The host IDs of a host session.
std::optional<QString> hostIdsText(const proto::router::Session& session)
{
    QStringList ids;
    if (std::optional<proto::router::HostSessionData> data = parseHostData(session))
    {
        for (uint64_t host_id : data->host_id())
            ids.append(QString::number(host_id));
    }
    else
    {
        LOG(ERROR) << "Unable to parse session data";
    }
    return ids.join(QStringLiteral(", "));
}

std::optional<QString> poolSizeText(const proto::router::Session& session)
{
    if (std::optional<proto::router::RelaySessionData> data = parseRelayData(session))
        return QString::number(data->pool_size());
    return std::nullopt;
}

} // namespace

const SessionColumns HostTreeItem::kColumns = { .name = 0, .address = 1, .time = 2, .version = 4, .arch = 5,
    .os = 6, .data = 3, .data_text = hostIdsText, .collated_names = true, .icon = ":/img/computer.svg" };

const SessionColumns RelayTreeItem::kColumns = { .name = 4, .address = 0, .time = 1, .version = 3, .arch = 5,
    .os = 6, .data = 2, .data_text = poolSizeText, .collated_names = false, .icon = ":/img/stack.svg" };

SessionTreeItem::SessionTreeItem(const proto::router::Session& session, const SessionColumns& columns)
    : columns_(columns),
      session_(session)
{
    setIcon(0, rowIcon(QString::fromLatin1(columns_.icon)));
    setText(columns_.name, QString::fromStdString(session_.computer_name()));
    setText(columns_.address, QString::fromStdString(session_.ip_address()));
    setText(columns_.time, routerTimeText(session_.timepoint()));
    setText(columns_.version, routerVersionText(session_.version()));
    setText(columns_.arch, QString::fromStdString(session_.architecture()));
    setText(columns_.os, QString::fromStdString(session_.os_name()));
    updateData();
}

void SessionTreeItem::update(const proto::router::Session& session)
{
    session_ = session;
    updateData();
}

bool SessionTreeItem::operator<(const QTreeWidgetItem& other) const
{
    const auto* theirs = static_cast<const SessionTreeItem*>(&other);
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == columns_.time)
        return session_.timepoint() < theirs->session_.timepoint();
    // Strictly less: a sort needs an irreflexive order, and equal names must not each count as
    // less than the other.
    if (column == columns_.name && columns_.collated_names)
        return nameCollator().compare(text(column), other.text(column)) < 0;
    return QTreeWidgetItem::operator<(other);
}

void SessionTreeItem::updateData()
{
    if (std::optional<QString> text = columns_.data_text(session_))
        setText(columns_.data, *text);
}

// The C locale has no collation rules (digits would compare as text), so it collates as English.
// Made once: opening a collator is far dearer than a comparison. GUI thread only.
const QCollator& nameCollator()
{
    static const QCollator collator = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English);
        QCollator result(locale);
        result.setCaseSensitivity(Qt::CaseInsensitive);
        result.setNumericMode(true);
        return result;
    }();
    return collator;
}

} // namespace client
