// The shell's gettext binding against the catalogs the build compiles from po/.
#include "shell/gtk/i18n.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace zelvara::shell::gtk {
namespace {

TEST(LocaleDirectory, PrefersTheFolderBesideTheExecutable) {
  EXPECT_EQ(locale_directory(ZELVARA_TEST_APP_DIR), ZELVARA_TEST_APP_DIR "/locale");
}

// Installed, the catalogs are under the executable's own prefix: the package's /usr, a local
// /usr/local or any other, whatever prefix the build was configured with.
TEST(LocaleDirectory, FollowsThePrefixTheExecutableIsInstalledUnder) {
  EXPECT_EQ(locale_directory("/usr/bin"), "/usr/share/locale");
  EXPECT_EQ(locale_directory("/usr/local/bin"), "/usr/local/share/locale");
  EXPECT_EQ(locale_directory("/opt/zelvara desktop/bin/"), "/opt/zelvara desktop/share/locale");
}

// The build's Russian catalog is found through the binding and read as UTF-8: the catalog's
// header (what gettext returns for the empty text) comes from ru.po.
TEST(Translations, TheBuildCatalogIsReadForTheSessionLanguage) {
  ASSERT_EQ(setenv("LANGUAGE", "ru", 1), 0);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // LANGUAGE counts only under a locale other than C, and newer C libraries (Debian 13's) take
  // C.UTF-8 for C: the messages' locale is Russian where that locale is installed.
  std::setlocale(LC_MESSAGES, "ru_RU.UTF-8");
  bind_translations(locale_directory(ZELVARA_TEST_APP_DIR).c_str());
  const std::string header = dgettext(translation_domain, "");
  EXPECT_NE(header.find("Language: ru"), std::string::npos) << header;
  EXPECT_NE(header.find("charset=UTF-8"), std::string::npos) << header;
}

// A translation is data: one that drops or repeats a placeholder must not read past the values.
TEST(Fill, PutsValuesInOrderWhateverTheTranslationHolds) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"%s of %s", "1 kB of 2 kB"},     {"%s из %s", "1 kB из 2 kB"},
      {"%u match", "1 kB match"},       {"only %s", "only 1 kB"},
      {"%s %s %s", "1 kB 2 kB "},       {"no placeholder", "no placeholder"},
      {"100% done %d", "100% done %d"}, {"trailing %", "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.text, "1 kB", "2 kB"), c.expected) << c.text;
}

}  // namespace
}  // namespace zelvara::shell::gtk
