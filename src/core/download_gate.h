// Which downloads a page may start. A download asked for by a frame of another site than the
// app's needs the user's recent input in that frame's own document, so that an embedded page
// cannot save files by itself; and between two of the user's inputs the page starts only a few
// downloads, whichever of its documents asks, so that no page can fill the download folder.
#pragma once

#include <cstdint>

namespace zelvara::core {

struct DownloadSource {
  // The main frame, or a frame whose document is one of the app's.
  bool app_document = false;
  // The document that asked had the user's input within the lifetime of a user gesture.
  bool had_input = false;
};

class DownloadGate {
 public:
  // Downloads one input lets the page start, as a page with "download all" needs.
  static constexpr unsigned max_per_input = 3;

  // Whether a download may start, counting it when so; `inputs` is the number of the user's
  // inputs to the page so far (it only grows).
  bool admit(const DownloadSource& source, std::uint64_t inputs) noexcept;

 private:
  std::uint64_t inputs_ = 0;
  unsigned started_ = 0;
};

}  // namespace zelvara::core
