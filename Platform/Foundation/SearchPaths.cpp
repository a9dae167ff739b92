// The platform's search-path table: folder names per kind and domain. The user domain lies in
// the home folder; the local, network and system domains are platform paths (Roots moves them).
#include <string>
#include <vector>

#include "Foundation/FileManager.h"
#include "Foundation/Roots.h"

namespace foundation {

namespace {

using D = SearchPathDirectory;

// Paths of a kind relative to a domain's root ("" = the root itself); the system domain's root
// is "/System".
std::vector<std::string> relativePaths(D kind, SearchPathDomainMask domain) {
    // The flags compare for equality, so they hold for one domain bit at a time, which is how the
    // loop below calls this. The network domain sets none of them: a kind gated on user, local or
    // system gives no path there. Example: PrinterDescriptionDirectory gives
    // "Library/Printers/PPDs" for local, network and system, and nothing for user.
    const bool user = domain == UserDomainMask, local = domain == LocalDomainMask, system = domain == SystemDomainMask;
    switch (kind) {
        case D::ApplicationDirectory: return {"Applications"};
        case D::DemoApplicationDirectory: return {"Applications/Demos"};
        case D::DeveloperApplicationDirectory: return {"Developer/Applications"};
        case D::AdminApplicationDirectory: return {"Applications/Utilities"};
        case D::AllApplicationsDirectory:
            return {"Applications", "Applications/Utilities", "Developer/Applications", "Applications/Demos"};
        case D::LibraryDirectory: return {"Library"};
        case D::AllLibrariesDirectory: return {"Library", "Developer"};
        case D::DeveloperDirectory: return {"Developer"};
        case D::DocumentationDirectory: return {"Library/Documentation"};
        case D::CoreServiceDirectory:
            if (system) return {"Library/CoreServices"};
            return {};
        case D::CachesDirectory: return {"Library/Caches"};
        case D::ApplicationSupportDirectory:
            if (system) return {};
            return {"Library/Application Support"};
        case D::InputMethodsDirectory: return {"Library/Input Methods"};
        case D::PrinterDescriptionDirectory:
            if (user) return {};
            return {"Library/Printers/PPDs"};
        case D::PreferencePanesDirectory: return {"Library/PreferencePanes"};
        case D::ApplicationScriptsDirectory:
            if (user) return {"Library/Application Scripts"};
            return {};
        case D::AutosavedInformationDirectory:
            if (user) return {"Library/Autosave Information"};
            return {};
        case D::UserDirectory:
            // An empty relative path stands for the domain root itself. For the user domain that
            // is the home folder; for the local domain domainRoot gives "/Users".
            if (user || local) return {""};
            return {};
        case D::DocumentDirectory:
            if (user) return {"Documents"};
            return {};
        case D::DesktopDirectory:
            if (user) return {"Desktop"};
            return {};
        case D::DownloadsDirectory:
            if (user) return {"Downloads"};
            return {};
        case D::MoviesDirectory:
            if (user) return {"Movies"};
            return {};
        case D::MusicDirectory:
            if (user) return {"Music"};
            return {};
        case D::PicturesDirectory:
            if (user) return {"Pictures"};
            return {};
        case D::SharedPublicDirectory:
            if (user) return {"Public"};
            return {};
        case D::TrashDirectory:
            if (user) return {".Trash"};
            return {};
    }
    return {};
}

// The order of checks matters. The user domain returns the home folder before the UserDirectory
// case, so only other domains get "/Users". The local root is empty, so joining a relative path
// gives an absolute one such as "/Library".
std::string domainRoot(D kind, SearchPathDomainMask domain) {
    if (domain == UserDomainMask) return Roots::homeDirectory();
    if (kind == D::UserDirectory) return "/Users";  // the folder of home folders
    if (domain == LocalDomainMask) return "";
    if (domain == NetworkDomainMask) return "/Network";
    return "/System";
}

}  // namespace

// Domains are visited in the fixed order user, local, network, system, whatever the order of bits
// in `domains`, so results come in that order. The network domain is searched only for the four
// application and library kinds.
std::vector<std::string> searchPathsForDirectoriesInDomains(SearchPathDirectory kind, SearchPathDomainMask domains) {
    std::vector<std::string> out;
    for (SearchPathDomainMask d : {UserDomainMask, LocalDomainMask, NetworkDomainMask, SystemDomainMask}) {
        if (!(domains & d)) continue;
        if (d == NetworkDomainMask && kind != D::ApplicationDirectory && kind != D::LibraryDirectory &&
            kind != D::AllApplicationsDirectory && kind != D::AllLibrariesDirectory)
            continue;
        std::string root = domainRoot(kind, d);
        for (const auto& rel : relativePaths(kind, d)) {
            // Joining avoids a doubled slash when the root is "/". Example: the local root "" with
            // "Applications" gives "/Applications", and a home of "/" with "Documents" gives
            // "/Documents".
            std::string p = rel.empty() ? root : (root == "/" ? "" : root) + "/" + rel;
            // An empty joined path means the file-system root, written as "/".
            out.push_back(p.empty() ? "/" : p);
        }
    }
    return out;
}

}  // namespace foundation
