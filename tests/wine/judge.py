"""The verdicts of the Wine tests: a failed expectation raises Failure with what was seen."""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s: got %r, expected %r" % (what, actual, expected))

