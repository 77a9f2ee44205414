#!/usr/bin/env python3
"""Writes the first seeds of the fuzz corpora (fuzz/corpus/<name>/seed-*).

The kept corpora hold these seeds and every input that once crashed a
harness; run this only to lay the seeds afresh. Each seed is a small valid
(or nearly valid) record in the input layout its harness describes.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_MAGIC = 0xA324EB90


def image(body, ver=0x00010003, date=(2013 << 16) | (8 << 8) | 13, crc=None, img_len=None):
    crc = zlib.crc32(body) if crc is None else crc
    img_len = len(body) if img_len is None else img_len
    head = struct.pack("<7I", crc, ver, date, img_len, 0xC0208000, 0x11, IMAGE_MAGIC)
    return head.ljust(256, b"\0") + body


def write(name, seeds):
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for tag, data in seeds.items():
        with open(os.path.join(d, "seed-" + tag), "wb") as f:
            f.write(data)


def image_seeds():
    body = bytes((i * 7 + 3) & 0xFF for i in range(64))
    return {
        "valid": image(body),
        "empty-body": image(b""),
        "bad-crc": image(body, crc=0x12345678),
        "long-length": image(body, img_len=0x7FFFFFFF),
    }


# The layout harness: boot medium byte, begin[32] and end[32] words, then the
# image set from the load base (the table lies at offset 0x2000).
def layout(straps, images):
    begin = [0] * 32
    end = [0] * 32
    data = bytearray()
    at = 0x100
    for part, img in images:
        begin[part], end[part] = at, at + len(img)
        data += bytes(at - len(data)) + img
        at = (at + len(img) + 0xFF) & ~0xFF
    return bytes([straps]) + struct.pack("<64I", *(begin + end)) + bytes(data)


def layout_seeds():
    body = bytes(range(200))
    bst = image(body[:100])
    big_bst = image(bytes(2100))
    return {
        "nand-three-images": layout(0, [(0, bst), (2, image(body)), (5, image(body[:50]))]),
        "sdmmc-backups": layout(1, [(0, bst), (3, image(body)), (10, image(b""))]),
        "bad-images": layout(0, [(2, image(body, crc=1)), (6, image(body, img_len=5000))]),
        "variant-bootstrap": layout(0, [(0, big_bst)]),
        "prom": layout(2, [(2, image(body))]),
    }


# The bad-block table harness: flags, the copies' distances below the top
# block, the factory-bad mask, the block to record worn, the spare areas,
# then the main areas.
def bbt(flags, main_at, mirror_at, bad_mask, worn, versions, codes):
    small = flags & 1
    main_size, spare_size = (512, 16) if small else (2048, 64)

    def spare(pattern, version):
        s = bytearray(b"\xff" * spare_size)
        s[1:5] = pattern
        s[13] = version
        return bytes(s)

    page = bytearray(b"\xff" * main_size)
    for block, code in codes:
        page[block // 4] &= ~(code << (2 * (block % 4))) & 0xFF
    return (bytes([flags, main_at, mirror_at, bad_mask]) + struct.pack("<H", worn) +
            spare(b"Bbt0", versions[0]) + spare(b"1tbB", versions[1]) + bytes(page) * 2)


def bbt_seeds():
    codes = [(5, 3), (100, 1), (90, 2)]
    return {
        "large-no-ecc": bbt(2, 0, 1, 0, 57, (1, 1), codes),
        "large-ecc": bbt(0, 0, 1, 0, 57, (1, 1), codes),
        "small-no-ecc": bbt(3, 0, 2, 0b10, 300, (4, 4), codes),
        "mirror-older": bbt(2, 1, 2, 0b1, 7, (3, 2), codes),
    }


# The card harness: the card kind, then the bits to invert in the OCR
# replies, the CID, the CSD (four little-endian words each, bits 31:0 first)
# and the EXT_CSD.
def card(kind, ocr=0, cid=(0, 0, 0, 0), csd=(0, 0, 0, 0), ext_csd=b""):
    return (bytes([kind]) + struct.pack("<I", ocr) + struct.pack("<4I", *cid) +
            struct.pack("<4I", *csd) + ext_csd.ljust(512, b"\0"))


def card_seeds():
    sec_count = bytearray(512)
    sec_count[212:216] = b"\x00\x00\x80\x00"  # SEC_COUNT of 4 GiB inverted away
    return {
        "sdv1": card(0), "sdsc": card(1), "sdhc": card(2), "mmc3": card(3), "mmc4": card(4),
        "sdhc-no-ccs": card(2, ocr=1 << 30),
        "sdhc-big-c-size": card(2, csd=(0, 0, 1, 0)),  # C_SIZE bit 16
        "mmc4-no-sec-count": card(4, ext_csd=bytes(sec_count)),
        "short": bytes([1]),
    }


# The sector-media harness: the card size, the mask of ids on NAND, then the
# card's sectors 4 on: the partition table's 4096 bytes and the meta block.


def sm_meta(ranges):
    entries = bytearray(320)
    for pid, (start, count) in ranges.items():
        struct.pack_into("<II", entries, 16 * pid, start, count)
    block = bytes(entries) + struct.pack("<I", META_MAGIC)
    return block.ljust(2048, b"\0")


def smmeta(size, nand_mask, block):
    return bytes([size]) + struct.pack("<I", nand_mask)[:3] + bytes(4096) + block


def smmeta_seeds():
    ranges = {0: (0, 4), 1: (4, 512), 2: (516, 4096), 4: (4612, 0), 5: (4612, 40960),
              17: (49152, 16384)}
    return {
        "meta-64k": smmeta(2, 0, sm_meta(ranges)),
        "meta-past-card": smmeta(1, 0, sm_meta({2: (516, 8192)})),
        "meta-bld-on-nand": smmeta(2, 1 << 2, sm_meta(ranges)),
        "no-magic": smmeta(3, 0, bytes(2048)),
        "small-card": smmeta(0, 0, sm_meta({2: (516, 100)})),
    }


PTB_MAGIC = 0x8732DFE6
META_MAGIC = 0x33219FBD


# The partition-table harness: flags (bit 0 ECC, bits 1-2 the operation,
# bit 3 first "ptb" block bad), then the 4096-byte stored table: 32 entry
# slots of 28 bytes, the device block at 896 (command line at 930, magic at
# 2186).
def ptb(flags, entries_valid=True, dev_valid=True, cmdline=b"console=ttyS0"):
    t = bytearray(4096)
    for i in range(32):
        if entries_valid:
            t[i * 28:i * 28 + 24] = image(b"x" * 8)[:24]
            t[i * 28 + 24:i * 28 + 28] = struct.pack("<I", PTB_MAGIC)
    t[929] = 1
    t[930:930 + len(cmdline)] = cmdline
    if dev_valid:
        t[2186:2190] = struct.pack("<I", PTB_MAGIC)
    return bytes([flags]) + bytes(t)


def ptb_seeds():
    return {
        "valid-set": ptb(0),
        "outdated-entries-prog": ptb(2, entries_valid=False),
        "no-dev-magic-prog": ptb(2, entries_valid=False, dev_valid=False),
        "cmdline-update": ptb(4, cmdline=b"a" * 1024),
        "erased": bytes([0]),
        "first-block-bad": ptb(8 | 2),
        "ecc-on": ptb(1),
    }


# The meta harness: flags (bit 0 ECC, bit 1 store the magic, bit 2 store the
# CRC), then the 2048-byte block: 20 entries {sblk, nblk, name[8]}, the
# magic at 320, the media codes at 324, the CRC of bytes 0-547 at 548.
def meta(flags, ranges, crc=True):
    m = bytearray(2048)
    for i, (s, n) in enumerate(ranges):
        m[i * 16:i * 16 + 8] = struct.pack("<II", s, n)
    m[320:324] = struct.pack("<I", META_MAGIC)
    for i in range(20):
        m[324 + 4 * i:328 + 4 * i] = struct.pack("<I", 1)
    if crc:
        m[548:552] = struct.pack("<I", zlib.crc32(bytes(m[:548])))
    return bytes([flags]) + bytes(m)


def meta_seeds():
    ranges = [(0, 2), (2, 2), (4, 4), (8, 16), (24, 16), (40, 8), (48, 8), (56, 8), (64, 8),
              (72, 8), (80, 8), (88, 8), (96, 8), (104, 8), (112, 8), (120, 20), (140, 60),
              (200, 20), (220, 10), (230, 24)]
    past = list(ranges)
    past[5] = (250, 10)
    wrap = list(ranges)
    wrap[7] = (0xFFFFFFF0, 0x20)
    return {
        "valid": meta(0, ranges),
        "past-device": meta(0, past),
        "wraps": meta(0, wrap),
        "bad-crc": meta(0, ranges, crc=False),
        "harness-crc": meta(6, past, crc=False),
        "erased": bytes([0]),
        "ptb-moved": meta(0, [(0, 2), (100, 3)] + ranges[2:]),
    }


# The variant harness: the ADC reading (two bytes), the slot's padding in
# KiB, then the image: header (count at byte 28, records from byte 32 in the
# layout the firmware reads) and bodies.
IH_VARIANT_COUNT = 28
IH_VARIANTS = 32


def bst(reading, pad_kib, len0, len1, count=2, room=None, crc=True):
    body = bytes((i * 7 + 1) & 0xFF for i in range(len0)) + \
        bytes((i * 13 + 5) & 0xFF for i in range(len1))
    room = len(body) if room is None else room
    body = body[:room].ljust(room, b"\0")
    h = bytearray(image(body)[:256])
    h[12:16] = struct.pack("<I", len0 + len1)
    h[IH_VARIANT_COUNT:IH_VARIANT_COUNT + 4] = struct.pack("<I", count & 0xFFFFFFFF)
    c0 = zlib.crc32(body[:len0]) if crc else 0
    c1 = zlib.crc32(body[len0:len0 + len1]) if crc else 0
    h[IH_VARIANTS:IH_VARIANTS + 16] = struct.pack("<IIII", c0, len0, c1, len1)
    return struct.pack("<HB", reading, pad_kib) + bytes(h) + body


def bst_seeds():
    return {
        "evt1-variant-1": bst(406, 0, 1000, 1500),
        "edb1-variant-1": bst(34, 0, 600, 700),
        "evt2-variant-0": bst(814, 0, 1000, 1500),
        "unknown-board": bst(3000, 0, 800, 900),
        "one-variant": bst(406, 0, 1000, 1500, count=1),
        "negative-count": bst(406, 0, 100, 200, count=-1),
        "past-slot": bst(406, 0, 1000, 3000, room=2000),
        "scratch-size": bst(406, 128, 16, 0),
        "no-crc": bst(406, 0, 100, 200, crc=False),
    }


if __name__ == "__main__":
    write("image", image_seeds())
    write("layout", layout_seeds())
    write("bbt", bbt_seeds())
    write("card", card_seeds())
    write("smmeta", smmeta_seeds())
    write("ptb", ptb_seeds())
    write("meta", meta_seeds())
    write("bst", bst_seeds())
