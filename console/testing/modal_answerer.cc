#include "console/testing/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace console::testing {

ModalAnswerer::ModalAnswerer(int limit)
    : remaining_(limit)
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || remaining_ <= 0 || !modal->isVisible())
        return;
    --remaining_;

    if (auto* box = qobject_cast<QMessageBox*>(modal))
    {
        QString text = box->text();
        if (!box->informativeText().isEmpty())
            text += QLatin1Char('\n') + box->informativeText();
        seen_.append(text);
        QAbstractButton* button = nullptr;
        if (!boxes_.empty())
        {
            button = box->button(boxes_.front());
            boxes_.pop();
        }
        if (!button)
            button = box->escapeButton() ? box->escapeButton() : box->buttons().value(0);
        if (button)
            button->click();
        else
            box->reject();
        return;
    }

    if (auto* dialog = qobject_cast<QDialog*>(modal))
    {
        ++dialogs_seen_;
        if (!dialogs_.empty())
        {
            DialogAction action = std::move(dialogs_.front());
            dialogs_.pop();
            action(dialog);
        }
        else
        {
            dialog->reject();
        }
    }
}

} // namespace console::testing
