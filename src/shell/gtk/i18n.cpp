#include "shell/gtk/i18n.h"

#include <glib.h>
#include <libintl.h>

namespace zelvara::shell::gtk {

std::string locale_directory(std::string_view executable_dir) {
  const std::string dir(executable_dir);
  const std::string beside = dir + "/locale";
  if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
  // Installed: the catalogs' folder sits where it does relative to the executable's under any
  // prefix, so the folder follows the prefix the files were installed under.
  char* installed = g_canonicalize_filename(ZELVARA_LOCALE_DIR_FROM_BIN_DIR, dir.c_str());
  std::string result(installed);
  g_free(installed);
  return result;
}

std::string fill_values(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string result;
  const auto* next = values.begin();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'u')) {
      if (next != values.end()) result += *next++;
      ++at;
      continue;
    }
    result += text[at];
  }
  return result;
}

void bind_translations(const char* locale_dir) noexcept {
  bindtextdomain(translation_domain, locale_dir);
  // GTK widgets expect UTF-8 whatever the locale's own character set.
  bind_textdomain_codeset(translation_domain, "UTF-8");
}

void init_translations() noexcept {
  try {
    char* executable = g_file_read_link("/proc/self/exe", nullptr);
    // Where the executable is unknown, gettext keeps its own default, the system's folder.
    if (executable == nullptr) return;
    char* parent = g_path_get_dirname(executable);
    g_free(executable);
    const std::string dir = locale_directory(parent);
    g_free(parent);
    bind_translations(dir.c_str());
  } catch (...) {
    // Without a catalog the English source texts are shown.
  }
}

}  // namespace zelvara::shell::gtk
