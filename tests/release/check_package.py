#!/usr/bin/env python3
"""Checks what a package holds, read from its zip as a user would unpack it: the files and their sums,
the hash beside the zip, the release notes, the third-party notices and the guide with its pictures.

    tests/release/check_package.py ZIP --image FILE --tool-version X.Y.Z --firmware-version X.Y.Z
        --commit SHA|none --epoch SECONDS [--standin] [--signed]

Prints one line per check ("ok   ..." or "FAIL ..." with the reason) and exits 1 when any failed.
"""
import argparse
import hashlib
import html.parser
import os
import re
import sys
import time
import zipfile

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PICTURES = sorted("operator-guide/" + name for name in os.listdir(os.path.join(REPO_ROOT, "docs", "operator-guide"))
                  if name.endswith(".png"))
FILES = sorted(["UpdateVeltraK4.exe", "operator-guide.html", "RELEASE.txt", "THIRD-PARTY-NOTICES.txt",
                "SHA256SUMS"] + PICTURES)
STANDIN_MARK = "STAND-IN BUILD: NOT FOR TRANSMITTERS"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def source_constant(path, name):
    with open(os.path.join(REPO_ROOT, path)) as f:
        return int(re.search(r"constexpr \w+ %s = (0x[0-9A-Fa-f]+|\d+);" % name, f.read()).group(1), 0)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.pictures, self.tags, self.charset = [], set(), None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        self.tags.add(tag)
        if tag == "img":
            self.pictures.append(attributes.get("src"))
        if tag == "meta" and "charset" in attributes:
            self.charset = attributes["charset"]


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, name, problem):
        """problem: None when the check holds, else what is wrong."""
        if problem is None:
            print("ok   package: " + name)
        else:
            print("FAIL package: %s\n     %s" % (name, problem))
            self.failed += 1


def first_missing(text, wanted):
    missing = [w for w in wanted if w not in text]
    return "missing: %r" % missing if missing else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zip")
    parser.add_argument("--image", required=True)
    parser.add_argument("--tool-version", required=True)
    parser.add_argument("--firmware-version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--standin", action="store_true")
    parser.add_argument("--signed", action="store_true")
    options = parser.parse_args()
    checks = Checks()

    folder = os.path.basename(options.zip)[:-len(".zip")]
    archive = zipfile.ZipFile(options.zip)
    entries = {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}
    inside = sorted(name[len(folder) + 1:] for name in entries if name.startswith(folder + "/"))
    checks.check("the zip holds the package's files, in one folder named like the zip",
                 None if inside == FILES and len(entries) == len(FILES) else "entries: %s" % sorted(entries))
    files = {name: entries.get(folder + "/" + name, b"") for name in FILES}

    sums = {}
    for line in files["SHA256SUMS"].decode("ascii", "replace").splitlines():
        digest, _, name = line.partition("  ")
        sums[name] = digest
    wrong = [name for name in FILES if name != "SHA256SUMS" and sums.get(name) != sha256(files[name])]
    checks.check("SHA256SUMS gives every other file with its SHA-256",
                 "wrong or missing: %s" % wrong if wrong or len(sums) != len(FILES) - 1 else None)

    beside = options.zip + ".sha256"
    with open(options.zip, "rb") as f:
        expected = "%s  %s\n" % (sha256(f.read()), os.path.basename(options.zip))
    published = open(beside).read() if os.path.exists(beside) else "(no %s)" % beside
    checks.check("the zip's SHA-256 lies beside it, as sha256sum writes it",
                 None if published == expected else "%r, expected %r" % (published, expected))

    notes_bytes, notices_bytes = files["RELEASE.txt"], files["THIRD-PARTY-NOTICES.txt"]
    bare_line_ends = [name for name, data in (("RELEASE.txt", notes_bytes), ("THIRD-PARTY-NOTICES.txt", notices_bytes))
                      if not data or data.count(b"\n") != data.count(b"\r\n")]
    checks.check("the text files have Windows line ends",
                 "not only CR LF in %s" % bare_line_ends if bare_line_ends else None)

    notes = notes_bytes.decode("ascii", "replace").replace("\r\n", "\n")
    with open(options.image, "rb") as f:
        image = f.read()
    commit = "none (not built from a git checkout)" if options.commit == "none" else options.commit
    checks.check("RELEASE.txt names the program's version and commit, the firmware's version, size and SHA-256",
                 first_missing(notes, [
                     "UpdateVeltraK4.exe, version %s\n" % options.tool_version,
                     "Source:      commit %s" % commit,
                     "Version:     %s, shown after" % options.firmware_version,
                     "%s, %d bytes\n" % (os.path.basename(options.image), len(image)),
                     "SHA-256:     %s\n" % sha256(image)]))
    checks.check("RELEASE.txt names the limits the program checks with, the Windows it needs and its signature",
                 first_missing(notes, [
                     "hardware word B is above 0x%x " % source_constant("src/update/device_monitor.h", "HARDWARE_LIMIT"),
                     "is above %d is refused" % source_constant("src/update/device_monitor.h", "DOWNGRADE_LIMIT"),
                     "image of 1 to %d bytes" % source_constant("src/common/settings.h", "MAX_IMAGE_SIZE"),
                     "Runs on:     Windows 7 SP1 or later",
                     "Signature:   " + ("Authenticode (SHA-256) with an RFC 3161 time stamp" if options.signed
                                       else "none")]))
    built = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(options.epoch))
    checks.check("RELEASE.txt's build time is SOURCE_DATE_EPOCH, not the clock",
                 first_missing(notes, ["Built:       %s (SOURCE_DATE_EPOCH %d)\n" % (built, options.epoch)]))

    notices = " ".join(notices_bytes.decode("utf-8-sig", "replace").split())  # as read, across wrapped lines
    checks.check("THIRD-PARTY-NOTICES.txt names the runtimes linked in, their licences and copyright files",
                 first_missing(notices, [
                     "libgcc.a", "crt2u.o", "libmingwex.a", "GCC Runtime Library Exception version 3.1",
                     "Zope Public License 2.1", "Copyright file of the Debian package gcc-mingw-w64-i686-win32",
                     "Copyright file of the Debian package mingw-w64-i686-dev", "GCC RUNTIME LIBRARY EXCEPTION",
                     "Redistributions in binary form must reproduce"]))

    guide = files["operator-guide.html"].decode("utf-8", "replace")
    page = Page()
    page.feed(guide)
    unshown = sorted(set(PICTURES) - set(page.pictures))
    absent = sorted(set(page.pictures) - set(PICTURES))
    checks.check("the guide is an HTML page that shows every picture of the package, and only those",
                 "not shown: %s; not in the package: %s" % (unshown, absent) if unshown or absent
                 or not guide.startswith("<!DOCTYPE html>") or page.charset != "utf-8" else None)
    markdown_left = [mark for mark in ("](", "|---", "**", "\n## ") if mark in guide]
    checks.check("the guide's text is rendered: headings, tables, lists, no Markdown left",
                 "Markdown left: %r; tags: %s" % (markdown_left, sorted(page.tags))
                 if markdown_left or not {"h1", "h2", "table", "ul", "strong", "code"} <= page.tags else None)
    checks.check("the warnings keep their full-width exclamation mark",
                 first_missing(guide, ["Warning: Hardware not compatible\uff01",
                                       "Warning:  Can not downgrade to an earlier version\uff01"]))
    marked = {"guide": STANDIN_MARK in guide, "notes": STANDIN_MARK in notes}
    checks.check("a stand-in build is marked in the guide and the notes, a real one nowhere",
                 None if marked == {"guide": options.standin, "notes": options.standin} else "marks: %s" % marked)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
