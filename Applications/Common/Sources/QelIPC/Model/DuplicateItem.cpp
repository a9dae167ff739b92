/*
 * Keeps a cluster of same-content files in an ordered set and fills in its name, digest and
 * identifier lazily. Each is cached under one mutex after the first call that can derive it. The
 * identifier is built from the digest, and the digest from one member's file contents, so
 * identifier() may read a file. Only the stored digest is archived, so the name and identifier
 * text are derived again after decoding; copies keep all three.
 */
#include "DuplicateItem.h"

#include "DirectoryManager.h"
#include "FileItem.h"
#include "Foundation/OrderedSet.h"

using namespace foundation;

QEL_REGISTER_CLASS(DuplicateItem, "ItemGroup");

std::shared_ptr<DuplicateItem> DuplicateItem::initWithName(std::optional<std::string> name, std::uint64_t size,
                                                           const ObjectPtr& items,
                                                           std::optional<std::string> identifier,
                                                           HistoryPtr scanningHistory, HistoryPtr cleaningHistory,
                                                           std::shared_ptr<Data> storedHash) {
    auto item = makeGroup<DuplicateItem>(std::move(name), size, items, std::move(identifier),
                                         std::move(scanningHistory), std::move(cleaningHistory));
    item->setStoredHash(std::move(storedHash));
    return item;
}

// A cluster with a single member is not a duplicate: a count of 1 gives false.
bool DuplicateItem::isValid() const { return count() > 1; }

std::optional<std::string> DuplicateItem::duplicateName() const {
    std::lock_guard lock(fieldsMutex_);
    return duplicateName_;
}

void DuplicateItem::setDuplicateName(std::optional<std::string> name) {
    std::lock_guard lock(fieldsMutex_);
    duplicateName_ = std::move(name);
}

std::optional<std::string> DuplicateItem::hashDescription() const {
    std::lock_guard lock(fieldsMutex_);
    return hashDescription_;
}

void DuplicateItem::setHashDescription(std::optional<std::string> text) {
    std::lock_guard lock(fieldsMutex_);
    hashDescription_ = std::move(text);
}

std::shared_ptr<Data> DuplicateItem::storedHash() const {
    std::lock_guard lock(fieldsMutex_);
    return storedHash_;
}

void DuplicateItem::setStoredHash(std::shared_ptr<Data> hash) {
    std::lock_guard lock(fieldsMutex_);
    storedHash_ = std::move(hash);
}

std::shared_ptr<Data> DuplicateItem::fileDataHash() const {
    auto member = anyItem();
    // The empty check comes first, so an empty cluster yields null even when a digest was stored.
    if (!member) return nullptr;
    if (auto stored = storedHash()) return stored;
    // A member that is not a FileItem gives no digest, and nothing is cached, so the next call
    // tries again.
    auto file = std::dynamic_pointer_cast<FileItem>(member);
    auto digest = file ? file->fileDataHash() : nullptr;
    // The lock is dropped while the file is read; if another thread stored a digest meanwhile,
    // that one is kept and returned.
    std::lock_guard lock(fieldsMutex_);
    if (!storedHash_) storedHash_ = digest;
    return storedHash_;
}

std::optional<std::string> DuplicateItem::name() const {
    if (auto stored = duplicateName()) return stored;
    auto member = std::dynamic_pointer_cast<ModelItem>(anyItem());
    auto memberName = member ? member->name() : std::nullopt;
    std::lock_guard lock(fieldsMutex_);
    // With no member the name stays unset, so a later call, made after members arrive, can still
    // fill it.
    if (!duplicateName_) duplicateName_ = memberName;
    return duplicateName_;
}

std::optional<std::string> DuplicateItem::identifier() const {
    if (auto stored = hashDescription()) return stored;
    auto digest = fileDataHash();
    if (!digest) return std::nullopt;
    std::string hex = com_qel_hexEncodedString(*digest);
    std::string text = "<";
    // A 32-byte digest gives 64 hex digits, so eight groups joined by seven dashes; a length that
    // is not a multiple of eight leaves a shorter last group.
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        if (i) text += "-";
        text += hex.substr(i, 8);
    }
    text += ">";
    std::lock_guard lock(fieldsMutex_);
    if (!hashDescription_) hashDescription_ = text;
    return hashDescription_;
}

// Copies keep the cluster's own fields, which the group's copy would drop.
void DuplicateItem::copyFieldsTo(ModelItem& copy) const {
    ItemGroup::copyFieldsTo(copy);
    auto& item = dynamic_cast<DuplicateItem&>(copy);
    item.setStoredHash(storedHash());
    item.setDuplicateName(duplicateName());
    item.setHashDescription(hashDescription());
}

void DuplicateItem::decodeGroupFields(Coder& coder) {
    ItemGroup::decodeGroupFields(coder);
    setStoredHash(coder.decodeObjectOfClass<Data>("storedHash"));
}

void DuplicateItem::encodeWithCoder(Coder& coder) const {
    encodeGroupFields(coder);
    coder.encodeObject(storedHash(), "storedHash");
}
