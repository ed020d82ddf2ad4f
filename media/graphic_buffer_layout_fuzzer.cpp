// Fuzzer for updateGraphicBufferLayout on arbitrary plane lists: planes with no, one or several
// components, standard and arbitrary type values, extreme field values, and a layout that starts
// out holding arbitrary values. The result is compared field by field with a plain model of the
// copy rules; the log gate is fuzzed too, with the log itself discarded.

#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <aidl/android/hardware/graphics/common/PlaneLayoutComponentType.h>

#include "ZQ7GraphicBufferLayout.h"
#include "zq7_log.h"

using aidl::android::hardware::graphics::common::PlaneLayout;
using aidl::android::hardware::graphics::common::PlaneLayoutComponent;
using aidl::android::hardware::graphics::common::PlaneLayoutComponentType;

namespace {

constexpr int64_t kTypes[] = {
        static_cast<int64_t>(PlaneLayoutComponentType::Y),
        static_cast<int64_t>(PlaneLayoutComponentType::CB),
        static_cast<int64_t>(PlaneLayoutComponentType::CR),
        static_cast<int64_t>(PlaneLayoutComponentType::R),
        static_cast<int64_t>(PlaneLayoutComponentType::G),
        static_cast<int64_t>(PlaneLayoutComponentType::B),
        static_cast<int64_t>(PlaneLayoutComponentType::A),
        static_cast<int64_t>(PlaneLayoutComponentType::RAW),
};

int64_t consumeType(FuzzedDataProvider& provider) {
    if (provider.ConsumeBool()) return provider.PickValueInArray(kTypes);
    return provider.ConsumeIntegral<int64_t>();
}

bool isPrimary(int64_t type) {
    return type == 1 || type == 1024 || type == 2048 || type == 4096 || type == (int64_t{1} << 30);
}

// The copy rules, written out plainly.
void model(const std::vector<PlaneLayout>& planes, ZQ7GraphicBufferLayout& layout) {
    for (const PlaneLayout& plane : planes) {
        if (plane.components.empty()) continue;
        const int64_t type = plane.components.front().type.value;
        if (isPrimary(type)) {
            layout.width = plane.widthInSamples;
            layout.height = plane.heightInSamples;
            layout.sampleIncBits = plane.sampleIncrementInBits;
            layout.stride = plane.strideInBytes;
            layout.yOffset = plane.offsetInBytes;
            layout.ySize = plane.totalSizeInBytes;
        } else if (type == 2) {
            layout.cWidth = plane.widthInSamples;
            layout.cHeight = plane.heightInSamples;
            layout.cSampleIncBits = plane.sampleIncrementInBits;
            layout.cStride = plane.strideInBytes;
            layout.cbOffset = plane.offsetInBytes;
            layout.cbSize = plane.totalSizeInBytes;
        } else if (type == 4) {
            layout.crOffset = plane.offsetInBytes;
            layout.crSize = plane.totalSizeInBytes;
        }
    }
}

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __android_log_set_logger(discardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    gMinLogSev = provider.ConsumeIntegralInRange<uint32_t>(0, 5);

    ZQ7GraphicBufferLayout layout;
    int64_t* fields = reinterpret_cast<int64_t*>(&layout);
    static_assert(sizeof(ZQ7GraphicBufferLayout) == 14 * sizeof(int64_t), "fourteen 64-bit fields");
    for (size_t i = 0; i < 14; ++i) fields[i] = provider.ConsumeIntegral<int64_t>();

    std::vector<PlaneLayout> planes(provider.ConsumeIntegralInRange<size_t>(0, 8));
    for (PlaneLayout& plane : planes) {
        plane.components.resize(provider.ConsumeIntegralInRange<size_t>(0, 4));
        for (PlaneLayoutComponent& component : plane.components) {
            component.type.value = consumeType(provider);
            component.offsetInBits = provider.ConsumeIntegral<int64_t>();
            component.sizeInBits = provider.ConsumeIntegral<int64_t>();
        }
        plane.offsetInBytes = provider.ConsumeIntegral<int64_t>();
        plane.sampleIncrementInBits = provider.ConsumeIntegral<int64_t>();
        plane.strideInBytes = provider.ConsumeIntegral<int64_t>();
        plane.widthInSamples = provider.ConsumeIntegral<int64_t>();
        plane.heightInSamples = provider.ConsumeIntegral<int64_t>();
        plane.totalSizeInBytes = provider.ConsumeIntegral<int64_t>();
        plane.horizontalSubsampling = provider.ConsumeIntegral<int64_t>();
        plane.verticalSubsampling = provider.ConsumeIntegral<int64_t>();
    }

    ZQ7GraphicBufferLayout expected = layout;
    model(planes, expected);
    updateGraphicBufferLayout(planes, layout);
    if (memcmp(&layout, &expected, sizeof(layout)) != 0) abort();
    return 0;
}
