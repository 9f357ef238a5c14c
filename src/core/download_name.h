// The file names downloads are saved under. The shell asks for a name with the one the server
// or the page suggested; the answer is a single safe name inside the download folder that no
// existing file has.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelvara::core {

inline constexpr std::string_view fallback_download_name = "download";

// A suggested name made safe to create in the download folder: only its last path segment
// (after any "/" or "\"), invalid UTF-8 replaced by "_", control characters and the characters
// that reorder how a name reads (bidirectional controls) removed, no leading dots or blanks, no
// trailing dots or blanks, at most `max_bytes` bytes of UTF-8 (cut at a character boundary,
// keeping the extension), and "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested, std::size_t max_bytes);

// `name` with " (n)" before its extension ("report.pdf", 1 -> "report (1).pdf"; the extension
// of "a.tar.gz" is ".tar.gz"); the stem is shortened so that the whole stays within
// `max_bytes`. Number 0 is the name itself.
std::string numbered_download_name(std::string_view name, unsigned number, std::size_t max_bytes);

// The first of the sanitised name, "name (1)", "name (2)" ... for which `taken` answers false;
// an error when even the last candidate is taken.
std::expected<std::string, std::string> choose_download_name(
    std::string_view suggested, std::size_t max_bytes,
    const std::function<bool(std::string_view name)>& taken);

}  // namespace zelvara::core
