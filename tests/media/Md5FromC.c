/* The MD5 header and functions as a C caller sees them. */

#include "Md5FromC.h"

#include "MD5.h"

void zq7Md5FromC(const unsigned char* data, uint32_t len, unsigned char digest[16]) {
    MD5HashContext ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, len);
    MD5Final(digest, &ctx);
}
