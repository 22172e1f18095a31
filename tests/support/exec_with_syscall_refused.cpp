// exec_with_syscall_refused NUMBER ERRNO PROGRAM [ARGS...]: makes system call NUMBER fail with
// error ERRNO for this process and everything it starts (a seccomp filter, as a container's
// profile would install), then replaces itself with PROGRAM. It stands in for a kernel or a
// container that lacks a call, such as pidfd_open before Linux 5.3. Exits with 127 when it cannot.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: exec_with_syscall_refused NUMBER ERRNO PROGRAM [ARGS...]\n", stderr);
        return 127;
    }
    const auto number = static_cast<unsigned>(std::atoi(argv[1]));
    const auto error = static_cast<unsigned>(std::atoi(argv[2]));
    // Other architectures' calls (a 32-bit call gate) pass untouched: the tests run x86-64 code.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        return 127;
    }
    ::execv(argv[3], argv + 3);
    std::perror("execv");
    return 127;
}
