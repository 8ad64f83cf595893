#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the program from its link map: every file of the toolchain that put
code into the program (an archive member or a start-up object), the Debian package it comes from, that
package's licence in one line, and the package's copyright file in full.

    tools/third_party_notices.py MAP OUT [--program NAME]

A linked file that no Debian package owns, or a package without a licence line below, stops the build:
nothing is linked in without its notice.
"""
import argparse
import os
import re
import subprocess
import sys
import textwrap

# Debian source package -> (what it puts into the program, its licence).
LICENCES = {
    "gcc-mingw-w64": (
        "GCC: its runtime libraries and start-up objects",
        "GNU General Public License version 3 or later, with the GCC Runtime Library Exception version 3.1 "
        "(its text is in the copyright file below)"),
    "mingw-w64": (
        "MinGW-w64: the C run-time start-up code, its support library and the Windows import libraries",
        "Zope Public License 2.1, with some parts in the public domain or under the permissive licences "
        "that the copyright file below names file by file"),
}

MEMBER = re.compile(r"^(/[^()\s]+)\(([^()]+)\)")
LOAD = re.compile(r"^LOAD (/\S+\.o)$")


def linked_files(map_path):
    """The toolchain's files that contributed code: archives with members taken, objects loaded whole."""
    files = set()
    in_members = False
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                in_members = True
                continue
            if in_members and (line.startswith("Discarded input sections") or line.startswith("Memory Configuration")
                               or line.startswith("Allocating common symbols")):
                in_members = False
            match = MEMBER.match(line) if in_members else LOAD.match(line)
            if match:
                files.add(os.path.realpath(match.group(1)))
    return sorted(files)


def query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True)


def owner(path):
    found = query("--search", path)
    for line in found.stdout.splitlines():
        name, _, where = line.partition(": ")
        if where == path and not name.startswith("diversion"):
            return name.split(",")[0].strip()
    return None


def package_facts(package):
    found = query("--show", "--showformat=${Version}\t${source:Package}", package)
    version, _, source = found.stdout.partition("\t")
    return version, source or package


def wrap(paragraph, indent=""):
    return textwrap.wrap(paragraph, 100, initial_indent=indent, subsequent_indent=indent + "  " if indent else "",
                         break_on_hyphens=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("map")
    parser.add_argument("out")
    parser.add_argument("--program", default="UpdateVeltraK4.exe")
    options = parser.parse_args()

    packages = {}
    problems = []
    for path in linked_files(options.map):
        package = owner(path)
        if package is None:
            problems.append("%s is linked into the program but no Debian package owns it" % path)
            continue
        packages.setdefault(package, []).append(os.path.basename(path))
    by_source = {}
    for package, files in sorted(packages.items()):
        version, source = package_facts(package)
        if source not in LICENCES:
            problems.append("package %s (source %s) is linked into the program and has no licence line in %s"
                            % (package, source, os.path.basename(__file__)))
            continue
        by_source.setdefault(source, []).append((package, version, files))
    if not by_source and not problems:
        problems.append("no library of the toolchain found in %s" % options.map)
    if problems:
        for problem in problems:
            print("third_party_notices: " + problem, file=sys.stderr)
        return 1

    title = "Third-party software in %s" % options.program
    text = [title, "=" * len(title), ""]
    text += wrap("%s is one statically linked program. Besides its own code it holds parts of the following "
                 "software, from the Debian packages of the compiler that built it." % options.program) + [""]
    copyrights = []
    for source, entries in sorted(by_source.items()):
        what, licence = LICENCES[source]
        text += wrap(what) + wrap("Licence: " + licence, "  ")
        for package, version, files in entries:
            text += wrap("From the Debian package %s %s: %s" % (package, version, ", ".join(sorted(files))), "  ")
            copyright_file = os.path.realpath(os.path.join("/usr/share/doc", package, "copyright"))
            if copyright_file not in [c for _, c in copyrights]:
                copyrights.append((package, copyright_file))
        text.append("")
    text += wrap("The copyright files of these packages follow in full. Where they refer to a file in "
                 "/usr/share/common-licenses/ (a folder of every Debian system), the same licence texts are "
                 "published at https://www.gnu.org/licenses/ and https://opensource.org/licenses/.") + [""]
    for package, copyright_file in copyrights:
        if not os.path.exists(copyright_file):
            print("third_party_notices: %s has no copyright file %s" % (package, copyright_file), file=sys.stderr)
            return 1
        with open(copyright_file, encoding="utf-8") as f:
            body = f.read().rstrip("\n").split("\n")
        title = "Copyright file of the Debian package %s" % package
        text += ["", title, "-" * len(title), ""] + body
    # Notepad and other Windows editors: line ends as Windows writes them, and a mark that says UTF-8.
    with open(options.out, "w", encoding="utf-8-sig", newline="\r\n") as out:
        out.write("\n".join(line.rstrip() for line in text) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
