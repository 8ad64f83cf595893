"""Simulated transmitters for the Wine tests: the device list shared by the shim DLLs and the device server,
the server's start and stop, its transcript and the devices' final flash and settings.

The device list is a text file, one record per line:
    server transcript=Z:\\...\\t.jsonl outdir=Z:\\...\\out stopfile=Z:\\...\\stop bus=Z:\\...\\bus flashbytes=17544
    device name=a path=\\\\.\\pipe\\vk-a vendor=0x284E product=0x802E silentCommand=6 ...
The program under test finds it through VELTRA_SIM_DEVICES (set only in its own environment); the server is
given it on its command line. Device lines keep their order, which is the order the shim enumerates.
Wine does not pass variables whose names begin with VK_ into the Windows environment, hence the name.

The list is the bus as the test wants it (Bus below): the server follows every change, plugging in a fresh
device for a line that appears and pulling out the device of a line that goes (its pipe goes: an open
handle's transfers fail, an open finds nothing), and writes the devices on the bus now to the bus file,
which the shim enumerates. A device that leaves by itself (leaveBusOnRelease, unplugAtRequest) leaves the
bus file too; to plug it in again, pull its line out and write it again.

The server's transcript has one JSON object per line, written as it happens:
    {"t": ms, "dev": name, "dir": "in"|"out", "size": n, "seq", "cmd", "offset", "length", "checksum", "hex"}
for every report from the host ("in") and to it ("out"); the header words only when the report is long
enough to hold them. Events: {"t", "dev", "event": "listening"|"connected"|"disconnected"|"unplugged"|
"dropped"|"final"|...} ("unplugged" with "pulled": true when the test pulled it out), and {"t", "event":
"ready"|"stopped"|"list-refused"} for the server. "t" is the performance
counter in milliseconds: compare it with windows_clock_ms(), not with time.monotonic().
"""

import json
import os
import re
import shutil
import subprocess
import time

from ui import read_constants
from winelab import windows_path

REPORT_SIZE = 281
SETTINGS_PAYLOAD = 40

HERE = os.path.dirname(os.path.abspath(__file__))
COMMANDS_H = os.path.join(HERE, "..", "..", "src", "link", "bootloader_commands.h")
SIM_DEVICE_HEADER = os.path.join(HERE, "..", "..", "sim", "sim_device.h")

# The bootloader's command codes, as the program defines them.
COMMANDS = read_constants(COMMANDS_H, r"^constexpr uint32_t (CMD_\w+) = (\d+);")
CMD_GET_INFO = COMMANDS["CMD_GET_INFO"]
CMD_ERASE = COMMANDS["CMD_ERASE"]
CMD_WRITE = COMMANDS["CMD_WRITE"]
CMD_CHECKSUM = COMMANDS["CMD_CHECKSUM"]
CMD_RELEASE = COMMANDS["CMD_RELEASE"]
CMD_WRITE_SETTINGS = COMMANDS["CMD_WRITE_SETTINGS"]
CMD_GET_VERSION = COMMANDS["CMD_GET_VERSION"]
CMD_SETTINGS_CHECKSUM = COMMANDS["CMD_SETTINGS_CHECKSUM"]
CMD_ERASE_SETTINGS = COMMANDS["CMD_ERASE_SETTINGS"]
CMD_READ_SETTINGS = COMMANDS["CMD_READ_SETTINGS"]
CMD_COMPLETE = COMMANDS["CMD_COMPLETE"]
_KEY_LINE = re.compile(r"^\s*KEY\((\w+),\s*(\w+),\s*(\w+),\s*([^)]+)\)", re.M)


def _default(type_name, text):
    if type_name == "bool":
        return {"true": True, "false": False}[text.strip()]
    return int(text, 0)


def read_device_keys(header=SIM_DEVICE_HEADER):
    """The keys a device line may carry besides name and path, with the simulated device's defaults, in the
    order of the table in sim/sim_device.h that the shims and the server parse them by."""
    with open(header, encoding="utf-8") as source:
        text = source.read()
    found = _KEY_LINE.findall(text)
    if len(found) != len(re.findall(r"^\s*KEY\(", text, re.M)) or not found:
        raise RuntimeError("%s: a KEY line this reader does not understand" % header)
    return {name: _default(type_name, value) for name, type_name, _, value in found}


DEVICE_KEYS = read_device_keys()

PIPE_PREFIX = "\\\\.\\pipe\\"
MAX_QUERY_PATH = 260  # the longest path the program's 526-byte detail buffer holds


def windows_clock_ms():
    """Now on the clock of the server's timestamps. Wine's performance counter reads CLOCK_MONOTONIC_RAW,
    which drifts from time.monotonic() (CLOCK_MONOTONIC, slewed by time keeping) by up to a few hundred
    milliseconds per hour: compare timestamps with this clock, never with time.monotonic()."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def pipe_path(name):
    return PIPE_PREFIX + name


def device(name, **keys):
    """One device line's settings; unknown keys are refused here rather than by the parsers."""
    unknown = set(keys) - set(DEVICE_KEYS) - {"path"}
    if unknown:
        raise ValueError("unknown device keys: %s" % sorted(unknown))
    entry = {"name": name, "path": keys.pop("path", pipe_path(name))}
    entry.update(keys)
    return entry


def long_path_device(name, length=MAX_QUERY_PATH + 40):
    """A listed interface whose path does not fit the program's path query: the query fails."""
    path = pipe_path(name)
    return device(name, path=path + "x" * max(0, length - len(path)), serve=False)


def _value(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return "0x%X" % value if value > 9 else str(value)
    text = str(value)
    if not text or any(c.isspace() for c in text):
        raise ValueError("value %r must be one word" % text)
    return text


def config_text(devices, transcript=None, outdir=None, stopfile=None, bus=None, flashbytes=0,
                stop_on_stdin_close=False):
    """The device list for these devices; paths are Linux paths, written as the Windows side reads them."""
    lines = ["# simulated devices: one line each, in enumeration order"]
    server = []
    for key, path in (("transcript", transcript), ("outdir", outdir), ("stopfile", stopfile), ("bus", bus)):
        if path:
            server.append("%s=%s" % (key, windows_path(path)))
    if flashbytes:
        server.append("flashbytes=%d" % flashbytes)
    if stop_on_stdin_close:
        server.append("stopOnStdinClose=1")
    if server:
        lines.append("server " + " ".join(server))
    for entry in devices:
        words = ["name=" + _value(entry["name"]), "path=" + _value(entry["path"])]
        words += ["%s=%s" % (key, _value(entry[key])) for key in DEVICE_KEYS if key in entry]
        lines.append("device " + " ".join(words))
    return "\n".join(lines) + "\n"


def write_config(path, devices, **server):
    """Writes the list in one step (a rename), so that a shim reading it meanwhile sees old or new, never half."""
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(config_text(devices, **server))
    os.replace(temporary, path)


# ---- the server ------------------------------------------------------------------------------------------


class Workspace:
    """The files of one run: the device list, the transcript, the stop file and the saved devices."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.config = os.path.join(self.folder, "devices.txt")
        self.transcript = os.path.join(self.folder, "transcript.jsonl")
        self.outdir = os.path.join(self.folder, "final")
        self.stopfile = os.path.join(self.folder, "stop")
        self.bus = os.path.join(self.folder, "bus.txt")

    def write(self, devices, flashbytes=0):
        write_config(self.config, devices, transcript=self.transcript, outdir=self.outdir,
                     stopfile=self.stopfile, bus=self.bus, flashbytes=flashbytes)

    def on_bus(self):
        """The names of the devices on the bus now, in enumeration order, as the server last wrote them."""
        try:
            with open(self.bus, encoding="utf-8") as source:
                text = source.read()
        except FileNotFoundError:
            return []
        return re.findall(r"^device name=(\S+)", text, re.M)


def start_server(wine_env, server_exe, workspace, devices, flashbytes=0, timeout=30.0, log=None):
    """Starts the device server on the workspace's devices and waits until every pipe listens."""
    for stale in (workspace.transcript, workspace.stopfile, workspace.bus):
        if os.path.exists(stale):
            os.remove(stale)
    if os.path.isdir(workspace.outdir):
        shutil.rmtree(workspace.outdir)
    workspace.write(devices, flashbytes)
    process = subprocess.Popen(["wine", server_exe, windows_path(workspace.config)], env=wine_env,
                               stdin=subprocess.DEVNULL, stdout=log or subprocess.DEVNULL,
                               stderr=log or subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(line.get("event") == "ready" for line in read_transcript(workspace.transcript)):
            return process
        if process.poll() is not None:
            raise RuntimeError("device server ended at start with code %d" % process.returncode)
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("device server did not get ready")


class Bus:
    """Transmitters plugged in and pulled out over time, as an operator at a station does: the device list
    as the test changes it, each change written in one step. plug() and pull() return once the server has
    followed (the shim enumerates the change from then on), or raise after `timeout` s."""

    def __init__(self, workspace, devices, flashbytes=0):
        self.workspace = workspace
        self.devices = list(devices)
        self.flashbytes = flashbytes

    def names(self):
        return [entry["name"] for entry in self.devices]

    def replace(self, devices):
        """Writes another list, as it stands; waits for nothing."""
        self.devices = list(devices)
        self.workspace.write(self.devices, self.flashbytes)

    def plug(self, *entries, timeout=10.0):
        """Plugs in fresh devices, after those on the bus (last in enumeration order)."""
        known = set(self.names())
        for entry in entries:
            if entry["name"] in known:
                raise ValueError("%s is plugged in already" % entry["name"])
        self.replace(self.devices + list(entries))
        self.wait_until([e["name"] for e in entries if e.get("present", True) and e.get("serve", True)], [],
                        timeout)

    def pull(self, *names, timeout=10.0):
        """Pulls devices out, whatever they are doing."""
        self.replace([entry for entry in self.devices if entry["name"] not in names])
        self.wait_until([], names, timeout)

    def wait_until(self, on, off, timeout=10.0):
        """Waits until the names `on` are on the bus and the names `off` are not."""
        deadline = time.monotonic() + timeout
        while True:
            now = set(self.workspace.on_bus())
            if set(on) <= now and not now & set(off):
                return
            if time.monotonic() >= deadline:
                raise RuntimeError("the bus did not follow within %.0f s: on it %s, wanted %s and not %s" %
                                   (timeout, sorted(now), sorted(on), sorted(off)))
            time.sleep(0.02)


def stop_server(process, workspace, timeout=30.0):
    """Asks the server to end, waits for it, and returns its exit code; the devices are saved by then."""
    with open(workspace.stopfile, "w"):
        pass
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise


# ---- what the server recorded -------------------------------------------------------------------------------


def read_transcript(path):
    """All complete lines so far; the server may be writing the next one."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as source:
        text = source.read()
    lines = []
    for line in text.split("\n")[:-1]:  # the last piece is empty or a line still being written
        if line.strip():
            lines.append(json.loads(line))
    return lines


def reports(transcript, name, direction="in"):
    """The reports of one device in one direction ("in": from the host, "out": to the host), in order."""
    return [line for line in transcript if line.get("dev") == name and line.get("dir") == direction]


def events(transcript, name, event=None):
    return [line for line in transcript
            if line.get("dev") == name and "event" in line and (event is None or line["event"] == event)]


def report_bytes(line):
    return bytes.fromhex(line["hex"])


def commands(transcript, name):
    """(sequence, command) of every request the device received."""
    return [(line.get("seq"), line.get("cmd")) for line in reports(transcript, name, "in")]


def sessions(transcript, name):
    """The device's requests grouped by connection: one list per open of the device by a host."""
    groups = []
    for line in transcript:
        if line.get("dev") != name:
            continue
        if line.get("event") == "connected":
            groups.append([])
        elif line.get("dir") == "in" and groups:
            groups[-1].append(line)
    return groups


def read_final(workspace, name):
    """The device's flash (as many bytes as flashbytes asked) and its 40-byte settings payload, saved at stop."""
    base = os.path.join(workspace.outdir, name)
    with open(base + ".flash", "rb") as flash, open(base + ".settings", "rb") as settings:
        return flash.read(), settings.read()


def final_state(transcript, name):
    found = events(transcript, name, "final")
    return found[-1] if found else None


# ---- the shims in a prefix ---------------------------------------------------------------------------------


def install_shims(prefix, tools_dir):
    """Puts the shim DLLs where the program's system32 loads look. The prefix must have been started
    (wineboot) before: Wine's own processes then keep the builtin libraries."""
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    for dll in ("hid.dll", "setupapi.dll"):
        target = os.path.join(system32, dll)
        if os.path.lexists(target):
            os.remove(target)  # may be a hard link into a template prefix
        shutil.copyfile(os.path.join(tools_dir, "shims", dll), target)


SHIM_DLL_OVERRIDES = "hid,setupapi=n"


def shim_variables(config_path, shim_log=None):
    """What the program's environment needs besides the override: the device list, and a call trace file."""
    variables = {"VELTRA_SIM_DEVICES": windows_path(config_path)}
    if shim_log:
        variables["VELTRA_SIM_SHIM_LOG"] = windows_path(shim_log)
    return variables


def shim_environment(wine_env, config_path, shim_log=None):
    """The program's environment: the native override and the device list. Only the program gets it;
    Wine's own processes must have started without it, or they would load the shims too."""
    env = dict(wine_env)
    overrides = env.get("WINEDLLOVERRIDES", "")
    env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + SHIM_DLL_OVERRIDES
    env.update(shim_variables(config_path, shim_log))
    return env
