// The core application object of the service role. Its main thread runs the event loop on a
// base::AsioEventDispatcher, installed before QCoreApplication is built, so
// base::AsioEventDispatcher::currentIoContext() works there without a GUI application.
// One instance per process, created and destroyed on the main thread by main().

#ifndef BASE_APPLICATION_H
#define BASE_APPLICATION_H

#include <QCoreApplication>

namespace base {

class Application : public QCoreApplication
{
    Q_OBJECT

public:
    // |argc| and |argv| must outlive the application, as for QCoreApplication.
    Application(int& argc, char* argv[]);
    ~Application() override;

private:
    Q_DISABLE_COPY_MOVE(Application)
};

} // namespace base

#endif // BASE_APPLICATION_H
