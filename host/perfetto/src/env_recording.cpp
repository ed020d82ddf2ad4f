// A recording for any host program, driven by the environment (see perfetto_host/recorder.h):
// started when the library is loaded, streamed into its file, finished when the process exits.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "perfetto_host/recorder.h"

namespace perfetto_host {
namespace {

constexpr const char* kFileVariable = "PERFETTO_HOST_TRACE_FILE";
constexpr const char* kCategoriesVariable = "PERFETTO_HOST_TRACE_CATEGORIES";

// Never freed: read by the exit handler after static destructors may have run.
std::string* gOutputPath = nullptr;
int gOutputFd = -1;

std::vector<std::string> SplitCategories(const char* list) {
    std::vector<std::string> categories;
    std::string current;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!current.empty()) categories.push_back(current);
            current.clear();
            if (*p == '\0') break;
        } else if (*p != ' ') {
            current.push_back(*p);
        }
    }
    return categories;
}

void WriteAtExit() {
    if (gOutputPath == nullptr || !IsRecording()) return;
    StopRecording();
    if (close(gOutputFd) != 0 || LastRecordingOutputFailed()) {
        fprintf(stderr, "perfetto_host: cannot write the trace to %s\n", gOutputPath->c_str());
    }
}

__attribute__((constructor)) void StartFromEnvironment() {
    const char* path = getenv(kFileVariable);
    if (path == nullptr || path[0] == '\0') return;
    RecordingConfig config;
    if (const char* categories = getenv(kCategoriesVariable)) {
        config.enabled_categories = SplitCategories(categories);
    }
    gOutputFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (gOutputFd < 0) {
        fprintf(stderr, "perfetto_host: cannot write the trace to %s\n", path);
        return;
    }
    config.output_fd = gOutputFd;
    if (!StartRecording(config)) {
        close(gOutputFd);
        return;
    }
    gOutputPath = new std::string(path);
    atexit(WriteAtExit);
}

}  // namespace
}  // namespace perfetto_host
