#include "console/address_book_page.h"

#include "base/logging.h"
#include "client/session_window.h"
#include "console/address_book_tab.h"
#include "console/computer_item.h"
#include "console/exchange_file.h"
#include "client/desktop/session_windows.h"
#include "common/ui/window_place.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace console {

AddressBookPage::AddressBookPage(QWidget* parent)
    : QWidget(parent),
      window_factory_([](const proto::address_book::Computer& computer) {
          return client::createSessionWindow(computer.session_type(), computer.session_config());
      })
{
    LOG(INFO) << "Setting up Console/Address Book page";
    setObjectName(QStringLiteral("consolePage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 20, 20, 20);
    layout_->setSpacing(15);
    title_label_ = new QLabel(this);
    title_label_->setAlignment(Qt::AlignCenter);
    title_label_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout_->addWidget(title_label_);

    // Two rows, the book's file and then its computers: the ten buttons in one row are wider
    // than the page at the window's first size and would be cut.
    auto* toolbar = new QHBoxLayout();
    auto add_button = [&](const QString& text, const QString& tip, auto slot) {
        auto* button = new QPushButton(text, this);
        button->setToolTip(tip);
        connect(button, &QPushButton::clicked, this, slot);
        toolbar->addWidget(button);
    };
    add_button(tr("New"), tr("Create new address book"), [this] { createAddressBook(); });
    add_button(tr("Open"), tr("Open address book file"), [this] { openAddressBook(); });
    add_button(tr("Save"), tr("Save address book"), [this] { address_book_tab_->save(); });
    add_button(tr("Save As"), tr("Save address book as..."), [this] { address_book_tab_->saveAs(); });
    toolbar->addStretch();
    layout_->addLayout(toolbar);
    toolbar = new QHBoxLayout();
    add_button(tr("Add Computer"), tr("Add a new computer to the address book"),
               [this] { address_book_tab_->addComputer(); });
    add_button(tr("Add Group"), tr("Add a new group to the address book"),
               [this] { address_book_tab_->addComputerGroup(); });
    toolbar->addSpacing(10);
    add_button(tr("Select All"), tr("Select all computers (Ctrl+A)"),
               [this] { address_book_tab_->selectAllComputers(); });
    add_button(tr("Delete Selected"), tr("Delete selected computers"),
               [this] { address_book_tab_->removeSelectedComputers(); });
    add_button(tr("Export"), tr("Export selected computers to file"), [this] { exportSelectedComputers(); });
    add_button(tr("Import"), tr("Import computers from file"), [this] { importComputers(); });
    toolbar->addStretch();
    layout_->addLayout(toolbar);

    setAddressBook(AddressBookTab::createNew(this, false), true);

    auto* select_all = new QShortcut(QKeySequence(QStringLiteral("Ctrl+A")), this);
    connect(select_all, &QShortcut::activated, this, [this] { address_book_tab_->selectAllComputers(); });
    updateConsoleTitle();
    LOG(INFO) << "Console page setup complete";
}

AddressBookPage::~AddressBookPage() = default;

void AddressBookPage::setAddressBook(AddressBookTab* tab, bool first)
{
    if (address_book_tab_)
        address_book_tab_->deleteLater();
    address_book_tab_ = tab;
    layout_->addWidget(tab, 1);
    second_layout_ = !first;
    blank_book_ = first;
    connect(tab, &AddressBookTab::sig_addressBookChanged, this, [this] { blank_book_ = false; });
    connect(tab, &AddressBookTab::sig_computerDoubleClicked, this, &AddressBookPage::onComputerDoubleClicked);
    connect(tab, &AddressBookTab::sig_computerContextMenu, this, &AddressBookPage::showComputerContextMenu);
    connect(tab, &AddressBookTab::sig_computerGroupContextMenu, this, &AddressBookPage::showGroupContextMenu);
}

AddressBookTab* AddressBookPage::addressBookTab() const
{
    return address_book_tab_;
}

bool AddressBookPage::maybeSaveChanges()
{
    if (!address_book_tab_ || !address_book_tab_->isChanged() || blank_book_)
        return true;
    QMessageBox box(QMessageBox::Question, tr("Address Book"),
                    tr("The address book has unsaved changes. Do you want to save them?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec())
    {
        case QMessageBox::Save:
            return address_book_tab_->save();
        case QMessageBox::Discard:
            return true;
        default:
            return false;
    }
}

void AddressBookPage::createAddressBook()
{
    if (!maybeSaveChanges())
        return;
    AddressBookTab* tab = AddressBookTab::createNew(this, true);
    if (!tab)
        return;
    setAddressBook(tab, false);
    LOG(INFO) << "Created new address book";
    updateConsoleTitle();
}

void AddressBookPage::openAddressBook()
{
    if (!maybeSaveChanges())
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Address Book"), QString(),
                                                      tr("Address Book Files (*.kab);;All Files (*)"));
    if (path.isEmpty())
        return;
    openAddressBookFile(path);
}

bool AddressBookPage::openAddressBookFile(const QString& file_path)
{
    // The tab has said why it could not open the book (and nothing when the person cancelled).
    AddressBookTab* tab = AddressBookTab::openFromFile(file_path, this);
    if (!tab)
        return false;
    setAddressBook(tab, false);
    LOG(INFO) << "Opened address book: " << file_path;
    updateConsoleTitle();
    return true;
}

void AddressBookPage::updateConsoleTitle()
{
    const QString name = address_book_tab_ ? address_book_tab_->addressBookName() : QString();
    title_label_->setText(name.isEmpty() ? tr("📱 Device Management") : tr("📱 Device Management: %1").arg(name));
}

QMenu* AddressBookPage::buildComputerMenu(ComputerItem* item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    AddressBookTab* tab = address_book_tab_;
    const qsizetype n = tab->selectedComputerItems().size();
    if (item && n <= 1)
    {
        menu->addAction(tr("Connect"), this, [this, item] {
            if (address_book_tab_)
                Q_EMIT address_book_tab_->sig_computerDoubleClicked(item->computerToConnect());
        });
        menu->addAction(tr("Edit"), tab, &AddressBookTab::modifyComputer);
        menu->addAction(tr("Copy"), tab, &AddressBookTab::copyComputer);
        menu->addSeparator();
    }
    menu->addAction(tr("Select All\tCtrl+A"), tab, &AddressBookTab::selectAllComputers);
    menu->addAction(tr("Invert Selection"), tab, &AddressBookTab::invertComputerSelection);
    menu->addAction(tr("Clear Selection"), tab, &AddressBookTab::clearComputerSelection);
    auto add_selection_entries = [&] {
        menu->addSeparator();
        menu->addAction(tr("Delete Selected (%1)\tDel").arg(n), tab, &AddressBookTab::removeSelectedComputers);
        menu->addAction(tr("Export Selected (%1)...").arg(n), this, &AddressBookPage::exportSelectedComputers);
    };
    if (!second_layout_)
    {
        if (n > 0)
            add_selection_entries();
        menu->addSeparator();
        menu->addAction(tr("Check Online Status"), tab, &AddressBookTab::startOnlineChecker);
    }
    else
    {
        if (n > 0)
        {
            menu->addSeparator();
            menu->addAction(tr("Check Online Status"), tab, &AddressBookTab::startOnlineChecker);
            add_selection_entries();
        }
        menu->addSeparator();
        menu->addAction(tr("Add Computer"), tab, &AddressBookTab::addComputer);
        menu->addAction(tr("Add Group"), tab, &AddressBookTab::addComputerGroup);
    }
    return menu;
}

void AddressBookPage::showComputerContextMenu(ComputerItem* item, const QPoint& point)
{
    QMenu* menu = buildComputerMenu(item, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(point);
}

void AddressBookPage::showGroupContextMenu(const QPoint& point, bool is_root)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AddressBookTab* tab = address_book_tab_;
    menu->addAction(tr("Add Computer"), tab, &AddressBookTab::addComputer);
    menu->addAction(tr("Add Group"), tab, &AddressBookTab::addComputerGroup);
    if (second_layout_)
    {
        menu->addSeparator();
        if (is_root)
        {
            menu->addAction(tr("Edit Address Book"), tab, &AddressBookTab::modifyAddressBook);
        }
        else
        {
            menu->addAction(tr("Edit Group"), tab, &AddressBookTab::modifyComputerGroup);
            menu->addAction(tr("Delete Group"), tab, &AddressBookTab::removeComputerGroup);
        }
    }
    else if (!is_root)
    {
        menu->addSeparator();
        menu->addAction(tr("Edit Group"), tab, &AddressBookTab::modifyComputerGroup);
        menu->addAction(tr("Delete Group"), tab, &AddressBookTab::removeComputerGroup);
    }
    menu->popup(point);
}

void AddressBookPage::onComputerDoubleClicked(const proto::address_book::Computer& computer)
{
    const QString name = QString::fromStdString(computer.name());
    const QString address = QString::fromStdString(computer.address());
    LOG(INFO) << "Computer double-clicked: " << name << "(" << address << ")";
    if (!address_book_tab_)
        return;

    const std::optional<client::RouterConfig> router = address_book_tab_->routerConfig();
    if (isHostId(address) && !router)
    {
        QMessageBox::warning(this, tr("Warning"),
                             tr("Connection by ID is specified in the properties of the computer, but the router "
                                "is not configured. Check the parameters of the router in the properties of the "
                                "address book."));
        return;
    }

    client::Config config;
    config.router_config = router;
    config.computer_name = name;
    config.display_name = display_name_ ? display_name_() : QString();
    config.address_or_id = address;
    config.port = static_cast<uint16_t>(computer.port() & 0xFFFF);
    config.username = QString::fromStdString(computer.username());
    config.password = QString::fromStdString(computer.password());
    config.session_type = computer.session_type();

    Q_EMIT sig_sessionStarting(config);
    client::SessionWindow* window = window_factory_ ? window_factory_(computer) : nullptr;
    if (!window)
    {
        LOG(ERROR) << "Unknown session type: " << computer.session_type();
        LOG(ERROR) << "Failed to create session window";
        return;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    common::placeOver(window, this);

    LOG(INFO) << "Connecting sig_connected signal for address book status update";
    const QMetaObject::Connection connection = connect(
        window, &client::SessionWindow::sig_connected, this,
        [this, name](const QString& address_or_id) {
            LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " computer:" << name << " ===";
            Q_EMIT sig_connectionStatusChanged(true);
            if (address_book_tab_)
            {
                LOG(INFO) << "Updating address book status for:" << address_or_id;
                address_book_tab_->updateComputerStatus(address_or_id, true);
            }
            else
            {
                LOG(WARNING) << "address_book_tab_ is null!";
            }
        },
        Qt::QueuedConnection);
    LOG(INFO) << "Signal connection result:" << (connection ? "SUCCESS" : "FAILED");

    connect(window, &QObject::destroyed, this, [this, address] {
        LOG(INFO) << "Session window destroyed, updating status to offline for:" << address;
        Q_EMIT sig_connectionStatusChanged(false);
        if (address_book_tab_)
            address_book_tab_->updateComputerStatus(address, false);
    });

    if (window->connectToHost(config))
    {
        LOG(INFO) << "Connection initiated to: " << name;
        Q_EMIT sig_sessionStarted(window, config);
    }
    else
    {
        LOG(ERROR) << "Failed to connect to host";
        window->close();
    }
}

bool AddressBookPage::exportSelectedComputersTo(const QString& file_path_in)
{
    QList<proto::address_book::Computer> computers;
    for (ComputerItem* item : address_book_tab_->selectedComputerItems())
        computers.append(*item->computer());

    QString file_path = file_path_in;
    std::optional<ExchangeFormat> format = exchangeFormatOf(file_path);
    if (!format)
    {
        file_path += QStringLiteral(".csv");
        format = ExchangeFormat::CSV;
    }
    QString error;
    if (!saveComputersToFile(computers, file_path, *format, &error))
    {
        QMessageBox::critical(this, tr("Export Failed"), error);
        return false;
    }
    QMessageBox::information(this, tr("Export Successful"),
                             tr("Successfully exported %1 computer(s) to %2").arg(computers.size()).arg(file_path));
    return true;
}

void AddressBookPage::exportSelectedComputers()
{
    if (address_book_tab_->selectedComputerItems().isEmpty())
    {
        QMessageBox::information(this, tr("Export"),
                                 tr("No computers selected. Please select computers in the address book first."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Address Book"), QDir::homePath() + QStringLiteral("/address_book"),
        tr("CSV Files (*.csv);;JSON Files (*.json);;Kelto Address Book (*.kab)"));
    if (path.isEmpty())
        return;
    exportSelectedComputersTo(path);
}

bool AddressBookPage::importComputersFrom(const QString& file_path)
{
    const std::optional<ExchangeFormat> format = exchangeFormatOf(file_path);
    if (!format)
    {
        QMessageBox::warning(this, tr("Unknown Format"), tr("Cannot determine file format from extension."));
        return false;
    }
    QList<proto::address_book::Computer> computers;
    QString error;
    if (!loadComputersFromFile(file_path, *format, &computers, &error))
    {
        QMessageBox::critical(this, tr("Import Failed"), error);
        return false;
    }
    if (computers.isEmpty())
    {
        QMessageBox::information(this, tr("Import"), tr("No computers found in the file."));
        return false;
    }
    if (QMessageBox::question(this, tr("Confirm Import"),
                              tr("Import %1 computer(s) into the current address book?").arg(computers.size()),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        return false;
    }
    proto::address_book::ComputerGroup* root = address_book_tab_->rootComputerGroup();
    if (!root)
    {
        QMessageBox::critical(this, tr("Import Failed"), tr("No root group in address book."));
        return false;
    }
    for (const auto& computer : computers)
        *root->add_computer() = computer;
    address_book_tab_->setChanged(true);
    address_book_tab_->reloadAll();
    QMessageBox::information(this, tr("Import Successful"),
                             tr("Successfully imported %1 computer(s)").arg(computers.size()));
    return true;
}

void AddressBookPage::importComputers()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Import Address Book"), QDir::homePath(),
        tr("All Supported (*.csv *.json *.kab);;CSV Files (*.csv);;JSON Files (*.json);;Kelto Address Book (*.kab)"));
    if (path.isEmpty())
        return;
    importComputersFrom(path);
}

} // namespace console
