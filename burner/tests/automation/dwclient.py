#!/usr/bin/python3
"""An automation client of discwright, written from docs/automation/org.orv.Discwright.xml alone.

Builds a project over the session bus and writes it:
  dwclient.py PROJECT.vcd [--folder NAME --files FILE...] [--root FILE...] [--wave FILE.wav]
              [--custom SECTORS] [--verify] [--leave-after-start] [--no-write]
              [--foreign-address N] [--log FILE] [--no-display] [--hostile HOW]

--foreign-address adds, besides the recorders, a device object of the client's own whose
SCSIAddress is N; --log names the job's log file; --no-display asks for no status display
(the job then has no client to put its questions to).

--hostile makes the client misbehave once the job runs: "leave-progress" quits inside its 5th
progress callback, "silent" never answers a status callback, "garbage" answers every status
callback and question with a text; with --custom, "leave-data" quits inside its 3rd OnNeedData,
"shrink" cuts the shared block to 100 bytes before answering it, "silent-data" never answers it,
"garbage-data" answers it with a text.

Prints one line per finding ("result 0", "error <text>", "progress <n>", ...) and exits with 0
when the disc was written, 3 when writing answered an error, 2 on a usage or protocol fault.
"""
import argparse
import mmap
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.orv.Discwright"
PREFIX = "org.orv.Discwright."
PROPS = "org.freedesktop.DBus.Properties"


def obj(bus, path, iface):
    return dbus.Interface(bus.get_object(SERVICE, path), iface)


def prop(bus, path, iface, name):
    return bus.get_object(SERVICE, path).Get(iface, name, dbus_interface=PROPS)


def set_prop(bus, path, iface, name, value):
    bus.get_object(SERVICE, path).Set(iface, name, value, dbus_interface=PROPS)


def leave(where):
    """Quits at once, in the middle of a call the server waits for."""
    print("left in", where)
    sys.stdout.flush()
    os._exit(0)


CB = "org.orv.Discwright.StatusDisplayCB"
ASYNC = ("answer", "fail")


class StatusCallback(dbus.service.Object):
    """The client's org.orv.Discwright.StatusDisplayCB: counts what the job reports."""

    def __init__(self, bus, path, hostile=""):
        super().__init__(bus, path)
        self.counts = {}
        self.texts = []
        self.codes = []     # status codes in order
        self.requests = []  # question codes in order
        self.hostile = hostile

    def count(self, name, answer, value=None):
        self.counts[name] = self.counts.get(name, 0) + 1
        if self.hostile == "silent":
            return  # never answered
        if self.hostile == "garbage":
            answer(dbus.String("garbage"))
        elif value is None:
            answer()
        else:
            answer(value)

    @dbus.service.method(CB, in_signature="ii", async_callbacks=ASYNC)
    def OnProgress(self, track, cd, answer, fail):
        if self.hostile == "leave-progress" and self.counts.get("OnProgress", 0) == 4:
            leave("OnProgress")
        self.count("OnProgress", answer)

    @dbus.service.method(CB, in_signature="i", async_callbacks=ASYNC)
    def OnTrackStart(self, size, answer, fail):
        self.count("OnTrackStart", answer)

    @dbus.service.method(CB, in_signature="i", async_callbacks=ASYNC)
    def OnCDStart(self, size, answer, fail):
        self.count("OnCDStart", answer)

    @dbus.service.method(CB, in_signature="is", async_callbacks=ASYNC)
    def OnStatusText(self, kind, text, answer, fail):
        self.texts.append(str(text))
        self.count("OnStatusText", answer)

    @dbus.service.method(CB, in_signature="iiv", async_callbacks=ASYNC)
    def OnStatus(self, kind, code, args, answer, fail):
        self.codes.append(int(code))
        self.count("OnStatus", answer)

    @dbus.service.method(CB, in_signature="iiv", async_callbacks=ASYNC)
    def OnRequest(self, code, flags, args, answer, fail):
        self.requests.append(int(code))
        # Yes to every question (a blank disc is there).
        self.count("OnRequest", answer, dbus.Int32(6 if flags & 4 else 1))


class CustomTrackCallback(dbus.service.Object):
    """The client's org.orv.Discwright.CustomTrackCB: delivers numbered sectors into the block."""

    def __init__(self, bus, path, block, fd, hostile=""):
        super().__init__(bus, path)
        self.block = block
        self.fd = fd
        self.hostile = hostile
        self.next_sector = 0
        self.calls = {}

    def count(self, name):
        self.calls[name] = self.calls.get(name, 0) + 1

    @dbus.service.method("org.orv.Discwright.CustomTrackCB")
    def OnPrepareData(self):
        self.count("OnPrepareData")

    @dbus.service.method("org.orv.Discwright.CustomTrackCB", in_signature="i")
    def OnStartRead(self, data_type):
        self.count("OnStartRead")
        self.next_sector = 0

    @dbus.service.method("org.orv.Discwright.CustomTrackCB", in_signature="ii", async_callbacks=ASYNC)
    def OnNeedData(self, count, size, answer, fail):
        self.count("OnNeedData")
        if self.calls["OnNeedData"] == 3 and self.hostile:
            if self.hostile == "leave-data":
                leave("OnNeedData")
            if self.hostile == "silent-data":
                print("silent in OnNeedData")
                sys.stdout.flush()
                return
            if self.hostile == "garbage-data":
                answer(dbus.String("lots"))
                return
            if self.hostile == "shrink":
                # The block is cut under the server's feet; the answer claims all the bytes.
                os.ftruncate(self.fd, 100)
                print("shrunk the block")
                sys.stdout.flush()
                answer(dbus.Int32(count * size))
                return
        answer(dbus.Int32(self.fill(count, size)))

    def fill(self, count, size):
        data = bytearray()
        for i in range(count):
            sector = self.next_sector + i
            data += (b"SECTOR%08d" % sector).ljust(size, bytes([sector % 251]))
        self.next_sector += count
        self.block.seek(0)
        self.block.write(bytes(data))
        return len(data)

    @dbus.service.method("org.orv.Discwright.CustomTrackCB")
    def OnEndRead(self):
        self.count("OnEndRead")


class ForeignDevice(dbus.service.Object):
    """A device object the client serves itself; its SCSIAddress names no device of the server."""

    def __init__(self, bus, path, address):
        super().__init__(bus, path)
        self.address = address

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "SCSIAddress":
            return dbus.Int32(self.address)
        raise dbus.exceptions.DBusException("no property " + name)


def call_serving(method, *args):
    """Calls a method whose server asks this client back, serving that question meanwhile."""
    loop = GLib.MainLoop()
    outcome = {}

    def done(*result):
        outcome["ok"] = result
        loop.quit()

    def failed(err):
        outcome["error"] = err.get_dbus_message()
        loop.quit()

    method(*args, reply_handler=done, error_handler=failed, timeout=60)
    GLib.timeout_add(60000, loop.quit)
    loop.run()
    return outcome


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("project")
    ap.add_argument("--folder", default="")
    ap.add_argument("--root", nargs="*", default=[])
    ap.add_argument("--wave", default="")
    ap.add_argument("--custom", type=int, default=0)
    ap.add_argument("--verify", action="store_true")
    ap.add_argument("--leave-after-start", action="store_true")
    ap.add_argument("--no-write", action="store_true")
    ap.add_argument("--files", nargs="*", default=[])
    ap.add_argument("--foreign-address", type=int, default=None)
    ap.add_argument("--log", default="")
    ap.add_argument("--no-display", action="store_true")
    ap.add_argument("--hostile", default="")
    ap.add_argument("--simulate", action="store_true")
    a = ap.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    factory = obj(bus, "/", "org.orv.Automation")
    app = factory.CreateObject("App")
    projects = prop(bus, app, PREFIX + "App", "Projects")
    vcd = obj(bus, projects, PREFIX + "Projects").Add(a.project)
    project = obj(bus, vcd, PREFIX + "VirtualCD")
    held = [app]

    if a.folder or a.root:
        data = project.AddTrack(1)
        root = prop(bus, data, PREFIX + "VCDDataTrack", "RootFolder")
        folder_api = obj(bus, root, PREFIX + "Folder")
    if a.folder:
        subs = folder_api.SubFolders()
        held.append(subs)
        folder = obj(bus, subs, PREFIX + "Folders").New(a.folder)
        files = obj(bus, folder, PREFIX + "Folder").Files()
        held.append(files)
        for f in a.files:
            held.append(obj(bus, files, PREFIX + "Files").Add(f))
    if a.root:
        files = folder_api.Files()
        held.append(files)
        for f in a.root:
            held.append(obj(bus, files, PREFIX + "Files").Add(f))
    if a.wave:
        audio = project.AddTrack(5)
        set_prop(bus, audio, PREFIX + "VCDAudioTrack", "WaveFile", a.wave)
        print("audio length", int(prop(bus, audio, PREFIX + "VCDTrack", "TrackLength")))

    block = None
    custom_cb = None
    if a.custom:
        custom = project.AddTrack(7)
        set_prop(bus, custom, PREFIX + "VCDTrack", "TrackLength", dbus.Int32(a.custom))
        print("custom length", int(prop(bus, custom, PREFIX + "VCDTrack", "TrackLength")))
        name = str(obj(bus, custom, PREFIX + "VCDCustomTrack").MapFileName())
        fd = os.open(name, os.O_RDWR)
        block = mmap.mmap(fd, 68208)
        custom_cb = CustomTrackCallback(bus, "/client/custom", block, fd, a.hostile)
        obj(bus, custom, PREFIX + "VCDCustomTrack").Connect(dbus.ObjectPath("/client/custom"))

    settings = prop(bus, vcd, PREFIX + "VirtualCD", "CreationSettings")
    cs = obj(bus, settings, PREFIX + "CreationSettings")
    devices = prop(bus, app, PREFIX + "App", "Devices")
    dev_api = obj(bus, devices, PREFIX + "Devices")
    recorders = 0
    for i in range(int(prop(bus, devices, PREFIX + "Devices", "Count"))):
        dev = dev_api.Item(i)
        if not bool(prop(bus, dev, PREFIX + "CDRomDevice", "ReadOnly")):
            cs.AddDestinationDevice(dev)
            recorders += 1
    print("recorders", recorders)
    if a.foreign_address is not None:
        ForeignDevice(bus, "/client/device", a.foreign_address)
        outcome = call_serving(cs.AddDestinationDevice, dbus.ObjectPath("/client/device"))
        print("foreign device", "error " + outcome["error"] if "error" in outcome else "accepted")
    if a.log:
        set_prop(bus, settings, PREFIX + "CreationSettings", "LogFilename", a.log)
    set_prop(bus, settings, PREFIX + "CreationSettings", "VerifyAfterWrite", dbus.Boolean(a.verify))
    set_prop(bus, settings, PREFIX + "CreationSettings", "EjectAfterWrite", dbus.Boolean(False))
    if a.simulate:
        set_prop(bus, settings, PREFIX + "CreationSettings", "SimulationMethod", dbus.Int32(1))

    signals = {}
    callback = None
    if not a.no_display:
        display = prop(bus, vcd, PREFIX + "VirtualCD", "StatusDisplay")

    def on_signal(*args, **kw):
        name = kw["member"]
        signals[name] = signals.get(name, 0) + 1

    if not a.no_display:
        for name in ("OnProgress", "OnTrackStart", "OnCDStart", "OnStatusText", "OnStatus"):
            bus.add_signal_receiver(on_signal, signal_name=name, dbus_interface=PREFIX + "StatusDisplay",
                                    path=display, member_keyword="member")
        callback = StatusCallback(bus, "/client/status", "" if a.custom else a.hostile)
        user_id = obj(bus, display, PREFIX + "StatusDisplay").Connect(dbus.ObjectPath("/client/status"))
        print("connected", int(user_id))

    if a.no_write:
        return 0
    loop = GLib.MainLoop()
    outcome = {}

    def done(result):
        outcome["result"] = int(result)
        loop.quit()

    def failed(err):
        outcome["error"] = err.get_dbus_message()
        outcome["name"] = err.get_dbus_name()
        loop.quit()

    project.CreateCD(reply_handler=done, error_handler=failed, timeout=600)
    if a.leave_after_start:
        # Gone from the bus while the job runs: the job must go on to its end.
        GLib.timeout_add(300, loop.quit)
        loop.run()
        if outcome:
            print("answered before leaving")
        print("left")
        # os._exit skips the interpreter's flush: what was printed into a pipe's buffer would go.
        sys.stdout.flush()
        os._exit(0)
    GLib.timeout_add(600000, loop.quit)
    loop.run()
    # Signals sent just before the reply are read before the counts are told.
    ctx = GLib.MainContext.default()
    while ctx.iteration(False):
        pass
    for name in sorted(signals):
        print("signal", name, signals[name])
    if callback:
        for name in sorted(callback.counts):
            print("callback", name, callback.counts[name])
        for text in callback.texts:
            print("text", text.replace("\n", " | "))
        print("status codes", " ".join(str(c) for c in callback.codes))
        print("request codes", " ".join(str(c) for c in callback.requests))
    if custom_cb:
        for name in sorted(custom_cb.calls):
            print("custom", name, custom_cb.calls[name])
    if callback:
        print("disconnect", bool(obj(bus, display, PREFIX + "StatusDisplay").Disconnect(user_id)))
    for path in reversed(held):
        factory.Release(path)
    if "error" in outcome:
        print("error", outcome["name"], outcome["error"].replace("\n", " | "))
        return 3
    if "result" not in outcome:
        print("no answer")
        return 2
    print("result", outcome["result"])
    return 0 if outcome["result"] == 0 else 3


if __name__ == "__main__":
    sys.exit(main())
