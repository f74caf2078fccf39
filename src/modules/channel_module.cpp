#include "modules/channel_module.hpp"

namespace kestrova {

bool ChannelModule::takes_body(std::string_view) const {
  return false;  // the fetch reads only its header
}

bool ChannelModule::handle(ModuleCall& call) {
  if (call.command != kChannelFetchName) return false;
  call.responder.respond(fetch_parked_answer(store_, call.webview_label, call.request.headers));
  return true;
}

}  // namespace kestrova
