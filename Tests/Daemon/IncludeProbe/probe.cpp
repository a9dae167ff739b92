// Compiled, never linked, with the include folders of the daemon's library: the daemon's own
// headers must be found; a header that draws, included after these, must not (Tests/Daemon/CMakeLists.txt).
#include "QelDaemonServer.h"
#include "QelDaemonService.h"
#include "ServerConnectionManager.h"
#include "UninstallQel.h"
#include "MLog.h"
#include "Foundation/FileManager.h"
#include "Security/ThreadIdentity.h"
#include "XPC/Connection.h"

int probe() { return 0; }
