#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace kestrova {

enum class FileLinks { refuse, follow };

// Reads a file the program reads by itself (its preferences, the desktop's folder names). It is
// opened without blocking, so a FIFO in its place cannot hold start-up, and, unless asked,
// without following a symbolic link; only a regular file of at most `cap` bytes is read, whole.
// Absent when there is no such file; an error saying why for anything else in its place.
Result<std::optional<std::string>> read_small_regular_file(const std::string& path, std::size_t cap,
                                                           FileLinks links = FileLinks::refuse);

}  // namespace kestrova
