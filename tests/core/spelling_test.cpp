#include "core/spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvara::core {
namespace {

struct SpellingCase {
  const char* name;
  std::vector<std::string> locale_names;
  std::vector<std::string> installed;
  std::vector<std::string> expected;
};

class SpellingLanguages : public testing::TestWithParam<SpellingCase> {};

TEST_P(SpellingLanguages, Table) {
  const SpellingCase& c = GetParam();
  EXPECT_EQ(spelling_languages(c.locale_names, c.installed), c.expected);
}

// What GLib lists for LANG=ru_RU.UTF-8, and for LANGUAGE=en_GB:ru.
const std::vector<std::string> russian = {"ru_RU.UTF-8", "ru_RU", "ru.UTF-8", "ru", "C"};
const std::vector<std::string> british_then_russian = {"en_GB", "en", "ru", "C"};
const std::vector<std::string> debian = {"en_US", "ru_RU"};

const SpellingCase spelling_cases[] = {
    {"LocaleWithTerritory", russian, debian, {"ru_RU"}},
    {"PreferenceOrderKept", {"ru", "en", "C"}, debian, {"ru_RU", "en_US"}},
    {"InstalledOrderIgnored", {"en", "ru"}, {"ru_RU", "en_US"}, {"en_US", "ru_RU"}},
    // One dictionary a language: the British user's "en" does not add American English when
    // British English is installed, and falls back to it when it is not.
    {"OneDictionaryALanguage",
     british_then_russian,
     {"en_GB", "en_US", "ru_RU"},
     {"en_GB", "ru_RU"}},
    {"TerritoryFallsBackThroughBareLanguage", british_then_russian, debian, {"en_US", "ru_RU"}},
    {"TerritoryAloneTakesNoOtherTerritory", {"en_GB"}, debian, {}},
    {"TerritoryTakesTheLanguagesOwn", {"de_AT", "C"}, {"de", "de_DE"}, {"de"}},
    // A bare language: its own dictionary, else its main territory, else the first by name.
    {"BareLanguageOwnDictionary", {"de"}, {"de_CH", "de", "de_DE"}, {"de"}},
    {"BareLanguageMainTerritory", {"de"}, {"de_CH", "de_AT", "de_DE"}, {"de_DE"}},
    {"BareLanguageMainTerritoryFromTable",
     {"uk", "en"},
     {"en_GB", "en_US", "uk_UA"},
     {"uk_UA", "en_US"}},
    {"BareLanguageFirstByName", {"en"}, {"en_ZA", "en_AU", "en_GB"}, {"en_AU"}},
    {"BareLanguageOtherLanguageOnly", {"fr"}, {"fa_IR", "fr_BE"}, {"fr_BE"}},
    // Nothing to check with: no language of the user's installed, or no language at all.
    {"NoDictionaryForTheUser", russian, {"en_US"}, {}},
    {"NothingInstalled", russian, {}, {}},
    {"CLocaleNamesNoLanguage", {"C.UTF-8", "C"}, debian, {}},
    {"PosixNamesNoLanguage", {"POSIX"}, debian, {}},
    {"NoLocaleNames", {}, debian, {}},
    // Spellings: codesets and modifiers, and dictionaries named with a hyphen keep their name.
    {"CodesetAndModifierIgnored",
     {"sr_RS@latin", "de_DE.ISO-8859-15@euro"},
     {"sr_RS", "de_DE"},
     {"sr_RS", "de_DE"}},
    {"HyphenatedDictionaryName", {"pt_BR.UTF-8"}, {"pt-BR"}, {"pt-BR"}},
    {"LanguagePrefixIsNotALanguage", {"e"}, {"en_US"}, {}},
    {"EmptyNamesSkipped", {"", "ru"}, {"", "ru_RU"}, {"ru_RU"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpellingLanguages, testing::ValuesIn(spelling_cases),
                         [](const testing::TestParamInfo<SpellingCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace zelvara::core
