// DSA_VerifyDigest against independent DSA: published NIST vectors and
// libgcrypt's own verification.
#include <gcrypt.h>

#include <cstring>

#include "dsa_sign.h"
#include "pkg/dsa.h"
#include "pkg/gcrypt_init.h"
#include "pkg/md5.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

// A malformed literal is recorded as a failure that quotes the text, and the function still
// returns. ASSERT_TRUE would not compile here, because it needs a function returning void.
Bytes Hex(const std::string& text) {
  Bytes out;
  EXPECT_TRUE(vpumake::ParseHex(text, &out)) << text;
  return out;
}

// One signature-generation case of the NIST DSA test vectors with
// L = 1024, N = 160: SHA-1 from FIPS 186-2 and the first 160 bits of a SHA-2
// digest from FIPS 186-3, fed as the digest bytes.
struct NistVector {
  // The name only labels failures through SCOPED_TRACE. The hash is a libgcrypt algorithm number,
  // and the numbers are hexadecimal, most significant digit first, padded with zeros to their full
  // width: 256 digits for p, g and y, 40 for q, r and s.
  const char* name;
  int hash;
  std::string p, q, g, y, msg, r, s;
};

// Keep the leading zeros of r and s when adding a case, because the test joins the two strings and
// expects 20 bytes from each. The third case has s starting with 00 and the fourth has r starting
// with 00 01, so code that drops leading zero bytes while converting would misplace a value and
// fail there.
const NistVector kVectors[] = {
    {"FIPS 186-2 SigGen, SHA-1, first case", GCRY_MD_SHA1,
     "f5422387a66acb198173f466e987ca692fd2337af0ed1ec7aa5f2e2088d0742c"
     "2d41ded76317001ca4044115f00aff09ad59d49b07c35ec2b25088be17ac391a"
     "f17575d52c232153df94f0023a0a17ca29d8548dfa08c5f034bad0bd4511ffae"
     "6b3c504c6f728d31d1e92aad9e88382a8a42b050441a747bb71dd84cb01d9ee7",
     "f4a9d1750b46e27c3af7587c5d019ffc99f11f25",
     "7400ad91528a6c9e891f3f5fce7496ef4d01bf91a979736547049406ab4a2d2f"
     "e49fa3730cfb86a5af3ff21f5022f07e4ee0c15a88b8bd7b5f0bf8dea3863afb"
     "4f1cac16aba490d93f44be79c1cd01ce2e12dfdb75c593d64e5bf97e839526db"
     "cc0288cd3beb2fd7941f67d138faa88f9de90901efdc752569a4d1afbd193846",
     "ec86482ea1c463198d074bad01790283fb8866e53ab5e821219f0f4a25e7d047"
     "3f9cbd2ab7348625d322ea7f09ec9a15bbcc5a9ff1f3692392768970e9e86554"
     "5d3aa2934148f6d0a6ec410a16d5059c58ce428912f532cbc8f9bbbcf3657367"
     "d159212c11afd856587b1b092ab1bdae3c443661e6ba27078d03eb31e63e5922",
     "96452f7f94b9cc004931df8f8118be7e56f16a1502e00934f16c96391b83d724"
     "90be8ffa54e7f6676eb966a63ce657a6095f8d65e1cf90a0a4685daf5ae35bab"
     "c6c290d13ed9152bba0cc76d2a5a401d0d1b06f63f85018f12753338a16da324"
     "61d89acef996129554b46ca9f47b612b89ad3b90c20b4547631a809b982797da",
     "ed4715b8d218d31b7adf0bea5165777a7414315e", "29c70a036aa83eb0742f1fa3f56ccead0fc0f61d"},
    {"FIPS 186-3 SigGen, SHA-256, first case", GCRY_MD_SHA256,
     "cba13e533637c37c0e80d9fcd052c1e41a88ac325c4ebe13b7170088d54eef48"
     "81f3d35eae47c210385a8485d2423a64da3ffda63a26f92cf5a304f39260384a"
     "9b7759d8ac1adc81d3f8bfc5e6cb10efb4e0f75867f4e848d1a338586dd0648f"
     "eeb163647ffe7176174370540ee8a8f588da8cc143d939f70b114a7f981b8483",
     "95031b8aa71f29d525b773ef8b7c6701ad8a5d99",
     "45bcaa443d4cd1602d27aaf84126edc73bd773de6ece15e97e7fef46f13072b7"
     "adcaf7b0053cf4706944df8c4568f26c997ee7753000fbe477a37766a4e970ff"
     "40008eb900b9de4b5f9ae06e06db6106e78711f3a67feca74dd5bddcdf675ae4"
     "014ee9489a42917fbee3bb9f2a24df67512c1c35c97bfbf2308eaacd28368c5c",
     "4cd6178637d0f0de1488515c3b12e203a3c0ca652f2fe30d088dc7278a87affa"
     "634a727a721932d671994a958a0f89223c286c3a9b10a96560542e2626b72e0c"
     "d28e5133fb57dc238b7fab2de2a49863ecf998751861ae668bf7cad136e6933f"
     "57dfdba544e3147ce0e7370fa6e8ff1de690c51b4aeedf0485183889205591e8",
     "812172f09cbae62517804885754125fc6066e9a902f9db2041eeddd7e8da67e4"
     "a2e65d0029c45ecacea6002f9540eb1004c883a8f900fd84a98b5c449ac49c56"
     "f3a91d8bed3f08f427935fbe437ce46f75cd666a0707265c61a096698dc2f36b"
     "28c65ec7b6e475c8b67ddfb444b2ee6a984e9d6d15233e25e44bd8d7924d129d",
     "76683a085d6742eadf95a61af75f881276cfd26a", "3b9da7f9926eaaad0bebd4845c67fcdb64d12453"},
    {"FIPS 186-3 SigGen, SHA-384, fourth case (s with a leading zero byte)", GCRY_MD_SHA384,
     "f24a4afc72c7e373a3c30962332fe5405c45930963909418c30792aaf135ddea"
     "561e94f24726716b75a18828982e4ce44c1fddcb746487b6b77a9a5a17f868ab"
     "50cd621b5bc9da470880b287d7398190a42a5ee22ed8d1ff147e2019810c8298"
     "ed68e1ca69d41d555f249e649fb1725ddb075c17b37beff467fdd1609243373f",
     "da065a078ddb56ee5d2ad06cafab20820d2c4755",
     "47b5591b79043e4e03ca78a0e277c9a21e2a6b543bf4f044104cd9ac93eff8e1"
     "01bb6031efc8c596d5d2f92e3a3d0f1f74702dd54f77d3cd46c04dee7a5de9f0"
     "0ad317691fddcefe4a220a2651acae7fcedda92bfcca855db6705e8d864f8192"
     "bf6bf860c00f08ad6493ecc1872e0028d5c86d44505db57422515c3825a6f78a",
     "c9003995b014afad66de25fc0a2210b1f1b22d275da51a27faacda042fd76456"
     "86ec8b1b62d58d8af2e1063ab8e146d11e3a07710bc4521228f35f5173443bbf"
     "d089f642cd16641c57199c9ab6e0d9b0c01931c2d162f5e20dbe7365c93adc62"
     "fd5a461bea5956d7c11ac67647bedcead5bb311224a496aa155992aee74e45ad",
     "36a25659a7f1de66b4721b48855cdebe98fe6113241b7beddc2691493ed0add0"
     "b6a9fbbf9fb870a1bc68a901b932f47ded532f93493b1c081408165807b38efc"
     "e7acc7dbc216bef74ed59e20973326553cc83779f742e3f469a7278eeb1537dd"
     "71cd8f15114d84693c2e6bbf62814a08e82ba71539f4cb4bf08c869d7db9dea9",
     "17cc53b5b9558cc41df946055b8d7e1971be86d7", "003c21503971c03b5ef4edc804d2f7d33f9ea9cc"},
    {"FIPS 186-3 SigGen, SHA-512, fourth case (r with leading zero bytes)", GCRY_MD_SHA512,
     "88d968e9602ecbda6d86f7c970a3ffbeb1da962f28c0afb9270ef05bc330ca98"
     "c3adf83c072feb05fb2e293b5065bbb0cbcc930c24d8d07869deaecd92a2604c"
     "0f5dd35c5b431fda6a222c52c3562bf7571c710209be8b3b858818788725fe81"
     "12b7d6bc82e0ff1cbbf5d6fe94690af2b510e41ad8207dc2c02fb9fa5cefaab5",
     "a665689b9e5b9ce82fd1676006cf4cf67ecc56b7",
     "267e282857417752113fba3fca7155b5ce89e7c8a33c1a29122e2b720965fc04"
     "245267ff87fc67a5730fe5b308013aa3266990fbb398185a87e055b443a868ce"
     "0ce13ae6aee330b9d25d3bbb362665c5881daf0c5aa75e9d4a82e8f04c91a9ad"
     "294822e33978ab0c13fadc45831f9d37da4efa0fc2c5eb01371fa85b7ddb1f82",
     "6e8c85150c5c9ca6dcb04806671db1b672fc1087c995311d7087ad12ab18f2c1"
     "4b612cea13bf79518d2b570b8b696b3e4efcd0fda522a253bbcb7dbb711d984c"
     "598fa201c21a8a9e2774bc15020920cd8c27c2875c779b08ef95093caac2c9ce"
     "a37ec498c23dd24b684abcb467ec952a202cbd2df7960c1ef929cc2b611ca6c8",
     "16250c74ccb40443625a37c4b7e2b3615255768241f254a506fa819efbb8698a"
     "de38fc75946b3af09055578f28a181827dda311bd4038fd47f6d86cceb1bbbef"
     "2df20bf595a0ad77afd39c84877434ade3812f05ec541e0403abadc778d116fd"
     "077c95c6ec0f47241f4db813f31986b7504c1cd9ddb496ac6ed22b45e7df72cc",
     "00018f0fdc16d914971c8f310f1af7796c6f662a", "62b7aecc75cbc6db00dd0c24339f7bdb5ae966a5"},
};

// The copies have fixed sizes, 128 bytes for the 1024-bit numbers and 20 for the 160-bit q, so
// each string of the vector must decode to at least that many bytes. Both the key and the strings
// are big-endian, so no byte is reordered.
pkg::DsaPublicKey KeyOf(const NistVector& v) {
  pkg::DsaPublicKey key;
  Bytes p = Hex(v.p), q = Hex(v.q), g = Hex(v.g), y = Hex(v.y);
  std::memcpy(key.p, p.data(), 128);
  std::memcpy(key.q, q.data(), 20);
  std::memcpy(key.g, g.data(), 128);
  std::memcpy(key.y, y.data(), 128);
  return key;
}

// The leftmost 160 bits of the message digest.
Bytes DigestOf(const NistVector& v) {
  // libgcrypt has to be initialised before its hash functions are used, and this can be the first
  // use of it when the test runs alone.
  pkg::EnsureGcrypt();
  Bytes msg = Hex(v.msg);
  Bytes full(gcry_md_get_algo_dlen(v.hash));
  gcry_md_hash_buffer(v.hash, full.data(), msg.data(), msg.size());
  // The cut matches the 160 bits of q. SHA-1 gives exactly 20 bytes and loses nothing, SHA-256
  // loses the last 12 of 32, and SHA-512 the last 44 of 64.
  return Bytes(full.begin(), full.begin() + 20);
}

// Each vector has its own key, so this test goes through the variant that takes a key. The two
// verifiers get the same bytes and must agree on acceptance and on refusal, which tells a wrong
// vector from a wrong implementation.
TEST(DsaTest, PublishedVectorsVerify) {
  for (const NistVector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const pkg::DsaPublicKey key = KeyOf(v);
    const Bytes digest = DigestOf(v);
    // A signature is r followed by s, 20 bytes each, with nothing between them.
    Bytes signature = Hex(v.r + v.s);
    // This must stop the test, since the verifiers below are told to read 40 bytes from the
    // buffer.
    ASSERT_EQ(signature.size(), 40u);
    EXPECT_EQ(pkg::DSA_VerifyDigestWithKey(key, digest.data(), digest.size(), signature.data(), 40),
              0u);
    EXPECT_TRUE(vpumake::GcryptVerifyDigest(key, digest.data(), digest.size(), signature.data()));
    // Any other digest or signature fails, for both.
    Bytes otherDigest = digest;
    // Flipping the lowest bit of the last byte moves the digest, read as a number, by just one,
    // the smallest change there is.
    otherDigest[19] ^= 1;
    EXPECT_EQ(pkg::DSA_VerifyDigestWithKey(key, otherDigest.data(), 20, signature.data(), 40),
              pkg::ERR_BAD_SIGNATURE);
    EXPECT_FALSE(vpumake::GcryptVerifyDigest(key, otherDigest.data(), 20, signature.data()));
    // Index 5 lies in r (bytes 0 to 19) and index 25 in s (bytes 20 to 39), so each half is
    // damaged once. In all four vectors the first byte of r and of s is already below that of q,
    // so the changed value stays in range and the range check cannot be what rejects it.
    for (int at : {5, 25}) {
      Bytes otherSignature = signature;
      otherSignature[at] ^= 0x10;
      EXPECT_EQ(pkg::DSA_VerifyDigestWithKey(key, digest.data(), 20, otherSignature.data(), 40),
                pkg::ERR_BAD_SIGNATURE);
    }
  }
}

// This covers digests shorter than q: an MD5 of 16 bytes against 20. The data grows from 100 bytes
// to 507 at seed 11, and each signature made by the maker is checked by both verifiers.
TEST(DsaTest, MakerSignaturesVerifyHereAndInLibgcrypt) {
  const vpumake::DsaKey& key = vtest::TestKey();
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    Bytes data = vtest::RandomBytes(100 + seed * 37, seed);
    std::uint8_t digest[16];
    pkg::ComputeBufferMD5(digest, data.data(), data.size());
    std::uint8_t signature[40];
    std::string error;
    // Without a signature the array would hold indeterminate bytes, so a failure here ends the
    // test.
    ASSERT_TRUE(vpumake::SignDigest(key, digest, 16, signature, &error)) << error;
    // No key is passed, so this passes only while the program's own key matches the private key
    // used for signing, which BuiltInKeyIsThePublicHalfOfTheTestKey checks directly.
    EXPECT_EQ(pkg::DSA_VerifyDigest(digest, signature, 40), 0u) << seed;
    EXPECT_TRUE(vpumake::GcryptVerifyDigest(key.pub, digest, 16, signature)) << seed;
    // The flipped byte moves with the seed, from byte 0 to byte 11 over the twelve rounds. The
    // digest is not used again in the round, so it needs no restoring.
    digest[seed % 16] ^= 0x01;
    EXPECT_EQ(pkg::DSA_VerifyDigest(digest, signature, 40), pkg::ERR_BAD_SIGNATURE);
    EXPECT_FALSE(vpumake::GcryptVerifyDigest(key.pub, digest, 16, signature));
  }
}

// DSA requires 0 < r < q and 0 < s < q. The test reads a running count of exponentiations before
// and after each call, so it sees not only that a bad value is refused but that no power was
// computed for it.
TEST(DsaTest, OutOfRangeValuesAreRejectedBeforeAnyExponentiation) {
  const pkg::DsaPublicKey& key = pkg::BuiltInPublicKey();
  std::uint8_t digest[16] = {1, 2, 3};
  Bytes q(key.q, key.q + 20), zero(20, 0), one(20, 0), all(20, 0xFF), qPlusOne = q;
  one[19] = 1;
  // Adds one to the big-endian number, carrying leftwards only while a byte wraps to zero. An
  // ending of 01 FF becomes 02 00: the last byte wraps, the next one does not, and the loop stops.
  for (int i = 19; i >= 0 && ++qPlusOne[i] == 0; --i) {
  }
  // The other half is 1, a value in range, in every case but the last, so the named half alone
  // must cause the refusal. The values q and q + 1 sit right at the upper limit, where a
  // comparison that let q through would show.
  struct Case {
    const char* name;
    Bytes r, s;
  } cases[] = {{"r = 0", zero, one},     {"s = 0", one, zero},       {"r = q", q, one},
               {"s = q", one, q},        {"r = q + 1", qPlusOne, one}, {"s > q", one, all},
               {"both 0", zero, zero}};
  for (const Case& c : cases) {
    Bytes signature = c.r;
    signature.insert(signature.end(), c.s.begin(), c.s.end());
    // The count is taken anew for each case, because it runs on across calls and only the
    // difference means anything.
    const std::uint64_t before = pkg::DsaExponentiationCount();
    EXPECT_EQ(pkg::DSA_VerifyDigest(digest, signature.data(), 40), pkg::ERR_BAD_SIGNATURE) << c.name;
    EXPECT_EQ(pkg::DsaExponentiationCount(), before) << c.name;
  }
  // In range but wrong: it takes the exponentiations and fails.
  Bytes signature = one;
  // Here r = s = 1, which passes the range check. The growing count also proves that the counter
  // works; if it never moved, the equalities in the loop above would hold for nothing.
  signature.insert(signature.end(), one.begin(), one.end());
  const std::uint64_t before = pkg::DsaExponentiationCount();
  EXPECT_EQ(pkg::DSA_VerifyDigest(digest, signature.data(), 40), pkg::ERR_BAD_SIGNATURE);
  EXPECT_GT(pkg::DsaExponentiationCount(), before);
  // The length must be twice that of q.
  EXPECT_EQ(pkg::DSA_VerifyDigest(digest, signature.data(), 39), pkg::ERR_BAD_SIGNATURE);
}

// Tests that sign with TestKey and verify with the built-in key depend on this one. When several
// signature tests fail together, look at this result first.
TEST(DsaTest, BuiltInKeyIsThePublicHalfOfTheTestKey) {
  // The tests sign with the development key; the program must carry its pair.
  const pkg::DsaPublicKey& builtIn = pkg::BuiltInPublicKey();
  const pkg::DsaPublicKey& test = vtest::TestKey().pub;
  // Compares the whole structures, so a difference in any of p, q, g or y is enough to fail.
  EXPECT_EQ(std::memcmp(&builtIn, &test, sizeof builtIn), 0)
      << "VORDA_PUBLIC_KEY_FILE and VORDA_TEST_PRIVATE_KEY_FILE are not one pair";
  // The numbers are big-endian, so a set top bit in the first byte means that p really has 1024
  // bits and q really has 160, with no leading zeros.
  EXPECT_TRUE(builtIn.p[0] & 0x80);
  EXPECT_TRUE(builtIn.q[0] & 0x80);
}

}  // namespace
