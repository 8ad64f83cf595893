"""The scenarios' own model of what the program must produce, written from the protocol rather than from the
program: the settings record and its checksum, the hop table, the progress a row shows, and the requests of
one job."""
import zlib

import ui
from devices import (CMD_CHECKSUM, CMD_COMPLETE, CMD_ERASE, CMD_ERASE_SETTINGS, CMD_GET_INFO, CMD_GET_VERSION,
                     CMD_READ_SETTINGS, CMD_RELEASE, CMD_SETTINGS_CHECKSUM, CMD_WRITE, CMD_WRITE_SETTINGS)
from judge import expect_equal


def crc32_update(seed, data):
    """The device's checksum continued from seed; zlib's crc32 takes its start value the same way."""
    return zlib.crc32(bytes(data), seed) & 0xFFFFFFFF


def hop_table(txid, hops):
    mask = (1 << 64) - 1
    state = (txid + 0x0EAAD3453135143B) & mask
    step = lambda s: (s * 6364136223846793005 + 1442695040888963407) & mask  # noqa: E731
    for _ in range(10):
        state = step(state)
    spacing = 3 if hops == 16 else 1
    chosen = [False] * 135
    accepted = []
    while len(accepted) < hops:
        state = step(state)
        index = (state & 0xFFFFFFFF) % 135
        if any(chosen[max(0, index - spacing):min(134, index + spacing) + 1]):
            continue
        if (index >= 32 and chosen[index - 32]) or (index <= 102 and chosen[index + 32]):
            continue
        chosen[index] = True
        accepted.append(index + 16)
    return bytes(accepted * 2 if hops == 16 else accepted)


def settings_record(txid, company, hops):
    return txid.to_bytes(4, "little") + hop_table(txid, hops) + (company & 0xFFFF).to_bytes(2, "little")


def check_reference():
    record = settings_record(1000, 1, 16)
    table = bytes.fromhex("2A3B3F125A94766A6051336E64242F8F")
    expect_equal(record.hex(), (bytes.fromhex("E8030000") + table + table + b"\x01\x00").hex(), "record of ID 1000")
    expect_equal(crc32_update(0xFFFFFFFF, record), 0xCA76B487, "settings checksum of ID 1000")
    expect_equal(zlib.crc32(record), 0xAD70D0CB, "common CRC-32 of the same bytes")
    expect_equal(list(hop_table(1000, 32)),
                 [42, 59, 63, 18, 90, 148, 118, 106, 120, 96, 81, 57, 65, 51, 110, 100, 36, 47, 21, 145, 143, 141,
                  44, 24, 85, 73, 133, 54, 137, 108, 93, 115], "32-hop table of ID 1000")
    expect_equal(crc32_update(0xFFFFFFFF, bytes(38)), 0xFFFFFFFF, "settings checksum of 38 zero bytes")


# How far a job got before it failed, for the reports its row shows: none (the size check), the first report
# only, through programming, or all of them.
PROGRESS_STEPS = ("none", "start", "program", "verify")


def progress_series(size, through="verify"):
    """(status, progress) of every report a job of this image size sends up to its outcome."""
    if through == "none":
        return []
    total = size * 100
    done = 0
    last = 100
    series = []

    def report(status):
        nonlocal last
        percent = min(100, (done * 100 + total // 2) // total)
        if percent != last:
            series.append((status, "%d%%" % percent))
            last = percent

    report(ui.texts.STARTED)
    if through == "start":
        return series
    for _ in range(size // 2048 + 1):
        done += 2048 * 15
        report(ui.texts.ERASING)
    for offset in range(0, size, 256):
        done += min(256, size - offset) * 84
        report(ui.texts.PROGRAMMING)
    if through == "verify":
        for offset in range(0, size, 65536):
            done += min(65536, size - offset)
            report(ui.texts.VERIFYING)
    return series


def expected_requests(size, provisioning, settings_crc=None, through=CMD_RELEASE):
    """(command, fields) of every request of one listing and one job, up to and including the first request
    of the command `through` after the listing ("listing": the two queries only)."""
    requests = [(CMD_GET_INFO, {}), (CMD_GET_VERSION, {})]
    if through == "listing":
        return requests
    requests.append((CMD_ERASE_SETTINGS, {"offset": 0}) if provisioning else (CMD_READ_SETTINGS, {}))
    requests += [(CMD_ERASE, {"offset": offset}) for offset in range(0, (size // 2048 + 1) * 2048, 2048)]
    if provisioning:
        requests.append((CMD_WRITE_SETTINGS, {}))
    requests += [(CMD_WRITE, {"offset": o, "length": min(256, size - o)}) for o in range(0, size, 256)]
    if provisioning:
        requests.append((CMD_SETTINGS_CHECKSUM, {"offset": 0, "length": 38, "checksum": 0xFFFFFFFF}))
    seed = settings_crc if provisioning else 0xFFFFFFFF
    for offset in range(0, size, 65536):
        fields = {"offset": offset, "length": min(65536, size - offset)}
        if offset == 0:
            fields["checksum"] = seed
        requests.append((CMD_CHECKSUM, fields))
    requests += [(CMD_COMPLETE, {}), (CMD_RELEASE, {})]
    for index in range(2, len(requests)):
        if requests[index][0] == through:
            return requests[:index + 1]
    raise ValueError("no command %r in the job" % through)
