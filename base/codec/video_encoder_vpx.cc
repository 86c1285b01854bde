#include "base/codec/video_encoder_vpx.h"

#include "base/codec/codec_threads.h"

#include "base/desktop/frame.h"
#include "base/logging.h"

#include <QMutex>
#include <QThread>

#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace base {

namespace {

// libvpx makes a key frame when the codec is created; later ones come only on request, so the
// distance is as large as a session can reasonably run.
constexpr unsigned int kKeyFrameDistance = 10000;
constexpr unsigned long kFrameDuration = 80000;  // Microseconds (the timebase unit).

int align16(int value)
{
    return ((value - 1) & ~15) + 16;
}

// The token block is found among the memory that appeared while a codec was made; two codecs
// made at once on two threads would each see the other's.
QMutex g_codec_creation;

// False, after a logged error, when the codec refused the control |name|.
bool controlSet(vpx_codec_err_t result, const char* name)
{
    if (result == VPX_CODEC_OK)
        return true;
    const std::string text = std::string("vpx_codec_control(") + name + ") failed:";
    LOG(ERROR) << text.c_str() << result;
    return false;
}

} // namespace

void VideoEncoderVPX::CodecDeleter::operator()(vpx_codec_ctx_t* codec) const
{
    // A context whose initialisation failed has no private part; destroy then only reports an
    // error and touches nothing.
    vpx_codec_destroy(codec);
    delete codec;
}

VideoEncoderVPX::VideoEncoderVPX(proto::desktop::VideoEncoding encoding)
    : VideoEncoder(encoding)
{
    buffer_.reserve(0x100000);
    std::memset(&config_, 0, sizeof(config_));
    std::memset(&active_map_, 0, sizeof(active_map_));
}

VideoEncoderVPX::~VideoEncoderVPX() = default;

// static
size_t VideoEncoderVPX::tokenBlockBytes(proto::desktop::VideoEncoding encoding, const QSize& size)
{
    const size_t macroblocks = size_t((size.width() + 15) / 16) * size_t((size.height() + 15) / 16);
    const size_t tokens = (encoding == proto::desktop::VIDEO_ENCODING_VP8) ? 24 * 16 : 16 * 16 * 3 + 4;
    return macroblocks * tokens * 16;
}

vpx_codec_err_t VideoEncoderVPX::initCodec(vpx_codec_iface_t* algo, const QSize& size)
{
    token_block_.reset();
    kept_token_bytes_ = 0;
    vpx_codec_err_t ret;
    {
        QMutexLocker lock(&g_codec_creation);
        const std::vector<MemoryRange> before = anonymousMappings();
        ret = vpx_codec_enc_init(codec_.get(), algo, &config_, 0);
        if (ret == VPX_CODEC_OK && !before.empty())
            token_block_ = findClearedBlock(before, anonymousMappings(), tokenBlockBytes(encoding_, size));
    }
    // Cleared, and so resident, whole; a frame writes the tokens of its changed blocks only.
    // Here only zero pages are given back. (Giving them back after every frame would save a few
    // megabytes more of a scroll's peak, but the pages a frame writes would then fault in again
    // each time: a third longer per frame. After a whole picture or a sharpening pass, which
    // write the most, what the stream's frames wrote before them stays.)
    releaseTokenPages(0);
    return ret;
}

// static
int VideoEncoderVPX::vp8ThreadCount(int hardware_threads, int idle_processors)
{
    return boundedThreadCount((hardware_threads + 1) / 2, idle_processors);
}

// static
int VideoEncoderVPX::vp8EncoderThreadCount(const QSize& size, int hardware_threads,
                                           int idle_processors)
{
    if (qint64(size.width()) * size.height() <= kVp8SingleThreadArea)
        return 1;
    return vp8ThreadCount(hardware_threads, idle_processors);
}

bool VideoEncoderVPX::encode(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    fillPacketInfo(frame, packet);

    bool full = key_frame_required_;

    if (packet->has_format())
    {
        const QSize size = frame->size();

        createImage(size);
        createActiveMap(size);

        if (!createCodec(size))
        {
            LOG(ERROR) << (encoding_ == proto::desktop::VIDEO_ENCODING_VP8
                           ? "Unable to create VP8 codec" : "Unable to create VP9 codec");
            // Forget the size so that the next frame announces it again and retries creation.
            resetCodec();
            return false;
        }

        full = true;
        stream_min_quantizer_ = config_.rc_min_quantizer;
        stream_max_quantizer_ = config_.rc_max_quantizer;
    }

    if (!codec_ || !image_)
    {
        LOG(ERROR) << "Codec is not initialized";
        return false;
    }

    prepareImageAndActiveMap(full, frame, packet);

    if (!refining_)
    {
        bool set;
        if (full)
            set = setStreamQuantizerRange(kMinQuantizer, kMaxQuantizer);
        else if (isLargeChange(frame->constUpdatedRegion()))
            set = setStreamQuantizerRange(kMinQuantizer, coarseMaxQuantizer(encoding_));
        else
            set = setStreamQuantizerRange(smallChangeMinQuantizer(encoding_), kMaxQuantizer);
        if (!set)
            return false;
    }

    if (encoding_ == proto::desktop::VIDEO_ENCODING_VP8 && !setVp8TokenPartitions())
        return false;

    // The first frame of a movement is what a person waits for. A small change codes few
    // blocks, in about the same time at either speed; the frames of a movement that goes on
    // follow the capture's pace; a sharpening pass is waited for by no one: they take the slower
    // speed, which spends fewer bytes.
    const bool large = !full && !refining_ && isLargeChange(frame->constUpdatedRegion());
    if (encoding_ == proto::desktop::VIDEO_ENCODING_VP9 &&
        !setSpeed((!refining_ && (full || (large && !moving_))) ? kVp9MovingSpeed : kVp9Speed))
    {
        return false;
    }
    moving_ = large;

    // A whole picture and a pass write far more tokens than the changes that follow them; the
    // pages those changes wrote before are what is kept when the rest is given back.
    const bool releases = full || refining_;
    const size_t stream_tokens = releases ? residentTokenPrefix() : 0;

    vpx_codec_err_t ret = vpx_codec_control(codec_.get(), VP8E_SET_ACTIVEMAP, &active_map_);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_ACTIVEMAP) failed:" << ret;
        return false;
    }

    buffer_.resize(buffer_.capacity());

    vpx_fixed_buf_t output_buffer;
    output_buffer.buf = buffer_.data();
    output_buffer.sz = buffer_.size();

    ret = vpx_codec_set_cx_data_buf(codec_.get(), &output_buffer, 0, 0);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_set_cx_data_buf failed:" << ret;
        return false;
    }

    ret = vpx_codec_encode(codec_.get(), image_.get(), 0, kFrameDuration, 0, VPX_DL_REALTIME);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_encode failed:" << ret;
        return false;
    }

    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(codec_.get(), &iter))
    {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;

        const size_t size = pkt->data.frame.sz;
        const char* data = static_cast<const char*>(pkt->data.frame.buf);

        // libvpx usually writes straight into our buffer; it hands out its own memory only when
        // the frame did not fit.
        if (data != buffer_.data())
        {
            if (buffer_.size() < size)
                buffer_.resize(size);
            std::memcpy(buffer_.data(), data, size);
        }

        packet->set_data(buffer_.data(), size);
        break;
    }

    key_frame_required_ = false;
    if (releases)
        releaseTokenPages(stream_tokens);
    return true;
}

void VideoEncoderVPX::releaseTokenPages(size_t keep)
{
    // The tokens are written and packed within one frame: between frames the block's contents
    // are not used.
    if (!token_block_)
        return;
    MemoryRange tail = *token_block_;
    tail.begin = std::min(tail.end, tail.begin + keep);
    kept_token_bytes_ = size_t(tail.begin - token_block_->begin);
    releaseBlockPages(tail);
}

size_t VideoEncoderVPX::residentTokenPrefix() const
{
    if (!token_block_)
        return 0;
    const std::vector<bool> resident = residentPages(*token_block_);
    const auto first_absent = std::find(resident.begin(), resident.end(), false);
    return size_t(first_absent - resident.begin()) * size_t(::sysconf(_SC_PAGESIZE));
}

bool VideoEncoderVPX::setSpeed(int speed)
{
    if (speed == speed_)
        return true;
    const vpx_codec_err_t ret = vpx_codec_control(codec_.get(), VP8E_SET_CPUUSED, speed);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_CPUUSED) failed:" << ret;
        return false;
    }
    speed_ = speed;
    return true;
}

bool VideoEncoderVPX::encodeRefinement(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!codec_ || frame->size() != last_size_)
        return false;

    // The rate control is bypassed for this one frame: a fixed quantizer.
    if (!setQuantizerRange(kRefinementQuantizer, kRefinementQuantizer))
    {
        LOG(ERROR) << "vpx_codec_enc_config_set failed for a refinement";
        return false;
    }
    // A pass at a fine quantizer codes more tokens than any frame of the stream, and a still
    // screen follows it: encode() gives its tokens' pages back.
    refining_ = true;
    const bool encoded = encode(frame, packet);
    refining_ = false;
    if (!setStreamQuantizerRange(stream_min_quantizer_, stream_max_quantizer_))
    {
        LOG(ERROR) << "vpx_codec_enc_config_set failed after a refinement";
        resetCodec();
        return false;
    }
    return encoded;
}

int VideoEncoderVPX::lastQuantizer() const
{
    int quantizer = -1;
    if (!codec_ || vpx_codec_control(codec_.get(), VP8E_GET_LAST_QUANTIZER_64, &quantizer) !=
        VPX_CODEC_OK)
    {
        return -1;
    }
    return quantizer;
}

// static
bool VideoEncoderVPX::isLargeChange(const QRegion& region)
{
    return regionArea(region) >= kCoarseMinArea;
}

bool VideoEncoderVPX::setQuantizerRange(unsigned int min_quantizer, unsigned int max_quantizer)
{
    if (config_.rc_min_quantizer == min_quantizer && config_.rc_max_quantizer == max_quantizer)
        return true;
    vpx_codec_enc_cfg_t config = config_;
    config.rc_min_quantizer = min_quantizer;
    config.rc_max_quantizer = max_quantizer;
    if (vpx_codec_enc_config_set(codec_.get(), &config) != VPX_CODEC_OK)
        return false;
    config_ = config;
    return true;
}

bool VideoEncoderVPX::setStreamQuantizerRange(unsigned int min_quantizer,
                                              unsigned int max_quantizer)
{
    if (!setQuantizerRange(min_quantizer, max_quantizer))
    {
        LOG(ERROR) << "vpx_codec_enc_config_set failed for the quantizer range";
        return false;
    }
    stream_min_quantizer_ = min_quantizer;
    stream_max_quantizer_ = max_quantizer;
    return true;
}

bool VideoEncoderVPX::setVp8TokenPartitions()
{
    // Eight partitions let the client's decoder share a large change among its threads, but
    // each costs three bytes of size in every frame. A small change (a blinking cursor, a few
    // typed letters) is decoded in no time on one thread, and on a still screen those bytes
    // are a tenth of what it sends.
    const qsizetype active = active_map_data_.count(char(1));
    const vp8e_token_partitions wanted = (active <= kVp8SinglePartitionBlocks)
        ? VP8_ONE_TOKENPARTITION : VP8_EIGHT_TOKENPARTITION;
    if (wanted == token_partitions_)
        return true;

    const vpx_codec_err_t ret =
        vpx_codec_control(codec_.get(), VP8E_SET_TOKEN_PARTITIONS, int(wanted));
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_control(VP8E_SET_TOKEN_PARTITIONS) failed:" << ret;
        return false;
    }
    token_partitions_ = wanted;
    return true;
}

void VideoEncoderVPX::createImage(const QSize& size)
{
    const int width = size.width();
    const int height = size.height();

    const int y_stride = align16(width);
    const int rows = align16(height);
    const int uv_stride = align16(y_stride / 2);
    const int uv_size = (rows / 2) * uv_stride;

    image_buffer_.fill(char(128), qsizetype(rows) * y_stride + 2 * qsizetype(uv_size));

    auto image = std::make_unique<vpx_image_t>();
    std::memset(image.get(), 0, sizeof(vpx_image_t));

    image->fmt = VPX_IMG_FMT_YV12;
    image->w = unsigned(width);
    image->h = unsigned(height);
    image->d_w = unsigned(width);
    image->d_h = unsigned(height);
    image->bit_depth = 8;
    image->bps = 12;
    image->x_chroma_shift = 1;
    image->y_chroma_shift = 1;

    uint8_t* data = reinterpret_cast<uint8_t*>(image_buffer_.data());
    image->planes[VPX_PLANE_Y] = data;
    image->planes[VPX_PLANE_U] = data + qsizetype(rows) * y_stride;
    image->planes[VPX_PLANE_V] = data + qsizetype(rows) * y_stride + uv_size;
    image->stride[VPX_PLANE_Y] = y_stride;
    image->stride[VPX_PLANE_U] = uv_stride;
    image->stride[VPX_PLANE_V] = uv_stride;

    image_ = std::move(image);
}

void VideoEncoderVPX::createActiveMap(const QSize& size)
{
    active_map_.cols = unsigned((size.width() + 15) / 16);
    active_map_.rows = unsigned((size.height() + 15) / 16);

    active_map_data_.fill(0, qsizetype(active_map_.cols) * active_map_.rows);
    active_map_.active_map = reinterpret_cast<unsigned char*>(active_map_data_.data());
}

bool VideoEncoderVPX::createCodec(const QSize& size)
{
    const bool vp8 = encoding_ == proto::desktop::VIDEO_ENCODING_VP8;
    codec_.reset(new vpx_codec_ctx_t());

    vpx_codec_iface_t* algo = vp8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();

    vpx_codec_err_t ret = vpx_codec_enc_config_default(algo, &config_, 0);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_enc_config_default failed:" << ret;
        return false;
    }

    config_.g_timebase.num = 1;
    config_.g_timebase.den = 1000000;

    config_.g_w = unsigned(size.width());
    config_.g_h = unsigned(size.height());
    config_.g_pass = VPX_RC_ONE_PASS;
    config_.g_lag_in_frames = 0;

    config_.kf_min_dist = kKeyFrameDistance;
    config_.kf_max_dist = kKeyFrameDistance;

    config_.rc_dropframe_thresh = 0;
    config_.rc_end_usage = VPX_VBR;
    config_.rc_undershoot_pct = 100;
    config_.rc_overshoot_pct = 15;

    // Every VP9 thread holds its own coding state (about 6 MB at 1920 × 1080); threads that
    // cannot run at once only add that.
    config_.g_threads = vp8
        ? unsigned(vp8EncoderThreadCount(size, QThread::idealThreadCount(), idleProcessorCount()))
        : unsigned(boundedThreadCount((QThread::idealThreadCount() + 1) / 2,
                                      idleProcessorCount()));

    config_.g_profile = vp8 ? 2 : 0;
    config_.rc_min_quantizer = kMinQuantizer;
    config_.rc_max_quantizer = kMaxQuantizer;
    config_.rc_target_bitrate = 1000;

    ret = initCodec(algo, size);
    if (ret != VPX_CODEC_OK)
    {
        LOG(ERROR) << "vpx_codec_enc_init failed:" << ret;
        return false;
    }

    speed_ = 0;
    if (!setSpeed(vp8 ? 16 : kVp9Speed))
        return false;

    if (vp8)
    {
        // Eight partitions whatever the thread count here: they cost the encoder nothing and
        // let the client's decoder share the work among its own threads (small changes get
        // one, see setVp8TokenPartitions()).
        if (!controlSet(vpx_codec_control(codec_.get(), VP8E_SET_SCREEN_CONTENT_MODE, 1),
                        "VP8E_SET_SCREEN_CONTENT_MODE") ||
            !controlSet(vpx_codec_control(codec_.get(), VP8E_SET_NOISE_SENSITIVITY, 0),
                        "VP8E_SET_NOISE_SENSITIVITY") ||
            !controlSet(vpx_codec_control(codec_.get(), VP8E_SET_TOKEN_PARTITIONS,
                                          VP8_EIGHT_TOKENPARTITION),
                        "VP8E_SET_TOKEN_PARTITIONS"))
        {
            return false;
        }
        token_partitions_ = VP8_EIGHT_TOKENPARTITION;
    }
    else
    {
        // Aq mode 3: cyclic refresh.
        if (!controlSet(vpx_codec_control(codec_.get(), VP9E_SET_TUNE_CONTENT,
                                          VP9E_CONTENT_SCREEN),
                        "VP9E_SET_TUNE_CONTENT") ||
            !controlSet(vpx_codec_control(codec_.get(), VP9E_SET_NOISE_SENSITIVITY, 0),
                        "VP9E_SET_NOISE_SENSITIVITY") ||
            !controlSet(vpx_codec_control(codec_.get(), VP9E_SET_AQ_MODE, 3),
                        "VP9E_SET_AQ_MODE"))
        {
            return false;
        }
    }

    return true;
}

void VideoEncoderVPX::prepareImageAndActiveMap(bool full, const Frame* frame,
                                               proto::desktop::VideoPacket* packet)
{
    const QRect image_rect(0, 0, int(image_->d_w), int(image_->d_h));
    QRegion region;

    if (full)
    {
        region = image_rect;
    }
    else
    {
        // VP9 reaches further across block edges when predicting, so it needs a wider margin
        // of converted pixels around each change.
        const int padding = (encoding_ == proto::desktop::VIDEO_ENCODING_VP9) ? 8 : 3;

        for (const QRect& rect : frame->constUpdatedRegion())
        {
            const int left = (rect.left() - padding) & ~1;
            const int top = (rect.top() - padding) & ~1;
            const int right = (rect.right() + padding + 1) | 1;
            const int bottom = (rect.bottom() + padding + 1) | 1;

            region += QRect(QPoint(left, top), QPoint(right, bottom));
        }

        region &= image_rect;
    }

    active_map_data_.fill(0);

    const int bytes_per_pixel = frame->format().bytes_per_pixel;
    const int y_stride = image_->stride[VPX_PLANE_Y];
    const int uv_stride = image_->stride[VPX_PLANE_U];
    uint8_t* y_data = image_->planes[VPX_PLANE_Y];
    uint8_t* u_data = image_->planes[VPX_PLANE_U];
    uint8_t* v_data = image_->planes[VPX_PLANE_V];
    uint8_t* map = active_map_.active_map;

    for (const QRect& rect : region)
    {
        const int x = rect.x();
        const int y = rect.y();
        const int y_offset = y_stride * y + x;
        const int uv_offset = (uv_stride * y) / 2 + x / 2;

        libyuv::ARGBToI420(frame->frameData() + x * bytes_per_pixel + y * frame->stride(),
                           frame->stride(),
                           y_data + y_offset, y_stride,
                           u_data + uv_offset, uv_stride,
                           v_data + uv_offset, uv_stride,
                           rect.width(), rect.height());

        for (int row = y / 16; row <= rect.bottom() / 16; ++row)
        {
            for (int column = x / 16; column <= rect.right() / 16; ++column)
                map[row * int(active_map_.cols) + column] = 1;
        }

        proto::desktop::Rect* dirty_rect = packet->add_dirty_rect();
        dirty_rect->set_x(x);
        dirty_rect->set_y(y);
        dirty_rect->set_width(rect.width());
        dirty_rect->set_height(rect.height());
    }
}

void VideoEncoderVPX::resetCodec()
{
    token_block_.reset();
    codec_.reset();
    image_.reset();
    last_size_ = QSize(-1, -1);
}

} // namespace base
