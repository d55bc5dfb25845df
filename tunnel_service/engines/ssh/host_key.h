#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tunnelsvc {

// The SSH wire form of the expected host key from its configured text
// "ssh-ed25519 <base64>": every non-blank character after the first blank is
// part of the base64 text, so a trailing comment spoils it. Empty when the text
// has no blank, names another type or does not decode.
std::vector<std::uint8_t> expectedHostKeyBlob(std::string_view hostKeyText);

// True only for an Ed25519 key (`keyType` 6) whose bytes equal a non-empty expected blob.
bool hostKeyMatches(const char* nodeKey, std::size_t nodeKeyLength, int keyType,
                    const std::vector<std::uint8_t>& expected);

}  // namespace tunnelsvc
