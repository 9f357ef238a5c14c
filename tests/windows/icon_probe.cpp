// Reads the default window icon from its own module, which carries no resources, and prints
// what it got: "absent: <reason>" or the image's size. The icon group may be missing from an
// executable; start-up must not depend on it.
#include <cstdio>

#include "app/platform.h"

int main() {
  const auto icon = zelvara::app::read_default_window_icon();
  if (!icon) {
    std::printf("absent: %s\n", icon.error().c_str());
    return 0;
  }
  std::printf("%ux%u\n", icon->width, icon->height);
  return 0;
}
