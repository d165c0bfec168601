"""The harness of the whole-program test scripts: named groups of checks,
each run in a scratch folder of its own, reported as ok or FAIL."""
import tempfile


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def groups_of(namespace):
    """The functions group_NAME of a module's namespace, by NAME."""
    return {name[len("group_"):]: fn for name, fn in namespace.items()
            if name.startswith("group_")}


def run_groups(groups, chosen, prefix):
    """Runs the group `chosen` (or every group for "all"); returns the exit
    status: 1 when any failed."""
    names = sorted(groups) if chosen == "all" else [chosen]
    failed = 0
    for name in names:
        with tempfile.TemporaryDirectory(prefix=prefix) as work:
            try:
                groups[name](work)
                print(f"ok   {name}")
            except Failure as e:
                failed += 1
                print(f"FAIL {name}: {e}")
    return 1 if failed else 0

