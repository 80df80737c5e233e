#!/usr/bin/env python3
"""Writes the seed corpus of usblan_fuzz (fuzz/corpus/usblan/): well-formed driver answers laid
out the way FuzzedDataProvider reads them (byte strings from the front, integers from the back)."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "usblan")


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the provider consumes them from the end

    def integral_in_range(self, value, top):
        # The provider takes one byte per 8 bits of the range, the first taken most significant.
        width, offset = 0, 0
        while offset < 64 and (top >> offset) > 0:
            width += 1
            offset += 8
        for i in reversed(range(width)):
            self.back.append((value >> (8 * i)) & 0xFF)

    def u32(self, value):
        self.integral_in_range(value, 0xFFFFFFFF)

    def boolean(self, value):
        self.back.append(1 if value else 0)

    def data(self, payload, top):
        self.integral_in_range(len(payload), top)
        self.front += payload

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def text(s):
    raw = s.encode("utf-16-le")[:512]
    return raw + b"\0" * (512 - len(raw))


def info(number, serial, dev, host=(169, 254, 0, 1), serial_index=3):
    rec = struct.pack("<III", number, 0x7C4E, 0x0300) + bytes(dev) + bytes(host)
    rec += b"\x01\x00" + text("Arden") + b"\x02\x00" + text("Arden Card Printer")
    rec += bytes([serial_index, 0]) + text(serial) + b"\0" * 16
    assert len(rec) == 1578
    return rec


def seed(active, adapters):
    s = Seed()
    s.data(active, 16)
    s.u32(len(active))
    for n in range(16):
        entry = adapters.get(n)
        s.boolean(entry is not None)
        if entry is None:
            continue
        record, reset_fails = entry
        s.data(record, 2048)
        s.u32(len(record))
        s.boolean(reset_fails)
    return s.bytes()


def mask(*numbers):
    return struct.pack("<II", len(numbers), sum(1 << n for n in numbers))


SEEDS = {
    "one_adapter": seed(mask(0), {0: (info(0, "VLX22-0001", (192, 168, 1, 10)), False)}),
    "same_serial_twice": seed(mask(1, 4), {1: (info(1, "SAME", (10, 0, 0, 1)), False),
                                           4: (info(4, "SAME", (10, 0, 0, 4)), False)}),
    "reset_and_failed_reset": seed(mask(2, 3), {2: (info(2, "LATE", (0, 0, 0, 0)), False),
                                                3: (info(3, "X", (0, 0, 0, 0)), True)}),
    "no_serial_index": seed(mask(5), {5: (info(5, "HIDDEN", (10, 0, 0, 5), serial_index=0), False)}),
    "unterminated_serial": seed(mask(0), {0: (info(0, "Z" * 300, (10, 0, 0, 1)), False)}),
    "high_mask_bits": seed(struct.pack("<II", 9, 0xFFFF0001), {0: (info(0, "A", (10, 0, 0, 1)), False)}),
    "mask_zero": seed(struct.pack("<II", 3, 0), {}),
    "short_answers": seed(b"\x01\x00\x00\x00\x01", {0: (info(0, "S", (10, 0, 0, 1))[:40], False)}),
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
