#include "common/ui/status_dialog.h"

#include "base/logging.h"
#include "common/ui/window_place.h"
#include "ui_status_dialog.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QTime>

namespace common {

StatusDialog::StatusDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::StatusDialog>())
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);

    if (QPushButton* close_button = ui_->buttonbox->button(QDialogButtonBox::Close))
        close_button->setText(tr("Close"));

    connect(ui_->buttonbox, &QDialogButtonBox::clicked, this, &StatusDialog::onButtonBoxClicked);
}

StatusDialog::~StatusDialog()
{
    LOG(INFO) << "Dtor";
}

void StatusDialog::addMessage(const QString& message)
{
    ui_->edit_status->appendPlainText(
        QTime::currentTime().toString(Qt::TextDate) + QLatin1Char(' ') + message);
}

void StatusDialog::addMessageAndActivate(const QString& message)
{
    if (isHidden())
    {
        LOG(INFO) << "Window is hidden. Show and activate";
        // Over the window it reports for, even while that window waits hidden to be shown.
        placeOver(this, parentWidget());
        show();
        activateWindow();
    }
    addMessage(message);
}

QString StatusDialog::text() const
{
    return ui_->edit_status->toPlainText();
}

void StatusDialog::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event detected";
    QDialog::closeEvent(event);
}

void StatusDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->buttonbox->standardButton(button) != QDialogButtonBox::Close)
        return;

    LOG(INFO) << "[ACTION] Close button clicked";
    close();
}

} // namespace common
