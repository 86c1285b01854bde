#include "console/dialog_tabs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace console {

namespace {

void addPlaceholderLabel(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(page);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setText(QCoreApplication::translate("ComputerGroupDialogParent", "Select child item"));
    layout->addWidget(label);
}

} // namespace

ComputerGroupDialogTab::ComputerGroupDialogTab(int type, bool is_root_group, QWidget* parent)
    : QWidget(parent),
      type_(type),
      is_root_group_(is_root_group)
{
}

ComputerDialogTab::ComputerDialogTab(int type, QWidget* parent)
    : QWidget(parent),
      type_(type)
{
}

ComputerGroupDialogParent::ComputerGroupDialogParent(bool is_root_group, QWidget* parent)
    : ComputerGroupDialogTab(PAGE_PARENT, is_root_group, parent)
{
    addPlaceholderLabel(this);
}

ComputerDialogParent::ComputerDialogParent(QWidget* parent)
    : ComputerDialogTab(PAGE_PARENT, parent)
{
    addPlaceholderLabel(this);
}

} // namespace console
