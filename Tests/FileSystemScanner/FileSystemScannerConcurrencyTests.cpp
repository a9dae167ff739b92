// The same trees, scanned with different widths and batch sizes, must come out the same.
// The ThreadSanitizer stage runs this suite.
#include "FileSystemScanner.h"

#include <sstream>

#include "TestTree.h"

namespace {

// The tree in listing order: one line per node with its counts and size.
void describe(const FileSystemScannerItem& item, std::ostream& out) {
    out << item.path() << ' ' << item.size << ' ' << item.children << ' ' << item.isFolder << item.isSymbolicLink
        << item.isUnknown << '\n';
    for (const auto* list : {&item.links, &item.files, &item.folders, &item.unknowns})
        for (const auto& child : *list) describe(*child, out);
}

std::string scanned(const std::string& root, std::int64_t threads, std::int64_t amount, std::int64_t* progress) {
    auto scanner = FileSystemScanner::make(threads, amount);
    auto roots = scanner->scan({root});
    *progress = scanner->progress();
    std::ostringstream out;
    describe(*roots.at(0), out);
    return out.str();
}

void compareWidths(const std::string& root, std::int64_t expectedProgress) {
    std::int64_t firstProgress = 0;
    std::string first = scanned(root, 1, 1, &firstProgress);
    EXPECT_EQ(firstProgress, expectedProgress);
    for (std::int64_t threads : {2, 8}) {
        for (std::int64_t amount : {1, 3, 64}) {
            std::int64_t progress = 0;
            EXPECT_EQ(scanned(root, threads, amount, &progress), first) << threads << " threads, amount " << amount;
            EXPECT_EQ(progress, expectedProgress);
        }
    }
}

}  // namespace

TEST(FileSystemScannerConcurrency, WideTreeIsTheSameAtEveryWidth) {
    TestTree tree;
    for (int d = 0; d < 60; ++d) {
        for (int f = 0; f < 8; ++f) tree.file("d" + std::to_string(d) + "/f" + std::to_string(f), d + f);
        tree.link("d" + std::to_string(d) + "/up", "..");
    }
    for (int f = 0; f < 300; ++f) tree.file("top" + std::to_string(f), 1);
    compareWidths(tree.root(), 60 * 10 + 300);
}

TEST(FileSystemScannerConcurrency, DeepTreeIsTheSameAtEveryWidth) {
    TestTree tree;
    std::string path;
    for (int depth = 0; depth < 120; ++depth) {
        path += (path.empty() ? "" : "/") + std::string("level") + std::to_string(depth);
        tree.file(path + "/a", depth);
        tree.file(path + "/side/b", 1);
    }
    // Each level: a, side, side/b and the next level (the last level has none).
    compareWidths(tree.root(), 1 + 120 * 3 + 119);
}
