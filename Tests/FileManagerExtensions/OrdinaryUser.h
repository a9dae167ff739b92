#pragma once
// Root reads every folder, so checks of unreadable folders run as an ordinary user: in a forked
// child that has become nobody when the tests run as root, else in this process. A check
// returns 0 when all went right, else the number of the first check that failed.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline constexpr int kCouldNotBecomeNobody = 100;

inline int asOrdinaryUser(const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(kCouldNotBecomeNobody);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
}
