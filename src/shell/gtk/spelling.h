// Spell checking of text fields, on as browsers have it: misspelled words are underlined, and
// the context menu offers WebKit's guesses, "Ignore Spelling" and "Learn Spelling" (the user's
// own word list). WebKit checks with enchant; the languages are the user's own with an
// installed dictionary (core::spelling_languages), and with none of those it stays off.
#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace zelvara::shell::gtk {

// The dictionaries enchant offers, by their names ("en_US"); none when enchant cannot be
// reached. Enchant is the library WebKit has already loaded for its spell checker, reached
// through the dynamic loader, so the program links nothing of its own for it.
std::vector<std::string> installed_dictionaries() noexcept;

// Turns spell checking on for every view of `context`, once, when the main loop is next idle.
// Listing the dictionaries loads enchant's providers and reads their folders, and WebKit loads
// its own when given the languages: tens of milliseconds that the start-up page's forward
// and the site's first load must not wait for, so the window calls this once the site's
// first page has loaded.
void start_spell_checking(WebKitWebContext* context) noexcept;

}  // namespace zelvara::shell::gtk
