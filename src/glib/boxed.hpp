#pragma once

#include <glib-object.h>

#include <memory>

namespace kestrova {

// The notifies that free a T boxed for a C API: one for data, one for a signal's closure.
template <typename T>
void delete_boxed(gpointer data) {
  delete static_cast<T*>(data);
}
template <typename T>
void delete_boxed_closure(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

// Hangs `value` on `object` under `key`: it goes with the object, or when the key is set
// again. Returns what was hung.
template <typename T>
T* attach_boxed(gpointer object, const char* key, std::unique_ptr<T> value) {
  T* held = value.release();
  g_object_set_data_full(G_OBJECT(object), key, held, &delete_boxed<T>);
  return held;
}

}  // namespace kestrova
