# SPDX-License-Identifier: GPL-2.0
"""KTAP for the Python tests of the FUSE home, as tests/vm/lib.sh prints it:
`problem` collects what differed for the current check, `verdict NAME`
reports it as "ok N NAME" or, after its "# " lines, "not ok N NAME", and
`finish` prints the plan, the totals and "P passed, F failed" and gives the
exit status."""

passed = failed = 0
problems = []


def problem(text):
    problems.append(text)


def verdict(name):
    global passed, failed, problems
    for p in problems[:5]:
        print("# " + p)
    if problems:
        failed += 1
        print(f"not ok {passed + failed} {name}", flush=True)
    else:
        passed += 1
        print(f"ok {passed + failed} {name}", flush=True)
    problems = []


def finish():
    print(f"1..{passed + failed}")
    print(f"# Totals: pass:{passed} fail:{failed} xfail:0 xpass:0 skip:0 error:0")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0
