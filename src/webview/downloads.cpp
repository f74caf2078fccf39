/*
 * Prepares downloaded files and places them, and turns load and download events into what the
 * progress bar and notifications show. safe_download_name makes a suggested name usable, and
 * reserve_partial_file creates the partial file that holds the name. place_download then moves
 * that file to the first free numbered name without replacing any existing file.
 * leftover_partial_files finds partial files that an earlier run left behind, while missing_data
 * and abandoned_download give reasons a transfer failed. ProgressState keeps the page load and the
 * active downloads, and view() reduces them to one bar.
 */
#include "webview/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "support/unicode.hpp"

namespace kestrova {

namespace {

// A file name holds at most 255 bytes. The saved name leaves room for " (9999)" and the partial
// file's ".XXXXXX.part".
constexpr std::size_t kLongestName = 200;
// Longer dotted tails do not count as extensions, so "notes.a-very-long-trailing-part" is
// shortened as a whole.
constexpr std::size_t kLongestExtension = 16;
// This is the highest number place_download tries; " (9999)" is what kLongestName leaves room for.
constexpr unsigned kMostNumbers = 9999;

// The length of the well-formed UTF-8 character at the start of `text`, 0 if it is malformed.
std::size_t character_length(std::string_view text) {
  // The length is classified by the lead byte alone. A stray continuation byte, or a sequence cut
  // short by the end of the text, gives 0; otherwise for_each_code_point's verdict on the bytes
  // decides.
  const auto c = static_cast<unsigned char>(text[0]);
  const std::size_t length = c < 0x80             ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 0;
  if (length == 0 || length > text.size()) return 0;
  return for_each_code_point(text.substr(0, length), [](char32_t) { return true; }) ? length : 0;
}

// Where the extension starts ("invoice.pdf" → 7, "photos.tar.gz" → 6), or the name's size if it
// has none. A leading dot is no extension.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
      name.size() - dot > kLongestExtension)
    return name.size();
  const std::string_view stem = name.substr(0, dot);
  // A stem that is only ".tar" is not split, so ".tar.gz" keeps just ".gz" as its extension.
  if (stem.size() > 4 && stem.ends_with(".tar")) return dot - 4;
  return dot;
}

std::string error_text(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Moves `from` to `to` unless `to` exists, in one step. Returns 0 or an errno value.
int move_without_replacing(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the existence check and the move a single step, and an existing target
  // comes back as EEXIST.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag is not supported. Any other error, EEXIST included, goes
  // straight to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a hard link claims the name atomically.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // Only the part after the last slash or backslash is kept: "..\\docs/report.pdf" gives
  // "report.pdf".
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t at = 0; at < suggested.size();) {
    const std::size_t length = character_length(suggested.substr(at));
    const auto c = static_cast<unsigned char>(suggested[at]);
    // Each malformed byte, control character or DEL becomes one '_', while valid multi-byte
    // characters are copied whole.
    if (length == 0 || c < 0x20 || c == 0x7F)
      name += '_';
    else
      name.append(suggested, at, length);
    at += length == 0 ? 1 : length;
  }
  // Leading dots, spaces and tabs are removed, so the name never starts with a dot. Trailing dots
  // and spaces go too, and a name made only of such characters becomes "download".
  const auto first = name.find_first_not_of(". \t");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kLongestName) return name;

  // An over-long name keeps its extension and cuts the stem: with a 10-byte extension, at most 190
  // bytes of the stem remain.
  const std::size_t extension = extension_start(name);
  const std::string tail = name.substr(extension);
  std::size_t keep = kLongestName - tail.size();
  // Cut before a continuation byte never: back up to the start of a character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + tail;
}

std::string numbered_name(std::string_view name, unsigned number) {
  // Number 0 means the plain name. Otherwise the number goes before the extension: "a.tar.gz" with
  // 2 gives "a (2).tar.gz".
  if (number == 0) return std::string(name);
  const std::size_t extension = extension_start(name);
  return std::string(name.substr(0, extension)) + " (" + std::to_string(number) + ")" +
         std::string(name.substr(extension));
}

Result<std::string> reserve_partial_file(const std::string& folder, std::string_view name) {
  static constexpr std::string_view kSuffix = ".part";
  std::string path = folder + "/" + std::string(name) + ".XXXXXX" + std::string(kSuffix);
  // The path is copied into a NUL-terminated buffer, because mkostemps writes its chosen
  // characters into it.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  // The six X's before ".part" are replaced and the file is created exclusively. The descriptor is
  // closed at once, since only the name is handed back.
  const int fd = mkostemps(buffer.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (fd < 0) return unexpected(Error{error_text("cannot create a file in", folder, errno)});
  close(fd);
  return std::string(buffer.data());
}

Result<std::string> place_download(const std::string& partial_path, const std::string& folder,
                                   std::string_view name) {
  // Names are tried as "name", "name (1)" and so on. Only a taken name moves on to the next
  // number; any other error stops the search at once.
  for (unsigned number = 0; number <= kMostNumbers; ++number) {
    const std::string target = folder + "/" + numbered_name(name, number);
    const int error = move_without_replacing(partial_path, target);
    if (error == 0) return target;
    if (error != EEXIST) return unexpected(Error{error_text("cannot save", target, error)});
  }
  return unexpected(Error{"every name for " + std::string(name) + " in " + folder + " is taken"});
}

std::optional<std::string> missing_data(std::uint64_t received, std::uint64_t announced,
                                        bool content_coded) {
  // For example, 700 of 1000 bytes gives "the connection ended after 700 of 1000 bytes". Coded
  // content, an unknown length and a complete body give nothing.
  if (content_coded || announced == 0 || received >= announced) return std::nullopt;
  return "the connection ended after " + std::to_string(received) + " of " +
         std::to_string(announced) + " bytes";
}

namespace {

// "<name>.XXXXXX.part" as reserve_partial_file makes it: six letters or digits between dots.
bool is_partial_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  if (!name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  // At least one character must come before the dot: "a.abc123.part" passes, ".abc123.part" does
  // not.
  if (name.size() < 8 || name[name.size() - 7] != '.') return false;
  for (char c : name.substr(name.size() - 6))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::vector<std::string> leftover_partial_files(const std::string& folder,
                                                std::time_t run_started) {
  constexpr std::string_view kWebKitSuffix = ".wkdownload";
  // Each pair by its partial name: whether every file of it is old enough.
  std::map<std::string, bool> pairs;
  DIR* dir = opendir(folder.c_str());
  // An unreadable folder yields no leftovers rather than an error.
  if (!dir) return {};
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    std::string_view partial = name;
    // A "<partial>.wkdownload" file is counted under the same key as its partial file.
    if (partial.ends_with(kWebKitSuffix)) partial.remove_suffix(kWebKitSuffix.size());
    if (!is_partial_name(partial)) continue;
    struct stat st {};
    const std::string path = folder + "/" + std::string(name);
    // Only a regular file modified before this run began is old. A symbolic link, or anything
    // newer, keeps its whole pair from being listed, because one file that is not old clears the
    // pair's flag.
    const bool old =
        lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < run_started;
    auto [it, added] = pairs.emplace(std::string(partial), old);
    if (!added) it->second = it->second && old;
  }
  closedir(dir);
  std::vector<std::string> leftovers;
  for (const auto& [partial, old] : pairs) {
    if (!old) continue;
    // Both names of an old pair are listed if they exist, so a pair seen only through its
    // .wkdownload file still yields that file.
    for (const std::string& path :
         {folder + "/" + partial, folder + "/" + partial + std::string(kWebKitSuffix)}) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0) leftovers.push_back(path);
    }
  }
  return leftovers;
}

std::optional<std::string> abandoned_download(bool carrier_alive,
                                              std::chrono::steady_clock::duration since_data) {
  // A stopped network process is reported before any stall, and the stall test includes kStalled
  // itself.
  if (!carrier_alive) return "the network process of the web view stopped";
  if (since_data >= kStalled) return "nothing arrived for two minutes";
  return std::nullopt;
}

DownloadNotice download_finished_notice(std::string_view file_name, std::string_view folder_name,
                                        bool folder_is_home) {
  return {"Download finished",
          std::string(file_name) + " was saved in " +
              (folder_is_home ? "your home folder" : std::string(folder_name)) + "."};
}

DownloadNotice downloads_summary_notice(std::size_t more_files, std::string_view folder_name,
                                        bool folder_is_home) {
  return {"Downloads finished",
          std::to_string(more_files) + (more_files == 1 ? " more file was" : " more files were") +
              " saved in " + (folder_is_home ? "your home folder" : std::string(folder_name)) +
              "."};
}

DownloadNotice download_failed_notice(std::string_view file_name, std::string_view reason) {
  std::string body = std::string(file_name) + " could not be downloaded";
  if (!reason.empty()) body += ": " + std::string(reason);
  // A final period is added only when missing, so a reason that ends in '.' does not get two.
  if (!body.ends_with('.')) body += '.';
  return {"Download failed", std::move(body)};
}

void ProgressState::load_started() {
  load_ = Load::running;
  load_fraction_ = 0;
}

void ProgressState::load_became_slow() {
  // Only a running load can become slow, so a late signal after load_ended has no effect.
  if (load_ == Load::running) load_ = Load::slow;
}

void ProgressState::load_progress(double fraction) {
  // Out-of-range fractions are clamped: 1.3 is stored as 1.
  load_fraction_ = std::clamp(fraction, 0.0, 1.0);
}

void ProgressState::load_ended() {
  load_ = Load::none;
}

void ProgressState::download_progress(std::uint64_t id, std::uint64_t received,
                                      std::uint64_t expected) {
  // A repeated report replaces the earlier one for that id.
  downloads_[id] = Transfer{received, expected};
}

void ProgressState::download_ended(std::uint64_t id) {
  downloads_.erase(id);
}

ProgressState::View ProgressState::view() const {
  // WebKit's first estimate for a load that has not had an answer yet: until it moves past it,
  // the bar pulses, so a slow answer (a form sent to a busy server) never looks frozen.
  constexpr double kFirstEstimate = 0.1;
  // A slow load takes over the bar from any downloads.
  if (load_ == Load::slow)
    return {true, load_fraction_ > kFirstEstimate ? std::optional(load_fraction_) : std::nullopt};
  // A running load that never became slow shows nothing unless downloads are active.
  if (downloads_.empty()) return {};
  std::uint64_t received = 0, expected = 0;
  for (const auto& [id, transfer] : downloads_) {
    // A single download of unknown size makes the whole bar pulse.
    if (transfer.expected == 0) return {true, std::nullopt};
    // Each download is capped at its expected size: 300 of 200 plus 50 of 800 gives 250 of 1000,
    // or 0.25.
    received += std::min(transfer.received, transfer.expected);
    expected += transfer.expected;
  }
  // Here expected is nonzero, because the map is not empty and every entry's expected size is
  // nonzero.
  return {true, static_cast<double>(received) / static_cast<double>(expected)};
}

}  // namespace kestrova
