#include "app/startup.h"

namespace zelvara::app {

std::string run_failure_report(const shell::RunError& error) {
  // Only an error of the set-up step carries the set-up prefixes; a loop that fails after a
  // successful set-up is a failure to run the application.
  switch (error.stage) {
    case shell::RunError::Stage::setup:
      return "Failed to setup app: error encountered during setup hook: " + error.message;
    case shell::RunError::Stage::event_loop:
      break;
  }
  return "failed to run Zelvara desktop application: " + error.message;
}

}  // namespace zelvara::app
