// ZQ7ResourceManager: the text report of the live resources and the VPU status.

#include <android-base/file.h>

#include <locale>
#include <sstream>
#include <string>

#include "ZQ7ResourceManager.h"
#include "base/ZQ7LogGate.h"
#include "resource/ZQ7ResourceManagerPriv.h"

using namespace zq7rm;

void ZQ7ResourceManager::dumpResources(int32_t fd, bool toLog) {
    android::Mutex::Autolock lock(mResourceLock);
    cleanExpiredResourceLocked();
    dumpResourcesLocked(fd, toLog);
}

void ZQ7ResourceManager::dumpResourcesLocked(int32_t fd, bool toLog) {
    // The numbers are plain decimal whatever global locale the process has chosen: both streams
    // take the classic one, so that restoring the formatting restores it too.
    std::ostringstream os;
    os.imbue(std::locale::classic());
    std::ostringstream pristine;  // formatting to restore after each component's text
    pristine.imbue(std::locale::classic());

    os << "Beginning of dump -- ZQ7ComponentStore: VPU Resources\n";
    os << "  Active VPU components:\n";
    os << "\n";
    if (!mResources.empty()) {
        for (auto& entry : mResources) {
            std::shared_ptr<ZQ7Resource> resource = entry.lock();
            if (!resource) continue;
            std::ostream& out = resource->dump(os);
            // A component may leave hex, a width, another locale or a failed state behind; the
            // rest of the report must not inherit it.
            os.clear();
            os.copyfmt(pristine);
            out << '\n';
        }
        uint32_t readAvg;
        uint32_t readPeak;
        uint32_t writeAvg;
        uint32_t writePeak;
        os << "  VPU Status:\n";
        os << "\n";
        os << "    Dynamic clock scaling: " << (mDynamicClockScaling ? "enabled" : "disabled")
           << "\n";
        os << "    VPU Frequency (Hz): " << mClockRate << "\n";
        os << "    VPU Total PPS: " << getTotalPpsLocked() << "\n";
        getTotalBWLocked(readAvg, readPeak, writeAvg, writePeak);
        os << "    VPU Total Read BW (Kbps): " << readAvg << "/" << readPeak << " (average/peak)\n";
        os << "    VPU Total Write BW (Kbps): " << writeAvg << "/" << writePeak
           << " (average/peak)\n";
        os << "\n";
    } else {
        os << "    NONE\n";
        os << "\n";
    }
    os << "End of dump -- ZQ7ComponentStore: VPU Resources\n";
    const std::string text = os.str();

    if (!toLog) {
        if (!android::base::WriteStringToFd(text, fd)) {
            ZQ7_LOGW(kTag, "dumping failed -- write()");
        }
        return;
    }
    // One log line per report line; a component's text is data, never a format.
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        ZQ7_LOGI(kTag, "%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}
