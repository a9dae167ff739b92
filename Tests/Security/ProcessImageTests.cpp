// Reading a process's mappings and status, from fixtures in the kernel's formats.

#include <sys/sysmacros.h>

#include <string>

#include <gtest/gtest.h>

#include "Security/ProcessImage.h"

using namespace security;

namespace {

// An smaps excerpt: a program, a library with a path holding blanks, the kernel's pages, an
// anonymous executable page, a deleted file, a patched library and a data mapping.
const char* kSmaps =
    "55d0c1a00000-55d0c1a02000 r-xp 00001000 fe:00 10953283                   /opt/app/bin/client\n"
    "Size:                  8 kB\n"
    "Anonymous:             0 kB\n"
    "VmFlags: rd ex mr mw me dw\n"
    "7f3e28a99000-7f3e28b9a000 r-xp 00099000 08:11 333430                     /opt/my libs/libx.so\n"
    "Anonymous:             0 kB\n"
    "7f3e29d00000-7f3e29d02000 r-xp 00000000 00:00 0                          [vdso]\n"
    "Anonymous:             0 kB\n"
    "7f3e29e00000-7f3e29e01000 rwxp 00000000 00:00 0 \n"
    "Anonymous:             4 kB\n"
    "7f3e2a000000-7f3e2a001000 r-xp 00000000 00:05 4242                       /memfd:jit (deleted)\n"
    "7f3e2b000000-7f3e2b010000 r-xp 00002000 103:2a 77                        /usr/lib/libpatched.so\n"
    "Anonymous:            12 kB\n"
    "7f3e2c000000-7f3e2c001000 rw-p 00000000 00:00 0                          [heap]\n"
    "Anonymous:            64 kB\n"
    "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n";

TEST(ProcessImage, SmapsKeepsExecutableMappingsWithTheirFilesAndPrivatePages) {
    MappingReader reader;
    std::string text = kSmaps;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        ASSERT_TRUE(reader.addLine(std::string_view(text).substr(at, end - at))) << text.substr(at, end - at);
    EXPECT_EQ(reader.count(), 8u);
    const auto& m = reader.executableMappings();
    ASSERT_EQ(m.size(), 7u);

    EXPECT_EQ(m[0].range, "55d0c1a00000-55d0c1a02000");
    EXPECT_EQ(m[0].start, 0x55d0c1a00000u);
    EXPECT_EQ(m[0].end, 0x55d0c1a02000u);
    EXPECT_EQ(m[0].permissions, "r-xp");
    EXPECT_EQ(m[0].offset, 0x1000u);
    EXPECT_EQ(m[0].device, makedev(0xfe, 0x00));
    EXPECT_EQ(m[0].inode, 10953283u);
    EXPECT_EQ(m[0].path, "/opt/app/bin/client");
    EXPECT_TRUE(m[0].fileBacked());

    EXPECT_EQ(m[1].path, "/opt/my libs/libx.so");
    EXPECT_EQ(m[1].device, makedev(8, 17));

    EXPECT_EQ(m[2].path, "[vdso]");
    EXPECT_FALSE(m[2].fileBacked());

    EXPECT_EQ(m[3].path, "");
    EXPECT_EQ(m[3].permissions, "rwxp");
    EXPECT_FALSE(m[3].fileBacked());
    EXPECT_EQ(m[3].anonymousKilobytes, 4u);

    EXPECT_TRUE(m[4].deleted());
    EXPECT_FALSE(m[1].deleted());

    EXPECT_EQ(m[5].device, makedev(0x103, 0x2a));
    EXPECT_EQ(m[5].anonymousKilobytes, 12u);

    EXPECT_EQ(m[6].path, "[vsyscall]");
    EXPECT_EQ(m[6].permissions, "--xp");
}

TEST(ProcessImage, MalformedMapLinesAreRefused) {
    for (const char* line : {"55d0c1a00000 r-xp 00001000 fe:00 1 /x",  // no end address
                             "55d0c1a02000-55d0c1a00000 r-xp 00001000 fe:00 1 /x",  // end before start
                             "55d0c1a00000-55d0c1a02000 r-xp 00001000 fe00 1 /x",  // device without colon
                             "55d0c1a00000-55d0c1a02000 r-xp zz fe:00 1 /x",  // offset
                             "55d0c1a00000-55d0c1a02000 r-xp 00001000 fe:00 /x",  // no inode
                             "55d0c1a00000-55d0c1a02000 r-xp 00001000 fe:00 12x /x", "Anonymous 4 kB"}) {
        MappingReader reader;
        EXPECT_FALSE(reader.addLine(line)) << line;
    }
    MappingReader reader;
    ASSERT_TRUE(reader.addLine("55d0c1a00000-55d0c1a02000 r-xp 00001000 fe:00 1 /x"));
    EXPECT_FALSE(reader.addLine("Anonymous:   lots kB"));
}

// Page map entries as the kernel documents them: bit 63 present, 62 swapped, 61 a page of a file
// or of shared memory; the low bits (a frame or a swap slot) say nothing about whose page it is.
TEST(ProcessImage, APageIsAPrivateCopyWhenHeldAndNotTheFiles) {
    constexpr std::uint64_t present = 1ull << 63, swapped = 1ull << 62, file = 1ull << 61;
    struct Case {
        const char* what;
        std::uint64_t entry;
        bool privateCopy;
    } cases[] = {
        {"never touched", 0, false},
        {"the file's page in memory", present | file | 0x1234, false},
        {"the file's page, its frame hidden", present | file, false},
        {"a private copy in memory", present | 0x1234, true},
        {"a private copy, its frame hidden", present, true},
        {"a private copy swapped out", swapped | 0x77, true},
        {"a page of the file being moved", swapped | file, false},
        {"only the soft-dirty and exclusive bits", (1ull << 55) | (1ull << 56), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPrivateCopy(c.entry), c.privateCopy) << c.what;
}

TEST(ProcessImage, TracerComesFromTheStatusLine) {
    struct Case {
        const char* status;
        std::optional<pid_t> tracer;
    } cases[] = {
        {"Name:\tclient\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t0\t0\t0\t0\n", 0},
        {"Name:\tclient\nTracerPid:\t4321\n", 4321},
        {"TracerPid:\t17", 17},
        {"Name:\tTracerPid:\t99\nTracerPid:\t0\n", 0},  // a name cannot pose as the line
        {"Name:\tclient\n", std::nullopt},
        {"TracerPid:\tnone\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tracerOf(c.status), c.tracer) << c.status;
}

}  // namespace
