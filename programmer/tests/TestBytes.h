#pragma once
// Byte blocks for the programmer's core tests.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemrup::testing {

using Bytes = std::vector<std::uint8_t>;

// size bytes that look random, the same for the same seed.
inline Bytes Pattern(std::size_t Size, std::uint32_t Seed = 1) {
    Bytes b(Size);
    std::uint32_t x = Seed;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

}  // namespace kemrup::testing
