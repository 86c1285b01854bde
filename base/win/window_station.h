// A window station stands for an X display here: its name is the display (":N"). The host's
// start-up report lists them.

#ifndef BASE_WIN_WINDOW_STATION_H
#define BASE_WIN_WINDOW_STATION_H

#include <QString>
#include <QStringList>

namespace base {

class WindowStation
{
public:
    WindowStation() = default;
    WindowStation(WindowStation&& other) noexcept = default;
    WindowStation& operator=(WindowStation&& other) noexcept = default;
    ~WindowStation() = default;

    // Holds |name| when that display exists; otherwise an object holding nothing (logged).
    static WindowStation open(const QString& name);
    // The displays whose server sockets exist in <x11 socket dir> ("/tmp/.X11-unix").
    static QStringList windowStationList(const QString& socket_dir = QStringLiteral("/tmp/.X11-unix"));

    bool isValid() const { return !name_.isEmpty(); }
    const QString& name() const { return name_; }

private:
    QString name_;
};

} // namespace base

#endif // BASE_WIN_WINDOW_STATION_H
