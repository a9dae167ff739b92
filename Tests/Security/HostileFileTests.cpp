// Signature and requirement files are outside input read as root: links, FIFOs, huge files and
// property lists built to exhaust the parser are refused, quickly and without a crash.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/PropertyList.h"
#include "../Support/HostileInput.h"
#include "Security/KeyValueFile.h"
#include "Security/Requirement.h"
#include "Security/SecurityError.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

using Bytes = std::vector<std::uint8_t>;
using hostile::chainOfArrays;
using hostile::nestedXML;

// Each test gets a fresh 0700 folder; write() stores raw bytes under a name there and returns the
// path.
class HostileFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = folder_.path; }
    // Binary mode keeps the bytes unchanged; success of the write is not checked.
    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    e2e::TempDir folder_{"qel-hostile", 0700, "/tmp"};
    std::string dir;
};

TEST_F(HostileFileTest, ParserBombsAreRefusedBeforeTheyRecurseOrExpand) {
    Bytes deep = chainOfArrays(110'000, 1);
    Bytes fanOut = chainOfArrays(25, 2);  // 24 levels, each holding the next twice
    std::string xml = nestedXML(70'000);
    Bytes deepXML(xml.begin(), xml.end());
    // These size checks keep the inputs as intended: the deep chain is nearly 1 MB, the fan-out at
    // most 142 bytes.
    ASSERT_GT(deep.size(), 900'000u);
    ASSERT_LE(fanOut.size(), 142u);
    struct Case {
        const char* name;
        const Bytes& bytes;
        const char* why;  // from the general reader
        const char* fileWhy;  // from the signature and requirement reader, which allows far less
    } cases[] = {
        {"binary, 110,000 deep", deep, "nested too deeply", "too large"},
        {"binary, fan-out of shared arrays", fanOut, "too many objects", "nested too deeply"},
        {"XML, 70,000 deep", deepXML, "nested too deeply", "too large"},
    };
    // Each input is refused twice: by the general property-list reader for its own reason, and by
    // KeyValueFile::parse, whose stricter limits trip first on a different rule, size for the deep
    // inputs and depth for the fan-out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = foundation::PropertyList::read(c.bytes);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error()->localizedDescription().find(c.why), std::string::npos)
            << read.error()->localizedDescription();
        auto parsed = KeyValueFile::parse(c.bytes);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error()->code(), static_cast<std::int64_t>(SecurityErrorCode::FileMalformed));
        EXPECT_NE(parsed.error()->localizedDescription().find(c.fileWhy), std::string::npos)
            << parsed.error()->localizedDescription();
    }
    // Nesting within the limits still reads.
    EXPECT_TRUE(foundation::PropertyList::read(chainOfArrays(100, 1)).ok());
    std::string shallow = nestedXML(100);
    EXPECT_TRUE(foundation::PropertyList::read(Bytes(shallow.begin(), shallow.end())).ok());
}

TEST_F(HostileFileTest, SignatureFilesThatAreNotPlainSmallFilesAreRefused) {
    auto key = SigningKey::generate().value();
    std::string program = write("program", {1, 2, 3});
    // A real signature next to program, so the link case points at a file that would read on its
    // own.
    ASSERT_EQ(signFile(program, "com.jx.qel.Qel", key), nullptr);
    std::string good = Signature::pathForFile(program);
    ASSERT_TRUE(Signature::readFromFile(good).ok());

    std::string fifo = dir + "/fifo.qelsig";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string link = dir + "/link.qelsig";
    fs::create_symlink(good, link);
    // One byte past the size cap.
    Bytes big(kMaxKeyValueFileSize + 1, ' ');
    std::string oversized = write("big.qelsig", big);
    std::string deep = write("deep.qelsig", chainOfArrays(110'000, 1));
    // Forty levels are refused for depth, so the signature reader's depth limit lies below 40.
    std::string nested = write("nested.qelsig", chainOfArrays(40, 1));
    // Shallow enough to pass a depth limit, yet 16,383 values once expanded.
    std::string fanOut = write("fan.qelsig", chainOfArrays(14, 2));
    std::string folder = dir + "/folder.qelsig";
    fs::create_directory(folder);

    struct Case {
        const char* name;
        std::string path;
        const char* why;
    } cases[] = {
        {"a FIFO", fifo, "not a regular file"},          {"a link to a good signature", link, "symbolic link"},
        {"over the size cap", oversized, "too large"},   {"nested 110,000 deep", deep, "too large"},
        {"nested 40 deep", nested, "nested too deeply"}, {"fan-out", fanOut, "too many objects"},
        {"a folder", folder, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read on another thread so a FIFO that blocks cannot hang the test past the 30-second
        // limit.
        auto pending = std::async(std::launch::async, [&] { return Signature::readFromFile(c.path); });
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Opening the FIFO for writing releases a reader blocked on it; the test records the
            // failure, waits for the reader and moves on.
            int unblock = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go
            ADD_FAILURE() << "reading blocked";
            pending.wait();
            ::close(unblock);
            continue;
        }
        auto read = pending.get();
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error()->localizedDescription().find(c.why), std::string::npos)
            << read.error()->localizedDescription();
    }
}

TEST_F(HostileFileTest, RequirementFilesGetTheSameTreatment) {
    std::string fifo = dir + "/requirement-fifo.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string deep = write("requirement-deep.plist", chainOfArrays(110'000, 1));
    std::string fanOut = write("requirement-fan.plist", chainOfArrays(14, 2));
    for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
             {fifo, "not a regular file"}, {deep, "too large"}, {fanOut, "too many objects"}}) {
        // Same handling as for signature files, with the current user passed to the requirement
        // reader.
        auto pending = std::async(std::launch::async, [&] { return Requirement::readFromFile(path, ::getuid()); });
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << path << ": reading blocked";
            pending.wait();
            ::close(unblock);
            continue;
        }
        auto read = pending.get();
        ASSERT_FALSE(read.ok()) << path;
        EXPECT_NE(read.error()->localizedDescription().find(why), std::string::npos)
            << read.error()->localizedDescription();
    }
}

}  // namespace
