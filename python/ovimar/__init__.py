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
variable OVIMAR_LIBRARY; libovimar.so.1 next to this package; the system's
loader (libovimar.so.1).
"""

import ctypes
import json
import os
import threading

__all__ = ["OvimarError", "similarity", "stats", "diff", "perceptual", "library_path"]

_LIBRARY_ENV = "OVIMAR_LIBRARY"
_SONAME = "libovimar.so.1"


class OvimarError(Exception):
    """A comparison failed; the message is the library's own."""


def _load():
    tried = []
    candidates = []
    configured = os.environ.get(_LIBRARY_ENV)
    if configured:
        candidates.append((configured, "%s=%s" % (_LIBRARY_ENV, configured)))
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.join(here, _SONAME)
    candidates.append((beside, beside))
    candidates.append((_SONAME, "the system loader (%s)" % _SONAME))
    for name, label in candidates:
        if name != _SONAME and not os.path.exists(name):
            tried.append("%s: no such file" % label)
            continue
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append("%s: %s" % (label, error))
    raise OSError("libovimar not found; tried:\n  " + "\n  ".join(tried))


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


def _path(value):
    return os.fsencode(value)


def _error():
    return OvimarError(os.fsdecode(_lib.ovimar_last_error()))


def _percentage(function, a, b):
    pa, pb = _path(a), _path(b)
    with _lock:
        result = function(pa, pb)
        if result < 0:
            raise _error()
    return result


def similarity(a, b):
    """Pixel similarity in percent (0 to 100) on the first image's canvas."""
    return _percentage(_lib.ovimar_similarity, a, b)


def stats(a, b):
    """The comparison as a dict: identical, similarity, different_pixels, total_pixels."""
    pa, pb = _path(a), _path(b)
    with _lock:
        text = _lib.ovimar_stats(pa, pb)
        if text is None:
            raise _error()
    return json.loads(text.decode("ascii"))


def diff(a, b, out):
    """Writes the difference image to out (.jpg/.jpeg: JPEG, .bmp: BMP, else PNG)."""
    pa, pb, po = _path(a), _path(b), _path(out)
    with _lock:
        if not _lib.ovimar_diff(pa, pb, po):
            raise _error()


def perceptual(a, b):
    """Perceptual similarity in percent from 64-bit DCT hashes (steps of 100/64)."""
    return _percentage(_lib.ovimar_perceptual, a, b)
