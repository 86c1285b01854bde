#include "base/gui/gui_application.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"

#include <QEvent>
#include <QProxyStyle>

#include <algorithm>

namespace base {

namespace {

constexpr int32_t kDefaultSmallIconSize = 20;
constexpr int32_t kMinSmallIconSize = 16;
constexpr int32_t kMaxSmallIconSize = 48;

// The application style: the platform's default style with the small icon size of the
// environment. Owned by the application once set.
class CustomStyle : public QProxyStyle
{
public:
    explicit CustomStyle(int32_t small_icon_size)
        : small_icon_size_(small_icon_size)
    {
        // Nothing else to do.
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == QStyle::PM_SmallIconSize)
            return small_icon_size_;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    const int32_t small_icon_size_;
};

} // namespace

GuiApplication::GuiApplication(int& argc, char* argv[])
    : QApplication(argc, argv),
      io_thread_(Thread::ASIO_DISPATCHER)
{
    LOG(INFO) << "Ctor";

    crypto_initializer_ = std::make_unique<ScopedCryptoInitializer>();
    CHECK(crypto_initializer_->isSucceeded());

    AsioEventDispatcher::setIoThreadLocator(&GuiApplication::ioThread);
    io_thread_.start(QThread::InheritPriority);

    translation_loader_ = std::make_unique<TranslationLoader>();

    // QApplication takes ownership of the style.
    setStyle(new CustomStyle(smallIconSizeFromEnvironment()));
}

GuiApplication::~GuiApplication()
{
    LOG(INFO) << "Dtor";

    io_thread_.stop();
    AsioEventDispatcher::setIoThreadLocator(nullptr);

    translation_loader_.reset();
    crypto_initializer_.reset();
}

// static
QThread* GuiApplication::ioThread()
{
    GuiApplication* application = qobject_cast<GuiApplication*>(QCoreApplication::instance());
    if (!application)
    {
        LOG(ERROR) << "Invalid application instance";
        return nullptr;
    }
    return &application->io_thread_;
}

// static
int32_t GuiApplication::smallIconSizeFromEnvironment()
{
    static const char kVariable[] = "KELTO_SMALL_ICON_SIZE";
    if (!qEnvironmentVariableIsSet(kVariable))
        return kDefaultSmallIconSize;

    const int32_t value = qEnvironmentVariable(kVariable).toInt(nullptr, 10);
    return std::clamp(value, kMinSmallIconSize, kMaxSmallIconSize);
}

void GuiApplication::setLocale(const QString& locale)
{
    translation_loader_->installTranslators(locale);
}

bool GuiApplication::hasLocale(const QString& locale) const
{
    return translation_loader_->hasLocale(locale);
}

TranslationLoader::LocaleList GuiApplication::localeList() const
{
    return translation_loader_->localeList();
}

bool GuiApplication::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange)
        Q_EMIT sig_themeChanged();
    return QApplication::event(event);
}

} // namespace base
