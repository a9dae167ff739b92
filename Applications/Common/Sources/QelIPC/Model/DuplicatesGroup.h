/*
 * Declares the duplicates group: a plain ItemGroup, not a big-files group, that includes
 * BigFilesGroup.h for the URL-list type and its coding helpers. Its item list starts as a new
 * mutable array.
 */
#pragma once
// The duplicates category: where to scan and what to leave out.

#include "BigFilesGroup.h"

class DuplicatesGroup : public ItemGroup {
    QEL_OBJECT_CLASS("DuplicatesGroup")
public:
    DuplicatesGroup() = default;
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableArray::make(); }

    QelURLList scanningURLs() const;
    void setScanningURLs(QelURLList urls);
    std::optional<std::vector<std::string>> ignorePathFragments() const;
    void setIgnorePathFragments(std::optional<std::vector<std::string>> fragments);
    QelURLList ignoreURLs() const;
    void setIgnoreURLs(QelURLList urls);

    std::string description() const override;
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<DuplicatesGroup>(coder); }
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;
    void decodeGroupFields(foundation::Coder& coder) override;

private:
    // Guards the three lists; the getters hand out copies taken under it.
    mutable std::mutex fieldsMutex_;
    QelURLList scanningURLs_;
    // Absent and empty stay distinct: nullopt means no fragments were set.
    std::optional<std::vector<std::string>> ignorePathFragments_;
    QelURLList ignoreURLs_;
};
