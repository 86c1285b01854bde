#include "console/dialog_tabs.h"

#include "common/session_type.h"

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

int sessionPageKind(uint32_t session_type)
{
    int kind = PAGE_GENERAL;
    for (const common::SessionTypeInfo& info : common::sessionTypes())
    {
        if (!info.property_page)
            continue;
        ++kind;
        if (static_cast<uint32_t>(info.type) == session_type)
            return kind;
    }
    return PAGE_PARENT;
}

void fillPage(QWidget* page, QWidget* form)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
}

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
