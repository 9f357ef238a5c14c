// Domain to ASCII through UTS #46, the one place where the URL parser needs Unicode tables.
//
// The host parser calls this only for domains that are not plain ASCII; the others (with
// "xn--" labels taken as written) are lower-cased on an ASCII fast path. That keeps ICU out of
// the common path and lets the program run when no ICU can be loaded (see icu.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvara::url {

// UTS #46 ToASCII of a UTF-8 domain with non-transitional processing, CheckBidi and
// CheckJoiners on, and CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off (so hyphen
// positions, empty labels and over-long names are not errors). Returns the ASCII result, or
// std::nullopt on any error, including an IDNA implementation that is not available. Takes
// time linear in the length of the domain (see uts46.h).
// The caller still applies the forbidden domain code point check to the result.
std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain);

// The major version of the ICU that uts46_to_ascii uses (its Unicode data comes with it), or 0
// when none could be loaded.
int icu_major_version();

}  // namespace zelvara::url
