"""The comets of a run: the element file read once, one comet per
designation, the ones asked for chosen; the file's problems reported."""

from __future__ import annotations

from typing import IO, Sequence

from ..sky import elements
from .errors import PROG, Failure, UsageError


def load_comets(
    path: str | None, queries: Sequence[str], stderr: IO[str]
) -> tuple[str, list[elements.Comet]]:
    """(name of the source, comets chosen): the comets of the element file
    at `path` (None: the cached MPC file, else the bundled sample), one per
    designation, those the queries name (all for none).  Warnings go to
    stderr; Failure for a source without comets, UsageError for a query
    that names none."""
    source = path
    cached = None
    if source is None:
        from ..data import update

        cached = update.cached()
        source = None if cached is None else str(cached.path)
    kept = elements.OnePerDesignation()
    problems: list[elements.ElementsError | elements.ElementsWarning] = []
    try:
        # The stream, not read_elements: its warnings (a file that is not
        # UTF-8) are the user's to see; repeated lines are dropped as they
        # come, so memory follows the comets, not the lines.
        with elements.iter_elements(source) as stream:
            for item in stream:
                if isinstance(item, elements.Comet):
                    kept.add(item)
                else:
                    problems.append(item)
        name = stream.name
    except elements.ElementsError as exc:
        raise Failure(str(exc)) from None
    except OSError as exc:
        raise Failure(f"cannot read {source}: {exc.strerror or exc}") from None
    except UnicodeDecodeError as exc:
        raise Failure(f"cannot read {source}: not text ({exc.reason})") from None
    comets = kept.comets()
    _warn_repeated(kept, name, stderr)
    for problem in problems:
        if isinstance(problem, elements.ElementsWarning):
            stderr.write(f"{PROG}: warning: {name} {problem}\n")
        elif isinstance(problem, elements.MoreProblems):
            stderr.write(f"{PROG}: {name}: {problem}, skipped\n")
        else:
            stderr.write(f"{PROG}: {name} {problem}; skipped\n")
    if cached is not None:
        name = cached.describe()
        note = cached.stale_note()
        if note:
            stderr.write(f"{PROG}: warning: {note}\n")
    elif path is None:
        name = "the bundled sample (quelm-ephem --update fetches the Minor Planet Center's file)"
    if not comets:
        raise Failure(f"no valid comet elements in {name}")
    if not queries:
        return name, comets
    chosen: list[elements.Comet] = []
    for query in queries:
        try:
            found = elements.select(comets, query)
        except elements.UnknownComet as exc:
            raise UsageError(str(exc)) from None
        chosen.extend(c for c in found if c not in chosen)
    return name, chosen


# Designations named in the warning on repeated ones; more are counted.
NAMED_DUPLICATES = 3


def _warn_repeated(kept: elements.OnePerDesignation, name: str, stderr: IO[str]) -> None:
    """One warning for the designations of several lines, naming a few."""
    dropped = kept.dropped
    if not dropped:
        return
    repeated = kept.repeated
    shown = ", ".join(repeated[:NAMED_DUPLICATES])
    if len(repeated) > NAMED_DUPLICATES:
        shown += ", ..."
    occur = "designations occur" if len(repeated) > 1 else "designation occurs"
    lines = "lines" if dropped > 1 else "line"
    stderr.write(
        f"{PROG}: warning: {name}: {len(repeated)} {occur} more than once ({shown}); "
        f"the elements of the latest epoch are used, {dropped} other {lines} dropped\n"
    )
