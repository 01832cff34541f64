"""Fresh comet elements: the Minor Planet Center's comet file in a local cache.

update() downloads the file into the user's cache directory with a
conditional request (the ETag and Last-Modified of the last download are
kept beside it), and replaces the cached copy only with a complete body
that holds comet element lines, through a temporary file in the same
directory, so a failed or interrupted download never leaves a broken file.
cached() tells what the cache holds and how old it is.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any
from urllib.parse import urlsplit

if TYPE_CHECKING:
    import urllib.request

from . import elements
from .dirs import user_dir
from .files import write_atomic

# Every run asks this module where the cache is; the network modules (ssl,
# urllib, http.client: a tenth of the start-up) load only for a fetch.

DEFAULT_URL = "https://www.minorplanetcenter.net/iau/MPCORB/CometEls.txt"
ENV_URL = "QUELM_ELEMENTS_URL"
ENV_CACHE = "QUELM_CACHE_DIR"

FILENAME = "CometEls.txt"
META_FILENAME = "CometEls.json"
_TEMP_PREFIX = ".CometEls-"

# The MPC's file is about 250 kB for some 1000 comets; this leaves room to
# grow and still refuses a server that streams without end.
MAX_BYTES = 32 << 20
TIMEOUT = 30.0  # seconds, for the connection and for each read
# Seconds for the whole download: a server that drips a byte at a time
# within TIMEOUT would hold the tool for ever.  The MPC's file is ~0.3 MB.
DEADLINE = 300.0
STALE_AFTER = timedelta(days=7)

_CHUNK = 1 << 16
_USER_AGENT = "quelm-ephem (comet elements update)"


class UpdateError(Exception):
    """The update failed; the message is one line for the user.  `offline`
    is true when the server could not be reached at all (no name, refused,
    timed out).  The cached file, if any, is untouched."""

    def __init__(self, message: str, offline: bool = False):
        super().__init__(message)
        self.offline = offline

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Cached:
    path: Path  # the element file
    url: str | None  # where it came from (None when its record is lost)
    fetched_at: datetime  # when it was downloaded, aware UTC
    checked_at: datetime  # when the server last confirmed it current, aware UTC
    last_modified: str | None  # the server's Last-Modified, as sent
    etag: str | None  # the server's ETag, as sent
    comets: int | None  # comet lines it held when fetched
    age: timedelta  # since checked_at
    stale: bool  # age beyond STALE_AFTER

    def describe(self) -> str:
        """The file and where it came from, as a report's header names the
        elements; one without its record (lost, or the file changed by hand)
        says so."""
        stamp = f"{self.fetched_at:%Y-%m-%d %H:%M} UT"
        if self.url is not None:
            return f"{self.path} (fetched {stamp} from {self.url})"
        return f"{self.path} (changed since --update fetched it; modified {stamp})"

    def stale_note(self) -> str | None:
        """A line telling the user to update, when the file is over a week old."""
        if not self.stale:
            return None
        return f"the elements are {self.age.days} days old; run quelm-ephem --update"


@dataclass(frozen=True)
class UpdateResult:
    status: str  # "fetched" or "not-modified"
    path: Path
    url: str
    bytes: int  # size of the cached file
    comets: int  # comet lines that parse
    rejected: int  # other non-blank lines (an error count, for the user)
    fetched_at: datetime  # aware UTC

    def describe(self) -> str:
        if self.status == "not-modified":
            return f"{self.path}: {self.comets} comets, current (not modified on the server)"
        # Lines that are not elements (a page around them) are the user's to know.
        junk = f"; {self.rejected} other lines are not comet elements" if self.rejected else ""
        return (
            f"{self.path}: {self.comets} comets fetched ({self.bytes} bytes) from {self.url}{junk}"
        )


def cache_dir() -> Path:
    """$QUELM_CACHE_DIR when set; else platformdirs' user cache directory
    when that package is installed; else $XDG_CACHE_HOME/quelm or ~/.cache/quelm."""
    named = os.environ.get(ENV_CACHE, "")
    if named:
        return Path(named).expanduser()
    return user_dir("cache")


def elements_url(url: str | None = None) -> str:
    """The URL to fetch: `url`, else $QUELM_ELEMENTS_URL, else DEFAULT_URL."""
    return url or os.environ.get(ENV_URL, "") or DEFAULT_URL


def _read_meta(directory: Path) -> dict[str, Any]:
    try:
        with open(directory / META_FILENAME, encoding="utf-8") as f:
            meta = json.loads(f.read(1 << 16))
    except (OSError, ValueError):
        return {}
    return meta if isinstance(meta, dict) else {}


def _parse_time(text: Any) -> datetime | None:
    if not isinstance(text, str):
        return None
    try:
        t = datetime.fromisoformat(text)
    except ValueError:
        return None
    return t if t.tzinfo is not None else None


def _record(directory: Path) -> tuple[Path, os.stat_result, dict[str, Any]] | None:
    """The cached file, its status, and its record, if the record is the
    file's (same size and time); an empty record otherwise."""
    path = directory / FILENAME
    try:
        st = path.stat()
    except OSError:
        return None
    meta = _read_meta(directory)
    if meta.get("bytes") != st.st_size or meta.get("mtime_ns") != st.st_mtime_ns:
        meta = {}  # the file was changed by hand, or the record is lost
    return path, st, meta


def cached(directory: Path | str | None = None, now: datetime | None = None) -> Cached | None:
    """What the cache holds, or None when it holds no element file."""
    directory = cache_dir() if directory is None else Path(directory)
    rec = _record(directory)
    if rec is None:
        return None
    path, st, meta = rec
    mtime = datetime.fromtimestamp(st.st_mtime, timezone.utc)
    fetched = _parse_time(meta.get("fetched_at")) or mtime
    checked = _parse_time(meta.get("checked_at")) or fetched
    now = datetime.now(timezone.utc) if now is None else now
    age = max(now - checked, timedelta(0))
    comets = meta.get("comets")
    return Cached(
        path=path,
        url=meta.get("url"),
        fetched_at=fetched,
        checked_at=checked,
        last_modified=meta.get("last_modified"),
        etag=meta.get("etag"),
        comets=comets if isinstance(comets, int) else None,
        age=age,
        stale=age > STALE_AFTER,
    )


def _is_loopback(host: str | None) -> bool:
    if not host:
        return False
    if host.lower() == "localhost" or host.lower().endswith(".localhost"):
        return True
    import ipaddress

    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _opener(host: str | None) -> urllib.request.OpenerDirector:
    # A proxy cannot reach this machine's loopback, so never send it there;
    # other hosts go through the proxies of the environment, as usual.
    import urllib.request

    proxies = urllib.request.ProxyHandler({} if _is_loopback(host) else None)
    return urllib.request.build_opener(proxies)


def _reason(exc: BaseException) -> tuple[str, bool]:
    """A few words for a failure to connect or read, and whether it means
    the server could not be reached."""
    import socket
    import ssl
    import urllib.error

    reason = exc.reason if isinstance(exc, urllib.error.URLError) else exc
    if isinstance(reason, socket.gaierror):
        return "cannot resolve the host name", True
    if isinstance(reason, (socket.timeout, TimeoutError)):
        return "timed out", True
    if isinstance(reason, ConnectionRefusedError):
        return "connection refused", True
    if isinstance(reason, ssl.SSLError):
        return f"TLS failure ({getattr(reason, 'reason', None) or reason})", False
    if isinstance(reason, (ConnectionError, OSError)):
        return f"network error ({getattr(reason, 'strerror', None) or reason})", True
    return str(reason) or type(reason).__name__, False


def _copy_body(
    response: Any, f: IO[bytes], max_bytes: int, host: str, deadline: float = DEADLINE
) -> int:
    """Copy the response into `f`; the byte count, or UpdateError when the
    body is longer than max_bytes, shorter than its Content-Length, or not
    all there within `deadline` seconds."""
    import time
    from http.client import HTTPException

    end = time.monotonic() + deadline
    # read1: what has arrived, so that the deadline is checked as bytes come
    # (read waits for a whole chunk).
    read = getattr(response, "read1", response.read)

    declared_text = response.headers.get("Content-Length")
    declared = None
    if declared_text is not None:
        try:
            declared = int(declared_text)
        except ValueError:
            raise UpdateError(f"{host} sent a bad Content-Length {declared_text!r}") from None
        if declared > max_bytes:
            raise UpdateError(f"{host} offers {declared} bytes, more than the limit {max_bytes}")
    size = 0
    while True:
        try:
            chunk = read(_CHUNK)
        except (OSError, HTTPException) as exc:
            why, offline = _reason(exc)
            raise UpdateError(f"download from {host} failed: {why}", offline) from None
        if not chunk:
            break
        size += len(chunk)
        if size > max_bytes:
            raise UpdateError(f"{host} sent more than the limit of {max_bytes} bytes")
        f.write(chunk)
        if time.monotonic() > end:
            raise UpdateError(
                f"download from {host} failed: {size} bytes in {deadline:g} s, too slow", True
            )
    if declared is not None and size != declared:
        raise UpdateError(f"{host} sent {size} of {declared} bytes: the download is incomplete")
    return size


def _count(path: Path) -> tuple[int, int]:
    with open(path, encoding="utf-8", errors="replace") as f:
        comets, problems = elements.parse_lines(f.read().splitlines())
    return len(comets), len(problems)


def update(
    url: str | None = None,
    *,
    timeout: float = TIMEOUT,
    deadline: float = DEADLINE,
    max_bytes: int = MAX_BYTES,
    directory: Path | str | None = None,
) -> UpdateResult:
    """Fetch the comet elements from `url` (elements_url() by default) into
    `directory` (cache_dir() by default), asking the server only for a newer
    file than the cached one.  `timeout` (seconds) bounds the connection and
    each read, `deadline` the whole download; `max_bytes` the body.  Raises
    UpdateError, with the cache as it was and no temporary file left, on any
    failure."""
    url = elements_url(url)
    try:
        host = urlsplit(url).hostname
        scheme = urlsplit(url).scheme
    except ValueError:
        host = scheme = None
    if scheme not in ("http", "https") or not host:
        raise UpdateError(f"cannot fetch {url!r}: not an http or https URL")
    directory = cache_dir() if directory is None else Path(directory)
    rec = _record(directory)
    kept = "" if rec is None else "; kept the cached elements"
    headers = {"User-Agent": _USER_AGENT, "Accept-Encoding": "identity"}
    conditional = False
    if rec is not None and rec[2].get("url") == url:
        # Validators of another URL's file would be meaningless here.
        for field, header in (("etag", "If-None-Match"), ("last_modified", "If-Modified-Since")):
            if isinstance(rec[2].get(field), str):
                headers[header] = rec[2][field]
                conditional = True
    try:
        directory.mkdir(parents=True, exist_ok=True)
    except OSError as exc:
        raise UpdateError(
            f"cannot create the cache directory {directory}: {exc.strerror}"
        ) from None

    import urllib.error
    import urllib.request
    from http.client import HTTPException

    request = urllib.request.Request(url, headers=headers)
    now = datetime.now(timezone.utc)
    try:
        response = _opener(host).open(request, timeout=timeout)
    except urllib.error.HTTPError as exc:
        exc.close()
        if exc.code == 304 and conditional and rec is not None:
            return _not_modified(directory, rec, url, now)
        raise UpdateError(f"{host} answered {exc.code} {exc.reason}{kept}") from None
    except (urllib.error.URLError, OSError, HTTPException, ValueError) as exc:
        why, offline = _reason(exc)
        raise UpdateError(f"cannot reach {host}: {why}{kept}", offline) from None

    counts: dict[str, int] = {}

    def write(f: IO[bytes]) -> None:
        try:
            _copy_body(response, f, max_bytes, host, deadline)
        except UpdateError as exc:
            raise UpdateError(f"{exc}{kept}", exc.offline) from None

    def check(temp: Path) -> None:
        # An error page served with 200 is the usual way to get junk here.
        comets, rejected = _count(temp)
        if comets == 0:
            raise UpdateError(f"{url} holds no comet element lines{kept}")
        counts.update(comets=comets, rejected=rejected)

    with response:
        if response.status != 200:
            raise UpdateError(f"{host} answered {response.status} {response.reason}{kept}")
        last_modified = response.headers.get("Last-Modified")
        etag = response.headers.get("ETag")
        try:
            write_atomic(directory / FILENAME, write, check, prefix=_TEMP_PREFIX)
        except OSError as exc:  # the disk, not the network: full, read-only
            why = exc.strerror or str(exc)
            raise UpdateError(f"cannot write the elements in {directory}: {why}{kept}") from None

    path = directory / FILENAME
    st = path.stat()
    _write_meta(
        directory,
        {
            "url": url,
            "fetched_at": now.isoformat(),
            "checked_at": now.isoformat(),
            "last_modified": last_modified,
            "etag": etag,
            "bytes": st.st_size,
            "mtime_ns": st.st_mtime_ns,
            "comets": counts["comets"],
            "rejected": counts["rejected"],
        },
    )
    return UpdateResult("fetched", path, url, st.st_size, counts["comets"], counts["rejected"], now)


def _write_meta(directory: Path, meta: dict[str, Any]) -> None:
    data = json.dumps(meta, indent=1).encode("utf-8")
    try:
        write_atomic(directory / META_FILENAME, lambda f: f.write(data), prefix=_TEMP_PREFIX)
    except OSError:
        pass  # without the record the next update is unconditional, no worse


def _not_modified(
    directory: Path, rec: tuple[Path, os.stat_result, dict[str, Any]], url: str, now: datetime
) -> UpdateResult:
    path, st, meta = rec
    comets, rejected = meta.get("comets"), meta.get("rejected")
    if not isinstance(comets, int) or not isinstance(rejected, int):
        comets, rejected = _count(path)
    _write_meta(directory, dict(meta, checked_at=now.isoformat()))
    fetched = _parse_time(meta.get("fetched_at")) or now
    return UpdateResult("not-modified", path, url, st.st_size, comets, rejected, fetched)
