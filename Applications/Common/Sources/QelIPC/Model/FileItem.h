#pragma once
// A file found by a scan. Name, identifier, path and extension derive from its URL; equality
// and hash go by path.

#include <mutex>

#include "Foundation/URL.h"
#include "ModelItem.h"

class FileItem : public ModelItem {
    QEL_OBJECT_CLASS("FileItem")
public:
    static std::shared_ptr<FileItem> initWithURL(foundation::URLPtr url, std::uint64_t size,
                                                 std::shared_ptr<foundation::Date> lastOpenDate,
                                                 std::optional<std::string> identifier);
    FileItem() = default;

    virtual foundation::URLPtr url() const { return url_; }
    const std::shared_ptr<foundation::Date>& lastOpenDate() const { return lastOpenDate_; }
    std::optional<std::string> path() const;
    std::optional<std::string> fileExtension() const;
    std::optional<std::string> name() const override;
    // The path percent-encoded for a URL path; the identifier given at creation is not shown.
    std::optional<std::string> identifier() const override;

    // Reads the file's size again; 0 when its attributes cannot be read.
    void updateSize();
    // SHA-256 of the file's contents, read once; after a read failure the next call tries again.
    std::shared_ptr<foundation::Data> fileDataHash() const;

    bool isEqual(const foundation::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void setUpFile(foundation::URLPtr url, std::uint64_t size, std::shared_ptr<foundation::Date> lastOpenDate,
                   std::optional<std::string> identifier);
    void copyFieldsTo(ModelItem& copy) const override;
    void decodeFileFields(foundation::Coder& coder);
    void encodeFileFields(foundation::Coder& coder) const;
    std::string fileDescription() const;

private:
    foundation::URLPtr url_;
    std::shared_ptr<foundation::Date> lastOpenDate_;
    mutable std::mutex hashMutex_;
    mutable std::shared_ptr<foundation::Data> fileDataHash_;
};
