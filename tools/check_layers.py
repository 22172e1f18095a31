#!/usr/bin/env python3
"""Fails when a harness folder includes a header of a folder above it (or beside it, where the
layers do not allow it). The allowed uses mirror harness/CMakeLists.txt. Every file under
harness/<folder> is held to its folder's rule, whatever subfolder it sits in: the folder's own
code, its tests (harness/<folder>/tests), its fuzz targets and its test helpers
(harness/<folder>/testing), which may use the helpers of the folders below, as the libraries
kyn_<folder>_testing link them. Besides:

- only tests and test helpers include a test helper (harness/<folder>/testing): no library of
  the harness, nor any fuzz target, links one;
- nothing includes a header from a folder's tests/ subfolder: helpers tests share live in
  testing/, where this rule sees them;
- every project header is included by its path from the project root ("harness/...",
  "tests/support/..."), so that no include escapes these rules;
- the shared test helpers of tests/support, which every test executable links, sit below all
  layers and use none;
- within a folder, the units (a header and its source, by name) use each other without a loop.

    tools/check_layers.py [project root]
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": set(),
    "process": {"core"},
    "cli": {"core", "process"},
    "term": {"core", "process"},
    "run": {"core", "process", "cli"},
    "report": {"core", "cli", "term"},
    "driver": {"core", "process", "cli", "term", "run", "report"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"harness/([a-z_]+)/(?:([a-z_]+)/)?')
QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROOTS = ("harness/", "tests/support/")
HELPER_USERS = {"tests", "testing"}


def sources(folder: pathlib.Path):
    for path in sorted(folder.rglob("*")):
        if path.suffix in {".cpp", ".hpp"}:
            yield path, path.read_text(errors="replace").splitlines()


def unit_loops(root: pathlib.Path, folder: str):
    """The loops between the units of one folder's own code (its tests and helpers aside)."""
    base = root / "harness" / folder
    included = {}
    for path in sorted(base.glob("*.[ch]pp")):
        for line in path.read_text(errors="replace").splitlines():
            match = re.match(r'^\s*#\s*include\s+"harness/' + folder + r'/([a-z_]+)\.hpp"', line)
            if match:
                included.setdefault(path.name, set()).add(match.group(1))
    # A header without a source of its own that extends one unit (it includes that unit's header
    # and that unit's source defines what it declares, a test's entry to the unit, say) belongs
    # to that unit.
    owner = {}
    for header in base.glob("*.hpp"):
        if (base / (header.stem + ".cpp")).exists():
            continue
        for unit in included.get(header.name, ()):
            if header.stem in included.get(unit + ".cpp", ()):
                owner[header.stem] = unit
    uses = {}
    for name, headers in included.items():
        unit = owner.get(pathlib.Path(name).stem, pathlib.Path(name).stem)
        for used in headers:
            used = owner.get(used, used)
            if used != unit:
                uses.setdefault(unit, set()).add(used)
    faults = []
    state = {}

    def visit(unit, trail):
        state[unit] = "open"
        for used in sorted(uses.get(unit, ())):
            if state.get(used) == "open":
                loop = trail[trail.index(used):] + [used]
                faults.append(f"harness/{folder}: units use each other in a loop: "
                              + " -> ".join(loop))
            elif used not in state:
                visit(used, trail + [used])
        state[unit] = "done"

    for unit in sorted(uses):
        if unit not in state:
            visit(unit, [unit])
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    for folder, allowed in ALLOWED.items():
        base = root / "harness" / folder
        for path, lines in sources(base):
            where = path.relative_to(root)
            test_code = path.relative_to(base).parts[0] in HELPER_USERS
            for number, line in enumerate(lines, 1):
                quoted = QUOTED.match(line)
                if quoted is None:
                    continue
                if not quoted.group(1).startswith(ROOTS):
                    faults.append(f"{where}:{number}: include \"{quoted.group(1)}\" by its path "
                                  f"from the project root")
                match = INCLUDE.match(line)
                if match is None:
                    continue
                used, subfolder = match.groups()
                if used != folder and used not in allowed:
                    faults.append(f"{where}:{number}: {folder} may not use {used}")
                if subfolder == "tests":
                    faults.append(f"{where}:{number}: a header in harness/{used}/tests is no "
                                  f"one's to include; shared helpers live in harness/{used}/testing")
                if subfolder == "testing" and not test_code:
                    faults.append(f"{where}:{number}: only tests may use a test helper")
    for path, lines in sources(root / "tests" / "support"):
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match is not None:
                faults.append(f"{path.relative_to(root)}:{number}: tests/support may not use "
                              f"{match.group(1)}")
    for folder in ALLOWED:
        faults.extend(unit_loops(root, folder))
    present = {p.name for p in (root / "harness").iterdir() if p.is_dir()}
    for unknown in sorted(present - set(ALLOWED)):
        faults.append(f"harness/{unknown}: a folder with no place in the layers")
    print("\n".join(faults) if faults else "layers: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
