// The QApplication base of the interactive role (the client's application class derives from
// it). It owns the process's I/O thread, on which network objects created in GUI threads do
// their asynchronous I/O (base::AsioEventDispatcher::currentIoContext falls back to it), keeps
// OpenSSL initialised for the process's lifetime, installs the user interface's translations
// and an application style whose small icon size comes from KELTO_SMALL_ICON_SIZE.
//
// One instance per process (main() enforces it). Threading: construct, destroy and call
// setLocale() on the main thread; ioThread() may be called from any thread while the
// application lives.

#ifndef BASE_GUI_GUI_APPLICATION_H
#define BASE_GUI_GUI_APPLICATION_H

#include "base/gui/translation_loader.h"
#include "base/thread.h"

#include <QApplication>

#include <cstdint>
#include <memory>

namespace base {

class ScopedCryptoInitializer;

class GuiApplication : public QApplication
{
    Q_OBJECT

public:
    // |argc| and |argv| must outlive the application, as for QApplication. Stops the program
    // when OpenSSL cannot be initialised.
    GuiApplication(int& argc, char* argv[]);
    ~GuiApplication() override;

    // The running application's I/O thread, or null (after an error log) when the application
    // object is not a GuiApplication.
    static QThread* ioThread();

    // The small icon size for the current environment: KELTO_SMALL_ICON_SIZE clamped to 16..48
    // (a value that is not a number counts as 0), 20 when the variable is not set.
    static int32_t smallIconSizeFromEnvironment();

    // Installs the translators of |locale| in place of the current ones.
    void setLocale(const QString& locale);
    bool hasLocale(const QString& locale) const;
    // The languages a user can choose from, for language menus.
    TranslationLoader::LocaleList localeList() const;

Q_SIGNALS:
    // The application palette changed (the colour theme was switched).
    void sig_themeChanged();

protected:
    bool event(QEvent* event) override;

private:
    Thread io_thread_;
    std::unique_ptr<ScopedCryptoInitializer> crypto_initializer_;
    std::unique_ptr<TranslationLoader> translation_loader_;

    Q_DISABLE_COPY_MOVE(GuiApplication)
};

} // namespace base

#endif // BASE_GUI_GUI_APPLICATION_H
