/*
 * Exercises FileSystemScannerItem nodes built by hand from resource values: their paths, stored
 * path extension, path-component matching, locate, and the kind-based shallow iterator and deep
 * sequence. A node's path comes from its chain of parents, and that chain is held weakly, so a
 * node outlives a freed parent and falls back to its own name. Tree wires its child lists by hand
 * into a fixed shape, and the iteration tests pin the order in which kinds and levels come out.
 * The last test scans a real TestTree and checks that iteration and locate also work on scanner
 * output.
 */
#include "FileSystemScannerItem.h"

#include <ranges>

#include "FileSystemScanner.h"
#include "FileSystemScannerSequence.h"
#include "TestTree.h"

namespace {

using Ptr = FileSystemScannerItemPtr;

// Folders get no fileSize, so only files carry a size. Passing the values lets make set the kind
// flags without looking at the disk.
Ptr node(const Ptr& parent, const std::string& name, bool folder = false, bool link = false, std::int64_t size = 0) {
    foundation::URLResourceValues values;
    values.isDirectory = folder;
    values.isSymbolicLink = link;
    if (!folder) values.fileSize = size;
    return FileSystemScannerItem::make(parent, name, &values);
}

// Null values make an unknown node.
Ptr unknown(const Ptr& parent, const std::string& name) { return FileSystemScannerItem::make(parent, name, nullptr); }

Ptr root(const std::string& path) {
    foundation::URLResourceValues values;
    values.isDirectory = true;
    values.isSymbolicLink = false;
    // The root is made under the placeholder name "x" and then gets its full path as shortcut, so
    // its own path() is that path and children join onto it.
    auto made = FileSystemScannerItem::make(nullptr, std::string_view("x"), &values);
    made->shortcut = path;
    return made;
}

// Collects node names in the order the sequence gives them.
std::vector<std::string> walk(FileSystemScannerSequence sequence) {
    std::vector<std::string> out;
    for (const auto& item : sequence) out.push_back(item->shortcut);
    return out;
}

// R: links [L1], files [F1, F2], folders [D1 (files [G1], folders [E1 (files [H1])]), D2], unknowns [U1]
struct Tree {
    Ptr r = root("/Users/example");
    Ptr l1 = node(r, "L1", false, true), f1 = node(r, "F1"), f2 = node(r, "F2");
    Ptr d1 = node(r, "D1", true), d2 = node(r, "D2", true), u1 = unknown(r, "U1");
    Ptr g1 = node(d1, "G1"), e1 = node(d1, "E1", true), h1 = node(e1, "H1");
    // The child lists are filled here by hand, in the shape the comment above shows.
    Tree() {
        r->links = {l1};
        r->files = {f1, f2};
        r->folders = {d1, d2};
        r->unknowns = {u1};
        d1->files = {g1};
        d1->folders = {e1};
        e1->files = {h1};
    }
};

}  // namespace

TEST(FileSystemScannerItem, Paths) {
    auto home = root("/Users/example");
    auto documents = node(home, "Documents", true);
    auto notes = node(documents, "notes.txt");
    EXPECT_EQ(home->path(), "/Users/example");
    EXPECT_EQ(documents->shortcut, "Documents");
    EXPECT_EQ(documents->path(), "/Users/example/Documents");
    EXPECT_EQ(notes->path(), "/Users/example/Documents/notes.txt");

    auto slash = root("/");
    // Joining onto the root "/" gives "/usr", with no doubled slash.
    EXPECT_EQ(node(slash, "usr", true)->path(), "/usr");

    // The parent is held weakly: once gone's scope ends the root is freed, and path() falls back
    // to the bare name.
    Ptr orphan;
    {
        auto gone = root("/Volumes/Gone");
        orphan = node(gone, "left.txt");
    }
    EXPECT_EQ(orphan->parent.lock(), nullptr);
    EXPECT_EQ(orphan->path(), "left.txt");
}

TEST(FileSystemScannerItem, PathExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"archive.tar.gz", "gz"}, {"notes.txt", "txt"}, {".bashrc", ""}, {"README", ""}, {"trailing.", ""},
    };
    auto parent = root("/tmp");
    for (const auto& [name, extension] : cases) EXPECT_EQ(node(parent, name)->pathExtension, extension) << name;
    // A root's extension comes from the placeholder "x" it was made with, not from the path
    // assigned later.
    EXPECT_EQ(root("/Applications/App.app")->pathExtension, "");  // roots are named by path, not by the test above
    // Made from a path string, the extension comes from that path's last component, even when
    // nothing exists there.
    EXPECT_EQ(FileSystemScannerItem::make(nullptr, std::string("/nonexistent/Tool.app"))->pathExtension, "app");

    // A stored field: renaming the node leaves it, and it can be written on its own.
    auto item = node(parent, "photo.jpeg");
    item->shortcut = "renamed.txt";
    EXPECT_EQ(item->pathExtension, "jpeg");
    item->shortcut = "a name longer than fifteen bytes.gz";
    EXPECT_EQ(item->pathExtension, "jpeg");
    EXPECT_EQ(item->shortcut, "a name longer than fifteen bytes.gz");
    item->pathExtension = "tiff";
    EXPECT_EQ(item->shortcut, "a name longer than fifteen bytes.gz");
    EXPECT_EQ(item->path(), "/tmp/a name longer than fifteen bytes.gz");
    // A trailing dot gives no extension at either length.
    EXPECT_EQ(node(parent, "exactly15bytes.")->pathExtension, "");
    EXPECT_EQ(node(parent, "sixteen.bytes.ab")->pathExtension, "ab");
}

TEST(FileSystemScannerItem, NodeForAMissingPathIsUnknown) {
    // A missing path becomes an unknown node that isFile still reports true for, with size 0 and
    // the full path kept as its name.
    auto item = FileSystemScannerItem::make(nullptr, "/nonexistent/qel/scan/test");
    EXPECT_TRUE(item->isUnknown);
    EXPECT_FALSE(item->isFolder);
    EXPECT_FALSE(item->isSymbolicLink);
    EXPECT_TRUE(item->isFile());
    EXPECT_EQ(item->size, 0);
    EXPECT_EQ(item->shortcut, "/nonexistent/qel/scan/test");
}

TEST(FileSystemScannerItem, ContainsPathComponent) {
    auto home = root("/Users/example");
    auto library = node(home, "Library", true);
    auto umlaut = node(library, "\xC3\x84rger", true);  // "Ärger"
    auto backup = root("/Volumes/Backup");
    struct Case {
        Ptr item;
        const char* component;
        bool expected;
    };
    // The table pins exact results for matches against the node's own name and its ancestors'
    // names, including substrings such as "xampl" and case differences. The empty component never
    // matches.
    const Case cases[] = {
        {library, "library", true}, {library, "Library", false}, {library, "Users", true},
        {library, "example", true}, {library, "xampl", true},    {umlaut, "\xC3\xA4rger", true},
        {backup, "Back", true},     {backup, "back", false},     {backup, "", false},
        {library, "users", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.item->containsPathComponent(c.component), c.expected) << c.component;
}

TEST(FileSystemScannerItem, Locate) {
    Tree t;
    EXPECT_EQ(t.r->locate("/Users/example"), t.r);
    EXPECT_EQ(t.r->locate("/Users/example/F2"), t.f2);
    EXPECT_EQ(t.r->locate("/Users/example/D1/E1/H1"), t.h1);
    EXPECT_EQ(t.r->locate("/Users/example/D1"), t.d1);
    EXPECT_EQ(t.r->locate("/Users/example/none"), nullptr);
    EXPECT_EQ(t.r->locate("/Users"), nullptr);
    // Links and unknowns are never matched.
    EXPECT_EQ(t.r->locate("/Users/example/L1"), nullptr);  // links are never matched
    EXPECT_EQ(t.r->locate("/Users/example/U1"), nullptr);
    // A node without sub-folders goes on to its files.
    EXPECT_EQ(t.e1->locate("/Users/example/D1/E1/H1"), t.h1);
    EXPECT_EQ(t.e1->locate("/Users/example/D1/E1/H2"), nullptr);
    // Below a file nothing is found.
    EXPECT_EQ(t.r->locate("/Users/example/F1/deeper"), nullptr);
    // A path outside this node names nothing in it, whatever its length.
    for (const char* outside :
         {"/aaa/bbb", "/aaa/bbb/ccc", "/Users/other/D1", "/Users/exampleX/F1", "/Users/example2/D1/E1/H1", "/"})
        EXPECT_EQ(t.r->locate(outside), nullptr) << outside;
    // A node finds nothing in a sibling's sub-tree, even one under the same parent.
    EXPECT_EQ(t.d1->locate("/Users/example/D2"), nullptr);
    EXPECT_EQ(t.d1->locate("/Users/example/D1/E1"), t.e1);
}

TEST(FileSystemScannerItem, IterationKinds) {
    // Kinds are single bits: links 1, files 2, folders 4, unknowns 8. A combination such as 3, or
    // a value past the last bit such as 16, gives no kind.
    EXPECT_EQ(makeFileSystemScannerIterationKind(4), FileSystemScannerIterationKind::folders);
    EXPECT_EQ(makeFileSystemScannerIterationKind(1), FileSystemScannerIterationKind::links);
    EXPECT_EQ(makeFileSystemScannerIterationKind(3), std::nullopt);
    EXPECT_EQ(makeFileSystemScannerIterationKind(16), std::nullopt);
    EXPECT_EQ(rawValue(FileSystemScannerIterationKind::unknowns), 8);
}

TEST(FileSystemScannerItem, ShallowIteratorGivesKindsInOrder) {
    Tree t;
    // Mask 1|2 asks for links and files. They come back in kind order and only from direct
    // children; once exhausted, the iterator stays null.
    FileSystemScannerShallowIterator it(t.r, 1 | 2);
    std::vector<std::string> got;
    while (auto item = it.next()) got.push_back(item->shortcut);
    EXPECT_EQ(got, (std::vector<std::string>{"L1", "F1", "F2"}));
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(FileSystemScannerShallowIterator(nullptr, 15).next(), nullptr);
}

TEST(FileSystemScannerItem, DeepWalkYieldsEveryNodeOfTheRequestedKinds) {
    Tree t;
    using K = FileSystemScannerIterationKind;
    using Names = std::vector<std::string>;
    struct Case {
        std::set<K> kinds;
        Names expected;
    };
    // The walk goes level by level. All of the root's children come first, by kind, then D1's,
    // then E1's. The walked node itself is never yielded, and an empty set of kinds yields
    // nothing.
    const Case cases[] = {
        {{}, {}},
        {{K::files}, {"F1", "F2", "G1", "H1"}},
        {{K::folders}, {"D1", "D2", "E1"}},
        {{K::links, K::files, K::folders, K::unknowns}, {"L1", "F1", "F2", "D1", "D2", "U1", "G1", "E1", "H1"}},
        {{K::links, K::unknowns}, {"L1", "U1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(t.r->iterate(c.kinds)), c.expected) << iterationMask(c.kinds);
    // From a node below the root, only its own sub-tree.
    EXPECT_EQ(walk(t.d1->iterate({K::files, K::folders})), (Names{"G1", "E1", "H1"}));
    EXPECT_EQ(walk(t.h1->iterate({K::files})), Names{});
}

TEST(FileSystemScannerItem, SequenceWorksWithRangeAdaptorsAndRestarts) {
    Tree t;
    auto sequence = t.r->iterate({FileSystemScannerIterationKind::files});
    std::vector<std::int64_t> sizes;
    // take and filter each run the same sequence again, and the full walk afterwards still sees
    // all 4 files, so the sequence restarts every time.
    for (const auto& item : sequence | std::views::take(3)) sizes.push_back(item->size);
    EXPECT_EQ(sizes.size(), 3u);
    auto named = sequence | std::views::filter([](const Ptr& item) { return item->shortcut.view().front() == 'H'; });
    EXPECT_EQ(std::ranges::distance(named), 1);
    EXPECT_EQ(walk(sequence).size(), 4u);

    // A hand-driven iterator yields the same 4 files and then keeps returning null.
    auto iterator = sequence.makeIterator();
    int count = 0;
    while (iterator.next()) ++count;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(iterator.next(), nullptr);
}

TEST(FileSystemScannerItem, ScannedTreeIteratesAndLocates) {
    TestTree tree;
    tree.file("top.txt", 1);
    tree.file("sub/mid.txt", 2);
    tree.file("sub/deep/low.txt", 3);
    // Two threads with a batch size of 1.
    auto scanner = FileSystemScanner::make(2, 1);
    auto root = scanner->scan({tree.root()})[0];
    std::vector<std::string> files;
    for (const auto& item : root->iterate({FileSystemScannerIterationKind::files})) files.push_back(item->path());
    EXPECT_EQ(files, (std::vector<std::string>{tree.path("top.txt"), tree.path("sub/mid.txt"),
                                               tree.path("sub/deep/low.txt")}));
    auto low = root->locate(tree.path("sub/deep/low.txt"));
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->size, 3);
    // A scanned folder's size is the sum of the files below it: mid 2 + low 3 = 5.
    EXPECT_EQ(root->locate(tree.path("sub"))->size, 5);
}
