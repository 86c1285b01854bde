// The virtual files that a peer's clipboard file list stands for, as objects that paste
// targets query: a FileObject describes the list (the file group descriptor) and hands out one
// FileStream per file's contents; a FormatEnumerator lists the two formats it offers. All three
// are reference-counted (atomically): a new object starts with one reference that belongs to
// its creator, and the last release destroys it. Results use the component object model's
// codes, which paste targets branch on.
//
// Nothing fetches a file's bytes from the peer, so a handed-out stream delivers nothing until it
// is ended. The X11 clipboard therefore never offers these objects: a paste would wait forever.
//
// Threading: reference counts and streams may be used from any thread; an object's other calls
// come from the clipboard's thread.

#ifndef COMMON_FILE_OBJECT_H
#define COMMON_FILE_OBJECT_H

#include "proto/desktop.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace common {

using ComResult = uint32_t;
inline constexpr ComResult kComOk = 0;
inline constexpr ComResult kComFalse = 1;
inline constexpr ComResult kComNotImplemented = 0x80004001;
inline constexpr ComResult kComInvalidLindex = 0x80040068;
inline constexpr ComResult kComInvalidFormat = 0x80040064;
inline constexpr ComResult kComInvalidFunction = 0x80030001;
inline constexpr ComResult kComAccessDenied = 0x80030005;

// The ids of the two clipboard formats, registered once per process.
uint16_t fileGroupDescriptorFormat();
uint16_t fileContentsFormat();

class RefCounted
{
public:
    void addRef() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Returns the references left; the object is gone when it returns 0.
    long release();

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<long> count_{1};
};

class FileStream final : public RefCounted
{
public:
    FileStream() = default;

    // Copies up to |count| bytes into |buffer|, waiting for them while the stream is open.
    // kComOk when |count| bytes were delivered; kComFalse when the stream ended first (with
    // the bytes delivered so far in |read_count|) or for a request of 0 bytes.
    ComResult read(void* buffer, uint32_t count, uint32_t* read_count);
    ComResult write(const void* buffer, uint32_t count, uint32_t* written);
    ComResult seek();

    // Bytes of the file's contents, as they arrive.
    void append(const QByteArray& data);
    // No more bytes: a waiting read returns.
    void end();
    // Bytes received and not yet read.
    qsizetype pendingBytes();

private:
    ~FileStream() final = default;

    std::mutex mutex_;
    std::condition_variable data_ready_;
    QByteArray buffer_;
    bool ended_ = false;
};

class FormatEnumerator final : public RefCounted
{
public:
    struct Entry
    {
        uint16_t format = 0;
        bool stream = false;  // handed out as a stream, else as a memory block
        bool operator==(const Entry& other) const = default;
    };

    explicit FormatEnumerator(std::shared_ptr<const QList<Entry>> entries, int64_t position = 0);

    // Up to |count| entries from the current position; kComOk when |count| were copied.
    ComResult next(uint32_t count, Entry* entries, uint32_t* fetched);
    ComResult skip(uint32_t count);
    ComResult reset();
    // A new enumerator (one reference) at the same position over the same entries.
    ComResult clone(FormatEnumerator** result);

private:
    ~FormatEnumerator() final = default;

    std::shared_ptr<const QList<Entry>> entries_;
    int64_t position_ = 0;
};

class FileObject final : public RefCounted
{
public:
    enum class Direction { GET = 1, SET = 2 };

    // Null for an empty list.
    static FileObject* create(const proto::desktop::ClipboardEvent::FileList& list);

    // The descriptor format gives the file group descriptor; the contents format with the
    // index of a file gives a new stream (one reference for the caller), which ends the
    // previous one.
    ComResult getData(uint16_t format, int lindex, QByteArray* descriptor, FileStream** stream);
    ComResult queryGetData(uint16_t format) const;
    ComResult enumFormatEtc(Direction direction, FormatEnumerator** result);

private:
    explicit FileObject(const proto::desktop::ClipboardEvent::FileList& list);
    ~FileObject() final;

    const proto::desktop::ClipboardEvent::FileList list_;
    FileStream* current_stream_ = nullptr;
};

} // namespace common

#endif // COMMON_FILE_OBJECT_H
