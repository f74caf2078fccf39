#pragma once

#include <glib-object.h>

#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"

namespace kestrova {

namespace signal_detail {

template <typename Method>
struct Handler;

// The C handler of a member function: the signal's own arguments, then the owner as user data.
template <typename Owner, typename Result, typename... Args>
struct Handler<Result (Owner::*)(Args...)> {
  using OwnerType = Owner;
  template <auto method>
  static Result call(Args... args, gpointer owner) {
    return guard_callback(
        [&]() -> Result { return (static_cast<Owner*>(owner)->*method)(args...); });
  }
};

}  // namespace signal_detail

// Connects `signal` of `instance` to `owner->method`, which takes the signal's own arguments
// (the emitter first, no user data) and runs under `guard_callback`. The connection ends when
// the returned handle goes: an owner that keeps it is never called after it has gone.
template <auto method>
[[nodiscard]] SignalConnection connect(
    gpointer instance, const char* signal,
    typename signal_detail::Handler<decltype(method)>::OwnerType* owner,
    GConnectFlags flags = G_CONNECT_DEFAULT) {
  using H = signal_detail::Handler<decltype(method)>;
  const gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&H::template call<method>),
                                          owner, nullptr, flags);
  return SignalConnection(instance, id);
}

}  // namespace kestrova
