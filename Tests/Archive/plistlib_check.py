#!/usr/bin/env python3
"""Reads and writes keyed archives with Python's plistlib, a reader of the format that owes
nothing to our archiver.

  plistlib_check.py check-reminder FILE   checks our archive of the reminder the test wrote
  plistlib_check.py build-alert FILE      writes an alert archive laid out as the platform does
  plistlib_check.py build-values FILE     writes a dictionary of the platform's value classes
  plistlib_check.py build-ordered-sets FILE   writes ordered sets and a record with nil members as
                                              the platform lays them out
  plistlib_check.py check-ordered-sets FILE   checks our archive of ordered sets and nil members
"""
import plistlib
import sys
from plistlib import UID

REMIND_CHAIN = ["QelRemindNotification", "QelDefaultNotification", "QelBannerNotification",
                "QelNotification", "NSObject"]


def check_reminder(path):
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.startswith(b"bplist00"), "not a binary property list"
    top = plistlib.loads(raw)
    assert top["$archiver"] == "NSKeyedArchiver", top["$archiver"]
    assert top["$version"] == 100000, top["$version"]
    objects = top["$objects"]
    assert objects[0] == "$null"

    def deref(ref):
        assert isinstance(ref, UID), f"{ref!r} is not a UID"
        return objects[ref.data]

    def class_of(obj):
        desc = deref(obj["$class"])
        return desc["$classname"], desc["$classes"]

    root = deref(top["$top"]["root"])
    assert class_of(root) == ("QelRemindNotification", REMIND_CHAIN), class_of(root)
    assert deref(root["identifier"]) == "r1"
    assert root["type"] == 5 and root["priority"] == 1, (root["type"], root["priority"])
    assert deref(root["title"]) == "Big files"
    assert deref(root["inforamtiveText"]) == "12 GB"
    assert deref(root["actionButtonTitle"]) == "Review"
    assert deref(root["popUpButtonTitle"]) == "Not now"
    assert "kCloseButtonTitle" not in root

    actions = deref(root["popUpActions"])
    assert class_of(actions)[0] == "NSArray"
    items = [deref(u) for u in actions["NS.objects"]]
    assert len(items) == 2
    for item in items:
        assert class_of(item) == ("QelNotificationAction", ["QelNotificationAction", "NSObject"])
    assert [(deref(i["identifier"]), deref(i["title"])) for i in items] == [
        ("tonight", "Remind tonight"), ("tomorrow", "Remind tomorrow")]

    info = deref(root["userInfo"])
    assert class_of(info)[0] == "NSDictionary"
    keys = [deref(u) for u in info["NS.keys"]]
    values = [deref(u) for u in info["NS.objects"]]
    entries = dict(zip(keys, values))
    assert entries["removalApplicationID"] == "com.example.app"
    assert entries["count"] == -3
    sizes = entries["sizes"]
    assert class_of(sizes)[0] == "NSArray"
    assert [deref(u) for u in sizes["NS.objects"]] == [1, 2.5, True]
    print("ok")


class ArchiveBuilder:
    """Lays out $objects as the platform does: "$null" first, one class description per class."""

    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def cls(self, *chain):
        if chain[0] not in self.classes:
            self.classes[chain[0]] = self.add({"$classname": chain[0], "$classes": list(chain) + ["NSObject"]})
        return self.classes[chain[0]]

    def write(self, path, root):
        archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
                   "$objects": self.objects}
        with open(path, "wb") as f:
            plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)


def build_alert(path):
    b = ArchiveBuilder()
    add, cls = b.add, b.cls

    def action(identifier, title):
        return add({"$class": cls("QelNotificationAction"), "identifier": add(identifier), "title": add(title)})

    actions = [action("offer", "Get 50% off"), action("later", "Later")]
    info = add({
        "$class": cls("NSMutableDictionary", "NSDictionary"),
        "NS.keys": [add("discount"), add("tags")],
        "NS.objects": [add(50), add({"$class": cls("NSArray"), "NS.objects": [add("spring"), add("sale")]})],
    })
    alert = add({
        "$class": cls("QelAlertNotification", "QelDefaultNotification", "QelBannerNotification", "QelNotification"),
        "identifier": add("discount-1"),
        "type": 8,
        "priority": 1,
        "userInfo": info,
        "title": add("Spring sale"),
        "inforamtiveText": add("Half price for 30 minutes"),
        "actionButtonTitle": add("Buy"),
        "additionalActions": add({"$class": cls("NSMutableArray", "NSArray"), "NS.objects": actions}),
        "kCloseButtonTitle": add("Close"),
    })
    b.write(path, alert)


def build_values(path):
    b = ArchiveBuilder()
    add, cls = b.add, b.cls

    base = add({"$class": cls("NSURL"), "NS.base": UID(0), "NS.relative": add("https://example.org/a/")})
    entries = {
        "date": add({"$class": cls("NSDate"), "NS.time": 1000.5}),
        "data": add(b"\x00\x01\xfe"),
        "url": add({"$class": cls("NSURL"), "NS.base": base, "NS.relative": add("b?q=1")}),
        "file": add({"$class": cls("NSURL"), "NS.base": UID(0), "NS.relative": add("file:///tmp/x%20y")}),
        "null": add({"$class": cls("NSNull")}),
        "mutableText": add({"$class": cls("NSMutableString", "NSString"), "NS.string": "grown"}),
        "error": add({"$class": cls("NSError"), "NSDomain": add("NSCocoaErrorDomain"), "NSCode": 260,
                      "NSUserInfo": add({"$class": cls("NSDictionary"), "NS.keys": [add("NSFilePath")],
                                         "NS.objects": [add("/tmp/x")]})}),
        "big": add(2**63 - 1),
        "negative": add(-7),
        "real": add(0.25),
        "no": add(False),
    }
    root = add({"$class": cls("NSDictionary"), "NS.keys": [add(k) for k in entries],
                "NS.objects": list(entries.values())})
    b.write(path, root)


def build_ordered_sets(path):
    b = ArchiveBuilder()
    add, cls = b.add, b.cls

    # One key per member, in order; no count and no "NS.objects".
    members = [add("first"), add(2), add("third")]
    entries = {
        "set": add({"$class": cls("NSOrderedSet"), "NS.object.0": members[0], "NS.object.1": members[1],
                    "NS.object.2": members[2]}),
        "mutable": add({"$class": cls("NSMutableOrderedSet", "NSOrderedSet"), "NS.object.0": add("only")}),
        "empty": add({"$class": cls("NSOrderedSet")}),
        "emptyMutable": add({"$class": cls("NSMutableOrderedSet", "NSOrderedSet")}),
        # A nil member is a reference to "$null".
        "banner": add({
            "$class": cls("QelBannerNotification", "QelNotification"),
            "identifier": add("b-1"),
            "type": 4,
            "userInfo": UID(0),
            "priority": 0,
            "title": UID(0),
            "inforamtiveText": add("3 copies"),
        }),
    }
    root = add({"$class": cls("NSDictionary"), "NS.keys": [add(k) for k in entries],
                "NS.objects": list(entries.values())})
    b.write(path, root)


def check_ordered_sets(path):
    with open(path, "rb") as f:
        top = plistlib.loads(f.read())
    objects = top["$objects"]
    assert objects[0] == "$null"

    def deref(ref):
        assert isinstance(ref, UID), f"{ref!r} is not a UID"
        return objects[ref.data]

    root = deref(top["$top"]["root"])
    entries = dict(zip([deref(k) for k in root["NS.keys"]], [deref(v) for v in root["NS.objects"]]))

    def members(name, chain):
        s = entries[name]
        desc = deref(s["$class"])
        assert desc["$classname"] == chain[0] and desc["$classes"] == chain + ["NSObject"], desc
        keys = [k for k in s if k != "$class"]
        assert keys == [f"NS.object.{i}" for i in range(len(keys))], keys
        return [deref(s[k]) for k in keys]

    assert members("set", ["NSOrderedSet"]) == ["a", "b", 3], members("set", ["NSOrderedSet"])
    assert members("mutable", ["NSMutableOrderedSet", "NSOrderedSet"]) == ["x"]
    assert members("empty", ["NSOrderedSet"]) == []
    assert list(entries["empty"]) == ["$class"], list(entries["empty"])

    alert = entries["alert"]
    assert deref(alert["$class"])["$classname"] == "QelAlertNotification"
    for key in ["userInfo", "actionButtonTitle", "additionalActions", "kCloseButtonTitle"]:
        assert alert.get(key) == UID(0), (key, alert.get(key))
    assert deref(alert["title"]) == "Sale"
    print("ok")


MODES = {"check-reminder": check_reminder, "build-alert": build_alert, "build-values": build_values,
         "build-ordered-sets": build_ordered_sets, "check-ordered-sets": check_ordered_sets}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    MODES[sys.argv[1]](sys.argv[2])
