#!/usr/bin/env python3
"""Prints what one CTest run did, from the JUnit file it wrote (ctest --output-junit): how many
tests passed, failed and were skipped, then each failed and each skipped test by name, a skipped
one with the reason it gave. scripts/test.sh prints it at its very end, for each build, so that the
last lines of a run say what ran and what did not.

usage: ctest-summary.py BUILD_NAME RESULTS.xml
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

# Why CTest counts a test that did not run as skipped; any other reason (an executable that is
# missing, a fixture that failed) is a failure, as CTest itself counts it. Disabled tests are the
# children other tests start in a process of their own: counted, not named.
SKIP_MESSAGES = ("SKIP_RETURN_CODE=", "SKIP_REGULAR_EXPRESSION_MATCHED")


def skip_reason(output):
    """The reason a skipped test gave: GoogleTest's message after its "Skipped" line, the line a
    wrapper script prints before it exits with the skip code, or unittest's line for the case."""
    lines = [line.strip() for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]") or len(reason) == 4:
                    break
                if text:
                    reason.append(text)
            if reason:
                return " ".join(reason)
    for line in reversed(lines):
        if line.startswith("SKIPPED:"):
            return line[len("SKIPPED:"):].strip()
        if " ... skipped " in line:  # Python's unittest, verbose
            return line
    return "no reason given"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    name, path = sys.argv[1], sys.argv[2]
    if not os.path.exists(path):
        print(f"test: {name}: no tests ran (its build failed, or CTest did not start)")
        return 1
    try:
        cases = list(ElementTree.parse(path).getroot().iter("testcase"))
    except (OSError, ElementTree.ParseError) as error:
        print(f"test: {name}: the test results cannot be read ({error})")
        return 1
    passed, failed, skipped, disabled = [], [], [], 0
    for case in cases:
        test = case.get("name")
        status = case.get("status")
        skip = case.find("skipped")
        if status == "run":
            passed.append(test)
        elif status == "disabled" or (skip is not None and skip.get("message") == "Disabled"):
            disabled += 1
        elif skip is not None and skip.get("message", "").startswith(SKIP_MESSAGES):
            skipped.append((test, skip_reason(case.findtext("system-out"))))
        else:
            failed.append(test)
    print(f"test: {name}: {len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped"
          f" ({disabled} disabled: children that other tests start)")
    for test in failed:
        print(f"test:   failed: {test}")
    for test, reason in skipped:
        print(f"test:   skipped: {test} ({reason})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
