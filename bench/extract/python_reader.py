#!/usr/bin/env python3
"""The reference of the export benchmark: a plain buffered Python reader that
writes the eleven columns of the benchmark's Csv export (result, disconnect
date/time, duration, calling and called number, direction, type, ports and
clusters) tab-separated, one line per record of the data file.

Usage: python_reader.py DATA OUTPUT HEADER RECORD RESULT DISC DURATION CGI CDO
                        DIRECTION TYPE POI SR POO DS
(the header size, the record size and the byte offset of each field)."""
import struct
import sys

RESULTS = {0: "Failed", 1: "Good"}
DIRECTIONS = {0: "Output", 1: "Input", 2: "Transit", 3: "Local"}
TYPES = ["Transparent", "VtoC", "CtoV", "CtoC", "Data", "Cluster", "No routing", "CtoVtoC"]


def number(record, offset):
    # The header octet, then the digits up to the first zero.
    end = record.find(b"\0", offset + 1, offset + 21)
    return record[offset + 1:end if end >= 0 else offset + 21].decode("latin-1")


def text(record, offset, size):
    end = record.find(b"\0", offset, offset + size)
    return record[offset:end if end >= 0 else offset + size].decode("latin-1")


def main():
    data, output = sys.argv[1], sys.argv[2]
    header, size, result, disc, duration, cgi, cdo, direction, ctype, poi, sr, poo, ds = map(int, sys.argv[3:16])
    time = struct.Struct("<HBBBBB")
    u32 = struct.Struct("<I")
    u16 = struct.Struct("<H")
    with open(data, "rb", buffering=1 << 20) as source, open(output, "w", buffering=1 << 20,
                                                                 newline="") as target:
        source.read(header)
        while True:
            record = source.read(size)
            if len(record) < size:
                break
            y, mo, d, h, mi, s = time.unpack_from(record, disc)
            target.write("\t".join((
                RESULTS.get(record[result], str(record[result])),
                "%02d/%02d/%04d %02d:%02d:%02d" % (mo, d, y, h, mi, s),
                str(u32.unpack_from(record, duration)[0]),
                number(record, cgi),
                number(record, cdo),
                DIRECTIONS.get(record[direction], "Unknown"),
                TYPES[record[ctype]] if record[ctype] < len(TYPES) else str(record[ctype]),
                str(u16.unpack_from(record, poi)[0]),
                text(record, sr, 9),
                str(u16.unpack_from(record, poo)[0]),
                text(record, ds, 9),
            )) + "\r\n")


if __name__ == "__main__":
    main()
