// Answers every modal message box while it exists and keeps what each one said: question boxes
// (those with a Yes button) get the answer given to the constructor, every other box its
// default or Ok button. Polls the event loop's active modal widget every 10 ms, so it works for
// boxes opened by exec() anywhere below the test. GUI thread; the modal exec() loops of the
// boxes themselves keep it running.

#ifndef HOST_TESTING_MESSAGE_BOX_ANSWERER_H
#define HOST_TESTING_MESSAGE_BOX_ANSWERER_H

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <QList>

namespace host::testing {

class MessageBoxAnswerer
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton question_answer = QMessageBox::Yes)
        : question_answer_(question_answer)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { answer(); });
        timer_.start();
    }

    const QList<Box>& boxes() const { return boxes_; }
    QStringList texts() const
    {
        QStringList result;
        for (const Box& box : boxes_)
            result.append(box.text);
        return result;
    }
    void clear() { boxes_.clear(); }
    void setQuestionAnswer(QMessageBox::StandardButton answer) { question_answer_ = answer; }

private:
    void answer()
    {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last_)
            return;
        last_ = box;
        boxes_.append({box->icon(), box->windowTitle(), box->text()});

        QAbstractButton* button = box->button(QMessageBox::Yes)
            ? box->button(question_answer_)
            : box->button(QMessageBox::Ok);
        if (!button)
            button = box->defaultButton();
        if (button)
            button->click();
        else
            box->reject();
    }

    QMessageBox::StandardButton question_answer_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
    QList<Box> boxes_;
};

} // namespace host::testing

#endif // HOST_TESTING_MESSAGE_BOX_ANSWERER_H
