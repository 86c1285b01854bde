#include "client/system_info/sys_info_tree_page.h"

#include "common/ui/copy_row.h"
#include "common/ui/visible_text_delegate.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace client {

namespace {

SysInfoTreePage::MenuRunner g_menu_runner;

void putOnClipboard(const QString& text)
{
    if (text.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace

QTreeWidgetItem* createItem(const QString& name, const QString& value)
{
    QTreeWidgetItem* item = new QTreeWidgetItem();
    item->setText(0, name);
    item->setText(1, value);
    return item;
}

QTreeWidgetItem* createItem(const QString& name, const std::string& value)
{
    return createItem(name, QString::fromStdString(value));
}

Item::Item(const char* icon_path, const QString& text, const QList<QTreeWidgetItem*>& params)
{
    const QIcon icon(QString::fromLatin1(icon_path));
    setIcon(0, icon);
    setText(0, text);

    for (QTreeWidgetItem* param : params)
    {
        param->setIcon(0, icon);
        for (int i = 0; i < param->childCount(); ++i)
            param->child(i)->setIcon(0, icon);
    }

    addChildren(params);
}

Item::~Item() = default;

void runPageMenu(QMenu* menu, const QPoint& global_pos)
{
    if (g_menu_runner)
        g_menu_runner(menu, global_pos);
    else
        menu->exec(global_pos);
}

SysInfoTreePage::SysInfoTreePage(const char* form_name, Wiring wiring, QWidget* parent,
                                 int search_column, const char* search_action)
    : SysInfoWidget(parent),
      form_name_(form_name),
      wiring_(wiring),
      search_column_(search_column)
{
    if (objectName().isEmpty())
        setObjectName(QString::fromLatin1(form_name));
    resize(715, 495);
    setWindowTitle(QString());

    action_copy_row_ = new QAction(this);
    action_copy_row_->setObjectName(QStringLiteral("action_copy_row"));
    action_copy_row_->setText(formText("Copy Row"));
    if (wiring == Wiring::COMMON)
    {
        action_copy_name_ = new QAction(this);
        action_copy_name_->setObjectName(QStringLiteral("action_copy_name"));
        action_copy_name_->setText(formText("Copy Name"));
    }
    action_copy_value_ = new QAction(this);
    action_copy_value_->setObjectName(QStringLiteral("action_copy_value"));
    action_copy_value_->setText(formText("Copy Value"));
    if (wiring == Wiring::WEB_SEARCH)
    {
        action_search_ = new QAction(this);
        action_search_->setObjectName(QString::fromLatin1(search_action));
        action_search_->setText(formText("Search in Google"));
    }

    layout_ = new QVBoxLayout(this);
    layout_->setObjectName(QStringLiteral("verticalLayout"));
    layout_->setContentsMargins(0, 0, 0, 0);

    tree_ = new QTreeWidget(this);
    // What the pages show is the host's own description of itself.
    common::VisibleTextDelegate::install(tree_);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setDragDropOverwriteMode(false);
    tree_->setProperty("showDropIndicator", QVariant(false));
    tree_->setIconSize(QSize(20, 20));
    setHeaderTexts({ "Parameter", "Value" });
    layout_->addWidget(tree_);

    connect(action_copy_row_, &QAction::triggered, this,
            [this]() { common::copyRowToClipboard(tree_->currentItem()); });
    if (action_copy_name_)
        connect(action_copy_name_, &QAction::triggered, this, [this]() { copyCell(0); });
    connect(action_copy_value_, &QAction::triggered, this, [this]() {
        copyCell(wiring_ == Wiring::COMMON ? 1 : hovered_column_);
    });
    if (action_search_)
    {
        connect(action_search_, &QAction::triggered, this, [this]() {
            QTreeWidgetItem* item = tree_->currentItem();
            if (!item)
                return;
            const QString text = item->text(search_column_);
            if (!text.isEmpty())
                searchInWeb(text);
        });
    }

    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &SysInfoTreePage::onContextMenu);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [](QTreeWidgetItem* item, int /* column */) { common::copyRowToClipboard(item); });

    if (wiring != Wiring::COMMON)
    {
        tree_->setMouseTracking(true);
        connect(tree_, &QTreeWidget::itemEntered, this,
                [this](QTreeWidgetItem* /* item */, int column) { hovered_column_ = column; });
    }
}

SysInfoTreePage::~SysInfoTreePage() = default;

// static
void SysInfoTreePage::setMenuRunnerForTesting(MenuRunner runner)
{
    g_menu_runner = std::move(runner);
}

void SysInfoTreePage::onContextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = tree_->itemAt(point);
    if (!item)
        return;
    tree_->setCurrentItem(item);

    QMenu menu;
    menu.addAction(action_copy_row_);
    if (action_copy_name_)
        menu.addAction(action_copy_name_);
    menu.addAction(action_copy_value_);
    if (action_search_)
    {
        menu.addSeparator();
        menu.addAction(action_search_);
    }
    runPageMenu(&menu, tree_->viewport()->mapToGlobal(point));
}

void SysInfoTreePage::setFlatList(const QList<const char*>& headers)
{
    tree_->setIndentation(0);
    tree_->setSortingEnabled(true);
    tree_->header()->setSortIndicatorShown(true);
    setHeaderTexts(headers);
}

void SysInfoTreePage::setHeaderTexts(const QList<const char*>& headers)
{
    QStringList texts;
    for (const char* header : headers)
        texts.append(formText(header));
    tree_->setColumnCount(static_cast<int>(texts.size()));
    tree_->setHeaderLabels(texts);
}

void SysInfoTreePage::expandTopLevel()
{
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        tree_->topLevelItem(i)->setExpanded(true);
    tree_->resizeColumnToContents(0);
}

QString SysInfoTreePage::formText(const char* text) const
{
    return QCoreApplication::translate(form_name_, text);
}

void SysInfoTreePage::copyCell(int column)
{
    QTreeWidgetItem* item = tree_->currentItem();
    if (item)
        putOnClipboard(item->text(column));
}

} // namespace client
