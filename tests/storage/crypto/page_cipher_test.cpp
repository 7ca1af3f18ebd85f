/*
 * Tests the page cipher end to end. It covers the algorithm table (ids 0..7 with names, block
 * sizes and derived-key lengths), key derivation as prefixes of RIPEMD digests, and one published
 * block per cipher. The chaining mode is checked against a reference built here from library block
 * ciphers: a feedback register starts at all 0xFF, each full block is encrypted as E(P ^ F), each
 * ciphertext block is xored into F, and a short tail is xored with E(F). The page tests check the
 * CRC stamped at offset 14, the id at offset 20, the data area from byte 40, batched EncryptPages,
 * damaged pages, moved-from ciphers and one cipher shared by several threads.
 */
#include "engine/storage/crypto/page_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/crypto/crypto_algorithm.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte; an odd trailing digit is dropped because the loop needs i + 1 <
// size.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // std::stoi in base 16 throws std::invalid_argument on a pair that holds no hex digit.
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Deterministic filler from a linear congruential step: each byte is bits 16..23 of the new state,
// so the same n and seed always rebuild the same buffer for comparisons.
Bytes Pattern(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// 4096 minus the 40 header bytes; the page tests below read the data area from offset 40.
constexpr size_t kPageDataSize = 4056;  // data area of a 4096-byte page

// Checks that each valid id selects its cipher by name, block size and derived-key length, and
// that ids past the table are invalid and named "Unknown". DES_Triple reports a 24-byte block from
// a 16-byte key.
TEST(CryptoAlgorithmTest, IdsNamesAndBlockSizes) {
  struct Case {
    uint8_t id;
    const char* name;
    size_t block;
    size_t key;
  };
  const Case cases[] = {
      {0, "Rijndael_128", 16, 16}, {1, "Rijndael_256", 16, 32}, {2, "DES_Single", 8, 8},
      {3, "DES_Triple", 24, 16},   {4, "Blowfish", 8, 32},      {5, "Twofish_128", 16, 16},
      {6, "Twofish_256", 16, 32},  {7, "Square", 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(RzvIsValidCryptoAlgorithm(c.id));
    EXPECT_STREQ(RzvCryptoAlgorithmName(c.id), c.name);
    // BlockSize is read from a cipher built from a password, so this also checks that the
    // constructor picks the block cipher from the id.
    EXPECT_EQ(RzvPageCipher(c.id, "pw").BlockSize(), c.block);
    EXPECT_EQ(RzvDerivePageKey(c.id, "pw").size(), c.key);
  }
  for (uint8_t id : {8, 9, 255}) {
    EXPECT_FALSE(RzvIsValidCryptoAlgorithm(id));
    EXPECT_STREQ(RzvCryptoAlgorithmName(id), "Unknown");
  }
}

// The key is a prefix of the published RIPEMD digest of exactly the
// password's bytes (test vectors of the RIPEMD authors).
TEST(PageKeyTest, KeysArePrefixesOfThePublishedRipemdDigests) {
  // Reference digests of "abc" and of the empty string, used whole or cut to the key length.
  const std::string r128_abc = "c14a12199c66e4ba84636b0f69144c77";
  const std::string r128_empty = "cdf26213a150dc3ecb610f18f6b38b46";
  const std::string r256_abc = "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65";
  struct Case {
    uint8_t id;
    const char* password;
    std::string key;
  };
  // 16-byte keys take the whole 128-bit digest and 32-byte keys the 256-bit one. Single DES takes
  // only the first 8 bytes, which are 16 hex digits, of the 128-bit digest.
  const Case cases[] = {
      {0, "abc", r128_abc}, {0, "", r128_empty},
      {1, "abc", r256_abc}, {2, "abc", r128_abc.substr(0, 16)},
      {3, "abc", r128_abc}, {4, "abc", r256_abc},
      {5, "abc", r128_abc}, {6, "abc", r256_abc},
      {7, "abc", r128_abc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " '" + c.password + "'");
    EXPECT_EQ(RzvDerivePageKey(c.id, c.password), Hex(c.key));
  }
  // An unknown id derives an empty key instead of failing.
  EXPECT_TRUE(RzvDerivePageKey(8, "abc").empty());
}

// One published block per cipher. The chain encrypts the first block as
// E(P ^ FF..FF), so feeding P ^ FF..FF yields E(P).
TEST(PageCipherTest, FirstBlockMatchesPublishedCipherVectors) {
  struct Case {
    const char* what;
    uint8_t id;
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // Id 3 has no case here because its 24-byte block is three DES blocks with a byte exchange.
  // TripleDesReference checks it below.
  const Case cases[] = {
      {"AES-128 (FIPS-197 C.1)", 0, "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"AES-256 (FIPS-197 C.3)", 1,
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {"DES", 2, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"Blowfish", 4, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"Twofish-128", 5, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"Twofish-256", 6, "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {"Square", 7, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = Hex(c.key);
    // FromRawKey skips derivation, so the published key is used exactly as given.
    const RzvPageCipher cipher = RzvPageCipher::FromRawKey(c.id, key.data(), key.size());
    Bytes buf = Hex(c.plain);
    // Inverting the plaintext cancels the chain's all-0xFF starting register, so the single block
    // comes out as E(P). The buffer is exactly one block, so no tail is involved.
    for (uint8_t& b : buf) b ^= 0xFF;
    // Decryption must give back the inverted bytes that were fed in, not the published plaintext.
    const Bytes fed = buf;
    ASSERT_TRUE(cipher.Encrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, Hex(c.cipher));
    ASSERT_TRUE(cipher.Decrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, fed);
  }
}

using BlockFn = std::function<void(const uint8_t* in, uint8_t* out)>;

// A block size plus single-block encrypt and decrypt functions, each with separate input and
// output pointers.
struct ReferenceCipher {
  size_t block;
  BlockFn encrypt;
  BlockFn decrypt;
};

// The keyed library objects sit in shared_ptrs so the lambdas can be copied into std::function and
// still keep them alive.
template <class Cipher>
ReferenceCipher LibraryReference(const Bytes& key) {
  auto e = std::make_shared<typename Cipher::Encryption>(key.data(), key.size());
  auto d = std::make_shared<typename Cipher::Decryption>(key.data(), key.size());
  return {Cipher::BLOCKSIZE, [e](const uint8_t* in, uint8_t* out) { e->ProcessBlock(in, out); },
          [d](const uint8_t* in, uint8_t* out) { d->ProcessBlock(in, out); }};
}

// DES_Triple written out step by step from single DES: three DES blocks per
// 24-byte block, bytes 4..7 exchanged with 8..11 between the passes.
ReferenceCipher TripleDesReference(const Bytes& key16) {
  // Pads the 16 derived bytes to 24 so three 8-byte DES keys can be sliced. The first two come
  // from the derived key and the third from the zero padding.
  Bytes k(24, 0);
  std::memcpy(k.data(), key16.data(), 16);
  using CryptoPP::DES;
  auto e1 = std::make_shared<DES::Encryption>(k.data(), 8);
  auto d1 = std::make_shared<DES::Decryption>(k.data(), 8);
  auto e2 = std::make_shared<DES::Encryption>(k.data() + 8, 8);
  auto d2 = std::make_shared<DES::Decryption>(k.data() + 8, 8);
  auto e3 = std::make_shared<DES::Encryption>(k.data() + 16, 8);
  auto d3 = std::make_shared<DES::Decryption>(k.data() + 16, 8);
  // Swaps bytes 4..7 with 8..11, the second half of DES block 0 with the first half of block 1.
  // The swap is its own inverse, so decrypt reuses it.
  auto exchange = [](uint8_t* b) {
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
  };
  // Encrypts the three DES blocks with key 1, exchanges, decrypts them with key 2, exchanges, then
  // encrypts them with key 3.
  auto encrypt = [=](const uint8_t* in, uint8_t* out) {
    std::memcpy(out, in, 24);
    // The one-argument ProcessBlock works in place on out.
    for (int i = 0; i < 3; ++i) e1->ProcessBlock(out + 8 * i);
    exchange(out);
    for (int i = 0; i < 3; ++i) d2->ProcessBlock(out + 8 * i);
    exchange(out);
    for (int i = 0; i < 3; ++i) e3->ProcessBlock(out + 8 * i);
  };
  // Undoes encrypt in exact reverse: decrypt with key 3, exchange, encrypt with key 2, exchange,
  // decrypt with key 1.
  auto decrypt = [=](const uint8_t* in, uint8_t* out) {
    std::memcpy(out, in, 24);
    for (int i = 0; i < 3; ++i) d3->ProcessBlock(out + 8 * i);
    exchange(out);
    for (int i = 0; i < 3; ++i) e2->ProcessBlock(out + 8 * i);
    exchange(out);
    for (int i = 0; i < 3; ++i) d1->ProcessBlock(out + 8 * i);
  };
  return {24, encrypt, decrypt};
}

// Builds the reference from the same derived key as the cipher under test. Ids 0/1 and 5/6 differ
// only in key length, which the library object takes from key.size(). The default branch serves id
// 7 in these tests.
ReferenceCipher Reference(uint8_t id, const std::string& password) {
  const Bytes key = RzvDerivePageKey(id, password);
  switch (id) {
    case 0:
    case 1:
      return LibraryReference<CryptoPP::Rijndael>(key);
    case 2:
      return LibraryReference<CryptoPP::DES>(key);
    case 3:
      return TripleDesReference(key);
    case 4:
      return LibraryReference<CryptoPP::Blowfish>(key);
    case 5:
    case 6:
      return LibraryReference<CryptoPP::Twofish>(key);
    default:
      return LibraryReference<CryptoPP::Square>(key);
  }
}

// The chaining mode, one block at a time, as plainly as it can be written.
Bytes ReferenceChain(const ReferenceCipher& c, Bytes data, bool encrypt) {
  const size_t b = c.block;
  // Every call starts its register at all 0xFF, so each buffer is chained on its own.
  Bytes f(b, 0xFF);
  Bytes t(b);
  size_t i = 0;
  // Both directions xor the ciphertext block into F, so encryption and decryption stay in step. F
  // is the starting value xored with every earlier ciphertext: after two blocks it is FF..FF ^ C0
  // ^ C1.
  for (; i + b <= data.size(); i += b) {
    Bytes in(data.begin() + i, data.begin() + i + b);
    if (encrypt) {
      for (size_t k = 0; k < b; ++k) in[k] ^= f[k];
      c.encrypt(in.data(), t.data());
      for (size_t k = 0; k < b; ++k) f[k] ^= t[k];
      std::memcpy(&data[i], t.data(), b);
    } else {
      c.decrypt(in.data(), t.data());
      for (size_t k = 0; k < b; ++k) data[i + k] = t[k] ^ f[k];
      for (size_t k = 0; k < b; ++k) f[k] ^= in[k];
    }
  }
  // The bytes left after the last full block get the keystream E(F) in both directions and do not
  // update F. Below one block the whole buffer is the tail, xored with E(FF..FF).
  if (i < data.size()) {
    c.encrypt(f.data(), t.data());
    for (size_t k = 0; i + k < data.size(); ++k) data[i + k] ^= t[k];
  }
  return data;
}

// Lengths sit around the block size (empty, a lone tail, one short of a block, exactly one block,
// one block plus a tail, and two blocks plus three bytes), plus a page and more than three pages.
// Each length goes through the object, the one-shot EncryptBuffer/DecryptBuffer and the reference
// chain in both directions.
TEST(PageCipherTest, EveryAlgorithmMatchesTheReferenceChainAndRoundTrips) {
  // Two bytes above 0x7F go into key derivation as they are.
  const std::string password = "Day log \xE9t\xE9";  // windows-1252 bytes
  for (uint8_t id = 0; id < kRzvCryptoAlgorithmCount; ++id) {
    const ReferenceCipher ref = Reference(id, password);
    const RzvPageCipher cipher(id, password);
    const size_t b = ref.block;
    // 3 * kPageDataSize + 7 runs past the cipher's internal batch size.
    for (size_t len :
         {size_t{0}, size_t{1}, b - 1, b, b + 1, 2 * b + 3, kPageDataSize, 3 * kPageDataSize + 7}) {
      SCOPED_TRACE(std::string(RzvCryptoAlgorithmName(id)) + " len " + std::to_string(len));
      const Bytes plain = Pattern(len, id + 7);
      Bytes buf = plain;
      ASSERT_TRUE(cipher.Encrypt(buf.data(), buf.size()));
      ASSERT_EQ(buf, ReferenceChain(ref, plain, true));
      // Skipped below one block; at length zero the empty output necessarily equals the input.
      if (len >= b) {
        EXPECT_NE(buf, plain);
      }
      Bytes once = plain;
      ASSERT_TRUE(EncryptBuffer(id, once.data(), once.size(), password));
      EXPECT_EQ(once, buf);
      // The reference decrypts the cipher's output, so both sides agree on the layout in both
      // directions.
      ASSERT_EQ(ReferenceChain(ref, buf, false), plain);
      ASSERT_TRUE(cipher.Decrypt(buf.data(), buf.size()));
      ASSERT_EQ(buf, plain);
      ASSERT_TRUE(DecryptBuffer(id, once.data(), once.size(), password));
      EXPECT_EQ(once, plain);
    }
  }
}

// The buffer is exactly one 24-byte block, so only mixing inside the block can spread a change.
TEST(PageCipherTest, TripleDesMixesOnlyTheFirstTwoDesBlocks) {
  // Bytes 4..7 and 8..11 are exchanged between the passes, which ties DES
  // blocks 0 and 1 together; bytes 16..23 are never exchanged and so form a
  // DES block of their own.
  const RzvPageCipher cipher(kRzvDesTriple, "secret");
  const Bytes base(24, 0x11);
  Bytes enc_base = base;
  ASSERT_TRUE(cipher.Encrypt(enc_base.data(), enc_base.size()));
  struct Case {
    size_t byte;
    bool third_changes[3];
  };
  // Byte 0 lies in DES block 0 and byte 11 in block 1, and both change thirds 0 and 1. Bytes 16
  // and 23 change only third 2.
  const Case cases[] = {{0, {true, true, false}},
                        {11, {true, true, false}},
                        {16, {false, false, true}},
                        {23, {false, false, true}}};
  for (const Case& c : cases) {
    Bytes b = base;
    b[c.byte] ^= 1;
    ASSERT_TRUE(cipher.Encrypt(b.data(), b.size()));
    for (size_t third = 0; third < 3; ++third) {
      // Compares each 8-byte third with the same third of the base ciphertext.
      const bool same = std::equal(b.begin() + 8 * third, b.begin() + 8 * third + 8,
                                   enc_base.begin() + 8 * third);
      EXPECT_EQ(!same, c.third_changes[third]) << "byte " << c.byte << " third " << third;
    }
  }
}

// Compares a and b over [from, to); both vectors must be at least to bytes long.
bool SameRange(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

TEST(PageCipherTest, ChainingSpreadsChangesForwardOnly) {
  const RzvPageCipher aes(kRzvRijndael128, "secret");
  const Bytes plain = Pattern(kPageDataSize);
  Bytes base = plain;
  ASSERT_TRUE(aes.Encrypt(base.data(), base.size()));
  Bytes again = plain;
  ASSERT_TRUE(aes.Encrypt(again.data(), again.size()));
  // No per-call randomness: the same plaintext always encrypts to the same bytes.
  EXPECT_EQ(again, base) << "every buffer starts its chain from the same value";

  // 4056 = 253 * 16 + 8: the last 8 bytes are a tail, xored with a key
  // stream that depends only on the blocks before it.
  Bytes tail = plain;
  // Byte 4053 lies in the tail 4048..4055. Its keystream E(F) depends only on earlier blocks, so
  // exactly that byte changes, by exactly 0x40.
  tail[kPageDataSize - 3] ^= 0x40;
  ASSERT_TRUE(aes.Encrypt(tail.data(), tail.size()));
  for (size_t i = 0; i < kPageDataSize; ++i) {
    ASSERT_EQ(tail[i] != base[i], i == kPageDataSize - 3) << i;
  }
  EXPECT_EQ(tail[kPageDataSize - 3], base[kPageDataSize - 3] ^ 0x40);

  // A change in block 0 reaches every later block and the tail.
  Bytes first = plain;
  // Changing C0 changes F for every later block and so the tail keystream too.
  first[5] ^= 1;
  ASSERT_TRUE(aes.Encrypt(first.data(), first.size()));
  for (size_t off = 0; off < kPageDataSize; off += 16) {
    // The last range, 4048..4055, is the 8-byte tail.
    const size_t end = std::min(off + 16, kPageDataSize);
    ASSERT_FALSE(SameRange(first, base, off, end)) << off;
  }

  // A change in a middle block leaves the blocks before it alone.
  Bytes middle = plain;
  // Offset 1600 starts block 100. The first 1600 bytes must match because F depends only on
  // earlier ciphertext.
  middle[100 * 16] ^= 1;
  ASSERT_TRUE(aes.Encrypt(middle.data(), middle.size()));
  EXPECT_TRUE(SameRange(middle, base, 0, 100 * 16));
  for (size_t off = 100 * 16; off < kPageDataSize; off += 16) {
    ASSERT_FALSE(SameRange(middle, base, off, std::min(off + 16, kPageDataSize))) << off;
  }
}

TEST(PageCipherTest, TripleDesPageHasNoTail) {
  // 4056 = 169 * 24: the last byte sits in a full block, so changing it
  // re-encrypts its whole DES block (bytes 16..23 of the last 24-byte block)
  // instead of flipping just that byte as a tail would.
  const RzvPageCipher des3(kRzvDesTriple, "secret");
  // 4056 = 169 * 24, so no tail remains.
  ASSERT_EQ(kPageDataSize % des3.BlockSize(), 0u);
  const Bytes plain = Pattern(kPageDataSize);
  Bytes base = plain;
  Bytes last = plain;
  last.back() ^= 1;
  ASSERT_TRUE(des3.Encrypt(base.data(), base.size()));
  ASSERT_TRUE(des3.Encrypt(last.data(), last.size()));
  // The last byte lies in DES third 2 of the last block, which the exchange never touches. So only
  // bytes 4048..4055 may differ.
  EXPECT_TRUE(SameRange(last, base, 0, kPageDataSize - 8));
  int changed = 0;
  for (size_t i = kPageDataSize - 8; i < kPageDataSize; ++i) changed += last[i] != base[i];
  // A tail xor would change only the flipped byte; a re-encrypted 8-byte DES block changes most of
  // its bytes.
  EXPECT_GE(changed, 5);
}

// For ids 8, 200 and 255 the block size is 0, every call reports success, and the bytes stay as
// they were.
TEST(PageCipherTest, UnknownAlgorithmLeavesBuffersUnchanged) {
  for (uint8_t id : {8, 200, 255}) {
    const Bytes plain = Pattern(100);
    Bytes buf = plain;
    const RzvPageCipher cipher(id, "secret");
    EXPECT_EQ(cipher.BlockSize(), 0u);
    EXPECT_TRUE(cipher.Encrypt(buf.data(), buf.size()));
    EXPECT_TRUE(EncryptBuffer(id, buf.data(), buf.size(), "secret"));
    EXPECT_TRUE(DecryptBuffer(id, buf.data(), buf.size(), "secret"));
    EXPECT_EQ(buf, plain) << int{id};
  }
}

// Each algorithm is run with two passwords that differ only in the case of one letter. Every
// ciphertext must differ from every one seen before.
TEST(PageCipherTest, DifferentPasswordsOrAlgorithmsGiveDifferentBytes) {
  const Bytes plain = Pattern(kPageDataSize);
  std::vector<Bytes> seen;
  for (uint8_t id = 0; id < kRzvCryptoAlgorithmCount; ++id) {
    for (const char* pw : {"secret", "Secret"}) {
      Bytes buf = plain;
      ASSERT_TRUE(EncryptBuffer(id, buf.data(), buf.size(), pw));
      for (const Bytes& other : seen) ASSERT_NE(buf, other) << int{id} << pw;
      seen.push_back(buf);
    }
  }
}

TEST(PageCipherTest, RawKeyErrors) {
  const Bytes key(16, 1);
  struct Case {
    uint8_t id;
    size_t key_length;
    int32_t code;
  };
  // Id 8 raises 10467. A key length that does not match the algorithm raises 30435: 15 for a
  // 16-byte key, 16 for DES's 8, 8 for Triple DES's 16 and 32 for Square's 16.
  const Case cases[] = {
      {8, 16, 10467}, {0, 15, 30435}, {2, 16, 30435}, {3, 8, 30435}, {7, 32, 30435}};
  for (const Case& c : cases) {
    try {
      (void)RzvPageCipher::FromRawKey(c.id, key.data(), c.key_length);
      // Reached only when FromRawKey did not throw.
      ADD_FAILURE() << int{c.id} << " " << c.key_length;
    } catch (const RzvException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << e.what();
    }
  }
}

// After the move, a's Encrypt and Decrypt return false, while b encrypts with the moved state.
TEST(PageCipherTest, MovedFromCipherRefusesToWork) {
  RzvPageCipher a(kRzvRijndael128, "secret");
  RzvPageCipher b(std::move(a));
  Bytes buf = Pattern(64);
  const Bytes plain = buf;
  EXPECT_FALSE(a.Encrypt(buf.data(), buf.size()));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(a.Decrypt(buf.data(), buf.size()));  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(b.Encrypt(buf.data(), buf.size()));
  EXPECT_NE(buf, plain);
}

// Four threads share one const cipher for 40 encrypt/decrypt rounds each and must match the
// single-threaded result. Each thread writes only its own failures slot, so the counters need no
// lock.
TEST(PageCipherTest, SharedCipherGivesTheSameBytesOnEveryThread) {
  const Bytes plain = Pattern(kPageDataSize);
  for (uint8_t id = 0; id < kRzvCryptoAlgorithmCount; ++id) {
    const RzvPageCipher cipher(id, "secret");
    Bytes expected = plain;
    ASSERT_TRUE(cipher.Encrypt(expected.data(), expected.size()));
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
      // t is captured by value because the loop variable moves on before the thread runs.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          Bytes buf = plain;
          cipher.Encrypt(buf.data(), buf.size());
          failures[t] += buf != expected;
          cipher.Decrypt(buf.data(), buf.size());
          failures[t] += buf != plain;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0)) << RzvCryptoAlgorithmName(id);
  }
}

// A 4096-byte page with a recognisable header.
Bytes MakePage() {
  Bytes page = Pattern(4096, 99);
  std::memcpy(page.data(), "RZVP", 4);
  StoreLE<uint32_t>(&page[RzvPageCipher::kDataCrcOffset], 0);
  page[RzvPageCipher::kCryptoAlgorithmOffset] = 0;
  return page;
}

TEST(PageCipherPageTest, WriteStampsHeaderAndEncryptsOnlyTheDataArea) {
  const RzvPageCipher cipher(kRzvBlowfish, "secret");
  const Bytes plain = MakePage();
  Bytes page = plain;
  ASSERT_TRUE(cipher.EncryptPage(page.data(), page.size()));

  // The stored CRC covers the plaintext data area, bytes 40..4095, and is little-endian at offset
  // 14.
  EXPECT_EQ(LoadLE<uint32_t>(&page[14]), RzvCrc32(plain.data() + 40, 4056));
  EXPECT_EQ(page[20], kRzvBlowfish);
  // Bytes 14..17 hold the CRC and byte 20 the id. Every other header byte must be left as it was.
  for (size_t i = 0; i < 40; ++i) {
    if (i < 14 || (i >= 18 && i != 20)) {
      EXPECT_EQ(page[i], plain[i]) << i;
    }
  }
  Bytes data(plain.begin() + 40, plain.end());
  // The data area equals EncryptBuffer of those bytes alone, so the page chain starts fresh at
  // byte 40.
  ASSERT_TRUE(EncryptBuffer(kRzvBlowfish, data.data(), data.size(), "secret"));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin() + 40));

  // After the write the page manager decrypts its cached copy again.
  ASSERT_TRUE(cipher.DecryptPage(page.data(), page.size()));
  EXPECT_TRUE(std::equal(plain.begin() + 40, plain.end(), page.begin() + 40));
}

// Several pages at once (four chains side by side on AES-NI) give exactly the
// bytes of one EncryptPage each, for every algorithm, for counts that leave
// pages over after the groups of four, and for data areas with a tail.
TEST(PageCipherPageTest, EncryptPagesMatchesEncryptPageOneByOne) {
  // Id 8 is included: for an unknown id both paths leave the pages unchanged.
  for (uint8_t algorithm = 0; algorithm <= 8; ++algorithm) {
    const RzvPageCipher cipher(algorithm, "secret");
    // A 1033-byte page has a 993-byte data area. That is 62 * 16 + 1 for 16-byte blocks, 124 * 8 +
    // 1 for 8-byte blocks and 41 * 24 + 9 for Triple DES, so every cipher gets a tail.
    for (const size_t page_size : {size_t{4096}, size_t{1024 + 9}}) {
      // Counts 0..9 include zero, exact groups of four (4, 8) and the remainders left after them.
      for (size_t count = 0; count <= 9; ++count) {
        std::vector<Bytes> one(count), many(count);
        std::vector<uint8_t*> pointers;
        for (size_t i = 0; i < count; ++i) {
          one[i].resize(page_size);
          for (size_t b = 0; b < page_size; ++b)
            one[i][b] = static_cast<uint8_t>(b * 31 + i * 7 + (b >> 8));
          many[i] = one[i];
          ASSERT_TRUE(cipher.EncryptPage(one[i].data(), page_size));
          pointers.push_back(many[i].data());
        }
        // Takes an array of count page pointers, all with the same page_size.
        ASSERT_TRUE(cipher.EncryptPages(pointers.data(), count, page_size));
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(many[i], one[i]) << "algorithm " << int{algorithm} << ", page size "
                                     << page_size << ", page " << i << " of " << count;
        }
      }
    }
  }
}

// The Rijndael_128 cipher decrypts a Twofish-256 page. The read takes the id from byte 20 and
// derives that algorithm's key from the stored password. The 7 is the page number used in error
// messages.
TEST(PageCipherPageTest, ReadUsesTheIdStampedInThePage) {
  const Bytes plain = MakePage();
  Bytes page = plain;
  ASSERT_TRUE(RzvPageCipher(kRzvTwofish256, "secret").EncryptPage(page.data(), page.size()));

  const RzvPageCipher database(kRzvRijndael128, "secret");
  EXPECT_NO_THROW(database.DecryptPageOrThrow(page.data(), page.size(), 7));
  EXPECT_TRUE(std::equal(plain.begin() + 40, plain.end(), page.begin() + 40));

  // A cipher keyed without a password cannot key another id.
  ASSERT_TRUE(RzvPageCipher(kRzvTwofish256, "secret").EncryptPage(page.data(), page.size()));
  const Bytes key = RzvDerivePageKey(kRzvRijndael128, "secret");
  // A cipher built from a raw key holds no password, so it cannot derive a Twofish key and
  // DecryptPage returns false.
  EXPECT_FALSE(RzvPageCipher::FromRawKey(kRzvRijndael128, key.data(), key.size())
                   .DecryptPage(page.data(), page.size()));
}

TEST(PageCipherPageTest, DamagedPagesFailTheCrcCheck) {
  const RzvPageCipher cipher(kRzvRijndael128, "secret");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* password;
  };
  // Each damage breaks the CRC match: a data or tail byte changes the plaintext, the stored CRC no
  // longer matches, a changed id picks the wrong cipher, and the wrong password gives another key.
  const Case cases[] = {
      {"data byte", [](Bytes& p) { p[2000] ^= 0x01; }, "secret"},
      {"tail byte", [](Bytes& p) { p[4095] ^= 0x80; }, "secret"},
      {"stored crc", [](Bytes& p) { p[14] ^= 0x01; }, "secret"},
      {"stamped id", [](Bytes& p) { p[20] = kRzvSquare; }, "secret"},
      {"wrong password", [](Bytes&) {}, "Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes page = MakePage();
    ASSERT_TRUE(cipher.EncryptPage(page.data(), page.size()));
    c.damage(page);
    // ExpectError takes the call, the expected code, the expected message and the text to report
    // if nothing is thrown.
    ExpectError(
        [&] {
          RzvPageCipher(kRzvRijndael128, c.password)
              .DecryptPageOrThrow(page.data(), page.size(), 1234);
        },
        30446, "Decrypt page error. Check CRC failed. PageNo: 1234", "no error");
  }
  // 39 bytes is one short of the 40-byte header, so both page calls return false.
  Bytes tiny(39, 0);
  EXPECT_FALSE(cipher.EncryptPage(tiny.data(), tiny.size()));
  EXPECT_FALSE(cipher.DecryptPage(tiny.data(), tiny.size()));
}

}  // namespace
}  // namespace rzv
