// Fuzzes the URL parser. Besides crashes and sanitizer reports it checks that a URL's
// serialisation is a fixed point: parsing href again (with no base) gives the same href, for
// URLs parsed on their own and against a base, and after the normalising setters. A third
// mode checks that domain to ASCII, done label by label, agrees with ICU's whole-name
// conversion.
//
// Input layout: the first byte chooses a mode (2: the rest is a domain; otherwise its low bit
// says whether there is a base); with a base, the rest is "base\x00input".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "idna_reference.h"
#include "url/idna.h"
#include "url/url.h"

namespace {

using zelvara::url::Url;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  first:  \"%.*s\"\n  second: \"%.*s\"\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

// Every getter runs, and the pieces agree with the serialisation they come from.
void check_getters(const Url& url) {
  const std::string& href = url.href();
  if (href.rfind(url.protocol(), 0) != 0) fail("href does not start with protocol", href, "");
  const std::string search = url.search();
  const std::string hash = url.hash();
  if (!hash.empty() && href.substr(href.size() - hash.size()) != hash) {
    fail("href does not end with hash", href, hash);
  }
  if (url.has_host() && href.find(url.host()) == std::string::npos) {
    fail("host missing from href", href, url.host());
  }
  if (href.find(url.pathname()) == std::string::npos) {
    fail("pathname missing from href", href, url.pathname());
  }
  (void)url.origin();
  (void)url.username();
  (void)url.password();
  (void)url.port();
  (void)search;
}

void check_fixed_point(const Url& url) {
  check_getters(url);
  const auto again = Url::parse(url.href());
  if (!again) fail("serialisation does not parse", url.href(), again.error().text());
  if (again->href() != url.href())
    fail("serialisation is not a fixed point", url.href(), again->href());
  if (again->pathname() != url.pathname() || again->search() != url.search() ||
      again->hash() != url.hash() || again->host() != url.host() ||
      again->username() != url.username() || again->password() != url.password()) {
    fail("components differ after reparsing", url.href(), again->href());
  }
}

void check_setters(Url url) {
  url.clear_fragment();
  check_fixed_point(url);
  url.clear_query();
  check_fixed_point(url);
  url.set_path_to_root();
  check_fixed_point(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool with_base = (data[0] & 1) != 0;

  if (data[0] == 2) {
    // The reference's time grows with the square of the number of labels; keep it small.
    if (all.size() > 16384) return 0;
    const auto ours = zelvara::url::uts46_to_ascii(all);
    const auto reference = zelvara::url::testing_data::whole_name_to_ascii(all);
    if (ours != reference) {
      fail("domain to ASCII differs from ICU's whole-name conversion", ours.value_or("(error)"),
           reference.value_or("(error)"));
    }
    return 0;
  }

  if (!with_base) {
    if (const auto url = Url::parse(all)) {
      check_fixed_point(*url);
      check_setters(*url);
    }
    return 0;
  }
  const std::size_t split = all.find('\0');
  if (split == std::string_view::npos) return 0;
  const auto base = Url::parse(all.substr(0, split));
  if (!base) return 0;
  if (const auto url = Url::parse(all.substr(split + 1), &*base)) {
    check_fixed_point(*url);
    check_setters(*url);
  }
  return 0;
}
