"""`python3 -m aviary.commands ARGS`: the `aviary` command (as ./aviary and pip's script)."""

import sys

from .cli import console

sys.exit(console())
