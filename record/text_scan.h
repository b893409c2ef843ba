// Internal: finds, in order, the bytes of a record text that parse must look
// at: the double-quote byte, "=", ";" and the zero byte. Every other byte is
// collected as it stands, so parse only looks at these.
//
// With SSE2 the bytes are compared sixteen at a time; elsewhere one at a
// time through a table. Both never read a byte beyond the text's end: the
// last bytes of a text are read as the 16 that end it, or, in a text of
// fewer, copied into a zeroed block first.

#ifndef KELOCOMMON_RECORD_TEXT_SCAN_H_
#define KELOCOMMON_RECORD_TEXT_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record/bytes.h"

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KELOCOMMON_TEXT_SCAN_SSE2 1
#endif

#if defined(__GNUC__)
#define KELOCOMMON_SCAN_NOINLINE __attribute__((noinline))
#else
#define KELOCOMMON_SCAN_NOINLINE
#endif

namespace kelocommon {

// True for the bytes parse looks at.
struct SpecialBytes {
  bool of[256];
  constexpr SpecialBytes() : of() {
    of[0] = true;
    of[static_cast<unsigned char>('"')] = true;
    of[static_cast<unsigned char>('=')] = true;
    of[static_cast<unsigned char>(';')] = true;
  }
};
constexpr SpecialBytes kSpecialBytes;

// One byte at a time: the reference, and the form for targets without SSE2.
class BytewiseScan {
 public:
  BytewiseScan(const unsigned char* bytes, std::size_t size)
      : bytes_(bytes), size_(size) {}

  // The position of the next special byte, or the text's size when there is
  // none left.
  std::size_t Next() {
    std::size_t i = next_;
    while (i < size_ && !kSpecialBytes.of[bytes_[i]]) ++i;
    next_ = i + 1;
    return i < size_ ? i : size_;
  }

  // Makes the next call return `at` again, the position (not the end) that
  // the last call returned.
  void Unread(std::size_t at) { next_ = at; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t next_ = 0;
};

#if defined(KELOCOMMON_TEXT_SCAN_SSE2)

class VectorScan {
 public:
  VectorScan(const unsigned char* bytes, std::size_t size)
      : bytes_(bytes), size_(size) {
    mask_ = MaskAt(0);
  }

  std::size_t Next() {
    while (mask_ == 0) {
      base_ += 16;
      if (base_ >= size_) return size_;
      mask_ = MaskAt(base_);
    }
    const std::size_t at = base_ + LowestBit(mask_);
    mask_ &= mask_ - 1;
    return at;
  }

  void Unread(std::size_t at) { mask_ |= 1u << (at - base_); }

 private:
  static unsigned LowestBit(unsigned mask) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned n = 0;
    while ((mask & 1u) == 0) {
      mask >>= 1;
      ++n;
    }
    return n;
#endif
  }

  // One bit for each special byte among the 16 from `at`, for those that
  // lie inside the text.
  unsigned MaskAt(std::size_t at) const {
    if (size_ - at >= 16) return MaskOf(bytes_ + at);
    return TailMaskAt(at);
  }

  // MaskAt for the last bytes, fewer than 16: once a text, kept out of the
  // scan's loop.
  KELOCOMMON_SCAN_NOINLINE unsigned TailMaskAt(std::size_t at) const {
    const std::size_t left = size_ - at;
    // In a text of 16 bytes or more: the 16 that end it, shifted down to
    // those from `at` (a copy would be read back at once by a wider load,
    // which stalls). A shorter text is copied into a zeroed block.
    if (size_ >= 16) return MaskOf(bytes_ + size_ - 16) >> (16 - left);
    alignas(16) unsigned char tail[16] = {};
    if (left != 0) std::memcpy(tail, bytes_ + at, left);
    return MaskOf(tail) & ((1u << left) - 1);  // not the zeroed padding
  }

  // One bit for each special byte among the 16 at `p`.
  static unsigned MaskOf(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(';'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  }

  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t base_ = 0;
  unsigned mask_ = 0;
};

using TextScan = VectorScan;
#else
using TextScan = BytewiseScan;
#endif

// How many ";" bytes the `size` bytes at `text` hold.
inline std::size_t CountSemicolons(const char* text,
                                   std::size_t size) noexcept {
  std::size_t count = 0;
  std::size_t at = 0;
#ifdef KELOCOMMON_TEXT_SCAN_SSE2
  // Sixteen bytes at a time: each ";" adds one to its lane, up to 255
  // blocks, then the lanes are summed.
  const __m128i semicolons = _mm_set1_epi8(';');
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  while (size - at >= 16) {
    __m128i lanes = zero;
    for (int n = 0; n < 255 && size - at >= 16; ++n, at += 16) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, semicolons));
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
  }
  count = static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
          static_cast<std::size_t>(
              _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
#else
  // Eight bytes at a time: a byte that is ";" becomes 0x80 in `hits`, any
  // other 0; up to 255 words add up bytewise before they are summed.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t kEvenBytes = 0x00ff00ff00ff00ffu;
  while (size - at >= 8) {
    std::uint64_t sums = 0;
    for (int n = 0; n < 255 && size - at >= 8; ++n, at += 8) {
      const std::uint64_t x = bytes::Load64(text + at) ^ (kOnes * ';');
      // 0x80 in each byte that is zero: high bit clear and low bits zero.
      const std::uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7);
      sums += hits >> 7;
    }
    // Bytes of up to 255 into four 16-bit sums, then those into one.
    const std::uint64_t halves =
        (sums & kEvenBytes) + ((sums >> 8) & kEvenBytes);
    count += static_cast<std::size_t>((halves * 0x0001000100010001u) >> 48);
  }
#endif
  for (; at < size; ++at) count += text[at] == ';';
  return count;
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_TEXT_SCAN_H_
