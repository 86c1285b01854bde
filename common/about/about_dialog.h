// The "About" window of the client window and the main window: the application's name and
// version, a page with the licence and the credits, and a page of facts for support requests
// (paths, build, log locations, library versions) that the user can save as a text file.
// GUI thread; the owner creates it on request and shows it.

#ifndef COMMON_ABOUT_ABOUT_DIALOG_H
#define COMMON_ABOUT_ABOUT_DIALOG_H

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class AboutDialog;
} // namespace Ui

namespace common {

class AboutDialog final : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(const QString& application_name, QWidget* parent = nullptr);
    ~AboutDialog() final;

    // The lines of the "Service Information" page, in their order.
    QStringList serviceInformation() const;

    // Writes every line of the service page, each followed by a line end. False (with a log
    // line) when the file cannot be opened or written.
    bool saveServiceInformation(const QString& file_path) const;

public Q_SLOTS:
    void onServiceContextMenu(const QPoint& pos);

private:
    void saveToFile();

    std::unique_ptr<Ui::AboutDialog> ui;

    Q_DISABLE_COPY_MOVE(AboutDialog)
};

} // namespace common

#endif // COMMON_ABOUT_ABOUT_DIALOG_H
