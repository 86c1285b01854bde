#include "all_in_one/window/theme_style_sheet.h"

namespace kelto {

namespace {

// One rule of the theme sheets: the light and the dark properties; a null light value marks a
// rule only the dark sheet has.
struct StyleRule
{
    const char* selector;
    const char* light;
    const char* dark;
};

const StyleRule kStyleRules[] = {
    { "QMainWindow, #settingsPage, #remoteConnectPage, #consolePage, #pageScrollArea, "
      "#pageScrollArea > QWidget, #pageScrollContent",
      "background-color: #f5f5f5;", "background-color: #1e1e1e;" },
    { "QGroupBox",
      "font-weight: bold; border: 1px solid #ddd; border-radius: 6px; margin-top: 0.5ex; padding-top: 8px; "
      "background-color: white;",
      "font-weight: bold; border: 1px solid #3f3f3f; border-radius: 6px; margin-top: 0.5ex; padding-top: 8px; "
      "background-color: #252526; color: #cccccc;" },
    { "QGroupBox::title",
      "subcontrol-origin: margin; left: 8px; padding: 0 8px 0 8px; font-size: 12px; font-weight: bold;",
      "subcontrol-origin: margin; left: 8px; padding: 0 8px 0 8px; font-size: 12px; font-weight: bold; "
      "color: #cccccc;" },
    { "QPushButton",
      "background-color: #0078d4; color: white; border: none; padding: 8px 16px; border-radius: 4px; "
      "font-weight: bold;",
      "background-color: #0e639c; color: white; border: none; padding: 8px 16px; border-radius: 4px; "
      "font-weight: bold;" },
    { "QPushButton:hover", "background-color: #106ebe; border: 1px solid #005a9e;",
      "background-color: #1177bb; border: 1px solid #0e639c;" },
    { "QPushButton:pressed", "background-color: #005a9e;", "background-color: #0d5689;" },
    { "QPushButton[class=\"primary\"]", "background-color: #28a745;", "background-color: #28a745;" },
    { "QPushButton[class=\"primary\"]:hover", "background-color: #218838;", "background-color: #218838;" },
    { "QPushButton[class=\"primary\"]:pressed", "background-color: #1e7e34;", "background-color: #1e7e34;" },
    { "QPushButton[class=\"danger\"]", "background-color: #dc3545;", "background-color: #dc3545;" },
    { "QPushButton[class=\"danger\"]:hover", "background-color: #c82333;", "background-color: #c82333;" },
    { "QPushButton[class=\"danger\"]:pressed", "background-color: #bd2130;", "background-color: #bd2130;" },
    { "QToolButton",
      "background-color: white; color: #333; border: 1px solid #ccc; border-radius: 4px; padding: 8px 16px; "
      "font-size: 13px;",
      "background-color: #2d2d30; color: #cccccc; border: 1px solid #3f3f3f; border-radius: 4px; "
      "padding: 8px 16px; font-size: 13px;" },
    { "QToolButton:hover", "background-color: #e3f2fd; border-color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c;" },
    // The file dialogs opened from the window inherit its sheet: their small icon buttons keep
    // room for their icons.
    { "QFileDialog QToolButton", "padding: 2px; border: 1px solid transparent; background-color: transparent;",
      "padding: 2px; border: 1px solid transparent; background-color: transparent;" },
    { "QLineEdit, QComboBox",
      "padding: 6px; border: 2px solid #ddd; border-radius: 4px; background-color: white; color: #333;",
      "padding: 6px; border: 2px solid #3f3f3f; border-radius: 4px; background-color: #3c3c3c; color: #cccccc;" },
    { "QLineEdit:focus, QComboBox:focus", "border-color: #0078d4;", "border-color: #0e639c;" },
    { "QCheckBox", "font-size: 12px; color: #333;", "font-size: 12px; color: #cccccc;" },
    { "QTableWidget",
      "background-color: white; border: 1px solid #ddd; border-radius: 4px; gridline-color: #ddd; color: #333;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; gridline-color: #3f3f3f; "
      "color: #cccccc;" },
    { "QTableWidget::item", "padding: 8px;", "padding: 8px;" },
    { "QHeaderView::section",
      "background-color: #f5f5f5; padding: 8px; border: 1px solid #ddd; font-weight: bold; color: #333;",
      "background-color: #2d2d30; padding: 8px; border: 1px solid #3f3f3f; font-weight: bold; color: #cccccc;" },
    { "QTreeWidget", "background-color: white; border: 1px solid #ddd; border-radius: 4px; color: #333;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; color: #cccccc;" },
    { "QListWidget", "background-color: white; color: #333;", "background-color: #252526; color: #cccccc;" },
    { "QListWidget::item", nullptr, "margin: 2px 0px; border-radius: 8px;" },
    { "QListWidget::item:hover", nullptr, "background-color: #2a2d2e;" },
    { "QListWidget::item:selected", nullptr, "background-color: #0e639c; color: white;" },
    { "QLabel", "color: #333;", "color: #cccccc;" },
    { "QTabWidget::pane", nullptr, "border: 1px solid #3f3f3f; background-color: #1e1e1e;" },
    { "QTabBar::tab", nullptr,
      "background-color: #2d2d30; color: #cccccc; padding: 8px 16px; border: 1px solid #3f3f3f; "
      "border-bottom: none;" },
    { "QTabBar::tab:selected", nullptr, "background-color: #1e1e1e; border-bottom: 1px solid #1e1e1e;" },
    { "QStatusBar", nullptr, "background-color: #007acc; color: white;" },
    { "QPushButton[class=\"quick-action\"]",
      "background-color: #f5f5f5; border: 1px solid #e0e0e0; border-radius: 6px; padding: 8px 6px; "
      "font-size: 11px; font-weight: 500; color: #333; min-height: 40px;",
      "background-color: #2d2d30; border: 1px solid #3f3f3f; border-radius: 6px; padding: 8px 6px; "
      "font-size: 11px; font-weight: 500; color: #cccccc; min-height: 40px;" },
    { "QPushButton[class=\"quick-action\"]:hover", "background-color: #e3f2fd; border-color: #0078d4; color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c; color: white;" },
    { "QPushButton[class=\"quick-action\"]:pressed", "background-color: #bbdefb;", "background-color: #0d5689;" },
    { "QPushButton[class=\"favorite-btn\"]",
      "background-color: #f5f5f5; border: 1px solid #e0e0e0; border-radius: 4px; font-size: 20px; padding: 2px;",
      "background-color: #2d2d30; border: 1px solid #3f3f3f; border-radius: 4px; font-size: 20px; padding: 2px; "
      "color: #cccccc;" },
    { "QPushButton[class=\"favorite-btn\"]:hover", "background-color: #fff9e6; border-color: #ffc107;",
      "background-color: #3e3e42; border-color: #ffc107;" },
    { "QPushButton[class=\"favorite-btn\"]:pressed", "background-color: #ffeaa7;", "background-color: #505054;" },
    { "QPushButton[class=\"icon-btn\"]", "background-color: transparent; border: none; font-size: 14px;",
      "background-color: transparent; border: none; font-size: 14px; color: #cccccc;" },
    { "QPushButton[class=\"icon-btn\"]:hover", "background-color: #f0f0f0; border-radius: 4px;",
      "background-color: #3e3e42; border-radius: 4px;" },
    { "QPushButton[class=\"toggle-btn\"]",
      "background-color: #6c757d; color: white; border: none; border-radius: 4px; font-size: 18px;",
      "background-color: #6c757d; color: white; border: none; border-radius: 4px; font-size: 18px;" },
    { "QPushButton[class=\"toggle-btn\"]:hover", "background-color: #5a6268;", "background-color: #5a6268;" },
    { "QPushButton[class=\"toggle-btn\"]:checked", "background-color: #0078d4;", "background-color: #0e639c;" },
    { "QPushButton[class=\"mode-btn\"]",
      "background-color: transparent; border: none; text-align: left; padding: 2px 20px 2px 2px; font-size: 14px; "
      "color: #333; font-weight: normal; margin-top: 10px;",
      "background-color: transparent; border: none; text-align: left; padding: 2px 20px 2px 2px; font-size: 14px; "
      "color: #cccccc; font-weight: normal; margin-top: 10px;" },
    { "QPushButton[class=\"mode-btn\"]:hover", "color: #0078d4;", "color: #0e639c;" },
    { "QPushButton[class=\"mode-btn\"]::menu-indicator",
      "subcontrol-position: right center; subcontrol-origin: padding; width: 12px; right: 2px;",
      "subcontrol-position: right center; subcontrol-origin: padding; width: 12px; right: 2px;" },
    { "QMenu[class=\"mode-menu\"]",
      "background-color: white; border: 1px solid #d0d0d0; border-radius: 4px; padding: 5px;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; padding: 5px; color: #cccccc;" },
    { "QMenu[class=\"mode-menu\"]::item", "padding: 8px 25px 8px 35px; border-radius: 3px;",
      "padding: 8px 25px 8px 35px; border-radius: 3px;" },
    { "QMenu[class=\"mode-menu\"]::item:selected", "background-color: #e5f3ff;", "background-color: #0e639c;" },
    { "QMenu[class=\"mode-menu\"]::icon", "padding-left: 10px;", "padding-left: 10px;" },
    { "QWidget[class=\"status-panel\"]", "background-color: #0078d4; border-radius: 6px; padding: 8px;",
      "background-color: #0e639c; border-radius: 6px; padding: 8px;" },
    { "QLabel[class=\"recent-conn-label\"]", "font-size: 13px; color: #333;", "font-size: 13px; color: #cccccc;" },
    { "QPushButton[class=\"recent-conn-btn\"]",
      "background-color: #f0f0f0; color: #333; border: 1px solid #d0d0d0; border-radius: 4px; font-size: 11px; "
      "font-weight: 600;",
      "background-color: #2d2d30; color: #cccccc; border: 1px solid #3f3f3f; border-radius: 4px; font-size: 11px; "
      "font-weight: 600;" },
    { "QPushButton[class=\"recent-conn-btn\"]:hover", "background-color: #e0e0e0; border-color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c; color: white;" },
    { "QPushButton[class=\"connect-btn\"]",
      "background-color: #0078d4; color: white; border: none; border-radius: 4px; font-size: 14px; font-weight: 600;",
      "background-color: #0e639c; color: white; border: none; border-radius: 4px; font-size: 14px; "
      "font-weight: 600;" },
    { "QPushButton[class=\"connect-btn\"]:hover", "background-color: #106ebe;", "background-color: #1177bb;" },
    { "QPushButton[class=\"config-btn\"]",
      "background-color: #0078d4; color: white; border: none; border-radius: 4px; font-size: 18px;",
      "background-color: #0e639c; color: white; border: none; border-radius: 4px; font-size: 18px;" },
    { "QPushButton[class=\"config-btn\"]:hover", "background-color: #106ebe;", "background-color: #1177bb;" },
};

} // namespace

QString styleSheetForTheme(int theme)
{
    const bool dark = theme == 1;
    QString sheet;
    for (const StyleRule& rule : kStyleRules)
    {
        const char* properties = dark ? rule.dark : rule.light;
        if (!properties)
            continue;
        sheet += QLatin1String(rule.selector) + QStringLiteral(" { ") + QString::fromUtf8(properties) +
                 QStringLiteral(" }\n");
    }
    return sheet;
}

} // namespace kelto
