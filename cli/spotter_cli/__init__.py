"""The `spotter` command: search files or standard input with spotter's four functions."""

from spotter_cli.main import main

__all__ = ["main"]
