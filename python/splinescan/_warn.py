"""The one way the package warns: at the line of the caller's code.

A warning names the first frame outside this package, however deep in the
package it was raised, so that ``python -W error`` and the warnings filters
point at the user's line."""

from __future__ import annotations

import os
import sys
import warnings

__all__ = ["warn", "deprecated"]

_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def _outside(frame) -> bool:
    return os.path.dirname(os.path.abspath(frame.f_code.co_filename)) != _PACKAGE


def warn(message: str, category: type = UserWarning) -> None:
    """warnings.warn at the first frame outside the package."""
    frame = sys._getframe(1)
    level = 2                       # 1 is this function, 2 its caller
    while frame is not None and not _outside(frame):
        frame = frame.f_back
        level += 1
    warnings.warn(message, category, stacklevel=level)


def deprecated(old: str, new: str) -> None:
    """A DeprecationWarning: `old` is now `new`."""
    warn(f"{old} is deprecated: use {new}", DeprecationWarning)
