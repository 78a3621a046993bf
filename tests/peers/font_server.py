#!/usr/bin/python3
"""A scripted X font server for the tests.

Speaks the X Font Service protocol (major version 2, or 1 with --version 1) over TCP on 127.0.0.1 and
serves the PCF fonts of one font directory (fonts.dir, fonts.alias; .pcf or .pcf.gz files). It can be told
to misbehave so that the server's font-server client meets a lost, silent or lying server:

  --mode normal        answer every request
  --mode silent        complete the connection setup, then read requests and never answer
  --mode silent-open   answer everything but OpenBitmapFont
  --mode drop-open     close the connection when an OpenBitmapFont arrives
  --mode short-bitmaps a QueryXBitmaps reply whose glyph offsets point past its bitmap data
  --mode lying-extents a QueryXExtents reply that announces far more extents than it carries
  --mode lying-props   a QueryXInfo reply whose property positions lie outside the property data
  --mode lying-names   a ListFonts reply whose last name runs past the end of the packet

--extra-names n adds n aliases of "fixed"; --extra-properties n gives every font n more string properties
(QUILLON_TEST_PROPERTY_00000 = "value of property 00000", ...), for replies larger than a 16-bit block.

Prints "PORT n" on its first line once it listens (--port 0 picks a free port), then one line per request
it receives ("REQ opcode data length") so that tests can see what the client sent.

With --control it serves no fonts itself: it starts such servers for programs that cannot start a Linux
program (the Windows test programs under Wine). Each connection to its port owns at most one server, asked
for with lines of tab-separated fields:

  START port option...   start a server (port 0: a free one) -> "PORT n", or "FAIL reason"
  STOP                   end it                                -> "STOPPED"
  LOG                    what it printed                       -> "LOG n" and n bytes

A server whose connection closes is ended. Only options of this script are passed on, never --control or
--fonts (the fonts are the controller's), and nothing runs through a shell.
"""
import argparse
import gzip
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Request opcodes.
NOOP, LIST_EXTENSIONS, QUERY_EXTENSION, LIST_CATALOGUES, SET_CATALOGUES, GET_CATALOGUES = 0, 1, 2, 3, 4, 5
SET_EVENT_MASK, GET_EVENT_MASK, CREATE_AC, FREE_AC, SET_AUTHORIZATION, SET_RESOLUTION = 6, 7, 8, 9, 10, 11
GET_RESOLUTION, LIST_FONTS, LIST_FONTS_WITH_XINFO, OPEN_BITMAP_FONT, QUERY_XINFO = 12, 13, 14, 15, 16
QUERY_XEXTENTS8, QUERY_XEXTENTS16, QUERY_XBITMAPS8, QUERY_XBITMAPS16, CLOSE_FONT = 17, 18, 19, 20, 21

# Error codes.
BAD_REQUEST, BAD_FORMAT, BAD_FONT, BAD_RANGE, BAD_NAME, BAD_LENGTH = 0, 1, 2, 3, 7, 10

CATALOGUES = ["all", "misc"]
VENDOR = b"Quillon test font server"


def pad4(n):
    return (4 - n % 4) % 4


class PcfFont:
    """The parts of a PCF file that a font server hands out."""

    def __init__(self, path):
        data = open(path, "rb").read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF file: " + path)
        self.data = data
        count = struct.unpack_from("<I", data, 4)[0]
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
            self.tables[kind] = offset
        self.read_properties()
        self.read_accelerators()
        self.metrics = self.read_metrics(4)
        self.ink = self.read_metrics(16) if 16 in self.tables else self.metrics
        self.read_bitmaps()
        self.read_encodings()

    def table(self, kind):
        at = self.tables[kind]
        fmt = struct.unpack_from("<I", self.data, at)[0]
        order = ">" if fmt & 4 else "<"
        return at + 4, fmt, order

    def read_properties(self):
        at, fmt, o = self.table(1)
        n = struct.unpack_from(o + "i", self.data, at)[0]
        records = [struct.unpack_from(o + "ibi", self.data, at + 4 + 9 * i) for i in range(n)]
        strings = at + 4 + 9 * n + (4 - (n & 3) if n & 3 else 0) + 4

        def text(offset):
            end = self.data.index(b"\0", strings + offset)
            return self.data[strings + offset:end]

        self.properties = []  # (name bytes, is string, value: bytes or int)
        for name, is_string, value in records:
            self.properties.append((text(name), bool(is_string), text(value) if is_string else value))

    def read_accelerators(self):
        kind = 256 if 256 in self.tables else 2
        at, fmt, o = self.table(kind)
        flags = struct.unpack_from("8B", self.data, at)
        self.no_overlap, self.constant_metrics, self.terminal, self.constant_width = flags[0:4]
        self.ink_inside, self.ink_metrics, self.direction = flags[4:7]
        self.ascent, self.descent, self.max_overlap = struct.unpack_from(o + "iii", self.data, at + 8)
        self.min_bounds = struct.unpack_from(o + "hhhhhH", self.data, at + 20)
        self.max_bounds = struct.unpack_from(o + "hhhhhH", self.data, at + 32)

    def read_metrics(self, kind):
        at, fmt, o = self.table(kind)
        if fmt & 0xFFFFFF00 == 0x100:
            n = struct.unpack_from(o + "h", self.data, at)[0] & 0xFFFF
            out = []
            for i in range(n):
                b = self.data[at + 2 + 5 * i:at + 7 + 5 * i]
                out.append((b[0] - 0x80, b[1] - 0x80, b[2] - 0x80, b[3] - 0x80, b[4] - 0x80, 0))
            return out
        n = struct.unpack_from(o + "i", self.data, at)[0]
        return [struct.unpack_from(o + "hhhhhH", self.data, at + 4 + 12 * i) for i in range(n)]

    def read_bitmaps(self):
        at, fmt, o = self.table(8)
        n = struct.unpack_from(o + "i", self.data, at)[0]
        offsets = struct.unpack_from(o + "%di" % n, self.data, at + 4)
        bits = at + 4 + 4 * n + 16
        pad = 1 << (fmt & 3)
        unit = 1 << ((fmt >> 4) & 3)
        bit_msb = bool(fmt & 8)
        byte_msb = bool(fmt & 4)
        self.rows = []  # per glyph: list of ints, bit (width - 1 - x) set for pixel x
        for i in range(n):
            left, right, width, ascent, descent, _ = self.metrics[i]
            w, h = max(right - left, 0), max(ascent + descent, 0)
            row_bytes = (w + 8 * pad - 1) // (8 * pad) * pad
            glyph = []
            for y in range(h):
                raw = bytearray(self.data[bits + offsets[i] + y * row_bytes:bits + offsets[i] + (y + 1) * row_bytes])
                if byte_msb != bit_msb and unit > 1:
                    for u in range(0, len(raw) - unit + 1, unit):
                        raw[u:u + unit] = raw[u:u + unit][::-1]
                if not bit_msb:
                    raw = bytearray(int("{:08b}".format(b)[::-1], 2) for b in raw)
                value = int.from_bytes(raw, "big") >> (8 * row_bytes - w) if row_bytes else 0
                glyph.append(value)
            self.rows.append(glyph)

    def read_encodings(self):
        at, fmt, o = self.table(32)
        self.first_col, self.last_col, self.first_row, self.last_row, self.default = struct.unpack_from(
            o + "hhhhh", self.data, at)
        cells = (self.last_col - self.first_col + 1) * (self.last_row - self.first_row + 1)
        self.encoding = list(struct.unpack_from(o + "%dH" % cells, self.data, at + 10))

    def cells(self):
        """Every character cell, row by row: (row, column)."""
        for row in range(self.first_row, self.last_row + 1):
            for col in range(self.first_col, self.last_col + 1):
                yield row, col

    def glyph_of(self, row, col):
        if not (self.first_row <= row <= self.last_row and self.first_col <= col <= self.last_col):
            return None
        g = self.encoding[(row - self.first_row) * (self.last_col - self.first_col + 1) + col - self.first_col]
        return None if g == 0xFFFF else g

    def all_exist(self):
        return all(g != 0xFFFF for g in self.encoding)

    def image(self, glyph, fmt):
        """The glyph's bitmap in a font-service bitmap format word: cut to its ink box (the extents that
        QueryXExtents reports) or placed in the font's maximum box."""
        left, right, width, ascent, descent, _ = self.metrics[glyph]
        source_w = max(right - left, 0)
        rect = (fmt >> 2) & 3
        box_left, box_right, box_ascent, box_descent = self.ink[glyph][0], self.ink[glyph][1], \
            self.ink[glyph][3], self.ink[glyph][4]
        if rect in (1, 2):
            box_left, box_right = self.min_bounds[0], self.max_bounds[1]
        if rect == 2:
            box_ascent, box_descent = self.max_bounds[3], self.max_bounds[4]
        w = max(box_right - box_left, 0)
        shift = w - source_w + box_left - left
        rows = []
        for y in range(max(box_ascent + box_descent, 0)):
            source_y = y - box_ascent + ascent
            r = self.rows[glyph][source_y] if 0 <= source_y < len(self.rows[glyph]) else 0
            r = r << shift if shift >= 0 else r >> -shift
            rows.append(r & ((1 << w) - 1))
        pad = 1 << ((fmt >> 8) & 3)
        unit = 1 << ((fmt >> 12) & 3)
        bit_msb = bool(fmt & 2)
        byte_msb = bool(fmt & 1)
        row_bytes = (w + 8 * pad - 1) // (8 * pad) * pad
        out = bytearray()
        for r in rows:
            raw = bytearray((r << (8 * row_bytes - w)).to_bytes(row_bytes, "big")) if row_bytes else bytearray()
            if not bit_msb:
                raw = bytearray(int("{:08b}".format(b)[::-1], 2) for b in raw)
            if byte_msb != bit_msb and unit > 1:
                for u in range(0, len(raw) - unit + 1, unit):
                    raw[u:u + unit] = raw[u:u + unit][::-1]
            out += raw
        return bytes(out)


def pattern_regex(pattern):
    text = ""
    for ch in pattern.lower():
        text += ".*" if ch == "*" else "." if ch == "?" else re.escape(ch)
    return re.compile(text + r"\Z", re.S)


class Library:
    """The fonts of one directory: names (fonts.dir), aliases (fonts.alias) and the files read on demand."""

    def __init__(self, directory, extra_names):
        self.directory = directory
        self.files = {}
        self.aliases = {}
        with open(os.path.join(directory, "fonts.dir")) as f:
            for line in list(f)[1:]:
                parts = line.split(None, 1)
                if len(parts) == 2:
                    self.files[parts[1].strip().lower()] = parts[0]
        for name in ("fonts.alias", "fonts.ali"):
            path = os.path.join(directory, name)
            if os.path.exists(path):
                for line in open(path):
                    if line.startswith("!"):
                        continue
                    parts = line.split(None, 1)
                    if len(parts) == 2:
                        self.aliases[parts[0].lower()] = parts[1].strip().strip('"').lower()
                break
        for i in range(extra_names):
            self.aliases["-quillon-test-medium-r-normal--0-0-0-0-c-0-name%04d" % i] = "fixed"
        self.loaded = {}
        self.lock = threading.Lock()

    def names(self):
        return sorted(self.files) + sorted(self.aliases)

    def resolve(self, name):
        name = name.lower()
        if "*" in name or "?" in name:  # a pattern opens the first font that it matches
            regex = pattern_regex(name)
            name = next((n for n in self.names() if regex.match(n)), "")
        for _ in range(8):
            if name in self.files:
                return name
            if name in self.aliases:
                name = self.aliases[name]
            else:
                return None
        return None

    def font(self, name):
        with self.lock:
            if name not in self.loaded:
                self.loaded[name] = PcfFont(os.path.join(self.directory, self.files[name]))
            return self.loaded[name]


class Connection:
    def __init__(self, sock, options, library, log):
        self.sock = sock
        self.options = options
        self.library = library
        self.log = log
        self.sequence = 0
        self.fonts = {}  # font id -> (resolved name, PcfFont)
        self.order = "<"

    # Packing in the client's byte order.
    def pack(self, fmt, *values):
        return struct.pack(self.order + fmt, *values)

    def read(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise EOFError
            data += piece
        return data

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, data1, body):
        body += b"\0" * pad4(len(body))
        self.send(self.pack("BBHI", 0, data1, self.sequence & 0xFFFF, (8 + len(body)) // 4) + body)

    def error(self, code, major, minor=0):
        self.send(self.pack("BBHIIBBH", 1, code, self.sequence & 0xFFFF, 4, 0, major, minor, 0))

    def setup(self):
        head = self.read(8)
        self.order = "<" if head[0:1] == b"l" else ">"
        auths, major, minor, auth_len = struct.unpack(self.order + "BHHH", head[1:])
        self.read(4 * auth_len)
        version = self.options.version
        alternates = b""
        for name in self.options.alternate:
            entry = bytes([0, len(name)]) + name.encode()
            alternates += entry + b"\0" * pad4(len(entry))
        self.send(self.pack("HHHBBHH", 0, version, 0, len(self.options.alternate), 0, len(alternates) // 4, 0)
                  + alternates)
        vendor = VENDOR + b"\0" * pad4(len(VENDOR))
        self.send(self.pack("IHHI", (12 + len(vendor)) // 4, 16384, len(VENDOR), 1) + vendor)

    def serve(self):
        self.setup()
        while True:
            head = self.read(4)
            opcode, data1, length = struct.unpack(self.order + "BBH", head)
            body = self.read(max(length * 4 - 4, 0))
            self.sequence += 1
            self.log("REQ %d %d %d" % (opcode, data1, length))
            mode = self.options.mode
            if mode == "silent" or (mode == "silent-open" and opcode == OPEN_BITMAP_FONT):
                continue
            if mode == "drop-open" and opcode == OPEN_BITMAP_FONT:
                return
            handler = HANDLERS.get(opcode)
            if handler is None:
                self.error(BAD_REQUEST, opcode)
            else:
                handler(self, data1, body)

    # Font information in the version's order.
    def info_header(self, font):
        flags = (1 if font.all_exist() else 0) | (2 if font.ink_inside else 0)
        default_row, default_col = (font.default >> 8) & 0xFF, font.default & 0xFF
        if self.options.version == 1:
            char_range = bytes([font.first_col, font.first_row, font.last_col, font.last_row])
            default = self.pack("H", default_row << 8 | default_col) if self.order == "<" else bytes(
                [default_col, default_row])
        else:
            char_range = bytes([font.first_row, font.first_col, font.last_row, font.last_col])
            default = bytes([default_row, default_col])
        return (self.pack("I", flags) + char_range + bytes([font.direction, 0]) + default
                + self.pack("hhhhhH", *font.min_bounds) + self.pack("hhhhhH", *font.max_bounds)
                + self.pack("hh", font.ascent, font.descent))

    def property_parts(self, font):
        records, data = bytearray(), bytearray()
        extra = [(b"QUILLON_TEST_PROPERTY_%05d" % i, True, b"value of property %05d" % i)
                 for i in range(self.options.extra_properties)]
        for name, is_string, value in font.properties + extra:
            name_at = len(data)
            data += name
            if is_string:
                value_at = len(data)
                data += value
                records += self.pack("IIIIB3x", name_at, len(name), value_at, len(value), 0)
            else:
                records += self.pack("IIiIB3x", name_at, len(name), value, 0, 2)
        if self.options.mode == "lying-props" and records:
            records = self.pack("IIIIB3x", 0x7FFFFF00, 0x100, 0, 0, 0) + records[20:]
        return self.pack("II", len(font.properties) + len(extra), len(data)), bytes(records), bytes(data)

    def font_of(self, body, major):
        fid = struct.unpack_from(self.order + "I", body, 0)[0]
        if fid not in self.fonts:
            self.error(BAD_FONT, major)
            return None
        return self.fonts[fid][1]

    def wanted_cells(self, font, data1, body, at, two_byte):
        """The (row, column) cells a QueryX request asks for."""
        count = struct.unpack_from(self.order + "I", body, at)[0]
        items = []
        for i in range(count):
            if two_byte:
                a, b = body[at + 4 + 2 * i], body[at + 5 + 2 * i]
                items.append((b, a) if self.options.version == 1 else (a, b))
            else:
                items.append((0, body[at + 4 + i]))
        if data1 and count == 0:
            return list(font.cells())
        if data1:
            cells = []
            for start, end in zip(items[0::2], items[1::2]):
                for row in range(start[0], end[0] + 1):
                    for col in range(start[1], end[1] + 1):
                        cells.append((row, col))
            return cells
        return items


def handle_list_extensions(c, data1, body):
    c.reply(0, b"")


def handle_query_extension(c, data1, body):
    c.reply(0, c.pack("HHBBBBB3x", 0, 0, 0, 0, 0, 0, 0))


def counted(names):
    return b"".join(bytes([len(n)]) + n for n in names)


def handle_list_catalogues(c, data1, body):
    names = [n.encode() for n in CATALOGUES]
    c.reply(0, c.pack("II", 0, len(names)) + counted(names))


def handle_set_catalogues(c, data1, body):
    at, names = 0, []
    for _ in range(data1):
        n = body[at]
        names.append(body[at + 1:at + 1 + n].decode("latin-1"))
        at += 1 + n
    c.log("CATALOGUES " + "+".join(names))
    if any(n not in CATALOGUES for n in names):
        c.error(BAD_NAME, SET_CATALOGUES)


def handle_get_catalogues(c, data1, body):
    c.reply(1, counted([b"all"]))


def handle_get_event_mask(c, data1, body):
    c.reply(0, c.pack("I", 0))


def handle_create_ac(c, data1, body):
    c.reply(0, c.pack("HH", 0, 0))


def handle_set_resolution(c, data1, body):
    values = [struct.unpack_from(c.order + "HHH", body, 6 * i) for i in range(data1)]
    c.log("RESOLUTION " + " ".join("%d,%d,%d" % v for v in values))


def handle_get_resolution(c, data1, body):
    c.reply(1, c.pack("HHH", 75, 75, 120))


def list_pattern(c, body):
    max_names, length = struct.unpack_from(c.order + "IH", body, 0)
    pattern = body[8:8 + length].decode("latin-1")
    regex = pattern_regex(pattern)
    return [n for n in c.library.names() if regex.match(n)][:max_names]


def handle_list_fonts(c, data1, body):
    names = [n.encode() for n in list_pattern(c, body)]
    data = counted(names)
    if c.options.mode == "lying-names" and names:
        data = data[:-1]
        data = data[:len(data) - len(names[-1])] + bytes([200]) + names[-1]
    c.reply(0, c.pack("II", 0, len(names)) + data)


def handle_list_fonts_with_xinfo(c, data1, body):
    names = list_pattern(c, body)
    for left, name in zip(range(len(names) - 1, -1, -1), names):
        font = c.library.font(c.library.resolve(name))
        prop_header, records, data = c.property_parts(font)
        encoded = name.encode()
        info = c.pack("I", left) + c.info_header(font)
        if c.options.version == 1:
            rest = (encoded + b"\0" * pad4(len(encoded)) + prop_header + records + data
                    + b"\0" * pad4(len(data)))
        else:
            rest = prop_header + records + data + encoded + b"\0" * pad4(len(data) + len(encoded))
        c.reply(len(encoded), info + rest)
    # A version 2 list ends with a bare header; version 1 still carries the fixed part.
    c.reply(0, b"\0" * 44 if c.options.version == 1 else b"")


def handle_open_bitmap_font(c, data1, body):
    fid, hint, mask = struct.unpack_from(c.order + "III", body, 0)
    name = body[13:13 + body[12]].decode("latin-1")
    resolved = c.library.resolve(name)
    if resolved is None:
        c.log("NO FONT %s" % name)
        c.error(BAD_NAME, OPEN_BITMAP_FONT)
        return
    other = next((i for i, (n, _) in c.fonts.items() if n == resolved), 0)
    c.fonts[fid] = (resolved, c.library.font(resolved))
    c.log("OPEN %s %d other %d" % (resolved, fid, other))
    c.reply(0, c.pack("IB3x", other, 1))


def handle_query_xinfo(c, data1, body):
    font = c.font_of(body, QUERY_XINFO)
    if font:
        prop_header, records, data = c.property_parts(font)
        c.reply(0, c.info_header(font) + prop_header + records + data)


def query_extents(c, data1, body, two_byte):
    font = c.font_of(body, QUERY_XEXTENTS16 if two_byte else QUERY_XEXTENTS8)
    if not font:
        return
    cells = c.wanted_cells(font, data1, body, 4, two_byte)
    out = bytearray()  # a big font has 65536 cells: no quadratic concatenation
    for row, col in cells:
        g = font.glyph_of(row, col)
        out += c.pack("hhhhhH", *(font.ink[g] if g is not None else (0, 0, 0, 0, 0, 0)))
    count = len(cells) * (1000 if c.options.mode == "lying-extents" else 1)
    c.reply(0, c.pack("I", count) + bytes(out))


def query_bitmaps(c, data1, body, two_byte):
    font = c.font_of(body, QUERY_XBITMAPS16 if two_byte else QUERY_XBITMAPS8)
    if not font:
        return
    fmt = struct.unpack_from(c.order + "I", body, 4)[0]
    cells = c.wanted_cells(font, data1, body, 8, two_byte)
    offsets, data = bytearray(), bytearray()
    for row, col in cells:
        g = font.glyph_of(row, col)
        image = font.image(g, fmt) if g is not None else b""
        offsets += c.pack("II", len(data), len(image))
        data += image
    if c.options.mode == "short-bitmaps" and cells:
        offsets = offsets[:-8] + c.pack("II", len(data) + 4096, 64)
    c.reply(0, c.pack("III", 0, len(cells), len(data)) + bytes(offsets) + bytes(data))


def handle_close_font(c, data1, body):
    fid = struct.unpack_from(c.order + "I", body, 0)[0]
    c.log("CLOSE %d" % fid)
    if c.fonts.pop(fid, None) is None:
        c.error(BAD_FONT, CLOSE_FONT)


def ignore(c, data1, body):
    pass


HANDLERS = {
    NOOP: ignore, LIST_EXTENSIONS: handle_list_extensions, QUERY_EXTENSION: handle_query_extension,
    LIST_CATALOGUES: handle_list_catalogues, SET_CATALOGUES: handle_set_catalogues,
    GET_CATALOGUES: handle_get_catalogues, SET_EVENT_MASK: ignore, GET_EVENT_MASK: handle_get_event_mask,
    CREATE_AC: handle_create_ac, FREE_AC: ignore, SET_AUTHORIZATION: ignore,
    SET_RESOLUTION: handle_set_resolution, GET_RESOLUTION: handle_get_resolution,
    LIST_FONTS: handle_list_fonts, LIST_FONTS_WITH_XINFO: handle_list_fonts_with_xinfo,
    OPEN_BITMAP_FONT: handle_open_bitmap_font, QUERY_XINFO: handle_query_xinfo,
    QUERY_XEXTENTS8: lambda c, d, b: query_extents(c, d, b, False),
    QUERY_XEXTENTS16: lambda c, d, b: query_extents(c, d, b, True),
    QUERY_XBITMAPS8: lambda c, d, b: query_bitmaps(c, d, b, False),
    QUERY_XBITMAPS16: lambda c, d, b: query_bitmaps(c, d, b, True),
    CLOSE_FONT: handle_close_font,
}


class ControlledServer:
    """One font server started for a control connection, its output in a file of its own."""

    def __init__(self, fonts, port, options):
        self.log = tempfile.NamedTemporaryFile(prefix="quillon-font-peer-", delete=False)
        command = [sys.executable, os.path.abspath(__file__), "--port", str(port), "--fonts", fonts] + options
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)

    def output(self):
        with open(self.log.name, "rb") as f:
            return f.read()

    def wait_for_port(self):
        for _ in range(100):
            head = self.output().split(b"\n", 1)
            if len(head) == 2 and head[0].startswith(b"PORT "):
                return int(head[0][5:])
            if self.process.poll() is not None:
                return None
            time.sleep(0.05)
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()

    def discard(self):
        self.stop()
        self.log.close()
        os.unlink(self.log.name)


def serve_control(sock, fonts, servers, lock):
    """The requests of one control connection (see the description at the top)."""
    server = None
    reader = sock.makefile("rb")
    try:
        for line in reader:
            fields = line.decode("latin-1").rstrip("\n").split("\t")
            if fields[0] == "START" and len(fields) >= 2 and fields[1].isdigit():
                options = fields[2:]
                if any(o.startswith(("--control", "--fonts")) for o in options):
                    sock.sendall(b"FAIL option not allowed\n")
                    continue
                if server:
                    server.discard()
                server = ControlledServer(fonts, int(fields[1]), options)
                with lock:
                    servers.add(server)
                port = server.wait_for_port()
                sock.sendall(b"PORT %d\n" % port if port is not None else b"FAIL no port\n")
            elif fields[0] == "STOP":
                if server:
                    server.stop()
                sock.sendall(b"STOPPED\n")
            elif fields[0] == "LOG":
                text = server.output() if server else b""
                sock.sendall(b"LOG %d\n" % len(text) + text)
            else:
                sock.sendall(b"FAIL unknown request\n")
    except OSError:
        pass
    finally:
        if server:
            server.discard()
            with lock:
                servers.discard(server)
        sock.close()


def control(listener, fonts):
    servers, lock = set(), threading.Lock()

    def end(signum, frame):
        with lock:
            for server in list(servers):
                server.stop()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve_control, args=(sock, fonts, servers, lock), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--fonts", default="/usr/share/fonts/X11/misc")
    parser.add_argument("--version", type=int, default=2, choices=[1, 2])
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--alternate", action="append", default=[])
    parser.add_argument("--extra-names", type=int, default=0)
    parser.add_argument("--extra-properties", type=int, default=0)
    parser.add_argument("--control", action="store_true")
    options = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(8)
    out_lock = threading.Lock()

    def log(text):
        with out_lock:
            print(text, flush=True)

    log("PORT %d" % listener.getsockname()[1])
    if options.control:
        return control(listener, options.fonts)
    library = Library(options.fonts, options.extra_names)

    def run(sock):
        try:
            Connection(sock, options, library, log).serve()
        except (EOFError, ConnectionError, OSError):
            pass
        except Exception as problem:  # a fault of the peer itself: say so, keep serving others
            log("FAULT %r" % (problem,))
        finally:
            sock.close()
            log("GONE")

    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        log("CONNECTED")
        threading.Thread(target=run, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
