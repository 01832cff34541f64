"""Fetching the comet elements into the cache, against a server on 127.0.0.1."""

from __future__ import annotations

import errno
import os
import socket
import threading
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import pytest
from quelmkit.data import dirs, update
from quelmkit.data.update import FILENAME, META_FILENAME, UpdateError
from quelmkit.sky import elements

with open(elements.SAMPLE, "rb") as _f:
    SAMPLE = _f.read()
BODY = b"".join(SAMPLE.splitlines(keepends=True)[:5])
ETAG = '"v1"'
LAST_MODIFIED = "Tue, 22 Sep 2026 06:00:00 GMT"
PROXY_VARS = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")


def _send(h, body: bytes, length: int | None = None, status: int = 200, **headers) -> None:
    h.send_response(status)
    if length is not None:
        h.send_header("Content-Length", str(length))
    for k, v in headers.items():
        h.send_header(k.replace("_", "-"), v)
    h.end_headers()
    h.wfile.write(body)


def serve_elements(h):
    state = h.server.state
    if h.headers.get("If-None-Match") == state["etag"]:
        h.send_response(304)
        h.end_headers()
        return
    _send(h, state["body"], len(state["body"]), ETag=state["etag"], Last_Modified=LAST_MODIFIED)


def drip(h):
    """The body's bytes one at a time, a few hundredths of a second apart,
    each well within any read's time-out."""
    h.send_response(200)
    h.send_header("Content-Length", str(len(BODY)))
    h.end_headers()
    for i in range(len(BODY)):
        if h.server.release.wait(0.03):
            return
        h.wfile.write(BODY[i : i + 1])
        h.wfile.flush()


ROUTES = {
    "/CometEls.txt": serve_elements,
    "/500": lambda h: h.send_error(500),
    "/truncated": lambda h: _send(h, BODY[: len(BODY) // 2], len(BODY)),
    "/huge-declared": lambda h: _send(h, BODY, 10**9),
    "/huge-streamed": lambda h: _send(h, BODY * 40),  # no Content-Length: until close
    "/slow": lambda h: h.server.release.wait(10) or _send(h, BODY, len(BODY)),
    "/html": lambda h: _send(h, b"<html><body>Service unavailable</body></html>\n", 46),
    "/drip": drip,
}


class _Handler(BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        self.server.requests.append((self.path, dict(self.headers)))
        ROUTES[urlsplit(self.path).path](self)

    def log_message(self, *args):
        pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # the client hanging up on /slow or /huge-* is the point


@pytest.fixture
def server():
    srv = _Server(("127.0.0.1", 0), _Handler)
    srv.requests, srv.release = [], threading.Event()
    srv.state = {"body": BODY, "etag": ETAG}
    srv.url = lambda path="/CometEls.txt": f"http://127.0.0.1:{srv.server_port}{path}"
    thread = threading.Thread(target=srv.serve_forever, args=(0.02,), daemon=True)
    thread.start()
    yield srv
    srv.release.set()
    srv.shutdown()
    srv.server_close()


@pytest.fixture(autouse=True)
def environment(monkeypatch, tmp_path):
    for name in PROXY_VARS:
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)
    monkeypatch.delenv(update.ENV_URL, raising=False)
    monkeypatch.setenv(update.ENV_CACHE, str(tmp_path / "cache"))
    return tmp_path / "cache"


def closed_port() -> int:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_first_fetch_from_the_environment_url(server, environment, monkeypatch):
    monkeypatch.setenv(update.ENV_URL, server.url())
    assert update.cached() is None
    before = datetime.now(timezone.utc)
    result = update.update()
    assert (result.status, result.comets, result.rejected) == ("fetched", 5, 0)
    assert result.bytes == len(BODY)
    assert result.path == environment / FILENAME and result.path.read_bytes() == BODY
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]
    got = update.cached()
    assert (got.path, got.url, got.etag, got.last_modified, got.comets) == (
        result.path,
        server.url(),
        ETAG,
        LAST_MODIFIED,
        5,
    )
    assert before <= got.fetched_at == got.checked_at <= datetime.now(timezone.utc)
    assert not got.stale and got.stale_note() is None
    assert str(result.path) in got.describe()
    _name, comets, problems = elements.read_elements(result.path)
    assert [c.designation for c in comets][:2] == ["C/1995 O1", "C/2014 R3"] and not problems


def test_conditional_request_not_modified_then_changed(server, environment):
    first = update.update(server.url())
    assert "If-None-Match" not in server.requests[0][1]
    second = update.update(server.url())
    sent = server.requests[1][1]
    assert (sent["If-None-Match"], sent["If-Modified-Since"]) == (ETAG, LAST_MODIFIED)
    assert (second.status, second.comets, second.bytes) == ("not-modified", 5, len(BODY))
    assert second.path.read_bytes() == BODY
    got = update.cached()
    assert got.fetched_at == first.fetched_at < got.checked_at

    server.state.update(body=SAMPLE, etag='"v2"')
    third = update.update(server.url())
    assert (third.status, third.comets) == ("fetched", len(SAMPLE.splitlines()))
    assert third.path.read_bytes() == SAMPLE and update.cached().etag == '"v2"'


def test_a_hand_edited_file_is_fetched_unconditionally(server, environment):
    update.update(server.url())
    (environment / FILENAME).write_bytes(b"# kept by hand\n" + BODY)
    assert update.cached().etag is None and update.cached().url is None
    assert update.update(server.url()).status == "fetched"
    assert "If-None-Match" not in server.requests[-1][1]


def _unresolvable(*args, **kwargs):
    raise socket.gaierror(socket.EAI_NONAME, "Name or service not known")


def _disk_full(fd):
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


FAILURES = [
    # id, path (or a whole URL), update() arguments, words of the message, offline
    ("server-error", "/500", {}, "answered 500", False),
    ("truncated", "/truncated", {}, f"sent {len(BODY) // 2} of {len(BODY)} bytes", False),
    ("declared-too-big", "/huge-declared", {"max_bytes": 4096}, "offers 1000000000 bytes", False),
    ("streamed-too-big", "/huge-streamed", {"max_bytes": 4096}, "more than the limit", False),
    ("timeout", "/slow", {"timeout": 0.2}, "timed out", True),
    ("too-slow", "/drip", {"deadline": 0.3}, "too slow", True),
    ("html-page", "/html", {}, "holds no comet element lines", False),
    ("refused", "closed-port", {}, "connection refused", True),
    ("no-dns", "http://comets.example/CometEls.txt", {}, "cannot resolve", True),
    ("disk-full", "/CometEls.txt?again", {}, "No space left on device", False),
]


@pytest.mark.parametrize(
    "path, kwargs, words, offline", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES]
)
def test_failures_keep_the_old_file(server, environment, monkeypatch, path, kwargs, words, offline):
    update.update(server.url())
    now = datetime.now(timezone.utc)
    before = update.cached(now=now)
    if path == "closed-port":
        url = f"http://127.0.0.1:{closed_port()}/CometEls.txt"
    elif path.startswith("http:"):
        monkeypatch.setattr(socket, "getaddrinfo", _unresolvable)
        url = path
    else:
        url = server.url(path)
    if "again" in path:
        monkeypatch.setattr(os, "fsync", _disk_full)
    with pytest.raises(UpdateError) as info:
        update.update(url, **kwargs)
    message = str(info.value)
    assert words in message and message.endswith("kept the cached elements")
    assert "\n" not in message and info.value.offline is offline
    assert (environment / FILENAME).read_bytes() == BODY
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]
    assert update.cached(now=now) == before


def test_failure_without_a_cache_leaves_nothing(server, environment):
    with pytest.raises(UpdateError, match="answered 500 Internal Server Error$"):
        update.update(server.url("/500"))
    with pytest.raises(
        UpdateError,
        match=f"sent {len(BODY) // 2} of {len(BODY)} bytes: the download is incomplete$",
    ):
        update.update(server.url("/truncated"))
    assert os.listdir(environment) == []


@pytest.mark.parametrize("url", ["ftp://127.0.0.1/CometEls.txt", "CometEls.txt", "http://[::1"])
def test_only_http_urls(url, environment):
    with pytest.raises(UpdateError, match="not an http or https URL"):
        update.update(url)
    assert not environment.exists()


def test_loopback_bypasses_proxies_and_other_hosts_use_them(server, monkeypatch):
    dead = f"http://127.0.0.1:{closed_port()}"
    for name in ("http_proxy", "HTTPS_PROXY", "all_proxy"):
        monkeypatch.setenv(name, dead)
    assert update.update(server.url()).status == "fetched"
    # A real host goes through the proxy of the environment: here the test
    # server, which sees the absolute URL of a proxy request.
    monkeypatch.setenv("http_proxy", server.url(""))
    monkeypatch.setattr(socket, "getaddrinfo", _guard_loopback_only(socket.getaddrinfo))
    update.update("http://comets.example/CometEls.txt")
    assert server.requests[-1][0] == "http://comets.example/CometEls.txt"


def _guard_loopback_only(getaddrinfo):
    def guarded(host, *args, **kwargs):
        if host not in ("127.0.0.1", "localhost"):
            raise AssertionError(f"the test tried to resolve {host!r}")
        return getaddrinfo(host, *args, **kwargs)

    return guarded


def test_staleness_follows_the_last_check(server):
    update.update(server.url())
    t = update.cached().checked_at
    assert not update.cached(now=t + timedelta(days=7)).stale
    old = update.cached(now=t + timedelta(days=8, hours=1))
    assert old.stale and old.age == timedelta(days=8, hours=1)
    assert old.stale_note() == "the elements are 8 days old; run quelm-ephem --update"


def test_cache_directory(monkeypatch, tmp_path):
    monkeypatch.setenv(update.ENV_CACHE, str(tmp_path / "named"))
    assert update.cache_dir() == tmp_path / "named"
    monkeypatch.delenv(update.ENV_CACHE)
    monkeypatch.setattr(dirs, "platformdirs", None)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    assert update.cache_dir() == tmp_path / "xdg" / "quelm"
    monkeypatch.setenv("XDG_CACHE_HOME", "relative/ignored")
    monkeypatch.setenv("HOME", str(tmp_path))
    assert update.cache_dir() == tmp_path / ".cache" / "quelm"


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="the tool's process under a preloaded sanitizer runtime",
)
def test_a_terminated_fetch_leaves_no_temporary_file(server, environment):
    """kill (SIGTERM) in the middle of a download: the status a shell
    reports for it, and the cache as it was, with no partial file."""
    import signal
    import subprocess
    import sys
    import time

    update.update(server.url())
    proc = subprocess.Popen(
        [sys.executable, "-m", "quelmkit", "--update", "--url", server.url("/drip")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env={**os.environ, update.ENV_CACHE: str(environment)},
    )  # fmt: skip
    try:
        end = time.monotonic() + 60
        while not any(n.endswith(".part") for n in os.listdir(environment)):
            assert proc.poll() is None and time.monotonic() < end
            time.sleep(0.02)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 128 + signal.SIGTERM, err
    assert b"Traceback" not in err
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]
    assert (environment / FILENAME).read_bytes() == BODY


def test_lines_that_are_not_elements_are_counted_in_the_report(server, environment):
    server.state["body"] = b"<pre>\n" + BODY + b"</pre>\n"
    result = update.update(server.url())
    assert (result.comets, result.rejected) == (5, 2)
    assert result.describe().endswith("; 2 other lines are not comet elements (lines 1, 7)")


# --- what replaces the cache: the reader's own verdict -------------------------------------------

LINES = SAMPLE.splitlines()
HTML = [b"<p>line %d of the page</p>\n" % i for i in range(2000)]

# id, body, words of the refusal
NOT_ELEMENTS = "is not an element file: 1 of its 2001 lines are comet elements"
REFUSED = [
    ("nul-first", b"\0" + b"\n".join(LINES[:8]), "not a text file (a NUL byte at offset 0)"),
    ("binary-first-block", bytes(range(1, 32)) * 300 + b"\n" + BODY, "is not a text file ("),
    ("padded-past-the-line-bound", b"".join(ln.ljust(5000) + b"\n" for ln in LINES[:8]),
     "holds no comet element lines"),
    ("html-around-a-line", b"".join(HTML[:1000]) + LINES[0] + b"\n" + b"".join(HTML[1000:]),
     f"{NOT_ELEMENTS} (rejected: lines 1, 2, 3, 4, 5, ...)"),
]  # fmt: skip


@pytest.mark.parametrize("body, words", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_a_body_the_reader_refuses_never_replaces_the_cache(server, environment, body, words):
    update.update(server.url())
    now = datetime.now(timezone.utc)
    before = update.cached(now=now)
    server.state.update(body=body, etag='"v2"')
    with pytest.raises(UpdateError) as info:
        update.update(server.url())
    assert words in str(info.value) and str(info.value).endswith("; kept the cached elements")
    assert (environment / FILENAME).read_bytes() == BODY and update.cached(now=now) == before
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]


@pytest.mark.parametrize("newline", [b"\n", b"\r\n", b"\r"], ids=["LF", "CRLF", "CR"])
def test_what_the_update_counts_is_what_every_run_reads(server, environment, newline):
    server.state["body"] = b"# MPC comets\n" + newline.join(LINES) + newline + b"junk\n"
    result = update.update(server.url())
    _name, comets, problems = elements.read_elements(result.path)
    assert result.comets == len(comets) == len(LINES) and result.rejected == len(problems) == 1
    assert result.rejected_lines == (len(LINES) + 2,)
    assert update.cached().comets == len(LINES)


def test_repeated_lines_count_once_so_the_next_good_file_is_taken(server, environment):
    # Three copies of each line are the comets of one: what a run reads.
    server.state["body"] = b"\n".join(LINES * 3) + b"\n"
    assert update.update(server.url()).comets == len(LINES)
    assert update.cached().comets == len(LINES)
    server.state.update(body=b"\n".join(LINES) + b"\n", etag='"v2"')
    result = update.update(server.url())
    assert (result.status, result.comets) == ("fetched", len(LINES))


def test_far_fewer_comets_than_cached_need_force(server, environment):
    server.state["body"] = SAMPLE
    update.update(server.url())
    server.state.update(body=BODY, etag='"v2"')  # 5 comets for the cached 13
    with pytest.raises(UpdateError, match=r"holds 5 comets, fewer than 50% of the 13 cached; "
                       "--force takes it; kept the cached elements$"):  # fmt: skip
        update.update(server.url())
    assert (environment / FILENAME).read_bytes() == SAMPLE
    result = update.update(server.url(), force=True)
    assert (result.status, result.comets) == ("fetched", 5)
    assert (environment / FILENAME).read_bytes() == BODY


def test_the_command_names_the_rejected_lines_and_takes_force(server, environment, capsys):
    from quelmkit.cli import console

    server.state["body"] = SAMPLE
    assert console.main(["--update", "--url", server.url()]) == 0
    server.state.update(body=b"<pre>\n" + BODY + b"</pre>\n", etag='"v2"')
    assert console.main(["--update", "--url", server.url()]) == 1
    assert "--force takes it" in capsys.readouterr().err
    assert console.main(["--update", "--url", server.url(), "--force"]) == 0
    out = capsys.readouterr().out
    assert out.endswith("; 2 other lines are not comet elements (lines 1, 7)\n")
    assert console.main(["--force", "--list"]) == 2
    assert "--force is for --update" in capsys.readouterr().err


# --- the deadline covers the whole exchange ---------------------------------------------------


def _dripped(h, head: bytes, pace: float = 0.05) -> None:
    """`head` a byte at a time, each well within the read time-out; stops
    when the test ends."""
    for i in range(len(head)):
        if h.server.release.wait(pace):
            return
        h.wfile.write(head[i : i + 1])
        h.wfile.flush()


RESPONSE_HEAD = (
    b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Padding: " + b"p" * 200 + b"\r\n"
    b"Content-Length: %d\r\n\r\n" % len(BODY)
)
ROUTES["/drip-status"] = lambda h: _dripped(h, RESPONSE_HEAD)
ROUTES["/drip-headers"] = lambda h: (
    h.wfile.write(RESPONSE_HEAD[:17]),
    _dripped(h, RESPONSE_HEAD[17:]),
)


@pytest.mark.parametrize("path", ["/drip-status", "/drip-headers"])
def test_a_server_dripping_its_head_is_cut_off_at_the_deadline(server, environment, path):
    import time

    update.update(server.url())
    start = time.monotonic()
    with pytest.raises(UpdateError) as info:
        update.update(server.url(path), deadline=0.6, timeout=0.3)
    elapsed = time.monotonic() - start
    assert " in 0.6 s, too slow; kept the cached elements" in str(info.value)
    assert info.value.offline and elapsed < 3  # seconds: the deadline, and some slack
    assert (environment / FILENAME).read_bytes() == BODY
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]


def test_a_name_that_resolves_for_ever_is_cut_off_at_the_deadline(server, monkeypatch):
    import time

    def slow_resolver(*args, **kwargs):
        time.sleep(3)  # seconds: past the deadline, yet the test's thread ends soon
        raise socket.gaierror(socket.EAI_AGAIN, "Temporary failure in name resolution")

    monkeypatch.setattr(socket, "getaddrinfo", slow_resolver)
    start = time.monotonic()
    with pytest.raises(UpdateError, match=r"not complete in 0.5 s, too slow$") as info:
        update.update("http://comets.example/CometEls.txt", deadline=0.5, timeout=5)
    assert info.value.offline and time.monotonic() - start < 2


# --- the record always describes the file beside it -------------------------------------------


def serve_versions(h):
    """Each answer a new version: its number in a comment line and in the ETag."""
    with h.server.lock:
        h.server.version += 1
        version = h.server.version
    body = b"# version %06d\n" % version + BODY
    _send(h, body, len(body), ETag=f'"v{version}"')


ROUTES["/versions"] = serve_versions


def test_concurrent_updates_never_leave_another_versions_record(server, environment):
    server.lock, server.version = threading.Lock(), 0
    url = server.url("/versions")
    errors = []

    def one():
        try:
            update.update(url)
        except Exception as exc:  # noqa: BLE001 -- reported below
            errors.append(exc)

    for _round in range(20):
        threads = [threading.Thread(target=one) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not errors and not any(t.is_alive() for t in threads)
        got = update.cached()
        written = (environment / FILENAME).read_bytes().split(b"\n", 1)[0]
        if got.etag is not None:
            assert written == b"# version %06d" % int(got.etag.strip('"v'))
        assert [n for n in os.listdir(environment) if n.endswith(".part")] == []


# --- a killed fetch leaves nothing the next one does not clear -----------------------------------


def _fetch_then(signum, server, environment):
    import signal
    import subprocess
    import sys
    import time

    proc = subprocess.Popen(
        [sys.executable, "-m", "quelmkit", "--update", "--url", server.url("/drip")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env={**os.environ, update.ENV_CACHE: str(environment)},
    )  # fmt: skip
    try:
        end = time.monotonic() + 60
        while not any(n.endswith(".part") for n in os.listdir(environment)):
            assert proc.poll() is None and time.monotonic() < end
            time.sleep(0.02)
        proc.send_signal(signum)
        _, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait(60)
    assert b"Traceback" not in err
    if signum != signal.SIGKILL:
        assert proc.returncode == 128 + signum, err
    return [n for n in os.listdir(environment) if n.endswith(".part")]


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", "") or os.name != "posix",
    reason="the tool's process under a preloaded sanitizer runtime; POSIX signals",
)
def test_a_hangup_cleans_up_and_a_killed_fetchs_file_goes_next_time(server, environment):
    import signal

    update.update(server.url())
    assert _fetch_then(signal.SIGHUP, server, environment) == []
    left = _fetch_then(signal.SIGKILL, server, environment)
    assert len(left) == 1 and left[0].startswith(".CometEls-")
    assert update.update(server.url()).status == "not-modified"  # no write, still a clean-up
    assert sorted(os.listdir(environment)) == [META_FILENAME, FILENAME]
    assert (environment / FILENAME).read_bytes() == BODY
