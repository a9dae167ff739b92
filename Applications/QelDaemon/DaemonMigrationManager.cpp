#include "DaemonMigrationManager.h"

#include "DirectoryManager.h"
#include "Foundation/FileManager.h"
#include "MLog.h"
#include "MacroConstantsProvider.h"

// Removes the socket file a legacy install left in the local application support folder, but only
// when the build's constants ask for legacy handling. A missing file is not an error, and a failed
// removal is only logged.
void DaemonMigrationManager::removeLegacyIfNeeded() {
    if (!MacroConstantsProvider::shouldHandleQelLegacy()) return;
    auto socketFile = DirectoryManager::QelLocalApplicationSupport()->URLByAppendingPathComponent("com.jx.qel.socket");
    auto& fileManager = foundation::FileManager::defaultManager();
    if (!fileManager.fileExistsAtPath(socketFile->path())) return;
    if (auto error = fileManager.removeItemAtURL(*socketFile))
        MLogF("removeLegacyIfNeeded()", "Can't remove socket file: %@", error->localizedDescription());
}
