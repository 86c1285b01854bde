// Answers the modal dialogs and message boxes that a test's action opens, one handler per
// window in the order they appear: a timer polls the active modal widget every 10 ms, gives
// each new one to the next handler and records its title and text (message boxes). It stops
// after its handlers are used up or after 10 s, so a test never hangs on a window nobody
// answers. GUI thread; create it before the action that opens the windows.

#ifndef HOST_TESTING_MODAL_ANSWERER_H
#define HOST_TESTING_MODAL_ANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace host::testing {

class ModalAnswerer
{
public:
    using Handler = std::function<void(QWidget* modal)>;

    ModalAnswerer()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }

    // Clicks |button| of the next message box.
    ModalAnswerer& box(QMessageBox::StandardButton button)
    {
        handlers_.push_back([button](QWidget* modal) {
            if (auto* message_box = qobject_cast<QMessageBox*>(modal))
            {
                if (QAbstractButton* target = message_box->button(button))
                    target->click();
                else
                    message_box->reject();
            }
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
            {
                dialog->reject();
            }
        });
        return *this;
    }

    // Runs |handler| on the next modal window (a dialog to fill in and close).
    ModalAnswerer& then(Handler handler)
    {
        handlers_.push_back(std::move(handler));
        return *this;
    }

    // Title and text of every message box answered so far, "title|text".
    const QStringList& seen() const { return seen_; }
    int answered() const { return answered_; }
    QStringList texts() const
    {
        QStringList result;
        for (const QString& line : seen_)
            result.append(line.section(QLatin1Char('|'), 1));
        return result;
    }

private:
    void poll()
    {
        if (++polls_ > kMaxPolls || handlers_.empty())
        {
            timer_.stop();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || handled_.contains(modal))
            return;
        handled_.append(modal);
        if (auto* message_box = qobject_cast<QMessageBox*>(modal))
            seen_.append(message_box->windowTitle() + QLatin1Char('|') + message_box->text());
        else
            seen_.append(modal->metaObject()->className() + QStringLiteral("|"));
        ++answered_;
        Handler handler = std::move(handlers_.front());
        handlers_.pop_front();
        handler(modal);
    }

    static constexpr int kMaxPolls = 1000;

    QTimer timer_;
    std::deque<Handler> handlers_;
    QList<QPointer<QWidget>> handled_;
    QStringList seen_;
    int polls_ = 0;
    int answered_ = 0;
};

} // namespace host::testing

#endif // HOST_TESTING_MODAL_ANSWERER_H
