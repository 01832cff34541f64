"""Perturbed motion of comets: the Sun and the eight planets as massive
bodies, the comets as test particles, integrated by REBOUND's IAS15 from the
epoch of each comet's elements (its perihelion time where the line gives no
epoch) to the dates asked, forward or backward.

What is modelled: Newtonian gravity of the Sun and the planets (the
Earth-Moon barycentre as one body; see planets.py for states and masses).
What is not: non-gravitational forces (the element file does not carry
them), relativity, the asteroids, the comet's own mass.

Two ways out: `integrate` gives heliocentric states at the dates (J2000
ecliptic, AU, AU/day); `carry` gives elements that osculate at one date, for
the library's two-body routines over the night around it.  A comet the
integrator cannot carry (rebound missing, the planets' theory out of range,
a run over its wall budget, a state gone non-finite) comes back with its
reason and its original elements, never with a silently wrong state.
"""

from __future__ import annotations

import contextlib
import dataclasses
import math
import time
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Tuple

import numpy as np

from ..vec._arrays import unique
from . import conics
from .constants import AU_KM, K_GAUSS
from .elements import Comet
from .planets import NAMES, RADII_KM, SUN_RADIUS_KM, PlanetStates, planet_states

# A comet within this many days of its epoch keeps its elements as they are:
# the planets move them by far less than the file's own rounding.
STILL_OSCULATING_DAYS = 2.0

# Comets that pass this close to the Sun (AU) make IAS15 take small steps
# near perihelion; each runs alone so it cannot slow the others' batch.
HARD_Q = 0.1

# Wall-clock budgets, seconds: one batch of ordinary comets, and one hard
# comet alone.  A run over its budget is abandoned, its comets failed.
BATCH_BUDGET_S = 60.0
ALONE_BUDGET_S = 5.0

# A batch whose step falls below this (days; 15 min) gives up the comet
# that forces it, which then runs alone: a close pass by a planet.
BATCH_MIN_DT = 0.01

# IAS15's first step, days (it adapts from there; REBOUND's 0.001 would
# look like a crowded batch).
FIRST_DT = 0.5

N_MASSIVE = 9  # the Sun and the eight planets, first in the simulation

# Comets a batch at most.  Each test particle costs alike (the planets pull
# it every step), so a batch's time grows with its size: 100,000 comets in
# one batch ran past BATCH_BUDGET_S.  Smaller batches keep within it and run
# on threads, as REBOUND integrates without the GIL.  A batch's steps follow
# its own comets, so a set larger than this (the MPC's whole file is some
# 1,200) integrates as before but for the steps' rounding.
BATCH_SIZE = 2000
MAX_THREADS = 8

Failure = Optional[str]  # None: carried; else why not, for the user

# The start of the failure of a run over its wall budget (another run, with
# more time, may succeed).
OVER_BUDGET = "the integration needed more than"

HOWS = ("perturbed", "osculating", "two-body")  # the values of Carried.how


_NEEDS_REBOUND = "perturbed motion needs the rebound package (Python 3.9+)"


def unavailable() -> str | None:
    """Why the integrator cannot run here, or None when it can.  REBOUND is
    looked for, not imported: its import (some 15 ms, with urllib and email)
    waits for an orbit to integrate, which a night's list from the cache has
    not."""
    import importlib.util

    if importlib.util.find_spec("rebound") is None:
        return f"{_NEEDS_REBOUND}: No module named 'rebound'"
    return None


def _import_failure() -> str | None:
    """Why REBOUND, found, does not import (a broken install), or None."""
    try:
        import rebound  # noqa: F401
    except ImportError as exc:
        return f"{_NEEDS_REBOUND}: {exc}"
    return None


def reference_epoch(comet: Comet) -> float:
    """JD TT at which the comet's elements osculate: the epoch (0h TT of
    its date), or the perihelion time where the line gives none."""
    if comet.epoch is None:
        return comet.tp
    from .times import calendar_jd

    return calendar_jd(*comet.epoch)


@dataclass
class Integrated:
    """Heliocentric states of n comets at m dates: (n, m, 3) arrays, J2000
    ecliptic, AU and AU/day; NaN where failure[i] is not None."""

    jd_tt: np.ndarray
    position: np.ndarray
    velocity: np.ndarray
    failure: list[Failure]
    ephemeris: set[str] = dataclasses.field(default_factory=set)  # the planets' sources used


@dataclass(frozen=True)
class Carried:
    """A comet's elements at jd_tt.  how: "perturbed" (carried by the
    integration), "osculating" (its epoch is within STILL_OSCULATING_DAYS:
    unchanged) or "two-body" (not carried, for `failure`; the original
    elements, to be marked as a two-body place)."""

    comet: Comet
    jd_tt: float
    how: str
    failure: Failure = None


# --- the integration ---------------------------------------------------------


def _simulation(planets: PlanetStates) -> Any:
    import rebound

    sim = rebound.Simulation()
    sim.G = K_GAUSS * K_GAUSS  # AU^3 / (solar mass day^2): GM of the Sun is k^2
    sim.integrator = "ias15"
    sim.add(m=1.0)
    for m, p, v in zip(planets.masses, planets.position, planets.velocity):
        sim.add(m=m, x=p[0], y=p[1], z=p[2], vx=v[0], vy=v[1], vz=v[2])
    sim.N_active = sim.N
    sim.testparticle_type = 0  # the comets feel the planets, not each other
    sim.move_to_com()
    return sim


class _Watch:
    """From the heartbeat: stops a simulation once `seconds` have passed,
    or, in a batch, once a step shorter than `min_dt` days shows that one
    comet is holding all the others to its small steps."""

    def __init__(self, sim: Any, seconds: float, min_dt: float):
        self.deadline = time.monotonic() + seconds
        self.sim = sim
        self.min_dt = min_dt
        self.spent = False
        self.crowded = False
        self.target = 0.0  # the time being integrated to
        self.short_steps = 0
        self.struck = ""  # the body a lone comet fell into
        self.struck_at = 0.0  # and when, days from the start
        sim.heartbeat = self.beat

    def beat(self, _sim: Any) -> None:
        sim = self.sim
        if time.monotonic() > self.deadline:
            self.spent = True
            sim.stop()
            return
        if sim.N == N_MASSIVE + 1:
            self._impact(sim)
            return
        # Not the first call (no step yet) nor the step cut short to land
        # on the target.
        short = 0 < abs(sim.dt_last_done) < self.min_dt
        if short and sim.N > N_MASSIVE + 1 and abs(self.target - sim.t) > self.min_dt:
            self.short_steps += 1
            if self.short_steps >= 3:  # not a lone rejected step
                self.short_steps = 0
                self.crowded = True
                sim.stop()
        else:
            self.short_steps = 0

    def _impact(self, sim: Any) -> None:
        # A lone comet (the hard ones) inside the Sun or a planet: the
        # point masses would fling it on; it stops there instead.
        xyz = np.empty((sim.N, 3))
        sim.serialize_particle_data(xyz=xyz)
        inside = np.linalg.norm(xyz[:N_MASSIVE] - xyz[N_MASSIVE], axis=1) < _RADII_AU
        if np.any(inside):
            self.struck = BODIES[int(np.argmax(inside))]
            self.struck_at = sim.t
            sim.stop()


BODIES = ("the Sun", *NAMES)
_RADII_AU = np.array([SUN_RADIUS_KM, *RADII_KM]) / AU_KM


def _hardest(sim: Any) -> int:
    """The test particle (from 0) nearest, in time, to a massive body: the
    least distance over relative speed, which sets the steps."""
    xyz = np.empty((sim.N, 3))
    vxyz = np.empty((sim.N, 3))
    sim.serialize_particle_data(xyz=xyz, vxvyvz=vxyz)
    d = xyz[N_MASSIVE:, None, :] - xyz[None, :N_MASSIVE, :]
    w = vxyz[N_MASSIVE:, None, :] - vxyz[None, :N_MASSIVE, :]
    scale = np.linalg.norm(d, axis=-1) / np.maximum(np.linalg.norm(w, axis=-1), 1e-300)
    return int(np.argmin(scale.min(axis=1)))


def _run(
    starts: np.ndarray,
    pos0: np.ndarray,
    vel0: np.ndarray,
    targets: np.ndarray,
    budget_s: float,
    sources: set[str],
    evicted: list[int],
) -> tuple[np.ndarray, np.ndarray, Failure]:
    """One simulation for comets starting at `starts` (JD TT) from
    heliocentric states pos0, vel0, recorded at `targets` (JD TT).  Every
    target must lie on the same side of every start (or equal it).  Returns
    (n, m, 3) positions and velocities, and a failure of the whole run;
    adds the planets' source to `sources`, and to `evicted` the comets
    taken out of a batch for their small steps (to be run alone)."""
    n, m = len(starts), len(targets)
    out_p = np.full((n, m, 3), np.nan)
    out_v = np.full((n, m, 3), np.nan)
    forward = bool(np.all(targets >= starts.max())) if m else True
    sign = 1.0 if forward else -1.0
    # Events along the direction of time: insertions at starts, records at
    # targets; the planets' states come from the theory at the first start.
    order = np.argsort(sign * starts, kind="stable")
    t0 = float(starts[order[0]])
    try:
        planets = planet_states(t0)
    except ValueError as exc:
        return out_p, out_v, str(exc)
    sources.add(planets.source)
    sim = _simulation(planets)
    sim.dt = sign * FIRST_DT
    watch = _Watch(sim, budget_s, BATCH_MIN_DT if n > 1 else 0.0)
    index: list[int] = []  # comet of each test particle, in order
    t_order = np.argsort(sign * targets, kind="stable")
    k = 0  # next comet to insert
    for j in t_order:
        t_target = float(targets[j])
        while k < n and sign * (starts[order[k]] - t_target) <= 0:
            i = int(order[k])
            if not _advance(sim, float(starts[i]) - t0, watch, index, evicted):
                return out_p, out_v, _stopped(watch, t0, budget_s)
            sun = sim.particles[0]
            p, v = pos0[i], vel0[i]
            sim.add(
                m=0.0, x=sun.x + p[0], y=sun.y + p[1], z=sun.z + p[2],
                vx=sun.vx + v[0], vy=sun.vy + v[1], vz=sun.vz + v[2],
            )  # fmt: skip
            index.append(i)
            k += 1
        if not _advance(sim, t_target - t0, watch, index, evicted):
            return out_p, out_v, _stopped(watch, t0, budget_s)
        xyz = np.empty((sim.N, 3))
        vxyz = np.empty((sim.N, 3))
        sim.serialize_particle_data(xyz=xyz, vxvyvz=vxyz)
        out_p[index, j] = xyz[N_MASSIVE:] - xyz[0]
        out_v[index, j] = vxyz[N_MASSIVE:] - vxyz[0]
    return out_p, out_v, None


def _advance(sim: Any, t: float, watch: _Watch, index: list[int], evicted: list[int]) -> bool:
    """Integrate to t, taking out of the batch each comet that crowds it;
    False when the budget ran out first."""
    watch.target = t
    while sim.t != t:
        sim.integrate(t, exact_finish_time=1)
        if watch.spent or watch.struck:
            return False
        if watch.crowded:
            watch.crowded = False
            k = _hardest(sim)
            sim.remove(N_MASSIVE + k)
            evicted.append(index.pop(k))
    return True


def _stopped(watch: _Watch, t0: float, budget_s: float) -> str:
    if watch.struck:
        y, m, d = calendar(t0 + watch.struck_at)
        return f"it falls into {watch.struck} on {y:04d}-{m:02d}-{d:05.2f} TT"
    return _over(budget_s)


def _over(budget_s: float) -> str:
    return f"{OVER_BUDGET} {budget_s:g} s (a pass very close to the Sun or a planet)"


def integrate(
    comets: Sequence[Comet],
    jd_tt: Sequence[float] | np.ndarray,
    batch_budget_s: float = BATCH_BUDGET_S,
    alone_budget_s: float = ALONE_BUDGET_S,
) -> Integrated:
    """Heliocentric states of the comets at the dates jd_tt (TT), by one
    batch per direction of time for ordinary comets and one run for each
    comet within HARD_Q of the Sun or taken out of its batch for a close
    pass by a planet."""
    targets = np.atleast_1d(np.asarray(jd_tt, dtype=float))
    n, m = len(comets), len(targets)
    result = Integrated(targets, np.full((n, m, 3), np.nan), np.full((n, m, 3), np.nan), [None] * n)
    if n == 0 or m == 0:
        return result
    reason = unavailable() or _import_failure()
    if reason is None and not np.all(np.isfinite(targets)):
        reason = "a date to carry to is not a finite number"
    if reason is not None:
        result.failure = [reason] * n
        return result
    starts = np.array([reference_epoch(c) for c in comets])

    def col(field: str) -> np.ndarray:
        return np.array([getattr(c, field) for c in comets], dtype=float)

    q, e = col("q"), col("e")
    good = np.isfinite(starts) & (q > 0) & (e >= 0)
    pos0, vel0 = np.full((n, 3), np.nan), np.full((n, 3), np.nan)
    if np.any(good):
        pos0[good], vel0[good] = conics.state(
            q[good], e[good], col("tp")[good], col("peri")[good], col("node")[good],
            col("incl")[good], starts[good],
        )  # fmt: skip
    for i in np.flatnonzero(~good | ~np.all(np.isfinite(pos0), axis=1)):
        result.failure[i] = "the elements give no finite starting state"
    usable = np.array([f is None for f in result.failure])
    hard = usable & (q < HARD_Q)
    runs: list[tuple[np.ndarray, np.ndarray, float]] = []
    for alone in np.flatnonzero(hard):
        runs += _split(np.array([alone]), starts, targets, alone_budget_s)
    batch = np.flatnonzero(usable & ~hard)
    if len(batch):
        runs += _split(batch, starts, targets, batch_budget_s)
    if runs:
        # The planets' kernel is opened here, not by the threads at once; a
        # date out of its range fails in the runs, each with its reason.
        with contextlib.suppress(ValueError):
            planet_states(float(starts[runs[0][0][0]]))
    while runs:
        done = _on_threads(lambda run: _execute(run, starts, pos0, vel0, targets), runs)
        runs = []
        for (members, cols, _budget), (p, v, fail, evicted, sources) in done:
            result.ephemeris |= sources
            for a in evicted:
                # Run alone, the targets of the batch; its NaN rows here are not failures.
                runs.append((members[a : a + 1], cols, alone_budget_s))
            keep = np.ones(len(members), dtype=bool)  # a mask: np.setdiff1d loads numpy.ma
            keep[evicted] = False
            members, p, v = members[keep], p[keep], v[keep]
            if fail is None:
                bad = ~np.all(np.isfinite(p), axis=(1, 2))
            else:
                bad = np.ones(len(members), dtype=bool)
            for a, member in enumerate(members):
                if bad[a]:
                    result.failure[member] = fail or "the integration gave a non-finite state"
            mm = members[:, None]
            result.position[mm, cols[None, :]] = p
            result.velocity[mm, cols[None, :]] = v
    for member, f in enumerate(result.failure):
        if f is not None:
            result.position[member] = np.nan
            result.velocity[member] = np.nan
    return result


Run = Tuple[np.ndarray, np.ndarray, float]  # members, target columns, budget (s)


def _execute(
    run: Run, starts: np.ndarray, pos0: np.ndarray, vel0: np.ndarray, targets: np.ndarray
) -> tuple[Run, tuple[np.ndarray, np.ndarray, Failure, list[int], set[str]]]:
    members, cols, budget = run
    evicted: list[int] = []
    sources: set[str] = set()
    p, v, fail = _run(
        starts[members], pos0[members], vel0[members], targets[cols], budget, sources, evicted
    )
    return run, (p, v, fail, evicted, sources)


def _on_threads(fn: Callable[[Run], Any], runs: list[Run]) -> list[Any]:
    """[fn(run) for run in runs], on threads when there are several."""
    from .. import workers

    return workers.on_threads(fn, runs, min(MAX_THREADS, workers.cores(), len(runs)))


def _split(
    members: np.ndarray, starts: np.ndarray, targets: np.ndarray, budget: float
) -> list[tuple[np.ndarray, np.ndarray, float]]:
    """The runs that cover members at targets: in each, every target lies
    on one side of every start.  A target between two comets' starts is
    reached forward by those before it and backward by those after."""
    runs = []
    for forward in (True, False):
        # Comets reaching some target in this direction (equal counts forward).
        if forward:
            reach = targets[None, :] >= starts[members][:, None]
        else:
            reach = targets[None, :] < starts[members][:, None]
        # Group comets by the set of targets they reach this way: targets
        # sorted, that set is a prefix or suffix, so its size is the key.
        counts = reach.sum(axis=1)
        for count in unique(counts[counts > 0]):  # without np.unique's numpy.ma
            group = members[counts == count]
            cols = np.flatnonzero(reach[np.flatnonzero(counts == count)[0]])
            if len(group) > BATCH_SIZE:
                # By epoch, so that each batch starts near its comets' epochs.
                group = group[np.argsort(starts[group], kind="stable")]
            for a in range(0, len(group), BATCH_SIZE):
                runs.append((group[a : a + BATCH_SIZE], cols, budget))
    return runs


# --- elements at a date --------------------------------------------------------


def osculating(
    comets: Sequence[Comet], pos: np.ndarray, vel: np.ndarray, jd_tt: float | np.ndarray
) -> list[Comet]:
    """The comets with the elements of their heliocentric states (n, 3) at
    jd_tt, one date or one a comet (their epoch the date of jd_tt)."""
    if not comets:
        return []
    when = np.broadcast_to(np.asarray(jd_tt, dtype=float), (len(comets),))
    els = conics.elements(pos, vel, np.array(when))
    epochs = {t: day(t) for t in set(when.tolist())}
    return [
        with_elements(c, q, e, tp, peri, node, incl, perihelion, epochs[t])
        for c, t, perihelion, (q, e, tp, peri, node, incl) in zip(
            comets, when.tolist(), calendars(els[2]), zip(*(a.tolist() for a in els))
        )
    ]


def with_elements(
    comet: Comet,
    q: float,
    e: float,
    tp: float,
    peri: float,
    node: float,
    incl: float,
    perihelion: tuple[int, int, float],
    epoch: tuple[int, int, int],
) -> Comet:
    """dataclasses.replace(comet, q=q, ...) at a fifth of its cost (100,000
    comets carried: 0.38 s): a frozen dataclass without __post_init__, so
    the copy of its fields is all that __init__ would do."""
    new = object.__new__(Comet)
    fields = new.__dict__
    fields.update(comet.__dict__)
    fields.update(
        q=q, e=e, tp=tp, peri=peri, node=node, incl=incl, perihelion=perihelion, epoch=epoch
    )
    return new


def calendars(jd: np.ndarray) -> list[tuple[int, int, float]]:
    """calendar of each JD of an array, by gdate's ufunc (the same bits)."""
    from ..vec import gdate

    y, mo, d = gdate(np.asarray(jd, dtype=float))
    return list(zip(np.asarray(y).tolist(), np.asarray(mo).tolist(), np.asarray(d).tolist()))


def calendar(jd: float) -> tuple[int, int, float]:
    """(year, month, day with fraction) of a JD, by the library's gdate."""
    import quelm3

    y, mo, d = quelm3.gdate(jd)
    return int(y), int(mo), float(d)


def day(jd: float) -> tuple[int, int, int]:
    """The calendar date a JD falls in, as an epoch of the element line."""
    y, mo, d = calendar(jd)
    return y, mo, int(math.floor(d))


def carry(
    comets: Sequence[Comet],
    jd_tt: float,
    batch_budget_s: float = BATCH_BUDGET_S,
    alone_budget_s: float = ALONE_BUDGET_S,
) -> list[Carried]:
    """Each comet with elements osculating at jd_tt (TT), in one pass."""
    return carry_dates(comets, [jd_tt], batch_budget_s, alone_budget_s)[0]


def carry_dates(
    comets: Sequence[Comet],
    dates_tt: Sequence[float],
    batch_budget_s: float = BATCH_BUDGET_S,
    alone_budget_s: float = ALONE_BUDGET_S,
) -> list[list[Carried]]:
    """For each date (JD TT), each comet with elements osculating there:
    one integration to all the dates, forward and backward, in batches."""
    dates = [float(t) for t in dates_tt]
    ref = np.array([reference_epoch(c) for c in comets], dtype=float)
    near = np.abs(np.asarray(dates)[None, :] - ref[:, None]) <= STILL_OSCULATING_DAYS
    far_index = np.flatnonzero(~np.all(near, axis=1)) if len(dates) else np.zeros(0, int)
    far = [comets[i] for i in far_index.tolist()]
    states = integrate(far, dates, batch_budget_s, alone_budget_s)
    row = {int(i): k for k, i in enumerate(far_index.tolist())}
    done = [k for k, f in enumerate(states.failure) if f is None]
    # All dates at once: the conversion costs more than the integration
    # when one comet runs over thousands of nights.
    m, d = len(dates), len(done)
    pos = states.position[done].transpose(1, 0, 2).reshape(m * d, 3)
    vel = states.velocity[done].transpose(1, 0, 2).reshape(m * d, 3)
    flat = osculating([far[k] for k in done] * m, pos, vel, np.repeat(dates, d))
    out: list[list[Carried]] = []
    for j, t in enumerate(dates):
        carried: dict[int, Comet] = dict(zip(done, flat[j * d : (j + 1) * d]))
        night: list[Carried] = []
        for i, c in enumerate(comets):
            if near[i, j]:
                night.append(Carried(c, t, "osculating"))
                continue
            k = row[i]
            fail = states.failure[k]
            if fail is None:
                night.append(Carried(carried[k], t, "perturbed"))
            else:
                night.append(Carried(c, t, "two-body", fail))
        out.append(night)
    return out
