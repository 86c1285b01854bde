#include "common/ui/copy_row.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(CopyRowTest, RowTexts)
{
    const struct
    {
        QStringList cells;
        const char* text;
    } cases[] = {
        { { "Name", "" }, "Name: " },
        { { "Name", "Value" }, "Name: Value" },
        { { "a", "", "c", "d" }, "a c d" },
        { { "", "", "", "" }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cells.join('|').toStdString());
        QTreeWidgetItem item(c.cells);
        EXPECT_EQ(rowText(&item), c.text);
    }
    EXPECT_EQ(rowText(nullptr), QString());
}

TEST(CopyRowTest, EmptyRowLeavesTheClipboardAlone)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");

    QTreeWidgetItem empty(QStringList{ "", "", "" });
    copyRowToClipboard(&empty);
    copyRowToClipboard(nullptr);
    EXPECT_EQ(clipboard->text(), "before");

    QTreeWidgetItem row(QStringList{ "x", "y", "z" });
    copyRowToClipboard(&row);
    EXPECT_EQ(clipboard->text(), "x y z");
}

} // namespace
} // namespace common
