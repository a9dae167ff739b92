#pragma once
// Private temporary folders and environment variables set for one test, each put back as it was
// however the test ends.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Variables set (or unset) for the life of the object, then restored, the last change first;
// one that was unset before is unset again.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder, `prefix` followed by a unique part, in `parent` (empty: the temporary folder),
// with mode `mode`; removed with everything in it, whatever its modes, when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qel-test", mode_t mode = 0700, const std::string& parent = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // A folder below this one (made with its parents), with `mode`.
    std::string folder(const std::string& relative, mode_t mode = 0755) const;

    std::string path;
};

// A private folder that also serves as QEL_PLATFORM_ROOT, with HOME in it, for one test.
class TempRoot {
public:
    TempRoot();
    std::string disk(const std::string& platformPath) const { return path + platformPath; }

private:
    TempDir dir_;
    ScopedEnvironment env_;

public:
    const std::string& path = dir_.path;
};

}  // namespace e2e
