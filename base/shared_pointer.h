// The program's owning reference-counted pointer, for objects that several holders keep alive
// together (shared-memory blocks behind frames, user lists). The count is atomic: copies of one
// pointer may be made and released on different threads (frames are released on the threads of
// the sessions that sent them). One pointer object itself is not to be changed from two threads
// at once. The last release deletes the object through its (virtual) destructor.

#ifndef BASE_SHARED_POINTER_H
#define BASE_SHARED_POINTER_H

#include <atomic>
#include <cstddef>
#include <utility>

namespace base {

template <class T>
class SharedPointer
{
public:
    SharedPointer() = default;
    SharedPointer(std::nullptr_t) {}

    // Takes ownership of |object| (may be null).
    explicit SharedPointer(T* object)
        : object_(object),
          count_(object ? new std::atomic<long>(1) : nullptr)
    {
        // Nothing else.
    }

    SharedPointer(const SharedPointer& other)
        : object_(other.object_),
          count_(other.count_)
    {
        if (count_)
            count_->fetch_add(1, std::memory_order_relaxed);
    }

    SharedPointer(SharedPointer&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          count_(std::exchange(other.count_, nullptr))
    {
        // Nothing else.
    }

    ~SharedPointer() { release(); }

    SharedPointer& operator=(const SharedPointer& other)
    {
        if (this != &other)
        {
            SharedPointer copy(other);
            swap(copy);
        }
        return *this;
    }

    SharedPointer& operator=(SharedPointer&& other) noexcept
    {
        if (this != &other)
        {
            release();
            object_ = std::exchange(other.object_, nullptr);
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }

    // Drops the held reference and takes ownership of |object|.
    void reset(T* object = nullptr)
    {
        SharedPointer other(object);
        swap(other);
    }

    void swap(SharedPointer& other) noexcept
    {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Number of pointers that share the object; 0 for a null pointer.
    // With copies on other threads the value may be stale at once.
    long useCount() const { return count_ ? count_->load(std::memory_order_acquire) : 0; }

private:
    void release()
    {
        // acq_rel: every holder's use of the object happens before the deleting holder's delete.
        if (count_ && count_->fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            delete object_;
            delete count_;
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T* object_ = nullptr;
    std::atomic<long>* count_ = nullptr;
};

} // namespace base

#endif // BASE_SHARED_POINTER_H
