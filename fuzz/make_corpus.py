#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the test suite's
fixtures (INI texts, layouts, packages built like tests/split/pkg_writer.h,
request texts) and, for the device target, one run per operation with the
device answering every frame right. Rerun after changing an input layout."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


# --- INI (tests/config/ini_cfg_test.cpp, README) -----------------------------
EVERY_KEY = """[config]
agbaud = 1
dlbaud = 2
[control]
detect = 3
atreset = AT+RST
atbaud = 4
pullup_qspi = 5
dribble_dld_en = 6
debug = 7
uart_timeout = 8
usb_enable = 9
skip_addr_align = 10
[storage_cfg]
format_path = layout.json
[package_info]
pkgpath = out/fw.pkg
[agentboot]
agpath = ag.bin
ctrl = 11
ap_size = 12
cp_size = 13
[bootloader]
blpath = bl.bin
burnaddr = 100
[system]
syspath = sys.bin
burnaddr = 0x100000
[cp_system]
cp_syspath = cp.bin
burnaddr = -300
storage_type = cp_flash
[flexfile0]
filepath = ff.bin
burnaddr = 400
storage_type = ap_flash
[otherfile5]
filepath = o5.bin
burnaddr = 505
storage_type = s5
"""
put("ini", "every_key.ini", EVERY_KEY)
put("ini", "line_rules.ini", "\xEF\xBB\xBF[config]\nagbaud = 921600 ; rate\n  115200\n; note\n\nhello\n  7\n"
    "[bootloader]\nblpath = a\n  b.bin ;old\n[control]\natreset = " + "A" * 40 + "\n")
put("ini", "long_line.ini", "[system]\nsyspath = " + "p" * 250 + "\nburnaddr = 0x100100000\n")

# --- JSON layout (tests/actions/erase_list_e2e_test.cpp); first byte: areas --
LAYOUT = """{
  "ap_flash_addr": "0", "ap_flash_length": "20000",
  "cp_flash_addr": "80000000", "cp_flash_length": "1000",
  "erallum": [
    {"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"},
    {"begin": "2000", "length": "200", "offst_flag": "1", "stor_type": "cp_flash"}
  ],
  "fs":   {"begin": "3000", "length": "300"},
  "fraw": {"begin": "4000", "length": "400"},
  "cal": [
    {"begin": "5000", "length": "10", "offst_flag": "0", "stor_type": "ap_flash"}
  ]
}"""
put("layout", "all", "\x01" + LAYOUT)
put("layout", "nvm_cal", "\x06" + LAYOUT)
put("layout", "whole", "\x07" + LAYOUT)
put("layout", "bom_case", "\x01\xEF\xBB\xBF" + '{"AP_FLASH_ADDR": "0x20000", "Erallum": [{"BEGIN": "10", '
    '"Length": "20", "OFFST_FLAG": "1", "Stor_Type": "ap_flash"}]} trailing text')
put("layout", "bad_member", "\x04" + '{"cal": [{"begin": 16, "length": "10", "offst_flag": "0", "stor_type": "ap_flash"}]}')


# --- packages (tests/split/pkg_writer.h); first byte: 0 named, 1 three ------
def text(s, width):
    b = s.encode("latin-1")[:width]
    return b + b"\0" * (width - len(b))


def header(count, vt=0, vtsize=0):
    return (text("V1.0", 8) + struct.pack("<III", 0x4B475031, 20240101, count) + text("none", 8)
            + struct.pack("<HH", vt, vtsize) + struct.pack("<IIIII", *([0xDEADBEEF] * 5)))


def variant_block(vtsize):
    out = b""
    while len(out) + 140 <= vtsize:
        out += struct.pack("<HH", 1, 0) + text("attr", 64) + struct.pack("<I", 7) + b"\xEE" * 68
    return out + b"\xEE" * (vtsize - len(out))


def image(name, data, vt=0, vtsize=0, size=None):
    rec = (text(name, 64) + struct.pack("<IIII", 0x100000, 0x20000, 0, len(data) if size is None else size)
           + text("ab12", 256) + text("bin", 16) + struct.pack("<HHII", vt, vtsize, 0xDEADBEEF, 0xDEADBEEF))
    return rec + (variant_block(vtsize) if vt and vtsize else b"") + data


put("split", "named_variants", b"\x00" + header(2, 1, 150) + variant_block(150)
    + image("boot", bytes(range(40))) + image("ap", b"\x5A" * 300, 2, 140))
put("split", "named_beyond", b"\x00" + header(1) + image("x" * 64, b"\x11" * 16, size=5000))
put("split", "three", b"\x01" + header(3) + image("bl", b"\x01" * 20) + image("sys", b"\x02" * 30)
    + image("cp", b"\x03" * 10))

# --- request texts (tests/actions/parsers_test.cpp); first byte: parser -----
put("parsers", "erase", "\x00" + "0x100000 20000 1")
put("parsers", "erase_blanks", "\x00" + "100000  ")
put("parsers", "read", "\x01" + "100000 1000 dump file.bin")
put("parsers", "burn_list", "\x02" + "bl ap cp other1")
put("parsers", "erase_list", "\x03" + "all nvm cal")

# --- exports (fuzz/exports_fuzz.cpp): export, port, configuration, flags ----
def port(name):
    return bytes([2, len(name)]) + name.encode()


for i, rest in enumerate([b"\x02AP", b"\x00\x00\x10\x00\x00\x00\x02\x00", b"", b"", b"", b"\x01\x01"]):
    put("exports", "export%d" % i, bytes([i]) + port("COM3") + b"\x01" + b"\x01\x01\x01\x01" + rest)

# --- device (fuzz/device_fuzz.cpp): operation, arguments, then answers -------
# Zero bytes as answers: every answer right, every choice the usual one.
RIGHT = b"\0" * 700
ops = {
    "cmd_exchange": b"\x00" + b"\x00\x01\x00\x00\x1e",
    "lpc_exchange": b"\x01" + b"\x03\x00",
    "sync_dl": b"\x02" + b"\x00\x02\x01",
    "base_info": b"\x03" + b"\x09\x01",
    "data": b"\x04" + b"\x01\x01\x2c\x01\x07",
    "image_head": b"\x05" + b"\x01" + b"\xAB" * 32 + struct.pack("<III", 4000, 921600, 0x100000) + b"\x00\x00\x01"
                  + b"\x00" * 21,
    "agboot": b"\x06" + b"\x04\x09\x00\x04" + b"\x01" + struct.pack("<II", 921600, 1) + b"\x00\x00\x00\x01",
    "burn_image": b"\x07" + b"\x03\x05" + struct.pack("<I", 140000) + b"\x01\x00\x01"
                  + struct.pack("<I", 0x108000) + b"\x00",
    "burn_small": b"\x07" + b"\x04\x05\x00\x02\x02\x01\x00" + b"\x00\x10\x10",
    "erase": b"\x08" + b"\x00" + struct.pack("<I", 0x100000) + b"\x00" + struct.pack("<I", 0x30000),
    "read_mem": b"\x09" + struct.pack("<I", 0x100000) + b"\x00" + struct.pack("<H", 700) + b"\x00",
    "reset": b"\x0A",
    "at": b"\x0B" + b"\x06AT+RST",
    "lpc_status": b"\x0C" + b"\x01\x01\x00" + b"\x00" * 4 + b"\x00\x10",
    # whole actions: burn AP with a reset, erase, read memory
    "action_burn": b"\x0D" + b"\x00\x40" + b"\x04\x01\x40\x00" + b"\x03\x02" + struct.pack("<I", 70000)
                   + struct.pack("<I", 0x108000) + b"\x00" * 6,
    "action_erase": b"\x0D" + b"\x01\x00" + b"\x04\x01\x40\x00" + b"\x04\x02\x10\x00"
                    + struct.pack("<I", 0x100000) + struct.pack("<I", 0x100000) + struct.pack("<H", 0x2000),
    "action_read": b"\x0D" + b"\x02\x20" + b"\x04\x01\x40\x00" + b"\x04\x02\x10\x00"
                   + struct.pack("<I", 0) + struct.pack("<I", 0x100000) + struct.pack("<H", 600),
}
for name, start in ops.items():
    put("device", name, start + RIGHT)

