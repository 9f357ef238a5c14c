// Translation of the GTK shell's own texts through gettext. English is the source language;
// the session's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) chooses the translation.
#pragma once

#include <glib.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelvara::shell::gtk {

// The catalog's name: <locale dir>/<language>/LC_MESSAGES/<domain>.mo.
inline constexpr const char* translation_domain = ZELVARA_TRANSLATION_DOMAIN;

// The folder the catalogs are read from for an executable in `executable_dir`: a "locale"
// folder beside it when there is one (the build tree, where tests run the uninstalled program),
// otherwise the installed locale folder of the prefix the executable is installed under
// (/usr/bin -> /usr/share/locale).
std::string locale_directory(std::string_view executable_dir);

// Binds the catalog folder of the running executable; call once before any text is shown.
void init_translations() noexcept;
// As above with an explicit folder.
void bind_translations(const char* locale_dir) noexcept;

// The translated text, always UTF-8. The names are the ones xgettext looks for (see po/).
inline const char* _(const char* text) noexcept { return g_dgettext(translation_domain, text); }
inline const char* translate_plural(const char* singular, const char* plural,
                                    unsigned long count) noexcept {
  return g_dngettext(translation_domain, singular, plural, count);
}
// Marks a text for extraction where it is translated later by _().
constexpr const char* N_(const char* text) noexcept { return text; }

// A translated text with its "%s" (and "%u") placeholders replaced by `values` in order; unlike
// printf, a translation with a missing or extra placeholder cannot read past the values.
std::string fill_values(std::string_view text, std::initializer_list<std::string_view> values);
template <typename... Values>
std::string fill(std::string_view text, const Values&... values) {
  return fill_values(text, {std::string_view(values)...});
}

}  // namespace zelvara::shell::gtk
