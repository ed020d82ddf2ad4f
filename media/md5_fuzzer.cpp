// Differential fuzzer: the library's MD5 against OpenSSL's, with the message fed to MD5Update in
// pieces of fuzzer-chosen sizes (zero-length pieces included).
//
// Input: a header of split sizes, then the message. Every digest must match OpenSSL's, the byte
// count must equal the message length, and MD5Final must leave the whole context zero.

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MD5.h"

namespace {

void opensslMd5(const uint8_t* data, size_t size, uint8_t digest[16]) {
    unsigned int len = 0;
    if (EVP_Digest(data, size, digest, &len, EVP_md5(), nullptr) != 1 || len != 16) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    // Up to 16 piece sizes, each 0..200 bytes, so pieces straddle block boundaries in every way;
    // the rest of the message goes in one last piece.
    std::vector<uint32_t> pieces(provider.ConsumeIntegralInRange<size_t>(0, 16));
    for (auto& piece : pieces) piece = provider.ConsumeIntegralInRange<uint32_t>(0, 200);
    std::vector<uint8_t> message = provider.ConsumeRemainingBytes<uint8_t>();
    const size_t length = message.size();
    message.push_back(0);  // data() stays a real pointer for an empty message

    MD5HashContext ctx;
    memset(&ctx, 0xa5, sizeof(ctx));  // MD5Init must not depend on what was there
    MD5Init(&ctx);
    size_t offset = 0;
    for (uint32_t piece : pieces) {
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(piece, length - offset));
        MD5Update(&ctx, message.data() + offset, len);
        offset += len;
    }
    MD5Update(&ctx, message.data() + offset, static_cast<uint32_t>(length - offset));
    if (ctx.byteCount[0] != length || ctx.byteCount[1] != 0) abort();

    uint8_t digest[16];
    MD5Final(digest, &ctx);

    uint8_t expected[16];
    opensslMd5(message.data(), length, expected);
    if (memcmp(digest, expected, sizeof(digest)) != 0) abort();

    static const MD5HashContext zero = {};
    if (memcmp(&ctx, &zero, sizeof(ctx)) != 0) abort();
    return 0;
}
