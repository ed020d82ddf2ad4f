#ifndef ZQ7_MD5_H
#define ZQ7_MD5_H

/*
 * MD5 message digests (RFC 1321) over data that arrives in pieces. Usable from C and C++; the
 * functions carry plain, undecorated symbol names.
 *
 *   MD5HashContext ctx;
 *   unsigned char digest[16];
 *   MD5Init(&ctx);
 *   MD5Update(&ctx, header, headerLen);
 *   MD5Update(&ctx, payload, payloadLen);
 *   MD5Final(digest, &ctx);   // ctx is all zero afterwards; MD5Init it again to reuse it
 *
 * Threads: the functions keep no state of their own and take no lock. Distinct contexts may be
 * used from any threads at once; one context must not be used by two threads at the same time.
 * Ownership: the caller owns and allocates the context and every buffer; nothing is kept past a
 * call.
 * Failure: none of the functions fails or returns a result. Pointers must be valid for the
 * lengths given (data may be null only when len is 0).
 */

#include <stdint.h>

#include "ZQ7Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MD5HashContext {
    uint32_t state[4];     /* chaining words A, B, C, D */
    uint32_t byteCount[2]; /* bytes passed to MD5Update so far, low word first (bytes, not bits) */
    /* The partly filled input block: (byteCount[0] % 64) bytes of pending input at its start.
       Word j holds message bytes 4j..4j+3, the first least significant. */
    uint32_t block[16];
} MD5HashContext;

/* Sets state to the initial words of RFC 1321 and byteCount to 0; block is not touched. */
ZQ7_EXPORT void MD5Init(MD5HashContext* ctx);

/* Adds len bytes at data (read only) to the message. len 0 changes nothing. */
ZQ7_EXPORT void MD5Update(MD5HashContext* ctx, const unsigned char* data, uint32_t len);

/* Writes the 16-byte digest (A, B, C, D, each least significant byte first) and sets every
   field of the context to zero. */
ZQ7_EXPORT void MD5Final(unsigned char digest[16], MD5HashContext* ctx);

/* One application of the RFC 1321 block step: the sixteen words of block (read only) are mixed
   into the four words of state, updated in place. */
ZQ7_EXPORT void MD5Transform(uint32_t state[4], const uint32_t block[16]);

#ifdef __cplusplus
}
#endif

#endif /* ZQ7_MD5_H */
