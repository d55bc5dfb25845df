// Removes duplicate and covered CIDRs from a comma-separated allowed-IP text.
#pragma once

#include <string>
#include <string_view>

namespace connection {

// Entries are trimmed and empty ones skipped; entries that are not IPv4 CIDRs stay
// in place; a CIDR covered by an earlier one is skipped, and a CIDR that covers
// earlier ones replaces them at the end of the list.
std::string utilDedupeAllowedIPs(std::string_view text);

}  // namespace connection
