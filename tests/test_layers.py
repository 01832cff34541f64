"""quelmkit's modules import one way: each package only from the packages
below it (and its own), and no modules import each other in a circle.
Every import counts, function-level and type-only ones included: a lazy
import is a dependency all the same."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "python" / "quelmkit"

# From the bottom up; a package may import only from lower ranks or itself.
# "" is the package's own top (quelmkit/__init__, __main__).
RANKS = {
    "vec": 0,
    "_vec": 0,
    "files": 0,
    "workers": 0,
    "sky": 1,
    "data": 2,
    "plan": 3,
    "api": 4,
    "cli": 5,
    "lightcurve": 6,
    "": 7,
    "__main__": 7,
}


def module_name(path: Path) -> str:
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def imports(path: Path) -> set[str]:
    """The quelmkit modules this file imports, as dotted names."""
    name = module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found: set[str] = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found.update(a.name for a in node.names if a.name.startswith("quelmkit"))
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[: len(base) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
            elif node.module and node.module.startswith("quelmkit"):
                target = node.module
            else:
                continue
            # `from x import y` names a module y when x/y exists.  The
            # package's version and its compiled module are leaves: the top's
            # interface (api) loads only when one of its names is asked for.
            for alias in node.names:
                if target == "quelmkit" and alias.name in ("__version__", "_vec"):
                    continue
                sub = f"{target}.{alias.name}"
                found.add(sub if sub in MODULES else target)
    found.discard(name)
    return found


MODULES = {module_name(p): p for p in PACKAGE.rglob("*.py")}
GRAPH = {name: imports(path) for name, path in MODULES.items()}


def top(name: str) -> str:
    parts = name.split(".")
    return parts[1] if len(parts) > 1 else ""


def test_the_package_is_found():
    assert {"quelmkit.cli.console", "quelmkit.sky.places", "quelmkit.vec"} <= set(MODULES)


@pytest.mark.parametrize("name", sorted(MODULES))
def test_imports_point_down(name):
    rank = RANKS[top(name)]
    against = [m for m in GRAPH[name] if top(m) != top(name) and RANKS[top(m)] >= rank]
    assert not against, f"{name} imports upward or across: {sorted(against)}"


def test_no_import_circle():
    # Depth-first search for a back edge; name the circle it closes.
    state: dict[str, int] = {}
    stack: list[str] = []
    circles: list[list[str]] = []

    def visit(node: str) -> None:
        state[node] = 1
        stack.append(node)
        for nxt in sorted(GRAPH.get(node, ())):
            if nxt not in MODULES:
                continue
            if state.get(nxt) == 1:
                circles.append(stack[stack.index(nxt) :] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(MODULES):
        if node not in state:
            visit(node)
    assert not circles, "import circles: " + "; ".join(" -> ".join(c) for c in circles)
