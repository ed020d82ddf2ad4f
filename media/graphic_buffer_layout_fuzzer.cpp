// Fuzzer for updateGraphicBufferLayout on arbitrary plane lists: planes with no, one or several
// components, standard and arbitrary type values, extreme field values, and a layout that starts
// out holding arbitrary values. Each field of the result is compared with where the rules say it
// comes from (the last plane of its kind, or what it held); the log gate is fuzzed too, with the
// log itself discarded.

#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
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

// The copy rules, written as where each field of the layout comes from: the plane field named in
// its header, of the last plane of its kind; where there is none, the field keeps what it held.
enum class Kind { kSkipped, kPrimary, kCb, kCr };

Kind kindOf(const PlaneLayout& plane) {
    if (plane.components.empty()) return Kind::kSkipped;
    const int64_t type = plane.components.front().type.value;
    if (type == 1 || type == 1024 || type == 2048 || type == 4096 || type == (int64_t{1} << 30)) {
        return Kind::kPrimary;  // Y, R, G, B, A
    }
    if (type == 2) return Kind::kCb;
    if (type == 4) return Kind::kCr;
    return Kind::kSkipped;
}

const PlaneLayout* lastOf(const std::vector<PlaneLayout>& planes, Kind kind) {
    const PlaneLayout* last = nullptr;
    for (const PlaneLayout& plane : planes) {
        if (kindOf(plane) == kind) last = &plane;
    }
    return last;
}

using Layout = ZQ7GraphicBufferLayout;

struct Source {
    int64_t Layout::*field;
    Kind kind;
    int64_t PlaneLayout::*from;
};

// In the layout's order, so that the fuzzer's bytes fill the fields as they lie.
constexpr Source kSources[] = {
        {&Layout::width, Kind::kPrimary, &PlaneLayout::widthInSamples},
        {&Layout::height, Kind::kPrimary, &PlaneLayout::heightInSamples},
        {&Layout::sampleIncBits, Kind::kPrimary, &PlaneLayout::sampleIncrementInBits},
        {&Layout::stride, Kind::kPrimary, &PlaneLayout::strideInBytes},
        {&Layout::yOffset, Kind::kPrimary, &PlaneLayout::offsetInBytes},
        {&Layout::ySize, Kind::kPrimary, &PlaneLayout::totalSizeInBytes},
        {&Layout::cbOffset, Kind::kCb, &PlaneLayout::offsetInBytes},
        {&Layout::cbSize, Kind::kCb, &PlaneLayout::totalSizeInBytes},
        {&Layout::crOffset, Kind::kCr, &PlaneLayout::offsetInBytes},
        {&Layout::crSize, Kind::kCr, &PlaneLayout::totalSizeInBytes},
        {&Layout::cWidth, Kind::kCb, &PlaneLayout::widthInSamples},
        {&Layout::cHeight, Kind::kCb, &PlaneLayout::heightInSamples},
        {&Layout::cSampleIncBits, Kind::kCb, &PlaneLayout::sampleIncrementInBits},
        {&Layout::cStride, Kind::kCb, &PlaneLayout::strideInBytes},
};
static_assert(sizeof(kSources) / sizeof(kSources[0]) * sizeof(int64_t) == sizeof(Layout),
              "every field of the layout has its source");

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __android_log_set_logger(discardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    gMinLogSev = provider.ConsumeIntegralInRange<uint32_t>(0, 5);

    Layout layout;
    for (const Source& source : kSources) {
        layout.*source.field = provider.ConsumeIntegral<int64_t>();
    }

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

    const Layout before = layout;
    updateGraphicBufferLayout(planes, layout);
    for (const Source& source : kSources) {
        const PlaneLayout* plane = lastOf(planes, source.kind);
        const int64_t expected = plane != nullptr ? plane->*source.from : before.*source.field;
        if (layout.*source.field != expected) abort();
    }
    return 0;
}
