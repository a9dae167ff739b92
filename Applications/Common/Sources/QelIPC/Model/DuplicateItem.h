#pragma once
// A cluster of files with the same contents. Its name, digest and identifier come from its
// members on first use.

#include "Foundation/OrderedSet.h"
#include "ItemGroup.h"

class DuplicateItem : public ItemGroup {
    QEL_OBJECT_CLASS("DuplicateItem")
public:
    static std::shared_ptr<DuplicateItem> initWithName(std::optional<std::string> name, std::uint64_t size,
                                                       const foundation::ObjectPtr& items,
                                                       std::optional<std::string> identifier,
                                                       HistoryPtr scanningHistory, HistoryPtr cleaningHistory,
                                                       std::shared_ptr<foundation::Data> storedHash);
    DuplicateItem() = default;
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableOrderedSet::make(); }

    // True when the cluster holds more than one item, whatever was set.
    bool isValid() const;
    void setIsValid(bool) {}
    std::optional<std::string> duplicateName() const;
    void setDuplicateName(std::optional<std::string> name);
    std::optional<std::string> hashDescription() const;
    void setHashDescription(std::optional<std::string> text);
    std::shared_ptr<foundation::Data> storedHash() const;
    void setStoredHash(std::shared_ptr<foundation::Data> hash);

    // None for an empty cluster; otherwise the stored digest, taken from one member on first use.
    std::shared_ptr<foundation::Data> fileDataHash() const;
    std::optional<std::string> name() const override;
    // "<xxxxxxxx-xxxxxxxx-...>": the digest in lowercase hexadecimal, eight digits a group.
    std::optional<std::string> identifier() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<DuplicateItem>(coder); }
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;
    void decodeGroupFields(foundation::Coder& coder) override;

private:
    mutable std::mutex fieldsMutex_;
    mutable std::optional<std::string> duplicateName_;
    mutable std::optional<std::string> hashDescription_;
    mutable std::shared_ptr<foundation::Data> storedHash_;
};
