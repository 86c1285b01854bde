// Test helpers for code that runs modal boxes and dialogs: the next modal widget of a type is
// handled from the event loop that its exec() runs. Bounded: the search gives up after a few
// seconds (the modal widget is then left to the test's own timeout). GUI thread.

#ifndef CLIENT_TESTING_MODAL_HELPERS_H
#define CLIENT_TESTING_MODAL_HELPERS_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace client::testing {

// Calls |handle| with the next modal widget of type T once it is shown. The search stops when
// |*cancelled| becomes true (the caller saw that no such widget came).
template <class T>
void handleNextModal(std::function<void(T*)> handle,
                     std::shared_ptr<bool> cancelled = std::make_shared<bool>(false),
                     QDeadlineTimer deadline = QDeadlineTimer(5000))
{
    QTimer::singleShot(10, [handle = std::move(handle), cancelled, deadline]() {
        if (*cancelled)
            return;
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
        {
            if (!deadline.hasExpired())
                handleNextModal<T>(std::move(handle), cancelled, deadline);
            return;
        }
        handle(widget);
    });
}

// Keeps the texts of the message boxes answered by answerNextMessageBox().
struct AnsweredBox
{
    QString title;
    QString text;
    bool answered = false;
    // Set by the test when the action is over: a box that did not come is no longer awaited.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
};

// Answers the next modal message box with |button|; |box| receives its title and text.
inline void answerNextMessageBox(QMessageBox::StandardButton button,
                                 std::shared_ptr<AnsweredBox> box = nullptr)
{
    std::shared_ptr<bool> cancelled = box ? box->cancelled : std::make_shared<bool>(false);
    handleNextModal<QMessageBox>([button, box](QMessageBox* message_box) {
        if (box)
        {
            box->title = message_box->windowTitle();
            box->text = message_box->text();
            box->answered = true;
        }
        if (QAbstractButton* target = message_box->button(button))
            target->click();
        else
            message_box->reject();
    }, cancelled);
}

} // namespace client::testing

#endif // CLIENT_TESTING_MODAL_HELPERS_H
