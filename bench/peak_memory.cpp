// quorvax-peak-memory PROGRAM [ARG ...]: runs the program, its standard output thrown away,
// and prints its peak resident memory in KiB. Started from this small process, the program's
// peak is its own: a child of a large process (the bench's Python, holding its scripts)
// would count its parent's pages until it execs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvax-peak-memory PROGRAM [ARG ...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("quorvax-peak-memory: fork");
        return 2;
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        ::execv(argv[1], argv + 1);
        std::perror("quorvax-peak-memory: exec");
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("quorvax-peak-memory: wait");
        return 2;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quorvax-peak-memory: %s did not end with status 0\n", argv[1]);
        return 1;
    }
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
