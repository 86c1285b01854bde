#include "bench/rfb_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

constexpr int kEncodingRaw = 0;
constexpr int kEncodingZrle = 16;
constexpr int kEncodingDesktopSize = -223;
constexpr int kEncodingLastRect = -224;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

void put16(std::vector<uint8_t>* out, uint16_t v)
{
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>* out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

bool near(uint32_t pixel, QRgb expected)
{
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    return std::abs(r - qRed(expected)) < 60 && std::abs(g - qGreen(expected)) < 60 &&
           std::abs(b - qBlue(expected)) < 60;
}

} // namespace

bool ColourProbe::matches(const uint32_t* pixels, int stride_pixels, const QSize& size) const
{
    for (const auto& [point, colour] : points)
    {
        if (point.x() < 0 || point.y() < 0 || point.x() >= size.width() || point.y() >= size.height())
            return false;
        if (!near(pixels[size_t(point.y()) * size_t(stride_pixels) + size_t(point.x())], colour))
            return false;
    }
    return !points.empty();
}

RfbProbe::~RfbProbe()
{
    stop_ = true;
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (socket_ >= 0)
        ::close(socket_);
    if (zstream_)
    {
        inflateEnd(static_cast<z_stream*>(zstream_));
        delete static_cast<z_stream*>(zstream_);
    }
}

void RfbProbe::fail(const QString& error)
{
    std::lock_guard lock(mutex_);
    if (error_.isEmpty())
        error_ = error;
    failed_ = true;
}

QString RfbProbe::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool RfbProbe::readExact(void* data, size_t size)
{
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0)
    {
        if (stop_)
            return false;
        pollfd fd{ socket_, POLLIN, 0 };
        const int ready = ::poll(&fd, 1, 200);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const ssize_t n = ::recv(socket_, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= size_t(n);
    }
    return true;
}

bool RfbProbe::sendAll(const void* data, size_t size)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t n = ::send(socket_, in, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        in += n;
        size -= size_t(n);
    }
    return true;
}

bool RfbProbe::connect(uint16_t port, bool raw, QString* error)
{
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        *error = QStringLiteral("cannot connect to port %1").arg(port);
        return false;
    }
    const int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const int buffer = 4 << 20;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));

    uint8_t version[12];
    if (!readExact(version, sizeof(version)) || std::memcmp(version, "RFB 003.", 8) != 0)
    {
        *error = QStringLiteral("not an RFB server");
        return false;
    }
    if (!sendAll("RFB 003.008\n", 12))
        return false;
    uint8_t count = 0;
    if (!readExact(&count, 1) || count == 0)
    {
        *error = QStringLiteral("the server refused the connection");
        return false;
    }
    std::vector<uint8_t> types(count);
    if (!readExact(types.data(), types.size()) ||
        std::find(types.begin(), types.end(), uint8_t(1)) == types.end())
    {
        *error = QStringLiteral("the server does not offer security type None");
        return false;
    }
    const uint8_t none = 1;
    uint8_t result[4];
    if (!sendAll(&none, 1) || !readExact(result, 4) || be32(result) != 0)
    {
        *error = QStringLiteral("security handshake failed");
        return false;
    }
    const uint8_t shared = 1;
    uint8_t init[24];
    if (!sendAll(&shared, 1) || !readExact(init, sizeof(init)))
    {
        *error = QStringLiteral("no server init");
        return false;
    }
    size_ = QSize(be16(init), be16(init + 2));
    std::vector<uint8_t> name(be32(init + 20));
    if (!readExact(name.data(), name.size()))
        return false;
    picture_.assign(size_t(size_.width()) * size_t(size_.height()), 0);

    std::vector<uint8_t> out;
    // SetPixelFormat: 32 bits, depth 24, little endian, true colour, 8 bits each, red at 16.
    out.insert(out.end(), { 0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 });
    // SetEncodings.
    const std::vector<int> encodings = raw ? std::vector<int>{ kEncodingRaw, kEncodingDesktopSize }
                                           : std::vector<int>{ kEncodingZrle, kEncodingRaw, kEncodingDesktopSize };
    out.insert(out.end(), { 2, 0 });
    put16(&out, uint16_t(encodings.size()));
    for (int encoding : encodings)
        put32(&out, uint32_t(encoding));
    // The viewer's pointer rests in the corner, where the scenes park the X pointer: without any
    // pointer event the server paints its cursor into the picture.
    out.insert(out.end(), { 5, 0 });
    put16(&out, uint16_t(size_.width() - 1));
    put16(&out, uint16_t(size_.height() - 1));
    // A whole first picture.
    out.insert(out.end(), { 3, 0, 0, 0, 0, 0 });
    put16(&out, uint16_t(size_.width()));
    put16(&out, uint16_t(size_.height()));
    if (!sendAll(out.data(), out.size()))
        return false;

    auto* stream = new z_stream{};
    zstream_ = stream;
    inflateInit(stream);
    thread_ = std::thread([this]() { run(); });
    return true;
}

bool RfbProbe::waitForPicture(int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (updates_ == 0 && !failed_ && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return updates_ > 0 && !failed_;
}

void RfbProbe::expect(const ColourProbe& probe)
{
    std::lock_guard lock(mutex_);
    probe_ = probe;
    seen_at_.reset();
}

RfbProbe::Clock::time_point RfbProbe::lastUpdateAt() const
{
    std::lock_guard lock(mutex_);
    return last_update_at_;
}

std::optional<RfbProbe::Clock::time_point> RfbProbe::seenAt() const
{
    std::lock_guard lock(mutex_);
    return seen_at_;
}

void RfbProbe::run()
{
    while (!stop_)
    {
        uint8_t type = 0;
        if (!readExact(&type, 1))
            break;
        if (type == 0)
        {
            if (!readUpdate())
            {
                fail(QStringLiteral("a framebuffer update could not be read"));
                break;
            }
            const auto now = Clock::now();
            {
                std::lock_guard lock(mutex_);
                if (probe_ && !seen_at_ && probe_->matches(picture_.data(), size_.width(), size_))
                    seen_at_ = now;
            }
            ++updates_;
            // The next incremental update of the whole screen.
            std::vector<uint8_t> request{ 3, 1, 0, 0, 0, 0 };
            put16(&request, uint16_t(size_.width()));
            put16(&request, uint16_t(size_.height()));
            if (!sendAll(request.data(), request.size()))
                break;
        }
        else if (type == 1)
        {
            uint8_t header[5];
            if (!readExact(header, 5))
                break;
            std::vector<uint8_t> skip(size_t(be16(header + 3)) * 6);
            if (!readExact(skip.data(), skip.size()))
                break;
        }
        else if (type == 2)
        {
            // Bell.
        }
        else if (type == 3)
        {
            uint8_t header[7];
            if (!readExact(header, 7))
                break;
            std::vector<uint8_t> skip(be32(header + 3));
            if (!readExact(skip.data(), skip.size()))
                break;
        }
        else
        {
            fail(QStringLiteral("unknown server message %1").arg(type));
            break;
        }
    }
    if (!stop_)
        fail(QStringLiteral("the connection ended"));
}

bool RfbProbe::readUpdate()
{
    uint8_t header[3];
    if (!readExact(header, 3))
        return false;
    const int rects = be16(header + 1);
    if (rects > 0)
    {
        std::lock_guard lock(mutex_);
        last_update_at_ = Clock::now();
    }
    for (int i = 0; i < rects; ++i)
    {
        uint8_t r[12];
        if (!readExact(r, 12))
            return false;
        const int x = be16(r), y = be16(r + 2), w = be16(r + 4), h = be16(r + 6);
        const int encoding = int(be32(r + 8));
        if (encoding == kEncodingLastRect)
            break;
        if (encoding == kEncodingDesktopSize)
        {
            size_ = QSize(w, h);
            picture_.assign(size_t(w) * size_t(h), 0);
            continue;
        }
        if (x + w > size_.width() || y + h > size_.height())
            return false;
        if (encoding == kEncodingRaw)
        {
            std::vector<uint32_t> row(static_cast<size_t>(w));
            for (int line = 0; line < h; ++line)
            {
                if (!readExact(row.data(), row.size() * 4))
                    return false;
                std::memcpy(&picture_[size_t(y + line) * size_t(size_.width()) + size_t(x)], row.data(),
                            row.size() * 4);
            }
        }
        else if (encoding == kEncodingZrle)
        {
            uint8_t length[4];
            if (!readExact(length, 4))
                return false;
            std::vector<uint8_t> data(be32(length));
            if (!readExact(data.data(), data.size()) || !decodeZrle(x, y, w, h, data))
                return false;
        }
        else
        {
            return false;
        }
    }
    return true;
}

bool RfbProbe::decodeZrle(int x, int y, int w, int h, const std::vector<uint8_t>& data)
{
    auto* stream = static_cast<z_stream*>(zstream_);
    stream->next_in = const_cast<Bytef*>(data.data());
    stream->avail_in = uInt(data.size());
    inflated_.clear();
    uint8_t chunk[1 << 16];
    do
    {
        stream->next_out = chunk;
        stream->avail_out = sizeof(chunk);
        const int ret = inflate(stream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END)
            return false;
        inflated_.insert(inflated_.end(), chunk, chunk + (sizeof(chunk) - stream->avail_out));
    } while (stream->avail_in > 0 || stream->avail_out == 0);

    const uint8_t* p = inflated_.data();
    const uint8_t* end = p + inflated_.size();
    auto pixel = [](const uint8_t* c) { return uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16); };
    const int stride = size_.width();

    for (int ty = y; ty < y + h; ty += 64)
    {
        const int th = std::min(64, y + h - ty);
        for (int tx = x; tx < x + w; tx += 64)
        {
            const int tw = std::min(64, x + w - tx);
            if (p >= end)
                return false;
            const int sub = *p++;
            uint32_t* tile = &picture_[size_t(ty) * size_t(stride) + size_t(tx)];
            auto put = [&](int index, uint32_t value) {
                tile[size_t(index / tw) * size_t(stride) + size_t(index % tw)] = value;
            };
            if (sub == 0)
            {
                if (end - p < tw * th * 3)
                    return false;
                for (int i = 0; i < tw * th; ++i, p += 3)
                    put(i, pixel(p));
            }
            else if (sub == 1)
            {
                if (end - p < 3)
                    return false;
                const uint32_t value = pixel(p);
                p += 3;
                for (int i = 0; i < tw * th; ++i)
                    put(i, value);
            }
            else if (sub <= 16)
            {
                if (end - p < sub * 3)
                    return false;
                uint32_t palette[16];
                for (int i = 0; i < sub; ++i, p += 3)
                    palette[i] = pixel(p);
                const int bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
                const int row_bytes = (tw * bits + 7) / 8;
                if (end - p < row_bytes * th)
                    return false;
                for (int row = 0; row < th; ++row, p += row_bytes)
                {
                    for (int col = 0; col < tw; ++col)
                    {
                        const int bit = col * bits;
                        const int index = (p[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                        put(row * tw + col, palette[std::min(index, sub - 1)]);
                    }
                }
            }
            else if (sub == 128 || sub >= 130)
            {
                const int palette_size = sub == 128 ? 0 : sub - 128;
                uint32_t palette[128];
                if (end - p < palette_size * 3)
                    return false;
                for (int i = 0; i < palette_size; ++i, p += 3)
                    palette[i] = pixel(p);
                int done = 0;
                while (done < tw * th)
                {
                    uint32_t value = 0;
                    int run = 1;
                    if (palette_size)
                    {
                        if (p >= end)
                            return false;
                        const int b = *p++;
                        value = palette[std::min(b & 127, palette_size - 1)];
                        if (b & 128)
                            run = 0;
                    }
                    else
                    {
                        if (end - p < 3)
                            return false;
                        value = pixel(p);
                        p += 3;
                        run = 0;
                    }
                    if (run == 0)
                    {
                        run = 1;
                        for (;;)
                        {
                            if (p >= end)
                                return false;
                            const int b = *p++;
                            run += b;
                            if (b != 255)
                                break;
                        }
                    }
                    if (done + run > tw * th)
                        return false;
                    for (int i = 0; i < run; ++i)
                        put(done + i, value);
                    done += run;
                }
            }
            else
            {
                return false;
            }
        }
    }
    return true;
}

} // namespace bench
