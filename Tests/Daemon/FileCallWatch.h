#pragma once
// A watch on the file calls of this test program: every open, openat, unlink, unlinkat and
// rmdir made through the C library is seen by the installed watcher, with its path made
// absolute (a path relative to a folder descriptor is joined to that folder's path). What a
// test cannot see from outside (a file created and removed again, a removal attempted that
// fails) shows here. Nothing is watched while no watcher is installed.

#include <functional>
#include <string>

namespace filecallwatch {

enum class Call { Open, Unlink, RemoveFolder };

struct Seen {
    Call call;
    std::string path;
    int flags = 0;  // of an open
    int result = 0;  // the descriptor or 0 on success, -1 on failure
};

// Runs after each call, on the thread that made it. It may make file calls of its own; those are
// not watched.
using Watcher = std::function<void(const Seen&)>;

// Installs `watcher` (none: stops watching) for the life of the object.
class Scope {
public:
    explicit Scope(Watcher watcher);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace filecallwatch
