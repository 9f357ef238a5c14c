/*
 * Turns on spell checking once per web context, in a low-priority idle callback.
 * start_spell_checking marks the context and queues the callback, which matches the user's locale
 * names against the dictionaries enchant reports and hands the result to WebKit. Any failure on
 * the way leaves fewer languages or none, never an error for the caller.
 */
#include "shell/gtk/spelling.h"

#include <dlfcn.h>

#include "core/spelling.h"

namespace zelvara::shell::gtk {
namespace {

// The few declarations of enchant's C interface (libenchant-2) that are used here.
struct EnchantBroker;
using EnchantDictDescribeFn = void (*)(const char* language_tag, const char* provider_name,
                                       const char* provider_description, const char* provider_file,
                                       void* user_data);
using BrokerInit = EnchantBroker* (*)();
using BrokerFree = void (*)(EnchantBroker*);
using BrokerListDicts = void (*)(EnchantBroker*, EnchantDictDescribeFn, void*);

constexpr const char* enchant_library = "libenchant-2.so.2";
constexpr const char* started_key = "zelvara-spell-checking";

// Called from C code, which no exception may cross: a name that cannot be stored is skipped.
void add_dictionary(const char* language_tag, const char*, const char*, const char*,
                    void* names) noexcept {
  if (language_tag == nullptr) return;
  try {
    static_cast<std::vector<std::string>*>(names)->emplace_back(language_tag);
  } catch (...) {
  }
}

gboolean apply_spell_checking(gpointer data) noexcept {
  auto* context = static_cast<WebKitWebContext*>(data);
  try {
    std::vector<std::string> locale_names;
    // GLib owns this null-terminated list, most preferred first: LANGUAGE=de:en_US gives de,
    // en_US, en, C.
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
      locale_names.emplace_back(*name);
    }
    const std::vector<std::string> languages =
        core::spelling_languages(locale_names, installed_dictionaries());
    if (languages.empty()) return G_SOURCE_REMOVE;
    std::vector<const char*> list;
    // The pointers lead into the strings of languages, which must stay unchanged until WebKit has
    // taken the list.
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
  } catch (...) {
    // Without its languages the window simply checks nothing.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

std::vector<std::string> installed_dictionaries() noexcept {
  std::vector<std::string> names;
  // If the library is already loaded, this only adds a reference to it, which dlclose gives back.
  void* library = dlopen(enchant_library, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return names;
  auto init = reinterpret_cast<BrokerInit>(dlsym(library, "enchant_broker_init"));
  auto release = reinterpret_cast<BrokerFree>(dlsym(library, "enchant_broker_free"));
  auto list = reinterpret_cast<BrokerListDicts>(dlsym(library, "enchant_broker_list_dicts"));
  if (init != nullptr && release != nullptr && list != nullptr) {
    if (EnchantBroker* broker = init()) {
      list(broker, add_dictionary, &names);
      release(broker);
    }
  }
  dlclose(library);
  return names;
}

void start_spell_checking(WebKitWebContext* context) noexcept {
  if (context == nullptr || g_object_get_data(G_OBJECT(context), started_key) != nullptr) return;
  // Set before the callback runs, so a second call in between queues nothing. It also stays when
  // no language was found, so that context is not tried again.
  g_object_set_data(G_OBJECT(context), started_key, GINT_TO_POINTER(1));
  // The queued source holds its own reference to the context, dropped when the source is removed.
  g_idle_add_full(G_PRIORITY_LOW, apply_spell_checking, g_object_ref(context), g_object_unref);
}

}  // namespace zelvara::shell::gtk
