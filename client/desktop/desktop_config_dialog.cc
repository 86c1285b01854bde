#include "client/desktop/desktop_config_dialog.h"

#include "base/codec/video_codecs.h"
#include "base/logging.h"
#include "client/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace client {

namespace {

constexpr int kMinCompressRatio = 1;
constexpr int kMaxCompressRatio = 22;
constexpr int kColorDepthCount = 5;

struct DepthFormat
{
    uint32_t bits_per_pixel;
    uint32_t red_max;
    uint32_t green_max;
    uint32_t blue_max;
    uint32_t red_shift;
    uint32_t green_shift;
    uint32_t blue_shift;
};

constexpr DepthFormat kDepthFormats[kColorDepthCount] = {
    { 32, 255, 255, 255, 16, 8, 0 },
    { 16, 31, 63, 31, 11, 5, 0 },
    { 8, 7, 7, 3, 5, 2, 0 },
    { 8, 3, 3, 3, 4, 2, 0 },
    { 8, 1, 1, 1, 2, 1, 0 },
};

QString trForm(const char* text)
{
    return QCoreApplication::translate("DesktopConfigDialog", text);
}

// Compares as the wire format stores them: 8-bit bits per pixel and shifts, 16-bit maxima.
bool sameFormat(const proto::desktop::PixelFormat& format, const DepthFormat& depth)
{
    return uint8_t(format.bits_per_pixel()) == depth.bits_per_pixel &&
           uint16_t(format.red_max()) == depth.red_max &&
           uint16_t(format.green_max()) == depth.green_max &&
           uint16_t(format.blue_max()) == depth.blue_max &&
           uint8_t(format.red_shift()) == depth.red_shift &&
           uint8_t(format.green_shift()) == depth.green_shift &&
           uint8_t(format.blue_shift()) == depth.blue_shift;
}

QCheckBox* addCheckBox(QGroupBox* group, const char* name, const char* text)
{
    auto* box = new QCheckBox(trForm(text), group);
    box->setObjectName(QString::fromLatin1(name));
    group->layout()->addWidget(box);
    return box;
}

QGroupBox* addGroup(QWidget* parent, QVBoxLayout* layout, const char* name, const char* title)
{
    auto* group = new QGroupBox(trForm(title), parent);
    group->setObjectName(QString::fromLatin1(name));
    new QVBoxLayout(group);
    layout->addWidget(group);
    return group;
}

} // namespace

DesktopConfigDialog::DesktopConfigDialog(proto::peer::SessionType session_type,
                                         const proto::desktop::Config& config,
                                         uint32_t video_encodings, QWidget* parent)
    : QDialog(parent),
      config_(config)
{
    LOG(INFO) << "Ctor";
    buildForm();

    normalizeDesktopConfig(config_);

    for (const base::VideoCodec& codec : base::videoCodecs())
    {
        if (video_encodings & static_cast<uint32_t>(codec.encoding))
            ui_.combo_codec->addItem(QString::fromLatin1(codec.name), int(codec.encoding));
    }

    ui_.combo_chroma->addItem(QStringLiteral("4:2:0"), int(proto::desktop::CHROMA_SUBSAMPLING_420));
    ui_.combo_chroma->addItem(QStringLiteral("4:2:2"), int(proto::desktop::CHROMA_SUBSAMPLING_422));

    ui_.combo_chroma->setCurrentIndex(
        std::max(ui_.combo_chroma->findData(int(config_.chroma_subsampling())), 0));
    const int codec_index =
        std::max(ui_.combo_codec->findData(int(config_.video_encoding())), 0);
    ui_.combo_codec->setCurrentIndex(codec_index);
    onCodecChanged(codec_index);

    const char* const kDepthNames[kColorDepthCount] = {
        "True color (32 bit)", "High color (16 bit)", "256 colors (8 bit)",
        "64 colors (6 bit)", "8 colors (3 bit)"
    };
    int depth_index = 0;
    for (int i = 0; i < kColorDepthCount; ++i)
    {
        ui_.combobox_color_depth->addItem(trForm(kDepthNames[i]), i);
        if (config_.has_pixel_format() && sameFormat(config_.pixel_format(), kDepthFormats[i]) &&
            depth_index == 0)
        {
            depth_index = i;
        }
    }
    ui_.combobox_color_depth->setCurrentIndex(depth_index);

    ui_.slider_compress_ratio->setValue(int(config_.compress_ratio()));
    onCompressionRatioChanged(int(config_.compress_ratio()));

    ui_.checkbox_audio->setChecked(config_.audio_encoding() != 0);

    const uint32_t flags = config_.flags();
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        ui_.checkbox_lock_at_disconnect->setChecked(flags & proto::desktop::LOCK_AT_DISCONNECT);
        ui_.checkbox_block_remote_input->setChecked(flags & proto::desktop::BLOCK_REMOTE_INPUT);
        ui_.checkbox_cursor_shape->setChecked(flags & proto::desktop::ENABLE_CURSOR_SHAPE);
        ui_.checkbox_clipboard->setChecked(flags & proto::desktop::ENABLE_CLIPBOARD);
        ui_.checkbox_clear_clipboard->setChecked(flags & proto::desktop::CLEAR_CLIPBOARD);
    }
    else
    {
        ui_.groupbox_other->hide();
        ui_.checkbox_cursor_shape->hide();
        ui_.checkbox_clipboard->hide();
        ui_.checkbox_clear_clipboard->hide();
    }

    ui_.checkbox_enable_cursor_pos->setChecked(flags & proto::desktop::CURSOR_POSITION);
    ui_.checkbox_desktop_effects->setChecked(flags & proto::desktop::DISABLE_EFFECTS);
    ui_.checkbox_desktop_wallpaper->setChecked(flags & proto::desktop::DISABLE_WALLPAPER);
    ui_.checkbox_font_smoothing->setChecked(flags & proto::desktop::DISABLE_FONT_SMOOTHING);

    connect(ui_.combo_codec, &QComboBox::currentIndexChanged, this,
            &DesktopConfigDialog::onCodecChanged);
    connect(ui_.slider_compress_ratio, &QSlider::valueChanged, this,
            &DesktopConfigDialog::onCompressionRatioChanged);
    connect(ui_.button_box, &QDialogButtonBox::clicked, this,
            &DesktopConfigDialog::onButtonBoxClicked);

    QTimer::singleShot(0, this, [this]() {
        adjustSize();
        setFixedHeight(sizeHint().height());
    });
}

DesktopConfigDialog::~DesktopConfigDialog()
{
    LOG(INFO) << "Dtor";
}

void DesktopConfigDialog::buildForm()
{
    setObjectName(QStringLiteral("DesktopConfigDialog"));
    setWindowTitle(trForm("Session Configuration"));
    resize(284, 567);

    auto* layout = new QVBoxLayout(this);

    ui_.groupbox_codec = addGroup(this, layout, "groupBox_2", "Codec");
    auto* codec_layout = static_cast<QVBoxLayout*>(ui_.groupbox_codec->layout());

    ui_.combo_codec = new QComboBox(ui_.groupbox_codec);
    ui_.combo_codec->setObjectName(QStringLiteral("combo_codec"));
    codec_layout->addWidget(ui_.combo_codec);

    auto* chroma_row = new QHBoxLayout();
    chroma_row->setObjectName(QStringLiteral("horizontalLayout_chroma"));
    ui_.label_chroma = new QLabel(trForm("Chroma subsampling:"), ui_.groupbox_codec);
    ui_.label_chroma->setObjectName(QStringLiteral("label_chroma"));
    ui_.combo_chroma = new QComboBox(ui_.groupbox_codec);
    ui_.combo_chroma->setObjectName(QStringLiteral("combo_chroma"));
    chroma_row->addWidget(ui_.label_chroma);
    chroma_row->addWidget(ui_.combo_chroma);
    codec_layout->addLayout(chroma_row);

    auto* depth_row = new QHBoxLayout();
    depth_row->setObjectName(QStringLiteral("horizontalLayout_2"));
    ui_.label_color_depth = new QLabel(trForm("Color depth:"), ui_.groupbox_codec);
    ui_.label_color_depth->setObjectName(QStringLiteral("label_color_depth"));
    ui_.combobox_color_depth = new QComboBox(ui_.groupbox_codec);
    ui_.combobox_color_depth->setObjectName(QStringLiteral("combobox_color_depth"));
    depth_row->addWidget(ui_.label_color_depth);
    depth_row->addWidget(ui_.combobox_color_depth);
    codec_layout->addLayout(depth_row);

    ui_.label_compress_ratio = new QLabel(QStringLiteral("Compression ratio: 8"), ui_.groupbox_codec);
    ui_.label_compress_ratio->setObjectName(QStringLiteral("label_compress_ratio"));
    codec_layout->addWidget(ui_.label_compress_ratio);

    auto* ratio_row = new QHBoxLayout();
    ratio_row->setObjectName(QStringLiteral("horizontalLayout"));
    ui_.label_fast = new QLabel(trForm("Fast"), ui_.groupbox_codec);
    ui_.label_fast->setObjectName(QStringLiteral("label_fast"));
    ui_.slider_compress_ratio = new QSlider(Qt::Horizontal, ui_.groupbox_codec);
    ui_.slider_compress_ratio->setObjectName(QStringLiteral("slider_compress_ratio"));
    ui_.slider_compress_ratio->setRange(kMinCompressRatio, kMaxCompressRatio);
    ui_.label_best = new QLabel(trForm("Best"), ui_.groupbox_codec);
    ui_.label_best->setObjectName(QStringLiteral("label_best"));
    ratio_row->addWidget(ui_.label_fast);
    ratio_row->addWidget(ui_.slider_compress_ratio);
    ratio_row->addWidget(ui_.label_best);
    codec_layout->addLayout(ratio_row);

    ui_.groupbox_features = addGroup(this, layout, "groupbox_features", "Features");
    ui_.checkbox_audio = addCheckBox(ui_.groupbox_features, "checkbox_audio", "Enable audio");
    ui_.checkbox_clipboard =
        addCheckBox(ui_.groupbox_features, "checkbox_clipboard", "Enable clipboard");
    ui_.checkbox_cursor_shape = addCheckBox(ui_.groupbox_features, "checkbox_cursor_shape",
                                            "Show shape of remote cursor");
    ui_.checkbox_enable_cursor_pos = addCheckBox(
        ui_.groupbox_features, "checkbox_enable_cursor_pos", "Show position of remote cursor");

    ui_.groupbox_appearance = addGroup(this, layout, "groupbox_appearance", "Appearance");
    ui_.checkbox_desktop_effects = addCheckBox(
        ui_.groupbox_appearance, "checkbox_desktop_effects", "Disable desktop effects");
    ui_.checkbox_desktop_wallpaper = addCheckBox(
        ui_.groupbox_appearance, "checkbox_desktop_wallpaper", "Disable desktop wallpaper");
    ui_.checkbox_font_smoothing = addCheckBox(
        ui_.groupbox_appearance, "checkbox_font_smoothing", "Disable font smoothing");

    ui_.groupbox_other = addGroup(this, layout, "groupbox_other", "Other");
    ui_.checkbox_clear_clipboard = addCheckBox(ui_.groupbox_other, "checkbox_clear_clipboard",
                                               "Clear clipboard at disconnect");
    ui_.checkbox_lock_at_disconnect = addCheckBox(
        ui_.groupbox_other, "checkbox_lock_at_disconnect", "Lock computer at disconnect");
    ui_.checkbox_block_remote_input = addCheckBox(
        ui_.groupbox_other, "checkbox_block_remote_input", "Block remote input");

    layout->addStretch();

    ui_.button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                          Qt::Horizontal, this);
    ui_.button_box->setObjectName(QStringLiteral("button_box"));
    if (QPushButton* cancel = ui_.button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));
    connect(ui_.button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_.button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(ui_.button_box);
}

// static
proto::desktop::PixelFormat DesktopConfigDialog::pixelFormatOfDepth(int depth)
{
    const DepthFormat& format = kDepthFormats[(depth >= 0 && depth < kColorDepthCount) ? depth : 0];
    proto::desktop::PixelFormat pixel_format;
    pixel_format.set_bits_per_pixel(format.bits_per_pixel);
    pixel_format.set_red_max(format.red_max);
    pixel_format.set_green_max(format.green_max);
    pixel_format.set_blue_max(format.blue_max);
    pixel_format.set_red_shift(format.red_shift);
    pixel_format.set_green_shift(format.green_shift);
    pixel_format.set_blue_shift(format.blue_shift);
    return pixel_format;
}

void DesktopConfigDialog::enableAudioFeature(bool enable) { ui_.checkbox_audio->setEnabled(enable); }
void DesktopConfigDialog::enableClipboardFeature(bool enable) { ui_.checkbox_clipboard->setEnabled(enable); }
void DesktopConfigDialog::enableCursorShapeFeature(bool enable) { ui_.checkbox_cursor_shape->setEnabled(enable); }
void DesktopConfigDialog::enableCursorPositionFeature(bool enable) { ui_.checkbox_enable_cursor_pos->setEnabled(enable); }
void DesktopConfigDialog::enableDesktopEffectsFeature(bool enable) { ui_.checkbox_desktop_effects->setEnabled(enable); }
void DesktopConfigDialog::enableDesktopWallpaperFeature(bool enable) { ui_.checkbox_desktop_wallpaper->setEnabled(enable); }
void DesktopConfigDialog::enableFontSmoothingFeature(bool enable) { ui_.checkbox_font_smoothing->setEnabled(enable); }
void DesktopConfigDialog::enableClearClipboardFeature(bool enable) { ui_.checkbox_clear_clipboard->setEnabled(enable); }
void DesktopConfigDialog::enableLockAtDisconnectFeature(bool enable) { ui_.checkbox_lock_at_disconnect->setEnabled(enable); }
void DesktopConfigDialog::enableBlockInputFeature(bool enable) { ui_.checkbox_block_remote_input->setEnabled(enable); }

void DesktopConfigDialog::onCodecChanged(int item_index)
{
    const auto encoding = static_cast<proto::desktop::VideoEncoding>(
        ui_.combo_codec->itemData(item_index).toInt());
    LOG(INFO) << "[ACTION] Codec changed:" << proto::desktop::VideoEncoding_Name(encoding);

    const base::VideoCodec* codec = base::findVideoCodec(encoding);
    const bool has_pixel_format = codec && codec->has_pixel_format;
    ui_.label_color_depth->setEnabled(has_pixel_format);
    ui_.combobox_color_depth->setEnabled(has_pixel_format);
    ui_.label_compress_ratio->setEnabled(has_pixel_format);
    ui_.slider_compress_ratio->setEnabled(has_pixel_format);
    ui_.label_fast->setEnabled(has_pixel_format);
    ui_.label_best->setEnabled(has_pixel_format);

    const bool has_chroma = codec && codec->has_chroma;
    ui_.label_chroma->setVisible(has_chroma);
    ui_.combo_chroma->setVisible(has_chroma);
}

void DesktopConfigDialog::onCompressionRatioChanged(int value)
{
    LOG(INFO) << "[ACTION] Compression ratio changed:" << value;
    ui_.label_compress_ratio->setText(tr("Compression ratio: %1").arg(value));
}

void DesktopConfigDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_.button_box->standardButton(button) != QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return;
    }

    LOG(INFO) << "[ACTION] Accepted by user";

    const auto encoding =
        static_cast<proto::desktop::VideoEncoding>(ui_.combo_codec->currentData().toInt());
    config_.set_video_encoding(encoding);
    config_.set_chroma_subsampling(static_cast<proto::desktop::ChromaSubsampling>(
        ui_.combo_chroma->currentData().toInt()));

    const base::VideoCodec* codec = base::findVideoCodec(encoding);
    if (codec && codec->has_pixel_format)
    {
        *config_.mutable_pixel_format() =
            pixelFormatOfDepth(ui_.combobox_color_depth->currentData().toInt());
        config_.set_compress_ratio(uint32_t(ui_.slider_compress_ratio->value()));
    }

    config_.set_audio_encoding(ui_.checkbox_audio->isChecked()
                                   ? proto::desktop::AUDIO_ENCODING_OPUS
                                   : proto::desktop::AUDIO_ENCODING_UNKNOWN);

    uint32_t flags = 0;
    auto add = [&flags](const QCheckBox* box, uint32_t bit, bool needs_enabled) {
        if (box->isChecked() && (!needs_enabled || box->isEnabled()))
            flags |= bit;
    };
    add(ui_.checkbox_cursor_shape, proto::desktop::ENABLE_CURSOR_SHAPE, true);
    add(ui_.checkbox_clipboard, proto::desktop::ENABLE_CLIPBOARD, true);
    add(ui_.checkbox_desktop_effects, proto::desktop::DISABLE_EFFECTS, false);
    add(ui_.checkbox_desktop_wallpaper, proto::desktop::DISABLE_WALLPAPER, false);
    add(ui_.checkbox_font_smoothing, proto::desktop::DISABLE_FONT_SMOOTHING, false);
    add(ui_.checkbox_block_remote_input, proto::desktop::BLOCK_REMOTE_INPUT, false);
    add(ui_.checkbox_lock_at_disconnect, proto::desktop::LOCK_AT_DISCONNECT, false);
    add(ui_.checkbox_enable_cursor_pos, proto::desktop::CURSOR_POSITION, false);
    add(ui_.checkbox_clear_clipboard, proto::desktop::CLEAR_CLIPBOARD, false);
    config_.set_flags(flags);

    // The button box's own accepted() then accepts the dialog.
    Q_EMIT sig_configChanged(config_);
}

} // namespace client
