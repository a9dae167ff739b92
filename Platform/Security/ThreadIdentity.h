#pragma once
// The rights the calling thread acts with on files, switched to a user's for a scope: the
// file-system uid and gid and the supplementary groups of this thread only (setfsuid, setfsgid
// and the raw setgroups system call; glibc's setgroups would change every thread). The kernel
// then checks each file access as it would for that user, and drops the capabilities that
// override file permissions while the file-system uid is not 0.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Foundation/UserIdentity.h"

namespace security {

class ScopedThreadIdentity {
public:
    // Takes `user`'s rights on this thread; failure() says when it could not, and then the
    // thread keeps its own rights: the caller must not act.
    explicit ScopedThreadIdentity(const foundation::UserIdentity& user);
    // Gives the thread its own rights back. A thread that cannot have them back must not run
    // anything more, so that stops the process.
    ~ScopedThreadIdentity();
    ScopedThreadIdentity(const ScopedThreadIdentity&) = delete;
    ScopedThreadIdentity& operator=(const ScopedThreadIdentity&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }

    // The calling thread's file-system uid, gid and groups.
    static foundation::UserIdentity current();

private:
    void restore();

    foundation::UserIdentity saved_;
    bool switched_ = false;
    std::optional<std::string> failure_;
};

}  // namespace security
