// Reads one of the web-platform-tests URL tables (shared by the conformance tests and the
// URL benchmark).
#pragma once

#include <cctype>
#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zelvara::url::testing_data {

// The tables hold JavaScript strings, some with lone surrogates ("\ud800"). A browser turns
// those into U+FFFD before its URL parser sees them (the string becomes a USVString); the
// JSON reader would reject them, so the same replacement is made on the escapes first.
inline std::string replace_lone_surrogate_escapes(std::string text) {
  const auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    if (text[i + 2] != 'd' && text[i + 2] != 'D') return false;
    const int third = std::tolower(static_cast<unsigned char>(text[i + 3]));
    return third >= lo && third <= hi;
  };
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == '\\') {
      ++i;  // an escaped backslash, not the start of an escape
      continue;
    }
    if (surrogate_at(i, '8', 'b')) {
      if (surrogate_at(i + 6, 'c', 'f')) {
        i += 11;
        continue;
      }
      text.replace(i, 6, "\\ufffd");
    } else if (surrogate_at(i, 'c', 'f')) {
      text.replace(i, 6, "\\ufffd");
    }
  }
  return text;
}

inline nlohmann::json load_wpt_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return nlohmann::json::parse(replace_lone_surrogate_escapes(std::move(text)));
}

}  // namespace zelvara::url::testing_data
