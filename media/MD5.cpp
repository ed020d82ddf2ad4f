#include "MD5.h"

#include <cstddef>
#include <cstring>

// Message words are loaded as native words and the digest stored as native words: that is the
// little-endian order the digest is defined in only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 here assumes a little-endian target");

namespace {

constexpr size_t kBlockBytes = 64;

// x + t, spelled so that the compiler does not see the addition of a constant: clang's backend
// would otherwise move each step's constant to the end of its chain of dependent operations,
// one more add on the critical path of every step. Same sum: the xor adds without carries, the
// shifted and adds the carries.
inline uint32_t wordPlusConstant(uint32_t x, uint32_t t) {
    return (x ^ t) + ((x & t) << 1);
}

inline uint32_t rotl(uint32_t v, int s) {
    return (v << s) | (v >> (32 - s));
}

// The four auxiliary functions, written so that the term with the newest word (b) comes last
// and the rest can be computed ahead of it. G's two terms never share a bit, so they are added.
#define STEP_F(a, b, c, d, x, t, s)                                      \
    do {                                                                 \
        (a) += wordPlusConstant((x), (t)) + ((d) ^ ((b) & ((c) ^ (d)))); \
        (a) = rotl((a), (s)) + (b);                                      \
    } while (0)
#define STEP_G(a, b, c, d, x, t, s)                       \
    do {                                                  \
        (a) += wordPlusConstant((x), (t)) + ((c) & ~(d)); \
        (a) += (b) & (d);                                 \
        (a) = rotl((a), (s)) + (b);                       \
    } while (0)
#define STEP_H(a, b, c, d, x, t, s)                            \
    do {                                                       \
        (a) += wordPlusConstant((x), (t)) + ((b) ^ (c) ^ (d)); \
        (a) = rotl((a), (s)) + (b);                            \
    } while (0)
#define STEP_I(a, b, c, d, x, t, s)                               \
    do {                                                          \
        (a) += wordPlusConstant((x), (t)) + ((c) ^ ((b) | ~(d))); \
        (a) = rotl((a), (s)) + (b);                               \
    } while (0)

// The RFC 1321 block step over `count` consecutive 64-byte blocks at `p` (any alignment), with
// the chaining words kept in registers from one block to the next.
void transformBlocks(uint32_t state[4], const unsigned char* p, size_t count) {
    uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; count != 0; count--, p += kBlockBytes) {
        uint32_t x[16];
        std::memcpy(x, p, sizeof(x));
        uint32_t a = a0, b = b0, c = c0, d = d0;

        // Round 1.
        STEP_F(a, b, c, d, x[0], 0xd76aa478u, 7);
        STEP_F(d, a, b, c, x[1], 0xe8c7b756u, 12);
        STEP_F(c, d, a, b, x[2], 0x242070dbu, 17);
        STEP_F(b, c, d, a, x[3], 0xc1bdceeeu, 22);
        STEP_F(a, b, c, d, x[4], 0xf57c0fafu, 7);
        STEP_F(d, a, b, c, x[5], 0x4787c62au, 12);
        STEP_F(c, d, a, b, x[6], 0xa8304613u, 17);
        STEP_F(b, c, d, a, x[7], 0xfd469501u, 22);
        STEP_F(a, b, c, d, x[8], 0x698098d8u, 7);
        STEP_F(d, a, b, c, x[9], 0x8b44f7afu, 12);
        STEP_F(c, d, a, b, x[10], 0xffff5bb1u, 17);
        STEP_F(b, c, d, a, x[11], 0x895cd7beu, 22);
        STEP_F(a, b, c, d, x[12], 0x6b901122u, 7);
        STEP_F(d, a, b, c, x[13], 0xfd987193u, 12);
        STEP_F(c, d, a, b, x[14], 0xa679438eu, 17);
        STEP_F(b, c, d, a, x[15], 0x49b40821u, 22);
        // Round 2.
        STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
        STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
        STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
        STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
        STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
        STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
        STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
        STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
        STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
        STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
        STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
        STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
        STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
        STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
        STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
        STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);
        // Round 3.
        STEP_H(a, b, c, d, x[5], 0xfffa3942u, 4);
        STEP_H(d, a, b, c, x[8], 0x8771f681u, 11);
        STEP_H(c, d, a, b, x[11], 0x6d9d6122u, 16);
        STEP_H(b, c, d, a, x[14], 0xfde5380cu, 23);
        STEP_H(a, b, c, d, x[1], 0xa4beea44u, 4);
        STEP_H(d, a, b, c, x[4], 0x4bdecfa9u, 11);
        STEP_H(c, d, a, b, x[7], 0xf6bb4b60u, 16);
        STEP_H(b, c, d, a, x[10], 0xbebfbc70u, 23);
        STEP_H(a, b, c, d, x[13], 0x289b7ec6u, 4);
        STEP_H(d, a, b, c, x[0], 0xeaa127fau, 11);
        STEP_H(c, d, a, b, x[3], 0xd4ef3085u, 16);
        STEP_H(b, c, d, a, x[6], 0x04881d05u, 23);
        STEP_H(a, b, c, d, x[9], 0xd9d4d039u, 4);
        STEP_H(d, a, b, c, x[12], 0xe6db99e5u, 11);
        STEP_H(c, d, a, b, x[15], 0x1fa27cf8u, 16);
        STEP_H(b, c, d, a, x[2], 0xc4ac5665u, 23);
        // Round 4.
        STEP_I(a, b, c, d, x[0], 0xf4292244u, 6);
        STEP_I(d, a, b, c, x[7], 0x432aff97u, 10);
        STEP_I(c, d, a, b, x[14], 0xab9423a7u, 15);
        STEP_I(b, c, d, a, x[5], 0xfc93a039u, 21);
        STEP_I(a, b, c, d, x[12], 0x655b59c3u, 6);
        STEP_I(d, a, b, c, x[3], 0x8f0ccc92u, 10);
        STEP_I(c, d, a, b, x[10], 0xffeff47du, 15);
        STEP_I(b, c, d, a, x[1], 0x85845dd1u, 21);
        STEP_I(a, b, c, d, x[8], 0x6fa87e4fu, 6);
        STEP_I(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
        STEP_I(c, d, a, b, x[6], 0xa3014314u, 15);
        STEP_I(b, c, d, a, x[13], 0x4e0811a1u, 21);
        STEP_I(a, b, c, d, x[4], 0xf7537e82u, 6);
        STEP_I(d, a, b, c, x[11], 0xbd3af235u, 10);
        STEP_I(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
        STEP_I(b, c, d, a, x[9], 0xeb86d391u, 21);

        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}

#undef STEP_F
#undef STEP_G
#undef STEP_H
#undef STEP_I

unsigned char* blockBytes(MD5HashContext* ctx) {
    return reinterpret_cast<unsigned char*>(ctx->block);
}

// Zeroes the caller's memory even where the compiler could prove it is not read again.
void wipe(void* p, size_t n) {
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace

extern "C" {

void MD5Init(MD5HashContext* ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->byteCount[0] = 0;
    ctx->byteCount[1] = 0;
}

void MD5Update(MD5HashContext* ctx, const unsigned char* data, uint32_t len) {
    if (len == 0) return;
    const uint32_t t = ctx->byteCount[0];
    ctx->byteCount[0] = t + len;
    if (ctx->byteCount[0] < t) ctx->byteCount[1]++;

    unsigned char* block = blockBytes(ctx);
    const uint32_t held = t % kBlockBytes;
    const uint32_t room = kBlockBytes - held;
    if (len < room) {
        std::memcpy(block + held, data, len);
        return;
    }
    if (held != 0) {
        std::memcpy(block + held, data, room);
        transformBlocks(ctx->state, block, 1);
        data += room;
        len -= room;
    }
    // Whole blocks are taken straight from the caller's buffer; only the tail is kept.
    const size_t whole = len / kBlockBytes;
    transformBlocks(ctx->state, data, whole);
    data += whole * kBlockBytes;
    len -= static_cast<uint32_t>(whole * kBlockBytes);
    std::memcpy(block, data, len);
}

void MD5Final(unsigned char digest[16], MD5HashContext* ctx) {
    unsigned char* block = blockBytes(ctx);
    const uint32_t held = ctx->byteCount[0] % kBlockBytes;
    block[held] = 0x80;
    if (held >= 56) {
        std::memset(block + held + 1, 0, 63 - held);
        transformBlocks(ctx->state, block, 1);
        std::memset(block, 0, 56);
    } else {
        std::memset(block + held + 1, 0, 55 - held);
    }
    // The message length in bits, modulo 2^64, least significant word first.
    ctx->block[14] = ctx->byteCount[0] << 3;
    ctx->block[15] = (ctx->byteCount[1] << 3) | (ctx->byteCount[0] >> 29);
    transformBlocks(ctx->state, block, 1);
    std::memcpy(digest, ctx->state, 16);
    wipe(ctx, sizeof(*ctx));
}

void MD5Transform(uint32_t state[4], const uint32_t block[16]) {
    transformBlocks(state, reinterpret_cast<const unsigned char*>(block), 1);
}

}  // extern "C"
