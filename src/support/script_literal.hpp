#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrova {

// A piece of script that stands for one value. Only the builders below make one: they are the
// one road from data into page scripts, and whatever the data, a literal can never close a
// string early or add code. U+2028 and U+2029 (valid in JSON and, since ES2019, in script
// strings) are escaped all the same, so a literal is safe inside any script context.
class ScriptLiteral {
 public:
  std::string_view text() const { return text_; }

 private:
  explicit ScriptLiteral(std::string text) : text_(std::move(text)) {}
  std::string text_;

  friend ScriptLiteral script_literal(const nlohmann::json& value);
  friend ScriptLiteral number_literal(std::uint64_t value);
  friend ScriptLiteral json_text_literal(std::string_view json_text);
  friend ScriptLiteral json_value_literal(const nlohmann::json& value);
  friend ScriptLiteral byte_array_literal(std::span<const std::uint8_t> bytes);
  friend ScriptLiteral array_buffer_literal(std::span<const std::uint8_t> bytes);
};

// Longer script text than this is not evaluated as one string by the engine.
inline constexpr std::size_t kMaxScriptLiteral = (std::size_t{1} << 30) - 2;

// Any JSON value. Invalid UTF-8 in strings becomes U+FFFD, so the result is always well-formed.
ScriptLiteral script_literal(const nlohmann::json& value);
ScriptLiteral number_literal(std::uint64_t value);
// JSON text already written (an answer, an event's payload): objects, arrays and anything that
// is not one plain JSON token arrive through JSON.parse on a quoted string, so they are data
// (a key "__proto__" stays an own property, as the scheme path gives it, where an object
// literal would set the prototype; for large texts JSON.parse is also the faster road).
// A single number, string, true, false or null stands as it is.
ScriptLiteral json_text_literal(std::string_view json_text);
// A value the program writes as JSON itself: the literal json_text_literal gives that text,
// made without checking the text again (its kind is the value's).
ScriptLiteral json_value_literal(const nlohmann::json& value);
// The bytes as an array of numbers, "[1,2,3]".
ScriptLiteral byte_array_literal(std::span<const std::uint8_t> bytes);
// The bytes as an ArrayBuffer.
ScriptLiteral array_buffer_literal(std::span<const std::uint8_t> bytes);

// A page script from an embedded .js file, filled with literals. Each placeholder is written in
// the file as the string literal "__KESTROVA_NAME__" (so the file stays valid JavaScript) and
// may stand more than once; the file's leading comment lines are not sent to the page. Made at
// compile time: a template that lost one of its placeholders does not build.
template <std::size_t N>
class ScriptTemplate {
 public:
  consteval ScriptTemplate(std::string_view script, std::array<std::string_view, N> names) {
    while (script.starts_with("//")) {
      const auto line_end = script.find('\n');
      script =
          line_end == std::string_view::npos ? std::string_view{} : script.substr(line_end + 1);
    }
    while (!script.empty() && (script.back() == '\n' || script.back() == ' '))
      script.remove_suffix(1);
    script_ = script;
    for (std::size_t value = 0; value < N; ++value) {
      const std::string_view name = names[value];
      bool found = false;
      for (auto at = script.find(name); at != std::string_view::npos;
           at = script.find(name, at + name.size())) {
        if (at == 0 || script[at - 1] != '"' || at + name.size() >= script.size() ||
            script[at + name.size()] != '"')
          continue;
        if (slot_count_ == kMaxSlots) throw "a script template has too many placeholders";
        slots_[slot_count_++] = Slot{at - 1, at + name.size() + 1, value};
        found = true;
      }
      if (!found) throw "a script template lacks one of its placeholders";
    }
    // In the order they stand in the script.
    for (std::size_t i = 1; i < slot_count_; ++i)
      for (std::size_t j = i; j > 0 && slots_[j - 1].begin > slots_[j].begin; --j)
        std::swap(slots_[j - 1], slots_[j]);
  }

  template <class... Literals>
  requires(sizeof...(Literals) == N && (std::is_same_v<Literals, ScriptLiteral> && ...)) std::string
      fill(const Literals&... values)
  const {
    const std::array<std::string_view, N> texts{values.text()...};
    std::size_t size = script_.size();
    for (std::size_t i = 0; i < slot_count_; ++i) size += texts[slots_[i].value].size();
    std::string out;
    out.reserve(size);
    std::size_t from = 0;
    for (std::size_t i = 0; i < slot_count_; ++i) {
      out.append(script_, from, slots_[i].begin - from);
      out.append(texts[slots_[i].value]);
      from = slots_[i].end;
    }
    out.append(script_, from);
    return out;
  }

 private:
  struct Slot {
    std::size_t begin = 0, end = 0, value = 0;
  };
  static constexpr std::size_t kMaxSlots = 8;
  std::string_view script_;
  std::array<Slot, kMaxSlots> slots_{};
  std::size_t slot_count_ = 0;
};

}  // namespace kestrova
