#!/usr/bin/python3
"""An automation client of discwright's drives, written from docs/automation/org.orv.Discwright.xml.

  devclient.py list
  devclient.py info LETTER                      disc and track information of the drive
  devclient.py erase LETTER fast|complete [--async] [--twice]
  devclient.py read LETTER TRACK FILE [OFFSET LENGTH]
  devclient.py session PROJECT.vcd LETTER LABEL FILE...
                                                a data track of FILEs written to the recorder as a
                                                closed session
  devclient.py import PROJECT.vcd LETTER LABEL FILE...
                                                the same with the disc's last session imported

Prints one line per finding and exits with 0 on success, 3 when the server answered an error
(printed as "error <name> <text>"), 2 on a usage or protocol fault.
"""
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.orv.Discwright"
PREFIX = "org.orv.Discwright."
PROPS = "org.freedesktop.DBus.Properties"


class Client:
    def __init__(self):
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        root = dbus.Interface(self.bus.get_object(SERVICE, "/"), "org.orv.Automation")
        self.root = root
        self.app = root.CreateObject("App")
        self.devices = self.prop(self.app, "App", "Devices")

    def call(self, path, iface, method, *args, **kw):
        return getattr(dbus.Interface(self.bus.get_object(SERVICE, path), PREFIX + iface), method)(*args, **kw)

    def prop(self, path, iface, name):
        return self.bus.get_object(SERVICE, path).Get(PREFIX + iface, name, dbus_interface=PROPS)

    def props(self, path, iface):
        return self.bus.get_object(SERVICE, path).GetAll(PREFIX + iface, dbus_interface=PROPS)

    def drive(self, letter):
        path = self.call(self.devices, "Devices", "GetDeviceByPath", letter + ":\\")
        if path == "/":
            print("no drive", letter)
            sys.exit(2)
        return path

    def release(self, path):
        self.root.Release(dbus.ObjectPath(path))

    def wait(self, done, seconds):
        loop = GLib.MainLoop()

        def check():
            if done():
                loop.quit()
                return False
            return True

        GLib.timeout_add(50, check)
        GLib.timeout_add_seconds(seconds, loop.quit)
        loop.run()


def show(prefix, values):
    for key in sorted(values):
        value = values[key]
        print("%s %s %s" % (prefix, key, int(value) if isinstance(value, (dbus.Byte, dbus.Boolean)) else value))


def cmd_list(c, args):
    count = c.prop(c.devices, "Devices", "Count")
    print("count", count)
    for i in range(count):
        path = c.call(c.devices, "Devices", "GetDevice", i)
        v = c.props(path, "CDRomDevice")
        kind = "CDRDevice" if not v["ReadOnly"] else "CDRomDevice"
        print("device %d %s letter=%s readonly=%s address=%d id=%s" %
              (i, kind, v["DriveLetter"], bool(v["ReadOnly"]), v["SCSIAddress"], v["IDString"]))
        same = c.call(c.devices, "Devices", "GetDeviceByID", v["SCSIAddress"] >> 16, (v["SCSIAddress"] >> 8) & 255,
                      v["SCSIAddress"] & 255)
        print("by-id", i, same == path)
    print("past-end", c.call(c.devices, "Devices", "GetDevice", count))
    print("lower-case", c.call(c.devices, "Devices", "GetDeviceByPath", "e:\\"))
    return 0


def cmd_info(c, args):
    dev = c.drive(args[0])
    info = c.call(dev, "CDRomDevice", "GetCDInfo")
    disc = c.props(info, "CDInformation")
    show("disc", disc)
    c.release(info)
    for n in range(1, int(disc["TrackCount"]) + 1):
        t = c.call(dev, "CDRomDevice", "GetTrackInfo", n)
        show("track %d" % n, c.props(t, "TrackInformation"))
        c.release(t)
    if not c.prop(dev, "CDRomDevice", "ReadOnly"):
        cdr = c.call(dev, "CDRDevice", "CDRInfo")
        show("recorder", c.props(cdr, "CDRInformation"))
        tao = c.call(cdr, "CDRInformation", "TAO_Info")
        show("tao", c.props(tao, "WriteSupportInfo"))
        settings = c.call(dev, "CDRDevice", "Settings")
        show("settings", c.props(settings, "DeviceSettings"))
    return 0


def cmd_erase(c, args):
    dev = c.drive(args[0])
    method = {"fast": 0, "complete": 1}[args[1]]
    if "--async" not in args:
        print("erased", c.call(dev, "CDRDevice", "EraseDisc", method, False, timeout=600))
        return 0
    ended = []

    def on_done(name, erased, error):
        ended.append(str(name))
        print("event %s %s %s" % (name, bool(erased), error))

    c.bus.add_signal_receiver(on_done, "EraseDone", PREFIX + "CDRDevice", SERVICE, dev)
    names = [str(c.call(dev, "CDRDevice", "EraseDiscAsync", method, False))]
    if "--twice" in args:
        names.append(str(c.call(dev, "CDRDevice", "EraseDiscAsync", method, False)))
    for n in names:
        print("name", n)
    c.wait(lambda: all(n in ended for n in names), 600)
    print("ended", sum(1 for n in ended if n in names))
    return 0 if all(n in ended for n in names) else 2


def cmd_read(c, args):
    dev = c.drive(args[0])
    track = c.call(dev, "CDRomDevice", "GetTrackInfo", int(args[1]))
    display = c.prop(dev, "CDRomDevice", "StatusDisplay")
    outcome = []

    def on_status(kind, code, arguments):
        if code == 110:
            outcome.append(("done", [str(a) for a in arguments]))

    def on_text(kind, text):
        if kind == 4:
            outcome.append(("error", str(text)))

    c.bus.add_signal_receiver(on_status, "OnStatus", PREFIX + "StatusDisplay", SERVICE, display)
    c.bus.add_signal_receiver(on_text, "OnStatusText", PREFIX + "StatusDisplay", SERVICE, display)
    offset, length = (int(args[3]), int(args[4])) if len(args) > 4 else (0, 0)
    print("returned", c.call(track, "TrackInformation", "ReadTrack", args[2], offset, length))
    c.wait(lambda: outcome, 300)
    if not outcome:
        print("no end reported")
        return 2
    kind, what = outcome[0]
    print(kind, what)
    return 0 if kind == "done" else 3


def write_data_track(c, project_file, label, files, target, import_from=None):
    """A project of one data track (label, files in its root), the last session of the disc in
    import_from imported into it, written to target as a session of its own."""
    projects = c.prop(c.app, "App", "Projects")
    vcd = c.call(projects, "Projects", "Add", project_file)
    data = c.call(vcd, "VirtualCD", "AddTrack", 1)
    c.bus.get_object(SERVICE, data).Set(PREFIX + "VCDDataTrack", "VolumeLabel", label, dbus_interface=PROPS)
    root = c.prop(data, "VCDDataTrack", "RootFolder")
    listing = c.call(root, "Folder", "Files")
    for f in files:
        c.call(listing, "Files", "Add", f)
    c.release(listing)
    if import_from:
        source = dbus.ObjectPath(c.drive(import_from))
        c.call(data, "VCDDataTrack", "ImportSession", source, -1, 0)
        print("imported")
        # The same session again is left as it is.
        c.call(data, "VCDDataTrack", "ImportSession", source, -1, 0)
        print("imported again")
    settings = c.prop(vcd, "VirtualCD", "CreationSettings")
    for name, value in (("EjectAfterWrite", False), ("ClosingMethod", dbus.Int32(2))):
        c.bus.get_object(SERVICE, settings).Set(PREFIX + "CreationSettings", name, value, dbus_interface=PROPS)
    c.call(settings, "CreationSettings", "AddDestinationDevice", dbus.ObjectPath(c.drive(target)))
    print("result", c.call(vcd, "VirtualCD", "CreateCD", timeout=600))


def cmd_session(c, args):
    write_data_track(c, args[0], args[2], args[3:], args[1])
    return 0


def cmd_import(c, args):
    write_data_track(c, args[0], args[2], args[3:], args[1], import_from=args[1])
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    c = Client()
    command = {"list": cmd_list, "info": cmd_info, "erase": cmd_erase, "read": cmd_read, "session": cmd_session,
               "import": cmd_import}
    try:
        rc = command[sys.argv[1]](c, sys.argv[2:])
    except dbus.DBusException as e:
        print("error %s %s" % (e.get_dbus_name(), e.get_dbus_message()))
        rc = 3
    sys.stdout.flush()
    c.release(c.app)
    return rc


if __name__ == "__main__":
    sys.exit(main())
