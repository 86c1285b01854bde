// A small RFB 3.8 viewer for latency baselines: it connects to a VNC server on 127.0.0.1 (security
// type None), asks for 32-bit pixels and ZRLE (or raw) updates, keeps asking for incremental
// updates as fast as they come, decodes each into its picture, and notes when the first decoded
// update shows the colours it is told to wait for.

#ifndef BENCH_RFB_PROBE_H
#define BENCH_RFB_PROBE_H

#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Points of a picture and the colours they should show; a lossy picture may differ a little.
struct ColourProbe
{
    std::vector<std::pair<QPoint, QRgb>> points;

    // True when every point of |pixels| (0x00RRGGBB, |width| per row) is near its colour.
    bool matches(const uint32_t* pixels, int stride_pixels, const QSize& size) const;
};

class RfbProbe
{
public:
    using Clock = std::chrono::steady_clock;

    RfbProbe() = default;
    ~RfbProbe();

    // Connects, shakes hands and starts reading; false with |error| set when it fails. |raw|
    // asks for raw pixels only instead of ZRLE.
    bool connect(uint16_t port, bool raw, QString* error);
    // True once a whole first picture was decoded (bounded wait).
    bool waitForPicture(int timeout_ms);
    // From now on, the time of the first decoded update that shows |probe| is kept.
    void expect(const ColourProbe& probe);
    std::optional<Clock::time_point> seenAt() const;
    // When the last update with anything in it arrived.
    Clock::time_point lastUpdateAt() const;
    bool failed() const { return failed_; }
    QString error() const;
    QSize size() const { return size_; }

private:
    bool readExact(void* data, size_t size);
    bool sendAll(const void* data, size_t size);
    bool readUpdate();
    bool decodeZrle(int x, int y, int w, int h, const std::vector<uint8_t>& data);
    void run();
    void fail(const QString& error);

    int socket_ = -1;
    QSize size_;
    std::vector<uint32_t> picture_;
    std::vector<uint8_t> inflated_;
    void* zstream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{ false };
    std::atomic<bool> failed_{ false };
    std::atomic<int> updates_{ 0 };

    mutable std::mutex mutex_;
    QString error_;
    std::optional<ColourProbe> probe_;
    std::optional<Clock::time_point> seen_at_;
    Clock::time_point last_update_at_;
};

} // namespace bench

#endif // BENCH_RFB_PROBE_H
