/*
 * Implements the path commands and base-folder lookup for pages. The POSIX path functions follow
 * Node's path rules on strings and never touch the file system. BaseFolders::from_environment
 * fills its optional folders from XDG variables, the user's home and user-dirs.dirs, and find maps
 * a folder name to one of them, or to an app folder built from the identifier. The commands table
 * wraps each path function in over_paths or over_path, which check the arguments before the body
 * runs; resolve_directory chains find and join.
 */
#include "modules/path_module.hpp"

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "bridge/arguments.hpp"
#include "support/small_file.hpp"
#include "webview/data_directory.hpp"

namespace kestrova {

namespace posix_path {

// Splits on '/', drops empty and "." segments, and lets ".." cancel the last kept segment that is
// not itself "..". An absolute path drops a ".." that has nothing to cancel, since the root has no
// parent; a relative path keeps it. Example: "a/./b/../../../c/" keeps a and b, pops both, keeps
// "..", then c, giving "../c/".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound is inclusive so that the empty segment after a trailing slash is still visited; the
  // loop ends through the npos break.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!absolute)
        out.push_back(segment);
    } else if (!segment.empty() && segment != ".") {
      out.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // As Node does: an empty relative result is ".", and a trailing slash is kept ("./").
  if (result.empty()) result = absolute ? "/" : ".";
  // The trailing slash is added after the empty-result fallback, so "./" stays "./", and "/" never
  // becomes "//".
  if (trailing && result != "/") result += '/';
  return result;
}

// Empty parts are skipped so they add no stray slashes; if every part is empty, normalize turns ""
// into ".". Example: {"/a", "../b"} joins to "/a/../b" and normalizes to "/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// Walks right to left, prepending each part, and stops at the first absolute part, so anything
// left of it is ignored. Example: {"/x", "y", "/z", "w"} gives "/z/w". Without an absolute part,
// cwd is prefixed.
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (it->front() == '/') break;
  }
  if (resolved.empty() || resolved.front() != '/')
    resolved = cwd + (resolved.empty() ? "" : "/" + resolved);
  std::string out = normalize(resolved);
  // Unlike normalize, resolve drops a trailing slash, keeping only the bare root "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {
// Stops at one character so that "/" and "///" both become "/".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

// Node's rules: the text before the last slash that follows a name, duplicate slashes kept.
std::string dirname(std::string_view path) {
  // Scans from the end for the first slash that comes after a name character, skipping trailing
  // slashes. Index 0 is never examined, so a leading slash is judged only through has_root.
  // Example: "/a/b/" skips index 4, meets 'b' at 3, and ends at 2, giving "/a".
  if (path.empty()) return ".";
  const bool has_root = path.front() == '/';
  std::size_t end = std::string_view::npos;
  bool matched_slash = true;
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        end = i;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (end == std::string_view::npos) return has_root ? "/" : ".";
  // A root of exactly two slashes is kept as written: "//a" gives "//".
  if (has_root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

// Trailing slashes go first, so "/a/b.txt/" with ext ".txt" yields "b". The bare root yields "".
std::string basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!ext.empty() && base.size() >= ext.size() && base.ends_with(ext))
    base.resize(base.size() - ext.size());
  return base;
}

// Node's rules: from the last dot of the last name, unless the name starts with its only dot
// or is "..".
std::string extname(std::string_view path) {
  // Scans backwards over the last name, recording its end, its last dot, and whether any character
  // stands before that dot. Example: "a.b.c" finds the dot at 3 and a name character before it,
  // giving ".c".
  std::ptrdiff_t start_dot = -1, start_part = 0, end = -1;
  bool matched_slash = true;
  int pre_dot_state = 0;  // 0: no dot yet after the first, 1: a dot before it, -1: a name char
  for (auto i = static_cast<std::ptrdiff_t>(path.size()) - 1; i >= 0; --i) {
    const char c = path[static_cast<std::size_t>(i)];
    if (c == '/') {
      if (!matched_slash) {
        start_part = i + 1;
        break;
      }
      continue;
    }
    if (end == -1) {
      matched_slash = false;
      end = i + 1;
    }
    if (c == '.') {
      if (start_dot == -1)
        start_dot = i;
      else if (pre_dot_state != 1)
        pre_dot_state = 1;
    } else if (start_dot != -1) {
      pre_dot_state = -1;
    }
  }
  // No dot, no name, or nothing before the last dot (".bashrc") gives "". The last test covers
  // "..", whose final dot sits right after another dot at the name's start.
  if (start_dot == -1 || end == -1 || pre_dot_state == 0 ||
      (pre_dot_state == 1 && start_dot == end - 1 && start_dot == start_part + 1))
    return "";
  return std::string(
      path.substr(static_cast<std::size_t>(start_dot), static_cast<std::size_t>(end - start_dot)));
}

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace posix_path

namespace {

// An unset variable and an empty one are both treated as absent.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// XDG_*_DIR="..." lines of user-dirs.dirs, with $HOME expanded.
std::optional<std::string> user_dir(const std::optional<std::string>& config,
                                    const std::string& home, const std::string& key) {
  // Without a config folder there is no user-dirs.dirs to read.
  if (!config) return std::nullopt;
  // The desktop's own file, often a link kept with the user's other settings: links are
  // followed, but nothing but a small regular file is read.
  auto text = read_small_regular_file(*config + "/user-dirs.dirs", 64 * 1024, FileLinks::follow);
  // A failed read and an empty file both fall back to the caller's default.
  if (!text || !*text) return std::nullopt;
  std::istringstream in(**text);
  std::string line;
  while (std::getline(in, line)) {
    // The prefix check runs first, so back() is never reached on an empty line. Only lines shaped
    // exactly KEY="value" count.
    if (!line.starts_with(key + "=\"") || line.back() != '"') continue;
    // Takes the text between the opening `="` and the closing quote. Example:
    // XDG_DOWNLOAD_DIR="$HOME/Dl" with home /home/u becomes /home/u/Dl.
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    // A value that is still relative after expansion is skipped, and later lines are still tried.
    if (value.starts_with('/')) return value;
  }
  return std::nullopt;
}

}  // namespace

BaseFolders BaseFolders::from_environment(std::string identifier) {
  BaseFolders f;
  f.identifier = std::move(identifier);
  auto home_env = current_user_directory_environment();
  // The HOME variable wins; the password database entry is used only when it is absent.
  f.home = home_env.home ? home_env.home : home_env.password_database_home;
  auto xdg = [&](const char* name, const char* fallback) -> std::optional<std::string> {
    auto v = env(name);
    // XDG values are used only when absolute; otherwise the fallback under home is used, or
    // nothing if home is unknown.
    if (v && v->starts_with('/')) return v;
    if (!f.home) return std::nullopt;
    return *f.home + "/" + fallback;
  };
  f.data = xdg("XDG_DATA_HOME", ".local/share");
  f.config = xdg("XDG_CONFIG_HOME", ".config");
  f.cache = xdg("XDG_CACHE_HOME", ".cache");
  // The runtime folder has no fallback and stays unknown when unset; temp falls back to /tmp.
  f.runtime = env("XDG_RUNTIME_DIR");
  f.temp = env("TMPDIR").value_or("/tmp");
  if (f.home) {
    // user_dir reads from f.config, so a config folder derived from home also serves here. Without
    // home these four folders stay unknown.
    f.download = user_dir(f.config, *f.home, "XDG_DOWNLOAD_DIR").value_or(*f.home + "/Downloads");
    f.document = user_dir(f.config, *f.home, "XDG_DOCUMENTS_DIR").value_or(*f.home + "/Documents");
    f.picture = user_dir(f.config, *f.home, "XDG_PICTURES_DIR").value_or(*f.home + "/Pictures");
    f.desktop = user_dir(f.config, *f.home, "XDG_DESKTOP_DIR").value_or(*f.home + "/Desktop");
  }
  return f;
}

// Plain names return their folder or fail when it is unknown. The app names add "/" plus
// identifier to data, config or cache. Example: with identifier "myapp" and data
// "/h/.local/share", appLog is "/h/.local/share/myapp/logs".
Result<std::string> BaseFolders::find(std::string_view name) const {
  auto known = [&](const std::optional<std::string>& folder,
                   std::string_view what) -> Result<std::string> {
    if (!folder) return fail("the " + std::string(what) + " folder is not known on this system");
    return *folder;
  };
  auto app = [&](const std::optional<std::string>& base,
                 std::string_view suffix) -> Result<std::string> {
    if (!base) return fail("the " + std::string(name) + " folder is not known on this system");
    return *base + "/" + identifier + std::string(suffix);
  };
  if (name == "home") return known(home, name);
  if (name == "data") return known(data, name);
  if (name == "config") return known(config, name);
  if (name == "cache") return known(cache, name);
  if (name == "runtime") return known(runtime, name);
  if (name == "download") return known(download, name);
  if (name == "document") return known(document, name);
  if (name == "picture") return known(picture, name);
  if (name == "desktop") return known(desktop, name);
  if (name == "temp") return known(temp, name);
  if (name == "appData") return app(data, "");
  if (name == "appConfig") return app(config, "");
  if (name == "appCache") return app(cache, "");
  if (name == "appLog") return app(data, "/logs");
  return fail("unknown base folder `" + std::string(name) +
              "`, expected one of home, data, config, cache, appData, appConfig, appCache, appLog, "
              "download, document, picture, desktop, temp, runtime");
}

namespace {

// A command over a list of paths ("paths": a non-empty array of strings).
PathModule::Handler over_paths(std::string (*body)(const std::vector<std::string>& parts)) {
  // Checks run in this order: missing argument, not an array, any non-string element, empty array.
  // Empty strings inside the array are accepted; join and resolve skip them.
  return [body](PathModule&, ModuleCall& call) -> BridgeResponse {
    Arguments args(call);
    auto value = args.value("paths");
    if (!value) return argument_failure(value.error());
    if (!(*value)->is_array())
      return argument_failure(args.invalid("paths", "invalid type, expected an array of strings"));
    std::vector<std::string> parts;
    for (const auto& p : **value) {
      if (!p.is_string())
        return argument_failure(
            args.invalid("paths", "invalid type, expected an array of strings"));
      parts.push_back(p.get<std::string>());
    }
    if (parts.empty()) return argument_failure(args.invalid("paths", "no paths given"));
    return json_answer(body(parts));
  };
}

// A command over one path ("path": a non-empty string).
template <typename Body>
PathModule::Handler over_path(Body body) {
  // An empty path is refused before the body runs. The body receives the Arguments so it can read
  // further options, as basename does with "ext".
  return [body](PathModule&, ModuleCall& call) -> BridgeResponse {
    Arguments args(call);
    auto path = args.string("path");
    if (!path) return argument_failure(path.error());
    if (path->empty()) return argument_failure(args.invalid("path", "the path is empty"));
    return body(args, *path);
  };
}

}  // namespace

const PathModule::Table& PathModule::commands() {
  static const Table table{{
      {"join",
       over_paths([](const std::vector<std::string>& parts) { return posix_path::join(parts); })},
      {"resolve", over_paths([](const std::vector<std::string>& parts) {
         char cwd[4096];
         // If getcwd fails, for instance because the directory does not fit in 4096 bytes, "/" is
         // used as the base.
         const std::string here = getcwd(cwd, sizeof cwd) ? cwd : "/";
         return posix_path::resolve(parts, here);
       })},
      {"resolve_directory",
       [](PathModule& m, ModuleCall& call) -> BridgeResponse { return m.resolve_directory(call); }},
      {"normalize", over_path([](Arguments&, const std::string& path) -> BridgeResponse {
         return json_answer(posix_path::normalize(path));
       })},
      {"dirname", over_path([](Arguments&, const std::string& path) -> BridgeResponse {
         return json_answer(posix_path::dirname(path));
       })},
      {"extname", over_path([](Arguments&, const std::string& path) -> BridgeResponse {
         return json_answer(posix_path::extname(path));
       })},
      {"is_absolute", over_path([](Arguments&, const std::string& path) -> BridgeResponse {
         return json_answer(posix_path::is_absolute(path));
       })},
      {"basename", over_path([](Arguments& args, const std::string& path) -> BridgeResponse {
         // A missing "ext" reaches basename as an empty string, which strips nothing.
         auto ext = args.optional_value("ext");
         if (!ext) return argument_failure(ext.error());
         if (*ext && !(*ext)->is_string())
           return argument_failure(args.invalid("ext", "invalid type, expected a string"));
         return json_answer(
             posix_path::basename(path, *ext ? (*ext)->get<std::string>() : std::string()));
       })},
  }};
  return table;
}

// The folder name must be one find knows, and its failure message is passed back as the argument
// error. Without "path", the base folder itself is the answer.
BridgeResponse PathModule::resolve_directory(ModuleCall& call) {
  Arguments args(call);
  auto directory = args.string("directory");
  if (!directory) return argument_failure(directory.error());
  auto base = folders_.find(*directory);
  if (!base) return argument_failure(args.invalid("directory", base.error().message));
  auto path = args.optional_value("path");
  if (!path) return argument_failure(path.error());
  if (!*path) return json_answer(*base);
  if (!(*path)->is_string())
    return argument_failure(args.invalid("path", "invalid type, expected a string"));
  std::string relative = (*path)->get<std::string>();
  if (posix_path::is_absolute(relative))
    return argument_failure(args.invalid("path", "must be relative to the base folder"));
  // join normalizes the result, so "." and ".." segments in the relative path are applied to the
  // base folder.
  return json_answer(posix_path::join({*base, relative}));
}

}  // namespace kestrova
