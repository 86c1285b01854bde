// The application object of the interactive client: names the application, sets its icon and
// installs the translations of the language stored in the client store ("en" when the stored
// or system language has none).

#ifndef CLIENT_APPLICATION_H
#define CLIENT_APPLICATION_H

#include "base/gui/gui_application.h"

namespace client {

class Application final : public base::GuiApplication
{
    Q_OBJECT

public:
    Application(int& argc, char* argv[]);
    ~Application() final;

private:
    Q_DISABLE_COPY_MOVE(Application)
};

} // namespace client

#endif // CLIENT_APPLICATION_H
