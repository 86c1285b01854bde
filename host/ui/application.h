// The application object of the host's own user interface. A second start of the interface
// calls activate() to ask the running instance to come to the front; the running instance
// emits sig_activated for it.
//
// Threading: main thread only, like the base application.

#ifndef HOST_UI_APPLICATION_H
#define HOST_UI_APPLICATION_H

#include "base/gui/gui_application.h"

namespace host {

class Application final : public base::GuiApplication
{
    Q_OBJECT

public:
    // The local socket name under which the running host interface listens.
    static const char kInstanceName[];

    Application(int& argc, char* argv[]);
    ~Application() final;

public Q_SLOTS:
    // Asks the running instance to show itself.
    void activate();

Q_SIGNALS:
    // Another start of the interface asked this running instance to show itself.
    void sig_activated();

private:
    void onMessageReceived(const QByteArray& message);

    Q_DISABLE_COPY_MOVE(Application)
};

} // namespace host

#endif // HOST_UI_APPLICATION_H
