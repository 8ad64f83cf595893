#!/usr/bin/env python3
"""Tests of the Wine harness itself, without Wine: the scenario queue when labs fail to start, the counting
that decides whether the Wine stage passed, and the static relocation check on copies of the built program
with one relocation taken out or moved.

    python3 tests/wine/harness_test.py [--build DIR] [--keep]     (--keep accepted for run_all.py, and unused)

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)

Prints one line per test and "N passed, M failed"; exits 1 on a failure.
"""
import argparse
import contextlib
import io
import os
import struct
import sys
import tempfile
import threading
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pe_resources  # noqa: E402
import run_all  # noqa: E402
import runner  # noqa: E402
import scenarios  # noqa: E402
import smoke  # noqa: E402
import winelab  # noqa: E402
from judge import Failure  # noqa: E402

BUILD = winelab.default_build_dir()


class FakeLab:
    """A lab whose start fails or not; one that waits for `after` starts only once that lab has given up."""

    def __init__(self, fails, after=None):
        self.fails = fails
        self.after = after
        self.closed = threading.Event()
        self.ran = []

    def start(self):
        if self.after is not None:
            self.after.closed.wait(30)
        if self.fails:
            raise RuntimeError("Xvfb ended before it reported its display")

    def close(self):
        self.closed.set()


def run_queue(labs, count):
    """Runs `count` scenarios that note their lab; returns the tally and what was printed."""
    def scenario(ctx):
        ctx.lab.ran.append(threading.get_ident())

    tally = runner.Tally()
    work = [(index, "scenario %d" % index, scenario) for index in range(count)]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        scenarios.run_queue(tally, work, len(labs), lambda number: labs[number])
    return tally, printed.getvalue()


class ScenarioQueueTest(unittest.TestCase):
    def test_a_lab_that_fails_to_start_leaves_its_scenarios_to_the_others(self):
        broken = FakeLab(fails=True)
        working = FakeLab(fails=False, after=broken)
        tally, printed = run_queue([broken, working], 5)
        self.assertEqual((tally.passed, tally.failed), (5, 0), printed)
        self.assertEqual(len(working.ran), 5)
        self.assertIn("worker 0: no Wine lab", printed)

    def test_when_no_lab_starts_every_scenario_fails_with_the_reason(self):
        first = FakeLab(fails=True)
        labs = [first, FakeLab(fails=True, after=first)]
        tally, printed = run_queue(labs, 4)
        self.assertEqual((tally.passed, tally.failed), (0, 4), printed)
        self.assertEqual(printed.count("no Wine lab started: "), 4, printed)
        self.assertIn("Xvfb ended", printed)

    def test_every_scenario_runs_once(self):
        labs = [FakeLab(fails=False) for _ in range(3)]
        tally, printed = run_queue(labs, 7)
        self.assertEqual((tally.passed, tally.failed), (7, 0), printed)
        self.assertEqual(sum(len(lab.ran) for lab in labs), 7)


class CountingTest(unittest.TestCase):
    def test_a_suite_that_ran_nothing_fails(self):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = runner.Tally().finish()
            empty = runner.run_unittest(types.ModuleType("empty"))
        self.assertEqual((code, empty), (1, 1))
        self.assertEqual(printed.getvalue().count("0 passed, 1 failed"), 2, printed.getvalue())

    def test_unittest_outcomes_are_counted_in_the_same_format(self):
        module = types.ModuleType("cases")

        class Cases(unittest.TestCase):
            def test_passes(self):
                pass

            def test_fails(self):
                self.fail("seen")

        Cases.__module__ = "cases"
        module.Cases = Cases
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = runner.run_unittest(module)
        self.assertEqual(code, 1)
        text = printed.getvalue()
        self.assertEqual(run_all.counts(text, code), (1, 1), text)
        self.assertRegex(text, r"(?m)^PASS  \S+\.test_passes$")
        self.assertRegex(text, r"(?m)^FAIL  \S+\.test_fails: ")

    def test_a_lab_that_does_not_start_is_a_failed_test_and_is_closed(self):
        for fails, expected in ((True, (0, 1)), (False, (1, 0))):
            lab = FakeLab(fails=fails)
            tally = runner.Tally()
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                tally.in_lab(lab, lambda: tally.record("in the lab", None))
            self.assertEqual((tally.passed, tally.failed), expected, printed.getvalue())
            self.assertTrue(lab.closed.is_set())
            if fails:
                self.assertRegex(printed.getvalue(), r"(?m)^FAIL  wine lab: (.|\n)*Xvfb ended")

    def test_the_stage_reads_each_suites_last_summary(self):
        cases = [
            ("PASS  a\n2 passed, 0 failed\n", 0, (2, 0)),
            ("1 passed, 0 failed\nFAIL  late\n3 passed, 2 failed\n", 1, (3, 2)),
            ("2 passed, 0 failed\n", 1, (2, 1)),  # ended badly after a clean summary
            ("Traceback (most recent call last):\n", 1, (0, 1)),  # no summary at all
            ("", 0, (0, 1)),
        ]
        for output, code, expected in cases:
            self.assertEqual(run_all.counts(output, code), expected, output)


def first_relocation_entry(program):
    """The file offset of the base relocation table's first entry, and the entry."""
    at = program.offset(program.directories[5][0]) + 8
    return at, struct.unpack_from("<H", program.data, at)[0]


class RelocationCheckTest(unittest.TestCase):
    """smoke.py's check of relocation coverage, on the built program and on copies of it that the loader
    would move wrongly."""

    def check(self, data):
        with tempfile.NamedTemporaryFile(suffix=".exe") as copy:
            copy.write(data)
            copy.flush()
            ctx = types.SimpleNamespace(pe=pe_resources.PeFile(copy.name), build=winelab.Build(BUILD))
            smoke.check_relocation_coverage(ctx)

    def test_the_built_program_passes_and_a_missed_or_misplaced_address_fails(self):
        program = pe_resources.PeFile(winelab.Build(BUILD).product_exe)
        at, entry = first_relocation_entry(program)
        self.assertEqual(entry >> 12, smoke.IMAGE_REL_BASED_HIGHLOW)
        self.assertLess(entry & 0xFFF, 0xFF0)
        cases = [
            ("as built", entry, None),
            ("an address the relocations miss", entry & 0x0FFF, "differ from the rebased link"),
            ("a relocation two bytes off its address", entry + 2, "differ from the rebased link"),
            ("a relocation of another type", (entry & 0x0FFF) | 0xA000, "other types than HIGHLOW"),
        ]
        wrong = []
        for name, changed, failure in cases:
            data = bytearray(program.data)
            struct.pack_into("<H", data, at, changed)
            try:
                self.check(bytes(data))
                seen = None
            except Failure as found:
                seen = str(found)
            if (seen is None) != (failure is None) or (failure is not None and failure not in seen):
                wrong.append("%s: expected %s, saw %s" % (name, failure or "a pass", seen or "a pass"))
        self.assertEqual(wrong, [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    global BUILD
    BUILD = os.path.abspath(options.build or BUILD)
    return runner.run_unittest(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())
