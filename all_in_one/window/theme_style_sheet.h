// The style sheets of the main window's two themes, light and dark: one table of rules, each
// with its light and its dark properties. The window sets the sheet of the theme it applies; the
// dialogs it opens inherit it.

#ifndef ALL_IN_ONE_WINDOW_THEME_STYLE_SHEET_H
#define ALL_IN_ONE_WINDOW_THEME_STYLE_SHEET_H

#include <QString>

namespace kelto {

// The style sheet of theme |theme| (1 dark, any other light).
QString styleSheetForTheme(int theme);

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_THEME_STYLE_SHEET_H
