// Command argument decoding: the typed readers, event names, emit targets, page channels and
// menu descriptions, on any JSON body a page can send.
#include "bridge/arguments.hpp"
#include "bridge/answers.hpp"
#include "bridge/events.hpp"
#include "bridge/transport.hpp"
#include "modules/menu_model.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = parse_json_bounded(text);
  if (!body) return 0;
  ModuleCall call;
  call.command = "fuzz";
  call.request.body = *body;
  Arguments args(call);
  for (const char* key : {"event", "rid", "handler", "label", "target", "x", "rgba", "items"}) {
    (void)args.string(key);
    (void)args.u32(key);
    (void)args.boolean(key);
    (void)args.number(key);
    (void)args.bytes(key);
    (void)args.channel(key);
    (void)args.optional_string(key);
    (void)args.optional_u32(key);
  }
  if (body->is_string()) {
    const std::string s = body->get<std::string>();
    (void)validate_event_name(s);
    if (auto id = PageChannel::parse(s)) {
      if (PageChannel::parse(std::string(PageChannel::kPrefix) + std::to_string(*id)).value_or(0) !=
          *id)
        __builtin_trap();
    }
    (void)accelerator_to_gtk(s);
  }
  (void)decode_emit_target(*body);
  MenuBuildContext context{
      [](ResourceId) -> Result<std::shared_ptr<MenuNode>> { return std::make_shared<MenuNode>(); },
      [](ResourceId) -> Result<std::shared_ptr<Image>> { return fail("no images"); },
      accelerator_to_gtk,
      {}};
  for (MenuKind kind : {MenuKind::menu, MenuKind::check, MenuKind::predefined})
    (void)build_menu_node(kind, *body, context);
  return 0;
}
