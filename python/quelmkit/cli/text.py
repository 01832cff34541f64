"""Text from element files, config files and servers made safe to show on
a terminal: the characters that would steer it shown as escapes."""

from __future__ import annotations

import re

__all__ = ["terminal_lines", "terminal_text", "unsafe_in_line"]

# What a terminal takes as a command rather than text: C0 controls but the
# line feed, DEL, C1 controls (U+0080-009F: 8-bit CSI and OSC among them),
# the bidirectional marks, embeddings, overrides and isolates, and the line
# and paragraph separators.  Names from element files, config files and
# servers are shown with these escaped.
_UNSAFE = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]")
_UNSAFE_IN_LINE = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]")


def _escape(match: re.Match[str]) -> str:
    code = ord(match.group())
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def terminal_text(text: str) -> str:
    """The text with every character that would steer a terminal shown as
    an escape (ESC as \\x1b, U+202E as \\u202e), line feeds included: a
    cell or a name on one line.  Applying it twice changes nothing more."""
    return _UNSAFE_IN_LINE.sub(_escape, text)


def unsafe_in_line(text: str) -> bool:
    """Whether terminal_text would change the text."""
    return _UNSAFE_IN_LINE.search(text) is not None


def terminal_lines(text: str) -> str:
    """terminal_text, keeping the line feeds that separate lines."""
    return _UNSAFE.sub(_escape, text)
