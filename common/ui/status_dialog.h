// The small log window in which a client session window reports the progress of connecting:
// one line per event, "hh:mm:ss message". The session window owns it as a child; closing it
// only hides it, the lines stay until the owner destroys it. GUI thread.

#ifndef COMMON_UI_STATUS_DIALOG_H
#define COMMON_UI_STATUS_DIALOG_H

#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Ui {
class StatusDialog;
} // namespace Ui

namespace common {

class StatusDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit StatusDialog(QWidget* parent = nullptr);
    ~StatusDialog() final;

    // Appends one line.
    void addMessage(const QString& message);
    // Shows and activates a hidden dialog first, then appends the line.
    void addMessageAndActivate(const QString& message);

    // The text of every line so far, one per line.
    QString text() const;

protected:
    void closeEvent(QCloseEvent* event) final;

private:
    void onButtonBoxClicked(QAbstractButton* button);

    std::unique_ptr<Ui::StatusDialog> ui_;

    Q_DISABLE_COPY_MOVE(StatusDialog)
};

} // namespace common

#endif // COMMON_UI_STATUS_DIALOG_H
