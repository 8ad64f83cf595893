"""The verdicts of the Wine tests: a failed expectation raises Failure with what was seen."""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s: got %r, expected %r" % (what, actual, expected))


def run_check(name, function, *args):
    """Runs one check and prints its verdict line; True when it passed. A broken harness is a failed check
    too, with its trace."""
    import sys
    import traceback
    try:
        function(*args)
        print("PASS  %s" % name)
        return True
    except Failure as failure:
        print("FAIL  %s: %s" % (name, failure))
        return False
    except Exception:
        print("FAIL  %s: %s" % (name, traceback.format_exc().rstrip()))
        return False
    finally:
        sys.stdout.flush()
