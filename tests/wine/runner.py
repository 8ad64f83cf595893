"""How every Wine test suite runs its tests and reports them: one line per test, "PASS  name" or
"FAIL  name: what was seen", and a last line "N passed, M failed" that run_all.py adds up. A suite that ran
no test has failed: a filter that matches nothing, or a collection that broke, must not look green."""
import threading
import traceback
import unittest

from judge import Failure


def attempt(function, *args):
    """Runs one test: None when it passed, else what it saw (a Failure's message, or the trace of anything
    else: a broken harness is a failed test too)."""
    try:
        function(*args)
        return None
    except Failure as failure:
        return str(failure)
    except Exception:
        return traceback.format_exc().rstrip()


class Tally:
    """The outcomes of one suite, printed as they come; safe to share between worker threads."""

    def __init__(self):
        self.passed = 0
        self.failed = 0
        self._lock = threading.Lock()

    def record(self, name, problem, detail=""):
        """Counts one test; problem is None for a pass. detail follows the line, for a failure's evidence."""
        line = "PASS  %s" % name if problem is None else "FAIL  %s: %s" % (name, problem)
        with self._lock:
            if problem is None:
                self.passed += 1
            else:
                self.failed += 1
            print(line + ("\n" + detail if detail else ""), flush=True)

    def check(self, name, function, *args):
        problem = attempt(function, *args)
        self.record(name, problem)
        return problem is None

    def in_lab(self, lab, tests):
        """Starts the lab, runs tests() in it and closes it again. A lab that does not start, or that breaks
        between tests, is one failed test "wine lab" with its trace: the suite does not end without a
        summary."""
        try:
            lab.start()
            tests()
        except Exception:
            self.record("wine lab", traceback.format_exc().rstrip())
        finally:
            lab.close()

    def finish(self):
        """Prints the summary line; the suite's exit code."""
        if self.passed + self.failed == 0:
            self.record("the suite", "no test ran")
        print("%d passed, %d failed" % (self.passed, self.failed), flush=True)
        return 1 if self.failed else 0


def _name(test):
    name = test.id()
    return name[len("__main__."):] if name.startswith("__main__.") else name


class _Result(unittest.TestResult):
    """unittest's outcomes as the tally's lines."""

    def __init__(self, tally):
        super().__init__()
        self.tally = tally

    def addSuccess(self, test):
        self.tally.record(_name(test), None)

    def addFailure(self, test, err):
        self.tally.record(_name(test), self._exc_info_to_string(err, test).rstrip())

    def addError(self, test, err):  # also a failing setUpModule / setUpClass, as one test
        self.tally.record(_name(test), self._exc_info_to_string(err, test).rstrip())

    def addUnexpectedSuccess(self, test):
        self.tally.record(_name(test), "passed, but is expected to fail")

    def addExpectedFailure(self, test, err):
        self.tally.record(_name(test), None)

    def addSkip(self, test, reason):
        self.tally.record(_name(test), "skipped: %s" % reason)


def run_unittest(module, patterns=()):
    """Runs the unittest cases of a module (only those matching one of the -k patterns, when given); the
    suite's exit code."""
    tally = Tally()
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = ["*%s*" % p if "*" not in p else p for p in patterns]
    suite = loader.loadTestsFromModule(module)
    suite.run(_Result(tally))
    return tally.finish()

