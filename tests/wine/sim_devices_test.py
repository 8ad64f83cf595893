#!/usr/bin/env python3
"""Tests of the simulated devices under Wine: the shim DLLs and the device server probed by shim_check.exe
the way the program's discovery and report exchange use them, the bus followed over time by bus_probe.exe
while transmitters are plugged in and pulled out, then the program itself finding and updating served
devices.

    python3 tests/wine/sim_devices_test.py [--build DIR] [--keep] [-k WORD]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--keep        keep the Wine prefixes, device lists, transcripts and screenshots (their folder is printed)
-k WORD       only the tests whose name contains WORD (may be given several times)

Prints one line per test and "N passed, M failed"; exits 1 on a failure.
"""
import argparse
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import devices  # noqa: E402
import runner  # noqa: E402
import winelab  # noqa: E402

ARGUMENTS = None
BUILD = None
LAB = None

ERROR_FILE_NOT_FOUND = 2
ERROR_BROKEN_PIPE = 109
ERROR_NO_DATA = 232
ERROR_PIPE_NOT_CONNECTED = 233
ERROR_INVALID_PARAMETER = 87
ERROR_INSUFFICIENT_BUFFER = 122
ERROR_PIPE_BUSY = 231
ERROR_NO_MORE_ITEMS = 259
ERROR_OPERATION_ABORTED = 995
ERROR_INVALID_USER_BUFFER = 1784
HID_GUID = "4d1e55b2-f16f-11cf-88cb-001111000030"

TIMED_READ_MS = 300


def setUpModule():
    global LAB
    LAB = winelab.Lab(BUILD, keep=ARGUMENTS.keep)
    LAB.start()
    if ARGUMENTS.keep:
        print("lab folder: %s" % LAB.root, file=sys.stderr)


def tearDownModule():
    if LAB is not None:
        LAB.close()


def tools_dir():
    return BUILD.tools


class ServedPrefix:
    """A prefix with the shims installed and the device server running on `devices`."""

    def __init__(self, name, devices_list, flashbytes=0):
        self.prefix = LAB.new_prefix(name)
        devices.install_shims(self.prefix.path, tools_dir())
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        self.server = devices.start_server(self.prefix.env, os.path.join(tools_dir(), "device_server.exe"),
                                           self.workspace, devices_list, flashbytes=flashbytes)
        self.prefix.processes.append(self.server)
        self.server_code = None

    def shim_log(self):
        # A trace line costs the program a few server calls: only when the run is kept for reading.
        return os.path.join(self.workspace.folder, "shim.log") if ARGUMENTS.keep else None

    def program_env(self):
        return devices.shim_environment(self.prefix.env, self.workspace.config, self.shim_log())

    def stop(self):
        if self.server_code is None:
            self.server_code = devices.stop_server(self.server, self.workspace)
        return devices.read_transcript(self.workspace.transcript)

    def close(self):
        self.prefix.close()


def parse_probe(stdout):
    import json
    return [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]


class ShimProbeTest(unittest.TestCase):
    """One server with a device of every kind, probed once; each test reads one aspect of the result."""

    @classmethod
    def setUpClass(cls):
        cls.devices = [
            devices.device("probe-a", hardwareA=0x11112222, hardwareB=0x33334444, versionA=0x55556666,
                           versionB=0x77778888),
            devices.long_path_device("probe-long"),
            devices.device("probe-gone", serve=False),
            devices.device("probe-busy", busy=True),
            devices.device("probe-hidden", present=False),
            devices.device("probe-kbd", vendor=0x046D, product=0xC31C),
            devices.device("probe-short", shortReplyCommand=devices.CMD_GET_INFO),
            devices.device("probe-stale", staleBeforeReply=2),
            devices.device("probe-unplug", unplugAtRequest=2),
        ]
        cls.listed = [d["name"] for d in cls.devices if d.get("present", True)]
        cls.served = ServedPrefix("probe", cls.devices, flashbytes=4096)
        cls.started_ms = devices.windows_clock_ms()
        result = subprocess.run(["wine", os.path.join(tools_dir(), "shim_check.exe"), str(TIMED_READ_MS)],
                                env=cls.served.program_env(), capture_output=True, text=True, timeout=120)
        cls.ended_ms = devices.windows_clock_ms()
        cls.probe_code = result.returncode
        cls.probe = parse_probe(result.stdout)
        cls.transcript = cls.served.stop()

    @classmethod
    def tearDownClass(cls):
        cls.served.close()

    def steps(self, step, name=None):
        found = [s for s in self.probe if s["step"] == step]
        if name is not None:
            index = self.listed.index(name)
            found = [s for s in found if s.get("index") == index]
        return found

    def step(self, step, name=None):
        found = self.steps(step, name)
        self.assertEqual(len(found), 1, "%s %s: %s" % (step, name, found))
        return found[0]

    def test_shims_are_loaded_in_place_of_the_system_libraries(self):
        self.assertEqual(self.probe_code, 0, self.probe)
        load = self.step("load")
        self.assertTrue(load["hid"] and load["bound"], load)
        self.assertTrue(load["hid_shim"] and load["setupapi_shim"], load)
        self.assertEqual(self.step("guid")["guid"], HID_GUID)

    def test_list_arguments_are_checked(self):
        self.assertEqual(self.step("wrong_flags")["error"], ERROR_INVALID_PARAMETER)
        self.assertTrue(self.step("list")["ok"])
        self.assertEqual(self.step("wrong_record_size")["error"], ERROR_INVALID_USER_BUFFER)
        self.assertEqual(self.step("wrong_detail_size")["error"], ERROR_INVALID_USER_BUFFER)
        self.assertTrue(self.step("destroy")["ok"])

    def test_present_devices_are_listed_in_order(self):
        end = self.step("enum_end")
        self.assertEqual(end["index"], len(self.listed))
        self.assertEqual(end["error"], ERROR_NO_MORE_ITEMS)
        paths = [s.get("path") for s in sorted(self.steps("path"), key=lambda s: s["index"])]
        expected = [None if n == "probe-long" else devices.pipe_path(n) for n in self.listed]
        self.assertEqual(paths, expected)

    def test_outcome_of_each_kind_of_device(self):
        # name, path query error, open error, (vendor, product) or None when not reached
        cases = [
            ("probe-a", None, None, (0x284E, 0x802E)),
            ("probe-long", ERROR_INSUFFICIENT_BUFFER, None, None),
            ("probe-gone", None, ERROR_FILE_NOT_FOUND, None),
            ("probe-busy", None, ERROR_PIPE_BUSY, None),
            ("probe-kbd", None, None, (0x046D, 0xC31C)),
        ]
        for name, path_error, open_error, identity in cases:
            with self.subTest(device=name):
                path = self.step("path", name)
                self.assertEqual(path.get("error"), path_error, path)
                if path_error:
                    self.assertEqual(self.steps("open", name), [])
                    continue
                opened = self.step("open", name)
                self.assertEqual(opened.get("error"), open_error, opened)
                if identity is None:
                    self.assertEqual(self.steps("attributes", name), [])
                    continue
                attributes = self.step("attributes", name)
                self.assertEqual((attributes["vendor"], attributes["product"]), identity)

    def test_an_open_device_cannot_be_opened_again_until_closed(self):
        for name in ("probe-a", "probe-kbd", "probe-stale"):
            with self.subTest(device=name):
                self.assertEqual(self.step("second_open", name)["error"], ERROR_PIPE_BUSY)
                self.assertTrue(self.step("reopen", name)["ok"], self.step("reopen", name))

    def test_exchanges_answer_with_the_configured_words(self):
        info, version = self.steps("exchange", "probe-a")
        self.assertEqual((info["ok"], info["size"], info["seq"], info["dropped"]), (True, 281, 1, 0))
        self.assertEqual((info["word_a"], info["word_b"]), (0x11112222, 0x33334444))
        self.assertEqual((version["ok"], version["seq"]), (True, 2))
        self.assertEqual((version["word_a"], version["word_b"]), (0x55556666, 0x77778888))

    def test_faults_reach_the_reader(self):
        short = self.steps("exchange", "probe-short")[0]
        self.assertEqual((short["ok"], short["size"]), (False, 64))  # one short message, not a filled report
        stale = self.steps("exchange", "probe-stale")
        self.assertEqual([(s["ok"], s["dropped"]) for s in stale], [(True, 2), (True, 2)])
        unplugged = self.steps("exchange", "probe-unplug")
        self.assertEqual([s["ok"] for s in unplugged], [True, False])
        self.assertEqual(self.step("reopen", "probe-unplug")["error"], ERROR_FILE_NOT_FOUND)

    def test_timed_read_ends_at_its_time_and_the_link_still_works(self):
        read = self.step("timed_read", "probe-a")
        self.assertEqual((read["result"], read["error"]), (-1, ERROR_OPERATION_ABORTED))
        self.assertGreaterEqual(read["ms"], TIMED_READ_MS - 5)
        self.assertLess(read["ms"], TIMED_READ_MS + 500)
        self.assertTrue(self.steps("exchange", "probe-a")[1]["ok"])

    def test_transcript_holds_both_directions_on_the_windows_clock(self):
        requests = devices.reports(self.transcript, "probe-a", "in")
        replies = devices.reports(self.transcript, "probe-a", "out")
        self.assertEqual([(r["seq"], r["cmd"]) for r in requests], [(1, devices.CMD_GET_INFO), (2, devices.CMD_GET_VERSION)])
        self.assertEqual([(r["seq"], r["size"]) for r in replies], [(1, 281), (2, 281)])
        reply = devices.report_bytes(replies[0])
        self.assertEqual(reply[25:33], bytes.fromhex("2222111144443333"))
        for line in requests + replies:
            self.assertGreaterEqual(line["t"], self.started_ms - 5)
            self.assertLessEqual(line["t"], self.ended_ms + 5)
        self.assertLessEqual(requests[0]["t"], replies[0]["t"])
        stale_sequences = [r["seq"] for r in devices.reports(self.transcript, "probe-stale", "out")][:3]
        self.assertEqual(stale_sequences, [0, 0xFFFFFFFF, 1])
        self.assertEqual([r["size"] for r in devices.reports(self.transcript, "probe-short", "out")][:1], [64])

    def test_device_is_served_again_after_each_close(self):
        kinds = [e["event"] for e in devices.events(self.transcript, "probe-a")]
        # the probe's session, then its reopen; the server listens again after each
        self.assertEqual(kinds[:7], ["listening", "connected", "disconnected", "listening", "connected",
                                     "disconnected", "listening"])
        self.assertEqual(len(devices.sessions(self.transcript, "probe-a")), 2)
        self.assertEqual(devices.events(self.transcript, "probe-gone"), [])

    def test_unplugged_device_leaves_and_all_devices_are_saved(self):
        unplugged = devices.events(self.transcript, "probe-unplug", "unplugged")
        self.assertEqual(len(unplugged), 1)
        self.assertEqual(devices.final_state(self.transcript, "probe-unplug")["requests"], 1)
        self.assertEqual(self.served.server_code, 0)
        for name in ("probe-a", "probe-unplug", "probe-busy"):
            with self.subTest(device=name):
                flash, settings = devices.read_final(self.served.workspace, name)
                self.assertEqual(flash, b"\xff" * 4096)
                self.assertEqual(settings, b"\xff" * 40)


class BusProbe:
    """bus_probe.exe running beside the program's place in a served prefix, its JSON lines in a file."""

    def __init__(self, served, name, *args):
        self.path = os.path.join(served.workspace.folder, name + ".jsonl")
        with open(self.path, "wb") as out:
            self.process = subprocess.Popen(["wine", os.path.join(tools_dir(), "bus_probe.exe")] + [str(a) for a in args],
                                            env=served.program_env(), stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.DEVNULL)
        served.prefix.processes.append(self.process)

    def lines(self):
        with open(self.path, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.startswith("{")]

    def wait_for(self, what, predicate, after=0, timeout=30):
        """The number of the first line from `after` on for which predicate holds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = self.lines()
            for number in range(after, len(lines)):
                if predicate(lines[number]):
                    return number
            time.sleep(0.05)
        raise AssertionError("bus_probe never showed %s: %s" % (what, self.lines()[-3:]))

    def end(self, timeout=60):
        self.process.wait(timeout)
        return self.lines()


class BusTest(unittest.TestCase):
    """Transmitters plugged in and pulled out over time, one after another and ten at once, one pulled while
    a program holds it open, one that leaves by itself after its release, one plugged in again under the
    same name: the listing follows each change as a program's scans would see it. One run; each test reads
    one aspect of it."""

    LIST_SECONDS = 40

    @classmethod
    def setUpClass(cls):
        start = [devices.device("stay"), devices.device("held")]
        cls.served = ServedPrefix("bus", start)
        bus = devices.Bus(cls.served.workspace, start)
        cls.listing = BusProbe(cls.served, "listing", "list", 20, cls.LIST_SECONDS)
        cls.expected = []  # every listing the changes make, in order
        seen = [0]

        def listed(*names):
            paths = [devices.pipe_path(n) for n in names]
            cls.expected.append(paths)
            seen[0] = cls.listing.wait_for("the listing %s" % list(names), lambda line: line.get("paths") == paths,
                                           after=seen[0]) + 1

        listed("stay", "held")
        cls.holder = BusProbe(cls.served, "holder", "hold", devices.pipe_path("held"), 50, cls.LIST_SECONDS)
        cls.holder.wait_for("the held device answering", lambda line: line.get("step") == "open" and line["ok"])
        bus.plug(devices.device("late"))
        listed("stay", "held", "late")
        time.sleep(0.3)  # a few more exchanges of the held device
        bus.pull("held")
        listed("stay", "late")
        ten = ["m%d" % i for i in range(10)]
        bus.plug(*[devices.device(n) for n in ten])
        listed("stay", "late", *ten)
        bus.pull(*ten)
        listed("stay", "late")
        bus.plug(devices.device("leaver", leaveBusOnRelease=True))
        listed("stay", "late", "leaver")
        cls.leaver = BusProbe(cls.served, "leaver", "hold", devices.pipe_path("leaver"), 50, 10, "release")
        listed("stay", "late")
        bus.pull("leaver")
        bus.plug(devices.device("held"))
        listed("stay", "late", "held")
        cls.held_lines = cls.holder.end()
        cls.leaver_lines = cls.leaver.end()
        cls.listing_lines = cls.listing.end(cls.LIST_SECONDS + 60)
        cls.transcript = cls.served.stop()

    @classmethod
    def tearDownClass(cls):
        cls.served.close()

    def test_the_listing_follows_every_plug_and_pull(self):
        seen = [line["paths"] for line in self.listing_lines if "paths" in line]
        # No listing failed, and none showed a state between two that the changes made.
        self.assertTrue(all(line["listed"] for line in self.listing_lines if "paths" in line))
        self.assertEqual(seen, self.expected)

    def test_a_pulled_device_fails_its_open_handle_and_cannot_be_opened_again(self):
        failed = next(line for line in self.held_lines if line.get("step") == "failed")
        self.assertTrue(failed["failed"], failed)
        self.assertGreaterEqual(failed["answered"], 1, "the held device answered before it was pulled")
        error = failed.get("write_error", failed.get("read_error"))
        self.assertIn(error, (ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED), failed)
        reopen = next(line for line in self.held_lines if line.get("step") == "reopen")
        self.assertEqual((reopen["ok"], reopen["error"]), (False, ERROR_FILE_NOT_FOUND))
        pulled = devices.events(self.transcript, "held", "unplugged")[0]
        self.assertTrue(pulled.get("pulled"), pulled)
        self.assertGreater(failed["t"], pulled["t"], "the handle failed before the device was pulled")

    def test_a_device_that_leaves_by_itself_leaves_the_listing(self):
        released = next(line for line in self.leaver_lines if line.get("step") == "released")
        self.assertTrue(released["ok"])
        failed = next(line for line in self.leaver_lines if line.get("step") == "failed")
        self.assertEqual((failed["failed"], failed["answered"]), (True, 0), failed)
        left = devices.events(self.transcript, "leaver", "unplugged")
        self.assertEqual([e.get("pulled", False) for e in left], [False])
        final = devices.final_state(self.transcript, "leaver")
        self.assertEqual((final["released"], final["unplugged"], final["pulled"]), (True, True, False))

    def test_a_name_plugged_in_again_is_a_fresh_device(self):
        finals = devices.events(self.transcript, "held", "final")
        self.assertEqual([(f["pulled"], f["requests"] > 0) for f in finals], [(True, True), (False, False)])
        listening = devices.events(self.transcript, "held", "listening")
        unplugged = devices.events(self.transcript, "held", "unplugged")[0]
        self.assertGreater(listening[-1]["t"], unplugged["t"])

    def test_every_device_plugged_in_is_served_and_every_one_pulled_goes(self):
        for name in ["m%d" % i for i in range(10)]:
            with self.subTest(device=name):
                self.assertEqual(len(devices.events(self.transcript, name, "listening")), 1)
                self.assertEqual([e.get("pulled") for e in devices.events(self.transcript, name, "unplugged")], [True])
        self.assertEqual(devices.events(self.transcript, "stay", "unplugged"), [])


class FiguresTest(unittest.TestCase):
    """What a leak would show in, read from outside the program: the handles its three listed devices hold
    appear in its handle count, and its threads are its own (the dialog's and the monitor's)."""

    def test_figures_count_what_the_program_holds(self):
        served = ServedPrefix("figures", [])
        try:
            prefix = served.prefix
            prefix.start_product(cwd=prefix.make_dir("cwd"), extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                 extra_env=devices.shim_variables(served.workspace.config))
            prefix.operator("wait-dialog")
            before = prefix.operator("figures")
            host = winelab.host_process(prefix.path, "UpdateVeltraK4.exe")
            self.assertIsNotNone(host, "no Linux process hosts the program")
            host_before = winelab.process_figures(host)
            bus = devices.Bus(served.workspace, [])
            bus.plug(*[devices.device("fig-%d" % i) for i in range(3)])

            def listed():
                return len((prefix.operator("dump").get("dialog") or {}).get("rows") or []) == 3

            self.assertTrue(winelab.wait_until(listed, 20))
            after = prefix.operator("figures")
            self.assertGreaterEqual(after["handles"] - before["handles"], 3, (before, after))
            self.assertEqual((before["threads"], after["threads"]), (2, 2))
            self.assertGreater(after["privateBytes"], 0)
            self.assertEqual(winelab.process_figures(host)["threads"], host_before["threads"])
        finally:
            served.close()


class ProgramTest(unittest.TestCase):
    """The program finds the matching free devices through the shims and updates them on the server."""

    def test_program_lists_and_updates_served_devices(self):
        image_path = os.path.join(os.path.dirname(os.path.dirname(HERE)), "res", "firmware-standin.bin")
        with open(image_path, "rb") as source:
            image = source.read()
        updated = ["prog-a", "prog-b", "prog-leaves"]
        staying = ["prog-a", "prog-b"]
        device_list = [
            devices.long_path_device("prog-long"),
            devices.device("prog-a"),
            devices.device("prog-kbd", vendor=0x046D, product=0xC31C),
            devices.device("prog-busy", busy=True),
            devices.device("prog-other", product=0x802F),
            devices.device("prog-b", hardwareA=0x00030005),
            devices.device("prog-leaves", leaveBusOnRelease=True),
        ]
        served = ServedPrefix("program", device_list, flashbytes=len(image))
        try:
            prefix = served.prefix
            work = prefix.make_dir("cwd")
            product = prefix.start_product(
                cwd=work, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                extra_env=devices.shim_variables(served.workspace.config, served.shim_log()))
            prefix.operator("wait-dialog")

            def rows(count, status="Ready for update"):
                state = prefix.operator("dump")
                found = (state.get("dialog") or {}).get("rows") or []
                return found if len(found) == count and all(r[1] == status for r in found) else None

            listed = winelab.wait_until(lambda: rows(3), 20)
            self.assertTrue(listed, prefix.operator("dump"))
            self.assertEqual(sorted(r[0] for r in listed), sorted(devices.pipe_path(n) for n in updated))
            if ARGUMENTS.keep:
                prefix.screenshot(os.path.join(served.workspace.folder, "listed.png"))
            prefix.operator("click", "1")

            def released():
                transcript = devices.read_transcript(served.workspace.transcript)
                return all(any(r["cmd"] == devices.CMD_RELEASE for r in devices.reports(transcript, n)) for n in updated)

            self.assertTrue(winelab.wait_until(released, 30))
            # After the outcome's hold the devices still in their bootloader are listed again, done; the
            # one that left for its application is not.
            relisted = winelab.wait_until(lambda: rows(2, "Done - unplug it"), 10)
            self.assertTrue(relisted, prefix.operator("dump"))
            self.assertEqual(sorted(r[0] for r in relisted), sorted(devices.pipe_path(n) for n in staying))
            prefix.operator("click", "2")
            self.assertEqual(product.wait(10), 0)
            transcript = served.stop()
        finally:
            served.close()

        erase_blocks = len(image) // 2048 + 1
        writes = (len(image) + 255) // 256
        expected = ([devices.CMD_GET_INFO, devices.CMD_GET_VERSION, devices.CMD_READ_SETTINGS] +
                    [devices.CMD_ERASE] * erase_blocks + [devices.CMD_WRITE] * writes +
                    [devices.CMD_CHECKSUM, devices.CMD_COMPLETE, devices.CMD_RELEASE])
        for name in updated:
            with self.subTest(device=name):
                first = devices.sessions(transcript, name)[0]
                self.assertEqual([r["cmd"] for r in first], expected)
                self.assertEqual([r["seq"] for r in first], list(range(1, len(expected) + 1)))
                erases = [r["offset"] for r in first if r["cmd"] == devices.CMD_ERASE]
                self.assertEqual(erases, list(range(0, erase_blocks * 2048, 2048)))
                flash, _ = devices.read_final(served.workspace, name)
                self.assertEqual(flash, image)
                update = [r["t"] for r in first if r["cmd"] in (devices.CMD_ERASE, devices.CMD_RELEASE)]
                print("%s: first erase to release %.0f ms" % (name, update[-1] - update[0]), file=sys.stderr)
        for name in ("prog-kbd", "prog-other"):
            with self.subTest(device=name):
                # opened, identified and closed again: never sent a request
                self.assertTrue(devices.events(transcript, name, "connected"))
                self.assertEqual(devices.reports(transcript, name, "in"), [])
        self.assertEqual(len(devices.events(transcript, "prog-leaves", "unplugged")), 1)
        busy_sessions = devices.events(transcript, "prog-busy", "connected")
        self.assertEqual(len(busy_sessions), 1)  # the server's own hold, nobody else's


def main():
    global ARGUMENTS, BUILD
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("-k", action="append", default=[])
    ARGUMENTS = parser.parse_args()
    BUILD = winelab.Build(ARGUMENTS.build)
    return runner.run_unittest(sys.modules[__name__], ARGUMENTS.k)


if __name__ == "__main__":
    sys.exit(main())
