// updateGraphicBufferLayout: which plane fills which fields, what keeps its previous value, and
// the two warnings with their gate.

#include "ZQ7GraphicBufferLayout.h"

#include <android/log.h>

#include <iterator>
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

using Layout = ZQ7GraphicBufferLayout;

// Which plane a field of the layout comes from: the primary plane (Y, R, G, B or A), CB or CR.
enum Kind { kPrimary, kCbPlane, kCrPlane, kKinds };

// Every field of the layout: the plane it is copied from, and the plane field it holds, as its
// offset from the plane's base in plane().
struct Field {
    const char* name;
    int64_t Layout::*field;
    Kind from;
    int64_t fromBase;
};
constexpr Field kFields[] = {
        {"width", &Layout::width, kPrimary, 4},
        {"height", &Layout::height, kPrimary, 5},
        {"sampleIncBits", &Layout::sampleIncBits, kPrimary, 2},
        {"stride", &Layout::stride, kPrimary, 3},
        {"yOffset", &Layout::yOffset, kPrimary, 1},
        {"ySize", &Layout::ySize, kPrimary, 6},
        {"cbOffset", &Layout::cbOffset, kCbPlane, 1},
        {"cbSize", &Layout::cbSize, kCbPlane, 6},
        {"crOffset", &Layout::crOffset, kCrPlane, 1},
        {"crSize", &Layout::crSize, kCrPlane, 6},
        {"cWidth", &Layout::cWidth, kCbPlane, 4},
        {"cHeight", &Layout::cHeight, kCbPlane, 5},
        {"cSampleIncBits", &Layout::cSampleIncBits, kCbPlane, 2},
        {"cStride", &Layout::cStride, kCbPlane, 3},
};
static_assert(sizeof(Layout) == std::size(kFields) * sizeof(int64_t), "a field is not listed");

// What the caller had in the layout before the call: a value no plane produces.
Layout previousValues() {
    Layout l{};
    int64_t value = 0;
    for (const Field& f : kFields) l.*f.field = --value;
    return l;
}

// The layout the call must leave, given the base of the plane each kind of field comes from
// (0: no such plane, the fields keep their previous values).
Layout expected(const int64_t (&base)[kKinds]) {
    Layout l = previousValues();
    for (const Field& f : kFields) {
        if (base[f.from] != 0) l.*f.field = base[f.from] + f.fromBase;
    }
    return l;
}

void expectLayout(const Layout& got, const Layout& want, const std::string& name) {
    for (const Field& f : kFields) EXPECT_EQ(got.*f.field, want.*f.field) << name << ": " << f.name;
}

class GraphicBufferLayoutTest : public zq7test::Zq7Test {};

TEST_F(GraphicBufferLayoutTest, planesFillTheirFieldsAndTheRestKeepsItsValue) {
    struct Case {
        const char* name;
        std::vector<PlaneLayout> planes;
        // The base of the plane each kind of field ends up set from (primary, CB, CR); 0: kept.
        int64_t from[kKinds];
        std::vector<std::string> warnings;
    };
    const Case kCases[] = {
            {"empty list", {}, {0, 0, 0}, {}},
            {"Y, CB, CR",
             {plane({kY}, 100), plane({kCb}, 200), plane({kCr}, 300)},
             {100, 200, 300},
             {}},
            {"CR, CB, Y in that order",
             {plane({kCr}, 300), plane({kCb}, 200), plane({kY}, 100)},
             {100, 200, 300},
             {}},
            {"Y, interleaved CB then CR",
             {plane({kY}, 100), plane({kCb, kCr}, 200)},
             {100, 200, 0},
             {}},
            {"Y, interleaved CR then CB",
             {plane({kY}, 100), plane({kCr, kCb}, 200)},
             {100, 0, 200},
             {}},
            {"one RGBA plane", {plane({kR, kG, kB, kA}, 400)}, {400, 0, 0}, {}},
            {"G first", {plane({kG, kB, kR}, 400)}, {400, 0, 0}, {}},
            {"B first", {plane({kB}, 400)}, {400, 0, 0}, {}},
            {"alpha only", {plane({kA}, 400)}, {400, 0, 0}, {}},
            {"RAW plane", {plane({kRaw}, 500)}, {0, 0, 0}, {"should not have plane type 1048576"}},
            {"plane without components among others",
             {plane({kY}, 100), plane({}, 600), plane({kCb}, 200)},
             {100, 200, 0},
             {"plane has no components"}},
            {"unknown types skipped, later planes applied",
             {plane({0}, 700), plane({kY | kCb}, 710), plane({-1}, 720), plane({kCr}, 300)},
             {0, 0, 300},
             {"should not have plane type 0", "should not have plane type 3",
              "should not have plane type -1"}},
            {"a type beyond 32 bits is logged whole",
             {plane({int64_t{1} << 40}, 800)},
             {0, 0, 0},
             {"should not have plane type 1099511627776"}},
            {"later plane of a kind overwrites",
             {plane({kY}, 100), plane({kCb}, 200), plane({kR}, 110), plane({kCb}, 210)},
             {110, 210, 0},
             {}},
    };
    for (const Case& c : kCases) {
        mLog.clear();
        Layout layout = previousValues();
        updateGraphicBufferLayout(c.planes, layout);
        expectLayout(layout, expected(c.from), c.name);
        EXPECT_EQ(mLog.texts(kTag), c.warnings) << c.name;
        for (const auto& line : mLog.lines(kTag)) {
            EXPECT_EQ(line.priority, ANDROID_LOG_WARN) << c.name << ": " << line.text;
        }
    }
}

TEST_F(GraphicBufferLayoutTest, warningsNeedLevelOne) {
    const std::vector<PlaneLayout> planes = {plane({kRaw}, 500), plane({}, 600), plane({kY}, 100)};
    gMinLogSev = 0;
    Layout layout = previousValues();
    updateGraphicBufferLayout(planes, layout);
    EXPECT_TRUE(mLog.lines().empty());
    expectLayout(layout, expected({100, 0, 0}), "level 0");

    gMinLogSev = 1;
    updateGraphicBufferLayout(planes, layout);
    EXPECT_EQ(mLog.texts(kTag), (std::vector<std::string>{"should not have plane type 1048576",
                                                          "plane has no components"}));
}

}  // namespace
