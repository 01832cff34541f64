"""Fresh comet elements: the Minor Planet Center's comet file in a local cache.

update() downloads the file into the user's cache directory with a
conditional request (the ETag and Last-Modified of the last download are
kept beside it), and replaces the cached copy only with a complete body
that the element reader itself accepts: mostly element lines, and (unless
forced) not far fewer comets than the cached file.  It writes through a
temporary file in the same directory, so a failed or interrupted download
never leaves a broken file; a killed one's temporary file goes at the next
update.  The record beside the file holds the file's SHA-256 and is trusted
only while the file matches it, so a record never describes another
version.  cached() tells what the cache holds and how old it is.
"""

from __future__ import annotations

import hashlib
import json
import os
import threading
import time
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any
from urllib.parse import urlsplit

if TYPE_CHECKING:
    import urllib.request

from ..files import remove_stale, write_atomic
from ..sky import elements
from .dirs import user_dir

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
# Seconds for the whole download, from connecting through the status line
# and headers to the body's last byte: a server that drips a byte at a time
# within TIMEOUT would hold the tool for ever.  The MPC's file is ~0.3 MB.
DEADLINE = 300.0
STALE_AFTER = timedelta(days=7)

# What a fetched file must be to replace the cache.  An error or login page
# served with 200 around a stray element line is refused by the first; a
# truncated or partial list by the second, unless forced.
ELEMENT_SHARE = 0.5  # of its non-blank, non-comment lines at least this share element lines
KEEP_SHARE = 0.5  # at least this share of the cached file's comets
SHOWN_LINES = 5  # rejected lines named by number in the report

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
    rejected_lines: tuple[int, ...] = ()  # numbers of the first few rejected lines

    def rejected_note(self) -> str:
        """The rejected lines for a report, or "" for none: lines that are not
        elements (a page around them) are the user's to know."""
        if not self.rejected:
            return ""
        lines = "line is" if self.rejected == 1 else "lines are"
        note = f"; {self.rejected} other {lines} not comet elements"
        if self.rejected_lines:
            note += f" ({_line_list(self.rejected_lines, self.rejected)})"
        return note

    def describe(self) -> str:
        if self.status == "not-modified":
            return f"{self.path}: {self.comets} comets, current (not modified on the server)"
        return (
            f"{self.path}: {self.comets} comets fetched ({self.bytes} bytes) from {self.url}"
            + self.rejected_note()
        )


def _line_list(numbers: tuple[int, ...], count: int) -> str:
    """The lines named, `numbers` the first of `count`: "line 4",
    "lines 1, 7", "lines 1, 2, 3, ..."."""
    more = ", ..." if count > len(numbers) else ""
    word = "line" if len(numbers) == 1 and not more else "lines"
    return f"{word} {', '.join(map(str, numbers))}{more}"


@dataclass(frozen=True)
class Survey:
    """What the element reader makes of a file."""

    comets: int  # comets, one per designation, as every run reads them
    rejected: int  # lines that do not (blank and comment lines are neither)
    rejected_lines: tuple[int, ...]  # the first SHOWN_LINES of them


def survey(path: Path) -> Survey:
    """Read `path` with the very reader every run uses, counting; NotText
    and OSError pass through.  Lines repeating a designation count once, as
    the run keeps one of them: a doubled file must not raise the bar that
    the next download is held to."""
    kept = elements.OnePerDesignation()
    numbers: list[int] = []
    with elements.iter_elements(path, max_problems=SHOWN_LINES) as stream:
        for item in stream:
            if isinstance(item, elements.Comet):
                kept.add(item)
            elif isinstance(item, elements.ElementsError) and item.lineno is not None:
                numbers.append(item.lineno)
    return Survey(len(kept.comets()), stream.problems, tuple(numbers))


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


def _sha256(path: Path) -> str | None:
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(_CHUNK), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def _record(directory: Path) -> tuple[Path, os.stat_result, dict[str, Any]] | None:
    """The cached file, its status, and its record, if the record is the
    file's (same size and SHA-256); an empty record otherwise."""
    path = directory / FILENAME
    try:
        st = path.stat()
    except OSError:
        return None
    meta = _read_meta(directory)
    if meta.get("bytes") != st.st_size:
        meta = {}
    elif "sha256" in meta:
        if meta["sha256"] != _sha256(path):
            meta = {}  # changed by hand, or another update's file won the race
    elif meta.get("mtime_ns") != st.st_mtime_ns:
        meta = {}  # a record of an older release: size and time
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


class _Watchdog:
    """The whole download within `deadline` seconds: each connection gets
    no longer than what is left to connect, and when the time is up every
    connection's socket is shut down, which ends a read waiting on a server
    that drips its status line, headers or body."""

    def __init__(self, deadline: float):
        self.deadline = deadline
        self.end = time.monotonic() + deadline
        self.expired = False
        self._connections: list[Any] = []
        self._lock = threading.Lock()
        self._timer = threading.Timer(deadline, self._expire)
        self._timer.daemon = True
        self._timer.start()

    def left(self) -> float:
        return self.end - time.monotonic()

    def over(self) -> bool:
        return self.expired or self.left() <= 0

    def create_connection(self, address: Any, timeout: Any = None, *args: Any) -> Any:
        """socket.create_connection within the time left: name resolution
        (getaddrinfo) heeds no time-out, so it runs in a thread of its own,
        and one that answers too late has its socket closed."""
        import socket

        outcome: list[Any] = []
        lock = threading.Lock()
        abandoned = False

        def attempt() -> None:
            try:
                got: Any = (socket.create_connection(address, timeout, *args), None)
            except Exception as exc:  # noqa: BLE001 -- handed to the caller
                got = (None, exc)
            with lock:
                if abandoned:
                    if got[0] is not None:
                        got[0].close()
                else:
                    outcome.append(got)

        thread = threading.Thread(target=attempt, daemon=True)
        thread.start()
        thread.join(max(self.left(), 0.0))
        with lock:
            if not outcome:
                abandoned = True
                raise socket.timeout("no connection within the deadline")
        sock, error = outcome[0]
        if error is not None:
            raise error
        return sock

    def _expire(self) -> None:
        import socket

        with self._lock:
            self.expired = True
            for connection in self._connections:
                sock = getattr(connection, "sock", None)
                if sock is not None:
                    try:
                        # The plain socket's shutdown, also under TLS: the
                        # TLS one would unhook the reader's TLS state.
                        socket.socket.shutdown(sock, socket.SHUT_RDWR)
                    except OSError:
                        pass

    def watched(self, http_class: Any) -> Any:
        """A connection class like `http_class` under this watchdog."""
        watchdog = self

        class Watched(http_class):  # type: ignore[misc]
            def __init__(self, host: str, **kwargs: Any):
                left = watchdog.left()
                if left <= 0:
                    import socket

                    raise socket.timeout("deadline")
                timeout = kwargs.get("timeout")
                if isinstance(timeout, (int, float)):
                    left = min(timeout, left)
                kwargs["timeout"] = left
                super().__init__(host, **kwargs)
                self._create_connection = watchdog.create_connection
                with watchdog._lock:
                    watchdog._connections.append(self)

            def connect(self) -> None:
                super().connect()
                if watchdog.expired:  # the time ran out while connecting
                    watchdog._expire()

        return Watched

    def cancel(self) -> None:
        self._timer.cancel()


def _opener(host: str | None, watchdog: _Watchdog) -> urllib.request.OpenerDirector:
    # A proxy cannot reach this machine's loopback, so never send it there;
    # other hosts go through the proxies of the environment, as usual.
    import urllib.request

    class HTTP(urllib.request.HTTPHandler):
        def do_open(self, http_class: Any, req: Any, **kwargs: Any) -> Any:
            return super().do_open(watchdog.watched(http_class), req, **kwargs)

    class HTTPS(urllib.request.HTTPSHandler):
        def do_open(self, http_class: Any, req: Any, **kwargs: Any) -> Any:
            return super().do_open(watchdog.watched(http_class), req, **kwargs)

    proxies = urllib.request.ProxyHandler({} if _is_loopback(host) else None)
    return urllib.request.build_opener(proxies, HTTP(), HTTPS())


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


def _too_slow(host: str, watchdog: _Watchdog, size: int | None = None) -> UpdateError:
    got = "not complete" if size is None else f"{size} bytes"
    return UpdateError(
        f"download from {host} failed: {got} in {watchdog.deadline:g} s, too slow", True
    )


def _copy_body(
    response: Any, f: IO[bytes], max_bytes: int, host: str, watchdog: _Watchdog, digest: Any
) -> int:
    """Copy the response into `f`, and into `digest` (a hashlib object);
    the byte count, or UpdateError when the body is longer than max_bytes,
    shorter than its Content-Length, or not all there by the deadline."""
    from http.client import HTTPException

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
        except (OSError, HTTPException, ValueError) as exc:
            if watchdog.expired:
                raise _too_slow(host, watchdog, size) from None
            why, offline = _reason(exc)
            raise UpdateError(f"download from {host} failed: {why}", offline) from None
        if watchdog.expired or watchdog.left() < 0:
            # The end of a shut-down socket looks like the end of the body.
            raise _too_slow(host, watchdog, size)
        if not chunk:
            break
        size += len(chunk)
        if size > max_bytes:
            raise UpdateError(f"{host} sent more than the limit of {max_bytes} bytes")
        f.write(chunk)
        digest.update(chunk)
    if declared is not None and size != declared:
        raise UpdateError(f"{host} sent {size} of {declared} bytes: the download is incomplete")
    return size


def _cached_comets(rec: tuple[Path, os.stat_result, dict[str, Any]] | None) -> int:
    """How many comets the cache holds now, for the comparison with a new file."""
    if rec is None:
        return 0
    path, _st, meta = rec
    if isinstance(meta.get("comets"), int):
        return int(meta["comets"])
    try:
        return survey(path).comets
    except OSError:  # NotText among them: a broken cache is no standard
        return 0


def update(
    url: str | None = None,
    *,
    timeout: float = TIMEOUT,
    deadline: float = DEADLINE,
    max_bytes: int = MAX_BYTES,
    directory: Path | str | None = None,
    force: bool = False,
) -> UpdateResult:
    """Fetch the comet elements from `url` (elements_url() by default) into
    `directory` (cache_dir() by default), asking the server only for a newer
    file than the cached one.  `timeout` (seconds) bounds the connection and
    each read, `deadline` the whole download from connecting to the body's
    end; `max_bytes` the body.  The file replaces the cache only if at least
    ELEMENT_SHARE of its lines are element lines and, unless `force`, it
    holds at least KEEP_SHARE of the cached file's comets.  Raises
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
    remove_stale(directory, _TEMP_PREFIX)  # of runs killed mid-download

    import urllib.request

    request = urllib.request.Request(url, headers=headers)
    now = datetime.now(timezone.utc)
    watchdog = _Watchdog(deadline)
    try:
        return _fetch(
            request, url, host, directory, rec, conditional, kept, now, watchdog,
            timeout, max_bytes, force,
        )  # fmt: skip
    finally:
        watchdog.cancel()


def _fetch(
    request: urllib.request.Request,
    url: str,
    host: str,
    directory: Path,
    rec: tuple[Path, os.stat_result, dict[str, Any]] | None,
    conditional: bool,
    kept: str,
    now: datetime,
    watchdog: _Watchdog,
    timeout: float,
    max_bytes: int,
    force: bool,
) -> UpdateResult:
    import urllib.error
    from http.client import HTTPException

    try:
        response = _opener(host, watchdog).open(request, timeout=timeout)
    except urllib.error.HTTPError as exc:
        exc.close()
        if exc.code == 304 and conditional and rec is not None:
            return _not_modified(directory, rec, url, now)
        raise UpdateError(f"{host} answered {exc.code} {exc.reason}{kept}") from None
    except (urllib.error.URLError, OSError, HTTPException, ValueError) as exc:
        if watchdog.over():
            raise UpdateError(f"{_too_slow(host, watchdog)}{kept}", True) from None
        why, offline = _reason(exc)
        raise UpdateError(f"cannot reach {host}: {why}{kept}", offline) from None

    found: list[Survey] = []
    sizes: list[int] = []
    digest = hashlib.sha256()

    def write(f: IO[bytes]) -> None:
        try:
            sizes.append(_copy_body(response, f, max_bytes, host, watchdog, digest))
        except UpdateError as exc:
            raise UpdateError(f"{exc}{kept}", exc.offline) from None

    def check(temp: Path) -> None:
        try:
            got = survey(temp)
        except elements.NotText as exc:
            raise UpdateError(f"{url} is not a text file ({exc.reason}){kept}") from None
        _accept(got, url, _cached_comets(rec), force, kept)
        found.append(got)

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

    # The record describes the bytes written, not whatever file is there
    # now: another update may have renamed its own over it since.
    got, size = found[0], sizes[0]
    _write_meta(
        directory,
        {
            "url": url,
            "fetched_at": now.isoformat(),
            "checked_at": now.isoformat(),
            "last_modified": last_modified,
            "etag": etag,
            "bytes": size,
            "sha256": digest.hexdigest(),
            "comets": got.comets,
            "rejected": got.rejected,
            "rejected_lines": list(got.rejected_lines),
        },
    )
    path = directory / FILENAME
    return UpdateResult(
        "fetched", path, url, size, got.comets, got.rejected, now, got.rejected_lines
    )


def _accept(got: Survey, url: str, cached_comets: int, force: bool, kept: str) -> None:
    """UpdateError unless the survey of a fetched file makes it an element
    file worth the cached one."""
    lines = got.comets + got.rejected
    if got.comets == 0:
        raise UpdateError(f"{url} holds no comet element lines{kept}")
    if got.comets < ELEMENT_SHARE * lines:
        # An error page served with 200 is the usual way to get junk here.
        raise UpdateError(
            f"{url} is not an element file: {got.comets} of its {lines} lines are comet "
            f"elements (rejected: {_line_list(got.rejected_lines, got.rejected)}){kept}"
        )
    if not force and got.comets < KEEP_SHARE * cached_comets:
        raise UpdateError(
            f"{url} holds {got.comets} comets, fewer than {KEEP_SHARE:.0%} of the "
            f"{cached_comets} cached; --force takes it{kept}"
        )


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
    numbers = meta.get("rejected_lines")
    if not isinstance(comets, int) or not isinstance(rejected, int):
        try:
            got = survey(path)
        except OSError:
            got = Survey(0, 0, ())
        comets, rejected, numbers = got.comets, got.rejected, got.rejected_lines
    if not (isinstance(numbers, (list, tuple)) and all(isinstance(n, int) for n in numbers)):
        numbers = ()
    _write_meta(directory, dict(meta, checked_at=now.isoformat()))
    fetched = _parse_time(meta.get("fetched_at")) or now
    return UpdateResult(
        "not-modified", path, url, st.st_size, comets, rejected, fetched, tuple(numbers)
    )
