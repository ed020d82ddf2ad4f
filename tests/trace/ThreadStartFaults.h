#pragma once

// Makes the next thread creations of this process fail, as when the system is out of threads:
// the test binary interposes pthread_create, which libutils' android::Thread::run uses. It also
// interposes android::Thread::run itself, to note what each start asks for (on the host,
// libutils applies no priority, so only the call shows it).

#include <string>
#include <vector>

namespace threadfaults {

// The next `count` calls of pthread_create fail with EAGAIN.
void failNextThreadStarts(int count);
// Calls that failed on purpose since the last failNextThreadStarts().
int failedThreadStarts();
// Every android::Thread::run since the last call, as "<name> <priority> <stack size>".
std::vector<std::string> takeThreadRuns();

}  // namespace threadfaults
