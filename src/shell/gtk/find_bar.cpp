#include "shell/gtk/find_bar.h"

#include <glib.h>

#include <string>

#include "shell/gtk/i18n.h"

namespace zelvara::shell::gtk {
namespace {

// Matches are counted up to here and no further: the page's process makes a range and a
// highlight for each one it counts while the page waits, so a common word on a long page
// (hundreds of thousands of matches) would hold the page still for most of a minute after
// every typed letter. Above the bound the bar says "1000+ matches".
constexpr guint max_counted_matches = 1000;

constexpr auto find_options = static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE) |
                              static_cast<guint32>(WEBKIT_FIND_OPTIONS_WRAP_AROUND);

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip,
                                 -1);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view) noexcept
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  entry_ = gtk_search_entry_new();
  gtk_widget_set_size_request(entry_, 280, -1);
  g_object_set(entry_, "placeholder-text", _("Find in page"), nullptr);

  count_ = gtk_label_new(nullptr);
  gtk_widget_add_css_class(count_, "dim-label");
  gtk_widget_add_css_class(count_, "numeric");
  gtk_widget_set_margin_start(count_, 6);
  gtk_widget_set_margin_end(count_, 6);

  GtkWidget* previous = icon_button("go-up-symbolic", _("Previous match"));
  GtkWidget* next = icon_button("go-down-symbolic", _("Next match"));
  GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(arrows, "linked");
  gtk_box_append(GTK_BOX(arrows), previous);
  gtk_box_append(GTK_BOX(arrows), next);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(row), entry_);
  gtk_box_append(GTK_BOX(row), count_);
  gtk_box_append(GTK_BOX(row), arrows);

  bar_ = gtk_search_bar_new();
  gtk_search_bar_set_child(GTK_SEARCH_BAR(bar_), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_EDITABLE(entry_));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
  // The bar shows and hides at once rather than slide: each step of the slide would resize the
  // page below it, and a long page lays itself out again at every one.
  GtkWidget* revealer = gtk_widget_get_first_child(bar_);
  if (revealer != nullptr && GTK_IS_REVEALER(revealer)) {
    gtk_revealer_set_transition_duration(GTK_REVEALER(revealer), 0);
  }

  g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
  g_signal_connect(entry_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(entry_, "next-match", G_CALLBACK(on_next), this);
  g_signal_connect(entry_, "previous-match", G_CALLBACK(on_previous), this);
  g_signal_connect(entry_, "stop-search", G_CALLBACK(on_stop), this);
  g_signal_connect(next, "clicked", G_CALLBACK(on_next), this);
  g_signal_connect(previous, "clicked", G_CALLBACK(on_previous), this);
  g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
  g_signal_connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);

  // Shift+Enter goes back, as Enter goes forward.
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_entry_key), this);
  gtk_widget_add_controller(entry_, keys);
}

FindBar::~FindBar() {
  if (detached_) return;
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
}

void FindBar::open() noexcept {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::find_again(bool backwards) noexcept {
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_))) {
    open();
    return;
  }
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_));
  if (text == nullptr || *text == '\0') return;
  stepped_ = true;
  steps_ += backwards ? -1 : 1;
  if (backwards) {
    webkit_find_controller_search_previous(finder_);
  } else {
    webkit_find_controller_search_next(finder_);
  }
  show_count();
}

void FindBar::search() noexcept {
  total_ = 0;
  not_found_ = false;
  stepped_ = false;
  steps_ = 0;
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    gtk_widget_remove_css_class(entry_, "error");
    return;
  }
  // The count comes from counting alone: the search's own "found-text" reports 1 after each
  // step to the next match.
  webkit_find_controller_count_matches(finder_, text, find_options, max_counted_matches);
  webkit_find_controller_search(finder_, text, find_options, max_counted_matches);
}

void FindBar::show_count() noexcept {
  if (total_ == 0 && !not_found_) return;  // not counted yet
  const guint count = not_found_ ? 0 : total_;
  if (count == 0) {
    gtk_label_set_text(GTK_LABEL(count_), _("No matches"));
    gtk_widget_add_css_class(entry_, "error");
    return;
  }
  gtk_widget_remove_css_class(entry_, "error");
  try {
    // WebKit reports a count past the bound as G_MAXUINT; past it, which match is current is
    // not known either.
    std::string text;
    if (count > max_counted_matches) {
      text = fill(translate_plural("%u+ match", "%u+ matches", max_counted_matches),
                  std::to_string(max_counted_matches));
    } else if (stepped_) {
      const long long n = count;
      const long long current = ((steps_ % n) + n) % n + 1;
      // TRANSLATORS: the current match and the number of matches, as in "2 of 5".
      text = fill(_("%u of %u"), std::to_string(current), std::to_string(count));
    } else {
      text = fill(translate_plural("%u match", "%u matches", count), std::to_string(count));
    }
    gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  } catch (...) {
  }
}

void FindBar::close() noexcept { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE); }

void FindBar::on_search_changed(GtkSearchEntry*, gpointer self) noexcept {
  static_cast<FindBar*>(self)->search();
}

void FindBar::on_activate(GtkSearchEntry*, gpointer self) noexcept {
  static_cast<FindBar*>(self)->find_again(false);
}

void FindBar::on_next(GtkWidget*, gpointer self) noexcept {
  static_cast<FindBar*>(self)->find_again(false);
}

void FindBar::on_previous(GtkWidget*, gpointer self) noexcept {
  static_cast<FindBar*>(self)->find_again(true);
}

void FindBar::on_stop(GtkSearchEntry*, gpointer self) noexcept {
  static_cast<FindBar*>(self)->close();
}

// However the bar closes (Escape, its close button), the highlights go and the page gets the
// focus back.
void FindBar::on_mode_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar->bar_))) return;
  webkit_find_controller_search_finish(bar->finder_);
  gtk_widget_grab_focus(GTK_WIDGET(bar->view_));
}

void FindBar::on_not_found(WebKitFindController*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->not_found_ = true;
  bar->show_count();
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->total_ = count;
  bar->not_found_ = count == 0;
  bar->show_count();
}

gboolean FindBar::on_entry_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                               gpointer self) noexcept {
  if ((keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) && (state & GDK_SHIFT_MASK) != 0) {
    static_cast<FindBar*>(self)->find_again(true);
    return TRUE;
  }
  return FALSE;
}

}  // namespace zelvara::shell::gtk
