#pragma once
// The catalogue of well-known folders: the product's support folders, the main application's
// bundle, and the system and per-user folders that a cleaning tool looks at.

#include <string>
#include <vector>

#include "Foundation/URL.h"
#include "Foundation/Values.h"

class DirectoryManager {
public:
    DirectoryManager() = delete;

    static const std::string& defaultRootHomeDir();
    static const std::string& defaultUsersDir();
    static const std::string& containersDir();
    static const std::string& logsDir();
    static const std::string& containersCacheDir();
    static const std::string& containersLogDir();
    static const std::string& mailDownloads();
    static const std::string& iPodPhotoCache();

    // A folder URL (trailing slash): appending "log" names a folder inside the support folder.
    static foundation::URLPtr QelLocalApplicationSupport();
    static foundation::URLPtr QelUserApplicationSupport();
    static std::vector<foundation::URLPtr> photoCache(const std::string& userName);
    static std::vector<foundation::URLPtr> trash(const std::string& userName);
    static std::vector<foundation::URLPtr> library();
    static std::vector<foundation::URLPtr> apps(const std::string& userName);
    static std::vector<foundation::URLPtr> system();
    static std::vector<foundation::URLPtr> systemCache();
    static std::vector<foundation::URLPtr> systemLogs();
    static bool isInUserLibrary(const foundation::URL& url);
    static foundation::URLPtr QelApplicationURL();
};

// Byte-buffer operations of the catalogue.
std::string com_qel_hexEncodedString(const foundation::Data& data);
std::shared_ptr<foundation::Data> com_qel_sha256_hash(const foundation::Data& data);
