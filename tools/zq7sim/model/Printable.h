#pragma once

// Text from a file or the command line, made fit for a line a person reads: control characters
// are written as escapes (\n, \t, \x1b), so that an error line or a file name stays one line and
// cannot drive the terminal. Other bytes, invalid UTF-8 included, pass unchanged.

#include <cstdio>
#include <string>

namespace zq7tool {

inline std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace zq7tool
