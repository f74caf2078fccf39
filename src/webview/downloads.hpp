#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace kestrova {

// The name a download is saved under: the server's suggestion made safe for a folder. Only
// the last path component is kept; control characters and malformed UTF-8 become "_";
// leading dots (a hidden file, "..") and trailing dots and spaces go; an empty result is
// "download". Long names are cut (at a character boundary, keeping a short extension) so
// that a number and the partial file's suffix still fit in a file name.
std::string safe_download_name(std::string_view suggested);

// The name with a number before its extension, as browsers number a name that is taken:
// ("invoice.pdf", 2) gives "invoice (2).pdf", ("photos.tar.gz", 1) "photos (1).tar.gz".
// Number 0 is the name itself.
std::string numbered_name(std::string_view name, unsigned number);

// Creates an empty file, new and ours alone, for a download of `name` to be written into
// while it runs ("<name>.XXXXXX.part" in `folder`). Returns its path.
Result<std::string> reserve_partial_file(const std::string& folder, std::string_view name);

// Moves a finished download from its partial file to the first free name in `folder` ("name",
// then "name (1)", "name (2)" …) without ever replacing a file: each name is claimed by one
// atomic step, so two downloads finishing together cannot take the same one. Returns the
// path the file now has; on an error the partial file is left where it was.
Result<std::string> place_download(const std::string& partial_path, const std::string& folder,
                                   std::string_view name);

// Why a download that ended without an error is still not whole, if it is not: a server that
// hangs up early is not always reported as an error, but fewer bytes than it announced for a
// body sent as is (no content coding, which changes the length) are a cut-off download.
// `announced`: the Content-Length, 0 when there was none.
std::optional<std::string> missing_data(std::uint64_t received, std::uint64_t announced,
                                        bool content_coded);

// Partial files an earlier run left in `folder` ("<name>.XXXXXX.part" and WebKit's
// "<name>.XXXXXX.part.wkdownload" beside it) when every file of the pair was last changed
// before `run_started`: a download another running window is still writing is never taken.
std::vector<std::string> leftover_partial_files(const std::string& folder, std::time_t run_started);

// Why the program ends a running download itself, if it must: WebKit's network process that
// carried it has gone (WebKit then never reports its end), or nothing came for `kStalled`.
inline constexpr std::chrono::minutes kStalled{2};
std::optional<std::string> abandoned_download(bool carrier_alive,
                                              std::chrono::steady_clock::duration since_data);

// What the user is told about a download.
struct DownloadNotice {
  std::string summary;
  std::string body;
};
// `folder_name`: the folder's own name, as a file manager shows it ("Downloads"); the home
// folder is named as such, not by the user's login name.
DownloadNotice download_finished_notice(std::string_view file_name, std::string_view folder_name,
                                        bool folder_is_home);
DownloadNotice download_failed_notice(std::string_view file_name, std::string_view reason);
// The one notice for the downloads of a burst that finished after the first few, each of which
// had its own: said once the burst is over.
DownloadNotice downloads_summary_notice(std::size_t more_files, std::string_view folder_name,
                                        bool folder_is_home);
inline constexpr std::size_t kOwnNoticesPerBurst = 3;
inline constexpr unsigned kBurstQuietMilliseconds = 1500;

// What the window's progress bar shows: a main-frame load once it has run for a while, and
// running downloads. A slow load comes first: it is what the user waits for.
class ProgressState {
 public:
  struct View {
    bool visible = false;
    // Between 0 and 1; absent while the size of what is awaited is unknown (the bar pulses).
    std::optional<double> fraction;
  };

  void load_started();
  void load_became_slow();  // the load still runs after the grace time
  void load_progress(double fraction);
  void load_ended();
  // `expected`: the download's size, 0 when the server did not say.
  void download_progress(std::uint64_t id, std::uint64_t received, std::uint64_t expected);
  void download_ended(std::uint64_t id);

  View view() const;

 private:
  enum class Load { none, running, slow } load_ = Load::none;
  double load_fraction_ = 0;
  struct Transfer {
    std::uint64_t received = 0, expected = 0;
  };
  std::map<std::uint64_t, Transfer> downloads_;
};

}  // namespace kestrova
