#include "base/desktop/screen_capturer_win.h"

#include "base/logging.h"

#include <QMetaEnum>
#include <QTimer>

namespace base {

namespace {

const char* screenTypeName(ScreenCapturer::ScreenType type)
{
    return QMetaEnum::fromType<ScreenCapturer::ScreenType>().valueToKey(static_cast<int>(type));
}

} // namespace

ScreenCapturerWin::ScreenCapturerWin(Type type)
    : ScreenCapturer(type)
{
    LOG(INFO) << "Ctor";
    QTimer::singleShot(0, this, &ScreenCapturerWin::startUpCheck);
}

ScreenCapturerWin::~ScreenCapturerWin()
{
    LOG(INFO) << "Dtor";
}

void ScreenCapturerWin::switchToInputDesktop()
{
    // An X display has a single desktop that always receives input.
}

void ScreenCapturerWin::startUpCheck()
{
    LOG(INFO) << "Checking current screen type";
    checkScreenType(QStringLiteral("Default"));
}

void ScreenCapturerWin::checkScreenType(const QString& desktop_name)
{
    const ScreenType type = desktop_name.compare(QLatin1String("winlogon"), Qt::CaseInsensitive) == 0
        ? ScreenType::OTHER : ScreenType::DESKTOP;

    if (type == screen_type_)
    {
        LOG(WARNING) << "Screen type not changed:" << screenTypeName(type);
        return;
    }

    LOG(WARNING) << "Screen type changed from" << screenTypeName(screen_type_)
                 << "to" << screenTypeName(type);
    screen_type_ = type;
    Q_EMIT sig_screenTypeChanged(type, desktop_name.isEmpty() ? QStringLiteral("unknown") : desktop_name);
}

} // namespace base
