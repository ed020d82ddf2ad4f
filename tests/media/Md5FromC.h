#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One whole-message digest, computed by a translation unit compiled as C. */
void zq7Md5FromC(const unsigned char* data, uint32_t len, unsigned char digest[16]);

#ifdef __cplusplus
}
#endif
