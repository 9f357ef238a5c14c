#include "app/startup.h"

// Command-line arguments are ignored: the only setting is ZELVARA_URL.
int main() { return zelvara::app::run_application(); }
