#!/usr/bin/env python3
"""Runs one group of end-to-end cases, or one case: run_group.py MODULE.CLASS[.CASE]

Exit status: 0 when every case passed, 1 when any failed, 77 (ctest's
"skipped") when every case of the group was skipped, e.g. because the plugin
or the stand-in sound library is not part of this build."""
import sys
import unittest


def main(argv):
    if len(argv) != 2:
        print("usage: run_group.py MODULE.CLASS[.CASE]", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
