#include "engine/storage/base/crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RZV_CRC32_CLMUL 1
#endif

namespace rzv {

namespace {

// Slicing-by-8 tables: table[0] is the classic byte table; table[k][b] is
// the CRC of byte b followed by k zero bytes, so eight bytes fold in one step.
struct CrcTables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

constexpr CrcTables kTables;

uint32_t Crc32Sliced(const unsigned char* p, size_t size, uint32_t crc) {
  const auto& t = kTables.t;
  while (size >= 8) {
    uint32_t lo =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef RZV_CRC32_CLMUL

// Folding with carry-less multiplication (Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel,
// 2009), for the reflected polynomial 0xEDB88320. The constants are
// x^(k) mod P(x), bit-reflected and shifted left by one: fold by 512 bits
// (R1, R2), by 128 bits (R3, R4), 64 to 32 bits (R5), and the Barrett pair
// P'(x) and u'(x) = floor(x^64 / P(x)). size is a multiple of 16, at least
// 64; the CRC register goes in unchanged (no inversion), as in the sliced
// loop, so the two compose.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x folded forward over 128 bits by k (x.low · k.low ^ x.high · k.high),
// plus the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Folded(const unsigned char* p, size_t size,
                                                              uint32_t crc) {
  const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load16(p + 16);
  __m128i x3 = Load16(p + 32);
  __m128i x4 = Load16(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold(x1, r2r1, Load16(p));
    x2 = Fold(x2, r2r1, Load16(p + 16));
    x3 = Fold(x3, r2r1, Load16(p + 32));
    x4 = Fold(x4, r2r1, Load16(p + 48));
    p += 64;
    size -= 64;
  }
  x1 = Fold(x1, r4r3, x2);
  x1 = Fold(x1, r4r3, x3);
  x1 = Fold(x1, r4r3, x4);
  while (size >= 16) {
    x1 = Fold(x1, r4r3, Load16(p));
    p += 16;
    size -= 16;
  }
  // 128 to 64 bits, which also appends the 32 zero bits of the remainder.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(r4r3, x1, 0x01), _mm_srli_si128(x1, 8));
  // 64 to 32 bits.
  const __m128i high = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), high);
  // Barrett reduction to the 32-bit remainder.
  const __m128i t1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  const __m128i t2 = _mm_clmulepi64_si128(_mm_and_si128(t1, mask32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t2), 1));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

uint32_t RzvCrc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef RZV_CRC32_CLMUL
  if (size >= 64 && HasClmul()) {
    const size_t folded = size & ~size_t{15};
    crc = Crc32Folded(p, folded, crc);
    p += folded;
    size -= folded;
  }
#endif
  return Crc32Sliced(p, size, crc);
}

}  // namespace rzv
