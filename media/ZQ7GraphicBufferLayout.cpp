/*
 * Sorts a buffer's planes by component type into the primary, Cb or Cr fields of one flat layout
 * record. Nothing is reset first, so fields whose kind of plane is absent keep the caller's
 * values, and a later plane of the same kind overwrites an earlier one.
 */
#include "ZQ7GraphicBufferLayout.h"

#include <cinttypes>

#include <aidl/android/hardware/graphics/common/PlaneLayoutComponentType.h>

#include "base/ZQ7LogGate.h"

using aidl::android::hardware::graphics::common::PlaneLayout;
using aidl::android::hardware::graphics::common::PlaneLayoutComponentType;

namespace {

constexpr const char* kTag = "ZQ7GraphicBufferLayout";

// A scoped enum does not convert implicitly, and case labels need constants, hence the constexpr
// cast to the raw type's width.
constexpr int64_t typeValue(PlaneLayoutComponentType type) {
    return static_cast<int64_t>(type);
}

}  // namespace

void updateGraphicBufferLayout(const std::vector<PlaneLayout>& planes,
                               ZQ7GraphicBufferLayout& layout) {
    for (const PlaneLayout& plane : planes) {
        // Must precede front(), which is undefined on an empty vector.
        if (plane.components.empty()) {
            ZQ7_LOGW(kTag, "plane has no components");
            continue;
        }
        // An interleaved plane counts as the kind of its first component only.
        const int64_t type = plane.components.front().type.value;
        switch (type) {
            // Separate R and G planes at offsets 0 and 4096 would leave yOffset at 4096.
            case typeValue(PlaneLayoutComponentType::Y):
            case typeValue(PlaneLayoutComponentType::R):
            case typeValue(PlaneLayoutComponentType::G):
            case typeValue(PlaneLayoutComponentType::B):
            case typeValue(PlaneLayoutComponentType::A):
                layout.width = plane.widthInSamples;
                layout.height = plane.heightInSamples;
                layout.sampleIncBits = plane.sampleIncrementInBits;
                layout.stride = plane.strideInBytes;
                layout.yOffset = plane.offsetInBytes;
                layout.ySize = plane.totalSizeInBytes;
                break;
            // For an interleaved plane listing CB then CR, only this case runs, so crOffset and
            // crSize stay as they were.
            case typeValue(PlaneLayoutComponentType::CB):
                layout.cWidth = plane.widthInSamples;
                layout.cHeight = plane.heightInSamples;
                layout.cSampleIncBits = plane.sampleIncrementInBits;
                layout.cStride = plane.strideInBytes;
                layout.cbOffset = plane.offsetInBytes;
                layout.cbSize = plane.totalSizeInBytes;
                break;
            // Chroma dimensions, increment and stride come from the Cb plane alone.
            case typeValue(PlaneLayoutComponentType::CR):
                layout.crOffset = plane.offsetInBytes;
                layout.crSize = plane.totalSizeInBytes;
                break;
            default:
                // The whole 64-bit value: vendor types may lie outside 32 bits.
                ZQ7_LOGW(kTag, "should not have plane type %" PRId64, type);
                break;
        }
    }
}
