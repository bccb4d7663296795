#!/usr/bin/env python3
"""The shipped binaries' headers as a Windows loader and a reviewer read them:
ASLR, DEP, no SEH handlers (and no code that registers one), 4 GB of address
space for the exe, Vista as the oldest system, the same bytes from any build
(no time stamp, no symbols, no debug directory), system DLLs that are all
KnownDLLs, and the stack protector where it is linked.

  headers_test.py WIN_BIN_DIR MAP_DIR
"""
import os
import re
import sys
import unittest

import pe_image as pe

# KnownDLLs: Windows maps these from System32 whatever the search path says, so
# a copy planted beside the exe is never loaded for an import. winmm.dll is not
# one of them, which is why morquill-send loads it itself, from System32.
KNOWN_DLLS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
              "user32.dll", "shell32.dll"}

# What each binary promises. Both are stack-protected with the project's own
# guard (tools/common/stack_guard.cpp), never libssp's, whose constructor
# loads CryptoAPI's DLLs by name (cmake/release.cmake).
BINARIES = [
    {"file": "morquill.dll", "map": "morquill.map", "large_address_aware": False,
     "imports": {"kernel32.dll", "msvcrt.dll", "user32.dll"}},
    {"file": "morquill-send.exe", "map": "morquill-send.map", "large_address_aware": True,
     "imports": {"gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "user32.dll"}},
    {"file": "morquill-flash.exe", "map": "morquill-flash.map", "large_address_aware": False, "imports": None},
]

# Every way x86 code stores a record's address to FS:[0], the head of the SEH
# list: with NO_SEH Windows would skip a handler registered so.
STORES_TO_FS0 = re.compile(
    rb"\x64(\xa3\0\0\0\0"                                     # mov fs:[0], eax
    rb"|\x89[\x05\x0d\x15\x1d\x25\x2d\x35\x3d]\0\0\0\0"       # mov fs:[0], r32
    rb"|\x89[\x04\x0c\x14\x1c\x24\x2c\x34\x3c]\x25\0\0\0\0"   # mov fs:[0], r32 (SIB form)
    rb"|\xc7\x05\0\0\0\0"                                     # mov dword fs:[0], imm32
    rb"|\x8f\x05\0\0\0\0)")                                   # pop dword fs:[0]


class ShippedHeaders(unittest.TestCase):
    bin_dir = map_dir = None

    def each(self):
        for b in BINARIES:
            with open(os.path.join(self.bin_dir, b["file"]), "rb") as f:
                image = pe.PeImage(f.read())
            with self.subTest(b["file"]):
                yield b, image

    def test_loader_hardening(self):
        for b, image in self.each():
            flags = image.dll_characteristics
            self.assertTrue(flags & pe.DLLCHAR_DYNAMIC_BASE, "no ASLR (DYNAMICBASE)")
            self.assertTrue(flags & pe.DLLCHAR_NX_COMPAT, "not DEP-compatible (NXCOMPAT)")
            self.assertTrue(flags & pe.DLLCHAR_NO_SEH, "NO_SEH missing")
            self.assertNotEqual(image.directories[pe.DIR_BASERELOC][1], 0, "DYNAMICBASE without relocations")
            self.assertEqual(bool(image.characteristics & pe.IMAGE_FILE_LARGE_ADDRESS_AWARE),
                             b["large_address_aware"], "LARGEADDRESSAWARE")

    def test_no_seh_handler_is_registered(self):
        for b, image in self.each():
            stores = [m.start() for code in image.code() for m in STORES_TO_FS0.finditer(code)]
            self.assertEqual(stores, [], "code stores to FS:[0] at these offsets, yet the image says NO_SEH")

    def test_vista_is_the_oldest_system(self):
        for b, image in self.each():
            self.assertEqual((image.subsystem_major, image.subsystem_minor), (6, 0), "subsystem version")
            self.assertEqual((image.os_major, image.os_minor), (6, 0), "operating system version")

    def test_same_bytes_from_every_build(self):
        for b, image in self.each():
            self.assertEqual(image.time_stamp, 0, "a build time in the header")
            self.assertEqual((image.symbol_table, image.symbols), (0, 0), "not stripped")
            self.assertEqual(image.directories[pe.DIR_DEBUG], (0, 0), "a debug directory")
            self.assertEqual([s[0] for s in image.sections if s[0].startswith(("/", ".debug"))], [], "DWARF")

    def test_imports_only_known_dlls(self):
        for b, image in self.each():
            imports = set(image.imports())
            self.assertLessEqual(imports, KNOWN_DLLS, "a system DLL that is no KnownDLL is imported")
            if b["imports"] is not None:
                self.assertEqual(imports, b["imports"])
            self.assertEqual(image.directories[pe.DIR_DELAY_IMPORT], (0, 0), "delay-loaded imports")

    def test_stack_protector(self):
        for b, image in self.each():
            with open(os.path.join(self.map_dir, b["map"]), encoding="utf-8", errors="replace") as f:
                linked = f.read()
            # The guard is seeded by a TLS callback of its own, ahead of the runtime's (.CRT$XLC).
            self.assertIsNotNone(re.search(r"\n \.CRT\$XLB +0x\w+ +0x4 \S*stack_guard\.cpp\.obj", linked),
                                 "the project's guard is not seeded by a TLS callback")
            self.assertIsNone(re.search(r"libssp\.a\(ssp\.o\)", linked), "libssp's guard linked")


if __name__ == "__main__":
    ShippedHeaders.bin_dir, ShippedHeaders.map_dir = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
