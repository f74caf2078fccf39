#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A module's commands, written once: each command's name beside its handler. The module answers
// from it, and the catalogue check reads the names from it.
template <typename Handler>
struct CommandTable {
  struct Entry {
    std::string_view name;
    Handler handler;
  };
  std::vector<Entry> entries;

  const Handler* find(std::string_view name) const {
    for (const Entry& entry : entries)
      if (entry.name == name) return &entry.handler;
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries) out.emplace_back(entry.name);
    return out;
  }
};

}  // namespace kestrova
