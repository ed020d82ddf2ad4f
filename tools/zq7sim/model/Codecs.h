#pragma once

// The codecs zq7sim knows, one row each: the one place a codec's names and facts are listed. The
// scenario and capabilities files, the capabilities tables and every output take them from here;
// a new codec is a new enumerator and a new row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ZQ7Opp.h"

namespace zq7tool {

enum class Codec { H264, Hevc, Vp9, Av1 };

struct CodecInfo {
    Codec codec;
    const char* name;       // in the files zq7sim reads and in everything it writes: "hevc"
    const char* mimeType;   // Android's media type: "video/hevc"
    const char* component;  // in the component's name, c2.zq7.<component>.decoder: "hevc"
    // The pre-entropy firmware cycles of the codec's streams, from the platform table; null for
    // codecs whose streams do not pass through the firmware's pre-entropy stage.
    uint32_t (*preEntFwInCycle)();
};

// Indexed by Codec.
inline constexpr CodecInfo kCodecTable[] = {
        {Codec::H264, "h264", "video/avc", "avc", nullptr},
        {Codec::Hevc, "hevc", "video/hevc", "hevc", nullptr},
        {Codec::Vp9, "vp9", "video/x-vnd.on2.vp9", "vp9", getVP9PreEntFwInCycle},
        {Codec::Av1, "av1", "video/av01", "av1", getAV1PreEntFwInCycle},
};

// Every codec, in the table's order.
inline constexpr std::array<Codec, std::size(kCodecTable)> kCodecs = [] {
    std::array<Codec, std::size(kCodecTable)> codecs{};
    for (size_t i = 0; i < codecs.size(); ++i) codecs[i] = kCodecTable[i].codec;
    return codecs;
}();

constexpr bool codecTableInOrder() {
    for (size_t i = 0; i < std::size(kCodecTable); ++i) {
        if (static_cast<size_t>(kCodecTable[i].codec) != i) return false;
    }
    return true;
}
static_assert(codecTableInOrder(), "kCodecTable's rows are in the order of Codec");

inline const CodecInfo& codecInfo(Codec codec) {
    return kCodecTable[static_cast<size_t>(codec)];
}

inline const char* codecName(Codec codec) {
    return codecInfo(codec).name;
}

// VP9 and AV1 streams pass through the firmware's pre-entropy stage.
inline bool hasPreEntropyStage(Codec codec) {
    return codecInfo(codec).preEntFwInCycle != nullptr;
}

// The pre-entropy firmware cycles of the codec's streams; 0 for codecs without the stage.
inline uint32_t preEntropyCycles(Codec codec) {
    return hasPreEntropyStage(codec) ? codecInfo(codec).preEntFwInCycle() : 0;
}

}  // namespace zq7tool
