// The model's diagnostic texts: descriptions and what goes to the system log.
#include <gtest/gtest.h>

#include <regex>

#include "ApplicationItem.h"
#include "BigFileItem.h"
#include "DuplicatesGroup.h"
#include "ExtensionItem.h"
#include "FileItem.h"
#include "ItemGroup.h"
#include "MemoryItem.h"
#include "QelMItemGroupHistory.h"
#include "TypedFileItem.h"

using namespace foundation;

namespace {

// The false argument marks a plain file, so the URL has no trailing slash; the application case
// passes true and its URL ends in "/".
URLPtr fileURL(const std::string& path) { return URL::fileURLWithPath(path, false); }

// Addresses are whatever they are.
std::string withoutAddresses(const std::string& text) {
    // Every run of lowercase hex after 0x becomes one token. This lets descriptions and log lines
    // from different runs compare equal.
    return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "0xADDR");
}

// The messages of the system-log entries written while run() runs, without their time and process heads.
template <class F>
std::vector<std::string> systemLog(F run) {
    ::testing::internal::CaptureStderr();
    // Only what run() writes while the capture is on is collected, so objects that should not add
    // entries are built outside it.
    run();
    std::string captured = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> messages;
    // The head is date, time with milliseconds, process name, then [pid:tid] and a space. Lines
    // without it, such as continuations or the framework's own output, are dropped.
    std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[]*\[\d+:\d+\] )");
    std::size_t start = 0;
    while (start < captured.size()) {
        std::size_t end = captured.find('\n', start);
        // A last line with no newline is still taken; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = captured.size();
        std::string line = captured.substr(start, end - start);
        std::smatch m;
        // Only the text after the head is kept, with its addresses masked.
        if (std::regex_search(line, m, head)) messages.push_back(withoutAddresses(m.suffix().str()));
        start = end + 1;
    }
    return messages;
}

// The name doubles as the identifier.
std::shared_ptr<ModelItem> item(const std::string& name, std::uint64_t size) {
    return ModelItem::initWithName(name, size, name);
}

// Dates print counted in seconds from 2001-01-01 UTC: Date(0.0) prints as 00:00:00 on that day and
// Date(7.0) prints as 00:00:07.
TEST(ModelDiagnostics, DescriptionTexts) {
    auto epoch = std::make_shared<Date>(0.0);
    auto history = QelMItemGroupHistory::initWithSize(4, 9, std::make_shared<Date>(7.0));
    struct Case {
        const char* what;
        ObjectPtr object;
        const char* text;
    };
    // The texts are matched exactly, spacing included. Spaces in paths appear as %20, an absent
    // name or collection prints as (null), and the last FileItem argument does not appear.
    const Case cases[] = {
        {"file item", FileItem::initWithURL(fileURL("/tmp/a b.txt"), 3, nullptr, "ignored"),
         "<FileItem: 0xADDR> url: file:///tmp/a%20b.txt, identifier /tmp/a%20b.txt."},
        {"file item with a last-open date", FileItem::initWithURL(fileURL("/tmp/a.txt"), 3, epoch, std::nullopt),
         "<FileItem: 0xADDR> url: file:///tmp/a.txt, identifier /tmp/a.txt. LastOpen: 2001-01-01 00:00:00 +0000."},
        {"typed file item", TypedFileItem::initWithURL(fileURL("/tmp/t.doc"), 3, nullptr, std::nullopt, 7),
         "<TypedFileItem: 0xADDR> url: file:///tmp/t.doc, identifier /tmp/t.doc. FileType 7."},
        {"big file item", BigFileItem::initWithURL(fileURL("/tmp/b.iso"), 1073741825, nullptr, std::nullopt, 2),
         "<BigFileItem: 0xADDR> url: file:///tmp/b.iso, identifier /tmp/b.iso. FileType 2. FileSizeCategory 0."},
        {"extension item", ExtensionItem::initWithURL(fileURL("/nonexistent/ext.crx"), "Ext", 12, "id", nullptr),
         "<ExtensionItem: 0xADDR> url: file:///nonexistent/ext.crx, identifier /nonexistent/ext.crx. "
         "URL: file:///nonexistent/ext.crx."},
        {"memory item", MemoryItem::initWithSize(4, 8, "mem", "RAM"),
         "<MemoryItem: 0xADDR>Name: RAM. Identifier mem, size 4, installed memory size 8."},
        {"memory item without a name", MemoryItem::initWithSize(4, 8, "mem", std::nullopt),
         "<MemoryItem: 0xADDR> Identifier mem, size 4, installed memory size 8."},
        {"group",
         ItemGroup::initWithName("User Caches", 2, MutableArray::make({item("a", 2)}), std::nullopt, nullptr, nullptr),
         "<ItemGroup: 0xADDR> Name: User Caches. Random item name: a. Number of items 1, size 2, identifier "
         "User%20Caches."},
        {"empty group without a name",
         ItemGroup::initWithName(std::nullopt, 0, nullptr, std::nullopt, nullptr, nullptr),
         "<ItemGroup: 0xADDR> Number of items 0, size 0, identifier (null)."},
        {"duplicates group", ItemGroup::makeGroup<DuplicatesGroup>("Dups", 0, nullptr, std::nullopt, nullptr, nullptr),
         "<DuplicatesGroup: 0xADDR> Name: Dups. Number of items 0, size 0, identifier Dups. ScanningURLs: (null)."},
        {"application item",
         ApplicationItem::initWithURL(URL::fileURLWithPath("/nonexistent/No Such.app", true), 0, nullptr, std::nullopt,
                                      nullptr, nullptr, nullptr),
         "<ApplicationItem: 0xADDR> Name: No Such. Number of items 0, size 0, identifier /nonexistent/No%20Such.app. "
         "URL: file:///nonexistent/No%20Such.app/."},
        {"history", history, "<QelMItemGroupHistory 0xADDR> size: 4, totalSize: 9, date: 2001-01-01 00:00:07 +0000"},
        {"history without a date", QelMItemGroupHistory::initWithSize(0, 0, nullptr),
         "<QelMItemGroupHistory 0xADDR> size: 0, totalSize: 0, date: (null)"},
    };
    // The comparison is made after masking; c.what labels the failing case.
    for (const auto& c : cases) EXPECT_EQ(withoutAddresses(c.object->description()), c.text) << c.what;
}

// The texts that initialisation and equality checks send to the system log.
TEST(ModelDiagnostics, SystemLogTexts) {
    EXPECT_EQ(
        systemLog([] { FileItem::initWithURL(fileURL("/tmp/a.txt"), 1, std::make_shared<Date>(0.0), std::nullopt); }),
        (std::vector<std::string>{"FileItem init: URL file:///tmp/a.txt last open 2001-01-01 00:00:00 +0000"}));
    // A missing last-open date is logged as (null).
    EXPECT_EQ(systemLog([] { FileItem::initWithURL(fileURL("/tmp/a.txt"), 1, nullptr, std::nullopt); }),
              (std::vector<std::string>{"FileItem init: URL file:///tmp/a.txt last open (null)"}));

    // Built before the capture so that only what isEqual writes is collected.
    auto a = QelMItemGroupHistory::initWithSize(1, 2, nullptr);
    auto b = QelMItemGroupHistory::initWithSize(3, 4, nullptr);
    // isEqual logs the receiver first, then the object it is compared with, each in a format other
    // than description().
    EXPECT_EQ(systemLog([&] { a->isEqual(*b); }),
              (std::vector<std::string>{
                  "self: <QelMItemGroupHistory 0xADDR> size: 1, totalSize: 2, date: (null)",
                  "compare obeject: <QelMItemGroupHistory 0xADDR> size: 3, totalSize: 4, date: (null)"}));

    // As above, the groups are made outside the capture; their log line shows identifier, size,
    // name and items.
    auto g = ItemGroup::initWithName("g", 0, nullptr, std::nullopt, nullptr, nullptr);
    auto h = ItemGroup::initWithName("h", 0, nullptr, std::nullopt, nullptr, nullptr);
    EXPECT_EQ(
        systemLog([&] { g->isEqual(*h); }),
        (std::vector<std::string>{"self: <ItemGroup 0xADDR> identifier: g, size: 0, name: g items: (null)",
                                  "compare object: <ItemGroup 0xADDR> identifier: h, size: 0, name: h items: (null)"}));
}

}  // namespace
