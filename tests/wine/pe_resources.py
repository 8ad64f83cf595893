"""Reads a 32-bit PE file without running it: imported DLLs and functions and resources, and decodes the resource
formats the program carries (extended dialog templates, string tables, icon groups, version info).
Python 3 standard library only."""
import struct

RT_ICON = 3
RT_DIALOG = 5
RT_STRING = 6
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("not an MZ file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        if magic != 0x10B:
            raise ValueError("not a PE32 image")
        self.image_base_at = optional + 28
        self.image_base = struct.unpack_from("<I", d, self.image_base_at)[0]
        self.checksum_at = optional + 64
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", d, optional + 68)
        directory_count = struct.unpack_from("<I", d, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", d, optional + 96 + 8 * i) for i in range(directory_count)]
        self.sections = []
        self.sections_raw = []  # (name, RVA, virtual size, file offset, size in the file)
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            name = name.rstrip(b"\0").decode("ascii", "replace")
            self.sections.append((name, va, max(vsize, rawsize), rawptr))
            self.sections_raw.append((name, va, vsize, rawptr, min(vsize, rawsize) if vsize else rawsize))

    def offset(self, rva):
        for _, va, size, rawptr in self.sections:
            if va <= rva < va + size:
                return rawptr + rva - va
        raise ValueError("RVA 0x%x outside every section" % rva)

    def file_offset(self, rva, size):
        """The file offset of `size` bytes at `rva`, or None when they are not all in one section's file data."""
        for _, va, _, rawptr, rawsize in self.sections_raw:
            if va <= rva and rva + size <= va + rawsize:
                return rawptr + rva - va
        return None

    def base_relocations(self):
        """(RVA, type) of every entry of the base relocation table, padding entries (type 0) left out."""
        rva, size = self.directories[5] if len(self.directories) > 5 else (0, 0)
        found = []
        at = self.offset(rva) if rva else 0
        end = at + size
        while rva and at + 8 <= end:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8:
                raise ValueError("base relocation block of %d bytes at 0x%x" % (block, page))
            for i in range((block - 8) // 2):
                entry = struct.unpack_from("<H", self.data, at + 8 + 2 * i)[0]
                if entry >> 12:
                    found.append((page + (entry & 0xFFF), entry >> 12))
            at += block
        return found

    def section_of(self, rva):
        for name, va, size, _ in self.sections:
            if va <= rva < va + size:
                return name
        return "?"

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """Names of the DLLs in the import directory, as written."""
        rva, size = self.directories[1]
        names = []
        if rva == 0:
            return names
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if entry == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(entry[3]))
            at += 20

    def imported_functions(self):
        """(DLL name as written, function name) of every import; an import by ordinal as "#N"."""
        rva, _ = self.directories[1]
        found = []
        if rva == 0:
            return found
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if (lookup, name_rva, thunks) == (0, 0, 0):
                return found
            dll = self.c_string(name_rva)
            entry = self.offset(lookup or thunks)
            while True:
                value = struct.unpack_from("<I", self.data, entry)[0]
                if value == 0:
                    break
                if value & 0x80000000:
                    found.append((dll, "#%d" % (value & 0xFFFF)))
                else:
                    found.append((dll, self.c_string(value + 2)))  # after the two bytes of its hint
                entry += 4
            at += 20

    def resources(self):
        """{(type, name): {language: bytes}}; type and name are ints, or strings for named entries."""
        rva, _ = self.directories[2]
        found = {}
        if rva == 0:
            return found
        base = self.offset(rva)
        d = self.data

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", d, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", d, base + directory + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", d, at)[0]
                    key = d[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        for type_key, type_target in entries(0):
            for name_key, name_target in entries(type_target & 0x7FFFFFFF):
                for lang_key, lang_target in entries(name_target & 0x7FFFFFFF):
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", d, base + lang_target)
                    at = self.offset(data_rva)
                    found.setdefault((type_key, name_key), {})[lang_key] = d[at:at + data_size]
        return found

    def resource(self, type_id, name):
        """The bytes of one resource in its only (or first) language, or None."""
        languages = self.resources().get((type_id, name))
        if not languages:
            return None
        return languages[sorted(languages)[0]]


# ---- resource formats ---------------------------------------------------------------------------------------

CONTROL_CLASS_ORDINALS = {0x80: "BUTTON", 0x81: "EDIT", 0x82: "STATIC", 0x83: "LISTBOX", 0x84: "SCROLLBAR",
                          0x85: "COMBOBOX"}


def _sz_or_ord(data, at):
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0:
        return "", at + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def _align4(at):
    return (at + 3) & ~3


def decode_dialog_ex(data):
    """An extended dialog template as a dict; control classes given as ordinals come back as names."""
    version, signature, help_id, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    if version != 1 or signature != 0xFFFF:
        raise ValueError("not an extended dialog template")
    at = 26
    menu, at = _sz_or_ord(data, at)
    window_class, at = _sz_or_ord(data, at)
    title, at = _sz_or_ord(data, at)
    dialog = {"help_id": help_id, "ex_style": ex_style, "style": style, "rect": (x, y, cx, cy), "menu": menu,
              "class": window_class, "title": title, "font": None, "controls": []}
    if style & 0x48:  # DS_SETFONT or DS_SHELLFONT
        points, weight, italic, charset = struct.unpack_from("<HHBB", data, at)
        face, at = _sz_or_ord(data, at + 6)
        dialog["font"] = (points, face, weight, italic, charset)
    for _ in range(count):
        at = _align4(at)
        help_id, ex_style, style, x, y, cx, cy, control_id = struct.unpack_from("<IIIhhhhI", data, at)
        at += 24
        control_class, at = _sz_or_ord(data, at)
        if isinstance(control_class, int):
            control_class = CONTROL_CLASS_ORDINALS.get(control_class, control_class)
        text, at = _sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        dialog["controls"].append({"id": control_id, "class": control_class, "text": text, "style": style,
                                   "ex_style": ex_style, "help_id": help_id, "rect": (x, y, cx, cy),
                                   "extra": extra})
    return dialog


def string_table(pe):
    """{id: text} of every string in every language-neutral block of the string table."""
    strings = {}
    for (type_id, name), languages in pe.resources().items():
        if type_id != RT_STRING:
            continue
        for data in languages.values():
            at = 0
            for i in range(16):
                length = struct.unpack_from("<H", data, at)[0]
                at += 2
                if length:
                    strings[(name - 1) * 16 + i] = data[at:at + 2 * length].decode("utf-16-le")
                at += 2 * length
    return strings


def icon_group(data):
    """[(width, height, colour_count, bit_count, icon_id)] of a group icon resource; 0 sizes mean 256."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon group")
    images = []
    for i in range(count):
        w, h, colours, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        images.append((w or 256, h or 256, colours, bits, icon_id))
    return images


def fixed_file_version(data):
    """(file version, product version) as 4-tuples from a version resource."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        raise ValueError("no VS_FIXEDFILEINFO")
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", data, at)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls)


def version_strings(data):
    """{key: value} of the StringFileInfo entries of a version resource."""
    found = {}

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", data, at)
            if length == 0:
                return
            key, after = _sz_or_ord(data, at + 6)
            value_at = _align4(after)
            if kind == 1 and value_length and isinstance(key, str):
                raw = data[value_at:value_at + 2 * value_length].decode("utf-16-le")
                found[key] = raw.rstrip("\0")
                children = _align4(value_at + 2 * value_length)
            else:
                children = _align4(value_at + value_length)
            walk(children, at + length)
            at = _align4(at + length)

    walk(0, len(data))
    return found
