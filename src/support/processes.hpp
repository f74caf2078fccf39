#pragma once

#include <string_view>
#include <vector>

namespace kestrova {

// The ids of this process's living descendants (children, and theirs: a sandboxed web process
// is bubblewrap's) whose command name (as /proc shows it, at most 15 bytes) begins with `name`.
std::vector<int> living_descendants_named(std::string_view name);

// Whether `pid` is still a living child of this process (not ended, not a zombie).
bool is_living_child(int pid);

}  // namespace kestrova
