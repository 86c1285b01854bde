#include "base/codec/video_codecs.h"
#include "client/client_settings.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/record_settings_dialog.h"
#include "client/desktop/statistics_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace client {
namespace {

constexpr auto kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr auto kView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;

proto::desktop::PixelFormat format(uint32_t bpp, uint32_t rmax, uint32_t gmax, uint32_t bmax,
                                   uint32_t rshift, uint32_t gshift, uint32_t bshift)
{
    proto::desktop::PixelFormat f;
    f.set_bits_per_pixel(bpp);
    f.set_red_max(rmax);
    f.set_green_max(gmax);
    f.set_blue_max(bmax);
    f.set_red_shift(rshift);
    f.set_green_shift(gshift);
    f.set_blue_shift(bshift);
    return f;
}

QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// Presses OK and returns the emitted configuration.
std::optional<proto::desktop::Config> pressOk(DesktopConfigDialog& dialog)
{
    QSignalSpy changed(&dialog, &DesktopConfigDialog::sig_configChanged);
    dialog.form().button_box->button(QDialogButtonBox::Ok)->click();
    if (changed.count() != 1)
        return std::nullopt;
    return changed.at(0).at(0).value<proto::desktop::Config>();
}

TEST(DesktopConfigDialogTest, OpensOnTheGivenConfiguration)
{
    struct Case
    {
        const char* name;
        uint32_t mask;
        proto::desktop::VideoEncoding encoding;
        proto::desktop::PixelFormat pixel_format;
        uint32_t compress_ratio;
        QStringList codecs;
        QString codec;
        bool chroma_shown;
        bool zstd_controls_enabled;
        QString depth;
        int slider;
        QString ratio_label;
    };
    const proto::desktop::PixelFormat kRgb565 = format(16, 31, 63, 31, 11, 5, 0);
    const Case cases[] = {
        { "VP9 and ZSTD allowed, H.264 configured",
          proto::desktop::VIDEO_ENCODING_VP9 | proto::desktop::VIDEO_ENCODING_ZSTD, proto::desktop::VIDEO_ENCODING_H264,
          kRgb565, 5, { "VP9", "ZSTD" }, "VP9", false, false, "High color (16 bit)", 5,
          "Compression ratio: 5" },
        { "all codecs, H.265", base::supportedVideoEncodings(), proto::desktop::VIDEO_ENCODING_H265,
          format(8, 7, 7, 3, 5, 2, 0), 22, { "VP9", "VP8", "ZSTD", "H.265", "H.264" }, "H.265",
          true, false, "256 colors (8 bit)", 22, "Compression ratio: 22" },
        { "ZSTD with ratio 0 and a near-RGB565 format", base::supportedVideoEncodings(), proto::desktop::VIDEO_ENCODING_ZSTD,
          format(16, 31, 31, 31, 11, 5, 0), 0, { "VP9", "VP8", "ZSTD", "H.265", "H.264" },
          "ZSTD", false, true, "True color (32 bit)", 8, "Compression ratio: 8" },
        { "ratio above the range", proto::desktop::VIDEO_ENCODING_ZSTD, proto::desktop::VIDEO_ENCODING_ZSTD,
          format(8, 1, 1, 1, 2, 1, 0), 23, { "ZSTD" }, "ZSTD", false, true, "8 colors (3 bit)",
          8, "Compression ratio: 8" },
        { "no codec allowed", 0, proto::desktop::VIDEO_ENCODING_VP8, kRgb565, 8, {}, QString(),
          false, false, "High color (16 bit)", 8, "Compression ratio: 8" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        proto::desktop::Config config;
        config.set_video_encoding(c.encoding);
        *config.mutable_pixel_format() = c.pixel_format;
        config.set_compress_ratio(c.compress_ratio);

        DesktopConfigDialog dialog(kManage, config, c.mask);
        const DesktopConfigDialog::Form& form = dialog.form();
        EXPECT_EQ(itemTexts(form.combo_codec), c.codecs);
        EXPECT_EQ(form.combo_codec->currentText(), c.codec);
        EXPECT_EQ(form.combo_chroma->isVisibleTo(&dialog), c.chroma_shown);
        EXPECT_EQ(form.label_chroma->isVisibleTo(&dialog), c.chroma_shown);
        EXPECT_EQ(form.combobox_color_depth->isEnabled(), c.zstd_controls_enabled);
        EXPECT_EQ(form.slider_compress_ratio->isEnabled(), c.zstd_controls_enabled);
        EXPECT_EQ(form.label_fast->isEnabled(), c.zstd_controls_enabled);
        EXPECT_EQ(form.combobox_color_depth->currentText(), c.depth);
        EXPECT_EQ(form.slider_compress_ratio->value(), c.slider);
        EXPECT_EQ(form.label_compress_ratio->text(), c.ratio_label);
    }
}

TEST(DesktopConfigDialogTest, OkRebuildsTheConfigurationFromTheForm)
{
    proto::desktop::Config config;
    config.set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    *config.mutable_pixel_format() = format(16, 31, 63, 31, 11, 5, 0);
    config.set_compress_ratio(5);
    config.set_audio_encoding(proto::desktop::AUDIO_ENCODING_RAW);
    config.set_chroma_subsampling(proto::desktop::CHROMA_SUBSAMPLING_422);
    config.set_flags(0x1FF | 0x10000);

    struct Case
    {
        const char* name;
        proto::peer::SessionType session_type;
        QString codec;
        int depth;
        int ratio;
        bool audio;
        bool clipboard_enabled;
        proto::desktop::VideoEncoding encoding;
        proto::desktop::PixelFormat pixel_format;
        uint32_t compress_ratio;
        proto::desktop::AudioEncoding audio_encoding;
        uint32_t flags;
    };
    const Case cases[] = {
        { "manage, H.264 keeps the zstd settings", kManage, "H.264", 3, 20, true, true,
          proto::desktop::VIDEO_ENCODING_H264, format(16, 31, 63, 31, 11, 5, 0), 5,
          proto::desktop::AUDIO_ENCODING_OPUS, 0x1FF },
        { "manage, ZSTD takes depth and ratio", kManage, "ZSTD", 3, 20, false, true,
          proto::desktop::VIDEO_ENCODING_ZSTD, format(8, 3, 3, 3, 4, 2, 0), 20,
          proto::desktop::AUDIO_ENCODING_UNKNOWN, 0x1FF },
        { "manage, a disabled clipboard box does not count", kManage, "VP8", 0, 8, true, false,
          proto::desktop::VIDEO_ENCODING_VP8, format(16, 31, 63, 31, 11, 5, 0), 5,
          proto::desktop::AUDIO_ENCODING_OPUS, 0x1FF & ~uint32_t(proto::desktop::ENABLE_CLIPBOARD) },
        { "view drops the manage-only flags", kView, "VP9", 0, 8, true, true,
          proto::desktop::VIDEO_ENCODING_VP9, format(16, 31, 63, 31, 11, 5, 0), 5,
          proto::desktop::AUDIO_ENCODING_OPUS,
          proto::desktop::DISABLE_EFFECTS | proto::desktop::DISABLE_WALLPAPER |
              proto::desktop::DISABLE_FONT_SMOOTHING | proto::desktop::CURSOR_POSITION },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DesktopConfigDialog dialog(c.session_type, config, base::supportedVideoEncodings());
        const DesktopConfigDialog::Form& form = dialog.form();

        EXPECT_TRUE(form.checkbox_audio->isChecked());
        EXPECT_EQ(form.groupbox_other->isVisibleTo(&dialog), c.session_type == kManage);

        form.combo_codec->setCurrentIndex(form.combo_codec->findText(c.codec));
        form.combobox_color_depth->setCurrentIndex(c.depth);
        form.slider_compress_ratio->setValue(c.ratio);
        form.checkbox_audio->setChecked(c.audio);
        dialog.enableClipboardFeature(c.clipboard_enabled);

        std::optional<proto::desktop::Config> result = pressOk(dialog);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->video_encoding(), c.encoding);
        EXPECT_EQ(result->pixel_format().SerializeAsString(), c.pixel_format.SerializeAsString());
        EXPECT_EQ(result->compress_ratio(), c.compress_ratio);
        EXPECT_EQ(result->audio_encoding(), c.audio_encoding);
        EXPECT_EQ(result->chroma_subsampling(), proto::desktop::CHROMA_SUBSAMPLING_422);
        EXPECT_EQ(result->flags(), c.flags);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(DesktopConfigDialogTest, CancelEmitsNothing)
{
    DesktopConfigDialog dialog(kManage, proto::desktop::Config(), base::supportedVideoEncodings());
    QSignalSpy changed(&dialog, &DesktopConfigDialog::sig_configChanged);
    dialog.form().button_box->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(StatisticsDialogTest, FormatsEveryRow)
{
    struct SizeCase
    {
        int64_t value;
        const char* size;
        const char* speed;
    };
    const SizeCase sizes[] = {
        { 0, "0 B", "0 B/s" },
        { 500, "500 B", "500 B/s" },
        { 1023, "1023 B", "1023 B/s" },
        { 1024, "1 kB", "1 kB/s" },
        { 1536, "1.5 kB", "1.5 kB/s" },
        { 1048576, "1 MB", "1 MB/s" },
        { 123456789, "117.7 MB", "117.7 MB/s" },
        { 1073741824LL * 3, "3 GB", "3 GB/s" },
        { 1099511627776LL * 2 + 1099511627776LL / 2, "2.5 TB", "2.5 TB/s" },
    };
    for (const SizeCase& c : sizes)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(StatisticsDialog::sizeToString(c.value), c.size);
        EXPECT_EQ(StatisticsDialog::speedToString(c.value), c.speed);
    }

    struct MetricsCase
    {
        int64_t duration;
        int32_t send_mouse;
        int32_t drop_mouse;
        int32_t capturer;
        const char* duration_text;
        const char* drop_text;
        const char* capturer_text;
    };
    const MetricsCase cases[] = {
        { 3725, 20, 5, 3, "01:02:05", "5 (20 %)", "WIN_DXGI" },
        { 86400, 0, 0, 9, "00:00:00", "0 (0 %)", "UNKNOWN" },
        { 59, 1, 3, 4, "00:00:59", "3 (75 %)", "LINUX_X11" },
    };
    for (const MetricsCase& c : cases)
    {
        SCOPED_TRACE(c.duration);
        ClientDesktop::Metrics metrics;
        metrics.duration = std::chrono::seconds(c.duration);
        metrics.send_mouse = c.send_mouse;
        metrics.drop_mouse = c.drop_mouse;
        metrics.video_capturer = c.capturer;
        metrics.video_pause_count = 2;
        metrics.video_resume_count = 1;
        metrics.total_rx = 1536;

        StatisticsDialog dialog;
        dialog.setMetrics(metrics);
        QTreeWidget* tree = dialog.tree();
        ASSERT_EQ(tree->topLevelItemCount(), 27);
        EXPECT_EQ(tree->topLevelItem(0)->text(1), c.duration_text);
        EXPECT_EQ(tree->topLevelItem(1)->text(1), "1.5 kB");
        EXPECT_EQ(tree->topLevelItem(6)->text(1), "2 / 1");
        EXPECT_EQ(tree->topLevelItem(15)->text(1), c.capturer_text);
        EXPECT_EQ(tree->topLevelItem(18)->text(0), "Drop Mouse Event");
        EXPECT_EQ(tree->topLevelItem(18)->text(1), c.drop_text);
        EXPECT_EQ(tree->topLevelItem(26)->text(0), "Cursor Pos Count");
    }
}

TEST(StatisticsDialogTest, AsksForMetricsEverySecond)
{
    StatisticsDialog dialog;
    QSignalSpy required(&dialog, &StatisticsDialog::sig_metricsRequired);
    EXPECT_TRUE(required.wait(StatisticsDialog::kRefreshIntervalMs * 3));
}

TEST(RecordSettingsDialogTest, WritesOnlyOnOk)
{
    {
        ClientSettings settings;
        settings.setRecordSessions(false);
        settings.setRecordingPath("/old/path");
    }

    RecordSettingsDialog::setDirectoryChooserForTesting(
        [](QWidget*, const QString&, const QString& start) {
            return start == "/old/path" ? QString("/picked") : QString();
        });

    {
        RecordSettingsDialog dialog;
        EXPECT_EQ(dialog.dirEdit()->text(), "/old/path");
        dialog.selectDirButton()->click();
        EXPECT_EQ(dialog.dirEdit()->text(), "/picked");
        // The chooser cancelled: the field keeps its text.
        dialog.selectDirButton()->click();
        EXPECT_EQ(dialog.dirEdit()->text(), "/picked");
        dialog.autostartBox()->setChecked(true);
        dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click();
    }
    EXPECT_FALSE(ClientSettings().recordSessions());
    EXPECT_EQ(ClientSettings().recordingPath(), "/old/path");

    {
        RecordSettingsDialog dialog;
        dialog.dirEdit()->setText("typed/Path with Spaces");
        dialog.autostartBox()->setChecked(true);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(ClientSettings().recordSessions());
    EXPECT_EQ(ClientSettings().recordingPath(), "typed/Path with Spaces");

    RecordSettingsDialog::setDirectoryChooserForTesting(nullptr);
}

} // namespace
} // namespace client
