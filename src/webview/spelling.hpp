#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The languages to check spelling in: the desktop's, most wanted first as GLib lists its locale
// names ("en_US.UTF-8", "en_US", "en", "C"), each once and without encoding or modifier, and
// only those `has_dictionary` knows. None at all leaves spell checking off.
std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(const std::string&)>& has_dictionary);

// Whether a Hunspell dictionary for the language lies in one of the data folders
// ("<folder>/hunspell/<language>.dic" or the older "myspell" place).
bool has_hunspell_dictionary(const std::vector<std::string>& data_folders,
                             const std::string& language);

}  // namespace kestrova
