/*
 * Reads /proc to find this process's living descendants by command name, or to check a single
 * child. Each process's name, state and parent id come from its stat file. States 'Z', 'X' and 'x'
 * count as ended.
 */
#include "support/processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace kestrova {

namespace {

struct ProcessStat {
  std::string name;
  char state = 0;
  int parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid …"; the name may hold spaces and parentheses.
bool read_stat(int pid, ProcessStat& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  // rfind is used because the name itself may contain ')'. For "12 (a) b) S 1", the name is "a)
  // b", the state is 'S' and the parent is 1.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  return static_cast<bool>(rest >> out.state >> out.parent);
}

bool living(const ProcessStat& stat) {
  return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x';
}

bool living_child(const ProcessStat& stat) {
  return stat.parent == getpid() && living(stat);
}

}  // namespace

std::vector<int> living_descendants_named(std::string_view name) {
  std::map<int, ProcessStat> processes;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = readdir(proc)) {
    // Entries such as "self" or "." give 0 from atoi and are skipped, as are processes that end
    // before their stat file is read.
    const int pid = std::atoi(entry->d_name);
    ProcessStat stat;
    if (pid > 0 && read_stat(pid, stat)) processes.emplace(pid, std::move(stat));
  }
  closedir(proc);
  std::vector<int> found;
  const int self = getpid();
  for (const auto& [pid, stat] : processes) {
    if (!living(stat) || !stat.name.starts_with(name)) continue;
    // Up the parents, a few steps at most: sandboxed processes sit under bubblewrap's two.
    int parent = stat.parent;
    // A direct child leaves the loop before its first step. The walk stops at pid 1, at a parent
    // missing from the snapshot (set to 0), or after eight steps; a process not reached by then is
    // not counted.
    for (int step = 0; step < 8 && parent > 1 && parent != self; ++step) {
      auto up = processes.find(parent);
      parent = up == processes.end() ? 0 : up->second.parent;
    }
    if (parent == self) found.push_back(pid);
  }
  return found;
}

bool is_living_child(int pid) {
  ProcessStat stat;
  return pid > 0 && read_stat(pid, stat) && living_child(stat);
}

}  // namespace kestrova
