#include "console/desktop_page.h"

#include "base/logging.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace console {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ComputerGroupDialogDesktop", text);
}

QCheckBox* addCheckBox(QLayout* layout, const char* name, const char* text)
{
    auto* box = new QCheckBox(tr(text));
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    return box;
}

bool samePixelFormat(const proto::desktop::PixelFormat& a, const proto::desktop::PixelFormat& b)
{
    return a.bits_per_pixel() == b.bits_per_pixel() && a.red_max() == b.red_max() &&
           a.green_max() == b.green_max() && a.blue_max() == b.blue_max() &&
           a.red_shift() == b.red_shift() && a.green_shift() == b.green_shift() &&
           a.blue_shift() == b.blue_shift();
}

void setFlag(uint32_t* flags, uint32_t bit, bool on)
{
    if (on)
        *flags |= bit;
    else
        *flags &= ~bit;
}

} // namespace

proto::desktop::PixelFormat DesktopSettingsForm::pixelFormatOfDepth(int depth)
{
    struct Format
    {
        uint32_t bpp, red_max, green_max, blue_max, red_shift, green_shift, blue_shift;
    };
    static const Format kFormats[] = {
        { 32, 255, 255, 255, 16, 8, 0 },
        { 16, 31, 63, 31, 11, 5, 0 },
        { 8, 7, 7, 3, 5, 2, 0 },
        { 8, 3, 3, 3, 4, 2, 0 },
        { 8, 1, 1, 1, 2, 1, 0 },
    };
    const Format& f = kFormats[(depth >= 0 && depth <= 4) ? depth : 0];
    proto::desktop::PixelFormat format;
    format.set_bits_per_pixel(f.bpp);
    format.set_red_max(f.red_max);
    format.set_green_max(f.green_max);
    format.set_blue_max(f.blue_max);
    format.set_red_shift(f.red_shift);
    format.set_green_shift(f.green_shift);
    format.set_blue_shift(f.blue_shift);
    return format;
}

DesktopSettingsForm::DesktopSettingsForm(bool has_inherit_box, QWidget* parent)
    : QWidget(parent),
      has_inherit_box_(has_inherit_box)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    tab_widget_ = new QTabWidget(this);
    tab_widget_->setObjectName(QStringLiteral("tabWidget"));
    outer->addWidget(tab_widget_);

    auto* tab_general = new QWidget();
    tab_general->setObjectName(QStringLiteral("tab_desktop_general"));
    auto* general = new QVBoxLayout(tab_general);
    checkbox_inherit_config_ = addCheckBox(general, "checkbox_inherit_config", "Inherit configuration from parent");

    groupbox_codec_ = new QGroupBox(tr("Codec"), tab_general);
    groupbox_codec_->setObjectName(QStringLiteral("groupbox_codec"));
    auto* codec = new QGridLayout(groupbox_codec_);
    combo_codec_ = new QComboBox(groupbox_codec_);
    combo_codec_->setObjectName(QStringLiteral("combo_codec"));
    codec->addWidget(combo_codec_, 0, 0, 1, 3);
    label_color_depth_ = new QLabel(tr("Color depth:"), groupbox_codec_);
    label_color_depth_->setObjectName(QStringLiteral("label_color_depth"));
    combobox_color_depth_ = new QComboBox(groupbox_codec_);
    combobox_color_depth_->setObjectName(QStringLiteral("combobox_color_depth"));
    codec->addWidget(label_color_depth_, 1, 0);
    codec->addWidget(combobox_color_depth_, 1, 1, 1, 2);
    label_compress_ratio_ = new QLabel(tr("Compression ratio: 8"), groupbox_codec_);
    label_compress_ratio_->setObjectName(QStringLiteral("label_compress_ratio"));
    codec->addWidget(label_compress_ratio_, 2, 0, 1, 3);
    label_fast_ = new QLabel(tr("Fast"), groupbox_codec_);
    label_fast_->setObjectName(QStringLiteral("label_fast"));
    slider_compress_ratio_ = new QSlider(Qt::Horizontal, groupbox_codec_);
    slider_compress_ratio_->setObjectName(QStringLiteral("slider_compress_ratio"));
    slider_compress_ratio_->setRange(1, 22);
    label_best_ = new QLabel(tr("Best"), groupbox_codec_);
    label_best_->setObjectName(QStringLiteral("label_best"));
    codec->addWidget(label_fast_, 3, 0);
    codec->addWidget(slider_compress_ratio_, 3, 1);
    codec->addWidget(label_best_, 3, 2);
    general->addWidget(groupbox_codec_);

    groupbox_features_ = new QGroupBox(tr("Features"), tab_general);
    groupbox_features_->setObjectName(QStringLiteral("groupbox_features"));
    auto* features = new QVBoxLayout(groupbox_features_);
    checkbox_audio_ = addCheckBox(features, "checkbox_audio", "Enable audio");
    checkbox_clipboard_ = addCheckBox(features, "checkbox_clipboard", "Enable clipboard");
    checkbox_cursor_shape_ = addCheckBox(features, "checkbox_cursor_shape", "Show shape of remote cursor");
    checkbox_cursor_position_ = addCheckBox(features, "checkbox_cursor_position", "Show position of remote cursor");
    general->addWidget(groupbox_features_);
    general->addStretch();
    tab_widget_->addTab(tab_general, tr("General"));

    auto* tab_other = new QWidget();
    tab_other->setObjectName(QStringLiteral("tab_desktop_other"));
    auto* other = new QVBoxLayout(tab_other);
    groupbox_appearance_ = new QGroupBox(tr("Appearance"), tab_other);
    groupbox_appearance_->setObjectName(QStringLiteral("groupbox_appearance"));
    auto* appearance = new QVBoxLayout(groupbox_appearance_);
    checkbox_desktop_effects_ = addCheckBox(appearance, "checkbox_desktop_effects", "Disable desktop effects");
    checkbox_desktop_wallpaper_ = addCheckBox(appearance, "checkbox_desktop_wallpaper", "Disable desktop wallpaper");
    checkbox_font_smoothing_ = addCheckBox(appearance, "checkbox_font_smoothing", "Disable font smoothing");
    other->addWidget(groupbox_appearance_);
    groupbox_other_ = new QGroupBox(tr("Other"), tab_other);
    groupbox_other_->setObjectName(QStringLiteral("groupbox_other"));
    auto* other_box = new QVBoxLayout(groupbox_other_);
    checkbox_clear_clipboard_ = addCheckBox(other_box, "checkbox_clear_clipboard", "Clear clipboard at disconnect");
    checkbox_lock_at_disconnect_ = addCheckBox(other_box, "checkbox_lock_at_disconnect", "Lock computer at disconnect");
    checkbox_block_remote_input_ = addCheckBox(other_box, "checkbox_block_remote_input", "Block remote input");
    other->addWidget(groupbox_other_);
    other->addStretch();
    tab_widget_->addTab(tab_other, tr("Other"));
    tab_widget_->setCurrentIndex(0);

    connect(combo_codec_, &QComboBox::currentIndexChanged, this, &DesktopSettingsForm::onCodecChanged);
    connect(slider_compress_ratio_, &QSlider::valueChanged, this,
            &DesktopSettingsForm::onCompressionRatioChanged);
    if (has_inherit_box_)
        connect(checkbox_inherit_config_, &QCheckBox::toggled, this, &DesktopSettingsForm::applyInheritRule);
    else
        checkbox_inherit_config_->hide();
}

void DesktopSettingsForm::applyInheritRule(bool inherit)
{
    groupbox_codec_->setEnabled(!inherit);
    groupbox_features_->setEnabled(!inherit);
    groupbox_appearance_->setEnabled(!inherit);
    groupbox_other_->setEnabled(!inherit);
}

void DesktopSettingsForm::onCodecChanged(int item_index)
{
    const auto encoding = static_cast<proto::desktop::VideoEncoding>(combo_codec_->itemData(item_index).toInt());
    LOG(INFO) << "[ACTION] Video encoding changed:"
              << QString::fromStdString(proto::desktop::VideoEncoding_Name(encoding));
    const bool zstd = encoding == proto::desktop::VIDEO_ENCODING_ZSTD;
    for (QWidget* widget : std::initializer_list<QWidget*> { label_color_depth_, combobox_color_depth_,
                                                             label_compress_ratio_, label_fast_,
                                                             slider_compress_ratio_, label_best_ })
    {
        widget->setEnabled(zstd);
    }
}

void DesktopSettingsForm::onCompressionRatioChanged(int value)
{
    LOG(INFO) << "[ACTION] Compression ratio changed:" << value;
    label_compress_ratio_->setText(tr("Compression ratio: %1").arg(value));
}

void DesktopSettingsForm::read(proto::peer::SessionType type, bool inherit,
                               const proto::desktop::Config& config)
{
    if (has_inherit_box_)
        checkbox_inherit_config_->setChecked(inherit);
    config_ = config;

    combo_codec_->addItem(QStringLiteral("VP9"), proto::desktop::VIDEO_ENCODING_VP9);
    combo_codec_->addItem(QStringLiteral("VP8"), proto::desktop::VIDEO_ENCODING_VP8);
    combo_codec_->addItem(QStringLiteral("ZSTD"), proto::desktop::VIDEO_ENCODING_ZSTD);
    combobox_color_depth_->addItem(tr("True color (32 bit)"), 0);
    combobox_color_depth_->addItem(tr("High color (16 bit)"), 1);
    combobox_color_depth_->addItem(tr("256 colors (8 bit)"), 2);
    combobox_color_depth_->addItem(tr("64 colors (6 bit)"), 3);
    combobox_color_depth_->addItem(tr("8 colors (3 bit)"), 4);

    int codec_index = combo_codec_->findData(static_cast<int>(config_.video_encoding()));
    if (codec_index < 0)
        codec_index = 0;
    combo_codec_->setCurrentIndex(codec_index);
    onCodecChanged(codec_index);

    int depth = 0;
    if (config_.has_pixel_format())
    {
        for (int candidate = 1; candidate <= 4; ++candidate)
        {
            if (samePixelFormat(config_.pixel_format(), pixelFormatOfDepth(candidate)))
            {
                depth = candidate;
                break;
            }
        }
    }
    combobox_color_depth_->setCurrentIndex(depth);

    slider_compress_ratio_->setValue(static_cast<int>(config_.compress_ratio()));
    onCompressionRatioChanged(static_cast<int>(config_.compress_ratio()));

    if (config_.audio_encoding() != 0)
        checkbox_audio_->setChecked(true);

    const uint32_t flags = config_.flags();
    if (type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        checkbox_lock_at_disconnect_->setChecked(flags & proto::desktop::LOCK_AT_DISCONNECT);
        checkbox_block_remote_input_->setChecked(flags & proto::desktop::BLOCK_REMOTE_INPUT);
        checkbox_cursor_shape_->setChecked(flags & proto::desktop::ENABLE_CURSOR_SHAPE);
        checkbox_clipboard_->setChecked(flags & proto::desktop::ENABLE_CLIPBOARD);
        checkbox_clear_clipboard_->setChecked(flags & proto::desktop::CLEAR_CLIPBOARD);
    }
    else
    {
        groupbox_other_->hide();
        checkbox_cursor_shape_->hide();
        checkbox_clipboard_->hide();
    }
    checkbox_cursor_position_->setChecked(flags & proto::desktop::CURSOR_POSITION);
    checkbox_desktop_effects_->setChecked(flags & proto::desktop::DISABLE_EFFECTS);
    checkbox_desktop_wallpaper_->setChecked(flags & proto::desktop::DISABLE_WALLPAPER);
    checkbox_font_smoothing_->setChecked(flags & proto::desktop::DISABLE_FONT_SMOOTHING);
}

bool DesktopSettingsForm::write(proto::peer::SessionType type, proto::desktop::Config* config) const
{
    const auto encoding = static_cast<proto::desktop::VideoEncoding>(combo_codec_->currentData().toInt());
    config->set_video_encoding(encoding);
    if (encoding == proto::desktop::VIDEO_ENCODING_ZSTD)
    {
        *config->mutable_pixel_format() = pixelFormatOfDepth(combobox_color_depth_->currentData().toInt());
        config->set_compress_ratio(static_cast<uint32_t>(slider_compress_ratio_->value()));
    }
    config->set_audio_encoding(checkbox_audio_->isChecked() ? proto::desktop::AUDIO_ENCODING_OPUS
                                                            : proto::desktop::AUDIO_ENCODING_DEFAULT);

    const bool manage = type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    uint32_t flags = 0;
    if (manage)
    {
        // A box inside a disabled group box counts as unchecked.
        setFlag(&flags, proto::desktop::ENABLE_CURSOR_SHAPE,
                checkbox_cursor_shape_->isChecked() && groupbox_features_->isEnabled());
        setFlag(&flags, proto::desktop::ENABLE_CLIPBOARD,
                checkbox_clipboard_->isChecked() && groupbox_features_->isEnabled());
        setFlag(&flags, proto::desktop::BLOCK_REMOTE_INPUT, checkbox_block_remote_input_->isChecked());
        setFlag(&flags, proto::desktop::LOCK_AT_DISCONNECT, checkbox_lock_at_disconnect_->isChecked());
        setFlag(&flags, proto::desktop::CLEAR_CLIPBOARD, checkbox_clear_clipboard_->isChecked());
    }
    setFlag(&flags, proto::desktop::DISABLE_EFFECTS, checkbox_desktop_effects_->isChecked());
    setFlag(&flags, proto::desktop::DISABLE_WALLPAPER, checkbox_desktop_wallpaper_->isChecked());
    setFlag(&flags, proto::desktop::DISABLE_FONT_SMOOTHING, checkbox_font_smoothing_->isChecked());
    setFlag(&flags, proto::desktop::CURSOR_POSITION, checkbox_cursor_position_->isChecked());
    config->set_flags(flags);
    return has_inherit_box_ && checkbox_inherit_config_->isChecked();
}

ComputerGroupDialogDesktop::ComputerGroupDialogDesktop(int type, bool is_root_group, QWidget* parent)
    : ComputerGroupDialogTab(type, is_root_group, parent),
      form_(new DesktopSettingsForm(!is_root_group, this))
{
    fillPage(this, form_);
}

void ComputerGroupDialogDesktop::readConfig(proto::peer::SessionType session_type,
                                            const proto::address_book::ComputerGroupConfig& config)
{
    const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    form_->read(session_type, manage ? config.inherit().desktop_manage() : config.inherit().desktop_view(),
                manage ? config.session_config().desktop_manage() : config.session_config().desktop_view());
}

void ComputerGroupDialogDesktop::writeConfig(proto::peer::SessionType session_type,
                                             proto::address_book::ComputerGroupConfig* config)
{
    const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    auto* session = config->mutable_session_config();
    const bool inherit = form_->write(session_type, manage ? session->mutable_desktop_manage()
                                                           : session->mutable_desktop_view());
    if (manage)
        config->mutable_inherit()->set_desktop_manage(inherit);
    else
        config->mutable_inherit()->set_desktop_view(inherit);
}

ComputerDialogDesktop::ComputerDialogDesktop(int type, QWidget* parent)
    : ComputerDialogTab(type, parent),
      form_(new DesktopSettingsForm(true, this))
{
    fillPage(this, form_);
}

void ComputerDialogDesktop::readConfig(proto::peer::SessionType session_type,
                                       const proto::address_book::Computer& computer)
{
    const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    form_->read(session_type, manage ? computer.inherit().desktop_manage() : computer.inherit().desktop_view(),
                manage ? computer.session_config().desktop_manage() : computer.session_config().desktop_view());
}

void ComputerDialogDesktop::writeConfig(proto::peer::SessionType session_type,
                                        proto::address_book::Computer* computer)
{
    const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    auto* session = computer->mutable_session_config();
    const bool inherit = form_->write(session_type, manage ? session->mutable_desktop_manage()
                                                           : session->mutable_desktop_view());
    if (manage)
        computer->mutable_inherit()->set_desktop_manage(inherit);
    else
        computer->mutable_inherit()->set_desktop_view(inherit);
}

} // namespace console
