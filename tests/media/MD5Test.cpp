// MD5Init / MD5Update / MD5Final / MD5Transform: the RFC 1321 test suite in every split, the
// block boundaries, the 64-bit byte count, the wiped context, and OpenSSL as a yardstick.

#include "MD5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Md5FromC.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex(const unsigned char* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof(buf), "%02x", p[i]);
        out += buf;
    }
    return out;
}

const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Digest of `message` passed to MD5Update in pieces that end at the given cut positions.
std::string digestSplit(const std::string& message, const std::vector<size_t>& cuts) {
    MD5HashContext ctx;
    MD5Init(&ctx);
    size_t from = 0;
    for (size_t cut : cuts) {
        MD5Update(&ctx, bytesOf(message) + from, static_cast<uint32_t>(cut - from));
        from = cut;
    }
    MD5Update(&ctx, bytesOf(message) + from, static_cast<uint32_t>(message.size() - from));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return hex(digest, 16);
}

std::string opensslMd5(const unsigned char* data, size_t len) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, len, digest, &n, EVP_md5(), nullptr) != 1 || n != 16) return "openssl";
    return hex(digest, 16);
}

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// The digest worked out from RFC 1321 by hand: pad the message, run MD5Transform over every
// block. `bitCount` is the 64-bit length field; `blocks` receives the number of block steps.
std::string digestByPadding(const Bytes& message, uint64_t bitCount, size_t* blocks = nullptr) {
    Bytes padded(message);
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    for (int i = 0; i < 8; i++) padded.push_back(static_cast<unsigned char>(bitCount >> (8 * i)));
    uint32_t state[4];
    memcpy(state, kInitialState, sizeof(state));
    for (size_t off = 0; off < padded.size(); off += 64) {
        uint32_t words[16];
        for (int j = 0; j < 16; j++) {
            const unsigned char* p = &padded[off + 4 * j];
            words[j] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        }
        MD5Transform(state, words);
    }
    if (blocks != nullptr) *blocks = padded.size() / 64;
    unsigned char digest[16];
    for (int i = 0; i < 16; i++)
        digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
    return hex(digest, 16);
}

Bytes patternBytes(size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<unsigned char>(i * 31 + seed * 7 + (i >> 8));
    return out;
}

bool allZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != 0) return false;
    }
    return true;
}

struct RfcCase {
    const char* message;
    const char* digest;
};

// RFC 1321, appendix A.5.
constexpr RfcCase kRfcSuite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        // Eight times "1234567890".
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, rfcSuiteDigestsInOneUpdate) {
    for (const RfcCase& c : kRfcSuite) {
        EXPECT_EQ(digestSplit(c.message, {}), c.digest) << "\"" << c.message << "\"";
    }
}

TEST(MD5Test, rfcSuiteDigestsSplitAtAnyTwoPoints) {
    // Every pair of cut points 0 <= i <= j <= length: three pieces, empty ones included, which
    // covers every two-piece split as well.
    for (const RfcCase& c : kRfcSuite) {
        const std::string message = c.message;
        for (size_t i = 0; i <= message.size(); i++) {
            for (size_t j = i; j <= message.size(); j++) {
                ASSERT_EQ(digestSplit(message, {i, j}), c.digest)
                        << "\"" << c.message << "\" cut at " << i << " and " << j;
            }
        }
    }
}

TEST(MD5Test, rfcSuiteDigestsFedOneByteAtATime) {
    for (const RfcCase& c : kRfcSuite) {
        const std::string message = c.message;
        std::vector<size_t> cuts;
        for (size_t i = 1; i < message.size(); i++) cuts.push_back(i);
        EXPECT_EQ(digestSplit(message, cuts), c.digest) << "\"" << c.message << "\" bytewise";
    }
}

TEST(MD5Test, usableFromCUnderPlainNames) {
    const std::string abc = "abc";
    unsigned char digest[16];
    zq7Md5FromC(bytesOf(abc), 3, digest);
    EXPECT_EQ(hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Test, finalTakesOneOrTwoBlockStepsAroundTheLengthField) {
    struct Case {
        size_t length;
        bool transformedDuringUpdate;  // a whole block was taken in by MD5Update
        size_t paddedBlocks;           // block steps of the whole message, padding included
    };
    // 55 bytes leave room for 0x80 and the length; 56 push the length into a second block; 64
    // fill a block during MD5Update and the padding takes one more.
    constexpr Case kCases[] = {
            {55, false, 1}, {56, false, 2}, {63, false, 2}, {64, true, 2},
            {119, true, 2}, {120, true, 3}, {128, true, 3},
    };
    for (const Case& c : kCases) {
        const Bytes message = patternBytes(c.length);
        MD5HashContext ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, message.data(), static_cast<uint32_t>(message.size()));
        EXPECT_EQ(memcmp(ctx.state, kInitialState, sizeof(kInitialState)) != 0,
                  c.transformedDuringUpdate)
                << c.length << " bytes";
        EXPECT_EQ(ctx.byteCount[0], c.length) << c.length << " bytes";
        EXPECT_EQ(ctx.byteCount[1], 0u) << c.length << " bytes";
        // The pending tail sits at the start of the block.
        const size_t held = c.length % 64;
        EXPECT_EQ(memcmp(ctx.block, message.data() + c.length - held, held), 0)
                << c.length << " bytes";

        unsigned char digest[16];
        MD5Final(digest, &ctx);
        size_t blocks = 0;
        EXPECT_EQ(hex(digest, 16), digestByPadding(message, 8ull * c.length, &blocks))
                << c.length << " bytes";
        EXPECT_EQ(blocks, c.paddedBlocks) << c.length << " bytes";
        EXPECT_EQ(hex(digest, 16), opensslMd5(message.data(), message.size()))
                << c.length << " bytes";
    }
}

TEST(MD5Test, exactlyOneBlockIsTheBlockStepOfItsWords) {
    const Bytes message = patternBytes(64, 3);
    MD5HashContext ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, message.data(), 64);
    uint32_t words[16];
    memcpy(words, message.data(), sizeof(words));  // little-endian target
    uint32_t state[4];
    memcpy(state, kInitialState, sizeof(state));
    MD5Transform(state, words);
    EXPECT_EQ(memcmp(ctx.state, state, sizeof(state)), 0);
}

TEST(MD5Test, byteCountCarriesIntoTheHighWordAndTheLengthIsBitsModulo2To64) {
    // The count is driven directly: the context claims that `low`/`high` bytes came before, with
    // the pending bytes it holds, and the final block must carry that length times 8.
    struct Case {
        const char* name;
        uint32_t low, high;  // byte count before the update
        uint32_t len;        // bytes of the update
        uint32_t wantLow, wantHigh;
    };
    constexpr Case kCases[] = {
            {"carry into the high word", 0xfffffff0u, 0, 32, 0x10u, 1},
            {"exactly 2^32 bytes", 0xffffffc0u, 0, 64, 0, 1},
            {"low word's top bits into the high length word", 0xe0000000u, 0, 5, 0xe0000005u, 0},
            {"carry with a high word already set", 0xffffffffu, 7, 1, 0, 8},
            {"byte count wraps at 2^64", 0xfffffff0u, 0xffffffffu, 32, 0x10u, 0},
            {"high word times 8 wraps", 0x00000008u, 0x20000001u, 0, 8, 0x20000001u},
    };
    for (const Case& c : kCases) {
        MD5HashContext ctx;
        MD5Init(&ctx);
        const size_t held = c.low % 64;
        const Bytes pending = patternBytes(held, 5);
        MD5Update(&ctx, pending.data(), static_cast<uint32_t>(held));
        ctx.byteCount[0] = c.low;
        ctx.byteCount[1] = c.high;
        const Bytes more = patternBytes(c.len, 9);
        MD5Update(&ctx, more.data(), c.len);
        EXPECT_EQ(ctx.byteCount[0], c.wantLow) << c.name;
        EXPECT_EQ(ctx.byteCount[1], c.wantHigh) << c.name;

        unsigned char digest[16];
        MD5Final(digest, &ctx);
        // The blocks hashed are those of the bytes actually given; only the length field claims
        // more.
        Bytes message(pending);
        message.insert(message.end(), more.begin(), more.end());
        const uint64_t bytes = (static_cast<uint64_t>(c.wantHigh) << 32) | c.wantLow;
        EXPECT_EQ(hex(digest, 16), digestByPadding(message, bytes * 8)) << c.name;
    }
}

TEST(MD5Test, finalWipesTheWholeContext) {
    for (size_t length : {0, 10, 55, 56, 64, 100}) {
        MD5HashContext ctx;
        memset(&ctx, 0xa5, sizeof(ctx));
        MD5Init(&ctx);
        const Bytes message = patternBytes(length);
        MD5Update(&ctx, message.data(), static_cast<uint32_t>(length));
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        EXPECT_TRUE(allZero(&ctx, sizeof(ctx))) << length << " bytes";
        EXPECT_FALSE(allZero(digest, sizeof(digest))) << length << " bytes";
    }
}

TEST(MD5Test, initSetsStateAndCountAndLeavesTheBlock) {
    MD5HashContext ctx;
    memset(&ctx, 0xa5, sizeof(ctx));
    MD5Init(&ctx);
    EXPECT_EQ(memcmp(ctx.state, kInitialState, sizeof(kInitialState)), 0);
    // In bytes, least significant first: 01 23 45 67 ...
    const unsigned char* a = reinterpret_cast<const unsigned char*>(ctx.state);
    EXPECT_EQ(hex(a, 16), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(ctx.byteCount[0], 0u);
    EXPECT_EQ(ctx.byteCount[1], 0u);
    Bytes untouched(sizeof(ctx.block), 0xa5);
    EXPECT_EQ(memcmp(ctx.block, untouched.data(), untouched.size()), 0);
}

TEST(MD5Test, emptyUpdateChangesNothing) {
    for (size_t held : {0, 1, 63}) {
        MD5HashContext ctx;
        memset(&ctx, 0x5a, sizeof(ctx));
        MD5Init(&ctx);
        const Bytes message = patternBytes(held);
        MD5Update(&ctx, message.data(), static_cast<uint32_t>(held));
        MD5HashContext before;
        memcpy(&before, &ctx, sizeof(ctx));
        MD5Update(&ctx, message.data(), 0);
        MD5Update(&ctx, nullptr, 0);
        EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0) << held << " bytes held";
    }
}

TEST(MD5Test, reinitialisedContextDigestsAfresh) {
    MD5HashContext ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, bytesOf("junk"), 4);
    MD5Final(digest, &ctx);
    MD5Init(&ctx);
    MD5Update(&ctx, bytesOf("abc"), 3);
    MD5Final(digest, &ctx);
    EXPECT_EQ(hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Test, matchesOpenSslOnRandomLengthsAndRandomSplits) {
    constexpr unsigned kSeed = 20240613;
    std::mt19937 rng(kSeed);
    Bytes buffer(1u << 20 | 7);
    for (auto& b : buffer) b = static_cast<unsigned char>(rng());

    for (int round = 0; round < 400; round++) {
        // Mostly short messages around block sizes, some long ones up to 1 MiB.
        const size_t length = round % 20 == 0  ? rng() % (1u << 20)
                              : round % 2 == 0 ? rng() % 300
                                               : rng() % 5000;
        const size_t start = rng() % 8;  // every alignment of the caller's buffer
        const unsigned char* message = buffer.data() + start;

        MD5HashContext ctx;
        MD5Init(&ctx);
        size_t done = 0;
        std::string splits;
        while (done < length) {
            // Pieces of 0 to 200 bytes, or a large run, or the rest.
            const uint32_t pick = rng() % 10;
            size_t piece = pick < 7 ? rng() % 201 : pick < 9 ? rng() % 20000 : length - done;
            if (piece > length - done) piece = length - done;
            MD5Update(&ctx, message + done, static_cast<uint32_t>(piece));
            done += piece;
            if (splits.size() < 200) splits += std::to_string(piece) + " ";
        }
        ASSERT_EQ(ctx.byteCount[0], length);
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        ASSERT_EQ(hex(digest, 16), opensslMd5(message, length))
                << "seed " << kSeed << " round " << round << ": " << length << " bytes at offset "
                << start << ", pieces " << splits;
    }
}

}  // namespace
