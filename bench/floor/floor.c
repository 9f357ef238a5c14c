/* The start-up benchmark's floor: the least a GTK 4 program needs to show one page in a
 * WebKitGTK web view, with nothing of the client's own (no custom scheme, no hooks, no script
 * injection). Usage: zelvara-bench-floor URI, where URI is the start-up page as a file or the
 * site itself. */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static void activate(GtkApplication *app, gpointer uri) {
  GtkWidget *window = gtk_application_window_new(app);
  GtkWidget *view = webkit_web_view_new();
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (const char *)uri);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  GtkApplication *app = gtk_application_new("com.zelvara.bench.floor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}
