// A program of another project: it knows the library only through its installed headers, the
// CMake package or zq7_utils.pc.
#include <zq7_utils/FrameRate.h>
#include <zq7_utils/MD5.h>

#include <cstdint>
#include <cstdio>

int main() {
    MD5HashContext ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    MD5Final(digest, &ctx);
    std::printf("md5(abc) ");
    for (unsigned char byte : digest) std::printf("%02x", byte);
    std::printf("\n");

    // Input timestamps of a 30 fps stream, in microseconds.
    FrameRate rate;
    int32_t fps = 0;
    for (uint64_t frame = 0; frame < 8; frame++) fps = rate.get(frame * 1000000 / 30);
    std::printf("frame rate %d\n", fps);
    return 0;
}
