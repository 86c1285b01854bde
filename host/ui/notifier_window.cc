#include "host/ui/notifier_window.h"

#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "common/ui/icons.h"
#include "common/session_type.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace host {

namespace {

constexpr int kKeepVisibleIntervalMs = 3000;
constexpr int kFirstPlacementDelayMs = 15;
constexpr int kScreenChangeDelayMs = 500;

class SessionTreeItem final : public QTreeWidgetItem
{
public:
    explicit SessionTreeItem(const UserSessionAgent::Client& client)
        : session_type_(client.session_type),
          id_(client.id),
          display_name_(client.display_name),
          computer_name_(client.computer_name)
    {
        setIcon(0, common::sessionTypeToIcon(session_type_));
        // The icon alone does not tell a shell from port forwarding: the row names its type.
        setToolTip(0, common::sessionTypeToString(session_type_));
        showing_display_name_ = !display_name_.isEmpty();
        setText(0, showing_display_name_ ? display_name_ : computer_name_);
        setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        setFlags(Qt::ItemIsEnabled);
    }

    proto::peer::SessionType sessionType() const { return session_type_; }
    uint32_t id() const { return id_; }

    // Switches column 0 between the display name and the computer name; a row without a
    // display name keeps the computer name.
    void toggleName()
    {
        if (display_name_.isEmpty())
            return;
        showing_display_name_ = !showing_display_name_;
        setText(0, showing_display_name_ ? display_name_ : computer_name_);
    }

private:
    const proto::peer::SessionType session_type_;
    const uint32_t id_;
    const QString display_name_;
    const QString computer_name_;
    bool showing_display_name_ = true;
};

// The primary screen's work area in physical pixels; nullopt without a primary screen.
std::optional<QRect> primaryWorkAreaPhysical(qreal* ratio)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    *ratio = screen->devicePixelRatio();
    const QRect logical = screen->availableGeometry();
    return QRect(std::lround(logical.left() * *ratio), std::lround(logical.top() * *ratio),
                 std::lround(logical.width() * *ratio), std::lround(logical.height() * *ratio));
}

QToolButton* makeToolButton(QWidget* parent, const char* name, const char* icon, bool checkable)
{
    QToolButton* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(18, 18));
    button->setCheckable(checkable);
    return button;
}

QPushButton* makeArrowButton(QWidget* parent, const char* name, const char* icon)
{
    QPushButton* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(26);
    return button;
}

} // namespace

NotifierWindow::NotifierWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      start_pos_(0, 0)
{
    LOG(INFO) << "Ctor";
    setAttribute(Qt::WA_TranslucentBackground);
    buildForm();
    retranslateUi();

    if (auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance()))
    {
        connect(application, &base::GuiApplication::sig_themeChanged,
                this, &NotifierWindow::onThemeChanged);
    }
    connect(button_hide_, &QPushButton::clicked, this, &NotifierWindow::onHideNotifier);
    connect(button_show_, &QPushButton::clicked, this, &NotifierWindow::onShowNotifier);
    connect(button_lock_mouse_, &QToolButton::clicked, this, &NotifierWindow::onLockMouse);
    connect(button_lock_keyboard_, &QToolButton::clicked, this, &NotifierWindow::onLockKeyboard);
    connect(button_pause_, &QToolButton::clicked, this, &NotifierWindow::onPause);
    connect(button_stop_, &QToolButton::clicked, this, &NotifierWindow::onStop);

    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        connect(screen, &QScreen::availableGeometryChanged, this, [this]() {
            LOG(INFO) << "Screen geometry changed";
            QTimer::singleShot(kScreenChangeDelayMs, this, &NotifierWindow::onUpdateWindowPosition);
        });
    }
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { onItemDoubleClicked(item); });

    timer_ = new QTimer(this);
    timer_->setInterval(kKeepVisibleIntervalMs);
    connect(timer_, &QTimer::timeout, this, &NotifierWindow::onKeepVisible);
    timer_->start();

    show_panel_->hide();
    onThemeChanged();
    QTimer::singleShot(kFirstPlacementDelayMs, this, &NotifierWindow::onUpdateWindowPosition);
}

NotifierWindow::~NotifierWindow()
{
    LOG(INFO) << "Dtor";
}

void NotifierWindow::buildForm()
{
    setObjectName(QStringLiteral("NotifierWindow"));
    resize(267, 176);

    QGridLayout* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(3, 3, 3, 3);

    show_panel_ = new QWidget(this);
    show_panel_->setObjectName(QStringLiteral("show_panel"));
    QVBoxLayout* show_layout = new QVBoxLayout(show_panel_);
    show_layout->setSpacing(0);
    show_layout->setContentsMargins(0, 0, 0, 0);
    button_show_ = makeArrowButton(show_panel_, "button_show", ":/img/back.svg");
    show_layout->addWidget(button_show_);
    show_layout->addStretch();
    grid->addWidget(show_panel_, 0, 0, 2, 1);

    title_ = new QWidget(this);
    title_->setObjectName(QStringLiteral("title"));
    QHBoxLayout* title_layout = new QHBoxLayout(title_);
    title_layout->setSpacing(0);
    title_layout->setContentsMargins(0, 0, 0, 0);
    button_hide_ = makeArrowButton(title_, "button_hide", ":/img/forward.svg");
    label_title_ = new QLabel(title_);
    label_title_->setObjectName(QStringLiteral("label_title"));
    label_title_->setTextFormat(Qt::RichText);
    label_title_->setMinimumHeight(24);
    label_title_->installEventFilter(this);
    title_layout->addWidget(button_hide_);
    title_layout->addWidget(label_title_, 1);
    grid->addWidget(title_, 0, 1);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    QVBoxLayout* content_layout = new QVBoxLayout(content_);
    content_layout->setSpacing(0);
    content_layout->setContentsMargins(3, 3, 3, 3);

    tree_ = new QTreeWidget(content_);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setDropIndicatorShown(false);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setIconSize(QSize(22, 22));
    tree_->setIndentation(0);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setItemsExpandable(false);
    tree_->setAllColumnsShowFocus(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->header()->setMinimumSectionSize(20);
    tree_->header()->setStretchLastSection(false);
    content_layout->addWidget(tree_);

    toolbar_ = new QWidget(content_);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    QHBoxLayout* toolbar_layout = new QHBoxLayout(toolbar_);
    toolbar_layout->setContentsMargins(0, 3, 0, 0);
    toolbar_layout->addStretch();
    button_lock_mouse_ =
        makeToolButton(toolbar_, "button_lock_mouse", ":/img/computer-mouse.svg", true);
    button_lock_keyboard_ =
        makeToolButton(toolbar_, "button_lock_keyboard", ":/img/keyboard.svg", true);
    button_pause_ = makeToolButton(toolbar_, "button_pause", ":/img/pause.svg", true);
    button_stop_ = makeToolButton(toolbar_, "button_stop", ":/img/stop.svg", false);
    toolbar_layout->addWidget(button_lock_mouse_);
    toolbar_layout->addWidget(button_lock_keyboard_);
    toolbar_layout->addWidget(button_pause_);
    toolbar_layout->addWidget(button_stop_);
    content_layout->addWidget(toolbar_);
    grid->addWidget(content_, 1, 1);
}

QList<uint32_t> NotifierWindow::sessionIdsByType(proto::peer::SessionType type) const
{
    QList<uint32_t> ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    {
        auto* item = static_cast<SessionTreeItem*>(tree_->topLevelItem(i));
        if (item->sessionType() == type)
            ids.append(item->id());
    }
    return ids;
}

// static
QRect NotifierWindow::logicalWorkArea(const std::optional<QRect>& physical, qreal ratio)
{
    if (!physical || ratio <= 0)
        return QRect();
    const QRect& area = *physical;
    // right() and bottom() of QRect are the last pixel; the physical edges are left + width.
    return QRect(static_cast<int>(std::lround(area.left() / ratio)),
                 static_cast<int>(std::lround(area.top() / ratio)),
                 static_cast<int>(std::lround(area.width() / ratio)),
                 static_cast<int>(std::lround(area.height() / ratio)));
}

// static
QPoint NotifierWindow::cornerPosition(const QRect& work_area, const QSize& frame_size)
{
    return QPoint(work_area.right() - frame_size.width() - 9,
                  work_area.bottom() - frame_size.height() - 9);
}

QRect NotifierWindow::availableRect() const
{
    qreal ratio = 1.0;
    std::optional<QRect> physical = primaryWorkAreaPhysical(&ratio);
    if (!physical)
        LOG(ERROR) << "Primary screen not available";
    const QRect rect = logicalWorkArea(physical, ratio);
    LOG(INFO) << "Available rect:" << rect << "pixel ratio:" << ratio;
    return rect;
}

void NotifierWindow::onClientListChanged(const UserSessionAgent::ClientList& clients)
{
    LOG(INFO) << "Client list changed:" << clients.size();

    if (clients.isEmpty())
    {
        LOG(INFO) << "Empty session list. Notifier closed";
        Q_EMIT sig_finished();
        should_be_closed_ = true;
        close();
        return;
    }

    tree_->clear();

    bool has_desktop_manage = false;
    bool has_desktop_view = false;
    for (const UserSessionAgent::Client& client : clients)
    {
        SessionTreeItem* item = new SessionTreeItem(client);
        tree_->addTopLevelItem(item);

        QToolButton* disconnect = new QToolButton(tree_);
        disconnect->setFixedSize(24, 24);
        disconnect->setIcon(QIcon(QStringLiteral(":/img/stop.svg")));
        disconnect->setIconSize(QSize(18, 18));
        disconnect->setToolTip(tr("Disconnect"));
        const uint32_t id = client.id;
        connect(disconnect, &QToolButton::clicked, this, [this, id]() { Q_EMIT sig_killSession(id); });
        tree_->setItemWidget(item, 1, disconnect);

        has_desktop_manage |= client.session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        has_desktop_view |= client.session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW;
    }

    button_lock_mouse_->setVisible(has_desktop_manage);
    button_lock_keyboard_->setVisible(has_desktop_manage);
    button_pause_->setVisible(has_desktop_manage || has_desktop_view);
    button_stop_->setVisible(true);

    tree_->resizeColumnToContents(1);
    tree_->setColumnWidth(0, tree_->header()->width() - tree_->columnWidth(1));
}

void NotifierWindow::onLockMouse(bool value)
{
    LOG(INFO) << "[ACTION] Lock mouse:" << value;
    button_lock_mouse_->setToolTip(value ? tr("Unlock mouse") : tr("Lock mouse"));
    Q_EMIT sig_lockMouse(value);
}

void NotifierWindow::onLockKeyboard(bool value)
{
    LOG(INFO) << "[ACTION] Lock keyboard:" << value;
    button_lock_keyboard_->setToolTip(value ? tr("Unlock keyboard") : tr("Lock keyboard"));
    Q_EMIT sig_lockKeyboard(value);
}

void NotifierWindow::onPause(bool value)
{
    LOG(INFO) << "[ACTION] Pause:" << value;
    button_pause_->setToolTip(value ? tr("Resume") : tr("Pause"));
    Q_EMIT sig_pause(value);
}

void NotifierWindow::onHoldsChanged(const proto::internal::DesktopHolds& holds)
{
    LOG(INFO) << "Holds in force: paused" << holds.paused() << "mouse lock" << holds.mouse_lock()
              << "keyboard lock" << holds.keyboard_lock();
    button_lock_mouse_->setChecked(holds.mouse_lock());
    button_lock_mouse_->setToolTip(holds.mouse_lock() ? tr("Unlock mouse") : tr("Lock mouse"));
    button_lock_keyboard_->setChecked(holds.keyboard_lock());
    button_lock_keyboard_->setToolTip(holds.keyboard_lock() ? tr("Unlock keyboard") : tr("Lock keyboard"));
    button_pause_->setChecked(holds.paused());
    button_pause_->setToolTip(holds.paused() ? tr("Resume") : tr("Pause"));
}

void NotifierWindow::onStop()
{
    LOG(INFO) << "[ACTION] Stop";
    // The ids are taken first: a receiver may hand a new client list back before the signal
    // returns, which rebuilds the rows.
    QList<uint32_t> ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        ids.append(static_cast<SessionTreeItem*>(tree_->topLevelItem(i))->id());
    for (uint32_t id : std::as_const(ids))
    {
        LOG(INFO) << "Disconnect session with ID:" << id;
        Q_EMIT sig_killSession(id);
    }
}

void NotifierWindow::retranslateUi()
{
    button_show_->setText(QString());
    button_hide_->setText(QString());
    button_lock_mouse_->setToolTip(tr("Lock mouse"));
    button_lock_keyboard_->setToolTip(tr("Lock keyboard"));
    button_pause_->setToolTip(tr("Pause"));
    button_stop_->setToolTip(tr("Disconnect all"));
}

void NotifierWindow::closeNotifier()
{
    should_be_closed_ = true;
    close();
}

bool NotifierWindow::eventFilter(QObject* object, QEvent* event)
{
    if (object == label_title_)
    {
        switch (event->type())
        {
            case QEvent::MouseButtonPress:
            {
                QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton)
                {
                    start_pos_ = mouse->position().toPoint();
                    return true;
                }
                break;
            }
            case QEvent::MouseButtonRelease:
                start_pos_ = QPoint(-1, -1);
                break;
            case QEvent::MouseMove:
            {
                QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
                if ((mouse->buttons() & Qt::LeftButton) && start_pos_.x() >= 0)
                {
                    move(pos() + (mouse->position().toPoint() - start_pos_));
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(object, event);
}

void NotifierWindow::paintEvent(QPaintEvent* /* event */)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette palette = QApplication::palette();
    painter.setBrush(palette.brush(QPalette::Window));
    painter.setPen(QPen(palette.color(QPalette::Dark), 1, Qt::SolidLine));
    painter.drawRoundedRect(rect(), 6, 6, Qt::AbsoluteSize);

    QPainterPath path;
    path.addRoundedRect(rect(), 4, 4);
    setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill));
}

void NotifierWindow::moveEvent(QMoveEvent* event)
{
    LOG(INFO) << "Notifier moved to" << event->pos() << "from" << event->oldPos();
    QWidget::moveEvent(event);
}

void NotifierWindow::closeEvent(QCloseEvent* event)
{
    if (should_be_closed_)
        event->accept();
    else
        event->ignore();
}

void NotifierWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}

void NotifierWindow::onUpdateWindowPosition()
{
    onShowNotifier();

    const QRect work_area = availableRect();
    const QSize frame = frameSize();
    LOG(INFO) << "Notifier window size:" << frame;

    const QPoint target = cornerPosition(work_area, frame);
    LOG(INFO) << "Notifier window moved to:" << target.x() << "x" << target.y();
    move(target);
}

void NotifierWindow::onShowNotifier()
{
    LOG(INFO) << "[ACTION] showNotifier called";

    if (content_->isHidden() && title_->isHidden())
    {
        content_->show();
        title_->show();
        show_panel_->hide();

        LOG(INFO) << "Notifier window size:" << window_rect_.size();
        LOG(INFO) << "Notifier window moved to:" << window_rect_.topLeft();
        move(window_rect_.topLeft());
        setFixedSize(window_rect_.size());
    }
    else
    {
        LOG(INFO) << "Notifier already visibled";
    }
}

void NotifierWindow::onHideNotifier()
{
    LOG(INFO) << "[ACTION] hideNotifier called";

    window_rect_ = frameGeometry();
    content_->hide();
    title_->hide();
    show_panel_->show();
    setFixedSize(minimumSizeHint());

    QTimer::singleShot(0, this, [this]() {
        const QPoint target(availableRect().right() - width() - 9, y());
        LOG(INFO) << "Notifier window moved to:" << target;
        move(target);
    });
}

void NotifierWindow::onThemeChanged()
{
    const QString window_color = QApplication::palette().color(QPalette::Window).name();

    tree_->setStyleSheet(
        QStringLiteral("QTreeWidget {background-color: %1;}QTreeWidget::item {border: none;}")
            .arg(window_color));
    content_->setStyleSheet(
        QStringLiteral("#content {background-color: %1;padding: 30px;}").arg(window_color));
    toolbar_->setStyleSheet(
        QStringLiteral("#toolbar {background-color: %1;}QToolButton {padding: 3px;}").arg(window_color));
    title_->setStyleSheet(QStringLiteral("#title { background-color: %1; }").arg(window_color));
    label_title_->setStyleSheet(QStringLiteral("padding: 3px;"));
    label_title_->setText(
        QStringLiteral("<html><head/><body><p><span style=\"font-weight:700;\">%1</span></p></body></html>")
            .arg(tr("Kelto Host")));
}

void NotifierWindow::onItemDoubleClicked(QTreeWidgetItem* item)
{
    if (SessionTreeItem* session = dynamic_cast<SessionTreeItem*>(item))
        session->toggleName();
}

void NotifierWindow::onKeepVisible()
{
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!isVisible())
    {
        show();
        activateWindow();
    }
}

} // namespace host
