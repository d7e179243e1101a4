#!/usr/bin/env python3
"""An automation client of copyloom, written from docs/automation/org.orv.Copyloom.xml alone.

  clclient.py copy --source LETTER --to LETTER[,LETTER...] [--verify] [--log FILE]
                   [--simulation N] [--source-file CUE] [--to-file CUE] [--set NAME=VALUE ...]
      Reads App.Version, picks the source among App.Devices by its drive letter, adds the
      destinations, sets the settings and calls StartCopy; prints "version N" and "result N",
      or "refused: TEXT" when the server refuses the call.
  clclient.py busy
      Makes a copier, prints "ready" and waits for a line on its input (sent while another
      client's copy runs); then reads App.Copier, calls Devices.Refresh and StartCopy on the
      copier made before; prints one line per call: "NAME: accepted" or "NAME: refused: TEXT".
  clclient.py set NAME=VALUE ...
      Sets copier settings one after the other on one copier (integers, "true"/"false" for
      booleans, else a string); prints "NAME: ok" or "NAME: refused: TEXT" for each.
  clclient.py get NAME ...
      Prints "NAME=VALUE" for settings of a new copier.
"""
import argparse
import sys

import dbus

SERVICE = "org.orv.Copyloom"
PREFIX = "org.orv.Copyloom."
PROPS = "org.freedesktop.DBus.Properties"
LONG = 3600  # seconds: a copy answers when it has ended


class Client:
    def __init__(self):
        self.bus = dbus.SessionBus()
        root = self.bus.get_object(SERVICE, "/")
        self.app = dbus.Interface(root, "org.orv.Automation").CreateObject("App", timeout=120)

    def obj(self, path):
        return self.bus.get_object(SERVICE, path)

    def get(self, path, iface, name):
        return dbus.Interface(self.obj(path), PROPS).Get(PREFIX + iface, name)

    def put(self, path, iface, name, value):
        dbus.Interface(self.obj(path), PROPS).Set(PREFIX + iface, name, value)

    def call(self, path, iface, method, *args, timeout=120):
        return getattr(dbus.Interface(self.obj(path), PREFIX + iface), method)(*args, timeout=timeout)

    def copier(self):
        copier = self.get(self.app, "App", "Copier")
        return copier, self.get(copier, "DiscCopier", "Settings")

    def device_of_letter(self, letter):
        devices = self.get(self.app, "App", "Devices")
        for i in range(int(self.get(devices, "Devices", "Count"))):
            device = self.call(devices, "Devices", "GetDevice", dbus.Int32(i))
            if device != "/" and str(self.get(device, "CDRomDevice", "DriveLetter")) == letter:
                return device
        raise SystemExit("no device " + letter)


def refused(e):
    return "refused: " + (e.get_dbus_message() or e.get_dbus_name())


def value_of(text):
    if text in ("true", "false"):
        return dbus.Boolean(text == "true")
    try:
        return dbus.Int32(int(text))
    except ValueError:
        return dbus.String(text)


def copy(args):
    parser = argparse.ArgumentParser(prog="clclient.py copy")
    parser.add_argument("--source")
    parser.add_argument("--source-file")
    parser.add_argument("--to", default="")
    parser.add_argument("--to-file")
    parser.add_argument("--verify", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--simulation", type=int)
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    o = parser.parse_args(args)
    c = Client()
    print("version %d" % int(c.get(c.app, "App", "Version")), flush=True)
    copier, settings = c.copier()
    try:
        if o.source:
            c.put(settings, "CopySettings", "SourceDevice", dbus.ObjectPath(c.device_of_letter(o.source)))
        if o.source_file:
            c.put(settings, "CopySettings", "SourceFile", o.source_file)
        if o.to_file:
            c.put(settings, "CopySettings", "DestinationFile", o.to_file)
        for letter in filter(None, o.to.split(",")):
            c.call(settings, "CopySettings", "AddDestinationDevice", dbus.ObjectPath(c.device_of_letter(letter)))
        c.put(settings, "CopySettings", "VerifyAfterWrite", dbus.Boolean(o.verify))
        if o.log:
            c.put(settings, "CopySettings", "LogFilename", o.log)
        if o.simulation is not None:
            c.put(settings, "CopySettings", "SimulationMethod", dbus.Int32(o.simulation))
        for pair in o.set:
            name, _, text = pair.partition("=")
            c.put(settings, "CopySettings", name, value_of(text))
        print("started", flush=True)
        result = c.call(copier, "DiscCopier", "StartCopy", timeout=LONG)
    except dbus.exceptions.DBusException as e:
        print(refused(e), flush=True)
        return 0
    print("result %d" % int(result), flush=True)
    return 0


def busy(_args):
    c = Client()
    # A copier made before the other client's job began: what a client that kept one calls.
    copier, _settings = c.copier()
    print("ready", flush=True)
    sys.stdin.readline()
    attempts = [("Copier", lambda: c.get(c.app, "App", "Copier")),
                ("Refresh", lambda: c.call(c.get(c.app, "App", "Devices"), "Devices", "Refresh")),
                ("StartCopy", lambda: c.call(copier, "DiscCopier", "StartCopy", timeout=LONG))]
    for name, attempt in attempts:
        try:
            attempt()
            print(name + ": accepted", flush=True)
        except dbus.exceptions.DBusException as e:
            print(name + ": " + refused(e), flush=True)
    return 0


def assign(args):
    c = Client()
    try:
        _copier, settings = c.copier()
    except dbus.exceptions.DBusException as e:
        print(refused(e), flush=True)
        return 0
    for pair in args:
        name, _, text = pair.partition("=")
        try:
            value = dbus.ObjectPath(text) if name == "SourceDevice" else value_of(text)
            c.put(settings, "CopySettings", name, value)
            print(name + ": ok", flush=True)
        except dbus.exceptions.DBusException as e:
            print(name + ": " + refused(e), flush=True)
    return 0


def show(args):
    c = Client()
    _copier, settings = c.copier()
    for name in args:
        value = c.get(settings, "CopySettings", name)
        print("%s=%s" % (name, str(bool(value)).lower() if isinstance(value, dbus.Boolean) else value), flush=True)
    return 0


if __name__ == "__main__":
    commands = {"copy": copy, "busy": busy, "set": assign, "get": show}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    sys.exit(commands[sys.argv[1]](sys.argv[2:]))
