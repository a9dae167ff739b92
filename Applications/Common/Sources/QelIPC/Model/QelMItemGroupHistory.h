#pragma once
// The history of a group's scans or cleanings: the size at the last update, a running total
// and the date of that update.

#include <cstdint>
#include <memory>
#include <mutex>

#include "Foundation/Coder.h"
#include "Foundation/Copying.h"
#include "Foundation/Values.h"

class QelMItemGroupHistory : public foundation::Object, public foundation::Copying {
    QEL_OBJECT_CLASS("QelMItemGroupHistory")
public:
    static std::shared_ptr<QelMItemGroupHistory> initWithSize(std::uint64_t size, std::uint64_t total,
                                                              std::shared_ptr<foundation::Date> lastDate);
    QelMItemGroupHistory() = default;

    std::shared_ptr<foundation::Date> lastDate() const;
    std::uint64_t size() const;
    std::uint64_t total() const;
    // The total drops the old size and takes the new one (wrapping); the date becomes now.
    void updateWithNewSize(std::uint64_t newSize);

    foundation::ObjectPtr copyWithZone(void* zone = nullptr) const override;
    bool isEqual(const foundation::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<foundation::Date> lastDate_;
    std::uint64_t size_ = 0;
    std::uint64_t total_ = 0;
};
