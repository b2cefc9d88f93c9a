#!/usr/bin/env python3
"""Checks that PE files import from the named DLLs only and export exactly the named symbols.

    check_pe_dlls.py --objdump OBJDUMP --dll DLL [--dll DLL...] [--export NAME...] FILE...

For what ships beside the plugin without a DLL of its own (the peer kit's
example peer and layout-host.exe): DLL names compare without regard to case,
as Windows loads them. The tables are read as check_pe_tables.py reads them.
Prints one line for every difference; exit status 0 when there is none, 1
when there are differences, 2 when a file or a tool is missing.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe_tables  # noqa: E402


def check(path, objdump, dlls, exports):
    if not os.path.isfile(path):
        check_pe_tables.fail(f"{path} is missing: build it first with `make windows`")
    tables = check_pe_tables.Tables(check_pe_tables.run(objdump, "-p", path),
                                    check_pe_tables.run(objdump, "-h", path), "")
    if tables.format is None:
        check_pe_tables.fail(f"cannot read the headers of {path}")
    allowed = {dll.lower() for dll in dlls}
    faults = [f"imports from {dll}, which it must not" for dll in sorted(tables.imports)
              if dll.lower() not in allowed]
    if sorted(tables.exports) != sorted(exports):
        faults.append(f"exports [{' '.join(tables.exports)}] instead of [{' '.join(exports)}]")
    return faults, sorted(tables.imports)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", action="append", required=True, dest="dlls")
    parser.add_argument("--export", action="append", default=[], dest="exports")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    status = 0
    for path in args.files:
        faults, imported = check(path, args.objdump, args.dlls, args.exports)
        for fault in faults:
            print(f"{path}: {fault}", file=sys.stderr)
        if faults:
            status = 1
        else:
            print(f"{path}: imports from {', '.join(imported)} only")
    return status


if __name__ == "__main__":
    sys.exit(main())
