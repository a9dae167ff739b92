// qel-plain-walk [--threads N] ROOT: the floor the scanner is measured against. A parallel walk
// that lists every folder with getdents64 and reads sizes with fstatat relative to the folder,
// keeping nothing but a queue of folders to list. Prints the same JSON line as qel-scan (the
// sum of the sizes of everything that is neither a folder nor a link, and the entry count).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Workers share a stack of folders to list. busy_ counts folders being listed right now, so an
// empty stack means the walk is finished only when busy_ is also zero.
class Walk {
public:
    explicit Walk(std::string root) { pending_.push_back(std::move(root)); }

    // Returns once every worker has exited, which happens only when the stack is empty and no
    // folder is being listed. At that point size and entries hold the totals.
    void run(unsigned threads) {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
        for (auto& worker : workers) worker.join();
    }

    // Each worker adds its per-folder totals here once per folder listed.
    std::atomic<std::int64_t> size{0};
    std::atomic<std::int64_t> entries{0};

private:
    void work() {
        std::vector<char> buffer(64 * 1024);
        std::vector<std::string> found;
        for (;;) {
            std::string folder;
            {
                std::unique_lock lock(mutex_);
                // With an empty stack and busy_ at zero, no worker can add folders any more, so
                // the waiter returns. The notify_all of the worker that last decrements busy_
                // wakes the others to see this.
                wake_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
                if (pending_.empty()) return;
                folder = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
            }
            std::int64_t localSize = 0, localEntries = 0;
            // O_NOFOLLOW keeps a link to a folder from being listed. A folder that fails to open
            // adds nothing but still decrements busy_ below.
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                for (;;) {
                    // Returns the bytes of records filled. Zero at the end and negative on error
                    // both end the listing.
                    long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                    if (n <= 0) break;
                    for (long offset = 0; offset < n;) {
                        auto* entry = reinterpret_cast<dirent64*>(buffer.data() + offset);
                        // Advances before the skip so that continue moves on to the next record.
                        offset += entry->d_reclen;
                        const char* name = entry->d_name;
                        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                        ++localEntries;
                        unsigned char type = entry->d_type;
                        struct stat st {};
                        // For DT_UNKNOWN and other types, fstatat without following links gives
                        // the real type. A folder found this way is queued like DT_DIR, and an
                        // entry whose stat fails is counted but not sized.
                        if (type != DT_DIR && type != DT_LNK) {
                            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                            if (S_ISDIR(st.st_mode)) type = DT_DIR;
                            else if (!S_ISLNK(st.st_mode)) localSize += st.st_size;
                        }
                        if (type == DT_DIR) found.push_back(folder + "/" + name);
                    }
                }
                ::close(fd);
            }
            // One atomic add per folder rather than per entry.
            size += localSize;
            entries += localEntries;
            {
                std::lock_guard lock(mutex_);
                // Children are pushed before busy_ drops, so waiters never see an empty stack with
                // busy_ at zero while folders remain.
                for (auto& path : found) pending_.push_back(std::move(path));
                found.clear();
                --busy_;
            }
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;
    int busy_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // hardware_concurrency may return 0; the max keeps at least one thread.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--threads") == 0) {
        // A non-numeric or non-positive count becomes 1.
        threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        i += 2;
    }
    // Exactly one argument, ROOT, must remain.
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: qel-plain-walk [--threads N] ROOT\n");
        return 2;
    }
    std::string root = argv[i];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Walk walk(root);
    walk.run(threads);
    std::printf("{\"path\":\"%s\",\"size\":%lld,\"progress\":%lld}\n", root.c_str(),
                static_cast<long long>(walk.size.load()), static_cast<long long>(walk.entries.load()));
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers, which is why stdout is flushed first.
    std::_Exit(0);
}
