/*
 * Checks the helpers that choose and prepare the app's data folder, along with a few neighbours:
 * the automation switch, a reload budget and the bubblewrap probe. The pure functions are tested
 * with case tables. The PrivateDirectory fixture gives each test a fresh mkdtemp folder, removes
 * it afterwards, and reads permission bits with stat, so tests can check the 0700 rule on new,
 * existing, foreign and linked folders. The sandbox test writes a failing shell script as a fake
 * launcher and compares the error text with that of a working, a missing and a silent launcher.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "webview/data_directory.hpp"
#include "webview/sandbox.hpp"

namespace kestrova {
namespace {

// Each case gives three sources in order. The first is taken only when absolute: "relative/xdg"
// and "" are ignored, and "/home/u" plus ".local/share" is used instead. A trailing slash in
// "/xdg/" does not double the separator. The third source is used only when the second is absent
// or empty, and with all three absent no directory is given.
TEST(DataDirectory, ComesFromXdgDataHomeOnlyWhenAbsoluteElseFromHome) {
  const char* id = "com.kestrovastore.desktop";
  struct Case {
    UserDirectoryEnvironment env;
    std::optional<std::string> expected;
  } cases[] = {
      {{"/xdg", "/home/u", {}}, "/xdg/com.kestrovastore.desktop"},
      {{"/xdg/", "/home/u", {}}, "/xdg/com.kestrovastore.desktop"},
      {{"relative/xdg", "/home/u", {}}, "/home/u/.local/share/com.kestrovastore.desktop"},
      {{"", "/home/u", {}}, "/home/u/.local/share/com.kestrovastore.desktop"},
      {{{}, "/home/u", {}}, "/home/u/.local/share/com.kestrovastore.desktop"},
      {{{}, {}, "/var/lib/u"}, "/var/lib/u/.local/share/com.kestrovastore.desktop"},
      {{{}, "", "/var/lib/u"}, "/var/lib/u/.local/share/com.kestrovastore.desktop"},
      {{{}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_directory(c.env, id), c.expected);
}

class PrivateDirectory : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/kestrova-dir-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a comparison with 0700 sees only those.
    return st.st_mode & 07777;
  }
  std::string root_;
};

TEST_F(PrivateDirectory, NewFolderAndItsNewParentsArePrivate) {
  // Under umask 022 a plain mkdir would leave new folders 0755, so getting 0700 shows the function
  // sets the mode itself. The old mask is put back right after the call.
  mode_t old_mask = umask(022);
  std::string path = root_ + "/share/deeper/com.kestrovastore.desktop";
  ASSERT_TRUE(ensure_private_directory(path).has_value());
  umask(old_mask);
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(mode_of(root_ + "/share"), 0700u);
  EXPECT_EQ(mode_of(root_ + "/share/deeper"), 0700u);
  EXPECT_EQ(mode_of(root_), 0700u);  // an existing parent is left alone (mkdtemp made it so)
}

TEST_F(PrivateDirectory, AnOpenFolderOfTheUserIsTightenedAndAFileInTheWayIsAnError) {
  // Open to others, to its group only, or to both: each ends private.
  for (mode_t mode : {0751, 0750, 0705, 0770}) {
    std::string existing = root_ + "/existing-" + std::to_string(mode);
    // The folder is made 0700 and then chmod'ed, so its starting mode is exact whatever the umask
    // is.
    ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
    ASSERT_EQ(chmod(existing.c_str(), mode), 0);
    ASSERT_TRUE(ensure_private_directory(existing).has_value());
    // Streaming std::oct makes a failure show the starting mode in octal, e.g. 751 rather than
    // 489.
    EXPECT_EQ(mode_of(existing), 0700u) << std::oct << mode;
  }

  std::string file = root_ + "/file";
  fclose(fopen(file.c_str(), "w"));
  auto r = ensure_private_directory(file);
  ASSERT_FALSE(r.has_value());
  // The error carries the system's text for ENOTDIR.
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos);
  // A path below a regular file fails too, so making missing parents never goes through a file.
  EXPECT_FALSE(ensure_private_directory(file + "/below").has_value());
}

// Another user's folder, or a symbolic link of another user's, is never used. Needs root to
// give files away.
TEST_F(PrivateDirectory, AFolderOrLinkOfAnotherUserStopsUse) {
  // chown to another uid needs root, so unprivileged runs skip this test.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const uid_t other = 65534;  // nobody
  std::string planted = root_ + "/planted";
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
  // The foreign folder is left wide open to show that the function neither uses nor tightens it;
  // its mode is checked unchanged below.
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  ASSERT_EQ(chown(planted.c_str(), other, other), 0);
  auto r = ensure_private_directory(planted);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "the data directory " + planted + " belongs to another user (uid 65534)");
  EXPECT_EQ(mode_of(planted), 0777u);  // left as found

  std::string mine = root_ + "/mine", link = root_ + "/link";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
  // lchown changes the link itself and not its target, so the link is foreign while the folder it
  // leads to stays the runner's.
  ASSERT_EQ(lchown(link.c_str(), other, other), 0);
  r = ensure_private_directory(link);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "the data directory " + link + " is a symbolic link of another user (uid 65534)");
  // Handing the link back to uid 0, the runner under root, makes it the user's own.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  EXPECT_TRUE(ensure_private_directory(link).has_value());  // the user's own link is fine

  // The user's own link is judged by the folder it leads to.
  std::string to_planted = root_ + "/to-planted";
  // This link belongs to the runner but leads to the foreign folder; the error names the link path
  // as given, yet reports the owner of the target.
  ASSERT_EQ(symlink(planted.c_str(), to_planted.c_str()), 0);
  r = ensure_private_directory(to_planted);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "the data directory " + to_planted + " belongs to another user (uid 65534)");
}

// The check leaves nothing behind, and says why a folder cannot take a file.
TEST_F(PrivateDirectory, AFolderThatCannotTakeAFileIsFoundAtStart) {
  // On a writable folder the check succeeds and, as the next line shows, leaves no probe file
  // behind.
  EXPECT_TRUE(check_can_save(root_).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  auto missing = check_can_save(root_ + "/missing");
  ASSERT_FALSE(missing.has_value());
  // The message is the plain system text for ENOENT, with no path in front of it.
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// The cookie file's place holds a regular file or nothing; anything else is moved aside so the
// next login is kept.
TEST_F(PrivateDirectory, AnythingButARegularFileAsTheCookieFileIsMovedAside) {
  const std::string fifo = root_ + "/fifo", folder = root_ + "/folder", link = root_ + "/link",
                    file = root_ + "/file", missing = root_ + "/missing";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The link leads nowhere, so it is judged as a link entry and is still moved aside.
  ASSERT_EQ(symlink("/nowhere", link.c_str()), 0);
  fclose(fopen(file.c_str(), "w"));
  for (const auto& moved : {fifo, folder, link}) {
    // The second argument is the time that ends the new name as ".damaged-<time>", which keeps the
    // expected name fixed.
    auto r = set_aside_unless_regular_file(moved, 1700000000);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The outer expected says the step did not fail; the inner optional holds a notice only when
    // something was moved.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, moved + " was not a regular file; it is now " + moved + ".damaged-1700000000");
    struct stat st {};
    // The old name must be gone and the new one present; lstat lets the dangling link count as
    // present.
    EXPECT_NE(lstat(moved.c_str(), &st), 0);
    EXPECT_EQ(lstat((moved + ".damaged-1700000000").c_str(), &st), 0);
  }
  for (const auto& kept : {file, missing}) {
    auto r = set_aside_unless_regular_file(kept, 1700000000);
    ASSERT_TRUE(r.has_value());
    // A regular file or an absent entry gives no notice, and the file stays where it was.
    EXPECT_FALSE(r->has_value()) << kept;
  }
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

TEST(Automation, IsWantedOnlyForExactlyTrue) {
  // Only the exact lowercase word counts; other case, digits, surrounding spaces, the empty string
  // and null all mean no.
  EXPECT_TRUE(automation_wanted("true"));
  for (const char* no : {"TRUE", "1", "true ", " true", "", "yes"})
    EXPECT_FALSE(automation_wanted(no)) << no;
  EXPECT_FALSE(automation_wanted(nullptr));
}

}  // namespace
}  // namespace kestrova

#include "webview/reload_budget.hpp"

namespace kestrova {
namespace {

TEST(ReloadBudget, AllowsThreeReloadsInAnyMinute) {
  ReloadBudget budget;
  // The clock's epoch plus an hour gives a fixed time point with room on both sides of it.
  auto t = ReloadBudget::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  EXPECT_TRUE(budget.try_spend(t));
  EXPECT_TRUE(budget.try_spend(t + seconds(10)));
  EXPECT_TRUE(budget.try_spend(t + seconds(20)));
  // Spends at 0, 10 and 20 s fill the budget, so any try before the first of them is a minute old
  // fails.
  EXPECT_FALSE(budget.try_spend(t + seconds(30)));
  EXPECT_FALSE(budget.try_spend(t + seconds(59)));
  // Refused tries are not recorded: had those at 30 and 59 s counted, this one would fail too.
  EXPECT_TRUE(budget.try_spend(t + seconds(60)));  // the first one left the window
  // At 61 s the spends at 10, 20 and 60 s are all within the minute: three, so refused.
  EXPECT_FALSE(budget.try_spend(t + seconds(61)));
  // At 80 s the spends at 10 and 20 s are a minute old or more, leaving only the one at 60 s.
  EXPECT_TRUE(budget.try_spend(t + seconds(80)));
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// The sandbox's launcher as found: usable, missing, failing with its own words, failing mute.
TEST(SandboxProbe, SaysWhetherBubblewrapCanMakeItsNamespacesAndWhyNot) {
  // The script prints two lines to stderr and exits 1; only its first line is expected as the
  // message.
  const std::string talking = testing::TempDir() + "/kestrova-failing-bwrap";
  {
    std::FILE* f = std::fopen(talking.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\n"
        "echo 'second line' >&2\nexit 1\n",
        f);
    std::fclose(f);
    ASSERT_EQ(chmod(talking.c_str(), 0755), 0);
  }
  // With the default launcher the probe is expected to succeed on the test machine.
  const auto usable = probe_sandbox();
  EXPECT_TRUE(usable.has_value()) << usable.error().message;
  // Started ahead on its own thread, or never started and asked: the same answers.
  EXPECT_TRUE(SandboxProbe::start().result().has_value());
  EXPECT_TRUE(SandboxProbe{}.result().has_value());
  struct Case {
    std::string launcher, said;
  } cases[] = {
      {"/nonexistent/bwrap", "/nonexistent/bwrap is not installed"},
      {talking, "bwrap: No permissions to create new namespace"},
      {"/bin/false", "/bin/false failed"},
  };
  for (const auto& c : cases) {
    const auto probed = probe_sandbox(c.launcher.c_str());
    ASSERT_FALSE(probed.has_value()) << c.launcher;
    EXPECT_EQ(probed.error().message, c.said);
    // Each launcher is probed both directly and through a probe started ahead, and both must give
    // the same text.
    auto ahead = SandboxProbe::start(c.launcher);
    ASSERT_FALSE(ahead.result().has_value()) << c.launcher;
    EXPECT_EQ(ahead.result().error().message, c.said);
  }
  // TempDir is shared between tests, so the script is removed.
  std::remove(talking.c_str());
}

}  // namespace
}  // namespace kestrova
