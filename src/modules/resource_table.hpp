#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace kestrova {

using ResourceId = std::uint32_t;

// A native object a page holds by number: an image, a menu, a menu item.
class Resource {
 public:
  virtual ~Resource() = default;
};

// The native objects of every web view, by web view label and id. Ids are unique across the
// process and never reused. A web view's objects go when its document is replaced or the web
// view closes, so a page cannot pile them up past its own life.
class ResourceTable {
 public:
  ResourceId add(const std::string& webview, std::shared_ptr<Resource> resource);

  // The object of that id held by that web view, when it is of the asked type.
  template <typename T>
  Result<std::shared_ptr<T>> get(const std::string& webview, ResourceId id) const {
    auto found = find(webview, id);
    if (!found) return unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) return fail("resource id " + std::to_string(id) + " is not of the expected kind");
    return typed;
  }
  Result<std::shared_ptr<Resource>> find(const std::string& webview, ResourceId id) const;

  Result<void> close(const std::string& webview, ResourceId id);
  void clear(const std::string& webview);
  std::size_t size(const std::string& webview) const;

 private:
  mutable std::mutex resources_lock_;  // guards tables_
  std::map<std::string, std::map<ResourceId, std::shared_ptr<Resource>>> tables_;
  std::atomic<ResourceId> next_id_ = 1;
};

}  // namespace kestrova
