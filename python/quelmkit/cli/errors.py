"""The command's own errors, which end a run with one line on standard
error: a home both the run (command, runner) and the process around it
(console) import."""

from __future__ import annotations

PROG = "quelm-ephem"  # the command's name, as its messages begin
# How matplotlib comes with the package, as the README says it.
PLOT_INSTALL = 'pip install ".[plot]"'


class UsageError(Exception):
    """Bad arguments: one line to standard error, exit status 2."""


class Failure(Exception):
    """Could not do what was asked: one line to standard error, exit 1."""
