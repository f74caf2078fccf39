#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "webview/data_directory.hpp"

namespace kestrova {
namespace {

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
      {{{}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_directory(c.env, id), c.expected);
}

class PrivateDirectory : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-dir-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string root_;
};

TEST_F(PrivateDirectory, NewFolderIsPrivateAndParentsAreOrdinary) {
  mode_t old_mask = umask(022);
  std::string path = root_ + "/share/deeper/com.kestrovastore.desktop";
  ASSERT_TRUE(ensure_private_directory(path).has_value());
  umask(old_mask);
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(mode_of(root_ + "/share"), 0755u);
  EXPECT_EQ(mode_of(root_ + "/share/deeper"), 0755u);
}

TEST_F(PrivateDirectory, ExistingFolderKeepsItsModeAndAFileInTheWayIsAnError) {
  std::string existing = root_ + "/existing";
  ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
  chmod(existing.c_str(), 0751);
  ASSERT_TRUE(ensure_private_directory(existing).has_value());
  EXPECT_EQ(mode_of(existing), 0751u);

  std::string file = root_ + "/file";
  fclose(fopen(file.c_str(), "w"));
  auto r = ensure_private_directory(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos);
  EXPECT_FALSE(ensure_private_directory(file + "/below").has_value());
}

TEST(Automation, IsWantedOnlyForExactlyTrue) {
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
  auto t = ReloadBudget::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  EXPECT_TRUE(budget.try_spend(t));
  EXPECT_TRUE(budget.try_spend(t + seconds(10)));
  EXPECT_TRUE(budget.try_spend(t + seconds(20)));
  EXPECT_FALSE(budget.try_spend(t + seconds(30)));
  EXPECT_FALSE(budget.try_spend(t + seconds(59)));
  EXPECT_TRUE(budget.try_spend(t + seconds(60)));  // the first one left the window
  EXPECT_FALSE(budget.try_spend(t + seconds(61)));
  EXPECT_TRUE(budget.try_spend(t + seconds(80)));
}

}  // namespace
}  // namespace kestrova
