// The embedded start-up page: the asset table generated at build time and the one serving
// function both window shells answer local requests with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvara::core {

struct HashSource {
  enum class Kind { script, style };
  Kind kind;
  std::string_view source;  // "'sha256-…'"
};

struct AssetEntry {
  std::string_view path;                 // key with a leading "/"
  std::span<const std::uint8_t> brotli;  // compressed bytes
  std::size_t decoded_size;              // size of the original file
};

struct PageHashes {
  std::string_view path;
  std::span<const HashSource> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path
  std::span<const HashSource> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table generated from frontend/ by the build-time packer.
const AssetTable& embedded_asset_table() noexcept;

struct AssetResponse {
  std::string path;          // the entry that answered
  std::string content_type;  // "text/html", "text/css", "text/javascript", …
  std::string body;          // decompressed bytes
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The start-up page's entry: the document the window opens and the fallback for paths that
// match nothing else.
inline constexpr std::string_view start_page_path = "/index.html";

// Answers a request path ("/index.html", "index.html", "/", "/missing"): exact key, then
// path + ".html", path + "/index.html", then "index.html". `policy` is the configured content
// security policy. Fails when nothing matches or an entry does not decode.
std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view request_path,
                                                      std::string_view policy);

// The value of a Link header that asks the engine to open a connection to `origin` (a
// serialised origin, "https://app.example.com") while the start-up page shows, so that the
// page's forward finds the connection ready: "<https://app.example.com>; rel=preconnect".
// Only the start-up page's response carries it; every other response, and every response when
// `origin` is empty or could not stand in the header as it is, gets none.
std::optional<std::string> preconnect_link(const AssetResponse& response, std::string_view origin);

}  // namespace zelvara::core
