// Closing the main window ends the program whatever dialog is open. GTK ignores the window
// system's close request for a window while a modal dialog (print, file chooser, WebKit's own)
// holds the input, and the program would run on with a dialog of a window the user closed.
#pragma once

#include <gtk/gtk.h>

namespace zelvara::shell::gtk {

// Lets the window system's close request through to `window` even while one of its modal
// dialogs holds the input. The window must call forget_close_request_passage() when it goes.
void pass_close_requests(GtkWindow* window) noexcept;
void forget_close_request_passage(GtkWindow* window) noexcept;

}  // namespace zelvara::shell::gtk
