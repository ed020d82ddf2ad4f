#pragma once

// Makes the next thread creations of this process fail, as when the system is out of threads:
// the test binary interposes pthread_create, which libutils' android::Thread::run uses.

namespace threadfaults {

// The next `count` calls of pthread_create fail with EAGAIN.
void failNextThreadStarts(int count);
// Calls that failed on purpose since the last failNextThreadStarts().
int failedThreadStarts();

}  // namespace threadfaults
