// A walk over CBOR bytes before they reach the decoder, which allocates (and
// zero-fills) whatever an array or map declares before it reads a single element:
// a few bytes could ask for gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// Whether `data` starts with one well-formed CBOR item whose every declared
// length and count fits in the bytes that follow it, nested at most `maxDepth`
// deep. Decoding such an item allocates no more than the input's size in items.
bool cborItemFitsInput(const std::uint8_t* data, std::size_t size, int maxDepth = 16);

}  // namespace app
