#pragma once
// Owning pointers for GLib-world references, so refs and unrefs are never paired by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace sweepwell::shell::gtk {

// Holds one strong reference to a GObject.
template <typename T>
class g_object_ptr {
public:
    g_object_ptr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static g_object_ptr adopt(T* object) {
        g_object_ptr pointer;
        pointer.object_ = object;
        return pointer;
    }
    // Adds a reference of its own (a "transfer none" value).
    static g_object_ptr ref(T* object) {
        if (object) g_object_ref(object);
        return adopt(object);
    }
    g_object_ptr(const g_object_ptr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    g_object_ptr(g_object_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    g_object_ptr& operator=(g_object_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~g_object_ptr() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T* release() { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};

struct g_free_deleter {
    void operator()(void* memory) const { g_free(memory); }
};
// A string or block that must be released with g_free.
using g_char_ptr = std::unique_ptr<char, g_free_deleter>;

struct g_error_deleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using g_error_ptr = std::unique_ptr<GError, g_error_deleter>;

struct g_bytes_deleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using g_bytes_ptr = std::unique_ptr<GBytes, g_bytes_deleter>;

}  // namespace sweepwell::shell::gtk
