#!/usr/bin/env python3
"""Compiles the peer header control/control_message.h the way peers do.

check_peer_header.py --root DIR --family NAME --cc C_COMPILER --cxx CXX_COMPILER

Every dialect (C89, C99, C11, C++98, C++11, C++17) under -pedantic-errors
-Wall -Wextra -Werror must compile a peer's use of the header, with a
stdint.h on the include path that stops the build if anything includes it.
Then each wrong layout (the record built from other types, as a compiler
with other type sizes would build it) must fail in every dialect, and fail
through the header's own layout checks: every error names one of them."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DIALECTS = [("c", "c89"), ("c", "c99"), ("c", "c11"),
            ("c++", "c++98"), ("c++", "c++11"), ("c++", "c++17")]
FLAGS = ["-pedantic-errors", "-Wall", "-Wextra", "-Werror", "-Wundef", "-Wshadow",
         "-Wconversion"]
CHECKS = ["ControlMessage_is_not_84_bytes", "ControlMessage_text_does_not_start_the_record",
          "ControlMessage_value_is_not_at_offset_80", "ControlMessage_value_is_not_4_bytes"]
# (what the compiler is made to see, the checks that must stop it)
# (the wrong layout wrong_layout.c is made to build, the checks that must stop it)
WRONG_LAYOUTS = [
    ("WRONG_TEXT", ["ControlMessage_is_not_84_bytes", "ControlMessage_value_is_not_at_offset_80"]),
    ("WRONG_VALUE", ["ControlMessage_is_not_84_bytes", "ControlMessage_value_is_not_4_bytes"]),
]


def compile_once(compiler, language, std, root, poison, source, extra=()):
    command = [compiler, "-x", language, "-std=" + std] + FLAGS + list(extra) + [
        "-I", poison, "-I", root, "-c", source, "-o", os.devnull]
    proc = subprocess.run(command, capture_output=True, text=True)
    return proc, " ".join(command)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--family", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.join(here, "peer_header_use.c")
    wrong_source = os.path.join(here, "wrong_layout.c")
    failures = []
    with tempfile.TemporaryDirectory(prefix="peer-header-") as poison:
        with open(os.path.join(poison, "stdint.h"), "w") as f:
            f.write('#error "the peer header must not need <stdint.h>"\n')
        for language, std in DIALECTS:
            compiler = args.cc if language == "c" else args.cxx
            proc, command = compile_once(compiler, language, std, args.root, poison, source)
            if proc.returncode != 0 or proc.stderr.strip():
                failures.append("%s %s: does not compile clean\n  %s\n%s"
                                % (args.family, std, command, proc.stderr))
            else:
                print("%s %s: compiles clean" % (args.family, std))
            for layout, expected in WRONG_LAYOUTS:
                define = "-D" + layout
                proc, command = compile_once(compiler, language, std, args.root, poison,
                                             wrong_source, [define])
                # Every error must come from the header (its checks, or the
                # compiler's own complaint about a check's negative size).
                errors = [line for line in proc.stderr.splitlines()
                          if re.search(r"\berror\b", line) and "errors generated" not in line
                          and "warnings being treated as errors" not in line]
                named = [c for c in CHECKS if c in proc.stderr]
                strays = [line for line in errors if "control_message.h:" not in line]
                if proc.returncode == 0:
                    failures.append("%s %s %s: a wrong layout compiled\n  %s"
                                    % (args.family, std, define, command))
                elif strays or sorted(named) != sorted(expected):
                    failures.append("%s %s %s: expected the checks %s to stop the build, got "
                                    "%s\n  %s\n%s" % (args.family, std, define, expected, named,
                                                      command, proc.stderr))
                else:
                    print("%s %s %s: stopped by %s" % (args.family, std, define,
                                                       ", ".join(named)))
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
