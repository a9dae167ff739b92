/*
 * Reads, writes and describes code requirements stored as KeyValueFile dictionaries, and turns
 * their group names into ids. readFromFile opens the file through openInputFile, checks owner and
 * mode on that same descriptor, then parses and validates each key. An optional key that is
 * present but malformed refuses the whole file rather than being ignored. resolveGroups fills the
 * ids, at once or later by the caller, and description and adminGroupHeldBy read what it filled.
 */
#include "Security/Requirement.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Security/KeyValueFile.h"
#include "Security/SecurityError.h"

namespace security {

namespace {
const char* kIdentifierKey = "identifier";
const char* kPublicKeyKey = "publicKey";
const char* kGroupKey = "group";
const char* kAdminGroupsKey = "adminGroups";
constexpr std::size_t kMaxAdminGroups = 64;
}  // namespace

bool isPlausibleGroupName(const std::string& name) {
    // Control characters, space, DEL and the colon that separates group-file fields are refused;
    // bytes above 0x7f pass.
    if (name.empty() || name.size() > 256) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    return true;
}

std::optional<gid_t> groupIDNamed(const std::string& name) {
    if (!isPlausibleGroupName(name)) return std::nullopt;
    std::vector<char> buffer(4096);
    for (;;) {
        group entry{};
        group* found = nullptr;
        // getgrnam_r stores the entry's strings in the buffer and reports ERANGE when it is too
        // small. The buffer grows fourfold from 4096 bytes through 16384 and so on to 16777216; an
        // ERANGE at that size gives up.
        int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A lookup error and a missing group both give none, so callers treat them alike.
        if (error != 0 || !found) return std::nullopt;
        return found->gr_gid;
    }
}

void Requirement::resolveGroups() {
    // All three results are cleared first, so a repeated call reflects the group file as it is
    // now, with no stale ids.
    groupID.reset();
    adminGroupIDs.clear();
    unknownGroups.clear();
    if (group) {
        groupID = groupIDNamed(*group);
        if (!groupID) unknownGroups.push_back(*group);
    }
    for (const auto& name : adminGroupNames()) {
        // Admin groups are resolved in list order, which fixes the order adminGroupHeldBy tries
        // them in.
        if (auto id = groupIDNamed(name)) adminGroupIDs.emplace_back(name, *id);
        else unknownGroups.push_back(name);
    }
}

std::optional<std::string> Requirement::adminGroupHeldBy(gid_t gid, const std::vector<gid_t>& groups) const {
    for (const auto& [name, id] : adminGroupIDs)
        if (id == gid || std::find(groups.begin(), groups.end(), id) != groups.end()) return name;
    return std::nullopt;
}

foundation::Result<Requirement> Requirement::readFromFile(const std::string& path, uid_t owner, GroupLookup groups) {
    struct stat st {};
    auto opened = openInputFile(path, kMaxKeyValueFileSize, st);
    if (!opened) return opened.error();
    int fd = opened.value();
    foundation::ErrorPtr problem;
    // Owner and mode come from fstat of the open descriptor, so they describe the bytes read
    // below.
    if (st.st_uid != owner)
        problem = makeError(SecurityErrorCode::FileUnsafe,
                            path + " is owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(owner));
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        problem = makeError(SecurityErrorCode::FileUnsafe, path + " is writable by group or others");
    if (problem) {
        ::close(fd);
        return problem;
    }
    auto bytes = readAll(fd, path, kMaxKeyValueFileSize);
    ::close(fd);
    if (!bytes) return bytes.error();
    auto file = KeyValueFile::parse(bytes.value());
    if (!file) return makeError(SecurityErrorCode::FileMalformed, path + ": " + file.error()->localizedDescription());
    const auto* identifier = file->text(kIdentifierKey);
    const auto* publicKey = file->bytes(kPublicKeyKey);
    if (!identifier || identifier->empty())
        return makeError(SecurityErrorCode::FileMalformed, path + " names no identifier");
    // A raw Ed25519 public key is 32 bytes; any other size is refused.
    if (!publicKey || publicKey->size() != 32)
        return makeError(SecurityErrorCode::FileMalformed, path + " holds no Ed25519 public key");
    Requirement requirement{*identifier, *publicKey};
    // contains() is checked rather than text() so that a "group" of another kind is an error, not
    // an absence that would admit any group.
    if (file->contains(kGroupKey)) {
        const auto* group = file->text(kGroupKey);
        if (!group || !isPlausibleGroupName(*group))
            return makeError(SecurityErrorCode::FileMalformed, path + ": \"group\" is not a group name");
        requirement.group = *group;
    }
    // As with "group", a present "adminGroups" that is not a list of at most 64 plausible names
    // refuses the file instead of falling back to the defaults.
    if (file->contains(kAdminGroupsKey)) {
        const auto* names = file->texts(kAdminGroupsKey);
        if (!names || names->size() > kMaxAdminGroups ||
            !std::all_of(names->begin(), names->end(), isPlausibleGroupName))
            return makeError(SecurityErrorCode::FileMalformed, path + ": \"adminGroups\" is not a list of at most " +
                                                                   std::to_string(kMaxAdminGroups) + " group names");
        requirement.adminGroups = *names;
    }
    // With GroupLookup::later, groupID, adminGroupIDs and unknownGroups stay empty until the
    // caller runs resolveGroups().
    if (groups == GroupLookup::now) requirement.resolveGroups();
    return requirement;
}

foundation::ErrorPtr Requirement::writeToFile(const std::string& path) const {
    KeyValueFile file;
    file.setText(kIdentifierKey, identifier);
    file.setBytes(kPublicKeyKey, publicKey);
    if (group) file.setText(kGroupKey, *group);
    if (adminGroups) file.setTexts(kAdminGroupsKey, *adminGroups);
    // Only the named groups are written; the resolved ids are recomputed on reading.
    return file.writeToFile(path, 0644);
}

std::string Requirement::description() const {
    // Prefers an admin group's id, then the client group's id, and otherwise marks a name that
    // resolveGroups found no group for. Before any resolution a name is shown bare.
    auto named = [this](const std::string& name) {
        for (const auto& [known, id] : adminGroupIDs)
            if (known == name) return name + " (" + std::to_string(id) + ")";
        if (group && name == *group && groupID) return name + " (" + std::to_string(*groupID) + ")";
        return name + (std::find(unknownGroups.begin(), unknownGroups.end(), name) != unknownGroups.end()
                           ? " (no such group)"
                           : "");
    };
    std::string text = "identifier \"" + identifier + "\" signed by key " + hexString(publicKey);
    if (group) text += ", client group " + named(*group);
    text += ", admin groups";
    const auto& names = adminGroupNames();
    if (names.empty()) text += " none";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : " ") + named(names[i]);
    // No "adminGroups" key means kDefaultAdminGroups were listed, and the text says so.
    if (!adminGroups) text += " (the defaults)";
    return text;
}

}  // namespace security
