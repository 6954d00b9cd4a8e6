"""`python -m quorvel_redlines`: the quorvel command."""

import sys

from .cli import main

sys.exit(main())
