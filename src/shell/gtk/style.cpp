#include "shell/gtk/style.h"

namespace zelvara::shell::gtk {

void add_card_style(GtkWidget* widget) noexcept {
  static GdkDisplay* styled = nullptr;
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (styled != display) {
    styled = display;
    GtkCssProvider* css = gtk_css_provider_new();
    constexpr const char* card_css =
        ".zelvara-card { background-color: @theme_base_color;"
        " border: 1px solid alpha(black, 0.15); border-radius: 8px;"
        " padding: 8px 10px; margin: 12px;"
        " box-shadow: 0 1px 4px alpha(black, 0.2); }"
        // Stacked cards share the margin between them.
        ".zelvara-card ~ .zelvara-card { margin-top: 0; }";
    // GTK 4.12 takes the style sheet as a string and deprecates the loader of a sized buffer.
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(css, card_css);
#else
    gtk_css_provider_load_from_data(css, card_css, -1);
#endif
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_widget_add_css_class(widget, "zelvara-card");
}

}  // namespace zelvara::shell::gtk
