#!/usr/bin/env python3
"""Writes res/firmware-standin.bin: 17,544 deterministic bytes that take the place of the transmitter
firmware in builds made without the real image (FIRMWARE_IMAGE).

The bytes are a marker text followed by a fixed pseudo-random sequence, so checksums over the whole
image exercise every byte value and a reader of a dump sees at once what the file is. They are not
firmware: never flash them into a real transmitter.
"""
import os
import sys

SIZE = 17544
MARKER = b"UPDATE VELTRA-K4 STAND-IN IMAGE. NOT FIRMWARE. NEVER FLASH INTO A TRANSMITTER.\0"


def standin_bytes():
    data = bytearray(MARKER)
    state = 0x2545F491  # xorshift32 seed; any fixed non-zero value
    while len(data) < SIZE:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        data.append(state & 0xFF)
    return bytes(data[:SIZE])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "res", "firmware-standin.bin")
    with open(out, "wb") as f:
        f.write(standin_bytes())


if __name__ == "__main__":
    main()
