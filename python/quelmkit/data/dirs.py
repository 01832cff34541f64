"""The user's directories for quelm's config and cache: platformdirs' when
that package is installed, else the XDG base directory ($XDG_CONFIG_HOME or
$XDG_CACHE_HOME, taken only when absolute, as the XDG rules say) or
~/.config and ~/.cache."""

from __future__ import annotations

import os
from pathlib import Path

try:
    import platformdirs
except ImportError:
    platformdirs = None  # type: ignore[assignment]


def user_dir(kind: str) -> Path:
    """quelm's directory of a kind, "config" or "cache"."""
    if platformdirs is not None:
        if kind == "config":
            return Path(platformdirs.user_config_dir("quelm", appauthor=False))
        return Path(platformdirs.user_cache_dir("quelm", appauthor=False))
    xdg = os.environ.get(f"XDG_{kind.upper()}_HOME", "")
    if os.path.isabs(xdg):
        return Path(xdg) / "quelm"
    return Path.home() / f".{kind}" / "quelm"
