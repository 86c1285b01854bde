#include "client/system_info/sys_info_widget_event_logs.h"

#include "base/logging.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_tree_page.h"
#include "common/ui/copy_row.h"
#include "common/visible_text.h"
#include "common/ui/visible_text_delegate.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace client {

namespace {

constexpr char kFormName[] = "SysInfoEventLogs";
constexpr int kDescriptionColumn = 5;

// A row that sorts by the event's time when the Time column is the sort column.
class EventItem final : public QTreeWidgetItem
{
public:
    explicit EventItem(int64_t time)
        : time_(time)
    {
        // Nothing else.
    }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const QTreeWidget* tree = treeWidget();
        if (tree && tree->sortColumn() == 0)
            return time_ < static_cast<const EventItem&>(other).time_;
        return QTreeWidgetItem::operator<(other);
    }

private:
    const int64_t time_;
};

// |description| as the pane shows it. An event's text quotes names that others chose (users,
// files, programs), so each line is shown as the other values of this window are, with what
// would not show as itself escaped; right-to-left text stays, kept to its own line.
QString shownDescription(const QString& description)
{
    QString text = description;
    text.replace(QLatin1String("\r\n"), QString(QLatin1Char('\n')));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = common::visibleText(line);
    return common::isolatedText(lines.join(QLatin1Char('\n')));
}

} // namespace

SysInfoWidgetEventLogs::SysInfoWidgetEventLogs(QWidget* parent)
    : SysInfoWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QString::fromLatin1(kFormName));
    resize(715, 495);
    setWindowTitle(QString());

    action_copy_row_ = new QAction(formText("Copy Row"), this);
    action_copy_row_->setObjectName(QStringLiteral("action_copy_row"));
    action_copy_value_ = new QAction(formText("Copy Value"), this);
    action_copy_value_->setObjectName(QStringLiteral("action_copy_value"));

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    layout->setSpacing(5);
    layout->setContentsMargins(0, 0, 0, 0);

    QFrame* frame_filter = new QFrame(this);
    frame_filter->setObjectName(QStringLiteral("frame_filter"));
    frame_filter->setFrameShape(QFrame::StyledPanel);
    QHBoxLayout* filter_layout = new QHBoxLayout(frame_filter);
    filter_layout->setObjectName(QStringLiteral("horizontalLayout"));
    filter_layout->setContentsMargins(5, 5, 5, 5);

    button_prev_ = new QPushButton(formText("Previous"), frame_filter);
    button_prev_->setObjectName(QStringLiteral("button_prev"));
    button_next_ = new QPushButton(formText("Next"), frame_filter);
    button_next_->setObjectName(QStringLiteral("button_next"));
    combobox_page_ = new QComboBox(frame_filter);
    combobox_page_->setObjectName(QStringLiteral("combobox_page"));
    label_type_ = new QLabel(formText("Events type"), frame_filter);
    label_type_->setObjectName(QStringLiteral("label_type"));
    combobox_type_ = new QComboBox(frame_filter);
    combobox_type_->setObjectName(QStringLiteral("combobox_type"));

    filter_layout->addWidget(button_prev_);
    filter_layout->addWidget(button_next_);
    filter_layout->addWidget(combobox_page_);
    filter_layout->addItem(new QSpacerItem(511, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    filter_layout->addWidget(label_type_);
    filter_layout->addWidget(combobox_type_);
    layout->addWidget(frame_filter);

    QSplitter* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));

    tree_ = new QTreeWidget(splitter);
    common::VisibleTextDelegate::install(tree_);
    tree_->setObjectName(QStringLiteral("tree"));
    QSizePolicy tree_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tree_policy.setVerticalStretch(1);
    tree_->setSizePolicy(tree_policy);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setProperty("showDropIndicator", QVariant(false));
    tree_->setIconSize(QSize(20, 20));
    tree_->setIndentation(0);
    tree_->setSortingEnabled(true);
    tree_->setHeaderLabels({ formText("Time"), formText("Level"), formText("Category"),
                             formText("Event ID"), formText("Source"), formText("Description") });

    QFrame* frame_description = new QFrame(splitter);
    frame_description->setObjectName(QStringLiteral("frame_description"));
    frame_description->setFrameShape(QFrame::StyledPanel);
    frame_description->setFrameShadow(QFrame::Plain);
    QVBoxLayout* description_layout = new QVBoxLayout(frame_description);
    description_layout->setObjectName(QStringLiteral("verticalLayout"));
    description_layout->setContentsMargins(5, 5, 5, 5);
    label_description_ = new QLabel(formText("Description"), frame_description);
    label_description_->setObjectName(QStringLiteral("label_description"));
    edit_description_ = new QPlainTextEdit(frame_description);
    edit_description_->setObjectName(QStringLiteral("edit_description"));
    edit_description_->setReadOnly(true);
    description_layout->addWidget(label_description_);
    description_layout->addWidget(edit_description_);

    splitter->addWidget(tree_);
    splitter->addWidget(frame_description);
    layout->addWidget(splitter);

    tree_->setMouseTracking(true);
    tree_->setColumnHidden(kDescriptionColumn, true);

    combobox_type_->addItem(tr("Application"), proto::system_info::EventLogs::TYPE_APPLICATION);
    combobox_type_->addItem(tr("Security"), proto::system_info::EventLogs::TYPE_SECURITY);
    combobox_type_->addItem(tr("System"), proto::system_info::EventLogs::TYPE_SYSTEM);
    combobox_type_->setCurrentIndex(2);

    connect(action_copy_row_, &QAction::triggered, this,
            [this]() { common::copyRowToClipboard(tree_->currentItem()); });
    connect(action_copy_value_, &QAction::triggered, this, [this]() {
        QTreeWidgetItem* item = tree_->currentItem();
        if (!item)
            return;
        const QString text = item->text(hovered_column_);
        if (text.isEmpty())
            return;
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this,
            &SysInfoWidgetEventLogs::onContextMenu);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [](QTreeWidgetItem* item, int /* column */) { common::copyRowToClipboard(item); });
    connect(tree_, &QTreeWidget::itemEntered, this,
            [this](QTreeWidgetItem* /* item */, int column) { hovered_column_ = column; });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* /* previous */) {
                onCurrentItemChanged(current);
            });

    connect(button_next_, &QPushButton::clicked, this, [this]() {
        const uint32_t next = record_start_ / kRecordsPerPage + 1;
        if (next < page_count_)
            onPageActivated(static_cast<int>(next));
    });
    connect(button_prev_, &QPushButton::clicked, this, [this]() {
        const uint32_t current = record_start_ / kRecordsPerPage;
        if (current > 0)
            onPageActivated(static_cast<int>(current - 1));
    });
    // Each entry carries the number of its page.
    connect(combobox_page_, &QComboBox::activated, this, [this](int index) {
        const QVariant page = combobox_page_->itemData(index);
        if (page.isValid())
            onPageActivated(page.toInt());
    });
    connect(combobox_type_, &QComboBox::activated, this, [this](int index) {
        Q_EMIT sig_systemInfoRequest(createRequest(combobox_type_->itemData(index).toInt(), 0));
    });
}

SysInfoWidgetEventLogs::~SysInfoWidgetEventLogs() = default;

QByteArray SysInfoWidgetEventLogs::category() const
{
    return QByteArray(kSystemInfoEventLogs);
}

proto::system_info::SystemInfoRequest SysInfoWidgetEventLogs::request()
{
    return createRequest(combobox_type_->currentData().toInt(), record_start_);
}

void SysInfoWidgetEventLogs::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();
    // Clearing an empty list changes no current item; the pane must still be emptied.
    onCurrentItemChanged(nullptr);
    combobox_type_->setEnabled(true);

    if (!system_info.has_event_logs())
    {
        tree_->setEnabled(false);
        button_next_->setEnabled(false);
        button_prev_->setEnabled(false);
        combobox_page_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const proto::system_info::EventLogs& event_logs = system_info.event_logs();
    total_records_ = event_logs.total_records();
    if (event_logs.type() != current_type_)
    {
        current_type_ = event_logs.type();
        record_start_ = 0;
    }

    combobox_page_->clear();
    combobox_page_->setEnabled(true);

    page_count_ =
        std::max<uint32_t>(1, total_records_ / kRecordsPerPage + (total_records_ % kRecordsPerPage ? 1 : 0));
    const uint32_t current_page = record_start_ / kRecordsPerPage;

    // Pages exist as numbers: the list names only those the user can reach in one step
    // from here, plus the first and the last.
    const uint32_t shown_current = std::min(current_page, page_count_ - 1);
    const uint32_t first_near = shown_current > kPagesAround ? shown_current - kPagesAround : 0;
    const uint32_t last_near = std::min<uint64_t>(uint64_t(shown_current) + kPagesAround, page_count_ - 1);
    auto addPage = [this](uint32_t page) {
        combobox_page_->addItem(tr("Page %1/%2").arg(page + 1).arg(page_count_), page);
    };
    if (first_near > 0)
        addPage(0);
    for (uint32_t page = first_near; page <= last_near; ++page)
        addPage(page);
    if (last_near < page_count_ - 1)
        addPage(page_count_ - 1);

    button_prev_->setEnabled(current_page > 0);
    button_next_->setEnabled(uint64_t(current_page) + 1 < page_count_);

    LOG(INFO) << "Events count:" << event_logs.event_size() << "Current page:" << current_page
              << "(total:" << total_records_ << "start:" << record_start_ << ")";

    combobox_page_->setCurrentIndex(combobox_page_->findData(current_page));

    // One page is shown, however many records the host put in its reply.
    const int shown_events = std::min<int>(event_logs.event_size(), static_cast<int>(kRecordsPerPage));
    if (shown_events < event_logs.event_size())
        LOG(ERROR) << "Too many events in one page:" << event_logs.event_size();
    for (int i = 0; i < shown_events; ++i)
    {
        const proto::system_info::EventLogs::Event& event = event_logs.event(i);
        QString level;
        const char* icon;
        switch (event.level())
        {
            case proto::system_info::EventLogs::Event::LEVEL_INFORMATION:
                level = tr("Information");
                icon = ":/img/info.svg";
                break;
            case proto::system_info::EventLogs::Event::LEVEL_WARNING:
                level = tr("Warning");
                icon = ":/img/box-important.svg";
                break;
            case proto::system_info::EventLogs::Event::LEVEL_ERROR:
                level = tr("Error");
                icon = ":/img/high-importance.svg";
                break;
            case proto::system_info::EventLogs::Event::LEVEL_AUDIT_SUCCESS:
                level = tr("Audit Success");
                icon = ":/img/info.svg";
                break;
            case proto::system_info::EventLogs::Event::LEVEL_AUDIT_FAILURE:
                level = tr("Audit Failure");
                icon = ":/img/box-important.svg";
                break;
            default:
                level = tr("Unknown");
                icon = ":/img/info.svg";
                break;
        }

        EventItem* item = new EventItem(event.time());
        item->setText(0, timeToString(static_cast<uint64_t>(event.time())));
        item->setText(1, level);
        item->setText(2, QString::fromStdString(event.category()));
        item->setText(3, QString::number(event.event_id()));
        item->setText(4, QString::fromStdString(event.source()));
        item->setText(kDescriptionColumn, QString::fromStdString(event.description()));
        item->setIcon(0, QIcon(QString::fromLatin1(icon)));
        tree_->addTopLevelItem(item);
    }

    const int widths[] = { 150, 120, 80, 80, 140 };
    for (int column = 0; column < 5; ++column)
        tree_->setColumnWidth(column, widths[column]);

    if (tree_->topLevelItemCount() > 0)
        tree_->setCurrentItem(tree_->topLevelItem(0));
}

void SysInfoWidgetEventLogs::onContextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = tree_->itemAt(point);
    if (!item)
        return;
    tree_->setCurrentItem(item);

    QMenu menu;
    menu.addAction(action_copy_row_);
    menu.addAction(action_copy_value_);
    runPageMenu(&menu, tree_->viewport()->mapToGlobal(point));
}

void SysInfoWidgetEventLogs::onPageActivated(int index)
{
    record_start_ = static_cast<uint32_t>(index) * kRecordsPerPage;
    LOG(INFO) << "Page activated:" << index << "(start:" << record_start_ << ")";
    Q_EMIT sig_systemInfoRequest(createRequest(combobox_type_->currentData().toInt(), record_start_));
}

proto::system_info::SystemInfoRequest SysInfoWidgetEventLogs::createRequest(int type,
                                                                             uint32_t record_start)
{
    button_next_->setEnabled(false);
    button_prev_->setEnabled(false);
    combobox_page_->setEnabled(false);
    combobox_type_->setEnabled(false);

    proto::system_info::SystemInfoRequest request;
    request.set_category(category().toStdString());
    proto::system_info::EventLogsData* data = request.mutable_event_logs_data();
    data->set_type(static_cast<proto::system_info::EventLogs::Type>(type));
    data->set_record_start(record_start);
    data->set_record_count(kRecordsPerPage);
    return request;
}

void SysInfoWidgetEventLogs::onCurrentItemChanged(QTreeWidgetItem* current)
{
    const QString text = current ? current->text(kDescriptionColumn) : QString();
    edit_description_->setPlainText(shownDescription(text));
    label_description_->setEnabled(!text.isEmpty());
    edit_description_->setEnabled(!text.isEmpty());
}

QString SysInfoWidgetEventLogs::formText(const char* text) const
{
    return QCoreApplication::translate(kFormName, text);
}

} // namespace client
