#include "common/ui/icons.h"
#include "common/ui/language_action.h"
#include "common/ui/password_pair_edit.h"
#include "common/ui/status_dialog.h"

#include <QActionGroup>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(StatusDialogTest, FormAndTexts)
{
    StatusDialog dialog;
    EXPECT_EQ(dialog.objectName(), "StatusDialog");
    EXPECT_EQ(dialog.windowTitle(), "Connection Status");
    EXPECT_EQ(dialog.size(), QSize(500, 200));

    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonbox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 1);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Close)->text(), "Close");
    auto* edit = dialog.findChild<QPlainTextEdit*>("edit_status");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
}

TEST(StatusDialogTest, LinesCarryTheirTime)
{
    StatusDialog dialog;
    dialog.addMessage("first");
    dialog.addMessage("second");
    dialog.addMessage("third");

    const QStringList lines = dialog.text().split('\n');
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression time_prefix("^\\d\\d:\\d\\d:\\d\\d ");
    const char* const texts[] = { "first", "second", "third" };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(time_prefix.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(QLatin1Char(' ') + texts[i]));
    }
    // Adding plain lines does not bring the dialog up.
    EXPECT_TRUE(dialog.isHidden());
}

TEST(StatusDialogTest, CloseHidesAndActivateShowsAgainWithEarlierLines)
{
    StatusDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.addMessageAndActivate("one");
    EXPECT_TRUE(dialog.isVisible());

    dialog.findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_EQ(finished.size(), 1);

    dialog.addMessage("two");
    EXPECT_TRUE(dialog.isHidden());

    dialog.addMessageAndActivate("three");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.text().split('\n').size(), 3);
    dialog.close();
}

TEST(IconsTest, SessionTypeIcons)
{
    EXPECT_TRUE(sessionTypeToIcon(0).isNull());
    EXPECT_TRUE(sessionTypeToIcon(3).isNull());
    for (uint32_t type : { 1u, 2u, 4u, 8u, 16u, 32u, 64u })
    {
        SCOPED_TRACE(type);
        EXPECT_FALSE(sessionTypeToIcon(type).pixmap(16, 16).isNull());
    }
}

TEST(IconsTest, StockAndFileIconsAlwaysGiveAPicture)
{
    for (int id : { 3, 7, 8, 9, 11, 12, 34, 0, 999 })
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(stockIcon(id).pixmap(16, 16).isNull());
    }

    for (const char* name : { "report.pdf", "notes.txt", "README", "archive.unknownext" })
    {
        SCOPED_TRACE(name);
        const auto [icon, type_name] = fileTypeInfo(name);
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
        EXPECT_FALSE(type_name.isEmpty());
    }
}

TEST(IconsTest, FileTypeAnswersAreKeptForTheMostRecentExtensionsOnly)
{
    const QString pdf = fileTypeInfo(QStringLiteral("report.pdf")).second;
    // A remote folder with thousands of distinct extensions, "report.pdf" asked now and then.
    for (int i = 0; i < 600; ++i)
    {
        fileTypeInfo(QStringLiteral("file.x%1").arg(i));
        if (i % 32 == 0)
            fileTypeInfo(QStringLiteral("again.PDF"));
    }
    EXPECT_LE(fileTypeCacheSize(), kMaxFileTypeCacheEntries);
    EXPECT_GT(fileTypeCacheSize(), 0);
    EXPECT_EQ(fileTypeInfo(QStringLiteral("other.pdf")).second, pdf);
    EXPECT_FALSE(fileTypeInfo(QStringLiteral("file.x599")).first.pixmap(16, 16).isNull());
}

TEST(LanguageActionTest, CarriesItsLocale)
{
    QActionGroup group(nullptr);
    group.setExclusive(true);
    auto* german = new LanguageAction("de", "German", &group);
    auto* english = new LanguageAction("en", "English", &group);
    for (QAction* action : group.actions())
        action->setCheckable(true);

    EXPECT_EQ(german->text(), "German");
    german->setChecked(true);
    english->setChecked(true);
    auto* checked = qobject_cast<LanguageAction*>(group.checkedAction());
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->locale(), "en");
}

TEST(PasswordPairEditTest, LockedPairUnlocksOnlyThroughADoubleClick)
{
    QLineEdit password;
    QLineEdit repeat;
    password.setText("old");
    PasswordPairEdit pair(&password, &repeat, nullptr);
    QList<QLineEdit*> clicks;
    QObject::connect(&pair, &PasswordPairEdit::sig_doubleClicked,
                     [&clicks](QLineEdit* edit) { clicks.append(edit); });

    auto double_click = [](QLineEdit* edit) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &event);
    };

    // As the form made it: not locked, double-clicks are the field's own.
    EXPECT_FALSE(pair.isLocked());
    double_click(&password);
    EXPECT_EQ(clicks.size(), 0);

    pair.lock();
    EXPECT_TRUE(pair.isLocked());
    for (QLineEdit* edit : { &password, &repeat })
    {
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_EQ(edit->text(), "Double-click to change");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    }

    double_click(&repeat);
    EXPECT_EQ(clicks, QList<QLineEdit*>{ &repeat });

    pair.unlock();
    EXPECT_FALSE(pair.isLocked());
    for (QLineEdit* edit : { &password, &repeat })
    {
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
    }
    // Unlocked: a double-click selects a word and leaves the typed text alone.
    double_click(&password);
    EXPECT_EQ(clicks.size(), 1);

    password.setText("Secret123");
    repeat.setText("Secret12");
    EXPECT_FALSE(pair.matches());
    repeat.setText("Secret123");
    EXPECT_TRUE(pair.matches());
}

} // namespace
} // namespace common
