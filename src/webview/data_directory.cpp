#include "webview/data_directory.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrova {

namespace {
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

UserDirectoryEnvironment current_user_directory_environment() {
  UserDirectoryEnvironment env{env_value("XDG_DATA_HOME"), env_value("HOME"), std::nullopt};
  if (!env.home || env.home->empty()) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
      env.password_database_home = found->pw_dir;
  }
  return env;
}

std::optional<std::string> resolve_data_directory(const UserDirectoryEnvironment& env,
                                                  std::string_view identifier) {
  std::string base;
  if (env.xdg_data_home && env.xdg_data_home->starts_with('/')) {
    base = *env.xdg_data_home;
  } else {
    // An empty HOME is as good as none: the password database knows the home folder.
    const auto& home = env.home && !env.home->empty() ? env.home : env.password_database_home;
    if (!home || home->empty()) return std::nullopt;
    base = *home;
    if (!base.ends_with('/')) base += '/';
    base += ".local/share";
  }
  if (!base.ends_with('/')) base += '/';
  return base + std::string(identifier);
}

Result<void> ensure_private_directory(const std::string& path) {
  const uid_t me = geteuid();
  // Missing parents are private too, as the XDG base-directory rules ask; existing ones are
  // left as they are.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("failed to create data directory " + parent + ": " + std::strerror(errno));
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("failed to create data directory " + path + ": " + std::strerror(errno));
  // The folder holds the user's login cookies: it must be the user's own, whoever made it.
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0)
    return fail("failed to create data directory " + path + ": " + std::strerror(errno));
  if (S_ISLNK(link.st_mode) && link.st_uid != me)
    return fail("the data directory " + path + " is a symbolic link of another user (uid " +
                std::to_string(link.st_uid) + ")");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return fail("failed to create data directory " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    return fail("failed to create data directory " + path + ": " + std::strerror(ENOTDIR));
  if (st.st_uid != me)
    return fail("the data directory " + path + " belongs to another user (uid " +
                std::to_string(st.st_uid) + ")");
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
    return fail("failed to make data directory " + path + " private: " + std::strerror(errno));
  return {};
}

Result<void> check_can_save(const std::string& folder) {
  std::string path = folder + "/.kestrova-check-XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // A few blocks' worth: a full disk may still take an empty file.
  static const std::vector<char> kBlocks(16 * 1024, 'k');
  int error = 0;
  for (std::size_t written = 0; written < kBlocks.size() && error == 0;) {
    const ssize_t n = write(fd, kBlocks.data() + written, kBlocks.size() - written);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  // No fsync: file systems refuse a write they have no room for when it is made, and start-up
  // should not wait for the disk.
  close(fd);
  unlink(path.c_str());
  if (error != 0) return fail(std::strerror(error));
  return {};
}

Result<std::optional<std::string>> set_aside_unless_regular_file(const std::string& path,
                                                                 long now) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(path + " cannot be checked: " + std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return std::optional<std::string>();
  const std::string aside = path + ".damaged-" + std::to_string(now);
  if (rename(path.c_str(), aside.c_str()) != 0)
    return fail(path + " is not a regular file and cannot be moved aside: " + std::strerror(errno));
  return std::optional<std::string>(path + " was not a regular file; it is now " + aside);
}

bool automation_wanted(const char* value) {
  return value != nullptr && std::strcmp(value, "true") == 0;
}

}  // namespace kestrova
