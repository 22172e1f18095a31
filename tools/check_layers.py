#!/usr/bin/env python3
"""Fails when a harness folder includes a header of a folder above it (or beside it, where the
layers do not allow it). The allowed uses mirror harness/CMakeLists.txt; a folder's tests may
use what the folder itself may use. The shared test helpers (tests/support), which every test
executable links, sit below all layers and use none.

    tools/check_layers.py [project root]
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": set(),
    "cli": {"core"},
    "term": {"core"},
    "run": {"core", "cli"},
    "report": {"core", "cli", "term"},
    "driver": {"core", "cli", "term", "run", "report"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"harness/([a-z_]+)/')


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / "harness" / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp"}:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                used = match.group(1)
                if used != folder and used not in allowed:
                    faults.append(f"{path.relative_to(root)}:{number}: {folder} may not use {used}")
    for path in sorted((root / "tests" / "support").rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match is not None:
                faults.append(f"{path.relative_to(root)}:{number}: tests/support may not use "
                              f"{match.group(1)}")
    present = {p.name for p in (root / "harness").iterdir() if p.is_dir()}
    for unknown in sorted(present - set(ALLOWED)):
        faults.append(f"harness/{unknown}: a folder with no place in the layers")
    print("\n".join(faults) if faults else "layers: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
