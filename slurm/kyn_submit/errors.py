"""The one error the submit command reports, and its exit statuses."""

from __future__ import annotations

# Exit statuses, as the suite's own: every selected test passed; a test failed (or never
# reported); the command could not do its work (usage, listing, the results folder, Slurm).
PASSED = 0
TESTS_FAILED = 101
ERROR = 2


class SubmitError(Exception):
    """Whatever stops the command: main prints it as one line, `submit: MESSAGE`, and exits
    with ERROR. The message says what failed and, where the user can do something, what."""
