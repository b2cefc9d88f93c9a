#!/usr/bin/env python3
"""Checks a PE32 or PE32+ DLL's export and import tables against a list of expectations.

    check_pe_tables.py --objdump OBJDUMP --expect EXPECTED.txt [--expect-fault TEXT] DLL

Reads the tables and the header with `OBJDUMP -p`, the section flags with
`OBJDUMP -h` and the code with `OBJDUMP -d`, and prints one line for every
difference from EXPECTED.txt (its format is described at its top). Exit
status: 0 when there is none, 1 when there are differences, 2 when the DLL or
a tool is missing, the tables cannot be read or EXPECTED.txt is wrong (an
allowed function newer than the oldest Windows the file must run on).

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


# Windows releases, oldest first, as the expectations name them.
# The first 64-bit Windows, XP x64 and Server 2003 SP1 (NT 5.2, 2005), has
# what Windows XP SP2 has; what came with XP SP3 counts as newer.
WINDOWS_RELEASES = ["2000", "xp", "xp-sp1", "xp-sp2", "xp-x64", "xp-sp3", "vista", "7", "8",
                    "8.1", "10"]
WINDOWS_NAMES = {"2000": "Windows 2000", "xp": "Windows XP", "xp-sp1": "Windows XP SP1",
                 "xp-sp2": "Windows XP SP2", "xp-x64": "Windows XP x64 and Server 2003",
                 "xp-sp3": "Windows XP SP3",
                 "vista": "Windows Vista", "7": "Windows 7", "8": "Windows 8",
                 "8.1": "Windows 8.1", "10": "Windows 10"}


def read_expectations(path):
    expected = {"format": None, "magic": None, "dll": False, "exports": set(),
                "imports": {}, "allowed": {}, "forbidden": {}, "oldest": None,
                "header_version": None, "x87": set()}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            key, rest = words[0], words[1:]
            where = f"{path}:{number}"
            if key in ("format", "magic") and len(rest) == 1:
                expected[key] = rest[0]
            elif key == "dll" and not rest:
                expected["dll"] = True
            elif key == "export" and len(rest) == 1:
                expected["exports"].add(rest[0])
            elif key == "import" and len(rest) == 2 and rest[1] != "*":
                expected["imports"].setdefault(rest[0], set()).add(rest[1])
            elif key == "allow" and len(rest) == 3 and rest[1] != "*":
                if rest[2] not in WINDOWS_RELEASES:
                    fail(f"{where}: unknown Windows release '{rest[2]}' "
                         f"(one of {', '.join(WINDOWS_RELEASES)})")
                expected["allowed"].setdefault(rest[0], {})[rest[1]] = rest[2]
            elif key == "forbid" and len(rest) == 2:
                expected["forbidden"].setdefault(rest[0], set()).add(rest[1])
            elif key == "oldest-windows" and len(rest) == 1 and rest[0] in WINDOWS_RELEASES:
                expected["oldest"] = rest[0]
            elif key == "header-version" and len(rest) == 1 and re.fullmatch(r"\d+\.\d+", rest[0]):
                expected["header_version"] = tuple(int(part) for part in rest[0].split("."))
            elif key == "x87" and len(rest) == 1:
                expected["x87"].add(rest[0])
            else:
                fail(f"{where}: cannot read '{line.strip()}'")
    for dll in set(expected["imports"]) & set(expected["allowed"]):
        fail(f"{path}: {dll} has both import and allow lines")
    oldest = expected["oldest"]
    if expected["allowed"] and oldest is None:
        fail(f"{path}: allow lines need an oldest-windows line")
    for dll, names in sorted(expected["allowed"].items()):
        for name, since in sorted(names.items()):
            if WINDOWS_RELEASES.index(since) > WINDOWS_RELEASES.index(oldest):
                fail(f"{path}: allows {name} from {dll}, which {WINDOWS_NAMES[oldest]} lacks "
                     f"(since {WINDOWS_NAMES[since]})")
    return expected


class Tables:
    """What objdump -p says about one file."""

    def __init__(self, private_headers, section_headers, disassembly):
        self.format = None
        self.versions = {}       # MajorOSystemVersion ... -> number
        self.x87 = {}            # x87 mnemonic -> how often the code uses it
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
        self._parse_code(disassembly)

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
            match = re.match(r"(Major|Minor)(OSystem|Subsystem)Version\s+(\d+)\s*$", line)
            if match:
                self.versions[match.group(1) + match.group(2)] = int(match.group(3))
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

    def _parse_code(self, text):
        # objdump -d lines: "address:<TAB>bytes<TAB>mnemonic operands". In
        # AT&T syntax every x87 instruction's mnemonic begins with f (fld,
        # fistp, fnstcw, fwait ...), and no other instruction's does.
        for line in text.splitlines():
            fields = line.split("\t")
            if len(fields) < 3 or not fields[2].strip():
                continue
            mnemonic = fields[2].split()[0]
            if mnemonic.startswith("f") and not mnemonic.startswith("fs"):
                self.x87[mnemonic] = self.x87.get(mnemonic, 0) + 1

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

    named = set(expected["imports"]) | set(expected["allowed"])
    for dll in sorted(set(tables.imports) - named):
        names = ", ".join(tables.imports[dll][:6])
        faults.append(f"imports from {dll}, which it must not ({names})")
    for dll, wanted in sorted(expected["imports"].items()):
        got = set(tables.imports.get(dll, []))
        if not got:
            faults.append(f"imports nothing from {dll}")
            continue
        for name in sorted(got - wanted):
            faults.append(f"imports {name} from {dll}, which it must not")
        for name in sorted(wanted - got):
            faults.append(f"does not import {name} from {dll}")
    oldest = WINDOWS_NAMES.get(expected["oldest"], "")
    for dll, allowed in sorted(expected["allowed"].items()):
        for name in sorted(set(tables.imports.get(dll, [])) - set(allowed)):
            faults.append(f"imports {name} from {dll}, which is not in the list of "
                          f"{dll} functions that {oldest} has")
    for dll, names in sorted(expected["forbidden"].items()):
        for name in sorted(names & set(tables.imports.get(dll, []))):
            faults.append(f"imports the forbidden {name} from {dll}")

    if expected["header_version"] is not None:
        major, minor = expected["header_version"]
        for kind, label in (("OSystem", "OS"), ("Subsystem", "subsystem")):
            found = (tables.versions.get("Major" + kind), tables.versions.get("Minor" + kind))
            if found != (major, minor):
                shown = ".".join("?" if part is None else str(part) for part in found)
                faults.append(f"header says {label} version {shown}, not {major}.{minor}")

    # x87 arithmetic obeys the precision and exceptions the host sets; only
    # the instructions listed may appear (the 0.0 of a double result).
    for mnemonic, count in sorted(tables.x87.items()):
        if mnemonic not in expected["x87"]:
            allowed = ", ".join(sorted(expected["x87"])) or "none"
            faults.append(f"code uses the x87 instruction {mnemonic} ({count} times); "
                          f"allowed: {allowed}")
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
    tables = Tables(run(args.objdump, "-p", args.dll), run(args.objdump, "-h", args.dll),
                    run(args.objdump, "-d", args.dll))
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
    print(f"{args.dll}: exports {', '.join(tables.exports)}; imports from {imported}; "
          f"header version {tables.versions.get('MajorOSystem')}."
          f"{tables.versions.get('MinorOSystem')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
