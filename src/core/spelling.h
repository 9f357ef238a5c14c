// The languages text fields are spell-checked in: the user's own languages, each with a
// dictionary that is installed. A language the machine has no dictionary for is left out, and
// with none left spell checking stays off, so that no text is marked in a language the user
// does not write.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvara::core {

// The dictionaries to check with, in the order of the user's preference, at most one a
// language. `locale_names` are the user's locale names, most preferred first, as GLib lists
// them ("ru_RU.UTF-8", "ru_RU", "ru", "C"; codesets and modifiers are ignored, and "C" and
// "POSIX" name no language). `installed` are the dictionary names the spell checker offers
// ("en_US", "ru_RU", "de"; "-" counts as "_"). A name with a territory takes only that
// dictionary, or the language's own; a bare language takes its own dictionary, else its main
// territory's ("en" -> en_US, "ru" -> ru_RU, "de" -> de_DE), else the first installed of that
// language in name order.
std::vector<std::string> spelling_languages(std::span<const std::string> locale_names,
                                            std::span<const std::string> installed);

}  // namespace zelvara::core
