"""The few fields of a 32-bit PE image that the release checks read."""
import struct

IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
DLLCHAR_DYNAMIC_BASE = 0x0040
DLLCHAR_NX_COMPAT = 0x0100
DLLCHAR_NO_SEH = 0x0400
DIR_IMPORT, DIR_BASERELOC, DIR_DEBUG, DIR_DELAY_IMPORT = 1, 5, 6, 13
SCN_CNT_CODE, SCN_MEM_EXECUTE = 0x20, 0x20000000


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ file")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe + 4
        (self.machine, sections, self.time_stamp, self.symbol_table, self.symbols, optional_bytes,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        self.magic = struct.unpack_from("<H", data, opt)[0]
        (self.os_major, self.os_minor) = struct.unpack_from("<HH", data, opt + 40)
        (self.subsystem_major, self.subsystem_minor) = struct.unpack_from("<HH", data, opt + 48)
        (self.subsystem, self.dll_characteristics) = struct.unpack_from("<HH", data, opt + 68)
        count = struct.unpack_from("<I", data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(count)]
        self.sections = []
        at = opt + optional_bytes
        for _ in range(sections):
            name, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", data, at)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), rva, vsize, raw_at, raw_size, flags))
            at += 40

    def offset(self, rva):
        for _, start, vsize, raw_at, raw_size, _ in self.sections:
            if start <= rva < start + max(vsize, raw_size):
                return raw_at + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imports(self):
        """The names of the DLLs the import directory lists, lower case."""
        rva, size = self.directories[DIR_IMPORT]
        names = []
        at = self.offset(rva) if size else None
        while at is not None:
            name_rva = struct.unpack_from("<I", self.data, at + 12)[0]
            if name_rva == 0:
                break
            names.append(self.string(name_rva).lower())
            at += 20
        return names

    def code(self):
        for _, _, _, raw_at, raw_size, flags in self.sections:
            if flags & (SCN_CNT_CODE | SCN_MEM_EXECUTE):
                yield self.data[raw_at:raw_at + raw_size]
