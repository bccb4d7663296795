#!/usr/bin/env python3
"""The bundle's third-party notices against the link maps: every file a shipped
binary links is claimed by a library that has its notice, and the reading of a
map finds what was linked and only that.

  notices_test.py WIN_MAP_DIR FIRMWARE_MAP
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "release"))
import notices  # noqa: E402

# Small maps in GNU ld's layout, each showing one way the reading could go wrong.
MEMBERS = "Archive member included to satisfy reference by file (symbol)\n\n"
MINGWEX = "/usr/lib/gcc/i686-w64-mingw32/12-posix/../../../../i686-w64-mingw32/lib/../lib/libmingwex.a"
STDCXX = "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++.a"
MAP_CASES = [
    ("an archive no entry claims is an error",
     MEMBERS + "/usr/lib/x86_64-linux-gnu/libz.a(inflate.o)\n                              main.o (inflate)\n",
     notices.UnknownLibrary),
    ("a GCC archive seen through the compiler's ../ paths",
     MEMBERS + "/usr/lib/gcc/i686-w64-mingw32/12-posix/../../../../i686-w64-mingw32/lib/../lib/libwinpthread.a"
     "(thread.o)\n                              x.o (pthread_create)\n",
     {"winpthreads"}),
    ("the project's own objects and archives need no notice",
     MEMBERS + "CMakeFiles/morquill-send.dir/objects.a(main.cpp.obj)\n                              (--whole-archive)\n"
     "libmorquill_picture.a(options.cpp.obj)\n                              x.obj (f)\n",
     set()),
    ("an archive that is only loaded gives nothing",
     "Linker script and memory map\n\nLOAD /usr/lib/gcc/i686-w64-mingw32/12-posix/libssp_nonshared.a\n",
     set()),
    ("an object on the command line is linked whole",
     "Linker script and memory map\n\nLOAD /usr/lib/gcc/i686-w64-mingw32/12-posix/crtbegin.o\n",
     {"gcc-runtime"}),
    ("an unknown object on the command line is an error",
     "Linker script and memory map\n\nLOAD /opt/vendor/lib/startup.o\n",
     notices.UnknownLibrary),
    ("a member of gdtoa in libmingwex brings gdtoa's notice, not only the runtime's",
     MEMBERS + MINGWEX + "(lib32_libmingwex_a-strtodg.o)\n                              x.o (__strtodg)\n",
     {"gdtoa"}),
    ("mingw_pformat holds gdtoa's code and Keith Marshall's",
     MEMBERS + MINGWEX + "(lib32_libmingwex_a-mingw_pformat.o)\n                              x.o (__pformat)\n",
     {"gdtoa", "mingw-printf"}),
    ("a libmingwex member of the runtime's own",
     MEMBERS + MINGWEX + "(lib32_libmingwex_a-strnlen.o)\n                              x.o (strnlen)\n",
     {"mingw-w64-runtime"}),
    ("libstdc++'s floating_from_chars brings fast_float's notice beside GCC's",
     MEMBERS + STDCXX + "(floating_from_chars.o)\n                              x.o (std::from_chars)\n",
     {"gcc-runtime", "fast-float"}),
    ("a member of a mixed archive that the table does not know is an error",
     MEMBERS + STDCXX + "(floating_to_chars.o)\n                              x.o (std::to_chars)\n",
     notices.UnknownLibrary),
    ("header-only code kept in the output",
     "Linker script and memory map\n\n .text$_ZN3CLI3App5parseEv\n                0x00401000       0x40 x.obj\n",
     {"cli11"}),
    ("header-only code that was discarded is not linked",
     "Discarded input sections\n\n .text$_ZN3CLI3App5parseEv\n                0x00000000       0x40 x.obj\n"
     "\nLinker script and memory map\n\n",
     set()),
]


class MapReading(unittest.TestCase):
    def test_cases(self):
        for name, text, expected in MAP_CASES:
            with self.subTest(name):
                if expected is notices.UnknownLibrary:
                    with self.assertRaises(notices.UnknownLibrary):
                        notices.libraries_of(text)
                else:
                    self.assertEqual(notices.libraries_of(text), expected)

    def test_every_entry_has_its_notice(self):
        for entry in notices.ENTRIES:
            with self.subTest(entry):
                with open(os.path.join(notices.NOTICE_DIR, entry + ".txt"), encoding="utf-8") as f:
                    self.assertIn("Copyright", f.read())


class ShippedMaps(unittest.TestCase):
    win_maps = firmware_map = None

    def linked(self, path, own=()):
        with open(path, encoding="utf-8", errors="replace") as f:
            try:
                return notices.libraries_of(f.read(), own)
            except notices.UnknownLibrary as e:
                self.fail(f"{os.path.basename(path)} links {e}, which has no entry in release/notices.py")

    def test_the_shipped_binaries(self):
        # What each is known to link at the least: the reading must find it in the real maps.
        cases = [
            (os.path.join(self.win_maps, "morquill.map"), (), {"mingw-w64-runtime", "gcc-runtime"}),
            (os.path.join(self.win_maps, "morquill-send.map"), (),
             {"mingw-w64-runtime", "gcc-runtime", "cli11", "gdtoa", "fast-float"}),
            (os.path.join(self.win_maps, "morquill-flash.map"), (), {"mingw-w64-runtime", "gcc-runtime", "cli11"}),
            (self.firmware_map, (os.path.dirname(os.path.abspath(self.firmware_map)),), {"avr-libc"}),
        ]
        for path, own, at_least in cases:
            with self.subTest(os.path.basename(path)):
                self.assertLessEqual(at_least, self.linked(path, own))


if __name__ == "__main__":
    ShippedMaps.win_maps, ShippedMaps.firmware_map = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
