#include "common/ui/session_type_box.h"

#include "common/session_type.h"

#include <QComboBox>
#include <QIcon>

namespace common {

void addSessionTypeItems(QComboBox* box)
{
    for (const SessionTypeInfo& entry : sessionTypes())
    {
        const uint32_t type = static_cast<uint32_t>(entry.type);
        box->addItem(QIcon(sessionTypeIconPath(type)), sessionTypeToString(type), type);
    }
}

} // namespace common
