/*
 * Each ScratchDir owns one directory under the build tree, named from the process id and a counter
 * shared by all instances, and deletes it with its contents on destruction. roundTrip encodes an
 * object and decodes it against modelClasses, so a failure in either step shows as a test failure
 * plus a null result. checkWithPython and builtByPython write or read a plist file named from the
 * mode and process id, run the Python script on it, and then delete that file.
 */
#pragma once
// Scratch files, archive round trips and the plistlib reader for the model tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"

namespace modeltest {

class ScratchDir {
public:
    ScratchDir() {
        // The process id plus the counter keep names apart between tests in one process and
        // between parallel test processes.
        path_ = std::filesystem::path(QEL_BINARY_DIR) /
                ("model-test." + std::to_string(getpid()) + "." + std::to_string(counter()++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& contents) const {
        std::string p = (path_ / name).string();
        // Binary mode, truncating any earlier contents, so a second call with the same name
        // replaces the file.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    // Only forms the path; no file is created.
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// Every class of the model, as a reader of stored model archives allows them.
inline const foundation::ClassNameSet& modelClasses() {
    static const foundation::ClassNameSet set{"ModelItem", "QelMItemGroupHistory", "QelMTrackingData"};
    return set;
}

inline foundation::ObjectPtr roundTrip(const foundation::ObjectPtr& root) {
    auto data = foundation::KeyedArchiver::archivedDataWithRootObject(root);
    // The ternary calls error() only when the result failed.
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error()->description());
    // Returns null after recording the failure, so a caller's ASSERT_NE stops the test.
    if (!data.ok()) return nullptr;
    auto back = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses(), data.value());
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error()->description());
    return back.ok() ? back.value() : nullptr;
}

// The exit status is 0 only when python3 runs and plistlib has UID; all output is thrown away.
inline bool havePython() { return std::system("python3 -c 'import plistlib; plistlib.UID' >/dev/null 2>&1") == 0; }

// Writes root's archive and runs the plistlib checker in the given mode on it.
inline int checkWithPython(const std::string& mode, const foundation::ObjectPtr& root) {
    auto data = foundation::KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(data.ok());
    if (!data.ok()) return -1;
    std::string path = std::string(QEL_BINARY_DIR) + "/model-" + mode + "." + std::to_string(getpid()) + ".plist";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    std::string command =
        "python3 '" + std::string(QEL_SOURCE_DIR) + "/Tests/Model/model_plistlib_check.py' " + mode + " '" + path + "'";
    int rc = std::system(command.c_str());
    // The plist is removed whatever the checker returned.
    std::remove(path.c_str());
    return rc;
}

// The archive the plistlib checker writes in the given build mode; empty when it failed.
inline std::vector<std::uint8_t> builtByPython(const std::string& mode) {
    std::string path = std::string(QEL_BINARY_DIR) + "/model-" + mode + "." + std::to_string(getpid()) + ".plist";
    std::string command =
        "python3 '" + std::string(QEL_SOURCE_DIR) + "/Tests/Model/model_plistlib_check.py' " + mode + " '" + path + "'";
    // A failing script is recorded, but reading still goes on; a missing file gives an empty
    // vector.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

}  // namespace modeltest
