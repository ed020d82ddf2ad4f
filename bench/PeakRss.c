/*
 * zq7_peak_rss COMMAND [ARGS...]: runs COMMAND with its output sent to /dev/null and prints its
 * peak resident set in KiB (ru_maxrss from wait4). A small program of its own, because Linux
 * counts into a child's peak the pages of the process it was forked from: forked from the
 * benchmark itself, every child would show the benchmark's own size.
 * Exit status: 0, or 1 when COMMAND could not be run or did not exit with status 0.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: zq7_peak_rss COMMAND [ARGS...]\n");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
