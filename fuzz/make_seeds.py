#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The inputs are compact descriptions that the targets expand (see the comment at the top of each
fuzz_*.cpp), so that seeds stay small while the images they make are whole. Run it again after a
change of an input layout; the files are committed.
"""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
PAGE = 528
HEADER_PAGES = 5
DATA_SIZE = (4096 - HEADER_PAGES) * PAGE


def entry(start, fmt, length):
    return struct.pack("<HBH", (start & 0x3FFF) | (fmt << 14), (length >> 16) & 0xFF, length & 0xFFFF)


def pages(length):
    return (length + PAGE - 1) // PAGE


def header(entries, descs=(), free=b"", signature=True):
    """Directory, free text, descriptions, signature, filler: the first 2640 bytes."""
    d = b"".join(entries).ljust(500, b"\0")
    d += free.ljust(28, b" ")[:28]
    desc = b"".join(x.ljust(21, b" ")[:21] for x in descs)
    d += desc.ljust(2100, b" ")
    d += b"*FDA*" if signature else b"*FDB*"
    return d + b"\0" * 7


def packed(lengths_formats):
    out, page = [], HEADER_PAGES
    for length, fmt in lengths_formats:
        out.append(entry(page, fmt, length))
        page += pages(length)
    return out


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cp1251(text):
    return text.encode("cp1251")


def project_seeds():
    # byte 0: shape | pattern << 2 | change size << 4; byte 1: seed; then the file.
    three = packed([(1000, 0), (528, 1), (2000, 2)])
    write("fuzz_project", "three_fragments", bytes([1 | 2 << 2 | 3 << 4, 7]) +
          header(three, [cp1251("Привет"), cp1251("гудок"), b"sweep"], cp1251("Текст")))
    write("fuzz_project", "full_header_overlay", bytes([0 | 3 << 2 | 1 << 4, 1]) +
          header(packed([(5000, 1), (0, 2), (300, 0)]), [b"a", b"b\0c", b"d"]))
    write("fuzz_project", "cut_short", bytes([2 | 0 << 2, 0]) + struct.pack("<I", 2000000)[:3] +
          header(packed([(800, 1)])))
    write("fuzz_project", "longer_file", bytes([2 | 2 << 2 | 2 << 4, 3]) + struct.pack("<I", 0x800000 | 77)[:3] +
          header(packed([(800, 0), (1600, 1)])))
    write("fuzz_project", "raw_short", b"\x03\x00*FDA*" + b"\xff" * 64)
    write("fuzz_project", "bad_signature", bytes([0, 0]) + header(packed([(10, 1)]), signature=False))
    # Entries out of order, overlapping, past the end of the image.
    odd = [entry(40, 0, 9000), entry(6, 1, 70000), entry(4095, 2, 0xFFFFFF), entry(3, 0, 1000), entry(5, 1, 528)]
    write("fuzz_project", "odd_directory", bytes([1 | 2 << 2 | 5 << 4, 9]) + header(odd))
    # A fragment filling the data area but its last page, and one more in that page.
    write("fuzz_project", "full_image", bytes([1 | 2 << 2 | 2 << 4, 0xA5]) +
          header(packed([(DATA_SIZE - PAGE, 0), (PAGE, 1)])))
    write("fuzz_project", "hundred_fragments", bytes([1 | 3 << 2 | 1 << 4, 5]) +
          header(packed([(100 + 37 * i, i % 3) for i in range(100)])))


def import_seeds():
    def inp(ctrl, slot, seed, size, fail, image, sound):
        # size: (value, shift left)
        code = (size[0] & 0xFFFF) | ((size[1] << 16 | 0x800000) if size[1] else 0)
        return bytes([ctrl, slot, seed]) + struct.pack("<I", code)[:3] + struct.pack("<HH", fail, len(image)) + \
            image + sound

    tone = bytes((128 + int(100 * ((i % 25) - 12) / 12)) & 0xFF for i in range(50))
    tone16 = b"".join(struct.pack("<h", 1500 * ((i % 40) - 20)) for i in range(40))

    def directory(fragments):
        # count, then per fragment: flags (format << 2, or 0x80 and the length's low 5 bits for a
        # long one), length word (of a long one the length shifted right by 5)
        d = bytes([len(fragments)])
        for length, fmt in fragments:
            if length > 0xFFFF:
                d += bytes([0x80 | (length & 0x1F)]) + struct.pack("<H", length >> 5)
            else:
                d += bytes([fmt << 2]) + struct.pack("<H", length)
        return d

    # add, PCM 22050, 8-bit, into an empty image
    write("fuzz_import", "add_pcm8", inp(2 << 1, 0, 0, (5000, 0), 0, b"", tone))
    # add, ADPCM, 16-bit, filling the last eight free pages exactly (behind 3972 + 111 pages)
    write("fuzz_import", "add_adpcm16_large", inp(0 << 1 | 8 | 1 << 6, 0, 0, (16896, 0), 0,
                                                  directory([(65535 << 5, 0), (111 * PAGE, 1)]), tone16))
    # add, PCM 11025, 16-bit, behind a packed directory
    write("fuzz_import", "add_behind", inp(1 << 1 | 8 | 1 << 6, 0, 4, (3000, 0), 0,
                                           directory([(1000, 0), (600, 1), (50, 2)]), tone16))
    # change of slot 1 in a packed directory, growing it
    write("fuzz_import", "change_grow", inp(1 | 2 << 1 | 1 << 6, 9, 4, (4000, 0), 0,
                                            directory([(1000, 0), (600, 1), (50, 2), (900, 1)]), tone))
    # change of slot 0 shrinking it, ADPCM from 16-bit
    write("fuzz_import", "change_shrink", inp(1 | 8 | 1 << 6, 8, 1, (1000, 0), 0,
                                              directory([(9000, 1), (600, 1)]), tone16))
    # a read that fails, an input that ends early, a size that cannot be had
    write("fuzz_import", "read_fails", inp(2 << 1 | 1 << 4, 0, 0, (60000, 0), 100, b"", tone))
    write("fuzz_import", "ends_early", inp(1 << 1 | 8 | 2 << 4, 0, 0, (60000, 0), 200, b"", tone16))
    write("fuzz_import", "no_size", inp(1 << 1 | 3 << 4, 0, 0, (100, 0), 0, b"", tone))
    # a change into an odd directory laid over random data
    odd = header([entry(40, 0, 9000), entry(6, 1, 70000), entry(4000, 2, 60000), entry(5, 0, 1000)])
    write("fuzz_import", "change_odd", inp(1 | 1 << 1 | 3 << 6, 9, 3, (2000, 0), 0, odd, tone))
    # too large for what is left
    write("fuzz_import", "too_large", inp(2 << 1 | 1 << 6, 0, 0, (65535, 4), 0,
                                          directory([(0xFFFF, 1)] * 30), tone))


if __name__ == "__main__":
    project_seeds()
    import_seeds()
