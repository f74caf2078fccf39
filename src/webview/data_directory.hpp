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
// else .local/share under HOME (or the password database's home). Absent when neither is
// known.
std::optional<std::string> resolve_data_directory(const UserDirectoryEnvironment& env,
                                                  std::string_view identifier);

// Creates the folder if it is missing. Missing parents get the usual mode (0777 less the
// umask); the folder itself gets 0700, because it holds the user's login cookies. An existing
// folder is left as it is.
Result<void> ensure_private_directory(const std::string& path);

// Automation is wanted only when the variable's value is exactly "true".
bool automation_wanted(const char* value);

}  // namespace kestrova
