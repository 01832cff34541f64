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
from quelmkit import dirs, elements, update
from quelmkit.update import FILENAME, META_FILENAME, UpdateError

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
    (environment / FILENAME).write_bytes(SAMPLE)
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
    assert result.describe().endswith("; 2 other lines are not comet elements")
