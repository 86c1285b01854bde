#include "common/ui/language_action.h"

namespace common {

LanguageAction::LanguageAction(const QString& locale, const QString& name, QObject* parent)
    : QAction(name, parent),
      locale_(locale)
{
    // Nothing else.
}

LanguageAction::~LanguageAction() = default;

} // namespace common
