"""Every #include "folder/..." of src/ and python/src/ is one that the module
map (docs/architecture.md) allows: no program folder includes another
program's headers, and each library only the libraries of its row.
    includes_test.py SOURCE_DIR"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def module_map():
    """{folder: allowed folders} from the table of docs/architecture.md."""
    rows = {}
    for line in (ROOT / "docs" / "architecture.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        rows[cells[0].strip("`")] = [w.strip() for w in cells[2].split(",") if w.strip()]
    libraries = []
    for folder in rows:  # the rows before the first that includes "libraries"
        if "libraries" in rows[folder]:
            break
        libraries.append(pathlib.PurePath(folder).name)
    allowed = {}
    for folder, names in rows.items():
        names = [n for n in names if n != "libraries"] + (
            libraries if "libraries" in rows[folder] else [])
        own = pathlib.PurePath(folder).name if folder.endswith("/") else None
        allowed[folder] = set(names) | ({own} if own else set())
    return allowed


def owner(path, allowed):
    rel = path.relative_to(ROOT).as_posix()
    best = None
    for folder in allowed:
        if rel == folder or (folder.endswith("/") and rel.startswith(folder)):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    allowed = module_map()
    assert "src/engine/" in allowed and "src/count/" in allowed, "no module map found"
    faults = []
    files = [p for base in ("src", "python/src") for p in (ROOT / base).rglob("*")
             if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        folder = owner(path, allowed)
        if folder is None:
            faults.append(f"{path.relative_to(ROOT)}: in no row of docs/architecture.md")
            continue
        for included in INCLUDE.findall(path.read_text()):
            if included not in allowed[folder]:
                faults.append(f"{path.relative_to(ROOT)}: includes {included}/, which "
                              f"{folder} may not (docs/architecture.md)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
