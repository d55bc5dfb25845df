// The one normalisation of split-DNS domains and name servers, shared by setting and
// removing so that what one sets the other finds. Only values that pass it ever reach
// a command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runner::dns {

// Trims white space, lower-cases A to Z, drops one final dot and puts a dot in front:
// " Example.COM. " -> ".example.com", "." stays ".". Empty, or holding anything but
// letters, digits, "-", "_" and ".", gives nothing.
std::optional<std::string> normaliseDomain(std::string_view raw);

// Trims white space and a surrounding "[...]"; gives nothing unless the rest is an
// IPv4 or IPv6 address, which comes back in its canonical spelling ("FD00:0::53" -> "fd00::53").
std::optional<std::string> normaliseNameServer(std::string_view raw);

// The resolver's routing domain for a normalised domain: ".example.com" -> "~example.com",
// "." -> "~.".
std::string routingDomain(const std::string& domain);

}  // namespace runner::dns
