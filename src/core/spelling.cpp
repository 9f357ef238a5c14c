/*
 * Picks spell-checking dictionaries by matching the user's locale names against the installed
 * ones. Both sides are first brought to one form, language_TERRITORY, while the original
 * dictionary names are kept for the result. Each locale then tries its full name, its language
 * alone and, only if it names no territory, the main territory and finally the first dictionary of
 * that language.
 */
#include "core/spelling.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zelvara::core {
namespace {

// Languages whose main territory's code is not the language's own code in capitals.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> main_territories = {{
    {"be", "BY"},
    {"ca", "ES"},
    {"cs", "CZ"},
    {"da", "DK"},
    {"el", "GR"},
    {"en", "US"},
    {"et", "EE"},
    {"he", "IL"},
    {"kk", "KZ"},
    {"nb", "NO"},
    {"nn", "NO"},
    {"sl", "SI"},
    {"sr", "RS"},
    {"sv", "SE"},
    {"uk", "UA"},
    {"vi", "VN"},
}};

// Expects a normalised name, since '-' does not separate here; a name without '_' is returned
// whole.
std::string_view language_of(std::string_view name) { return name.substr(0, name.find('_')); }

// "ru_RU.UTF-8@euro" -> "ru_RU"; "en-GB" -> "en_GB".
std::string normalized(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  std::string result(name);
  std::replace(result.begin(), result.end(), '-', '_');
  return result;
}

// Looks for an exception in the table first, then repeats the code in capitals: "en" gives
// "en_US", "de" gives "de_DE".
std::string main_territory_name(std::string_view language) {
  for (const auto& [code, territory] : main_territories) {
    if (code == language) return std::string(language) + "_" + std::string(territory);
  }
  std::string name(language);
  name += '_';
  for (char c : language) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

}  // namespace

std::vector<std::string> spelling_languages(std::span<const std::string> locale_names,
                                            std::span<const std::string> installed) {
  // Installed names, normalised, beside the names the spell checker knows them by; sorted, so
  // that the fallback for a bare language does not depend on the order they were listed in.
  std::vector<std::pair<std::string, std::string>> dictionaries;
  for (const std::string& name : installed) {
    if (!name.empty()) dictionaries.emplace_back(normalized(name), name);
  }
  // Where "en-US" and "en_US" are both installed, their keys are equal and the original names
  // decide, so "en-US" comes first. `find` returns pointers into this vector, which must not
  // change from here on.
  std::sort(dictionaries.begin(), dictionaries.end());
  const auto find = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, original] : dictionaries) {
      if (key == name) return &original;
    }
    return nullptr;
  };

  std::vector<std::string> chosen;
  std::vector<std::string> languages_done;
  for (const std::string& locale_name : locale_names) {
    const std::string name = normalized(locale_name);
    const std::string language(language_of(name));
    if (language.empty() || name == "C" || name == "POSIX") continue;
    if (std::find(languages_done.begin(), languages_done.end(), language) != languages_done.end()) {
      continue;
    }
    const std::string* dictionary = find(name);
    if (dictionary == nullptr) dictionary = find(language);
    if (dictionary == nullptr && name == language) {
      dictionary = find(main_territory_name(language));
      // Runs only while nothing has been found; with de_AT and de_CH installed, "de" takes de_AT.
      for (auto it = dictionaries.begin(); dictionary == nullptr && it != dictionaries.end();
           ++it) {
        if (language_of(it->first) == language) dictionary = &it->second;
      }
    }
    if (dictionary == nullptr) continue;
    // A language is marked done only once it has a dictionary, so a later, broader name can still
    // succeed. With only en_US installed, "en_GB" finds nothing and is passed over, then "en"
    // selects en_US.
    languages_done.push_back(language);
    chosen.push_back(*dictionary);
  }
  return chosen;
}

}  // namespace zelvara::core
