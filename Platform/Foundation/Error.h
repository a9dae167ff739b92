#pragma once
// Errors as values: domain, code and user info, as the platform carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Foundation/Values.h"

namespace foundation {

// The platform's file-error domain and the codes the product reads.
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kFilePathErrorKey = "NSFilePath";
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";
namespace CocoaError {
inline constexpr std::int64_t FileNoSuchFile = 4;
inline constexpr std::int64_t FileLocking = 255;
inline constexpr std::int64_t FileReadUnknown = 256;
inline constexpr std::int64_t FileReadNoPermission = 257;
inline constexpr std::int64_t FileReadInvalidFileName = 258;
inline constexpr std::int64_t FileReadCorruptFile = 259;
inline constexpr std::int64_t FileReadNoSuchFile = 260;
inline constexpr std::int64_t FileReadInapplicableStringEncoding = 261;
inline constexpr std::int64_t FileReadUnsupportedScheme = 262;
inline constexpr std::int64_t FileReadTooLarge = 263;
inline constexpr std::int64_t FileWriteUnknown = 512;
inline constexpr std::int64_t FileWriteNoPermission = 513;
inline constexpr std::int64_t FileWriteInvalidFileName = 514;
inline constexpr std::int64_t FileWriteFileExists = 516;
inline constexpr std::int64_t FileWriteOutOfSpace = 640;
inline constexpr std::int64_t FileWriteVolumeReadOnly = 642;
inline constexpr std::int64_t PropertyListReadCorrupt = 3840;
inline constexpr std::int64_t PropertyListReadUnknownVersion = 3841;
inline constexpr std::int64_t PropertyListWriteInvalid = 3852;
inline constexpr std::int64_t CoderReadCorrupt = 4864;
inline constexpr std::int64_t CoderValueNotFound = 4865;
inline constexpr std::int64_t CoderInvalidValue = 4866;
}  // namespace CocoaError

class Error : public Object {
    QEL_OBJECT_CLASS("NSError")
public:
    Error() = default;
    Error(std::string domain, std::int64_t code, std::shared_ptr<Dictionary> userInfo = nullptr)
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}
    static std::shared_ptr<Error> make(std::string domain, std::int64_t code,
                                       std::shared_ptr<Dictionary> userInfo = nullptr) {
        return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
    }
    // A file-system failure (errno) mapped onto the platform's file-error domain and code,
    // with the path and a localized description in the user info.
    static std::shared_ptr<Error> fileError(int posixErrno, const std::string& path, bool writing);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const std::shared_ptr<Dictionary>& userInfo() const { return userInfo_; }

    // The user info's description when it has one; else the platform's default sentence.
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<localized description>\"" (+ UserInfo when present).
    std::string description() const override;
    bool isEqual(const Object& other) const override;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    std::shared_ptr<Dictionary> userInfo_;
};

using ErrorPtr = std::shared_ptr<Error>;

// A value or an error; no exception crosses a component boundary. Never dropped unread: a
// caller handles the error or logs it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(ErrorPtr error) : v_(std::move(error)) {}
    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(v_); }
    const T& value() const { return std::get<T>(v_); }
    T* operator->() { return &value(); }
    const ErrorPtr& error() const { return std::get<ErrorPtr>(v_); }

private:
    std::variant<T, ErrorPtr> v_;
};

}  // namespace foundation
