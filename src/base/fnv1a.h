// FNV-1a, 64 bits: a quick hash of bytes for checksums and change digests. Not for input an
// adversary chooses to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t kPrime = 0x100000001b3ull;

  // `state`: the offset basis, or a seeded start.
  explicit constexpr Fnv1a64(std::uint64_t state = kOffsetBasis) : state_(state) {}
  constexpr void addByte(unsigned char byte) {
    state_ ^= byte;
    state_ *= kPrime;
  }
  constexpr void addBytes(std::string_view bytes) {
    for (char c : bytes) addByte(static_cast<unsigned char>(c));
  }
  constexpr std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  Fnv1a64 hash;
  hash.addBytes(bytes);
  return hash.value();
}

}  // namespace base
