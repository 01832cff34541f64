"""python -m quelmkit: the quelm-ephem command."""

import sys

from quelmkit.cli.console import main

sys.exit(main())
