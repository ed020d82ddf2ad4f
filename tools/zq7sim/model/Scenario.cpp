// Names and formatting of the scenario model.

#include "model/Scenario.h"

#include <cstdio>
#include <cstdlib>

namespace zq7tool {

// The sign is printed apart from the digits, since -0.5 s has a whole part of 0 and would lose it.
// Digits below a millisecond are cut, not rounded: 12500999 gives "12.500".
std::string formatSeconds(SimTime t) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%s%lld.%03lld", t < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(t) / kUsPerSecond),
                  static_cast<long long>(std::llabs(t) % kUsPerSecond / 1000));
    return buffer;
}

const char* kindName(SessionKind kind) {
    switch (kind) {
        case SessionKind::Decoder:
            return "decoder";
        case SessionKind::Encoder:
            return "encoder";
        case SessionKind::SecureDecoder:
            return "secure-decoder";
    }
    return "?";
}

const char* eventTypeName(EventType type) {
    // Any type but Reset reads as "report", so a new enumerator needs its own case here.
    return type == EventType::Reset ? "reset" : "report";
}

}  // namespace zq7tool
