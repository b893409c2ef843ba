// Internal: the order of keys. Bytes compare as unsigned values, and a key
// that begins another comes first (what memcmp over the common length, then
// the shorter first, gives). Comparisons go a word at a time, without a
// call. A comparison with an entry may read the first word of the entry's
// key whole, past the end of a shorter key but never past the entry (every
// entry has Entry::kMinBytes from its key on); none reads beyond a key that
// is not an entry's.

#ifndef KELOCOMMON_RECORD_KEY_ORDER_H_
#define KELOCOMMON_RECORD_KEY_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record/bytes.h"
#include "record/entry.h"

namespace kelocommon {
namespace key_order_internal {

// Of two words known to differ, which comes first in byte order.
template <typename Word>
int CompareWords(Word x, Word y) {
  return bytes::BigEndian(x) < bytes::BigEndian(y) ? -1 : 1;
}

// -1, 0 or 1 for `n` bytes, from one to two words of a and b: the first
// word, then the word that ends at the last byte.
template <typename Word>
int CompareHeadAndTail(const char* a, const char* b, std::size_t n) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (x == y) {
    std::memcpy(&x, a + n - sizeof x, sizeof x);
    std::memcpy(&y, b + n - sizeof y, sizeof y);
    if (x == y) return 0;
  }
  return CompareWords(x, y);
}

// -1, 0 or 1 for the first `n` bytes of a and b. Words are compared whole,
// first as they are, and only the pair that differs is put in byte order. A
// tail shorter than a word is read as the word that ends at the last byte;
// its bytes before the tail are already known to be equal.
inline int CompareBytes(const char* a, const char* b, std::size_t n) {
  using bytes::Load64;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      const std::uint64_t x = Load64(a + i);
      const std::uint64_t y = Load64(b + i);
      if (x != y) return CompareWords(x, y);
    }
    const std::uint64_t x = Load64(a + n - 8);
    const std::uint64_t y = Load64(b + n - 8);
    return x == y ? 0 : CompareWords(x, y);
  }
  if (n >= 4) return CompareHeadAndTail<std::uint32_t>(a, b, n);
  if (n >= 2) return CompareHeadAndTail<std::uint16_t>(a, b, n);
  if (n == 1) {
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }
  return 0;
}

// The first word of a key of `size` bytes: its first 8 bytes as a big-endian
// number, with 0 for the bytes beyond a shorter key. Reads only the key.
inline std::uint64_t FirstWord(const char* key, std::size_t size) {
  using bytes::BigEndian;
  if (size >= 8) return BigEndian(bytes::Load64(key));
  if (size >= 4) {
    return (std::uint64_t{BigEndian(bytes::Load32(key))} << 32) |
           (std::uint64_t{BigEndian(bytes::Load32(key + size - 4))}
            << (64 - 8 * size));
  }
  if (size >= 2) {
    return (std::uint64_t{BigEndian(bytes::Load16(key))} << 48) |
           (std::uint64_t{BigEndian(bytes::Load16(key + size - 2))}
            << (64 - 8 * size));
  }
  return size == 1 ? std::uint64_t{static_cast<unsigned char>(*key)} << 56 : 0;
}

// The masks that keep the first n bytes of a big-endian word, for n from 0
// to 8.
struct WordMasks {
  std::uint64_t of[9];
  constexpr WordMasks() : of() {
    for (int n = 1; n <= 8; ++n) {
      of[n] = ~(~std::uint64_t{0} >> (8 * n - 1) >> 1);
    }
  }
};
constexpr WordMasks kWordMasks;

// The mask that keeps the first `n` bytes (all 8 from 8 on) of a big-endian
// word: a look-up, where the shift that makes it needs a test for 8.
inline std::uint64_t MaskFor(std::size_t n) {
  return kWordMasks.of[n < 8 ? n : 8];
}

}  // namespace key_order_internal

// Negative, zero or positive like memcmp, for two keys of any bytes.
inline int CompareKeys(const char* a, std::size_t a_size, const char* b,
                       std::size_t b_size) noexcept {
  const std::size_t common = a_size < b_size ? a_size : b_size;
  const int c = key_order_internal::CompareBytes(a, b, common);
  if (c != 0) return c;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

// A key made ready to be compared with entries' keys a word at a time: its
// first word, and the mask that keeps as many bytes of another word as the
// key has, up to 8.
struct KeyProbe {
  KeyProbe(const char* k, std::size_t n)
      : key(k),
        size(n),
        word(key_order_internal::FirstWord(k, n)),
        mask(key_order_internal::MaskFor(n)) {}
  // An entry's key, whose first word can be read whole.
  explicit KeyProbe(const Entry* e)
      : key(e->key()),
        size(e->key_size),
        word(bytes::BigEndian(bytes::Load64(key)) &
             key_order_internal::MaskFor(size)),
        mask(key_order_internal::MaskFor(size)) {}

  const char* key;
  std::size_t size;
  std::uint64_t word;
  std::uint64_t mask;
};

// A probed key against an entry's, like CompareKeys: one comparison of
// words decides for most keys. The entry's first word is read whole (every
// entry has kMinBytes from its key on) and cut to the probe's length. No key
// holds a zero byte and every stored key is followed by one, so an entry's
// key shorter than the probe differs from it within that length, at its NUL
// at the latest, and sorts first there, as a prefix must.
inline int CompareKeys(const KeyProbe& probe, const Entry* entry) noexcept {
  static_assert(Entry::kMinBytes >= 8, "a key's first word is read whole");
  const std::uint64_t other =
      bytes::BigEndian(bytes::Load64(entry->key())) & probe.mask;
  if (probe.word != other) return probe.word < other ? -1 : 1;
  // The entry's key begins with the probe's first min(size, 8) bytes.
  if (probe.size <= 8) return probe.size < entry->key_size ? -1 : 0;
  if (entry->key_size == 8) return 1;  // a prefix of the probe's key
  return CompareKeys(probe.key + 8, probe.size - 8, entry->key() + 8,
                     entry->key_size - 8);
}

inline int CompareKeys(const Entry* a, const Entry* b) noexcept {
  return CompareKeys(KeyProbe(a), b);
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_KEY_ORDER_H_
