"""What the submit command's unit tests share: the package on the import path, without
bytecode next to the sources (the tests run from the source tree)."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
SLURM_DIR = Path(__file__).resolve().parent.parent
if str(SLURM_DIR) not in sys.path:
    sys.path.insert(0, str(SLURM_DIR))
