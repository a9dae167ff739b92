/*
 * Declares the memory item: ModelItem's fields plus an installed memory size, carried through
 * copies and archives.
 */
#pragma once
// The memory figure: a size beside the installed memory.

#include "ModelItem.h"

class MemoryItem : public ModelItem {
    QEL_OBJECT_CLASS("MemoryItem")
public:
    static std::shared_ptr<MemoryItem> initWithSize(std::uint64_t size, std::uint64_t installedSize,
                                                    std::optional<std::string> identifier,
                                                    std::optional<std::string> name);
    MemoryItem() = default;

    std::uint64_t installedMemorySize() const { return installedMemorySize_.load(); }
    void setInstalledMemorySize(std::uint64_t size) { installedMemorySize_.store(size); }
    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;

private:
    // Atomic like size_, so a reader on another thread sees a whole value; unlike setSize, a
    // change here tells no observers.
    std::atomic<std::uint64_t> installedMemorySize_{0};
};
