#!/usr/bin/env python3
"""The release bundle's third-party notices, worked out from the link maps of
the binaries it ships: every file the linker took in is traced to a library,
and every library has an entry here with its notice in release/notices/.

  notices.py [--version V] [--own DIR]... BINARY=MAP...   prints THIRD-PARTY-NOTICES.txt
  notices.py --check [--own DIR]... BINARY=MAP...         only checks that every library has an entry

A linked file that no entry claims is an error (exit 1): a new library must
bring its notice before it can ship; so is a linked member of an archive whose
members carry licences of their own (MIXED_ARCHIVES) that is not listed there. DIR names a folder whose object files are
the project's own (the firmware's build folder; the CMake trees' own files are
known by their relative paths).
"""
import argparse
import os
import re
import sys

NOTICE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notices")

# Libraries by the normalised path of what the linker took from them; the first
# match wins. The order of ENTRIES is the order of the notices in the file.
ENTRIES = {
    "mingw-w64-runtime": "mingw-w64 runtime",
    "gdtoa": "gdtoa (in the mingw-w64 runtime)",
    "mingw-printf": "mingw-w64's printf (in the mingw-w64 runtime)",
    "winpthreads": "winpthreads",
    "gcc-runtime": "GCC run-time libraries",
    "fast-float": "fast_float (in libstdc++)",
    "cli11": "CLI11",
    "avr-libc": "avr-libc",
}
LIBRARY_PATHS = [
    (r"/usr/lib/gcc/i686-w64-mingw32/[^/]+/(libstdc\+\+|libsupc\+\+|libgcc|libgcc_eh|libssp|libssp_nonshared)\.a",
     "gcc-runtime"),
    (r"/usr/lib/gcc/i686-w64-mingw32/[^/]+/crt(begin|end)\.o", "gcc-runtime"),
    (r"/usr/i686-w64-mingw32/lib/lib(winpthread|pthread)\.a", "winpthreads"),
    # Start-up objects, libmingw32, libmingwex, libmsvcrt, libuuid and the DLLs' import libraries.
    (r"/usr/i686-w64-mingw32/lib/[^/]+\.(a|o)", "mingw-w64-runtime"),
    (r"/usr/lib/gcc/avr/[^/]+/(avr[0-9]+/)?libgcc\.a", "gcc-runtime"),
    (r"/usr/lib/avr/lib/avr[0-9]+/(libc\.a|libm\.a|libatmega328p\.a|crtatmega328p\.o)", "avr-libc"),
]
# Archives whose members do not all share the library's licence: each linked
# member needs its entries here, the library's own among them where its own
# code is in it too, and a member not listed stops the bundle, since its
# licence is unknown. Members by name, without the archive's prefix and ".o".
# (Debian's copyright files of mingw-w64-common and libfast-float-dev say
# which sources carry which licence.)
MIXED_ARCHIVES = [
    (r"/usr/i686-w64-mingw32/lib/libmingwex\.a", "lib32_libmingwex_a-", {
        # Public domain or ZPL, as the runtime's own notice says.
        "mingw-w64-runtime": "btowc dllentry floor fopen64 fseeko64 ftello64 ftruncate64 llround lround lseek64 "
                             "mingw_matherr strnlen strtoimax wcsnlen wctob wctype wdirent",
        "gdtoa": "dmisc dtoa g__fmt g_dfmt g_ffmt g_xfmt gdtoa gethex gmisc hd_init hexnan misc qnan smisc strtodg "
                 "strtodnrp strtof strtopx sum ulp mingw_pformat",
        "mingw-printf": "mingw_pformat mingw_fprintf mingw_printf mingw_snprintf mingw_sprintf mingw_vfprintf "
                        "mingw_vprintf mingw_vsnprintf mingw_vsprintf",
    }),
    (r"/usr/lib/gcc/i686-w64-mingw32/[^/]+/libstdc\+\+\.a", "", {
        # cp-demangle is libiberty's, under the GPL with an exception that gives
        # unlimited permission to link it: it asks for no notice beyond GCC's.
        "gcc-runtime": "cp-demangle bad_alloc bad_array_new bad_cast bad_typeid basic_file c++locale class_type_info codecvt "
                       "codecvt_members collate_members collate_members_cow compatibility cow-locale_init "
                       "cow-shim_facets cow-stdexcept cow-string-inst cow-wstring-inst ctype "
                       "ctype_configure_char ctype_members cxx11-ios_failure cxx11-locale-inst cxx11-shim_facets "
                       "cxx11-stdexcept cxx11-wlocale-inst del_op del_ops del_opv dyncast eh_alloc eh_aux_runtime "
                       "eh_call eh_catch eh_exception eh_globals eh_personality eh_term_handler eh_terminate "
                       "eh_throw eh_type eh_unex_handler ext11-inst floating_from_chars fs_dir fs_ops fs_path "
                       "fstream-inst functexcept function_type_info functional fundamental_type_info globals_io "
                       "guard hash_bytes ios-inst ios ios_failure ios_init ios_locale iostream-inst istream-inst "
                       "istream-string istream locale-inst locale locale_facets locale_init lt1-codecvt "
                       "lt5-sstream-inst messages_members messages_members_cow misc-inst monetary_members "
                       "monetary_members_cow new_handler new_op new_opv new_opvnt numeric_members "
                       "numeric_members_cow ostream-inst pbase_type_info pointer_type_info random "
                       "si_class_type_info snprintf_lite sso_string sstream-inst stdexcept streambuf-inst "
                       "streambuf string-inst system_error time_members tinfo tree vmi_class_type_info vterminate "
                       "wlocale-inst wstring-inst",
        "fast-float": "floating_from_chars",
    }),
]
# Header-only libraries leave no file in the map, only their code: a section
# named after a function of their namespace (i686 and AVR names alike).
LIBRARY_CODE = [
    (r"\.text\S*_ZN3CLI", "cli11"),
]
# The project's own files in a CMake tree: relative to the folder of the link.
OWN_RELATIVE = re.compile(r"(CMakeFiles/.*|(.*/)?libmorquill_\w+\.a)")


class UnknownLibrary(Exception):
    pass


def linked_members(map_text):
    """(file, member) for each archive member the linker included, (file, None)
    for each object named on the command line."""
    files = set()
    lines = map_text.splitlines()
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and (line.startswith("Discarded input sections") or line.startswith("Memory Configuration")
                           or line.startswith("Allocating common symbols")):
            in_members = False
        if in_members:
            m = re.match(r"(\S.*?)\(([^()]*)\)$", line)
            if m:
                files.add((m.group(1), m.group(2)))
        m = re.match(r"LOAD (\S+\.(o|obj))$", line)
        if m:
            files.add((m.group(1), None))
    return files


def member_entries(path, member):
    """The entries of a member of a mixed archive (None for any other archive);
    raises UnknownLibrary for a member whose licence is not known."""
    for pattern, prefix, entries in MIXED_ARCHIVES:
        if re.fullmatch(pattern, path):
            name = member[len(prefix):] if member.startswith(prefix) else member
            name = name[:-2] if name.endswith(".o") else name
            found = {e.strip() for e, members in entries.items() if name in members.split()}
            if not found:
                raise UnknownLibrary(f"{path}({member}), a member of unknown licence")
            return found
    return None


def memory_map(map_text):
    """The part of the map that lists what the output holds (not what was discarded)."""
    at = map_text.find("Linker script and memory map")
    return map_text[at:] if at >= 0 else ""


# The firmware is linked in firmware/, where its Makefile runs: a relative path
# in its map is relative to that folder.
FIRMWARE_DIR = os.path.join(os.path.dirname(NOTICE_DIR), "..", "firmware")


def is_own(path, own_dirs):
    if not path.startswith("/"):
        if OWN_RELATIVE.fullmatch(path) is not None:
            return True
        path = os.path.abspath(os.path.join(FIRMWARE_DIR, path))
    return any(path.startswith(os.path.abspath(d).rstrip("/") + "/") and path.endswith((".o", ".obj"))
               for d in own_dirs)


def libraries_of(map_text, own_dirs=()):
    """The entries a binary needs, from its map; raises UnknownLibrary for a file no entry claims."""
    needed = set()
    for raw, member in sorted(linked_members(map_text), key=lambda f: (f[0], f[1] or "")):
        path = os.path.normpath(raw) if raw.startswith("/") else raw
        if is_own(path, own_dirs):
            continue
        if member is not None and (entries := member_entries(path, member)) is not None:
            needed |= entries
            continue
        for pattern, entry in LIBRARY_PATHS:
            if re.fullmatch(pattern, path):
                needed.add(entry)
                break
        else:
            raise UnknownLibrary(path)
    held = memory_map(map_text)
    for pattern, entry in LIBRARY_CODE:
        if re.search(pattern, held):
            needed.add(entry)
    return needed


def notices_text(version, binaries):
    """THIRD-PARTY-NOTICES.txt for {binary name: set of entries}."""
    out = [f"Third-party notices for morquill {version}", "",
           "morquill itself is under the MIT License (LICENSE). The files of this",
           "bundle also hold code of the libraries below, as their link maps show:", ""]
    width = max(len(name) for name in binaries) + 2
    for name, entries in binaries.items():
        names = [ENTRIES[e] for e in ENTRIES if e in entries]
        out.append(f"  {name.ljust(width)}{', '.join(names)}")
    used = [e for e in ENTRIES if any(e in entries for entries in binaries.values())]
    for entry in used:
        with open(os.path.join(NOTICE_DIR, entry + ".txt"), encoding="utf-8") as f:
            body = f.read().rstrip("\n")
        out += ["", "=" * 78, "", body]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--version", default="")
    parser.add_argument("--own", action="append", default=[])
    parser.add_argument("maps", nargs="+", metavar="BINARY=MAP")
    args = parser.parse_args()
    binaries = {}
    status = 0
    for arg in args.maps:
        name, _, path = arg.partition("=")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        try:
            binaries[name] = libraries_of(text, [os.path.abspath(d) for d in args.own])
        except UnknownLibrary as e:
            print(f"notices: {name} links {e}, which has no entry in release/notices.py", file=sys.stderr)
            status = 1
    if status:
        return status
    if args.check:
        for name, entries in binaries.items():
            print(f"notices: {name}: {', '.join(ENTRIES[e] for e in ENTRIES if e in entries)}")
    else:
        sys.stdout.write(notices_text(args.version, binaries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
