#pragma once

// The resource report's text, as the manager writes it, for the tests that compare against it:
//
//   EXPECT_EQ(dumpToPipe(manager), reportText({"decoder #1"}, ReportStatus{true, 0, 1000,
//   "9/21"})); EXPECT_EQ(reportText({}, std::nullopt), <the report of a manager without entries>);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq7test {

constexpr char kReportBegin[] = "Beginning of dump -- ZQ7ComponentStore: VPU Resources";
constexpr char kReportEnd[] = "End of dump -- ZQ7ComponentStore: VPU Resources";

// The figures of the status block.
struct ReportStatus {
    bool dynamicClockScaling = false;
    uint32_t clockHz = 0;
    uint64_t pps = 0;
    std::string readBW = "0/0";  // "average/peak", Kbps
    std::string writeBW = "0/0";
};

// The report's lines: the components' own lines, then the status block; without a status (the
// manager has no entry at all) "NONE" instead of both.
inline std::vector<std::string> reportLines(const std::vector<std::string>& components,
                                            const std::optional<ReportStatus>& status) {
    std::vector<std::string> lines = {kReportBegin, "  Active VPU components:", ""};
    if (status) {
        lines.insert(lines.end(), components.begin(), components.end());
        lines.insert(lines.end(),
                     {"  VPU Status:", "",
                      std::string("    Dynamic clock scaling: ") +
                              (status->dynamicClockScaling ? "enabled" : "disabled"),
                      "    VPU Frequency (Hz): " + std::to_string(status->clockHz),
                      "    VPU Total PPS: " + std::to_string(status->pps),
                      "    VPU Total Read BW (Kbps): " + status->readBW + " (average/peak)",
                      "    VPU Total Write BW (Kbps): " + status->writeBW + " (average/peak)", ""});
    } else {
        lines.insert(lines.end(), {"    NONE", ""});
    }
    lines.push_back(kReportEnd);
    return lines;
}

// The same, each line ended by '\n', as written to a descriptor.
inline std::string reportText(const std::vector<std::string>& components,
                              const std::optional<ReportStatus>& status) {
    std::string text;
    for (const std::string& line : reportLines(components, status)) text += line + "\n";
    return text;
}

}  // namespace zq7test
