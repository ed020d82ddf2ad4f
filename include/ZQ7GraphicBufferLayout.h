#pragma once

// The plane layout of a graphic buffer, as the graphics mapper reports it (a list of AIDL
// PlaneLayout records), copied into the HAL's own fixed record.
//
//   ZQ7GraphicBufferLayout layout{};            // whatever the planes do not provide stays as is
//   updateGraphicBufferLayout(planeLayouts, layout);
//
// Each plane is classified by the type of its first component alone: Y, R, G, B or A make it the
// primary plane, CB the CB plane, CR the CR plane. A later plane of a kind overwrites an earlier
// one. A plane with no components or of any other type (RAW, for instance) is skipped with a
// warning under the tag "ZQ7GraphicBufferLayout" (written when gMinLogSev is 1 or more), and the
// fields it would have written keep their previous values.
//
// Threads: no state and no lock; any thread may call, with a layout no other thread touches.
// Ownership: the caller owns both arguments; nothing is kept past the call.
// Failure: there is none; the function never clears the layout.

#include <cstdint>
#include <vector>

#include <aidl/android/hardware/graphics/common/PlaneLayout.h>

#include "ZQ7Export.h"

// Every field holds the PlaneLayout field named beside it, of the plane named beside it.
struct ZQ7GraphicBufferLayout {
    int64_t width;           // widthInSamples, primary plane (samples)
    int64_t height;          // heightInSamples, primary plane (rows)
    int64_t sampleIncBits;   // sampleIncrementInBits, primary plane (bits)
    int64_t stride;          // strideInBytes, primary plane (bytes)
    int64_t yOffset;         // offsetInBytes, primary plane (bytes)
    int64_t ySize;           // totalSizeInBytes, primary plane (bytes)
    int64_t cbOffset;        // offsetInBytes, CB plane (bytes)
    int64_t cbSize;          // totalSizeInBytes, CB plane (bytes)
    int64_t crOffset;        // offsetInBytes, CR plane (bytes)
    int64_t crSize;          // totalSizeInBytes, CR plane (bytes)
    int64_t cWidth;          // widthInSamples, CB plane (samples)
    int64_t cHeight;         // heightInSamples, CB plane (rows)
    int64_t cSampleIncBits;  // sampleIncrementInBits, CB plane (bits)
    int64_t cStride;         // strideInBytes, CB plane (bytes)
};

// Updates `layout` in place from `planes`, in list order (see above).
ZQ7_EXPORT void updateGraphicBufferLayout(
        const std::vector<aidl::android::hardware::graphics::common::PlaneLayout>& planes,
        ZQ7GraphicBufferLayout& layout);
