"""quelm-ephem --plot: the file is what its name says, and the picture
shows what the run computed: the nights its rows are on; one curve per
comet, through the list's best time and altitude, in colours that stay
apart; the dark window and --min-alt where the night table and the option
put them; the Moon where PyEphem puts it; altitudes below the horizon
where the table has them; legends beside the chart, not on it; date labels
that do not overlap and name the month and year."""

from __future__ import annotations

import csv
import errno
import io
import math
import os
import random
import re
import signal
import stat
import subprocess
import sys
import time
from datetime import datetime, timezone

import numpy as np
import pytest

pytest.importorskip("matplotlib")

import ephem
import matplotlib.colors as mcolors
import matplotlib.dates as mdates
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.lines import Line2D
from quelmkit import files
from quelmkit.cli import command as cli
from quelmkit.cli import console, plot, runner
from quelmkit.cli.errors import PLOT_INSTALL
from quelmkit.plan.limits import airmass_altitude
from support.pyephem_ref import DJD

NOW = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak, the evening of December 21
KITT = (31.9583, -111.5967, 2096.0)


# No run reads the user's cache or config.
pytestmark = pytest.mark.usefixtures("own_dirs", "former_limits")


def run(argv, now=NOW):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=now)
    return status, out.getvalue(), err.getvalue()


@pytest.fixture
def picture(monkeypatch, tmp_path):
    """A run's figure, drawn from what the runner hands to draw, and the
    run's stdout."""

    def make(argv):
        seen = {}

        def capture(request, orbits, nights, shown, path):
            seen.update(request=request, nights=nights, shown=shown)
            seen["fig"] = plot.figure(request, orbits, nights, shown)

        monkeypatch.setattr(plot, "draw", capture)
        status, out, _ = run([*argv, "--plot", str(tmp_path / "x.png")])
        assert status == 0
        seen["fig"].canvas.draw()
        return seen, out

    return make


def lines(ax, prefix):
    return [ln for ln in ax.get_lines() if (ln.get_gid() or "").startswith(prefix)]


def comet_entries(ax):
    """The legend's comets: its solid lines (the Moon's is dashed, --min-alt
    dotted, the best-time dot has no line; "now" is named so)."""
    legend = ax.get_legend()
    handles = getattr(legend, "legend_handles", None) or legend.legendHandles
    return [
        h for h in handles
        if isinstance(h, Line2D) and h.get_visible() and h.get_linestyle() == "-"
        and not h.get_label().startswith("now")
    ]  # fmt: skip


def span_of(patch):
    """(first, last) data x of an axvspan, whatever patch class draws it."""
    xs = patch.get_patch_transform().transform(patch.get_path().vertices)[:, 0]
    return xs.min(), xs.max()


def to_jd(x):
    return np.array([ephem.julian_date(mdates.num2date(v).replace(tzinfo=None)) for v in x])


def csv_rows(out):
    return list(csv.DictReader(io.StringIO(out)))


def utc(text):
    return mdates.date2num(datetime.fromisoformat(text).astimezone(timezone.utc))


# --- the file ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, head",
    [("n.png", b"\x89PNG\r\n\x1a\n"), ("n.svg", b"<?xml"), ("N.PDF", b"%PDF-")],
)
def test_the_file_has_the_format_of_its_name(tmp_path, name, head):
    path = tmp_path / name
    status, out, _ = run(["--nights", "2", "--plot", str(path)])
    assert status == 0 and "Night of" in out
    data = path.read_bytes()
    assert data.startswith(head)
    if name.endswith(".svg"):
        assert b"<svg" in data[:2000]
    if name.endswith(".PDF"):
        assert data.rstrip().endswith(b"%%EOF")


@pytest.mark.parametrize(
    "name, missing, status, message",
    [
        ("night.gif", False, 2, "error: --plot '{path}': name a .png, .svg or .pdf file"),
        ("night", False, 2, "error: --plot '{path}': name a .png, .svg or .pdf file"),
        ("night.png", True, 1, f"error: --plot needs matplotlib: {PLOT_INSTALL}"),
    ],
    ids=["gif", "no-extension", "no-matplotlib"],
)
def test_a_plot_that_cannot_be_drawn_is_refused_before_any_work(
    capsys, tmp_path, monkeypatch, name, missing, status, message
):
    def never(*args, **kwargs):
        raise AssertionError("computed before the plot was checked")

    monkeypatch.setattr(runner, "run", never)
    if missing:
        # An import of matplotlib fails, as where it is not installed.
        monkeypatch.setitem(sys.modules, "matplotlib", None)
    path = tmp_path / name
    code = console.main(["--plot", str(path)])
    out, err = capsys.readouterr()
    assert (code, out) == (status, "") and not path.exists()
    assert err.count("\n") == 1 and err.startswith("quelm-ephem: " + message.format(path=path))


# --- the night's chart ---------------------------------------------------------------------


def test_each_listed_comet_is_a_curve_through_its_best_time_and_altitude(picture):
    seen, out = picture(["--format", "csv"])
    ax = seen["fig"].axes[0]
    rows = list(csv.DictReader(io.StringIO(out)))
    assert len(rows) == len(seen["shown"][0]) > 3
    curves = {int(ln.get_gid().split(":")[1]): ln for ln in lines(ax, "comet:")}
    assert sorted(curves) == sorted(seen["shown"][0].tolist())
    comets = seen["request"].comets
    for row in rows:
        (i,) = [i for i in curves if comets[i].designation == row["designation"]]
        best = datetime.fromisoformat(row["best_utc"]).astimezone(timezone.utc)
        x, y = curves[i].get_data()
        at = np.interp(mdates.date2num(best), x, y)
        # Refracted on the curve as in the list: 0.3 deg apart at 2 deg if not.
        assert at == pytest.approx(float(row["best_alt_deg"]), abs=0.02), row["name"]


def test_colours_stay_apart_past_ten_comets_and_the_legend_stays_beside_the_chart(picture):
    seen, _ = picture(["--all"])
    fig = seen["fig"]
    ax = fig.axes[0]
    legend = ax.get_legend()
    comets = comet_entries(ax)
    assert len(comets) == plot.CAP > 10
    colours = [mcolors.to_hex(h.get_color()) for h in comets]
    assert len(set(colours)) == len(colours)
    drawn = lines(ax, "comet:")
    assert len({mcolors.to_hex(ln.get_color()) for ln in drawn}) == len(drawn) > 10
    # The 13th comet of the sample, 1I (magnitude 40), is the one left out.
    assert not any("Oumuamua" in h.get_label() for h in comets)
    box, frame = legend.get_window_extent(), ax.get_window_extent()
    assert box.x0 >= frame.x1 and box.x1 <= fig.bbox.x1 and box.y0 >= fig.bbox.y0


def test_a_comet_marked_not_up_is_the_one_whose_curve_stays_below_the_horizon(picture):
    seen, _ = picture(["--all"])
    ax = seen["fig"].axes[0]
    labels = {h.get_color(): h.get_label() for h in comet_entries(ax)}
    down = 0
    for ln in lines(ax, "comet:"):
        below = not np.nanmax(ln.get_ydata(), initial=-90) > 0
        assert ("(not up)" in labels[ln.get_color()]) == below
        down += below
    assert down >= 1  # C/1995 O1, far south, never rises at Kitt Peak


@pytest.mark.parametrize("depression", [18, 12])
def test_the_dark_window_is_the_night_tables(picture, depression):
    seen, _ = picture(["--depression", str(depression)])
    ax, nights = seen["fig"].axes[0], seen["nights"]
    (dark,) = [p for p in ax.patches if p.get_gid() == "dark"]
    first, last = to_jd(span_of(dark))
    # Within a second of the table's window.
    assert first == pytest.approx(nights.dark_start[0], abs=1.5e-5)
    assert last == pytest.approx(nights.dark_end[0], abs=1.5e-5)


def test_no_darkness_draws_no_dark_window_and_says_so(picture):
    seen, _ = picture(["--lat", "60", "--lon", "10", "--start", "2025-06-19"])
    ax = seen["fig"].axes[0]
    assert not [p for p in ax.patches if p.get_gid() == "dark"]
    assert "no dark window" in ax.get_title(loc="left")
    assert "--all draws them" in ax.get_title(loc="left") and not lines(ax, "comet:")
    seen, _ = picture(["--lat", "60", "--lon", "10", "--start", "2025-06-19", "--all"])
    assert len(lines(seen["fig"].axes[0], "comet:")) > 3


@pytest.mark.parametrize(
    "limits, floor, name",
    [
        (["--min-alt", "0"], 0, "--min-alt 0°"),
        (["--min-alt", "30"], 30, "--min-alt 30°"),
        # The air mass that raises the floor draws it where the list takes it.
        (["--max-airmass", "1.5"], airmass_altitude(1.5), "--max-airmass 1.5 (41.8°)"),
        (["--min-alt", "45", "--max-airmass", "1.5"], 45, "--min-alt 45°"),
    ],
)
def test_the_min_alt_line_is_at_the_asked_altitude(picture, limits, floor, name):
    seen, _ = picture([*limits, "--nights", "3"])
    chart, _, best = seen["fig"].axes[:3]
    for ax in (chart, best):
        (line,) = lines(ax, "min-alt")
        assert set(line.get_ydata()) == {floor}
    assert lines(chart, "min-alt")[0].get_label() == name


def test_the_moon_is_where_pyephem_puts_it(picture):
    seen, _ = picture(["--tz", "Europe/Berlin"])
    (moon,) = lines(seen["fig"].axes[0], "moon")
    x, alt = moon.get_data()
    jd = to_jd(x)
    o, m = ephem.Observer(), ephem.Moon()
    o.lat, o.lon, o.elevation = str(KITT[0]), str(KITT[1]), KITT[2]
    o.pressure, o.temp = 1010.0, 10.0
    ref = []
    for t in jd:
        o.date = ephem.Date(t - DJD)
        m.compute(o)
        ref.append(math.degrees(m.alt))
    ref = np.array(ref)
    high = np.isfinite(alt) & (ref > 5)
    assert high.sum() > 50
    # Measured 0.015 deg at most; a clock a minute off moves the Moon up to 0.25 deg.
    assert np.max(np.abs(alt[high] - ref[high])) < 0.05


# --- several nights -------------------------------------------------------------------------


def tick_boxes(fig, ax):
    labels = [t for t in ax.get_xticklabels() if t.get_text() and t.get_visible()]
    lo, hi = sorted(ax.get_xlim())
    inside = [t for t in labels if lo - 1e-6 <= t.get_position()[0] <= hi + 1e-6]
    renderer = fig.canvas.get_renderer()
    return [t.get_text() for t in inside], [t.get_window_extent(renderer) for t in inside]


@pytest.mark.parametrize(
    "argv, names",
    [
        (["--nights", "3"], ["Dec 21"]),
        (["--nights", "30"], ["Dec 21", "Jan 1"]),
        (["1P", "--nights", "1460"], ["2027", "2028", "2029", "2030"]),
    ],
    ids=["3", "30", "1460"],
)
def test_date_ticks_are_whole_nights_apart_do_not_overlap_and_name_the_month(picture, argv, names):
    seen, _ = picture(argv)
    fig = seen["fig"]
    ax = fig.axes[2]
    texts, boxes = tick_boxes(fig, ax)
    assert len(texts) >= 3
    for name in names:
        assert name in texts
    for a, b in zip(boxes, boxes[1:]):
        assert a.x1 < b.x0
    ticks = ax.get_xticks()
    assert np.allclose(ticks, np.round(ticks))  # midnights: no 06:00 between nights
    first, last = seen["nights"].dates[0], seen["nights"].dates[-1]
    assert str(first.year) in ax.get_xlabel() and str(last.year) in ax.get_xlabel()


def test_the_magnitude_scale_does_not_magnify_a_slow_change(picture):
    seen, _ = picture(["1P", "--nights", "20"])
    ax = seen["fig"].axes[1]
    (line,) = lines(ax, "mag:")
    bottom, top = ax.get_ylim()
    assert bottom > top  # bright at the top
    assert bottom - top >= plot.MAG_SPAN
    assert np.ptp(line.get_ydata()) < 0.1  # 1P far out changes by hundredths


@pytest.mark.parametrize(
    "argv",
    [
        ["12P", "--lat", "28.76", "--lon", "-17.89", "--start", "2024-04-01", "--nights", "90"],
        ["C/2023 A3", "--start", "2024-10-09T18:00", "--end", "2024-10-12T06:00", "--step", "1h"],
    ],
    ids=["nightly", "hourly"],
)
def test_the_best_altitude_panel_shows_how_far_below_the_horizon_a_comet_stays(picture, argv):
    seen, out = picture([*argv, "--format", "csv"])
    ax = seen["fig"].axes[2]
    bottom, top = ax.get_ylim()
    (thin,) = lines(ax, "best-all:")
    y = thin.get_ydata()
    assert np.nanmin(y) < -10  # 12P after April 21 and C/2023 A3 near the Sun stay down
    assert bottom < np.nanmin(y) and np.nanmax(y) < top
    # A labelled tick under the lowest point, to read its depth against.
    assert min(t for t in ax.get_yticks() if t >= bottom) <= np.nanmin(y)
    for line in lines(ax, "best"):
        assert np.all(np.isnan(line.get_ydata()) | (line.get_ydata() > bottom))
    (horizon,) = lines(ax, "horizon")
    assert set(horizon.get_ydata()) == {0}
    rows = csv_rows(out)
    if "observable" in rows[0]:
        # Thin, it is the Alt of the rows that are not observable: the
        # highest point in the dark.
        down = [k for k, r in enumerate(rows) if r["observable"] == "false"]
        alt = np.array([float(rows[k]["alt_deg"]) for k in down])
        assert len(down) > 60
        assert np.max(np.abs(y[down] - alt)) < 1e-3  # measured 3e-5


def test_a_night_that_stands_alone_is_a_dot():
    on = np.array([0, 1, 0, 1, 1, 0, 0, 1], dtype=bool)
    assert plot._alone(on).tolist() == [0, 1, 0, 0, 0, 0, 0, 1]


# --- the nights of the rows -------------------------------------------------------------


@pytest.mark.parametrize(
    "argv, count, table",
    [
        (["--nights", "3"], 3, 3),
        (["1P", "--start", "2027-01-01", "--end", "2027-12-31", "--step", "7d"], 53, 365),
        # 11:00 at Kitt Peak: the first two rows are in the daylight after
        # the night of October 8, which is not one to draw.
        (["C/2023 A3", "--start", "2024-10-09T18:00", "--end", "2024-10-12T06:00", "--step",
          "1h"], 3, 4),
    ],
    ids=["list", "weekly", "hourly-from-an-instant"],
)  # fmt: skip
def test_the_picture_is_of_the_nights_the_rows_are_on(picture, argv, count, table):
    seen, out = picture([*argv, "--format", "csv"])
    rows = csv_rows(out)
    # Rows through the day (the Sky column) are on no night.
    night_rows = [r for r in rows if r.get("sky", "dark") != "day"]
    nights = sorted({r["night"] for r in night_rows})
    assert (len(nights), len(seen["nights"])) == (count, table)
    chart, mag, _ = seen["fig"].axes[:3]
    title = chart.get_title(loc="left")
    first = datetime.fromisoformat(nights[0])
    head = rf"night of {first:%a} {nights[0]}( \(tonight\))?, the first of {count}\b"
    assert re.search(head, title), title
    assert f"Nights {nights[0]} to {nights[-1]}" in mag.get_title(loc="left")
    for line in lines(mag, "mag-all:"):
        days = [mdates.num2date(x).date().isoformat() for x in line.get_xdata()]
        assert days == nights
    # The chart holds the first row of its night.
    when = [r.get("utc") or r["best_utc"] for r in night_rows if r["night"] == nights[0]]
    lo, hi = chart.get_xlim()
    assert lo <= utc(min(t for t in when if t)) <= hi


def test_rows_from_an_instant_veil_the_chart_outside_them(picture):
    # 21:00 to 03:00 at Kitt Peak, inside the night of October 9.
    argv = ["C/2023 A3", "--start", "2024-10-10T04:00", "--end", "2024-10-10T10:00"]
    seen, out = picture([*argv, "--step", "30m", "--format", "csv"])
    rows = csv_rows(out)
    chart = seen["fig"].axes[0]
    lo, hi = chart.get_xlim()
    veils = sorted(span_of(p) for p in chart.patches if p.get_gid() == "no-rows")
    assert len(veils) == 2
    assert np.allclose(veils, [(lo, utc(rows[0]["utc"])), (utc(rows[-1]["utc"]), hi)], atol=1e-9)


@pytest.mark.parametrize(
    "argv",
    [["--nights", "60", "--step", "7d"], ["12P", "--nights", "60", "--step", "7d"]],
    ids=["weekly-list", "weekly-ephemeris"],
)
def test_the_moons_phase_is_drawn_for_every_night_of_a_weekly_run(picture, argv):
    """Rows a week apart sample a lunation four times: the phase panel
    follows it night by night whether the run's table holds every night
    (an ephemeris) or only the listed ones (a list)."""
    seen, _ = picture(["--start", "2027-01-01", *argv])
    (lit,) = [ln for ax in seen["fig"].axes for ln in ax.get_lines() if ln.get_gid() == "moon-lit"]
    x, y = lit.get_data()
    assert len(x) == 57 and np.all(np.diff(x) == 1)
    assert max(y) > 95 and min(y) < 5  # full and new Moon both reached


# --- the file, written whole -------------------------------------------------------------

# A figure heavy enough that its write takes a while (some 0.1 s), saved
# again and again to the path given; seed and size from the arguments.
WRITER = """
import sys
import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from quelmkit.cli import plot

path, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(seed)
fig = Figure(figsize=(8 + seed % 5, 6))
FigureCanvasAgg(fig)
fig.add_subplot().plot(rng.random(20000), lw=0.3)
plot.save(fig, path)
print("ready", flush=True)
for _ in range(count):
    plot.save(fig, path)
"""


def png_is_whole(data):
    """Every chunk's CRC right, IEND last and nothing after it."""
    import zlib

    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return False
    at = 8
    while at + 12 <= len(data):
        size = int.from_bytes(data[at : at + 4], "big")
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + size]
        crc = data[at + 8 + size : at + 12 + size]
        if len(crc) != 4 or zlib.crc32(kind + body) != int.from_bytes(crc, "big"):
            return False
        at += 12 + size
        if kind == b"IEND":
            return at == len(data)
    return False


def svg_is_whole(data):
    import xml.etree.ElementTree as ET

    try:
        return ET.fromstring(data).tag.endswith("svg")
    except ET.ParseError:
        return False


def temporaries(directory):
    return [p.name for p in directory.iterdir() if p.name.startswith(plot.TEMP_PREFIX)]


def writer(path, seed, count, **kw):
    from test_cli import SANITIZED

    if SANITIZED:
        pytest.skip("the tool's process under a preloaded sanitizer runtime")
    return subprocess.Popen(
        ["bash", "-c", 'ulimit -v 4000000; exec "$@"', "writer",
         sys.executable, "-c", WRITER, str(path), str(seed), str(count)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw,
    )  # fmt: skip


def test_a_full_disk_leaves_the_old_picture(tmp_path, monkeypatch, capsys):
    from matplotlib.figure import Figure

    path = tmp_path / "night.png"
    assert run(["--plot", str(path)])[0] == 0
    old = path.read_bytes()

    def full_disk(self, f, **kwargs):
        f.write(old[: len(old) // 2])
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(Figure, "savefig", full_disk)
    code = console.main(["--plot", str(path)])
    err = capsys.readouterr().err
    assert code == 1
    assert (
        err.splitlines()[-1] == f"quelm-ephem: error: cannot write {path}: No space left on device"
    )
    assert path.read_bytes() == old and temporaries(tmp_path) == []


# SIGHUP handling and the removal of a killed writer's temporaries live in
# quelmkit.files, the writer of every file; they come with its remove_stale.
needs_cleanup = pytest.mark.skipif(
    not hasattr(files, "remove_stale"), reason="quelmkit.files without stale-file removal"
)


@pytest.mark.skipif(os.name != "posix", reason="POSIX signals")
@pytest.mark.parametrize(
    "signame",
    [
        "SIGTERM",
        "SIGINT",
        pytest.param("SIGHUP", marks=needs_cleanup),
        pytest.param("SIGKILL", marks=needs_cleanup),
    ],
)
def test_a_signal_at_any_moment_leaves_a_whole_picture(tmp_path, signame):
    """Signals at random moments of a loop of writes: the picture is the old
    one or the new one, decoded whole; the temporary is gone, or (SIGKILL,
    which nothing can catch) removed by the next write."""
    rng = random.Random(signame)
    path = tmp_path / "night.png"
    for trial in range(2):
        proc = writer(path, trial, 1000)
        try:
            assert proc.stdout.readline() == b"ready\n"
            time.sleep(rng.uniform(0.0, 0.5))
            proc.send_signal(getattr(signal, signame))
            proc.wait(30)
        finally:
            proc.kill()
            proc.wait(30)
        assert png_is_whole(path.read_bytes()), trial
        if signame != "SIGKILL":
            assert temporaries(tmp_path) == [], trial
    from matplotlib.figure import Figure

    fig = Figure()
    FigureCanvasAgg(fig)
    plot.save(fig, str(path))
    assert temporaries(tmp_path) == [] and png_is_whole(path.read_bytes())


def test_two_runs_writing_one_path_leave_one_whole_picture(tmp_path):
    path = tmp_path / "night.svg"
    procs = [writer(path, seed, 6) for seed in (1, 2)]
    reads = 0
    try:
        for proc in procs:
            assert proc.stdout.readline() == b"ready\n"
        deadline = time.monotonic() + 60
        while any(p.poll() is None for p in procs) and time.monotonic() < deadline:
            assert svg_is_whole(path.read_bytes()), reads  # never a mix, never a part
            reads += 1
            time.sleep(0.005)
    finally:
        for proc in procs:
            proc.kill()
            proc.wait(30)
    assert reads > 5 and svg_is_whole(path.read_bytes()) and temporaries(tmp_path) == []


def test_a_plot_through_a_symbolic_link_replaces_the_file_it_names(tmp_path):
    real = tmp_path / "plots" / "night.png"
    real.parent.mkdir()
    real.write_bytes(b"old")
    link = tmp_path / "night.png"
    link.symlink_to(real)
    assert run(["--plot", str(link)])[0] == 0
    assert link.is_symlink() and png_is_whole(real.read_bytes())


@pytest.mark.skipif(os.name != "posix", reason="POSIX permissions")
def test_the_picture_has_the_permissions_a_plain_write_gives(tmp_path):
    from matplotlib.figure import Figure

    fig = Figure()
    FigureCanvasAgg(fig)
    old = tmp_path / "old.png"
    old.write_bytes(b"old")
    old.chmod(0o640)
    plot.save(fig, str(old))
    assert stat.S_IMODE(old.stat().st_mode) == 0o640  # those of the file replaced
    umask = os.umask(0o022)
    try:
        plot.save(fig, str(tmp_path / "new.png"))
    finally:
        os.umask(umask)
    # 0o666 less the umask, as savefig onto the path gave, not the temporary's 0o600.
    assert stat.S_IMODE((tmp_path / "new.png").stat().st_mode) == 0o644


def test_the_install_hint_is_the_readmes():
    with open(os.path.join(os.path.dirname(__file__), "..", "README.md"), encoding="utf-8") as f:
        readme = f.read()
    assert f"`{PLOT_INSTALL}`" in readme


def legend_labels(ax):
    return [t.get_text() for t in ax.get_legend().get_texts()]


def test_each_curve_is_named_where_it_ends(picture):
    seen, _ = picture([])
    fig = seen["fig"]
    ax = fig.axes[0]
    request = seen["request"]
    drawn = lines(ax, "comet:")
    names = {t.get_text(): t for t in ax.texts if t.get_gid() == "end-label"}
    assert len(names) == len(drawn) > 5
    renderer = fig.canvas.get_renderer()
    boxes = [t.get_window_extent(renderer) for t in names.values()]
    for line in drawn:
        i = int(line.get_gid().split(":")[1])
        label = names[request.comets[i].designation]
        assert mcolors.to_hex(label.get_color()) == mcolors.to_hex(line.get_color())
    # No two labels overlap, and those at the right edge stay off the legend.
    for a in range(len(boxes)):
        for b in range(a + 1, len(boxes)):
            assert not boxes[a].overlaps(boxes[b])
    legend = ax.get_legend().get_window_extent(renderer)
    assert all(box.x1 <= legend.x0 for box in boxes)


def test_the_legend_names_each_span_once(picture):
    seen, _ = picture([])
    labels = legend_labels(seen["fig"].axes[0])
    assert len(labels) == len(set(labels))
    assert "night, the dark window (Sun 18° below)" in labels
    assert not any(label.startswith("dark window") for label in labels)
    # Another depression is another span: both named.
    seen, _ = picture(["--depression", "15"])
    labels = legend_labels(seen["fig"].axes[0])
    assert "night" in labels and "dark window (Sun 15° below)" in labels


@pytest.mark.parametrize(
    "argv, now, shown",
    [
        ([], NOW, "19:00"),  # tonight, in the span
        ([], datetime(2026, 12, 21, 20, 0), None),  # 13:00: the chart starts at sunset less 1 h
        (["--start", "2026-12-25"], NOW, None),  # another night's chart
    ],
    ids=["tonight", "before-the-span", "another-night"],
)
def test_a_now_line_on_tonights_chart_only(monkeypatch, tmp_path, argv, now, shown):
    seen = {}

    def capture(request, orbits, nights, listed, path):
        seen["fig"] = plot.figure(request, orbits, nights, listed)

    monkeypatch.setattr(plot, "draw", capture)
    assert run([*argv, "--plot", str(tmp_path / "x.png")], now=now)[0] == 0
    ax = seen["fig"].axes[0]
    marks = lines(ax, "now")
    if shown is None:
        assert marks == [] and not any(t.startswith("now") for t in legend_labels(ax))
        return
    (mark,) = marks
    at = mdates.num2date(mark.get_xdata()[0]).replace(tzinfo=None)
    assert abs((at - now).total_seconds()) < 1e-3
    assert f"now, {shown}" in legend_labels(ax)


def test_a_comet_seen_evening_and_morning_has_both_best_times_and_its_move_is_named(picture):
    # 161P from Cambridge: both windows on 2027-01-04; its best time moves
    # from the evening to the morning that night (the 10 deg limit).
    seen, out = picture(["--lat", "52.2", "--lon", "0.12", "--start", "2027-01-04", "--min-alt",
                         "10", "--format", "csv"])  # fmt: skip
    ax = seen["fig"].axes[0]
    rows = [r for r in csv_rows(out) if r["designation"] == "161P"]
    assert sorted(r["window"] for r in rows) == ["evening", "morning"]
    dots = sorted(ln.get_xdata()[0] for ln in lines(ax, "best") if ln.get_color() ==
                  lines(ax, f"comet:{seen['shown'][0][0]}")[0].get_color())  # fmt: skip
    assert dots == pytest.approx(sorted(utc(r["best_utc"]) for r in rows), abs=2e-5)  # 1 s
    seen, _ = picture(["161P", "--lat", "52.2", "--lon", "0.12", "--start", "2026-12-20",
                       "--nights", "30", "--min-alt", "10"])  # fmt: skip
    (move,) = [t for t in seen["fig"].axes[2].texts if t.get_gid() == "window-move"]
    assert move.get_text() == "→ morning"
    assert mdates.num2date(move.xy[0]).date().isoformat() == "2027-01-05"


def test_a_best_time_drifting_past_midnight_is_no_move_of_window(picture):
    # A/2019 N2 culminates near local midnight at La Palma; over three weeks
    # its best time drifts across the middle of the dark, which is no jump.
    # (At 10 deg for half an hour 161P, whose window does move, is not seen.)
    seen, _ = picture(["--site", "la-palma", "--start", "2027-01-01", "--nights", "15", "--step",
                       "7d", "--min-alt", "10", "--min-hours", "0.5"])  # fmt: skip
    assert not [t for ax in seen["fig"].axes for t in ax.texts if t.get_gid() == "window-move"]
