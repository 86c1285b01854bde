#include "console/computer_group_dialog.h"

#include "base/logging.h"
#include "console/desktop_page.h"
#include "console/session_pages.h"

#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr int kMaxNameLength = 64;
constexpr int kMaxCommentLength = 2048;

} // namespace

ComputerGroupDialog::ComputerGroupDialog(QWidget* parent, Mode mode, const QString& parent_name,
                                         proto::address_book::ComputerGroup* group)
    : PropertyDialog(QStringLiteral("ComputerGroupDialogGeometry"), true, parent),
      mode_(mode),
      group_(group)
{
    LOG(INFO) << "Ctor";
    setWindowTitle(tr("Computer Group Properties"));
    auto* outer = new QVBoxLayout(this);
    tab_widget_ = new QTabWidget(this);
    tab_widget_->setObjectName(QStringLiteral("tabWidget"));
    outer->addWidget(tab_widget_);

    auto* tab_general = new QWidget();
    tab_general->setObjectName(QStringLiteral("tab_general"));
    auto* form = new QFormLayout(tab_general);
    edit_name_ = new QLineEdit(tab_general);
    edit_name_->setObjectName(QStringLiteral("edit_name"));
    edit_name_->setMaxLength(kMaxNameLength);
    edit_parent_name_ = new QLineEdit(tab_general);
    edit_parent_name_->setObjectName(QStringLiteral("edit_parent_name"));
    edit_parent_name_->setReadOnly(true);
    edit_comment_ = new QPlainTextEdit(tab_general);
    edit_comment_->setObjectName(QStringLiteral("edit_comment"));
    form->addRow(tr("Name:"), edit_name_);
    form->addRow(tr("Parent Group:"), edit_parent_name_);
    form->addRow(tr("Comment:"), edit_comment_);
    tab_widget_->addTab(tab_general, tr("General"));

    auto* tab_config = new QWidget();
    tab_config->setObjectName(QStringLiteral("tab_config"));
    new QVBoxLayout(tab_config);
    tab_widget_->addTab(tab_config, tr("Default Configuration"));
    buildFrame(tab_config, QStringLiteral("tree_category"));

    edit_parent_name_->setText(parent_name);
    edit_name_->setText(QString::fromStdString(group_->name()));
    edit_comment_->setPlainText(QString::fromStdString(group_->comment()));

    QWidget* area = pageArea();
    auto* placeholder = new ComputerGroupDialogParent(false, area);
    auto* general = new ComputerGroupDialogGeneral(false, area);
    auto* manage = new ComputerGroupDialogDesktop(PAGE_DESKTOP_MANAGE, false, area);
    auto* view = new ComputerGroupDialogDesktop(PAGE_DESKTOP_VIEW, false, area);
    auto* ports = new ComputerGroupDialogPortForwarding(false, area);
    const proto::address_book::ComputerGroupConfig& config = group_->config();
    general->readConfig(config);
    manage->readConfig(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, config);
    view->readConfig(proto::peer::SESSION_TYPE_DESKTOP_VIEW, config);
    ports->readConfig(config);
    registerPages({ general, manage, view, ports, placeholder });
    buildTree(QStringLiteral("ComputerGroupDialog"));
    edit_name_->setFocus();
}

ComputerGroupDialog::~ComputerGroupDialog()
{
    LOG(INFO) << "Dtor";
}

bool ComputerGroupDialog::saveChanges()
{
    const QString name = edit_name_->text();
    const QString comment = edit_comment_->toPlainText();
    if (name.length() > kMaxNameLength)
    {
        LOG(ERROR) << "Too long name:" << name.length();
        showWarning(tr("Too long name. The maximum length of the name is %n characters.", nullptr, kMaxNameLength));
        edit_name_->setFocus();
        edit_name_->selectAll();
        return false;
    }
    if (name.isEmpty())
    {
        LOG(ERROR) << "Name can not be empty";
        showWarning(tr("Name can not be empty."));
        edit_name_->setFocus();
        return false;
    }
    if (comment.length() > kMaxCommentLength)
    {
        LOG(ERROR) << "Too long comment:" << comment.length();
        showWarning(tr("Too long comment. The maximum length of the comment is %n characters.", nullptr,
                       kMaxCommentLength));
        edit_comment_->setFocus();
        edit_comment_->selectAll();
        return false;
    }

    // The credentials page is the only one that can refuse and comes first: write into a copy
    // so that a refusal leaves the group as it was.
    proto::address_book::ComputerGroupConfig config = group_->config();
    if (!writeGroupPages(pages_, &config))
        return false;
    *group_->mutable_config() = std::move(config);

    const int64_t now = QDateTime::currentSecsSinceEpoch();
    if (mode_ == Mode::CREATE)
        group_->set_create_time(now);
    group_->set_modify_time(now);
    group_->set_name(name.toStdString());
    group_->set_comment(comment.toStdString());
    return true;
}

} // namespace console
