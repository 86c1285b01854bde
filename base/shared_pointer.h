// The program's owning reference-counted pointer. Unlike std::shared_ptr the count is a plain
// integer: a shared object and every copy of its pointer stay on one thread. Used for objects
// that several holders keep alive together on one thread (shared-memory blocks behind frames,
// user lists). The last release deletes the object through its (virtual) destructor.

#ifndef BASE_SHARED_POINTER_H
#define BASE_SHARED_POINTER_H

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
          count_(object ? new long(1) : nullptr)
    {
        // Nothing else.
    }

    SharedPointer(const SharedPointer& other)
        : object_(other.object_),
          count_(other.count_)
    {
        if (count_)
            ++*count_;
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
    long useCount() const { return count_ ? *count_ : 0; }

private:
    void release()
    {
        if (count_ && --*count_ == 0)
        {
            delete object_;
            delete count_;
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T* object_ = nullptr;
    long* count_ = nullptr;
};

} // namespace base

#endif // BASE_SHARED_POINTER_H
