#include "host/ui/connect_confirm_dialog.h"

#include "base/gui/svg_pixmap.h"
#include "base/logging.h"
#include "common/session_type.h"
#include "ui_connect_confirm_dialog.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace host {

namespace {

// Names longer than this are cut, so that the session type, the countdown and the question
// stay on screen whatever the client says its name is.
constexpr qsizetype kMaxNameLength = 64;

QString bold(const QString& text)
{
    return QStringLiteral("<b>") + text + QStringLiteral("</b>");
}

// A name the client chose, as text the label shows literally: markup escaped, control and
// direction-changing characters (which could move the following words) left out, and cut
// to kMaxNameLength characters.
QString peerName(const std::string& utf8)
{
    const QString name = QString::fromStdString(utf8);
    QString shown;
    shown.reserve(std::min(name.size(), kMaxNameLength + 1));
    for (const QChar ch : name)
    {
        const QChar::Category category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
        {
            continue;
        }
        if (shown.size() == kMaxNameLength)
        {
            // Never leave half of a surrogate pair behind.
            if (shown.back().isHighSurrogate())
                shown.chop(1);
            shown.append(QChar(0x2026));
            break;
        }
        shown.append(ch);
    }
    return shown.toHtmlEscaped();
}

} // namespace

ConnectConfirmDialog::ConnectConfirmDialog(const proto::internal::ConnectConfirmationRequest& request,
                                           QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ConnectConfirmDialog>()),
      timer_(new QTimer(this)),
      auto_accept_(request.timeout() > 0),
      seconds_left_(request.timeout() > 0 ? static_cast<int>(request.timeout() / 1000) : kDefaultRejectSeconds)
{
    LOG(INFO) << "Ctor";

    ui_->setupUi(this);
    ui_->label_icon->setPixmap(base::svgPixmap(QStringLiteral(":/img/help.svg"), QSize(32, 32)));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    if (QPushButton* yes = ui_->button_box->button(QDialogButtonBox::Yes))
        yes->setText(tr("Yes"));
    if (QPushButton* no = ui_->button_box->button(QDialogButtonBox::No))
        no->setText(tr("No"));

    connect(timer_, &QTimer::timeout, this, &ConnectConfirmDialog::onTimeout);
    // Answered once: a dialog its owner keeps a moment longer must not answer again.
    connect(this, &QDialog::finished, timer_, &QTimer::stop);
    connect(ui_->button_box, &QDialogButtonBox::clicked, this, &ConnectConfirmDialog::onButtonBoxClicked);

    // One step, so that a name containing "%2" is shown as it is.
    message_ = tr("User %1 (%2) is trying to connect to your computer with %3 session type.")
                   .arg(bold(peerName(request.user_name())), bold(peerName(request.computer_name())),
                        bold(common::sessionTypeToString(request.session_type())));
    question_ = tr("Allow the connection?");

    updateMessageText();
    timer_->start(1000);

    QTimer::singleShot(0, this, [this]() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect geometry = screen->geometry();
        move(geometry.width() / 2 - width() / 2, geometry.height() / 2 - height() / 2);
    });
}

ConnectConfirmDialog::~ConnectConfirmDialog()
{
    LOG(INFO) << "Dtor";
}

void ConnectConfirmDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (button == ui_->button_box->button(QDialogButtonBox::Yes))
    {
        LOG(INFO) << "[ACTION] 'Yes' button clicked";
        accept();
    }
    else
    {
        LOG(INFO) << "[ACTION] 'No' button clicked";
        reject();
    }
    close();
}

void ConnectConfirmDialog::onTimeout()
{
    --seconds_left_;
    if (seconds_left_ > 0)
    {
        updateMessageText();
        return;
    }

    if (auto_accept_)
    {
        LOG(INFO) << "Accept connection by timeout";
        accept();
    }
    else
    {
        LOG(INFO) << "Reject connection by timeout";
        reject();
    }
    close();
}

void ConnectConfirmDialog::updateMessageText()
{
    const QString countdown = auto_accept_
        ? tr("The connection will be automatically accepted after %n seconds.", "", seconds_left_)
        : tr("The connection will be automatically rejected after %n seconds.", "", seconds_left_);
    ui_->label_msg->setText(message_ + QStringLiteral("<br/>") + countdown + QStringLiteral("<br/><b>") + question_ +
                            QStringLiteral("</b>"));
}

} // namespace host
