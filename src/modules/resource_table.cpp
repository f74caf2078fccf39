/*
 * Keeps each web view's native objects in a map keyed by id, inside an outer map keyed by web view
 * label, with one mutex guarding both levels. add takes its id from an atomic counter that starts
 * at 1, then stores the object under the lock; find, close and size look it up through both maps.
 * close and clear move what they remove into locals that outlive the lock, so any Resource
 * destructor runs after the mutex is released.
 */
#include "modules/resource_table.hpp"

namespace kestrova {

namespace {
// Used both when the web view has no table and when its table lacks the id, so a caller cannot
// tell the two apart.
Error unknown(ResourceId id) {
  return Error{"resource id " + std::to_string(id) + " not found"};
}
}  // namespace

ResourceId ResourceTable::add(const std::string& webview, std::shared_ptr<Resource> resource) {
  // Taken before the lock, so ids reach the map in an order that can differ from their numbers.
  const ResourceId id = next_id_.fetch_add(1);
  std::lock_guard guard(resources_lock_);
  // operator[] creates the web view's inner map on its first add.
  tables_[webview].emplace(id, std::move(resource));
  return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::find(const std::string& webview,
                                                      ResourceId id) const {
  std::lock_guard guard(resources_lock_);
  auto table = tables_.find(webview);
  if (table == tables_.end()) return unexpected(unknown(id));
  auto it = table->second.find(id);
  if (it == table->second.end()) return unexpected(unknown(id));
  // The caller gets its own shared owner, so the object outlives a close that happens meanwhile.
  return it->second;
}

Result<void> ResourceTable::close(const std::string& webview, ResourceId id) {
  std::shared_ptr<Resource> released;  // destroyed after the lock is let go
  {
    std::lock_guard guard(resources_lock_);
    auto table = tables_.find(webview);
    if (table == tables_.end()) return unexpected(unknown(id));
    auto it = table->second.find(id);
    if (it == table->second.end()) return unexpected(unknown(id));
    released = std::move(it->second);
    // The inner map stays, even when empty; only clear drops the web view's entry.
    table->second.erase(it);
  }
  return {};
}

void ResourceTable::clear(const std::string& webview) {
  std::map<ResourceId, std::shared_ptr<Resource>> released;
  {
    std::lock_guard guard(resources_lock_);
    auto table = tables_.find(webview);
    // An unknown web view is not an error here, unlike in close.
    if (table == tables_.end()) return;
    released = std::move(table->second);
    tables_.erase(table);
  }
}

std::size_t ResourceTable::size(const std::string& webview) const {
  std::lock_guard guard(resources_lock_);
  auto table = tables_.find(webview);
  // Gives 0 for a web view never seen or already cleared.
  return table == tables_.end() ? 0 : table->second.size();
}

}  // namespace kestrova
