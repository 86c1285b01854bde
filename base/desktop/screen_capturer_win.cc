#include "base/desktop/screen_capturer_win.h"

#include "base/logging.h"
#include "base/sys/sessions.h"
#include "base/sys/sys_root.h"
#include "base/sys/x11_display.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

namespace base {

namespace {

const char* screenTypeName(ScreenCapturer::ScreenType type)
{
    return QMetaEnum::fromType<ScreenCapturer::ScreenType>().valueToKey(static_cast<int>(type));
}

const QString kDefaultDesktop = QStringLiteral("Default");
const QString kLockDesktop = QStringLiteral("Winlogon");

// logind is asked through a helper process; the emulated sessions are a small file.
constexpr int kLogindLockCheckIntervalMs = 1000;

} // namespace

ScreenCapturerWin::ScreenCapturerWin(Type type, const QString& display_name)
    : ScreenCapturer(type),
      display_name_(display_name),
      desktop_name_(kDefaultDesktop)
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
    if (!saver_display_ && !saver_display_failed_)
    {
        saver_display_ = sys::X11Display::open(display_name_);
        saver_display_failed_ = !saver_display_;
    }
    if (saver_display_ && saver_display_->wakeScreenSaver())
        LOG(INFO) << "Screen-saver desktop detected";

    const QString input_desktop = inputDesktopName();
    if (input_desktop == desktop_name_)
        return;

    LOG(INFO) << "Input desktop changed from" << desktop_name_ << "to" << input_desktop;

    // What is on the screen changed completely: start the picture afresh.
    reset();
    desktop_name_ = input_desktop;

    Q_EMIT sig_desktopChanged();
    checkScreenType(input_desktop);
}

void ScreenCapturerWin::startUpCheck()
{
    switchToInputDesktop();
    LOG(INFO) << "Checking current screen type";
    checkScreenType(desktop_name_);
}

std::optional<sys::SessionRecord> ScreenCapturerWin::ownSession()
{
    if (!sessions_)
        sessions_ = sys::Sessions::create();

    if (session_id_.has_value())
        return sessions_->query(*session_id_);

    // The session this process was started in, else the one that owns the captured display.
    std::optional<uint32_t> id;
    bool ok = false;
    const uint32_t tagged = qEnvironmentVariable("KELTO_SESSION_ID").toUInt(&ok);
    if (ok)
        id = tagged;

    const QString display = display_name_.isEmpty() ? qEnvironmentVariable("DISPLAY") : display_name_;
    const QList<sys::SessionRecord> records = sessions_->enumerate();
    for (const sys::SessionRecord& record : records)
    {
        if ((id.has_value() && record.id == *id) || (!id.has_value() && !display.isEmpty() && record.display == display))
        {
            session_id_ = record.id;
            return record;
        }
    }

    if (!id.has_value())
    {
        const uint32_t own = sessions_->sessionOfProcess(QCoreApplication::applicationPid());
        for (const sys::SessionRecord& record : records)
        {
            if (record.id == own)
            {
                session_id_ = record.id;
                return record;
            }
        }
    }
    return std::nullopt;
}

QString ScreenCapturerWin::inputDesktopName()
{
    const int interval = sys::isEmulated() ? 0 : kLogindLockCheckIntervalMs;
    if (!lock_check_timer_.isValid() || lock_check_timer_.elapsed() >= interval)
    {
        lock_check_timer_.start();
        const std::optional<sys::SessionRecord> session = ownSession();
        locked_ = session.has_value() && session->locked;
    }
    return locked_ ? kLockDesktop : kDefaultDesktop;
}

void ScreenCapturerWin::checkScreenType(const QString& desktop_name)
{
    ScreenType type = ScreenType::DESKTOP;
    if (desktop_name.compare(QLatin1String("winlogon"), Qt::CaseInsensitive) == 0)
    {
        const std::optional<sys::SessionRecord> session = ownSession();
        if (!session.has_value())
        {
            LOG(ERROR) << "Unable to get session info";
            type = ScreenType::UNKNOWN;
        }
        else if (session->state != sys::SESSION_STATE_ACTIVE)
        {
            type = ScreenType::LOGIN;
        }
        else
        {
            type = session->locked ? ScreenType::LOCK : ScreenType::OTHER;
        }
    }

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
