// Internal: unaligned loads, byte order and short copies, for the record's
// key comparisons and entry writes.

#ifndef KELOCOMMON_RECORD_BYTES_H_
#define KELOCOMMON_RECORD_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelocommon {
namespace bytes {

inline std::uint64_t Load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t Load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint16_t Load16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A loaded word with its first byte most significant, so that words compare
// as their bytes do.
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline std::uint64_t BigEndian(std::uint64_t v) { return __builtin_bswap64(v); }
inline std::uint32_t BigEndian(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint16_t BigEndian(std::uint16_t v) { return __builtin_bswap16(v); }
#else
// Big-endian, or a compiler without the builtins: bytes in order.
template <typename Word>
Word BigEndian(Word v) {
  unsigned char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  Word out = 0;
  for (unsigned char c : b) out = static_cast<Word>((out << 8) | c);
  return out;
}
#endif

// A copy of more than 32 bytes: memcpy's call, out of line.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline void
CopyLong(char* to, const char* from, std::size_t n) {
  std::memcpy(to, from, n);
}

// memcpy for the short texts that records mostly hold, without a call: up
// to 32 bytes are moved as two words that may overlap, which reads and
// writes exactly the `n` bytes. Inlined at every level of optimisation: a
// call of it (GCC's choice at -O2) costs parse and str a few instructions
// a pair.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
Copy(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    CopyLong(to, from, n);
  } else if (n >= 16) {
    char head[16];
    char tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    const std::uint64_t head = Load64(from);
    const std::uint64_t tail = Load64(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    const std::uint32_t head = Load32(from);
    const std::uint32_t tail = Load32(from + n - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace bytes
}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_BYTES_H_
