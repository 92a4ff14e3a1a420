#!/usr/bin/python3
"""Prints why each test that ctest did not run was skipped, from ctest's JUnit file.

ctest marks a skipped test "Skipped" and hides its output; the reason a GoogleTest skip gives
is the text between its "Skipped" line and "[  SKIPPED ]".
"""
import sys
import xml.etree.ElementTree as ET


def reason(output: str) -> str:
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                said.append(text.strip())
            return " ".join(t for t in said if t) or "(no reason given)"
    last = [line.strip() for line in lines if line.strip()]
    return last[-1] if last else "(no output)"


def main() -> int:
    root = ET.parse(sys.argv[1]).getroot()
    skipped = [case for case in root.iter("testcase") if case.get("status") in ("notrun", "disabled")]
    for case in skipped:
        print(f"skipped: {case.get('name')}: {reason(case.findtext('system-out') or '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
