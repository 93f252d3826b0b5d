"""Compare two raster image files with libovimar, through ctypes.

    import ovimar
    ovimar.similarity("a.png", "b.png")   # 99.3113021850586
    ovimar.stats("a.png", "b.png")        # {'identical': False, 'similarity': 99.31, ...}
    ovimar.diff("a.png", "b.png", "d.png")
    ovimar.perceptual("a.png", "b.png")   # 87.5

Paths may be str, bytes or os.PathLike; str paths are encoded with the
file-system encoding. A failure raises OvimarError with the library's
message. The library keeps process-wide buffers, so every call (and the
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
import threading
from typing import Callable, List, Tuple, TypedDict, Union

__all__ = ["OvimarError", "ImagePath", "Stats", "similarity", "stats", "diff", "perceptual", "library_path"]

__version__ = "1.0.0"

_LIBRARY_ENV = "OVIMAR_LIBRARY"
_SONAME = "libovimar.so.1"

#: A path: str, bytes, or an os.PathLike giving either.
ImagePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class OvimarError(Exception):
    """A comparison failed; the message is the library's own."""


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


_lib, library_path = _load()
_lock = threading.Lock()

_lib.ovimar_last_error.restype = ctypes.c_char_p
_lib.ovimar_last_error.argtypes = []
_lib.ovimar_similarity.restype = ctypes.c_float
_lib.ovimar_similarity.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.ovimar_perceptual.restype = ctypes.c_float
_lib.ovimar_perceptual.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.ovimar_stats.restype = ctypes.c_char_p
_lib.ovimar_stats.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.ovimar_diff.restype = ctypes.c_int
_lib.ovimar_diff.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]


def _path(value: ImagePath) -> bytes:
    encoded = os.fsencode(value)
    # A NUL byte would cut the path short and name another file (open()
    # refuses such paths the same way).
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path %r" % (value,))
    return encoded


def _error() -> OvimarError:
    return OvimarError(os.fsdecode(_lib.ovimar_last_error()))


def _percentage(function: Callable[[bytes, bytes], float], a: ImagePath, b: ImagePath) -> float:
    pa, pb = _path(a), _path(b)
    with _lock:
        result = function(pa, pb)
        if result < 0:
            raise _error()
    return float(result)


def similarity(a: ImagePath, b: ImagePath) -> float:
    """Pixel similarity in percent (0 to 100) on the first image's canvas."""
    return _percentage(_lib.ovimar_similarity, a, b)


def stats(a: ImagePath, b: ImagePath) -> Stats:
    """The comparison as a dict: identical, similarity, different_pixels, total_pixels."""
    pa, pb = _path(a), _path(b)
    with _lock:
        text = _lib.ovimar_stats(pa, pb)
        if text is None:
            raise _error()
    result: Stats = json.loads(text.decode("ascii"))
    return result


def diff(a: ImagePath, b: ImagePath, out: ImagePath) -> None:
    """Writes the difference image to out (.jpg/.jpeg: JPEG, .bmp: BMP, else PNG)."""
    pa, pb, po = _path(a), _path(b), _path(out)
    with _lock:
        if not _lib.ovimar_diff(pa, pb, po):
            raise _error()


def perceptual(a: ImagePath, b: ImagePath) -> float:
    """Perceptual similarity in percent from 64-bit DCT hashes (steps of 100/64)."""
    return _percentage(_lib.ovimar_perceptual, a, b)
