// The look of the notices the window lays over the page (downloads, permission prompts): a
// raised card in the theme's colours.
#pragma once

#include <gtk/gtk.h>

namespace zelvara::shell::gtk {

void add_card_style(GtkWidget* widget) noexcept;

}  // namespace zelvara::shell::gtk
