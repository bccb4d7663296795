#!/usr/bin/env python3
"""Makes the release bundle morquill-VERSION-windows-x86.zip from built trees.

  bundle.py --version V --win BUILD/win --avr BUILD/avr --out BUILD/dist

The same inputs give the same zip byte for byte, wherever and whenever it is
made: entries in a fixed order, each stamped with the time of the last commit
(SOURCE_DATE_EPOCH when set, as reproducible builds name it), with fixed
attributes (rw-r--r--) and compression. The files are also left unpacked in
OUT/morquill-VERSION-windows-x86/, and the zip's SHA-256 is written beside it
as morquill-VERSION-windows-x86.zip.sha256.
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import zipfile

import notices
import readme_txt

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# The shipped binaries of the Windows tree, in the zip's order, each with its
# link map NAME.map (cmake/release.cmake). morquill-flash.exe writes the .hex
# beside it, found by the version both carry.
WINDOWS = ["morquill.dll", "morquill-send.exe", "morquill-flash.exe"]

# A zip's DOS time stamp ends with 2107; its last even second, 2107-12-31 23:59:58 UTC.
LAST_ZIP_TIME = 4354819198


def source_date_epoch():
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        if not re.fullmatch(r"[0-9]+", given) or int(given) > LAST_ZIP_TIME:
            raise SystemExit(f"bundle: SOURCE_DATE_EPOCH must be whole seconds since 1970 up to {LAST_ZIP_TIME}"
                             f" (2107, the last time a zip holds), not '{given}'")
        return int(given)
    out = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        raise SystemExit("bundle: no commit to take the time from; set SOURCE_DATE_EPOCH")
    return int(out.stdout)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_zip(path, entries, epoch):
    # DOS times start in 1980 and have two-second steps; UTC, so the zone of the build does not matter.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path + ".part", "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # Unix, rw-r--r--: zipfile would put rw------- in place of no mode at all,
            # which Info-ZIP's unzip extracts unreadable to others.
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            z.writestr(info, data, compresslevel=9)
    os.replace(path + ".part", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--win", required=True, help="the Windows build tree")
    parser.add_argument("--avr", required=True, help="the firmware's build folder")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    v = args.version
    name = f"morquill-{v}-windows-x86"
    hex_name = f"morquill-display-{v}.hex"
    bin_dir = os.path.join(args.win, "bin")
    map_dir = os.path.join(args.win, "maps")

    linked = {}
    maps = [(b, os.path.join(map_dir, os.path.splitext(b)[0] + ".map"), []) for b in WINDOWS]
    for shipped, map_path, own in maps + [(hex_name, os.path.join(args.avr, "morquill-display.map"), [args.avr])]:
        try:
            linked[shipped] = notices.libraries_of(read(map_path).decode("utf-8", "replace"),
                                                   [os.path.abspath(d) for d in own])
        except notices.UnknownLibrary as e:
            raise SystemExit(f"bundle: {shipped} links {e}, which has no entry in release/notices.py")

    readme = os.path.join(args.out, "README.txt.part")
    os.makedirs(args.out, exist_ok=True)
    readme_txt.write(ROOT, v, readme)
    files = [(b, read(os.path.join(bin_dir, b))) for b in WINDOWS] + [
        (hex_name, read(os.path.join(args.avr, "morquill-display.hex"))),
        ("README.txt", read(readme)),
        ("CHANGELOG.txt", ("\ufeff" + crlf(read(os.path.join(ROOT, "CHANGELOG.md")).decode("utf-8"))).encode("utf-8")),
        ("LICENSE.txt", crlf(read(os.path.join(ROOT, "LICENSE")).decode("utf-8")).encode("utf-8")),
        ("THIRD-PARTY-NOTICES.txt", crlf(notices.notices_text(v, linked)).encode("utf-8")),
    ]
    os.remove(readme)
    # The firmware's own folder, an Arduino sketch, for the IDE's Upload: what
    # the IDE compiles of it (the folder's .ino, .cpp and .h files) as committed.
    sketch = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--", "firmware/*.ino", "firmware/*.cpp",
                             "firmware/*.h"], check=True, capture_output=True).stdout.decode("utf-8")
    files += [(n, read(os.path.join(ROOT, n))) for n in sorted(sketch.split("\0")) if n.count("/") == 1]
    # sha256sum's own format, so that `sha256sum -c SHA256SUMS.txt` checks an unpacked bundle;
    # CRLF, which sha256sum reads too, for Notepad.
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {n}\r\n" for n, data in files)
    files.append(("SHA256SUMS.txt", sums.encode("ascii")))

    unpacked = os.path.join(args.out, name)
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    for n, data in files:
        os.makedirs(os.path.dirname(os.path.join(unpacked, n)), exist_ok=True)
        with open(os.path.join(unpacked, n), "wb") as f:
            f.write(data)
    zip_path = os.path.join(args.out, name + ".zip")
    write_zip(zip_path, files, source_date_epoch())
    digest = hashlib.sha256(read(zip_path)).hexdigest()
    # The zip's own sum, published beside it: the sums inside it check only the unpacking.
    with open(zip_path + ".sha256", "w", encoding="ascii", newline="") as f:
        f.write(f"{digest}  {name}.zip\n")
    print(f"bundle: {zip_path}, {os.path.getsize(zip_path)} bytes, SHA-256 {digest}")
    for shipped, entries in linked.items():
        print(f"bundle: {shipped} links {', '.join(notices.ENTRIES[e] for e in notices.ENTRIES if e in entries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
