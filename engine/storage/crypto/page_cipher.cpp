#include "engine/storage/crypto/page_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/cpu.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/secblock.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RZV_AESNI_CHAIN 1
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/crypto/crypto_algorithm.h"

namespace rzv {

using CryptoPP::BlockTransformation;

// The chaining mode over one keyed block cipher; Chain<Core> below is the
// only implementation.
class RzvPageCipher::Impl {
 public:
  virtual ~Impl() = default;
  virtual size_t BlockSize() const = 0;
  virtual void Encrypt(uint8_t* p, size_t n) const = 0;
  virtual void Decrypt(uint8_t* p, size_t n) const = 0;
  // Encrypt on count buffers of n bytes each.
  virtual void EncryptMany(uint8_t* const* p, size_t count, size_t n) const {
    for (size_t i = 0; i < count; ++i) Encrypt(p[i], n);
  }
};

namespace {

// dst ^= src over one block. Blocks of 16 bytes go as one SSE2 load and
// store: updating the feedback register in 8-byte pieces made the cipher's
// next 16-byte load of it miss store forwarding on every block.
template <size_t B>
inline void XorInto(uint8_t* dst, const uint8_t* src) {
  static_assert(B % 8 == 0);
#if defined(__SSE2__)
  if constexpr (B == 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(a, b));
    return;
  }
#endif
  for (size_t i = 0; i < B; i += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
}

// Lays out the feedback of `run` bytes of ciphertext c: feed block i :=
// F ^ c_0 ^ ... ^ c_{i-1}, and leaves F past the run. The register lives in
// locals here, never in memory, so the loop is a plain chain of xors.
template <size_t B>
inline void LayFeedback(uint8_t* f, const uint8_t* c, uint8_t* feed, size_t run) {
#if defined(__SSE2__)
  if constexpr (B == 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    for (size_t i = 0; i < run; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(feed + i), v);
      v = _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f), v);
    return;
  }
#endif
  uint64_t w[B / 8];
  std::memcpy(w, f, B);
  for (size_t i = 0; i < run; i += B) {
    std::memcpy(feed + i, w, B);
    for (size_t k = 0; k < B / 8; ++k) {
      uint64_t x;
      std::memcpy(&x, c + i + 8 * k, 8);
      w[k] ^= x;
    }
  }
  std::memcpy(f, w, B);
}

// A Crypto++ block cipher as a chaining core. Both directions are keyed up
// front so that a page read never pays for a key schedule.
template <class Cipher>
class LibraryCore {
 public:
  static constexpr size_t kBlockSize = Cipher::BLOCKSIZE;

  LibraryCore(const uint8_t* key, size_t len) : enc_(key, len), dec_(key, len) {}

  // out = E(in ^ x).
  void EncryptXorInput(const uint8_t* in, const uint8_t* x, uint8_t* out) const {
    enc_.AdvancedProcessBlocks(in, x, out, kBlockSize, BlockTransformation::BT_XorInput);
  }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const { enc_.ProcessBlock(in, out); }
  // out[i] = D(in[i]) ^ x[i] over len bytes of whole blocks; in may equal out.
  // The blocks are independent, so the cipher may pipeline them (AES-NI does).
  void DecryptXorOutput(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t len) const {
    dec_.AdvancedProcessBlocks(in, x, out, len, BlockTransformation::BT_AllowParallel);
  }

 private:
  typename Cipher::Encryption enc_;
  typename Cipher::Decryption dec_;
};

#ifdef RZV_AESNI_CHAIN

// AES round keys expanded with AESKEYGENASSIST (Gueron, "Intel Advanced
// Encryption Standard (AES) New Instructions Set", 2010): 11 for a 16-byte
// key, 15 for a 32-byte key. Used only to encrypt a chain, whose blocks
// must go one after the other: with the keys in registers each block costs
// the instructions' latency and nothing else.
class AesNiSchedule {
 public:
  // False (and nothing set) unless the CPU has AES-NI and len is 16 or 32.
  bool Expand(const uint8_t* key, size_t len) {
    if (!CryptoPP::HasAESNI() || (len != 16 && len != 32)) return false;
    if (len == 16) {
      Expand128(key);
    } else {
      Expand256(key);
    }
    return true;
  }
  int Rounds() const { return rounds_; }
  const __m128i* Keys() const { return keys_; }

 private:
  __attribute__((target("aes,sse4.1"))) static __m128i Spread(__m128i key) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
  }
  template <int kRcon>
  __attribute__((target("aes,sse4.1"))) static __m128i Next128(__m128i key) {
    return _mm_xor_si128(Spread(key),
                         _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, kRcon), 0xFF));
  }
  __attribute__((target("aes,sse4.1"))) void Expand128(const uint8_t* key) {
    rounds_ = 10;
    __m128i* k = keys_;
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = Next128<0x01>(k[0]);
    k[2] = Next128<0x02>(k[1]);
    k[3] = Next128<0x04>(k[2]);
    k[4] = Next128<0x08>(k[3]);
    k[5] = Next128<0x10>(k[4]);
    k[6] = Next128<0x20>(k[5]);
    k[7] = Next128<0x40>(k[6]);
    k[8] = Next128<0x80>(k[7]);
    k[9] = Next128<0x1B>(k[8]);
    k[10] = Next128<0x36>(k[9]);
  }
  // Round keys 2i + 2 and 2i + 3 of a 32-byte key from keys 2i and 2i + 1.
  template <int kRcon>
  __attribute__((target("aes,sse4.1"))) static void Next256(__m128i* k, int i, bool both) {
    k[i + 2] = _mm_xor_si128(Spread(k[i]),
                             _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i + 1], kRcon), 0xFF));
    if (both) {
      k[i + 3] = _mm_xor_si128(Spread(k[i + 1]),
                               _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i + 2], 0), 0xAA));
    }
  }
  __attribute__((target("aes,sse4.1"))) void Expand256(const uint8_t* key) {
    rounds_ = 14;
    __m128i* k = keys_;
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    Next256<0x01>(k, 0, true);
    Next256<0x02>(k, 2, true);
    Next256<0x04>(k, 4, true);
    Next256<0x08>(k, 6, true);
    Next256<0x10>(k, 8, true);
    Next256<0x20>(k, 10, true);
    Next256<0x40>(k, 12, false);
  }

  __m128i keys_[15] = {};
  int rounds_ = 0;
};

// The chain's encryption over whole 16-byte blocks: C_i = E(P_i ^ F),
// F ^= C_i, in place; F is read from and left in f.
__attribute__((target("aes,sse4.1"))) void EncryptChainAesNi(const AesNiSchedule& schedule,
                                                             uint8_t* p, size_t blocks,
                                                             uint8_t* f) {
  const __m128i* k = schedule.Keys();
  __m128i feed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  if (schedule.Rounds() == 10) {
    const __m128i k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5];
    const __m128i k6 = k[6], k7 = k[7], k8 = k[8], k9 = k[9], k10 = k[10];
    for (; blocks > 0; --blocks, p += 16) {
      __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed);
      x = _mm_xor_si128(x, k0);
      x = _mm_aesenc_si128(x, k1);
      x = _mm_aesenc_si128(x, k2);
      x = _mm_aesenc_si128(x, k3);
      x = _mm_aesenc_si128(x, k4);
      x = _mm_aesenc_si128(x, k5);
      x = _mm_aesenc_si128(x, k6);
      x = _mm_aesenc_si128(x, k7);
      x = _mm_aesenc_si128(x, k8);
      x = _mm_aesenc_si128(x, k9);
      x = _mm_aesenclast_si128(x, k10);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      feed = _mm_xor_si128(feed, x);
    }
  } else {
    for (; blocks > 0; --blocks, p += 16) {
      __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed);
      x = _mm_xor_si128(x, k[0]);
      for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, k[r]);
      x = _mm_aesenclast_si128(x, k[14]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      feed = _mm_xor_si128(feed, x);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f), feed);
}

// Four chains at once, each as EncryptChainAesNi: a chain is serial, so one
// alone waits out the latency of every round; four independent ones keep the
// AES unit busy.
__attribute__((target("aes,sse4.1"))) void EncryptFourChainsAesNi(const AesNiSchedule& schedule,
                                                                  uint8_t* const* p, size_t blocks,
                                                                  uint8_t (*f)[16]) {
  const __m128i* k = schedule.Keys();
  const int rounds = schedule.Rounds();
  uint8_t* p0 = p[0];
  uint8_t* p1 = p[1];
  uint8_t* p2 = p[2];
  uint8_t* p3 = p[3];
  __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[0]));
  __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[1]));
  __m128i f2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[2]));
  __m128i f3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[3]));
  for (size_t at = 0; at < blocks * 16; at += 16) {
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + at)), f0);
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + at)), f1);
    __m128i x2 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + at)), f2);
    __m128i x3 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + at)), f3);
    x0 = _mm_xor_si128(x0, k[0]);
    x1 = _mm_xor_si128(x1, k[0]);
    x2 = _mm_xor_si128(x2, k[0]);
    x3 = _mm_xor_si128(x3, k[0]);
    for (int r = 1; r < rounds; ++r) {
      const __m128i kr = k[r];
      x0 = _mm_aesenc_si128(x0, kr);
      x1 = _mm_aesenc_si128(x1, kr);
      x2 = _mm_aesenc_si128(x2, kr);
      x3 = _mm_aesenc_si128(x3, kr);
    }
    const __m128i kl = k[rounds];
    x0 = _mm_aesenclast_si128(x0, kl);
    x1 = _mm_aesenclast_si128(x1, kl);
    x2 = _mm_aesenclast_si128(x2, kl);
    x3 = _mm_aesenclast_si128(x3, kl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + at), x0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + at), x1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + at), x2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + at), x3);
    f0 = _mm_xor_si128(f0, x0);
    f1 = _mm_xor_si128(f1, x1);
    f2 = _mm_xor_si128(f2, x2);
    f3 = _mm_xor_si128(f3, x3);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f[0]), f0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f[1]), f1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f[2]), f2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f[3]), f3);
}

// Rijndael through the library, with the chain's encryption on AES-NI when
// the CPU has it (the same cipher: the tests compare both on every length).
class AesCore : public LibraryCore<CryptoPP::Rijndael> {
 public:
  AesCore(const uint8_t* key, size_t len) : LibraryCore(key, len) {
    has_schedule_ = schedule_.Expand(key, len);
  }
  // Encrypts blocks whole blocks of the chain in place; false when the
  // caller has to do it block by block.
  bool EncryptChain(uint8_t* p, size_t blocks, uint8_t* f) const {
    if (!has_schedule_) return false;
    EncryptChainAesNi(schedule_, p, blocks, f);
    return true;
  }
  // Four chains of blocks whole blocks each; false as EncryptChain.
  bool EncryptFourChains(uint8_t* const* p, size_t blocks, uint8_t (*f)[16]) const {
    if (!has_schedule_) return false;
    EncryptFourChainsAesNi(schedule_, p, blocks, f);
    return true;
  }

 private:
  AesNiSchedule schedule_;
  bool has_schedule_ = false;
};

#endif

// "DES_Triple": single DES over a 24-byte block taken as three DES blocks,
// encrypt with K1, decrypt with K2, encrypt with K3 (8 zero bytes for every
// derived key), exchanging bytes 4..7 with 8..11 between the passes. The
// exchange ties DES blocks 0 and 1 together; bytes 16..23 are never exchanged
// and so go through plain EDE on their own. That is the stored format, kept
// as it is. Decryption runs the passes backwards with the directions swapped.
class TripleDesCore {
 public:
  static constexpr size_t kBlockSize = 24;

  explicit TripleDesCore(const uint8_t* key24)
      : e1_(key24, 8),
        d1_(key24, 8),
        e2_(key24 + 8, 8),
        d2_(key24 + 8, 8),
        e3_(key24 + 16, 8),
        d3_(key24 + 16, 8) {}

  void EncryptBlock(const uint8_t* in, uint8_t* out) const {
    Pass(e1_, in, out);
    Exchange(out);
    Pass(d2_, out, out);
    Exchange(out);
    Pass(e3_, out, out);
  }
  void EncryptXorInput(const uint8_t* in, const uint8_t* x, uint8_t* out) const {
    uint8_t t[kBlockSize];
    std::memcpy(t, in, kBlockSize);
    XorInto<kBlockSize>(t, x);
    EncryptBlock(t, out);
  }
  void DecryptXorOutput(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t len) const {
    for (size_t i = 0; i < len; i += kBlockSize) {
      Pass(d3_, in + i, out + i);
      Exchange(out + i);
      Pass(e2_, out + i, out + i);
      Exchange(out + i);
      Pass(d1_, out + i, out + i);
      XorInto<kBlockSize>(out + i, x + i);
    }
  }

 private:
  template <class Des>
  static void Pass(const Des& des, const uint8_t* in, uint8_t* out) {
    des.ProcessBlock(in, out);
    des.ProcessBlock(in + 8, out + 8);
    des.ProcessBlock(in + 16, out + 16);
  }
  static void Exchange(uint8_t* b) {
    uint8_t t[4];
    std::memcpy(t, b + 4, 4);
    std::memcpy(b + 4, b + 8, 4);
    std::memcpy(b + 8, t, 4);
  }

  CryptoPP::DES::Encryption e1_;
  CryptoPP::DES::Decryption d1_;
  CryptoPP::DES::Encryption e2_;
  CryptoPP::DES::Decryption d2_;
  CryptoPP::DES::Encryption e3_;
  CryptoPP::DES::Decryption d3_;
};

// Crypto++'s Rijndael encryption without AES-NI on x86 runs SSE2 code that
// keeps its working set in a mutable member of the key object, so const
// calls on one object must not overlap there. Every other core is stateless
// once keyed.
bool NeedsSerializing(uint8_t algorithm) {
#if CRYPTOPP_BOOL_X86 || CRYPTOPP_BOOL_X32 || CRYPTOPP_BOOL_X64
  return (algorithm == kRzvRijndael128 || algorithm == kRzvRijndael256) && !CryptoPP::HasAESNI();
#else
  (void)algorithm;
  return false;
#endif
}

template <class Core>
class Chain final : public RzvPageCipher::Impl {
 public:
  static constexpr size_t B = Core::kBlockSize;

  template <typename... Args>
  Chain(bool serialize, Args&&... args)
      : core_(std::forward<Args>(args)...), serialize_(serialize) {}

  size_t BlockSize() const override { return B; }

  void Encrypt(uint8_t* p, size_t n) const override {
    std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
    if (serialize_) lock.lock();
    alignas(16) uint8_t f[B];
    std::memset(f, 0xFF, B);
    if constexpr (requires { core_.EncryptChain(p, n, f); }) {
      if (core_.EncryptChain(p, n / B, f)) {
        p += n - n % B;
        n %= B;
      }
    }
    // Serial by construction: each block's input needs the previous output.
    for (; n >= B; p += B, n -= B) {
      core_.EncryptXorInput(p, f, p);
      XorInto<B>(f, p);
    }
    Tail(f, p, n);
  }

  void EncryptMany(uint8_t* const* p, size_t count, size_t n) const override {
    size_t i = 0;
    if constexpr (requires(uint8_t(*f4)[B]) { core_.EncryptFourChains(p, n, f4); }) {
      std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
      if (serialize_) lock.lock();
      // One to three pages left over run with copies of the last in the
      // spare lanes: four chains take hardly longer than one.
      std::vector<uint8_t> spare;
      for (; i < count && count > 1; i += 4) {
        uint8_t* lanes[4];
        const size_t used = std::min<size_t>(4, count - i);
        if (used < 4 && spare.empty()) spare.resize(3 * n);
        for (size_t lane = 0; lane < 4; ++lane) {
          if (lane < used) {
            lanes[lane] = p[i + lane];
          } else {
            lanes[lane] = spare.data() + (lane - used) * n;
            std::memcpy(lanes[lane], p[i + used - 1], n);
          }
        }
        alignas(16) uint8_t f[4][B];
        std::memset(f, 0xFF, sizeof f);
        if (!core_.EncryptFourChains(lanes, n / B, f)) break;
        for (size_t lane = 0; lane < used; ++lane) Tail(f[lane], lanes[lane] + n - n % B, n % B);
      }
    }
    for (; i < count; ++i) Encrypt(p[i], n);
  }

  void Decrypt(uint8_t* p, size_t n) const override {
    std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
    if (serialize_) lock.lock();
    alignas(16) uint8_t f[B];
    std::memset(f, 0xFF, B);
    // F_i = IV ^ C_0 ^ ... ^ C_{i-1} needs only ciphertext: lay out the
    // feedback of a run of blocks first, then decrypt the whole run in one
    // call that xors it in.
    alignas(16) uint8_t feed[kRunBytes];
    while (n >= B) {
      const size_t run = std::min(n - n % B, kRunBytes);
      LayFeedback<B>(f, p, feed, run);
      core_.DecryptXorOutput(p, feed, p, run);
      p += run;
      n -= run;
    }
    Tail(f, p, n);
  }

 private:
  static constexpr size_t kRunBytes = (2048 / B) * B;

  void Tail(const uint8_t* f, uint8_t* p, size_t r) const {
    if (r == 0) return;
    alignas(16) uint8_t x[B];
    core_.EncryptBlock(f, x);
    for (size_t i = 0; i < r; ++i) p[i] ^= x[i];
  }

  Core core_;
  bool serialize_;
  mutable std::mutex mu_;
};

template <class Cipher>
std::unique_ptr<RzvPageCipher::Impl> MakeLibraryChain(uint8_t algorithm, const uint8_t* key,
                                                      size_t len) {
  return std::make_unique<Chain<LibraryCore<Cipher>>>(NeedsSerializing(algorithm), key, len);
}

bool KeyLengthFits(uint8_t algorithm, size_t len) {
  switch (algorithm) {
    case kRzvRijndael128:
    case kRzvRijndael256:
      return CryptoPP::Rijndael::StaticGetValidKeyLength(len) == len;
    case kRzvDesSingle:
      return len == CryptoPP::DES::KEYLENGTH;
    case kRzvDesTriple:
      return len == 16 || len == 24;
    case kRzvBlowfish:
      return CryptoPP::Blowfish::StaticGetValidKeyLength(len) == len;
    case kRzvTwofish128:
    case kRzvTwofish256:
      return CryptoPP::Twofish::StaticGetValidKeyLength(len) == len;
    case kRzvSquare:
      return CryptoPP::Square::StaticGetValidKeyLength(len) == len;
    default:
      return false;
  }
}

// Builds the chain for a valid id from a key of a length the cipher takes.
std::unique_ptr<RzvPageCipher::Impl> MakeChain(uint8_t algorithm, const uint8_t* key, size_t len) {
  switch (algorithm) {
    case kRzvRijndael128:
    case kRzvRijndael256:
#ifdef RZV_AESNI_CHAIN
      return std::make_unique<Chain<AesCore>>(NeedsSerializing(algorithm), key, len);
#else
      return MakeLibraryChain<CryptoPP::Rijndael>(algorithm, key, len);
#endif
    case kRzvDesSingle:
      return MakeLibraryChain<CryptoPP::DES>(algorithm, key, len);
    case kRzvDesTriple: {
      CryptoPP::SecByteBlock key24;
      key24.CleanNew(24);  // K3 = 8 zero bytes
      std::memcpy(key24.data(), key, std::min<size_t>(len, 24));
      return std::make_unique<Chain<TripleDesCore>>(false, key24.data());
    }
    case kRzvBlowfish:
      return MakeLibraryChain<CryptoPP::Blowfish>(algorithm, key, len);
    case kRzvTwofish128:
    case kRzvTwofish256:
      return MakeLibraryChain<CryptoPP::Twofish>(algorithm, key, len);
    case kRzvSquare:
      return MakeLibraryChain<CryptoPP::Square>(algorithm, key, len);
    default:
      return nullptr;
  }
}

// Key bytes for a valid id; see RzvDerivePageKey.
CryptoPP::SecByteBlock DeriveKey(const RzvCryptoAlgorithmInfo& info, std::string_view password) {
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(password.data());
  CryptoPP::SecByteBlock digest;
  if (info.key_hash == RzvKeyHash::kRipemd128) {
    digest.New(CryptoPP::RIPEMD128::DIGESTSIZE);
    CryptoPP::RIPEMD128().CalculateDigest(digest.data(), bytes, password.size());
  } else {
    digest.New(CryptoPP::RIPEMD256::DIGESTSIZE);
    CryptoPP::RIPEMD256().CalculateDigest(digest.data(), bytes, password.size());
  }
  digest.resize(std::min(digest.size(), info.cipher_max_key));
  return digest;
}

}  // namespace

RzvPageCipher::RzvPageCipher(uint8_t algorithm, std::string_view password)
    : algorithm_(algorithm), password_(password), has_password_(true) {
  if (const RzvCryptoAlgorithmInfo* info = RzvFindCryptoAlgorithm(algorithm)) {
    CryptoPP::SecByteBlock key = DeriveKey(*info, password);
    impl_ = MakeChain(algorithm, key.data(), key.size());
  }
}

RzvPageCipher::RzvPageCipher(uint8_t algorithm, std::unique_ptr<Impl> impl, std::string password,
                             bool has_password)
    : algorithm_(algorithm),
      impl_(std::move(impl)),
      password_(std::move(password)),
      has_password_(has_password) {}

RzvPageCipher RzvPageCipher::FromRawKey(uint8_t algorithm, const void* key, size_t key_length) {
  if (!RzvIsValidCryptoAlgorithm(algorithm)) {
    throw RzvException::Format(10467, "Unknown crypto algorithm id = %d", algorithm);
  }
  if (!KeyLengthFits(algorithm, key_length)) {
    throw RzvException::Format(30435, "Invalid key length %d for crypto algorithm %s", key_length,
                               RzvCryptoAlgorithmName(algorithm));
  }
  return RzvPageCipher(algorithm,
                       MakeChain(algorithm, static_cast<const uint8_t*>(key), key_length),
                       std::string(), false);
}

RzvPageCipher::RzvPageCipher(RzvPageCipher&&) noexcept = default;
RzvPageCipher& RzvPageCipher::operator=(RzvPageCipher&&) noexcept = default;
RzvPageCipher::~RzvPageCipher() = default;

size_t RzvPageCipher::BlockSize() const {
  return impl_ ? impl_->BlockSize() : 0;
}

namespace {

// One direction of Encrypt / Decrypt. A valid id without a chain is a
// moved-from cipher: fail rather than pass the bytes through in clear. The
// direction is a lambda rather than a member pointer so that the page path
// keeps a plain virtual call.
template <typename Direction>
bool RunChain(const RzvPageCipher::Impl* impl, uint8_t algorithm, void* buf, size_t len,
              Direction direction) {
  if (!impl) return !RzvIsValidCryptoAlgorithm(algorithm);
  if (len == 0) return true;
  if (buf == nullptr) return false;
  try {
    direction(*impl, static_cast<uint8_t*>(buf), len);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool RzvPageCipher::Encrypt(void* buf, size_t len) const {
  return RunChain(impl_.get(), algorithm_, buf, len,
                  [](const Impl& chain, uint8_t* p, size_t n) { chain.Encrypt(p, n); });
}

bool RzvPageCipher::Decrypt(void* buf, size_t len) const {
  return RunChain(impl_.get(), algorithm_, buf, len,
                  [](const Impl& chain, uint8_t* p, size_t n) { chain.Decrypt(p, n); });
}

bool RzvPageCipher::EncryptPage(void* page, size_t page_size) const {
  if (page == nullptr || page_size < kDataOffset) return false;
  auto* p = static_cast<uint8_t*>(page);
  uint8_t* data = p + kDataOffset;
  const size_t n = page_size - kDataOffset;
  StoreLE<uint32_t>(p + kDataCrcOffset, RzvCrc32(data, n));
  p[kCryptoAlgorithmOffset] = algorithm_;
  return Encrypt(data, n);
}

bool RzvPageCipher::EncryptPages(uint8_t* const* pages, size_t count, size_t page_size) const {
  if (page_size < kDataOffset) return false;
  std::vector<uint8_t*> data(count);
  for (size_t i = 0; i < count; ++i) {
    if (pages[i] == nullptr) return false;
    data[i] = pages[i] + kDataOffset;
    StoreLE<uint32_t>(pages[i] + kDataCrcOffset, RzvCrc32(data[i], page_size - kDataOffset));
    pages[i][kCryptoAlgorithmOffset] = algorithm_;
  }
  if (!impl_) return !RzvIsValidCryptoAlgorithm(algorithm_);
  if (count == 0 || page_size == kDataOffset) return true;
  try {
    impl_->EncryptMany(data.data(), count, page_size - kDataOffset);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  return true;
}

bool RzvPageCipher::DecryptPage(void* page, size_t page_size) const {
  if (page == nullptr || page_size < kDataOffset) return false;
  auto* p = static_cast<uint8_t*>(page);
  uint8_t* data = p + kDataOffset;
  const size_t n = page_size - kDataOffset;
  const uint8_t stamped = p[kCryptoAlgorithmOffset];
  bool ok;
  if (stamped == algorithm_) {
    ok = Decrypt(data, n);
  } else if (has_password_) {
    ok = RzvPageCipher(stamped, password_).Decrypt(data, n);
  } else {
    return false;
  }
  return ok && RzvCrc32(data, n) == LoadLE<uint32_t>(p + kDataCrcOffset);
}

void RzvPageCipher::DecryptPageOrThrow(void* page, size_t page_size, int32_t page_no) const {
  if (!DecryptPage(page, page_size)) ThrowPageCheckFailed(page_no);
}

void RzvPageCipher::ThrowPageCheckFailed(int32_t page_no) {
  throw RzvException::Format(30446, "Decrypt page error. Check CRC failed. PageNo: %d", page_no);
}

std::vector<uint8_t> RzvDerivePageKey(uint8_t algorithm, std::string_view password) {
  const RzvCryptoAlgorithmInfo* info = RzvFindCryptoAlgorithm(algorithm);
  if (!info) return {};
  CryptoPP::SecByteBlock key = DeriveKey(*info, password);
  return std::vector<uint8_t>(key.begin(), key.end());
}

bool EncryptBuffer(uint8_t algorithm, void* buffer, size_t length, const std::string& password) {
  return RzvPageCipher(algorithm, password).Encrypt(buffer, length);
}

bool DecryptBuffer(uint8_t algorithm, void* buffer, size_t length, const std::string& password) {
  return RzvPageCipher(algorithm, password).Decrypt(buffer, length);
}

}  // namespace rzv
