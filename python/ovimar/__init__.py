"""Compare two raster image files with libovimar, through ctypes.

    import ovimar
    ovimar.similarity("a.png", "b.png")   # 99.3113021850586
    ovimar.stats("a.png", "b.png")        # {'identical': False, 'similarity': 99.31, ...}
    ovimar.diff("a.png", "b.png", "d.png")
    ovimar.perceptual("a.png", "b.png")   # 87.5

Paths may be str, bytes or os.PathLike; str paths are encoded with the
file-system encoding. A failure raises OvimarError with the library's
message. diff refuses an output that is one of its inputs, and every call
takes max_pixels=N, which refuses before decoding an image whose header
declares more than N pixels (or gives no size); 0 or None (the default)
sets no limit, as the library has none. The library keeps process-wide buffers, so every call (and the
reading of its message or text) runs under one lock.

The library is found, in this order: the file named by the environment
variable OVIMAR_LIBRARY (when it is set, nothing else is tried);
libovimar.so.1 next to this module (the wheel's copy); the system's loader
(libovimar.so.1, as Debian's libovimar1 installs it). No path is recorded at
build or install time, so a moved environment keeps working.
"""

import ctypes
import json
import os
import re
import stat
import struct
import threading
from typing import Callable, List, Optional, Tuple, TypedDict, Union

__all__ = ["OvimarError", "ImagePath", "Stats", "similarity", "stats", "diff", "perceptual", "library_path"]

__version__ = "1.0.0"

_LIBRARY_ENV = "OVIMAR_LIBRARY"
_SONAME = "libovimar.so.1"

#: A path: str, bytes, or an os.PathLike giving either.
ImagePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class OvimarError(Exception):
    """A comparison failed; the message is the library's own.

    A call the binding refused before the library saw it has a code:
    "ERR_OVIMAR_OUTPUT_IS_INPUT" (diff's output is one of its inputs) or
    "ERR_OVIMAR_MAX_PIXELS" (an image over max_pixels, or one whose header
    gives no size); code is None for the library's own failures.
    """

    def __init__(self, message: str, code: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code


class Stats(TypedDict):
    """One pixel comparison, with the library's field names."""

    identical: bool
    similarity: float
    different_pixels: int
    total_pixels: int


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    candidates: List[Tuple[str, str]] = []
    configured = os.environ.get(_LIBRARY_ENV)
    if configured:
        # A library asked for by name is never silently replaced by another.
        candidates.append((configured, "%s=%s" % (_LIBRARY_ENV, configured)))
    else:
        tried.append("%s: not set" % _LIBRARY_ENV)
        here = os.path.dirname(os.path.abspath(__file__))
        beside = os.path.join(here, _SONAME)
        candidates.append((beside, "next to the package (%s)" % beside))
        candidates.append((_SONAME, "the system loader (%s)" % _SONAME))
    for name, label in candidates:
        if name != _SONAME and not os.path.exists(name):
            tried.append("%s: no such file" % label)
            continue
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append("%s: %s" % (label, error))
    raise OSError(
        "libovimar not found; tried:\n  %s\nSet %s to the path of %s."
        % ("\n  ".join(tried), _LIBRARY_ENV, _SONAME)
    )


_lock = threading.Lock()
_load_lock = threading.Lock()
_loaded: Optional[Tuple[ctypes.CDLL, str]] = None


def _library() -> ctypes.CDLL:
    # Loaded on first use rather than on import, so that importing the
    # package (pytest imports its plugin into every run of an environment
    # that has it installed) never fails for want of the library; the
    # first call raises the same OSError instead.
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                lib, name = _load()
                lib.ovimar_last_error.restype = ctypes.c_char_p
                lib.ovimar_last_error.argtypes = []
                lib.ovimar_similarity.restype = ctypes.c_float
                lib.ovimar_similarity.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
                lib.ovimar_perceptual.restype = ctypes.c_float
                lib.ovimar_perceptual.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
                lib.ovimar_stats.restype = ctypes.c_char_p
                lib.ovimar_stats.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
                lib.ovimar_diff.restype = ctypes.c_int
                lib.ovimar_diff.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
                _loaded = (lib, name)
    return _loaded[0]


def __getattr__(name: str):
    # library_path: the library that was loaded (loading it if need be).
    if name == "library_path":
        _library()
        assert _loaded is not None
        return _loaded[1]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def _path(value: ImagePath) -> bytes:
    encoded = os.fsencode(value)
    # A NUL byte would cut the path short and name another file (open()
    # refuses such paths the same way).
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path %r" % (value,))
    return encoded


def _error() -> OvimarError:
    return OvimarError(os.fsdecode(_library().ovimar_last_error()))


# ---- the binding's own checks, before the library is called ---------------
# Both are the command-line host's rules: an output that is one of the
# inputs is refused (the library would replace it), and with max_pixels an
# image whose header declares more pixels than that is refused before it is
# decoded, as is one whose header cannot be read. The library exports no
# header reader, so the sizes are read here, field by field as stb_image's
# info functions read them.


def _shown(path: bytes) -> str:
    return "'%s'" % os.fsdecode(path)


def _same_file(a: bytes, b: bytes) -> bool:
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def _read_at(f, offset: int, length: int) -> bytes:
    f.seek(offset)
    return f.read(length)


def _jpeg_size(f) -> Optional[Tuple[int, int]]:
    # The markers before the frame header, as stb reads them: bytes other
    # than 0xff between segments are skipped, and so are fill bytes.
    window, window_at = b"", 0

    def byte_at(at: int) -> int:
        nonlocal window, window_at
        if not window_at <= at < window_at + len(window):
            window, window_at = _read_at(f, at, 65536), at
        return window[at - window_at] if at - window_at < len(window) else -1

    at = 2
    while True:
        first = byte_at(at)
        if first < 0:
            return None
        if first != 0xFF:
            at += 1
            continue
        marker = byte_at(at + 1)
        if marker < 0:
            return None
        if marker == 0xFF:
            at += 1
            continue
        at += 2
        body = _read_at(f, at, 7)
        if len(body) < 2:
            return None
        length = int.from_bytes(body[0:2], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            if len(body) < 7 or length < 11 or body[2] != 8:
                return None
            height, width = int.from_bytes(body[3:5], "big"), int.from_bytes(body[5:7], "big")
            return (width, height) if width and height else None
        # DHT, DQT, DRI, COM and the APPn segments come before the frame.
        if marker not in (0xC4, 0xDB, 0xDD, 0xFE) and not 0xE0 <= marker <= 0xEF or length < 2:
            return None
        at += length


def _pnm_size(h: bytes) -> Optional[Tuple[int, int]]:
    i = 2

    def skip() -> None:
        nonlocal i
        while True:
            while i < len(h) and h[i] in b" \t\n\v\f\r":
                i += 1
            if i >= len(h) or h[i] != ord("#"):
                return
            while i < len(h) and h[i] not in b"\n\r":
                i += 1

    def integer() -> int:
        nonlocal i
        v = 0
        while i < len(h) and 0x30 <= h[i] <= 0x39:
            v = v * 10 + h[i] - 0x30
            i += 1
            if v > 2147483647:
                return 0
        return v

    skip()
    width = integer()
    skip()
    height = integer()
    skip()
    return (width, height) if width and height and integer() <= 65535 else None


def _hdr_size(h: bytes) -> Optional[Tuple[int, int]]:
    lines = h.split(b"\n")
    if lines[0] not in (b"#?RADIANCE", b"#?RGBE"):
        return None
    k, valid = 1, False
    while k < len(lines) - 1 and lines[k] != b"":
        valid = valid or lines[k] == b"FORMAT=32-bit_rle_rgbe"
        k += 1
    size = re.match(rb"-Y (-?\d+) *\+X (-?\d+)", lines[k + 1]) if k < len(lines) - 1 else None
    return (abs(int(size.group(2))), abs(int(size.group(1)))) if valid and size else None


def _tga_size(h: bytes) -> Optional[Tuple[int, int]]:
    if len(h) < 17 or h[1] > 1:  # (stb does not need the last byte)
        return None
    kind, bpp = h[2], h[16]
    if h[1] == 1:
        if kind not in (1, 9) or h[7] not in (8, 15, 16, 24, 32) or bpp not in (8, 16):
            return None
    elif kind not in (2, 3, 10, 11) or bpp not in (8, 15, 16, 24, 32):
        return None
    width, height = struct.unpack_from("<HH", h, 12)
    return (width, height) if width and height else None


def _declared_size(f) -> Optional[Tuple[int, int]]:
    """(width, height) as declared (magnitudes), or None when the header
    cannot be read. The formats are tried in stb_image's order, TGA (which
    has no signature) last."""
    h = _read_at(f, 0, 4096)
    if h[:2] == b"\xff\xd8" and len(h) >= 3:
        return _jpeg_size(f)
    if h[:8] == b"\x89PNG\r\n\x1a\n":
        if len(h) < 24 or h[12:16] != b"IHDR" or struct.unpack_from(">I", h, 8)[0] != 13:
            return None
        width, height = struct.unpack_from(">II", h, 16)
        return (width, height) if width and height and width <= 1 << 24 and height <= 1 << 24 else None
    if h[:6] in (b"GIF87a", b"GIF89a"):
        return struct.unpack_from("<HH", h, 6) if len(h) >= 10 else None
    if h[:2] == b"BM":
        if len(h) < 26:
            return None
        size = struct.unpack_from("<I", h, 14)[0]
        if size == 12:
            return struct.unpack_from("<HH", h, 18)
        if size not in (40, 56, 108, 124):
            return None
        width, height = struct.unpack_from("<ii", h, 18)
        return abs(width), abs(height)
    if h[:4] == b"8BPS":
        if len(h) < 26 or struct.unpack_from(">H", h, 4)[0] != 1 or struct.unpack_from(">H", h, 12)[0] > 16:
            return None
        height, width, depth, mode = struct.unpack_from(">iiHH", h, 14)
        return (abs(width), abs(height)) if depth in (8, 16) and mode == 3 else None
    if h[:4] == b"\x53\x80\xf6\x34":
        if len(h) < 97:
            return None
        width, height = struct.unpack_from(">HH", h, 92)
        return (width, height) if width == 0 or (1 << 28) // width >= height else None
    if h[:2] in (b"P5", b"P6"):
        return _pnm_size(h)
    if h[:2] == b"#?":
        return _hdr_size(h)
    return _tga_size(h)


def _limit(max_pixels: Optional[int]) -> Optional[int]:
    if max_pixels is None:
        return None
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 0:
        raise ValueError("max_pixels must be a whole number of pixels (0: no limit); got %r" % (max_pixels,))
    return max_pixels or None


def _check_pixels(paths: Tuple[bytes, ...], limit: Optional[int]) -> None:
    if limit is None:
        return
    for p in paths:
        try:
            with open(p, "rb", buffering=0, opener=lambda name, flags: os.open(name, flags | os.O_NONBLOCK)) as f:
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    size = None
                else:
                    size = _declared_size(f)
        except OSError:
            continue  # the library says why it cannot read the file
        if size is None:
            raise OvimarError("refusing %s under max_pixels: its size cannot be read from its header" % _shown(p),
                              "ERR_OVIMAR_MAX_PIXELS")
        if size[0] * size[1] > limit:
            raise OvimarError("refusing %s: it declares %dx%d = %d pixels, more than max_pixels %d"
                              % (_shown(p), size[0], size[1], size[0] * size[1], limit), "ERR_OVIMAR_MAX_PIXELS")


def _percentage(function: Callable[[bytes, bytes], float], a: ImagePath, b: ImagePath,
                max_pixels: Optional[int]) -> float:
    pa, pb = _path(a), _path(b)
    _check_pixels((pa, pb), _limit(max_pixels))
    with _lock:
        result = function(pa, pb)
        if result < 0:
            raise _error()
    return float(result)


def similarity(a: ImagePath, b: ImagePath, *, max_pixels: Optional[int] = None) -> float:
    """Pixel similarity in percent (0 to 100) on the first image's canvas."""
    return _percentage(_library().ovimar_similarity, a, b, max_pixels)


def stats(a: ImagePath, b: ImagePath, *, max_pixels: Optional[int] = None) -> Stats:
    """The comparison as a dict: identical, similarity, different_pixels, total_pixels."""
    pa, pb = _path(a), _path(b)
    _check_pixels((pa, pb), _limit(max_pixels))
    with _lock:
        text = _library().ovimar_stats(pa, pb)
        if text is None:
            raise _error()
    result: Stats = json.loads(text.decode("ascii"))
    return result


def diff(a: ImagePath, b: ImagePath, out: ImagePath, *, max_pixels: Optional[int] = None) -> None:
    """Writes the difference image to out (.jpg/.jpeg: JPEG, .bmp: BMP, else PNG).

    An out that is one of the inputs (the same file, or the same resolved
    path) is refused with OvimarError, and nothing is written."""
    pa, pb, po = _path(a), _path(b), _path(out)
    for p in (pa, pb):
        if _same_file(po, p):
            raise OvimarError("refusing to write the difference image to %s: it is the input %s"
                              % (_shown(po), _shown(p)), "ERR_OVIMAR_OUTPUT_IS_INPUT")
    _check_pixels((pa, pb), _limit(max_pixels))
    with _lock:
        if not _library().ovimar_diff(pa, pb, po):
            raise _error()


def perceptual(a: ImagePath, b: ImagePath, *, max_pixels: Optional[int] = None) -> float:
    """Perceptual similarity in percent from 64-bit DCT hashes (steps of 100/64)."""
    return _percentage(_library().ovimar_perceptual, a, b, max_pixels)
