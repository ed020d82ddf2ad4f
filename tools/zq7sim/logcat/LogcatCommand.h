#pragma once

namespace zq7tool {

// `zq7sim logcat ...` (argv[0] is "logcat"): its command line, the log read, the outputs.
// The exit status: 0 done, 1 an output could not be written, 2 bad input or usage.
int logcatCommand(int argc, char** argv);

}  // namespace zq7tool
