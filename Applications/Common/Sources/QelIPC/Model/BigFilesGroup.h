/*
 * Declares the big-files group with its lock-guarded scan settings, and the URL-list coding
 * helpers it shares with the duplicates group.
 */
#pragma once
// The big-files category: where to scan, and the filters of size, last access and type.

#include <vector>

#include "FileTypedGroup.h"
#include "Foundation/URL.h"

using QelURLList = std::optional<std::vector<foundation::URLPtr>>;

// A list of URLs under a key: written as an array, read refusing anything but URLs.
void encodeURLList(foundation::Coder& coder, const QelURLList& urls, std::string_view key);
QelURLList decodeURLList(foundation::Coder& coder, std::string_view key);

class BigFilesGroup : public FileTypedGroup {
    QEL_OBJECT_CLASS("BigFilesGroup")
public:
    static std::shared_ptr<BigFilesGroup> initWithName(std::optional<std::string> name, std::uint64_t size,
                                                       const foundation::ObjectPtr& items,
                                                       std::optional<std::string> identifier, QelURLList scanningURLs,
                                                       HistoryPtr scanningHistory, HistoryPtr cleaningHistory);
    BigFilesGroup() = default;

    // Getters return copies made under the lock, so a caller keeps its own list even while another
    // thread sets a new one.
    QelURLList scanningURLs() const;
    void setScanningURLs(QelURLList urls);
    std::uint64_t minFileSizeToScan() const;
    void setMinFileSizeToScan(std::uint64_t size);
    std::shared_ptr<foundation::Date> minLastAccessDate() const;
    void setMinLastAccessDate(std::shared_ptr<foundation::Date> date);

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<BigFilesGroup>(coder); }
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;
    void decodeGroupFields(foundation::Coder& coder) override;

private:
    // Guards the three fields below; each accessor takes it for a single read or write.
    mutable std::mutex fieldsMutex_;
    QelURLList scanningURLs_;
    // Not archived, so a decoded group holds 0 here until it is set.
    std::uint64_t minFileSizeToScan_ = 0;
    // Null until set, and not archived either.
    std::shared_ptr<foundation::Date> minLastAccessDate_;
};
