#!/usr/bin/env python3
"""Checks a PE32 DLL's export and import tables against a list of expectations.

    check_pe_tables.py --objdump OBJDUMP --expect EXPECTED.txt [--expect-fault TEXT] DLL

Reads the tables with `OBJDUMP -p` and the section flags with `OBJDUMP -h`,
and prints one line for every difference from EXPECTED.txt (its format is
described at its top). Exit status: 0 when there is none, 1 when there are
differences, 2 when the DLL or a tool is missing or the tables cannot be read.

With --expect-fault the check is turned round, to prove that it notices a
fault: the status is 0 only when a difference containing TEXT is found.
"""

import argparse
import os
import re
import subprocess
import sys


def fail(message):
    print(f"check_pe_tables: {message}", file=sys.stderr)
    sys.exit(2)


def run(tool, *args):
    try:
        return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        fail(f"{tool} is missing (scripts/install-deps.sh windows)")
    except subprocess.CalledProcessError as error:
        fail(f"{tool} {' '.join(args)} failed:\n{error.stderr}")


def read_expectations(path):
    expected = {"format": None, "magic": None, "dll": False, "exports": set(),
                "imports": {}, "forbidden": {}}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            key, rest = words[0], words[1:]
            if key in ("format", "magic") and len(rest) == 1:
                expected[key] = rest[0]
            elif key == "dll" and not rest:
                expected["dll"] = True
            elif key == "export" and len(rest) == 1:
                expected["exports"].add(rest[0])
            elif key == "import" and len(rest) == 2:
                names = expected["imports"].setdefault(rest[0], set())
                names.add(rest[1])
            elif key == "forbid" and len(rest) == 2:
                expected["forbidden"].setdefault(rest[0], set()).add(rest[1])
            else:
                fail(f"{path}:{number}: cannot read '{line.strip()}'")
    return expected


class Tables:
    """What objdump -p says about one file."""

    def __init__(self, private_headers, section_headers):
        self.format = None
        self.magic = None
        self.characteristics = set()
        self.image_base = None
        self.imports = {}        # DLL name -> list of imported names (or #ordinal)
        self.exports = []        # exported names
        self.export_rvas = []    # one per export address table entry
        self.forwarders = []
        self.sections = []       # (name, start vma, size, flags)
        self._parse_private(private_headers)
        self._parse_sections(section_headers)

    def _parse_private(self, text):
        part = None
        current_dll = None
        in_characteristics = False
        for line in text.splitlines():
            match = re.search(r"file format (\S+)", line)
            if match:
                self.format = match.group(1)
                continue
            if line.startswith("Characteristics"):
                in_characteristics = True
                continue
            if in_characteristics:
                if line.startswith("\t") and line.strip():
                    self.characteristics.add(line.strip())
                    continue
                in_characteristics = False
            match = re.match(r"Magic\s+\S+\s+\((\S+)\)", line)
            if match:
                self.magic = match.group(1)
                continue
            match = re.match(r"ImageBase\s+([0-9a-fA-F]+)", line)
            if match:
                self.image_base = int(match.group(1), 16)
                continue
            if line.startswith("The Import Tables"):
                part = "imports"
                continue
            if line.startswith("The Export Tables"):
                part = "exports"
                continue
            if re.match(r"The .* Tables|PE File Base Relocations", line):
                part = None
                continue
            if part == "imports":
                match = re.match(r"\s*DLL Name: (\S+)", line)
                if match:
                    current_dll = match.group(1)
                    self.imports.setdefault(current_dll, [])
                    continue
                match = re.match(r"\s+[0-9a-fA-F]+\s+(\d+)\s+(\S+)\s*$", line)
                if match and current_dll is not None:
                    self.imports[current_dll].append(match.group(2))
                    continue
                match = re.match(r"\s+[0-9a-fA-F]+\s+<none>\s+([0-9a-fA-F]+)\s*$", line)
                if match and current_dll is not None:  # imported by ordinal only
                    self.imports[current_dll].append("#" + match.group(1))
            elif part == "exports":
                match = re.match(r"\s*\[\s*\d+\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", line)
                if match:
                    self.export_rvas.append(int(match.group(1), 16))
                    continue
                if "Forwarder RVA" in line:
                    self.forwarders.append(line.strip())
                    continue
                match = re.match(r"\s*\[\s*\d+\] (\S+)\s*$", line)
                if match:
                    self.exports.append(match.group(1))

    def _parse_sections(self, text):
        lines = text.splitlines()
        for index, line in enumerate(lines):
            match = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+", line)
            if match and index + 1 < len(lines):
                flags = {flag.strip() for flag in lines[index + 1].split(",")}
                self.sections.append((match.group(1), int(match.group(3), 16),
                                      int(match.group(2), 16), flags))

    def section_of(self, rva):
        address = self.image_base + rva
        for name, start, size, flags in self.sections:
            if start <= address < start + size:
                return name, flags
        return None, set()


def compare(tables, expected):
    faults = []
    if expected["format"] and tables.format != expected["format"]:
        faults.append(f"file format is {tables.format}, not {expected['format']}")
    if expected["magic"] and tables.magic != expected["magic"]:
        faults.append(f"optional header is {tables.magic}, not {expected['magic']}")
    if expected["dll"] and "DLL" not in tables.characteristics:
        faults.append("the file is not marked as a DLL")

    exports = set(tables.exports)
    for name in sorted(exports - expected["exports"]):
        faults.append(f"exports {name}, which it must not")
    for name in sorted(expected["exports"] - exports):
        faults.append(f"does not export {name}")
    if len(tables.export_rvas) != len(tables.exports):
        faults.append(f"{len(tables.export_rvas)} exported addresses for "
                      f"{len(tables.exports)} exported names (exports by ordinal only?)")
    for line in tables.forwarders:
        faults.append(f"forwards an export: {line}")
    if tables.image_base is not None:
        for name, rva in zip(tables.exports, tables.export_rvas):
            section, flags = tables.section_of(rva)
            if section is None:
                faults.append(f"export {name} (RVA {rva:#x}) lies in no section")
            elif "CODE" in flags:
                faults.append(f"export {name} lies in the code section {section}, not in data")

    for dll in sorted(set(tables.imports) - set(expected["imports"])):
        names = ", ".join(tables.imports[dll][:6])
        faults.append(f"imports from {dll}, which it must not ({names})")
    for dll, wanted in sorted(expected["imports"].items()):
        if dll not in tables.imports:
            if wanted != {"*"}:
                faults.append(f"imports nothing from {dll}")
            continue
        got = set(tables.imports[dll])
        if "*" not in wanted:
            for name in sorted(got - wanted):
                faults.append(f"imports {name} from {dll}, which it must not")
            for name in sorted(wanted - got):
                faults.append(f"does not import {name} from {dll}")
    for dll, names in sorted(expected["forbidden"].items()):
        for name in sorted(names & set(tables.imports.get(dll, []))):
            faults.append(f"imports the forbidden {name} from {dll}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--expect-fault", metavar="TEXT")
    parser.add_argument("dll")
    args = parser.parse_args()

    if not os.path.isfile(args.dll):
        fail(f"{args.dll} is missing: build it first with `make windows`")
    expected = read_expectations(args.expect)
    tables = Tables(run(args.objdump, "-p", args.dll), run(args.objdump, "-h", args.dll))
    if tables.format is None or tables.image_base is None:
        fail(f"cannot read the headers of {args.dll}")

    faults = compare(tables, expected)
    for fault in faults:
        print(f"{args.dll}: {fault}")
    if args.expect_fault is not None:
        if any(args.expect_fault in fault for fault in faults):
            print(f"{args.dll}: refused, as it must be, for: {args.expect_fault}")
            return 0
        print(f"{args.dll}: the check did not report the fault '{args.expect_fault}'")
        return 1
    if faults:
        return 1
    imported = ", ".join(f"{dll} ({len(names)})" for dll, names in sorted(tables.imports.items()))
    print(f"{args.dll}: exports {', '.join(tables.exports)}; imports from {imported}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
