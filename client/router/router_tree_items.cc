#include "client/router/router_tree_items.h"

#include "common/tree_columns.h"

#include <QCollator>
#include <QDateTime>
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
    tree->setProperty(kFitted, true);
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
