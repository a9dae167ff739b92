/*
 * Builds file-system errors and renders any error as text. fileError maps an errno, together with
 * whether the operation was writing, onto a code in the platform's file-error domain and picks a
 * sentence by that code. It then stores the path, the sentence and a POSIX-domain error carrying
 * the raw errno in the user info. localizedDescription reads that sentence back, description wraps
 * it with domain and code, and isEqual compares domain, code and user info.
 */
#include "Foundation/Error.h"

#include <cerrno>
#include <cstring>

namespace foundation {

QEL_REGISTER_CLASS(Error, "NSObject");

std::shared_ptr<Error> Error::fileError(int e, const std::string& path, bool writing) {
    std::int64_t code;
    switch (e) {
        case ENOENT:
        // A non-folder in the middle of the path counts as a missing file too; `writing` only
        // picks between the write and read flavour of each code.
        case ENOTDIR: code = writing ? CocoaError::FileNoSuchFile : CocoaError::FileReadNoSuchFile; break;
        case EACCES:
        case EPERM: code = writing ? CocoaError::FileWriteNoPermission : CocoaError::FileReadNoPermission; break;
        // These errnos map to one fixed code whatever `writing` says.
        case EEXIST: code = CocoaError::FileWriteFileExists; break;
        case ENOSPC:
        case EDQUOT: code = CocoaError::FileWriteOutOfSpace; break;
        case EROFS: code = CocoaError::FileWriteVolumeReadOnly; break;
        case ENAMETOOLONG:
            code = writing ? CocoaError::FileWriteInvalidFileName : CocoaError::FileReadInvalidFileName;
            break;
        case EFBIG: code = CocoaError::FileReadTooLarge; break;
        // Unlisted errnos, EISDIR among them, become the generic read or write code.
        default: code = writing ? CocoaError::FileWriteUnknown : CocoaError::FileReadUnknown; break;
    }
    std::string name = path;
    // Only the last component goes into the sentence: "/a/b.txt" gives "b.txt", while "/a/" keeps
    // its whole text because slash + 1 is not below its size.
    if (auto slash = name.find_last_of('/'); slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    std::string text;
    switch (code) {
        case CocoaError::FileNoSuchFile:
        case CocoaError::FileReadNoSuchFile:
            text = "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file.";
            break;
        case CocoaError::FileWriteNoPermission:
        case CocoaError::FileReadNoPermission:
            text = "You don\u2019t have permission to access \u201c" + name + "\u201d.";
            break;
        case CocoaError::FileWriteFileExists:
            text = "The file \u201c" + name +
                   "\u201d couldn\u2019t be saved because a file with the same name already exists.";
            break;
        // Every other code, out-of-space and read-only included, shows the strerror text of the
        // original errno.
        default: text = "The operation couldn\u2019t be completed. (" + std::string(std::strerror(e)) + ")"; break;
    }
    auto info = MutableDictionary::make();
    info->setObject(String::make(path), std::string(kFilePathErrorKey));
    info->setObject(String::make(text), std::string(kLocalizedDescriptionKey));
    // The raw errno stays reachable for callers that test POSIX codes rather than the mapped one.
    auto underlying = Error::make(std::string(kPOSIXErrorDomain), e);
    info->setObject(underlying, std::string(kUnderlyingErrorKey));
    return make(std::string(kCocoaErrorDomain), code, info);
}

std::string Error::localizedDescription() const {
    // Only a string stored under the localized-description key is used; anything else falls
    // through to the default.
    if (userInfo_)
        if (auto d = stringValue(userInfo_->objectForKey(std::string(kLocalizedDescriptionKey)))) return *d;
    // For example "The operation couldn’t be completed. (NSCocoaErrorDomain error 260.)".
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string s =
        "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    // An empty user info adds nothing to the text.
    if (userInfo_ && userInfo_->count()) s += " UserInfo=" + userInfo_->description();
    return s;
}

bool Error::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Error*>(&other);
    return o && o->domain_ == domain_ && o->code_ == code_ &&
           foundation::isEqual(std::static_pointer_cast<Object>(o->userInfo_),
                               std::static_pointer_cast<Object>(userInfo_));
}

}  // namespace foundation
