#include "client/file_transfer/file_item_delegate.h"
#include "client/file_transfer/file_name_validator.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace client {
namespace {

TEST(FileNameValidatorTest, RefusesForbiddenCharacters)
{
    FileNameValidator validator;
    QSignalSpy refused(&validator, &FileNameValidator::sig_invalidNameEntered);

    struct Case
    {
        QString input;
        QValidator::State state;
    } cases[] = {
        { "", QValidator::Acceptable },
        { "report.txt", QValidator::Acceptable },
        { "a<b", QValidator::Invalid },
        { "dir/name", QValidator::Invalid },
        { "c:", QValidator::Invalid },
        { "back\\slash", QValidator::Invalid },
        { "pipe|", QValidator::Invalid },
        { QString(300, 'x'), QValidator::Acceptable },
    };
    int invalid = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.input.toStdString());
        int pos = 0;
        EXPECT_EQ(validator.validate(c.input, pos), c.state);
        if (c.state == QValidator::Invalid)
            ++invalid;
        EXPECT_EQ(refused.size(), invalid);
    }

    QString text = "a?*b";
    validator.fixup(text);
    EXPECT_EQ(text, "ab");
}

TEST(FileItemDelegateTest, EditorRefusesTypingAndShowsWhatIsForbidden)
{
    EXPECT_EQ(FileItemDelegate::invalidNameText(),
              "The name can not contain characters /, \\, :, *, ?, \", <, >, |.");

    QStandardItemModel model;
    model.appendRow(new QStandardItem(QIcon(":/img/folder.svg"), "docs"));
    model.appendRow(new QStandardItem("plain"));

    FileItemDelegate delegate;
    QWidget parent;
    QStyleOptionViewItem option;

    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, model.index(0, 0)));
    auto* line_edit = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(line_edit, nullptr);
    EXPECT_EQ(line_edit->textMargins().left(), FileItemDelegate::kIconTextMargin);

    delegate.setEditorData(line_edit, model.index(0, 0));
    EXPECT_EQ(line_edit->text(), "docs");

    line_edit->show();
    line_edit->end(false);
    QTest::keyClicks(line_edit, "<x");
    EXPECT_EQ(line_edit->text(), "docsx");

    // A paste holding a forbidden character is refused as a whole.
    line_edit->insert("a|b");
    EXPECT_EQ(line_edit->text(), "docsx");

    delegate.setModelData(line_edit, &model, model.index(1, 0));
    EXPECT_EQ(model.index(1, 0).data().toString(), "docsx");

    std::unique_ptr<QWidget> plain(delegate.createEditor(&parent, option, model.index(1, 0)));
    EXPECT_EQ(qobject_cast<QLineEdit*>(plain.get())->textMargins().left(), 0);
}

} // namespace
} // namespace client
