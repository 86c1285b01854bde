#include "client/file_transfer/file_error_string.h"
#include "client/file_transfer/file_remove_dialog.h"
#include "client/file_transfer/file_transfer_dialog.h"
#include "common/ui/taskbar_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace client {
namespace {

// Runs |answer| on the next message box that opens (bounded: it gives up after 5 s).
void answerNextMessageBox(std::function<void(QMessageBox*)> answer)
{
    auto* timer = new QTimer();
    auto deadline = std::make_shared<int>(500);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, deadline] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        {
            timer->deleteLater();
            answer(box);
            return;
        }
        if (--*deadline == 0)
            timer->deleteLater();
    });
    timer->start(10);
}

QStringList buttonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts.append(button->text());
    return texts;
}

void clickButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
    {
        if (button->text() == text)
        {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    box->reject();
}

TEST(FileErrorStringTest, KnownAndUnknownCodes)
{
    EXPECT_EQ(fileErrorToString(proto::file_transfer::ERROR_CODE_UNKNOWN), "Unknown error code");
    EXPECT_EQ(fileErrorToString(proto::file_transfer::ERROR_CODE_ACCESS_DENIED), "Access denied");
    EXPECT_EQ(fileErrorToString(static_cast<proto::file_transfer::ErrorCode>(99)),
              "Unknown error code");
}

TEST(FileTransferDialogTest, ClosingAsksTheEngineToStopOnceAndWaitsForIt)
{
    QWidget window;
    QPointer<FileTransferDialog> dialog = new FileTransferDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy stops(dialog.data(), &FileTransferDialog::sig_stop);
    dialog->start();

    dialog->close();
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    dialog->findChild<QDialogButtonBox*>("button_box")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(stops.size(), 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->findChild<QDialogButtonBox*>("button_box")->isEnabled());
    EXPECT_EQ(dialog->findChild<QLabel*>("label_task")->text(),
              "Current Task: Cancel transfer of files.");

    dialog->stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
}

TEST(FileTransferDialogTest, EscapeStopsTheEngine)
{
    FileTransferDialog dialog;
    QSignalSpy stops(&dialog, &FileTransferDialog::sig_stop);
    dialog.start();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(stops.size(), 1);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(FileTransferDialogTest, ProgressReachesTheTaskbar)
{
    QWidget window;
    FileTransferDialog dialog(&window);
    common::TaskbarProgress* taskbar = dialog.taskbarProgress();
    EXPECT_TRUE(taskbar->isVisible());
    EXPECT_EQ(taskbar->maximum(), 0);

    dialog.setCurrentItem("/a/b", "C:/b");
    EXPECT_EQ(taskbar->maximum(), 100);
    dialog.setCurrentProgress(42, 87);
    EXPECT_EQ(taskbar->value(), 42);
    EXPECT_EQ(dialog.findChild<QLabel*>("label_source")->text().left(6), "From: ");
}

TEST(FileTransferDialogTest, ErrorButtonsFollowTheErrorType)
{
    using Error = FileTransfer::Error;
    struct Case
    {
        Error::Type type;
        QStringList buttons;
        QString click;
        Error::Action action;
    } cases[] = {
        { Error::TYPE_ALREADY_EXISTS,
          { "Skip", "Skip All", "Replace", "Replace All", "Abort" },
          "Replace All",
          Error::ACTION_REPLACE_ALL },
        { Error::TYPE_WRITE_FILE, { "Skip", "Skip All", "Abort" }, "Skip", Error::ACTION_SKIP },
        { Error::TYPE_OPEN_FILE, { "Skip", "Skip All", "Abort" }, "Skip All",
          Error::ACTION_SKIP_ALL },
        { Error::TYPE_OTHER, { "Abort" }, "Abort", Error::ACTION_ABORT },
        { Error::TYPE_INVALID_NAME, { "Skip", "Skip All", "Abort" }, "Skip", Error::ACTION_SKIP },
        { Error::TYPE_LISTING_LIMIT, { "Skip", "Skip All", "Abort" }, "Skip",
          Error::ACTION_SKIP },
    };

    QWidget window;
    FileTransferDialog dialog(&window);
    QSignalSpy actions(&dialog, &FileTransferDialog::sig_action);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        actions.clear();
        QStringList shown;
        bool paused = false;
        answerNextMessageBox([&](QMessageBox* box) {
            shown = buttonTexts(box);
            paused = dialog.taskbarProgress()->isPaused();
            clickButton(box, c.click);
        });
        dialog.errorOccurred(Error(c.type, proto::file_transfer::ERROR_CODE_ACCESS_DENIED, "/x"));
        EXPECT_EQ(shown, c.buttons);
        EXPECT_TRUE(paused);
        EXPECT_FALSE(dialog.taskbarProgress()->isPaused());
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0][0].value<Error::Type>(), c.type);
        EXPECT_EQ(actions[0][1].value<Error::Action>(), c.action);
    }

    // A queue error has no action of its own: whatever closes the box aborts.
    actions.clear();
    answerNextMessageBox([](QMessageBox* box) { box->reject(); });
    dialog.errorOccurred(Error(Error::TYPE_QUEUE, proto::file_transfer::ERROR_CODE_UNKNOWN, {}));
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0][1].value<Error::Action>(), Error::ACTION_ABORT);
}

TEST(FileTransferDialogTest, ErrorTexts)
{
    using Error = FileTransfer::Error;
    EXPECT_EQ(FileTransferDialog::errorToString(
                  Error(Error::TYPE_ALREADY_EXISTS, proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS,
                        "/t/a")),
              "Failed to create file \"/t/a\": Path already exists");
    // Says whose fault it is: not the user's own disk.
    EXPECT_EQ(FileTransferDialog::errorToString(
                  Error(Error::TYPE_SIZE_EXCEEDED, proto::file_transfer::ERROR_CODE_FILE_READ_ERROR,
                        "/h/big.bin")),
              "The host sent more data for the file \"/h/big.bin\" than the size it announced; the "
              "file is not kept.");
    EXPECT_EQ(FileTransferDialog::errorToString(
                  Error(Error::TYPE_OTHER, proto::file_transfer::ERROR_CODE_UNKNOWN, {})),
              "Unknown error type while copying files");
}

TEST(FileRemoveDialogTest, CloseAndEscapeAskToStopAndStopClosesOnce)
{
    QWidget window;
    QPointer<FileRemoveDialog> dialog = new FileRemoveDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy stops(dialog.data(), &FileRemoveDialog::sig_stop);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->start();

    dialog->close();
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    EXPECT_EQ(stops.size(), 2);
    EXPECT_TRUE(dialog->isVisible());

    dialog->stop();
    dialog->stop();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
}

TEST(FileRemoveDialogTest, ErrorOffersTheGivenActions)
{
    QWidget window;
    FileRemoveDialog dialog(&window);
    QSignalSpy actions(&dialog, &FileRemoveDialog::sig_action);

    QStringList shown;
    QString text;
    answerNextMessageBox([&](QMessageBox* box) {
        shown = buttonTexts(box);
        text = box->text();
        clickButton(box, "Skip All");
    });
    dialog.errorOccurred("/d/x", proto::file_transfer::ERROR_CODE_ACCESS_DENIED, 7);
    EXPECT_EQ(shown, QStringList({ "Skip", "Skip All", "Abort" }));
    EXPECT_EQ(text, "Failed to delete \"/d/x\": Access denied.");
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0][0].value<FileRemover::Action>(), FileRemover::ACTION_SKIP_ALL);

    answerNextMessageBox([&](QMessageBox* box) {
        shown = buttonTexts(box);
        text = box->text();
        clickButton(box, "Abort");
    });
    dialog.errorOccurred({}, proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND, 1);
    EXPECT_EQ(shown, QStringList({ "Abort" }));
    EXPECT_EQ(text, "An error occurred while retrieving the list of files: Path not found");
    EXPECT_EQ(actions.last()[0].value<FileRemover::Action>(), FileRemover::ACTION_ABORT);
}

// Names in the error boxes come from the other computer: shown as plain text, never as markup.
TEST(FileDialogsTest, PeerNamesInErrorBoxesArePlainText)
{
    using Error = FileTransfer::Error;
    const QString name = "/h/<img src=\"http://127.0.0.1:1/x\"><b>bold</b>";

    QWidget window;
    FileTransferDialog transfer_dialog(&window);
    Qt::TextFormat format = Qt::RichText;
    QString text;
    answerNextMessageBox([&](QMessageBox* box) {
        format = box->textFormat();
        text = box->text();
        clickButton(box, "Skip");
    });
    transfer_dialog.errorOccurred(
        Error(Error::TYPE_INVALID_NAME, proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME, name));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(text.contains(name));
    transfer_dialog.setCurrentItem(name, name);
    EXPECT_EQ(transfer_dialog.findChild<QLabel*>("label_source")->textFormat(), Qt::PlainText);

    FileRemoveDialog remove_dialog(&window);
    format = Qt::RichText;
    answerNextMessageBox([&](QMessageBox* box) {
        format = box->textFormat();
        clickButton(box, "Abort");
    });
    remove_dialog.errorOccurred(name, proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME, 7);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(remove_dialog.findChild<QLabel*>("label_current_item")->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace client
