"""Tessaline from Python: the six firmware download actions, through ctypes.

Each function runs one complete action (configuration load, serial port,
device work) and returns its result: 0 for success, -1 for failure, with the
reason in the library's log on standard output. A failed action raises
nothing; only a library that cannot be loaded raises OSError, and a text
holding a NUL character raises ValueError, as open() does.

    from tessaline import Tessaline
    lib = Tessaline()          # the installed library; or Tessaline("/path/libTessaline.so.1")
    if lib.download(port="/dev/ttyUSB0", cfg_file="cfg.ini", image_type="AP", reset=True) != 0:
        print("burn failed")

With on_event, every call also hands its events (start, stage, progress,
result: see the README) to that function as dicts, on the calling thread,
while the call runs; it must not call the library itself:

    def show(event):
        if event["event"] == "progress":
            print(event["stage"], event["done"], "of", event["total"])
    lib = Tessaline(on_event=show)
"""

import ctypes
import ctypes.util
import json
import os

__all__ = ["Tessaline"]

_c_text = ctypes.c_char_p
_c_byte = ctypes.c_ubyte
_c_u32 = ctypes.c_uint32

# void callback(const char *json_line, void *user), cdecl.
_EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
# The callback the library holds: kept alive here, past the Tessaline that set it.
_live_callback = None

_SIGNATURES = {
    "download_api": [_c_text, _c_text, _c_text, _c_byte, _c_byte],
    "erase_api": [_c_text, _c_text, _c_u32, _c_u32, _c_byte, _c_byte],
    "readmem_api": [_c_text, _c_text, _c_u32, _c_u32, _c_text, _c_byte],
    "split_pkg_api": [_c_text],
    "erase_list_api": [_c_text, _c_text, _c_byte, _c_byte, _c_byte],
    "download_list_api": [_c_text, _c_text, _c_byte, _c_byte, _c_byte, _c_byte, _c_byte, _c_byte],
}


def _text(value):
    """A path or name as the library's 8-bit text; None stays a null pointer."""
    if value is None:
        return None
    encoded = os.fsencode(value)
    # C would end the text at the NUL and act on another path or port.
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def _flag(value):
    """A flag as its byte: True is 1, False 0, an int passes on in its low 8 bits."""
    return int(value) & 0xFF


def _erase_type(chip, erase_type):
    """The erase type byte: the digit '1' for a chip erase, '0' for blocks, or
    `erase_type` unchanged (an int byte, or a one-character str) when given."""
    if erase_type is None:
        return ord("1") if chip else ord("0")
    if isinstance(erase_type, str):
        return ord(erase_type[0]) if erase_type else 0
    return int(erase_type) & 0xFF


class Tessaline:
    """The loaded library. `path` defaults to the libTessaline found by the system.
    `on_event(event)`, when given, receives each event of every call as a dict;
    the library keeps one callback per process, so the last Tessaline made with
    one is the one that receives them."""

    def __init__(self, path=None, on_event=None):
        path = path or os.environ.get("TESSALINE_LIBRARY") or ctypes.util.find_library("Tessaline")
        if not path:
            raise OSError("libTessaline not found: give its path")
        self._lib = ctypes.CDLL(path)
        for name, args in _SIGNATURES.items():
            fn = getattr(self._lib, name)
            fn.argtypes = args
            fn.restype = ctypes.c_int32
        if on_event is not None:
            global _live_callback
            callback = _EVENT_CALLBACK(lambda line, _user: on_event(json.loads(line.decode("utf-8"))))
            setter = self._lib.set_event_callback_api
            setter.argtypes = [_EVENT_CALLBACK, ctypes.c_void_p]
            setter.restype = None
            setter(callback, None)
            _live_callback = callback

    def download(self, *, port, cfg_file, image_type, skip=False, reset=False):
        """Burns one image type (BL, AP, CP or FF)."""
        return self._lib.download_api(_text(port), _text(cfg_file), _text(image_type), _flag(skip), _flag(reset))

    def erase(self, *, port, cfg_file, addr, length, chip=False, skip=False, erase_type=None):
        """Erases `length` bytes at `addr`: at once with chip=True, else in 64 KiB blocks."""
        return self._lib.erase_api(_text(port), _text(cfg_file), addr, length, _erase_type(chip, erase_type),
                                   _flag(skip))

    def read_memory(self, *, port, cfg_file, addr, length, path, skip=False):
        """Reads `length` bytes at `addr` into the file at `path`."""
        return self._lib.readmem_api(_text(port), _text(cfg_file), addr, length, _text(path), _flag(skip))

    def split_package(self, *, cfg_file):
        """Splits the configured three-image package into the configured paths."""
        return self._lib.split_pkg_api(_text(cfg_file))

    def erase_list(self, *, port, cfg_file, all=False, nvm=False, cal=False):
        """Erases the named areas of the configured flash layout."""
        return self._lib.erase_list_api(_text(port), _text(cfg_file), _flag(all), _flag(nvm), _flag(cal))

    def download_list(self, *, port, cfg_file, skip=False, reset=False, bl=False, ap=False, cp=False, ff=False):
        """Burns the selected types in the order BL, AP, CP, FF with one agent download."""
        return self._lib.download_list_api(_text(port), _text(cfg_file), _flag(skip), _flag(reset), _flag(bl),
                                           _flag(ap), _flag(cp), _flag(ff))
