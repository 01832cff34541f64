"""Text from a file, made safe for a terminal: control characters (an ESC
that would recolour the screen, a carriage return that would hide a line)
are shown as escapes."""

from __future__ import annotations

import re

_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def printable(text: str) -> str:
    """text with each control character as \\xNN (\\t, \\n and \\r too)."""
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)
