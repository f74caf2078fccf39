#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kestrova {

// What the per-user data folder is derived from.
struct UserDirectoryEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> password_database_home;
};

UserDirectoryEnvironment current_user_directory_environment();

// The per-user data folder joined with the identifier: XDG_DATA_HOME when it is absolute,
// else .local/share under HOME (or, when HOME is unset or empty, the password database's
// home). Absent when neither is known.
std::optional<std::string> resolve_data_directory(const UserDirectoryEnvironment& env,
                                                  std::string_view identifier);

// Makes sure the folder exists and is the user's own, because it holds the user's login
// cookies: missing parents and the folder are created 0700; an existing folder owned by
// another user, or reached through another user's symbolic link, is an error; one that group
// or others may open is tightened to 0700.
Result<void> ensure_private_directory(const std::string& path);

// Whether the folder takes a new file now: one is made, written and removed. A
// read-only or full folder would keep old logins and silently drop new ones.
Result<void> check_can_save(const std::string& folder);

// The cookie file handed to WebKit must be a regular file or nothing: a FIFO in its place
// blocks WebKit's network process for ever, a folder loses every login. Anything else there is
// moved aside as "<path>.damaged-<now>" so the next login is kept; the text says what was done
// (for standard error), and is absent when the place was fine.
Result<std::optional<std::string>> set_aside_unless_regular_file(const std::string& path, long now);

// Automation is wanted only when the variable's value is exactly "true".
bool automation_wanted(const char* value);

}  // namespace kestrova
