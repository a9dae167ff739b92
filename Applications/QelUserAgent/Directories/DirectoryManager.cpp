/*
 * Answers where the folders that a cleaning pass looks at live. The name constants are
 * function-local statics built once. The list methods ask the file manager for a search-path
 * directory in the local, system or user domain; the per-user ones go through usersDomainMaskFor
 * for a named user. supportFolder builds the product's support folders from Application Support
 * plus the common prefix. Two free helpers turn bytes into lowercase hex and into a SHA-256
 * digest.
 */
#include "DirectoryManager.h"

#include <cstdio>

#include "Foundation/FileManager.h"
#include "Foundation/ProcessInfo.h"
#include "MacroConstantsProvider.h"
#include "NSData+Additions.h"
#include "NSFileManager+Additions.h"

using foundation::FileManager;
using foundation::LocalDomainMask;
using foundation::SearchPathDirectory;
using foundation::SystemDomainMask;
using foundation::URL;
using foundation::URLPtr;
using foundation::UserDomainMask;

namespace {

const std::vector<std::string>& kSystemLogsDirectories() {
    // Plain paths; systemLogs turns them into file URLs, in this order.
    static const std::vector<std::string> dirs = {"/var/log", "/Library/logs"};
    return dirs;
}

// For the user domain the fallback is prefixed with the home folder; for any other domain it is
// "/Library/Application Support" from the root.
URLPtr supportFolder(foundation::SearchPathDomainMask domain) {
    auto urls =
        FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory, domain);
    // The platform always answers for Application Support; the fallback only keeps this total.
    URLPtr base = !urls.empty()
                      ? urls.front()
                      : URL::fileURLWithPath(
                            (domain == UserDomainMask ? foundation::ProcessInfo::homeDirectory() : std::string()) +
                                "/Library/Application Support",
                            true);
    // The true flag marks a folder, which gives the trailing slash the header relies on.
    return base->URLByAppendingPathComponent(MacroConstantsProvider::commonUniquePrefix(), true);
}

}  // namespace

const std::string& DirectoryManager::defaultRootHomeDir() {
    // A URL string, unlike the path fragments below.
    static const std::string v = "file:///var/root";
    return v;
}
const std::string& DirectoryManager::defaultUsersDir() {
    static const std::string v = "file:///Users";
    return v;
}
const std::string& DirectoryManager::containersDir() {
    static const std::string v = "Containers";
    return v;
}
const std::string& DirectoryManager::logsDir() {
    static const std::string v = "Logs";
    return v;
}
const std::string& DirectoryManager::containersCacheDir() {
    // Slashes at both ends, whereas containersDir and logsDir are bare names.
    static const std::string v = "/Data/Library/Caches/";
    return v;
}
const std::string& DirectoryManager::containersLogDir() {
    static const std::string v = "/Data/Library/Logs/";
    return v;
}
const std::string& DirectoryManager::mailDownloads() {
    static const std::string v = "/Mail Downloads";
    return v;
}
const std::string& DirectoryManager::iPodPhotoCache() {
    // The leading slash is stripped by photoCache before appending.
    static const std::string v = "/iPod Photo Cache";
    return v;
}

URLPtr DirectoryManager::QelLocalApplicationSupport() { return supportFolder(LocalDomainMask); }

URLPtr DirectoryManager::QelUserApplicationSupport() { return supportFolder(UserDomainMask); }

std::vector<URLPtr> DirectoryManager::photoCache(const std::string& userName) {
    std::vector<URLPtr> result;
    for (const auto& url : NSFileManagerAdditions::usersDomainMaskFor(SearchPathDirectory::PicturesDirectory,
                                                                      FileManager::defaultManager(), userName)) {
        // Example: ".../Pictures" becomes ".../Pictures/iPod Photo Cache", giving one URL per
        // Pictures folder found for the user.
        result.push_back(url->URLByAppendingPathComponent(iPodPhotoCache().substr(1)));
    }
    return result;
}

std::vector<URLPtr> DirectoryManager::trash(const std::string& userName) {
    return NSFileManagerAdditions::usersDomainMaskFor(SearchPathDirectory::TrashDirectory,
                                                      FileManager::defaultManager(), userName);
}

std::vector<URLPtr> DirectoryManager::library() {
    return FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::LibraryDirectory, LocalDomainMask);
}

std::vector<URLPtr> DirectoryManager::apps(const std::string& userName) {
    // Local applications come first, then the user's; duplicates are not removed.
    auto result =
        FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::AllApplicationsDirectory, LocalDomainMask);
    for (const auto& url : NSFileManagerAdditions::usersDomainMaskFor(SearchPathDirectory::AllApplicationsDirectory,
                                                                      FileManager::defaultManager(), userName)) {
        result.push_back(url);
    }
    return result;
}

std::vector<URLPtr> DirectoryManager::system() {
    return FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::LibraryDirectory, SystemDomainMask);
}

std::vector<URLPtr> DirectoryManager::systemCache() {
    return FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::CachesDirectory, LocalDomainMask);
}

std::vector<URLPtr> DirectoryManager::systemLogs() {
    std::vector<URLPtr> result;
    // One URL per entry, in the listed order.
    for (const auto& path : kSystemLogsDirectories()) result.push_back(URL::fileURLWithPath(path));
    return result;
}

bool DirectoryManager::isInUserLibrary(const URL& url) {
    auto components = url.pathComponents();
    // The components of "/Users/u/Library/Prefs" are "/", "Users", "u", "Library" and "Prefs", and
    // the fourth is checked. The first two components are not tested, and "/Users/u/Library"
    // itself also counts.
    return components.size() > 3 && components[3] == "Library";
}

URLPtr DirectoryManager::QelApplicationURL() {
    return URL::fileURLWithPath(MacroConstantsProvider::mainBundleLocation());
}

std::string com_qel_hexEncodedString(const foundation::Data& data) {
    std::string text;
    // Two hex digits per byte, so the result is exactly twice the data's length; empty data gives
    // "".
    text.reserve(data.length() * 2);
    char pair[3];
    for (auto byte : data.bytes()) {
        // Three bytes hold two digits and the NUL; 0x0a gives "0a", and 0xff gives "ff".
        std::snprintf(pair, sizeof pair, "%02hhx", byte);
        text += pair;
    }
    return text;
}

std::shared_ptr<foundation::Data> com_qel_sha256_hash(const foundation::Data& data) {
    // Delegates to NSDataAdditions; the digest comes back as a new Data.
    return NSDataAdditions::sha256(data);
}
