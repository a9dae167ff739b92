/*
 * Models one scanned file around its URL. Name, extension, path and identifier are derived from
 * the URL on each call, while size and a content digest come from the file system. initWithURL
 * fills the fields through setUpFile and initWithCoder through decodeFileFields, and subclasses
 * reuse both. The digest is cached under its own mutex and is neither archived nor copied.
 */
#include "FileItem.h"

#include "Foundation/FileManager.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/SystemLog.h"
#include "NSCoder+IntegerAdditions.h"
#include "NSData+Additions.h"

using namespace foundation;

QEL_REGISTER_CLASS(FileItem, "ModelItem");

std::shared_ptr<FileItem> FileItem::initWithURL(URLPtr url, std::uint64_t size, std::shared_ptr<Date> lastOpenDate,
                                                std::optional<std::string> identifier) {
    auto item = std::make_shared<FileItem>();
    item->setUpFile(std::move(url), size, std::move(lastOpenDate), std::move(identifier));
    return item;
}

void FileItem::setUpFile(URLPtr url, std::uint64_t size, std::shared_ptr<Date> lastOpenDate,
                         std::optional<std::string> identifier) {
    url_ = std::move(url);
    lastOpenDate_ = std::move(lastOpenDate);
    setStoredFields(std::nullopt, std::move(identifier));
    initSize(size);
    NSLog("FileItem init: URL %@ last open %@", url_, lastOpenDate_);
}

std::optional<std::string> FileItem::path() const {
    auto u = url();
    if (!u) return std::nullopt;
    return u->path();
}

std::optional<std::string> FileItem::fileExtension() const {
    auto u = url();
    if (!u) return std::nullopt;
    return u->pathExtension();
}

std::optional<std::string> FileItem::name() const {
    auto u = url();
    if (!u) return std::nullopt;
    auto stem = u->URLByDeletingPathExtension();
    // For "/a/report.pdf" the stem is "/a/report", so the name is "report"; if no stem URL is
    // made, the full last component is used.
    return stem ? stem->lastPathComponent() : u->lastPathComponent();
}

std::optional<std::string> FileItem::identifier() const {
    auto p = path();
    if (!p) return std::nullopt;
    // For "/a/my file" this gives "/a/my%20file"; slashes stay, as they are allowed in paths.
    return percentEncode(*p, URLCharacterSet::PathAllowed);
}

void FileItem::updateSize() {
    // With no URL the size is also set to 0.
    std::uint64_t size = 0;
    if (auto p = path())
        if (auto read = FileManager::defaultManager().fileSizeAtPath(*p); read.ok()) size = read.value();
    setSize(size);
}

std::shared_ptr<Data> FileItem::fileDataHash() const {
    // The lock is held across the file read, so concurrent callers wait for one digest instead of
    // each reading the file.
    std::lock_guard lock(hashMutex_);
    if (fileDataHash_) return fileDataHash_;
    auto p = path();
    if (!p) return nullptr;
    auto contents = FileManager::defaultManager().contentsAtPath(*p);
    if (!contents) return nullptr;
    fileDataHash_ = Data::make(NSDataAdditions::sha256(*contents));
    return fileDataHash_;
}

bool FileItem::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto* file = dynamic_cast<const FileItem*>(&other);
    // Both checks must pass: other must be a FileItem object and also report the FileItem class.
    // Then the paths are compared, and two items without a path are never equal.
    if (!file || !other.isKindOfClass(kClassName)) return false;
    auto mine = path();
    return mine && *mine == file->path();
}

std::size_t FileItem::hash() const {
    auto p = path();
    // Items without a path all hash to 0; equal paths give equal hashes, matching isEqual.
    return p ? std::hash<std::string>{}(*p) : 0;
}

std::string FileItem::fileDescription() const {
    std::string text = format("<%@: %p> url: %@, identifier %@.", std::string(className()),
                              static_cast<const void*>(this), url(), identifier());
    if (lastOpenDate_) text += format(" LastOpen: %@.", lastOpenDate_);
    return text;
}

std::string FileItem::description() const { return fileDescription(); }

void FileItem::copyFieldsTo(ModelItem& copy) const {
    ModelItem::copyFieldsTo(copy);
    // The cached digest is not carried over, so the copy reads its file again on its first
    // request.
    auto& file = dynamic_cast<FileItem&>(copy);
    file.url_ = url_;  // URLs and dates are immutable values; sharing them is copying them
    file.lastOpenDate_ = lastOpenDate_;
}

void FileItem::decodeFileFields(Coder& coder) {
    url_ = coder.decodeObjectOfClass<URL>("url");
    auto identifier = decodeModelText(coder, "identifier");
    initSize(decodeUInt64ForKey(coder, "size"));
    lastOpenDate_ = coder.decodeObjectOfClass<Date>("lastOpened");
    setStoredFields(std::nullopt, std::move(identifier));
}

void FileItem::encodeFileFields(Coder& coder) const {
    coder.encodeObject(url_, "url");
    // The identifier written is the one derived from the path, so after decoding the stored
    // identifier is that text, not the one given at creation.
    coder.encodeString(identifier(), "identifier");
    encodeUInt64(coder, size(), "size");
    coder.encodeObject(lastOpenDate_, "lastOpened");
}

ObjectPtr FileItem::initWithCoder(Coder& coder) {
    auto item = std::make_shared<FileItem>();
    item->decodeFileFields(coder);
    // A failure in any field decode discards the whole item.
    return coder.failed() ? nullptr : item;
}

void FileItem::encodeWithCoder(Coder& coder) const { encodeFileFields(coder); }
