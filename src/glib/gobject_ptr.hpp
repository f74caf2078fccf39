/*
 * Wraps GLib reference-counted and heap-allocated objects in C++ owners so that each reference,
 * error and signal handler is released exactly once. GObjectPtr holds one strong GObject
 * reference, and its copies and moves keep that count balanced. The deleters let std::unique_ptr
 * free strings, errors, byte buffers and variants. GErrorSlot gives a C call its GError**
 * out-parameter and frees any error nobody takes. SignalConnection disconnects its handler when it
 * goes, and a weak pointer tells it when the emitter has already been finalized.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kestrova {

// An owned GObject reference. Ownership is always named: adopt() takes a transfer-full
// pointer, ref() adds a reference to a transfer-none one. Floating references are sunk.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over the caller's reference. Sinking turns a floating reference into an owned one, so
  // the destructor's unref balances it.
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    p.object_ = object;
    return p;
  }
  // Non-floating objects gain a reference. For a floating object, the sink takes over the floating
  // reference instead of adding one.
  static GObjectPtr ref(T* object) {
    GObjectPtr p;
    p.object_ = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
    return p;
  }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // Copy-and-swap: the by-value parameter carries the new reference in and the old one out, and
  // its destructor releases the old one.
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  // Clears the field before the unref, so code run during finalization sees an empty pointer.
  void reset() {
    if (T* old = std::exchange(object_, nullptr)) g_object_unref(old);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Collects a GError from a C call: `call(&out.slot)`, then `out.take()`.
class GErrorSlot {
 public:
  GError** slot() { return &error_; }
  // Hands ownership to the caller, so the destructor no longer frees this error.
  GErrorPtr take() { return GErrorPtr(std::exchange(error_, nullptr)); }
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A signal handler connection that disconnects itself when destroyed.
class SignalConnection {
 public:
  SignalConnection() = default;
  // The weak pointer sets instance_ to null when the emitter is finalized, so disconnect() never
  // touches a dead object.
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  // The weak-pointer registration moves from o's field to this one's, because GLib clears the
  // address it was given.
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      instance_ = o.instance_;
      id_ = o.id_;
      if (instance_) {
        g_object_remove_weak_pointer(G_OBJECT(instance_), &o.instance_);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
      o.instance_ = nullptr;
      o.id_ = 0;
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      // Skips handlers already disconnected elsewhere, since disconnecting them again would make
      // GLib warn.
      if (id_ && g_signal_handler_is_connected(instance_, id_))
        g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace kestrova
