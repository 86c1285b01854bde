#include "base/win/window_station.h"

#include "base/logging.h"

#include <QDir>

#include <algorithm>

namespace base {

// static
WindowStation WindowStation::open(const QString& name)
{
    WindowStation station;
    if (!windowStationList().contains(name))
    {
        LOG(ERROR) << "OpenWindowStationW failed:" << name;
        return station;
    }
    station.name_ = name;
    return station;
}

// static
QStringList WindowStation::windowStationList(const QString& socket_dir)
{
    QList<int> numbers;
    for (const QString& entry : QDir(socket_dir).entryList({ QStringLiteral("X*") }, QDir::System | QDir::Files))
    {
        bool ok = false;
        const int number = entry.mid(1).toInt(&ok);
        if (ok && number >= 0)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    QStringList names;
    for (int number : numbers)
        names.append(QStringLiteral(":%1").arg(number));
    return names;
}

} // namespace base
