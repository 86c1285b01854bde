// The QApplication base of the interactive role (the client's application class derives from
// it). It owns the process's I/O thread, on which network objects created in GUI threads do
// their asynchronous I/O (base::AsioEventDispatcher::currentIoContext falls back to it), keeps
// OpenSSL initialised for the process's lifetime, installs the user interface's translations
// and an application style whose small icon size comes from KELTO_SMALL_ICON_SIZE.
//
// Single instance: the first process that calls isRunning() for an instance name listens on a
// local socket of that name; later processes hand messages to it with sendMessage(), which it
// answers with "OK" and emits as sig_messageReceived.
//
// One instance per process (main() enforces it). Threading: construct, destroy and call
// setLocale() on the main thread; ioThread() may be called from any thread while the
// application lives.

#ifndef BASE_GUI_GUI_APPLICATION_H
#define BASE_GUI_GUI_APPLICATION_H

#include "base/gui/translation_loader.h"
#include "base/thread.h"

#include <QApplication>
#include <QByteArray>

#include <cstdint>
#include <memory>

class QLocalServer;

namespace base {

namespace sys {
class LocalSocketAddress;
} // namespace sys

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

    // The local socket name under which the running instance listens; the application name
    // until set. Set it before isRunning() and sendMessage().
    void setInstanceName(const QString& name);
    QString instanceName() const;

    // Whether another process already is the running instance. When none answers, this process
    // becomes it (a stale socket of a crashed instance is removed) and false is returned.
    bool isRunning();

    // Sends |message| to the running instance and waits (bounded) for its "OK". False when no
    // instance runs, it does not answer in time or the message is larger than kMaxMessageSize.
    bool sendMessage(const QByteArray& message);

    static constexpr int kMaxMessageSize = 64 * 1024;

Q_SIGNALS:
    // The application palette changed (the colour theme was switched).
    void sig_themeChanged();

    // Another process sent |message| to this running instance.
    void sig_messageReceived(const QByteArray& message);

protected:
    bool event(QEvent* event) override;

private:
    void onNewConnection();

    Thread io_thread_;
    std::unique_ptr<ScopedCryptoInitializer> crypto_initializer_;
    std::unique_ptr<TranslationLoader> translation_loader_;
    QString instance_name_;
    QLocalServer* instance_server_ = nullptr;
    // What the server's name needs while it listens (see sys::shortLocalServerName).
    std::unique_ptr<sys::LocalSocketAddress> instance_address_;

    Q_DISABLE_COPY_MOVE(GuiApplication)
};

} // namespace base

#endif // BASE_GUI_GUI_APPLICATION_H
