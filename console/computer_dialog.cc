#include "console/computer_dialog.h"

#include "base/logging.h"
#include "client/config.h"
#include "console/address_book_file.h"
#include "console/console_settings.h"
#include "console/desktop_defaults.h"
#include "console/desktop_page.h"
#include "console/session_pages.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QSplitter>
#include <QVBoxLayout>

namespace console {

proto::address_book::Computer ComputerDialog::defaultComputer()
{
    proto::address_book::Computer computer;
    computer.set_port(8050);
    computer.set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    auto* inherit = computer.mutable_inherit();
    inherit->set_credentials(false);
    inherit->set_desktop_manage(true);
    inherit->set_desktop_view(true);
    inherit->set_port_forwarding(false);
    fillDesktopManageDefaults(computer.mutable_session_config()->mutable_desktop_manage());
    fillDesktopViewDefaults(computer.mutable_session_config()->mutable_desktop_view());
    return computer;
}

ComputerDialog::ComputerDialog(QWidget* parent, Mode mode, const QString& parent_name,
                               const std::optional<proto::address_book::Computer>& computer)
    : PropertyDialog(QStringLiteral("ComputerDialogGeometry"), true, parent),
      mode_(mode),
      computer_(computer ? *computer : defaultComputer())
{
    LOG(INFO) << "Ctor";
    setWindowTitle(tr("Computer Properties"));
    auto* outer = new QVBoxLayout(this);
    auto* container = new QWidget(this);
    new QVBoxLayout(container);
    container->layout()->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container);
    buildFrame(container, QStringLiteral("tree"));

    client::normalizeDesktopConfig(*computer_.mutable_session_config()->mutable_desktop_manage());
    client::normalizeDesktopConfig(*computer_.mutable_session_config()->mutable_desktop_view());
    if (mode_ == Mode::COPY)
        computer_.set_name(computer_.name() + " " + tr("(copy)").toStdString());

    splitter()->restoreState(consoleSettings()->value(QStringLiteral("ComputerDialogState")).toByteArray());

    QWidget* area = pageArea();
    auto* placeholder = new ComputerDialogParent(area);
    auto* general = new ComputerDialogGeneral(area);
    auto* manage = new ComputerDialogDesktop(PAGE_DESKTOP_MANAGE, area);
    auto* view = new ComputerDialogDesktop(PAGE_DESKTOP_VIEW, area);
    auto* ports = new ComputerDialogPortForwarding(area);
    general->readConfig(parent_name, computer_);
    manage->readConfig(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, computer_);
    view->readConfig(proto::peer::SESSION_TYPE_DESKTOP_VIEW, computer_);
    ports->readConfig(computer_);
    registerPages({ general, manage, view, ports, placeholder });
    buildTree(QStringLiteral("ComputerDialog"));
}

ComputerDialog::~ComputerDialog()
{
    LOG(INFO) << "Dtor";
    cleanupComputer(&computer_);
}

bool ComputerDialog::saveChanges()
{
    for (QWidget* page : pages_)
    {
        const int kind = static_cast<ComputerDialogTab*>(page)->tabType();
        if (kind == PAGE_GENERAL)
        {
            if (!static_cast<ComputerDialogGeneral*>(page)->writeConfig(&computer_))
                return false;
        }
        else if (kind == PAGE_DESKTOP_MANAGE)
        {
            static_cast<ComputerDialogDesktop*>(page)->writeConfig(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, &computer_);
        }
        else if (kind == PAGE_DESKTOP_VIEW)
        {
            static_cast<ComputerDialogDesktop*>(page)->writeConfig(proto::peer::SESSION_TYPE_DESKTOP_VIEW, &computer_);
        }
        else if (kind == PAGE_PORT_FORWARDING)
        {
            static_cast<ComputerDialogPortForwarding*>(page)->writeConfig(&computer_);
        }
    }
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    if (mode_ != Mode::MODIFY)
        computer_.set_create_time(now);
    computer_.set_modify_time(now);
    return true;
}

void ComputerDialog::closeEvent(QCloseEvent* event)
{
    consoleSettings()->setValue(QStringLiteral("ComputerDialogState"), splitter()->saveState());
    PropertyDialog::closeEvent(event);
}

} // namespace console
