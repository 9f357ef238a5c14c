/*
 * Admits at most three downloads per input number; a frame refused for want of input changes no
 * state.
 */
#include "core/download_gate.h"

namespace zelvara::core {

bool DownloadGate::admit(const DownloadSource& source, std::uint64_t inputs) noexcept {
  if (!source.app_document && !source.had_input) return false;
  if (inputs != inputs_) {
    inputs_ = inputs;
    started_ = 0;
  }
  if (started_ >= max_per_input) return false;
  ++started_;
  return true;
}

}  // namespace zelvara::core
