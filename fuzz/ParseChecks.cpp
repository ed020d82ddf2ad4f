/*
 * Turns a failed parse check into abort(); bytes from 0x80 up count as printable.
 */
#include "fuzz/ParseChecks.h"

#include <cstdlib>

namespace zq7fuzz {

void check(bool condition) {
    if (!condition) abort();
}

void checkRefusal(const std::string& error) {
    check(error.rfind("fuzz:", 0) == 0);
    for (unsigned char c : error) check(c >= 0x20 && c != 0x7f);
}

}  // namespace zq7fuzz
