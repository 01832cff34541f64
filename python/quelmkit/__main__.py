"""python -m quelmkit: the quelm-ephem command."""

import sys

from quelmkit.console import main

sys.exit(main())
