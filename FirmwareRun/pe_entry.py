#!/usr/bin/env python3
"""Prints a PE image's preferred base, its entry point's RVA and the entry point's first
bytes in hex: what the write watch needs to recognise the driver's entry once loaded.

    pe_entry.py IMAGE.efi   ->   0x180000000 0x21D7 4157415641545657...
"""
import struct
import sys

COUNT = 16


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"pe_entry: {path}: not a PE image")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    base = struct.unpack_from("<Q", data, optional + 24)[0]
    table = optional + optional_size
    for i in range(sections):
        _, virtual_size, address, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if address <= entry < address + min(virtual_size, raw_size):
            at = raw_at + entry - address
            print(f"0x{base:X} 0x{entry:X} {data[at:at + COUNT].hex()}")
            return
    sys.exit(f"pe_entry: {path}: the entry point 0x{entry:X} is in no section's file data")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pe_entry.py IMAGE.efi")
    main(sys.argv[1])
