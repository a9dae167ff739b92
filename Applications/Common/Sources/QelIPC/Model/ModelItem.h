#pragma once
// The root of the cleaning-item model: a name, a size in bytes and an identifier. The size is
// observable under "size", which is how groups follow their children.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Coder.h"
#include "Foundation/Copying.h"
#include "Foundation/KeyValueObserving.h"
#include "Foundation/Values.h"

class ModelItem : public foundation::Object, public foundation::KeyValueObservable, public foundation::Copying {
    QEL_OBJECT_CLASS("ModelItem")
public:
    static std::shared_ptr<ModelItem> initWithName(std::optional<std::string> name, std::uint64_t size,
                                                   std::optional<std::string> identifier);
    ModelItem() = default;

    virtual std::optional<std::string> name() const { return name_; }
    virtual std::optional<std::string> identifier() const { return identifier_; }
    std::uint64_t size() const { return size_.load(); }
    // Observers of "size" hear the old and the new value.
    void setSize(std::uint64_t size);

    foundation::ObjectPtr copyWithZone(void* zone = nullptr) const override;
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    // A new, empty instance of the receiver's class.
    std::shared_ptr<ModelItem> makeSameClass() const;
    // Gives copy this class's fields; subclasses add theirs after calling the parent's.
    virtual void copyFieldsTo(ModelItem& copy) const;
    void decodeModelFields(foundation::Coder& coder);
    void encodeModelFields(foundation::Coder& coder) const;
    // The fields as given to an initializer, whatever the derived values report.
    const std::optional<std::string>& storedName() const { return name_; }
    const std::optional<std::string>& storedIdentifier() const { return identifier_; }
    void setStoredFields(std::optional<std::string> name, std::optional<std::string> identifier) {
        name_ = std::move(name);
        identifier_ = std::move(identifier);
    }
    // size + plus - minus in one step (wrapping), told to observers like setSize.
    void adjustSize(std::uint64_t plus, std::uint64_t minus);
    // Starts the size without telling observers (initializers and decoding).
    void initSize(std::uint64_t size) { size_.store(size); }

private:
    std::optional<std::string> name_;
    std::optional<std::string> identifier_;
    std::atomic<std::uint64_t> size_{0};
};

// A text under the key, read with only texts allowed there, so an archive decodes whatever
// classes its reader allowed at the top; another class there refuses the archive.
inline std::optional<std::string> decodeModelText(foundation::Coder& coder, std::string_view key) {
    auto text = coder.decodeObjectOfClass<foundation::String>(key);
    return text ? std::optional<std::string>(text->value()) : std::nullopt;
}
