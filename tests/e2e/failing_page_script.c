/* Loaded into the client with LD_PRELOAD by the real-window tests: the window's scripts that
 * replace the page it shows (location.replace) throw in the page instead, as a script does
 * that the engine refuses or whose document's process is gone. The engine then reports the
 * call as failed, and the window must still show what it meant to. Every script so broken is
 * noted, a line each, in the file that ZELVARA_E2E_FAILED_SCRIPTS names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*evaluate_function)(void* view, const char* script, long length, const char* world,
                                  const char* source_uri, void* cancellable, void* callback,
                                  void* data);

void webkit_web_view_evaluate_javascript(void* view, const char* script, long length,
                                         const char* world, const char* source_uri,
                                         void* cancellable, void* callback, void* data) {
  static const char replacement[] = "location.replace(";
  evaluate_function evaluate =
      (evaluate_function)dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript");
  if (evaluate == NULL) abort();
  if (script != NULL && strncmp(script, replacement, sizeof replacement - 1) == 0) {
    const char* log = getenv("ZELVARA_E2E_FAILED_SCRIPTS");
    FILE* file = log != NULL ? fopen(log, "a") : NULL;
    if (file != NULL) {
      fprintf(file, "%s\n", script);
      fclose(file);
    }
    script = "throw new Error('refused by the test');";
    length = -1;
  }
  evaluate(view, script, length, world, source_uri, cancellable, callback, data);
}
