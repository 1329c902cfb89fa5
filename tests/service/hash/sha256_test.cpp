// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against published vectors.
#include "service/hash/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* d, size_t n = 32) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

std::string Sha(const std::string& m) {
  uint8_t out[32];
  Sha256(m.data(), static_cast<uint32_t>(m.size()), out);
  return Hex(out);
}

TEST(Sha256, PublishedDigests) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha(c.message), c.digest) << "length " << c.message.size();
}

TEST(Sha256, PiecewiseUpdatesMatchOneCall) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = Sha(data);
  for (uint32_t piece : {1u, 63u, 64u, 65u}) {
    nv_sha256_ctx_t ctx;
    Sha256Init(&ctx);
    for (size_t off = 0; off < data.size(); off += piece) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - off));
      Sha256Update(&ctx, data.data() + off, n);
    }
    uint8_t out[32];
    Sha256Final(&ctx, out);
    EXPECT_EQ(Hex(out), whole) << "pieces of " << piece;
  }
}

// RFC 4231 test cases 1, 2, 3, 4 (short keys), 6 and 7 (131-byte keys).
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), Bytes("4869205468657265"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("4a656665"), Bytes("7768617420646f2079612077616e7420666f72206e6f7468696e673f"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(131, 0xaa),
       Bytes("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b"
             "6579204669727374"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::vector<uint8_t>(131, 0xaa),
       Bytes("5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65"
             "206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b"
             "6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074"
             "686520484d414320616c676f726974686d2e"),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    HmacSha256(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(), static_cast<uint32_t>(c.data.size()), out);
    EXPECT_EQ(Hex(out), c.mac) << "key of " << c.key.size() << " bytes";
  }
}

TEST(HmacSha256, KeyLongerThanBlockEqualsItsDigestAsKey) {
  std::vector<uint8_t> key(65);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  uint8_t digest[32], a[32], b[32];
  Sha256(key.data(), 65, digest);
  HmacSha256(key.data(), 65, "msg", 3, a);
  HmacSha256(digest, 32, "msg", 3, b);
  EXPECT_EQ(Hex(a), Hex(b));
}

// PBKDF2-HMAC-SHA256 vectors with a 32-byte derived key (RFC 7914 section 11
// and the widely published extension of RFC 6070 to SHA-256).
TEST(Pbkdf2HmacSha256, PublishedVectors) {
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    const char* key;
  } cases[] = {
      {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    Pbkdf2HmacSha256(c.password.data(), static_cast<uint32_t>(c.password.size()), c.salt.data(),
                     static_cast<uint32_t>(c.salt.size()), c.iterations, out);
    EXPECT_EQ(Hex(out), c.key) << c.password << " / " << c.salt << " / " << c.iterations;
  }
}

TEST(Pbkdf2HmacSha256, SaltIsCutAt252BytesAndZeroIterationsActAsOne) {
  std::string salt(300, 's');
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>('a' + i % 26);
  uint8_t longSalt[32], cutSalt[32], zero[32], one[32];
  Pbkdf2HmacSha256("pw", 2, salt.data(), 300, 3, longSalt);
  Pbkdf2HmacSha256("pw", 2, salt.data(), 252, 3, cutSalt);
  EXPECT_EQ(Hex(longSalt), Hex(cutSalt));
  Pbkdf2HmacSha256("pw", 2, "salt", 4, 0, zero);
  Pbkdf2HmacSha256("pw", 2, "salt", 4, 1, one);
  EXPECT_EQ(Hex(zero), Hex(one));
}

}  // namespace
