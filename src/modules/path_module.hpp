#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/answering_module.hpp"
#include "support/result.hpp"

namespace kestrova {

// POSIX path operations, as a web developer knows them from Node's `path` module.
namespace posix_path {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
}  // namespace posix_path

// The folders a page may name by word, from the XDG rules and the identifier.
struct BaseFolders {
  std::optional<std::string> home, data, config, cache, runtime, download, document, picture,
      desktop, temp;
  std::string identifier;
  static BaseFolders from_environment(std::string identifier);
  // "home", "data", "config", "cache", "appData", "appConfig", "appCache", "appLog",
  // "download", "document", "picture", "desktop", "temp", "runtime".
  Result<std::string> find(std::string_view name) const;
};

class PathModule : public AnsweringModule<PathModule> {
 public:
  explicit PathModule(BaseFolders folders) : folders_(std::move(folders)) {}
  static const Table& commands();

 private:
  BridgeResponse resolve_directory(ModuleCall& call);
  BaseFolders folders_;
};

}  // namespace kestrova
