#!/usr/bin/env python3
"""Checks model archives with Python's plistlib, a reader that owes nothing to our archiver:
each record's keys in their written order, and its class chain.

  model_plistlib_check.py MODE FILE

Modes named build-... write an archive laid out as the platform's archiver lays it out instead.
"""
import os
import plistlib
import sys
from plistlib import UID

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Archive"))
from plistlib_check import ArchiveBuilder  # noqa: E402


def load(path):
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.startswith(b"bplist00"), "not a binary property list"
    top = plistlib.loads(raw)
    assert top["$archiver"] == "NSKeyedArchiver" and top["$version"] == 100000
    objects = top["$objects"]
    assert objects[0] == "$null"

    def deref(ref):
        assert isinstance(ref, UID), f"{ref!r} is not a UID"
        return objects[ref.data]

    return deref, deref(top["$top"]["root"])


def check_record(deref, record, chain, keys):
    desc = deref(record["$class"])
    assert desc["$classname"] == chain[0], desc
    assert desc["$classes"] == chain + ["NSObject"], desc["$classes"]
    written = [k for k in record if k != "$class"]
    assert written == keys, f"{chain[0]}: {written} != {keys}"


def url_text(deref, ref):
    url = deref(ref)
    assert deref(url["$class"])["$classname"] == "NSURL"
    assert url["NS.base"] == UID(0)
    return deref(url["NS.relative"])


FILE_KEYS = ["url", "identifier", "size", "lastOpened"]
FILE_CHAIN = ["FileItem", "ModelItem"]


def check_big_file(path):
    deref, root = load(path)
    check_record(deref, root, ["BigFileItem", "TypedFileItem"] + FILE_CHAIN, FILE_KEYS + ["fileType"])
    assert url_text(deref, root["url"]) == "file:///tmp/b.iso"
    assert deref(root["identifier"]) == "/tmp/b.iso"
    assert deref(root["size"]) == 600000000
    assert deref(deref(root["lastOpened"])["$class"])["$classname"] == "NSDate"
    assert deref(root["lastOpened"])["NS.time"] == 1000.0
    assert root["fileType"] == 9


def check_extension(path):
    deref, root = load(path)
    # "url" is written a second time with the same value; a keyed record holds it once.
    check_record(deref, root, ["ExtensionItem"] + FILE_CHAIN, FILE_KEYS + ["lastOpen", "iconURL", "name"])
    # The metadata has no date for a missing file: both dates are references to $null.
    assert root["lastOpened"] == UID(0) and root["lastOpen"] == UID(0), (root["lastOpened"], root["lastOpen"])
    assert url_text(deref, root["iconURL"]) == "file:///tmp/icon.png"
    assert url_text(deref, root["url"]) == "file:///tmp/ext.crx"
    assert deref(root["name"]) == "Ext"


def check_memory(path):
    deref, root = load(path)
    check_record(deref, root, ["MemoryItem", "ModelItem"], ["identifier", "name", "size", "installedMemory"])
    assert deref(root["identifier"]) == "mem" and deref(root["name"]) == "Memory"
    assert deref(root["size"]) == 4 and deref(root["installedMemory"]) == 8192


GROUP_KEYS = ["identifier", "name", "size", "scanningHistory", "cleaningHistory", "items"]


def check_history(deref, ref, size, total, time):
    history = deref(ref)
    check_record(deref, history, ["QelMItemGroupHistory"], ["lastDate", "size", "total"])
    assert deref(history["size"]) == size and deref(history["total"]) == total
    assert deref(history["lastDate"])["NS.time"] == time


def check_application(path):
    deref, root = load(path)
    keys = GROUP_KEYS + ["lastOpen", "iconURL", "url"]
    check_record(deref, root, ["ApplicationItem", "FileRepresentableGroup", "ItemGroup", "ModelItem"], keys)
    # No cleaning history and no last-open date (the bundle does not exist): references to $null.
    assert root["cleaningHistory"] == UID(0) and root["lastOpen"] == UID(0)
    assert deref(root["name"]) == "No Such"
    assert deref(root["identifier"]) == "/tmp/No%20Such.app"
    assert deref(root["size"]) == 4
    check_history(deref, root["scanningHistory"], 4, 9, 7.0)
    items = deref(root["items"])
    assert deref(items["$class"])["$classes"] == ["NSMutableArray", "NSArray", "NSObject"]
    [child] = [deref(u) for u in items["NS.objects"]]
    check_record(deref, child, FILE_CHAIN, FILE_KEYS)
    assert child["lastOpened"] == UID(0)
    assert url_text(deref, root["url"]) == "file:///tmp/No%20Such.app/"
    assert url_text(deref, root["iconURL"]) == "file:///tmp/icon.icns"


def check_duplicate(path):
    deref, root = load(path)
    check_record(deref, root, ["DuplicateItem", "ItemGroup", "ModelItem"], GROUP_KEYS + ["storedHash"])
    assert root["scanningHistory"] == UID(0) and root["cleaningHistory"] == UID(0)
    assert deref(root["identifier"]) == "<0102>"
    assert deref(root["name"]) == "d1"
    assert deref(root["storedHash"]) == b"\x01\x02"
    items = deref(root["items"])
    assert deref(items["$class"])["$classes"] == ["NSMutableOrderedSet", "NSOrderedSet", "NSObject"]
    # One key per member, in order; no count and no "NS.objects".
    assert [k for k in items if k != "$class"] == ["NS.object.0", "NS.object.1"], list(items)
    assert [deref(deref(items[k])["identifier"]) for k in ["NS.object.0", "NS.object.1"]] == ["/tmp/d1", "/tmp/d2"]


TRACKING_KEYS = ["clientID", "campaignID", "campaignSource", "campaignMedium", "campaignKeyword", "campaignContent",
                 "googleAdWordsID", "documentReferrer", "utmDevice", "utmMatchType", "utmAdGroup", "retrieved"]


def check_tracking(path):
    deref, root = load(path)
    check_record(deref, root, ["QelMTrackingData"], TRACKING_KEYS)
    assert [deref(root[k]) for k in TRACKING_KEYS[:-1]] == [k + "-value" for k in TRACKING_KEYS[:-1]]
    assert root["retrieved"] is True


def check_tracking_empty(path):
    deref, root = load(path)
    check_record(deref, root, ["QelMTrackingData"], TRACKING_KEYS)
    assert [root[k] for k in TRACKING_KEYS[:-1]] == [UID(0)] * 11, root
    assert root["retrieved"] is True


def build_tracking(path):
    b = ArchiveBuilder()
    record = {"$class": b.cls("QelMTrackingData")}
    for i, key in enumerate(TRACKING_KEYS[:-1]):
        record[key] = b.add(f"text {i + 1}")
    record["retrieved"] = True
    b.write(path, b.add(record))


def build_duplicate(path):
    b = ArchiveBuilder()
    add, cls = b.add, b.cls

    def file_item(p, size):
        return add({"$class": cls(*FILE_CHAIN), "url": add({"$class": cls("NSURL"), "NS.base": UID(0),
                                                            "NS.relative": add("file://" + p)}),
                    "identifier": add(p), "size": add(size), "lastOpened": UID(0)})

    members = [file_item("/tmp/dup-a", 3), file_item("/tmp/dup-b", 3)]
    items = add({"$class": cls("NSMutableOrderedSet", "NSOrderedSet"), "NS.object.0": members[0],
                 "NS.object.1": members[1]})
    root = add({"$class": cls("DuplicateItem", "ItemGroup", "ModelItem"), "identifier": add("<abcd>"),
                "name": add("dup-a"),
                "size": add(6), "scanningHistory": UID(0), "cleaningHistory": UID(0), "items": items,
                "storedHash": add(b"\xab\xcd")})
    b.write(path, root)


MODES = {
    "check-big-file": check_big_file,
    "check-extension": check_extension,
    "check-memory": check_memory,
    "check-application": check_application,
    "check-duplicate": check_duplicate,
    "check-tracking": check_tracking,
    "check-tracking-empty": check_tracking_empty,
    "build-tracking": build_tracking,
    "build-duplicate": build_duplicate,
}

if __name__ == "__main__":
    MODES[sys.argv[1]](sys.argv[2])
    print("ok")
