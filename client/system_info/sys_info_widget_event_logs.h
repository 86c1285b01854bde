// The Event Logs page: one page of at most a thousand records of the host's Application,
// Security or System log, counted from the newest record. It asks the host for another log or
// another page on its own (sig_systemInfoRequest); its paging controls stay disabled from
// each request until the reply is shown. A filter bar above the list chooses the log and the
// page, a pane below it shows the current event's description. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_EVENT_LOGS_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_EVENT_LOGS_H

#include "client/system_info/sys_info_widget.h"

class QAction;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidgetItem;

namespace client {

class SysInfoWidgetEventLogs final : public SysInfoWidget
{
    Q_OBJECT

public:
    explicit SysInfoWidgetEventLogs(QWidget* parent = nullptr);
    ~SysInfoWidgetEventLogs() final;

    static constexpr uint32_t kRecordsPerPage = 1000;
    // The host reports the size of its log: the page list holds the first and the last page
    // and at most this many on each side of the current one, never one entry per page.
    static constexpr uint32_t kPagesAround = 50;

    QByteArray category() const final;
    proto::system_info::SystemInfoRequest request() final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;
    QTreeWidget* treeWidget() final { return tree_; }

    int hoveredColumn() const { return hovered_column_; }
    uint32_t recordStart() const { return record_start_; }

public Q_SLOTS:
    void onContextMenu(const QPoint& point);
    // Asks for page |index| (counted from 0, newest records first).
    void onPageActivated(int index);

private:
    proto::system_info::SystemInfoRequest createRequest(int type, uint32_t record_start);
    void onCurrentItemChanged(QTreeWidgetItem* current);
    QString formText(const char* text) const;

    QAction* action_copy_row_;
    QAction* action_copy_value_;
    QPushButton* button_prev_;
    QPushButton* button_next_;
    QComboBox* combobox_page_;
    QLabel* label_type_;
    QComboBox* combobox_type_;
    QTreeWidget* tree_;
    QLabel* label_description_;
    QPlainTextEdit* edit_description_;

    int hovered_column_ = 0;
    int current_type_ = proto::system_info::EventLogs::TYPE_SYSTEM;
    uint32_t total_records_ = 0;
    // Number of pages the total records fill, at least 1.
    uint32_t page_count_ = 1;
    uint32_t record_start_ = 0;

    Q_DISABLE_COPY_MOVE(SysInfoWidgetEventLogs)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_EVENT_LOGS_H
