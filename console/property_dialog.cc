#include "console/property_dialog.h"

#include "base/logging.h"
#include "common/session_type.h"
#include "console/console_settings.h"
#include "console/dialog_tabs.h"
#include "console/session_pages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace console {

PropertyDialog::PropertyDialog(const QString& geometry_key, bool log_actions, QWidget* parent)
    : QDialog(parent),
      geometry_key_(geometry_key),
      log_actions_(log_actions)
{
    setWindowModality(Qt::WindowModal);
}

PropertyDialog::~PropertyDialog() = default;

void PropertyDialog::buildFrame(QWidget* container, const QString& tree_name)
{
    auto* layout = qobject_cast<QVBoxLayout*>(container->layout());
    if (!layout)
        layout = new QVBoxLayout(container);
    splitter_ = new QSplitter(Qt::Horizontal, container);
    splitter_->setObjectName(QStringLiteral("splitter"));
    tree_ = new QTreeWidget(splitter_);
    tree_->setObjectName(tree_name);
    tree_->header()->hide();
    tree_->setRootIsDecorated(false);
    tree_->setExpandsOnDoubleClick(false);
    page_area_ = new QWidget(splitter_);
    page_area_->setObjectName(QStringLiteral("widget"));
    splitter_->addWidget(tree_);
    splitter_->addWidget(page_area_);
    splitter_->setStretchFactor(1, 1);
    layout->addWidget(splitter_);

    auto* outer = qobject_cast<QVBoxLayout*>(this->layout());
    if (!outer)
        outer = new QVBoxLayout(this);
    button_box_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    button_box_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    outer->addWidget(button_box_);

    connect(button_box_, &QDialogButtonBox::clicked, this, &PropertyDialog::buttonBoxClicked);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &PropertyDialog::onTabChanged);

    restoreGeometry(consoleSettings()->value(geometry_key_).toByteArray());
}

void PropertyDialog::buildTree(const QString& context)
{
    auto* general = new QTreeWidgetItem(PAGE_GENERAL);
    general->setText(0, QCoreApplication::translate(context.toLatin1().constData(), "General"));
    general->setIcon(0, QIcon(QStringLiteral(":/img/computer.svg")));
    auto* sessions = new QTreeWidgetItem(PAGE_PARENT);
    sessions->setText(0, QCoreApplication::translate(context.toLatin1().constData(), "Sessions"));
    sessions->setIcon(0, QIcon(QStringLiteral(":/img/settings.svg")));
    for (const common::SessionTypeInfo& info : common::sessionTypes())
    {
        if (!info.property_page)
            continue;
        auto* item = new QTreeWidgetItem(sessionPageKind(info.type));
        item->setText(0, common::sessionTypeToShortString(info.type));
        item->setIcon(0, QIcon(QString::fromLatin1(info.icon)));
        sessions->addChild(item);
    }
    tree_->addTopLevelItem(general);
    tree_->addTopLevelItem(sessions);
    tree_->expandAll();
    // The category names stay whole whatever width the splitter was left at.
    tree_->setMinimumWidth(static_cast<QAbstractItemView*>(tree_)->sizeHintForColumn(0) + 2 * tree_->frameWidth() +
                           tree_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    tree_->setCurrentItem(general);
    onTabChanged(general);
}

void PropertyDialog::registerPages(const QList<QWidget*>& pages)
{
    pages_ = pages;
    int width = 0;
    int height = 0;
    for (QWidget* page : pages_)
    {
        width = std::max(width, page->sizeHint().width());
        height = std::max(height, page->minimumSizeHint().height());
    }
    page_area_->setMinimumSize(width, height);
    page_area_->installEventFilter(this);
}

int PropertyDialog::pageKind(QWidget* page) const
{
    if (auto* group_page = qobject_cast<ComputerGroupDialogTab*>(page))
        return group_page->tabType();
    if (auto* computer_page = qobject_cast<ComputerDialogTab*>(page))
        return computer_page->tabType();
    return -1;
}

void PropertyDialog::onTabChanged(QTreeWidgetItem* current)
{
    if (!current)
        return;
    for (QWidget* page : pages_)
        page->setVisible(pageKind(page) == current->type());
}

void PropertyDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (button_box_->standardButton(button) == QDialogButtonBox::Ok)
    {
        if (log_actions_)
            LOG(INFO) << "[ACTION] Accepted by user";
        if (!saveChanges())
            return;
        accept();
    }
    else
    {
        if (log_actions_)
            LOG(INFO) << "[ACTION] Rejected by user";
        reject();
    }
    close();
}

void PropertyDialog::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier))
    {
        if (saveChanges())
        {
            accept();
            close();
        }
    }
    QDialog::keyPressEvent(event);
}

void PropertyDialog::closeEvent(QCloseEvent* event)
{
    if (log_actions_)
        LOG(INFO) << "Close event";
    consoleSettings()->setValue(geometry_key_, saveGeometry());
    QDialog::closeEvent(event);
}

bool PropertyDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_area_ && event->type() == QEvent::Resize)
    {
        for (QWidget* page : pages_)
            page->resize(page_area_->size());
    }
    return QDialog::eventFilter(watched, event);
}

void PropertyDialog::showWarning(const QString& text)
{
    showWarningBox(this, text);
}

} // namespace console
