#!/usr/bin/env bash
# Type checks of the stubs against the installed modules: mypy --strict on the
# typed example, then stubtest for quelm3 and (when it is built) quelmkit.vec.
# Run it with the Python of an environment where the package and mypy are
# installed:  PYTHON=.venv/bin/python tools/check_types.sh
set -euo pipefail
cd "$(dirname "$0")/.."
py=${PYTHON:-python}

# Run from outside the tree, so that the installed modules and stubs are the
# ones checked, not the sources under python/.
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "==> mypy --strict examples/typed_example.py"
"$py" -m mypy --strict --no-incremental "$root/examples/typed_example.py"

echo "==> stubtest quelm3"
"$py" -m mypy.stubtest quelm3

if "$py" -c "import quelmkit.vec" 2>/dev/null; then
  echo "==> stubtest quelmkit.vec"
  "$py" -m mypy.stubtest quelmkit.vec
else
  echo "==> quelmkit.vec is not installed: its stubtest is skipped"
fi
