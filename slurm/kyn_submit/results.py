"""The results folder, which the login node and the compute nodes share."""

from __future__ import annotations

import os
from pathlib import Path

from .errors import SubmitError


def prepare_results(given: Path) -> Path:
    """The results folder, made if need be, as an absolute path: the nodes run elsewhere."""
    path = Path(os.path.abspath(given))
    if path.exists():
        if not path.is_dir():
            raise SubmitError(f"the results folder {path} is not a folder")
        if any(path.iterdir()):
            raise SubmitError(f"the results folder {path} is not empty: remove it or give "
                              "another with --results")
    else:
        path.mkdir(parents=True)
    return path
