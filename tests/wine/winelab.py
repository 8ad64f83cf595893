"""Wine laboratory for end-to-end tests of the Windows program: a private X server, a fresh 32-bit Wine
prefix per run cloned per test, the product and the operator driver started in it, registry access,
screenshots, and clean-up of exactly the processes it started. Python 3 standard library only.

    build = winelab.Build("build/win32")           # the win32 build folder: the program and the test tools
    with winelab.Lab(build) as lab:                # Xvfb and the template prefix (about 15 s)
        prefix = lab.new_prefix("provisioning")    # a clone for one test
        work = prefix.make_dir("cwd")              # a Linux folder, also reachable from Wine
        product = prefix.start_product(cwd=work, args=["1234802E"])
        state = prefix.operator("wait-dialog")     # the window as JSON
        prefix.operator("click", "2")
        code = product.wait(10)
        prefix.close()

Hooks for test doubles: Prefix(extra_dll_overrides=..., extra_env=...) or the same arguments to
start_product() reach the product's environment only; Wine's own processes and the operator never see
them (a native override there would replace Wine's own builtin DLLs). prefix.system32 is the folder a
LOAD_LIBRARY_SEARCH_SYSTEM32 load reads from (fill it with install_system_dll()). Wine does not pass Linux
variables whose names begin with VK_, WINE, TEMP or TMP into the Windows environment: name test variables
otherwise.

The build folder is the caller's: the scripts take it as --build (default: VK_BUILD_DIR, else build/win32
under the repository root, see default_build_dir()).
"""
import atexit
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

BASE_DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
TXID_KEY = r"HKCU\Software\Bramwell\Update Veltra-K4"
SCREEN = "1280x1024x24"


def windows_path(path):
    """The Wine path of a Linux path (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_cores(seconds=2.0):
    """The cores this process may use that the rest of the machine leaves idle, measured over `seconds`
    (the whole machine's idle share from /proc/stat): on a machine busy with other work, fewer."""
    def sample():
        with open("/proc/stat") as stat:
            fields = [int(x) for x in stat.readline().split()[1:]]
        return fields[3] + fields[4], sum(fields)  # idle and iowait, all
    allowed = len(os.sched_getaffinity(0))
    try:
        idle_before, total_before = sample()
        time.sleep(seconds)
        idle_after, total_after = sample()
    except (OSError, ValueError, IndexError):
        return allowed
    if total_after <= total_before:
        return allowed
    idle = (idle_after - idle_before) / (total_after - total_before) * (os.cpu_count() or allowed)
    return max(1, min(allowed, int(idle + 0.5)))


def default_build_dir():
    """The folder a script's --build defaults to."""
    return os.environ.get("VK_BUILD_DIR") or os.path.join(REPO_ROOT, "build", "win32")


class Build:
    """The files of one win32 build folder that the Wine tests run."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.product_exe = os.path.join(self.folder, "UpdateVeltraK4.exe")
        self.tools = os.path.join(self.folder, "wine-tools")
        self.operator_exe = os.path.join(self.tools, "operator.exe")
        self.server_exe = os.path.join(self.tools, "device_server.exe")
        self.planted_hid_dll = os.path.join(self.tools, "planted", "hid.dll")
        self.dll_search_exe = os.path.join(self.tools, "dll_search_check.exe")
        self.rebased_exe = os.path.join(self.tools, "rebased", "UpdateVeltraK4.exe")

    def missing(self):
        """A line saying what is not built yet, or None."""
        for path in (self.product_exe, self.operator_exe):
            if not os.path.exists(path):
                return "missing %s: build with cmake --preset win32 && cmake --build --preset win32" % path
        return None


def join_overrides(*parts):
    return ";".join(p for p in parts if p)


class Lab:
    """One test run: its own X server and the template prefix that every test's prefix is cloned from."""

    def __init__(self, build, root=None, keep=False, screen=SCREEN):
        self.build = build
        self.keep = keep
        self.screen = screen
        self.root = root or tempfile.mkdtemp(prefix="winelab-")
        os.makedirs(self.root, exist_ok=True)
        self.template = os.path.join(self.root, "template")
        self.xvfb = None
        self.display = None
        self.prefixes = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        atexit.register(self.close)
        # A run ended by a time-out's SIGTERM still clears up its X server and Wine servers.
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        self._start_xvfb()
        self._make_template()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it reported its display")
                number += chunk
        self.display = ":" + number.decode().strip()

    def base_env(self, prefix_path):
        env = dict(os.environ)
        for name in ("WINEDLLOVERRIDES", "WINELOADER", "WINESERVER"):
            env.pop(name, None)
        env.update({"WINEPREFIX": prefix_path, "WINEARCH": "win32", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": BASE_DLL_OVERRIDES, "DISPLAY": self.display})
        return env

    def _make_template(self):
        env = self.base_env(self.template)
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager Wine would wait about 2 s for one whenever a window is hidden.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
                        "/d", "N", "/f"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, check=True)

    def new_prefix(self, name, **options):
        prefix = Prefix(self, os.path.join(self.root, name), **options)
        self.prefixes.append(prefix)
        return prefix

    def close(self):
        for prefix in self.prefixes:
            prefix.close()
        self.prefixes = []
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
            self.xvfb = None
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


class Product:
    """The program started in a prefix: its Linux process (which is the Windows process under Wine)."""

    def __init__(self, process, log_path):
        self.process = process
        self.log_path = log_path

    def wait(self, timeout):
        """The exit code (the low 8 bits of the Windows one), or None while it still runs."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Prefix:
    """A Wine prefix for one test, cloned from the lab's template."""

    def __init__(self, lab, path, extra_dll_overrides="", extra_env=None):
        self.lab = lab
        self.path = path
        self.extra_dll_overrides = extra_dll_overrides
        self.extra_env = dict(extra_env or {})
        self.processes = []
        self._operator = None
        self._clone()
        self.env = lab.base_env(path)
        self.system32 = os.path.join(path, "drive_c", "windows", "system32")
        # A persistent server, and Wine's own services started now without any test override, so that
        # they keep the builtin DLLs.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        self.wine_run(["reg", "query", r"HKCU\Software\Wine"])

    def _clone(self):
        template = self.lab.template
        if os.path.exists(self.path):
            shutil.rmtree(self.path)
        subprocess.run(["cp", "-al", template, self.path], check=True)
        # Wine rewrites these in place: a hard link would write through to the template.
        for name in os.listdir(template):
            if name.endswith(".reg"):
                os.unlink(os.path.join(self.path, name))
                shutil.copy2(os.path.join(template, name), os.path.join(self.path, name))
        users = os.path.join(self.path, "drive_c", "users")
        shutil.rmtree(users)
        shutil.copytree(os.path.join(template, "drive_c", "users"), users, symlinks=True)

    def install_system_dll(self, source, name=None):
        """Puts a DLL into the prefix's system32. The clone shares its files with the template through hard
        links, so the old file is unlinked first instead of being written through."""
        target = os.path.join(self.system32, name or os.path.basename(source))
        if os.path.lexists(target):
            os.unlink(target)
        shutil.copy2(source, target)
        return target

    def make_dir(self, name):
        path = os.path.join(self.path, "work", name)
        os.makedirs(path, exist_ok=True)
        return path

    def wine_run(self, args, timeout=60, check=True):
        """Runs `wine ARGS` in Wine's own environment; returns the CompletedProcess (text output)."""
        return run_to_files(["wine"] + list(args), self.env, timeout, check)

    # ---- the product -------------------------------------------------------------------------------------------

    def product_env(self, extra_dll_overrides="", extra_env=None):
        env = dict(self.env)
        env["WINEDLLOVERRIDES"] = join_overrides(BASE_DLL_OVERRIDES, self.extra_dll_overrides, extra_dll_overrides)
        env.update(self.extra_env)
        env.update(extra_env or {})
        return env

    def start_product(self, cwd, args=(), exe=None, extra_dll_overrides="", extra_env=None):
        """Starts the program with `cwd` as its current directory and `args` after its name. No virtual
        desktop: Wine draws the caption itself, and the operator finds the window on the same desktop."""
        command = ["wine", exe or self.lab.build.product_exe] + list(args)
        log_path = os.path.join(self.path, "product-%d.log" % len(self.processes))
        log = open(log_path, "wb")
        process = subprocess.Popen(command, cwd=cwd, env=self.product_env(extra_dll_overrides, extra_env),
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.processes.append(process)
        return Product(process, log_path)

    # ---- the operator driver --------------------------------------------------------------------------------------

    def operator(self, *args, timeout_ms=10000, check=True):
        """Runs one operator command and returns its JSON answer. The commands of a prefix go to one
        `operator.exe serve`, started at the first: an action lands when the test makes it rather than a
        Windows process start later, which takes seconds on a busy machine."""
        if self._operator is None or not self._operator.alive():
            self._operator = OperatorServer(self.lab.build.operator_exe, self.env)
            self.processes.append(self._operator.process)
        command = ["--timeout", str(timeout_ms)] + [str(a) for a in args]
        code, answer = self._operator.run(command, timeout_ms / 1000 + 30)
        if check and (code != 0 or "error" in answer):
            raise RuntimeError("operator %s failed: %s" % (" ".join(map(str, args)), answer))
        return answer

    def hold_elsewhere(self, args):
        """Starts `operator.exe ARGS` (a hold command) as another process of the prefix and returns it once it
        holds what it was asked to."""
        answer_path = os.path.join(self.path, "work", "hold-%d.txt" % len(self.processes))
        with open(answer_path, "wb") as answer:
            holder = subprocess.Popen(["wine", self.lab.build.operator_exe] + list(args), env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=answer, stderr=subprocess.DEVNULL)
        self.processes.append(holder)

        def held():
            with open(answer_path, encoding="utf-8", errors="replace") as answer:
                return '"held":true' in answer.read()
        if not wait_until(held, 20):
            raise RuntimeError("the other process could not hold %s" % list(args[1:-1]))
        return holder

    def start_watch(self, out_path, interval_ms=30, every=False, timeout_ms=30000):
        """Starts `operator.exe watch`, writing JSON lines to out_path; end it with stop_watch()."""
        stop_file = out_path + ".stop"
        if os.path.exists(stop_file):
            os.unlink(stop_file)
        command = ["wine", self.lab.build.operator_exe, "--timeout", str(timeout_ms), "watch", "--interval", str(interval_ms),
                   "--out", windows_path(out_path), "--stop-file", windows_path(stop_file)]
        if every:
            command.append("--every")
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def stop_watch(self, process, out_path, timeout=10):
        """Ends a watch (it also ends by itself when the program exits) and returns its records."""
        with open(out_path + ".stop", "w"):
            pass
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return read_jsonl(out_path)

    # ---- registry and screen -----------------------------------------------------------------------------------------

    def reg_query(self, key, value):
        """(type, data) of a registry value as `reg query` shows them, or None when absent."""
        result = self.wine_run(["reg", "query", key, "/v", value], check=False)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == value and parts[1].startswith("REG_"):
                return parts[1], parts[2] if len(parts) > 2 else ""
        return None

    def reg_add(self, key, value, kind, data):
        self.wine_run(["reg", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f"])

    def reg_delete(self, key, value=None):
        args = ["reg", "delete", key] + (["/v", value] if value else []) + ["/f"]
        self.wine_run(args, check=False)

    def stored_txid(self):
        """The stored next transmitter ID as an int, the raw (type, data) for another type, or None."""
        found = self.reg_query(TXID_KEY, "TXID")
        if found is None or found[0] != "REG_DWORD":
            return found
        return int(found[1], 0)

    def set_stored_txid(self, value):
        self.reg_add(TXID_KEY, "TXID", "REG_DWORD", value)

    def set_txid_block_last(self, value):
        self.reg_add(TXID_KEY, "TXIDLast", "REG_DWORD", value)

    def screenshot(self, path, crop=None):
        """Saves the screen (or the rectangle crop=(x, y, w, h)) as an image file."""
        command = ["import", "-display", self.lab.display, "-window", "root"]
        if crop:
            command += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
        subprocess.run(command + [path], check=True, timeout=30)

    # ---- the end ---------------------------------------------------------------------------------------------------

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                process.wait()
        self.processes = []
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)


class OperatorServer:
    """`operator.exe serve` in a prefix: one command line in, its answer and {"done": code} out."""

    def __init__(self, operator_exe, env):
        self.process = subprocess.Popen(["wine", operator_exe, "serve"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b""

    def alive(self):
        return self.process.poll() is None

    def run(self, args, timeout):
        """(exit code, answer) of one command; a server that does not answer in time is ended."""
        line = "\t".join(args)
        if "\n" in line:
            raise ValueError("operator arguments hold a line break: %r" % args)
        answer = None
        try:
            self.process.stdin.write(line.encode("utf-8") + b"\n")
            self.process.stdin.flush()
            end = time.monotonic() + timeout
            while True:
                reply = self._line(end)
                if reply is None:
                    break
                if not reply.startswith("{"):
                    continue
                value = json.loads(reply)
                if set(value) == {"done"}:
                    return value["done"], answer if answer is not None else {"error": "no answer"}
                answer = value
        except (BrokenPipeError, OSError):
            pass
        self.process.kill()
        self.process.wait()
        return 1, {"error": "the operator ended or did not answer within %.0f s (last: %s)" % (timeout, answer)}

    def _line(self, end):
        """The next line of output, or None at its end or once `end` has passed."""
        out = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                return None
            chunk = os.read(out, 65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace").strip()


def run_to_files(command, env, timeout, check):
    """subprocess.run with the output in files: Wine's background processes inherit the output handles, so
    a pipe would not reach its end while they live."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            code = process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(command, code, out.read().decode("utf-8", "replace"),
                                             err.read().decode("utf-8", "replace"))
    if check:
        result.check_returncode()
    return result


def host_process(prefix_path, exe_name):
    """The Linux PID of the process that hosts the Windows program `exe_name` in this prefix (found by its
    command line and its WINEPREFIX), or None."""
    wanted = exe_name.lower().encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            with open("/proc/%s/environ" % name, "rb") as environ:
                variables = environ.read().split(b"\0")
        except OSError:
            continue
        if not words or not any(w.lower().replace(b"\\", b"/").endswith(b"/" + wanted) or w.lower() == wanted
                                for w in words[:2]):
            continue
        if ("WINEPREFIX=" + prefix_path).encode() in variables:
            return int(name)
    return None


def process_figures(pid):
    """A Linux process as a leak shows in it: its open descriptors (files, pipes and the like), its threads
    and its anonymous resident memory in KiB, from /proc; None once it is gone."""
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
        with open("/proc/%d/status" % pid) as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
    except OSError:
        return None
    return {"fds": fds, "threads": int(fields["Threads"]), "rssAnonKiB": int(fields["RssAnon"].split()[0])}


def read_jsonl(path):
    records = []
    if not os.path.exists(path):
        return records
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                records.append(json.loads(line))
    return records


def control(state, control_id):
    """The control record with this ID from a dialog state, or None."""
    dialog = state.get("dialog") or {}
    for c in dialog.get("controls", []):
        if c["id"] == control_id:
            return c
    return None


def wait_until(predicate, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(interval)
