// Test helper: answers the modal boxes and dialogs that code under test runs with exec(). While
// it exists, every modal widget that becomes active is recorded (its text, or its window title)
// and answered: message boxes with the next queued button (the escape button when the queue is
// empty), other dialogs with the next queued action (reject when empty). Polls every 10 ms on the
// GUI thread; stops answering after |limit| widgets so a faulty test cannot loop for ever.

#ifndef CONSOLE_TESTING_MODAL_ANSWERER_H
#define CONSOLE_TESTING_MODAL_ANSWERER_H

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <queue>

namespace console::testing {

class ModalAnswerer final : public QObject
{
    Q_OBJECT

public:
    // Acts on a dialog that is not a message box; returns nothing (the dialog must be ended by
    // the action itself).
    using DialogAction = std::function<void(QDialog*)>;

    explicit ModalAnswerer(int limit = 20);

    void answerBox(QMessageBox::StandardButton button) { boxes_.push(button); }
    void answerDialog(DialogAction action) { dialogs_.push(std::move(action)); }

    // Texts of the message boxes seen, in order (text, then informative text when present).
    const QStringList& seen() const { return seen_; }
    int dialogsSeen() const { return dialogs_seen_; }

private:
    void poll();

    QTimer timer_;
    std::queue<QMessageBox::StandardButton> boxes_;
    std::queue<DialogAction> dialogs_;
    QStringList seen_;
    int dialogs_seen_ = 0;
    int remaining_;
};

} // namespace console::testing

#endif // CONSOLE_TESTING_MODAL_ANSWERER_H
