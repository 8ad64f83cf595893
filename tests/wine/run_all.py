#!/usr/bin/env python3
"""The Wine stage of ./run-tests: the harness's own tests, the smoke tests, the simulated devices' tests, the
end-to-end scenarios and the checks of the Windows-only code, each as its own process, all at once on a machine
with enough free cores and one after another otherwise; the scenarios run half as many at once as cores are
free (cores the rest of the machine leaves idle, measured at the start).

    python3 tests/wine/run_all.py [--build DIR] [--serial] [--keep]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--serial      one suite at a time, whatever the number of cores
--keep        keep the suites' Wine prefixes and logs

Prints each suite's output when it ends, then one line "N passed, M failed"; exits 1 on any failure.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import winelab  # noqa: E402

# name, script, how long it may take before it is stopped
SUITES = [
    ("harness", "harness_test.py", 120),
    ("smoke", "smoke.py", 600),
    ("simulated devices", "sim_devices_test.py", 600),
    ("scenarios", "scenarios.py", 900),
    ("win32 checks", "win32_checks.py", 600),
]
SCENARIOS = "scenarios"
PARALLEL_CORES = 8
STOP_GRACE_S = 30


def counts(output, code):
    """(passed, failed) from a suite's summary line (runner.py); a suite that ended badly without saying so
    counts as one failure more."""
    summary = re.findall(r"^(\d+) passed, (\d+) failed$", output, re.M)
    if not summary:
        return 0, 1
    passed, failed = map(int, summary[-1])
    if code != 0 and failed == 0:
        failed = 1
    return passed, failed


class Suite:
    def __init__(self, name, script, limit, arguments, folder):
        self.name = name
        self.limit = limit
        self.log_path = os.path.join(folder, script + ".log")
        self.command = [sys.executable, os.path.join(HERE, script)] + arguments
        self.process = None
        self.started = None
        self.code = None
        self.timed_out = False

    def start(self):
        # Output to a file: Wine's background processes inherit it, and a pipe would not end while they live.
        log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        log.close()

    def poll(self):
        """True once the suite has ended (or has been stopped for running too long)."""
        if self.code is not None:
            return True
        code = self.process.poll()
        if code is None and time.monotonic() - self.started > self.limit:
            self.timed_out = True
            self.stop()
            code = self.process.returncode
        if code is None:
            return False
        self.code = code
        return True

    def stop(self):
        # SIGTERM lets the suite's lab end its X server and Wine servers; the group goes if it does not.
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as source:
            return source.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--serial", action="store_true")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build or winelab.default_build_dir())
    arguments = ["--build", build] + (["--keep"] if options.keep else [])
    folder = tempfile.mkdtemp(prefix="vk-wine-stage-")
    # What the machine has to spare now, not what it has: other work on it slows every program under test,
    # and fewer suites and scenarios at once leave each of them more of the time its checks allow for.
    cores = winelab.free_cores()
    parallel = not options.serial and cores >= PARALLEL_CORES
    jobs = max(1, cores // 2)
    print("%d of %d cores free: %s, %d scenario%s at once" % (cores, len(os.sched_getaffinity(0)),
          "suites side by side" if parallel else "one suite at a time", jobs, "" if jobs == 1 else "s"),
          flush=True)
    suites = [Suite(name, script, limit, arguments + (["--jobs", str(jobs)] if name == SCENARIOS else []), folder)
              for name, script, limit in SUITES]

    def report(suite):
        seconds = time.monotonic() - suite.started
        print("=== %s: %s after %.0f s ===" % (suite.name, "STOPPED (too long)" if suite.timed_out else
                                               "exit %d" % suite.code, seconds))
        print(suite.output().rstrip(), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        if parallel:
            for suite in suites:
                suite.start()
            reported = set()
            while len(reported) < len(suites):
                for suite in suites:
                    if suite.name not in reported and suite.poll():
                        report(suite)
                        reported.add(suite.name)
                time.sleep(0.2)
        else:
            for suite in suites:
                suite.start()
                while not suite.poll():
                    time.sleep(0.2)
                report(suite)
    finally:
        for suite in suites:
            if suite.process is not None and suite.code is None:
                suite.stop()

    passed = failed = 0
    for suite in suites:
        p, f = counts(suite.output(), suite.code)
        passed += p
        failed += f
    if not options.keep:
        import shutil
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("suite logs kept in %s" % folder)
    if passed + failed == 0:
        failed = 1  # nothing ran: not a pass
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
