/*
 * Picks spell-check languages from the locale names in their given order: spelling_languages cuts
 * each name at its first "." or "@", skips empty, C and POSIX names and repeats, and keeps only
 * names the predicate accepts. For example, "en_US.UTF-8", "en_US" and "en" give "en_US" and "en".
 * has_hunspell_dictionary is the predicate used, looking for "<folder>/hunspell/<language>.dic",
 * then the myspell one, in each folder in turn.
 */
#include "webview/spelling.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace kestrova {

std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(const std::string&)>& has_dictionary) {
  std::vector<std::string> languages;
  for (const std::string& name : locale_names) {
    const std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    // Repeats are dropped before the predicate runs, so each language costs at most one dictionary
    // search.
    if (std::find(languages.begin(), languages.end(), language) != languages.end()) continue;
    if (has_dictionary(language)) languages.push_back(language);
  }
  return languages;
}

bool has_hunspell_dictionary(const std::vector<std::string>& data_folders,
                             const std::string& language) {
  // A language name is letters and "_" only: nothing in it can lead out of the folder.
  if (language.empty() || !std::all_of(language.begin(), language.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      }))
    return false;
  for (const std::string& folder : data_folders)
    for (const char* place : {"/hunspell/", "/myspell/"}) {
      struct stat info {};
      const std::string path = folder + place + language + ".dic";
      // S_ISREG means a directory that happens to be named "<language>.dic" does not count.
      if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
    }
  return false;
}

}  // namespace kestrova
