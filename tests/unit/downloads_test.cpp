/*
 * Tests the download helpers. These cover turning a suggested name into a safe file name,
 * numbering a taken name, reserving and later finding leftover partial files, and moving a
 * finished file into place without overwriting. They also cover deciding when a download is
 * abandoned or short, wording the user's notices, and merging load and download progress into one
 * bar. The DownloadFolder fixture gives each test its own mkdtemp folder, plus helpers that
 * reserve a partial file and fill it, read a file back, and list the folder's names.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webview/downloads.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(Downloads, SuggestedNamesAreMadeSafeForAFolder) {
  // A 300-byte stem is used with ".pdf" and, below, alone, to check the cut and the 200-byte cap.
  const std::string long_stem(300, 'a');
  // 195 + 5 × 2 + 4 bytes: the cut at 196 would fall inside the first "é".
  const std::string long_accented = std::string(195, 'a') + "ééééé.pdf";
  // Separators of either kind keep only the last part. Leading dots and trailing dots and spaces
  // are dropped, and control characters become "_". Each stray byte that is not valid UTF-8 also
  // becomes "_", so the two stray bytes in the "cut" case give two underscores. A name left empty
  // becomes "download".
  struct Case {
    std::string suggested, expected;
  } cases[] = {
      {"invoice.pdf", "invoice.pdf"},
      {"Grüße – Rechnung.pdf", "Grüße – Rechnung.pdf"},
      // Only the last component of a path; never a way out of the folder.
      {"../../.bashrc", "bashrc"},
      {"C:\\Users\\me\\report.txt", "report.txt"},
      {"/etc/passwd", "passwd"},
      {"..", "download"},
      {"", "download"},
      {"   ", "download"},
      // Hidden and odd names.
      {".config", "config"},
      {"name. . .", "name"},
      {"tab\there\n.txt", "tab_here_.txt"},
      {"bad\xFF\xFEutf8.txt", "bad__utf8.txt"},
      {"cut\xE2\x82.txt", "cut__.txt"},
      // Too long: cut, keeping the extension, at a character's start.
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_accented, std::string(195, 'a') + ".pdf"},
  };
  for (const auto& c : cases) {
    // Names the input in each failure, since all cases share one loop.
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_download_name(c.suggested), c.expected);
  }
  // Without an extension the name is still held to 200 bytes or fewer.
  EXPECT_LE(safe_download_name(long_stem).size(), 200u);
}

TEST(Downloads, ATakenNameIsNumberedBeforeItsExtension) {
  // Number 0 leaves the name as it is. A dot with nothing after it, or a very long tail, is not
  // taken as an extension, so the number goes at the end. Otherwise the number goes before the
  // first dot, even in "version 1.0 final".
  struct Case {
    std::string name;
    unsigned number;
    std::string expected;
  } cases[] = {
      {"invoice.pdf", 0, "invoice.pdf"},
      {"invoice.pdf", 1, "invoice (1).pdf"},
      {"invoice.pdf", 12, "invoice (12).pdf"},
      {"photos.tar.gz", 2, "photos (2).tar.gz"},
      {"README", 1, "README (1)"},
      {"archive.", 1, "archive. (1)"},
      {"version 1.0 final", 1, "version 1 (1).0 final"},
      {"a.verylongextensionthatisnotone", 1, "a.verylongextensionthatisnotone (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_name(c.name, c.number), c.expected);
  }
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrova-downloads-XXXXXX").string();
    // mkdtemp fills in the X's of the string's own buffer, so on success the same string holds the
    // new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string partial(const std::string& content) {
    auto path = reserve_partial_file(folder_, "invoice.pdf");
    EXPECT_TRUE(path.has_value());
    // The temporary ofstream is flushed and closed at the end of the statement, before the path is
    // returned.
    std::ofstream(*path, std::ios::binary) << content;
    return *path;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A set is used so that comparisons ignore directory iteration order.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_))
      out.insert(entry.path().filename().string());
    return out;
  }

  std::string folder_;
};

TEST_F(DownloadFolder, PartialFilesAreNewAndCarryNoFinalName) {
  auto first = reserve_partial_file(folder_, "invoice.pdf");
  auto second = reserve_partial_file(folder_, "invoice.pdf");
  ASSERT_TRUE(first && second);
  // Two reservations for one name get distinct, empty files, so two downloads of the same name
  // never share a partial file.
  EXPECT_NE(*first, *second);
  for (const auto& path : {*first, *second}) {
    const std::string name = fs::path(path).filename().string();
    // The name starts with the final name plus a dot and ends in ".part", so it is never the final
    // name itself.
    EXPECT_TRUE(name.starts_with("invoice.pdf.") && name.ends_with(".part")) << name;
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  // A missing folder is an error; it is not created.
  EXPECT_FALSE(reserve_partial_file(folder_ + "/missing", "invoice.pdf").has_value());
}

// What an earlier run left half-written goes at the next start; nothing else does, and no
// download that is still being written.
TEST_F(DownloadFolder, LeftoverPartialFilesOfAnEarlierRunAreFound) {
  const std::time_t start = std::time(nullptr);
  // Sets both access and modification time to the given second, so each file's age relative to
  // start is under the test's control.
  auto make = [&](const std::string& name, std::time_t changed) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "x";
    const timespec times[2] = {{changed, 0}, {changed, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  // An hour before start stands for an earlier run; five seconds after stands for writing during
  // this run.
  const std::time_t before = start - 3600, after = start + 5;
  const std::string lone = make("invoice.pdf.a1B2c3.part", before);
  const std::string pair = make("film.mkv.Zz9900.part", before);
  // The ".part.wkdownload" companion of an old ".part" is reported along with it.
  const std::string pair_data = make("film.mkv.Zz9900.part.wkdownload", before);
  make("live.zip.QQQQQQ.part", before);  // another window still writes this one
  // Because the companion changed after start, neither half of this pair is reported, though the
  // ".part" itself is old.
  make("live.zip.QQQQQQ.part.wkdownload", after);
  make("notes.part", before);             // not ours: no six-character mark
  make("photo.jpg.abc.part", before);     // nor this
  make("draft.odt.a-b_c1.part", before);  // nor this
  make("song.ogg.crdownload", before);    // another program's
  make("fresh.pdf.XyZ123.part", after);   // written during this run
  // The result has no set order, so both lists are sorted before comparing.
  auto found = leftover_partial_files(folder_, start);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {pair, pair_data, lone};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // A missing folder yields an empty list rather than an error.
  EXPECT_TRUE(leftover_partial_files(folder_ + "/missing", start).empty());
}

TEST(Downloads, ARunningDownloadIsEndedWhenItsCarrierIsGoneOrItStalls) {
  using namespace std::chrono_literals;
  // The first argument says whether the network process is alive; if it is gone, the download ends
  // at once, even with no wait.
  EXPECT_EQ(abandoned_download(true, 10s), std::nullopt);
  EXPECT_EQ(abandoned_download(false, 0s), "the network process of the web view stopped");
  // kStalled is the cut-off: one second under it keeps the download, and exactly at it ends the
  // download.
  EXPECT_EQ(abandoned_download(true, kStalled - 1s), std::nullopt);
  EXPECT_EQ(abandoned_download(true, kStalled), "nothing arrived for two minutes");
}

TEST_F(DownloadFolder, AFinishedDownloadNeverReplacesAFile) {
  // The plain name and number 2 are taken, so the first free number is 1, and the next call skips
  // 2 to reach 3.
  std::ofstream(folder_ + "/invoice.pdf") << "the user's own";
  std::ofstream(folder_ + "/invoice (2).pdf") << "another";
  const std::string from = partial("new");
  auto placed = place_download(from, folder_, "invoice.pdf");
  ASSERT_TRUE(placed.has_value()) << placed.error().message;
  EXPECT_EQ(*placed, folder_ + "/invoice (1).pdf");
  EXPECT_EQ(read(*placed), "new");
  // The user's file keeps its content; the new data went only to the numbered name.
  EXPECT_EQ(read(folder_ + "/invoice.pdf"), "the user's own");
  placed = place_download(partial("newer"), folder_, "invoice.pdf");
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, folder_ + "/invoice (3).pdf");
  EXPECT_EQ(read(folder_ + "/invoice (2).pdf"), "another");
  // No partial file remains after placing, only the four final names.
  EXPECT_EQ(names(), (std::set<std::string>{"invoice.pdf", "invoice (1).pdf", "invoice (2).pdf",
                                            "invoice (3).pdf"}));
}

TEST_F(DownloadFolder, DownloadsFinishingTogetherTakeDistinctNames) {
  // Sixteen threads place sixteen partials under one name at once. Each must get its own final
  // name, holding its own content, so no placement overwrites another.
  constexpr int kDownloads = 16;
  std::vector<std::string> partials;
  for (int i = 0; i < kDownloads; ++i) partials.push_back(partial("content " + std::to_string(i)));
  std::vector<std::string> placed(kDownloads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i)
    threads.emplace_back([&, i] {
      auto result = place_download(partials[i], folder_, "invoice.pdf");
      // A failure is stored as text instead of leaving the thread, so it shows up in the checks
      // that follow.
      placed[i] = result ? *result : "error: " + result.error().message;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(placed.begin(), placed.end()).size(), std::size_t{kDownloads});
  for (int i = 0; i < kDownloads; ++i) EXPECT_EQ(read(placed[i]), "content " + std::to_string(i));
  // Sixteen names in the folder means every partial was moved, with none copied or left over.
  EXPECT_EQ(names().size(), std::size_t{kDownloads});  // no partial file is left
}

TEST_F(DownloadFolder, AFailedMoveLeavesThePartialFileWhereItWas) {
  const std::string from = partial("whole");
  // The target folder does not exist, so the move fails.
  auto placed = place_download(from, folder_ + "/gone", "invoice.pdf");
  ASSERT_FALSE(placed.has_value());
  EXPECT_NE(placed.error().message.find("cannot save"), std::string::npos);
  // The partial keeps its data, so nothing downloaded is lost when placing fails.
  EXPECT_EQ(read(from), "whole");
}

TEST(Downloads, ADownloadShortOfItsAnnouncedLengthIsNotWhole) {
  // The arguments are bytes written, announced length, and whether the body was coded; a message
  // comes back only when fewer bytes arrived than announced.
  EXPECT_EQ(missing_data(1000, 200000, false), "the connection ended after 1000 of 200000 bytes");
  EXPECT_EQ(missing_data(200000, 200000, false), std::nullopt);
  EXPECT_EQ(missing_data(5, 0, false), std::nullopt);  // no length announced
  // A coded body's length says nothing of the decoded bytes written.
  EXPECT_EQ(missing_data(1000, 200000, true), std::nullopt);
}

TEST(Downloads, TheUserIsToldTheNameAndWhereOrWhy) {
  // The third argument says whether the folder is the home folder; when it is true, the given name
  // is replaced by "your home folder".
  auto finished = download_finished_notice("invoice (1).pdf", "Downloads", false);
  EXPECT_EQ(finished.summary, "Download finished");
  EXPECT_EQ(finished.body, "invoice (1).pdf was saved in Downloads.");
  EXPECT_EQ(download_finished_notice("a.pdf", "alice", true).body,
            "a.pdf was saved in your home folder.");
  auto failed = download_failed_notice("invoice.pdf", "Connection terminated unexpectedly");
  EXPECT_EQ(failed.summary, "Download failed");
  EXPECT_EQ(failed.body,
            "invoice.pdf could not be downloaded: Connection terminated unexpectedly.");
  // An empty reason drops the colon part; both forms end with a full stop.
  EXPECT_EQ(download_failed_notice("a.pdf", "").body, "a.pdf could not be downloaded.");
}

TEST(Downloads, TheProgressBarShowsSlowLoadsFirstThenDownloads) {
  // One state merges the current page load and all running downloads into a single view; visible
  // with no fraction means the bar pulses.
  ProgressState state;
  using View = ProgressState::View;
  auto shows = [&](bool visible, std::optional<double> fraction) {
    const View view = state.view();
    EXPECT_EQ(view.visible, visible);
    EXPECT_EQ(view.fraction, fraction);
  };
  shows(false, std::nullopt);
  // A load is shown only once it has run for a while.
  state.load_started();
  state.load_progress(0.25);
  // Before the slow signal the load stays hidden, though its progress is kept and shown later as
  // 0.25.
  shows(false, std::nullopt);
  state.load_became_slow();
  shows(true, 0.25);
  state.load_ended();
  shows(false, std::nullopt);
  // A slow load with no answer yet (WebKit's first estimate, 0.1, or less) pulses.
  state.load_started();
  state.load_progress(0.1);
  state.load_became_slow();
  shows(true, std::nullopt);
  state.load_ended();
  state.load_became_slow();  // a late timer for a load that ended shows nothing
  shows(false, std::nullopt);

  // Downloads: bytes over bytes; one of unknown size makes the bar pulse.
  state.download_progress(1, 100, 400);
  state.download_progress(2, 300, 400);
  shows(true, 0.5);
  state.load_started();
  state.load_became_slow();
  // While a slow load is shown it takes the bar over the downloads: 0.9, not 0.5.
  state.load_progress(0.9);
  shows(true, 0.9);
  state.load_ended();
  // A total of 0 means the size is unknown; while such a download runs, the bar pulses.
  state.download_progress(3, 10, 0);
  shows(true, std::nullopt);
  state.download_ended(3);
  state.download_ended(1);
  // With 3 and 1 ended, only download 2 is left at 300 of 400: 0.75.
  shows(true, 0.75);
  state.download_ended(2);
  // With no load and no downloads left, the bar hides.
  shows(false, std::nullopt);
}

}  // namespace
}  // namespace kestrova
