// updateGraphicBufferLayout: which plane fills which fields, what keeps its previous value, and
// the two warnings with their gate.

#include "ZQ7GraphicBufferLayout.h"

#include <android/log.h>

#include <string>
#include <vector>

#include <aidl/android/hardware/graphics/common/PlaneLayoutComponentType.h>

#include "Zq7TestSupport.h"
#include "zq7_log.h"

namespace {

using aidl::android::hardware::graphics::common::PlaneLayout;
using aidl::android::hardware::graphics::common::PlaneLayoutComponent;
using aidl::android::hardware::graphics::common::PlaneLayoutComponentType;

constexpr const char* kTag = "ZQ7GraphicBufferLayout";

constexpr int64_t kY = static_cast<int64_t>(PlaneLayoutComponentType::Y);
constexpr int64_t kCb = static_cast<int64_t>(PlaneLayoutComponentType::CB);
constexpr int64_t kCr = static_cast<int64_t>(PlaneLayoutComponentType::CR);
constexpr int64_t kR = static_cast<int64_t>(PlaneLayoutComponentType::R);
constexpr int64_t kG = static_cast<int64_t>(PlaneLayoutComponentType::G);
constexpr int64_t kB = static_cast<int64_t>(PlaneLayoutComponentType::B);
constexpr int64_t kA = static_cast<int64_t>(PlaneLayoutComponentType::A);
constexpr int64_t kRaw = static_cast<int64_t>(PlaneLayoutComponentType::RAW);

// A plane whose fields are all distinct and derived from `base`, so that a value in the layout
// tells which plane and which field it came from. The fields the copy must ignore (subsampling,
// component bits, the type's name) carry values of their own.
PlaneLayout plane(std::vector<int64_t> types, int64_t base) {
    PlaneLayout p;
    for (int64_t type : types) {
        PlaneLayoutComponent component;
        component.type.name = "android.hardware.graphics.common.PlaneLayoutComponentType";
        component.type.value = type;
        component.offsetInBits = base + 90;
        component.sizeInBits = base + 91;
        p.components.push_back(component);
    }
    p.offsetInBytes = base + 1;
    p.sampleIncrementInBits = base + 2;
    p.strideInBytes = base + 3;
    p.widthInSamples = base + 4;
    p.heightInSamples = base + 5;
    p.totalSizeInBytes = base + 6;
    p.horizontalSubsampling = base + 7;
    p.verticalSubsampling = base + 8;
    return p;
}

// What the caller had in the layout before the call: a value no plane produces.
ZQ7GraphicBufferLayout previousValues() {
    return {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14};
}

void setPrimary(ZQ7GraphicBufferLayout& l, int64_t base) {
    l.width = base + 4;
    l.height = base + 5;
    l.sampleIncBits = base + 2;
    l.stride = base + 3;
    l.yOffset = base + 1;
    l.ySize = base + 6;
}

void setCb(ZQ7GraphicBufferLayout& l, int64_t base) {
    l.cWidth = base + 4;
    l.cHeight = base + 5;
    l.cSampleIncBits = base + 2;
    l.cStride = base + 3;
    l.cbOffset = base + 1;
    l.cbSize = base + 6;
}

void setCr(ZQ7GraphicBufferLayout& l, int64_t base) {
    l.crOffset = base + 1;
    l.crSize = base + 6;
}

void expectLayout(const ZQ7GraphicBufferLayout& got, const ZQ7GraphicBufferLayout& want,
                  const std::string& name) {
#define ZQ7_EXPECT_FIELD(f) EXPECT_EQ(got.f, want.f) << name << ": " #f
    ZQ7_EXPECT_FIELD(width);
    ZQ7_EXPECT_FIELD(height);
    ZQ7_EXPECT_FIELD(sampleIncBits);
    ZQ7_EXPECT_FIELD(stride);
    ZQ7_EXPECT_FIELD(yOffset);
    ZQ7_EXPECT_FIELD(ySize);
    ZQ7_EXPECT_FIELD(cbOffset);
    ZQ7_EXPECT_FIELD(cbSize);
    ZQ7_EXPECT_FIELD(crOffset);
    ZQ7_EXPECT_FIELD(crSize);
    ZQ7_EXPECT_FIELD(cWidth);
    ZQ7_EXPECT_FIELD(cHeight);
    ZQ7_EXPECT_FIELD(cSampleIncBits);
    ZQ7_EXPECT_FIELD(cStride);
#undef ZQ7_EXPECT_FIELD
}

class GraphicBufferLayoutTest : public zq7test::Zq7Test {};

TEST_F(GraphicBufferLayoutTest, planesFillTheirFieldsAndTheRestKeepsItsValue) {
    struct Case {
        const char* name;
        std::vector<PlaneLayout> planes;
        // Which kinds of fields end up set, and from the plane of which base.
        int64_t primaryFrom, cbFrom, crFrom;  // 0: kept
        std::vector<std::string> warnings;
    };
    const Case kCases[] = {
            {"empty list", {}, 0, 0, 0, {}},
            {"Y, CB, CR",
             {plane({kY}, 100), plane({kCb}, 200), plane({kCr}, 300)},
             100,
             200,
             300,
             {}},
            {"CR, CB, Y in that order",
             {plane({kCr}, 300), plane({kCb}, 200), plane({kY}, 100)},
             100,
             200,
             300,
             {}},
            {"Y, interleaved CB then CR",
             {plane({kY}, 100), plane({kCb, kCr}, 200)},
             100,
             200,
             0,
             {}},
            {"Y, interleaved CR then CB",
             {plane({kY}, 100), plane({kCr, kCb}, 200)},
             100,
             0,
             200,
             {}},
            {"one RGBA plane", {plane({kR, kG, kB, kA}, 400)}, 400, 0, 0, {}},
            {"G first", {plane({kG, kB, kR}, 400)}, 400, 0, 0, {}},
            {"B first", {plane({kB}, 400)}, 400, 0, 0, {}},
            {"alpha only", {plane({kA}, 400)}, 400, 0, 0, {}},
            {"RAW plane", {plane({kRaw}, 500)}, 0, 0, 0, {"should not have plane type 1048576"}},
            {"plane without components among others",
             {plane({kY}, 100), plane({}, 600), plane({kCb}, 200)},
             100,
             200,
             0,
             {"plane has no components"}},
            {"unknown types skipped, later planes applied",
             {plane({0}, 700), plane({kY | kCb}, 710), plane({-1}, 720), plane({kCr}, 300)},
             0,
             0,
             300,
             {"should not have plane type 0", "should not have plane type 3",
              "should not have plane type -1"}},
            {"a type beyond 32 bits is logged whole",
             {plane({int64_t{1} << 40}, 800)},
             0,
             0,
             0,
             {"should not have plane type 1099511627776"}},
            {"later plane of a kind overwrites",
             {plane({kY}, 100), plane({kCb}, 200), plane({kR}, 110), plane({kCb}, 210)},
             110,
             210,
             0,
             {}},
    };
    for (const Case& c : kCases) {
        mLog.clear();
        ZQ7GraphicBufferLayout layout = previousValues();
        updateGraphicBufferLayout(c.planes, layout);
        ZQ7GraphicBufferLayout want = previousValues();
        if (c.primaryFrom != 0) setPrimary(want, c.primaryFrom);
        if (c.cbFrom != 0) setCb(want, c.cbFrom);
        if (c.crFrom != 0) setCr(want, c.crFrom);
        expectLayout(layout, want, c.name);
        EXPECT_EQ(mLog.texts(kTag), c.warnings) << c.name;
        for (const auto& line : mLog.lines(kTag)) {
            EXPECT_EQ(line.priority, ANDROID_LOG_WARN) << c.name << ": " << line.text;
        }
    }
}

TEST_F(GraphicBufferLayoutTest, warningsNeedLevelOne) {
    const std::vector<PlaneLayout> planes = {plane({kRaw}, 500), plane({}, 600), plane({kY}, 100)};
    gMinLogSev = 0;
    ZQ7GraphicBufferLayout layout = previousValues();
    updateGraphicBufferLayout(planes, layout);
    EXPECT_TRUE(mLog.lines().empty());
    ZQ7GraphicBufferLayout want = previousValues();
    setPrimary(want, 100);
    expectLayout(layout, want, "level 0");

    gMinLogSev = 1;
    updateGraphicBufferLayout(planes, layout);
    EXPECT_EQ(mLog.texts(kTag), (std::vector<std::string>{"should not have plane type 1048576",
                                                          "plane has no components"}));
}

}  // namespace
