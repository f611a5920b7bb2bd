#!/usr/bin/env python3
"""Writes the demo world's asset set from its short description, in both forms
the client reads:

  <out>/760/Quelra.dat, Quelra.spr          legacy appearance and sprite files
  <out>/1523/catalog-content.json           catalogue of the protobuf set, with
             appearances.dat, staticdata.dat, sheet-<first>.lzma and assets.json.sha256

Every picture is drawn here from flat colours; standard library only."""

import argparse
import hashlib
import json
import lzma
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 32
SHEET = 384
SIGNATURE = 0x44454D4F
LEGACY_VERSION = 760

# Legacy attribute numbers as a 760 file writes them.
ATTR_GROUND, ATTR_ON_BOTTOM, ATTR_CONTAINER, ATTR_STACKABLE = 0, 2, 4, 5
ATTR_NOT_WALKABLE, ATTR_NOT_MOVEABLE, ATTR_BLOCK_PROJECTILE, ATTR_PICKUPABLE = 12, 13, 14, 16
ATTR_FLOOR_CHANGE_760, ATTR_MINIMAP, ATTR_FULL_GROUND, ATTR_END = 23, 28, 30, 255

# Frame groups of the protobuf set.
OUTFIT_IDLE, OUTFIT_MOVING, OBJECT_INITIAL = 0, 1, 2
LOOP_INFINITE, LOOP_COUNTED = 0, 1
WALK_FRAMES = 2
EFFECT_PHASES = 3


# ---- pictures -------------------------------------------------------------

class Picture:
    """A SIZE x SIZE RGBA picture, transparent until painted."""

    def __init__(self):
        self.px = [(0, 0, 0, 0)] * (SIZE * SIZE)

    def rect(self, x0, y0, x1, y1, color):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px[y * SIZE + x] = tuple(color) + (255,)

    def disc(self, radius, color):
        c = (SIZE - 1) / 2
        for y in range(SIZE):
            for x in range(SIZE):
                if (x - c) ** 2 + (y - c) ** 2 <= radius * radius:
                    self.px[y * SIZE + x] = tuple(color) + (255,)


def darker(color, factor=0.5):
    return tuple(int(v * factor) for v in color)


def item_picture(item):
    p = Picture()
    color = item["color"]
    if item["kind"] in ("ground", "water", "wall"):
        p.rect(0, 0, SIZE - 1, SIZE - 1, color)
    elif item["kind"] == "stairs":
        p.rect(0, 0, SIZE - 1, SIZE - 1, color)
        for row in (7, 23):  # step edges, clear of the middle
            p.rect(0, row, SIZE - 1, row, darker(color))
    else:
        p.rect(8, 8, 23, 23, color)
    return p


# The face mark of each direction (north, east, south, west): x0, y0, x1, y1.
FACE = [(14, 4, 17, 7), (20, 12, 23, 15), (14, 22, 17, 25), (8, 12, 11, 15)]
# The legs of each walking frame: rows reached by the left and the right leg.
LEGS = [(31, 31), (31, 29), (29, 31)]


def outfit_picture(color, direction, frame):
    p = Picture()
    p.rect(8, 4, 23, 27, color)
    p.rect(*FACE[direction], darker(color))
    left, right = LEGS[frame]
    p.rect(10, 28, 13, left, darker(color))
    p.rect(18, 28, 21, right, darker(color))
    return p


def effect_picture(color, phase):
    p = Picture()
    p.disc(4 + 4 * phase, color)
    return p


def minimap_color(color):
    r, g, b = (min(5, round(v / 51)) for v in color)
    return r * 36 + g * 6 + b


# ---- the asset set in the abstract ----------------------------------------

class Assets:
    """Sprites by id (from 1) and, per appearance, the sprite ids in file order."""

    def __init__(self, desc):
        self.desc = desc
        self.sprites = []
        self.items = []
        for item in sorted(desc["items"], key=lambda i: i["id"]):
            self.items.append((item, [self._add(item_picture(item))]))
        # Outfits: frame 0 standing, then the walking frames; the direction is the x pattern.
        self.outfits = []
        for outfit in sorted(desc["outfits"], key=lambda o: o["id"]):
            frames = [[self._add(outfit_picture(outfit["color"], d, f)) for d in range(4)]
                      for f in range(1 + WALK_FRAMES)]
            self.outfits.append((outfit, frames))
        self.effects = []
        for effect in sorted(desc["effects"], key=lambda e: e["id"]):
            self.effects.append((effect, [self._add(effect_picture(effect["color"], ph))
                                          for ph in range(EFFECT_PHASES)]))
        for kind, entries in (("items", desc["items"]), ("outfits", desc["outfits"]), ("effects", desc["effects"])):
            ids = [e["id"] for e in entries]
            first = 100 if kind == "items" else 1
            if sorted(ids) != list(range(first, first + len(ids))):
                raise ValueError("%s ids must run from %d without gaps" % (kind, first))

    def _add(self, picture):
        self.sprites.append(picture)
        return len(self.sprites)


# ---- legacy files ---------------------------------------------------------

def legacy_attributes(item):
    kind = item["kind"]
    out = bytearray()
    if kind in ("ground", "water"):
        out += struct.pack("<BH", ATTR_GROUND, item["speed"])
        out += bytes([ATTR_FULL_GROUND])
        if kind == "water":
            out += bytes([ATTR_NOT_WALKABLE])
    elif kind == "wall":
        out += bytes([ATTR_ON_BOTTOM, ATTR_NOT_WALKABLE, ATTR_NOT_MOVEABLE, ATTR_BLOCK_PROJECTILE])
    elif kind == "stairs":
        out += bytes([ATTR_ON_BOTTOM, ATTR_NOT_MOVEABLE, ATTR_FLOOR_CHANGE_760])
    elif kind == "blocking":
        out += bytes([ATTR_NOT_WALKABLE, ATTR_NOT_MOVEABLE])
    elif kind == "stackable":
        out += bytes([ATTR_STACKABLE, ATTR_PICKUPABLE])
    elif kind == "container":
        out += bytes([ATTR_CONTAINER, ATTR_PICKUPABLE])
    elif kind == "item":
        out += bytes([ATTR_PICKUPABLE])
    if kind in ("ground", "water", "wall"):
        out += struct.pack("<BH", ATTR_MINIMAP, minimap_color(item["color"]))
    return bytes(out + bytes([ATTR_END]))


def legacy_group(pattern_x, phases, sprite_ids):
    # width, height, layers, pattern x, y, z, phases, then u16 sprite ids
    return struct.pack("<7B", 1, 1, 1, pattern_x, 1, 1, phases) + struct.pack("<%dH" % len(sprite_ids), *sprite_ids)


def build_dat(assets):
    out = bytearray(struct.pack("<IHHHH", SIGNATURE, 99 + len(assets.items), len(assets.outfits),
                                len(assets.effects), 0))
    for item, sprites in assets.items:
        out += legacy_attributes(item) + legacy_group(1, 1, sprites)
    for _, frames in assets.outfits:
        out += bytes([ATTR_END]) + legacy_group(4, len(frames), [s for frame in frames for s in frame])
    for _, phases in assets.effects:
        out += bytes([ATTR_END]) + legacy_group(1, len(phases), phases)
    return bytes(out)


def encode_runs(picture):
    """Runs of transparent, then coloured RGB pixels; trailing transparency is implied."""
    out = bytearray()
    px = picture.px
    i = 0
    while i < len(px):
        start = i
        while i < len(px) and px[i][3] == 0:
            i += 1
        transparent = i - start
        start = i
        while i < len(px) and px[i][3] != 0:
            i += 1
        if i == start:
            break
        out += struct.pack("<HH", transparent, i - start)
        for r, g, b, _ in px[start:i]:
            out += bytes((r, g, b))
    return bytes(out)


def build_spr(assets):
    count = len(assets.sprites)
    header = struct.pack("<IH", SIGNATURE, count)
    table = bytearray()
    records = bytearray()
    base = len(header) + 4 * count
    for picture in assets.sprites:
        runs = encode_runs(picture)
        table += struct.pack("<I", base + len(records))
        records += b"\xff\x00\xff" + struct.pack("<H", len(runs)) + runs
    return header + bytes(table) + bytes(records)


# ---- protobuf -------------------------------------------------------------

def varint(value):
    if value < 0:
        value += 1 << 64
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return varint(number << 3 | 2) + varint(len(data)) + data


def sprite_info(pattern_x, layers, sprite_ids, animation=None, opaque=False):
    out = field_varint(1, pattern_x) + field_varint(2, 1) + field_varint(3, 1) + field_varint(4, layers)
    for sprite_id in sprite_ids:
        out += field_varint(5, sprite_id)
    if animation is not None:
        out += field_bytes(6, animation)
    if opaque:
        out += field_varint(8, 1)
    return out


def animation(phases, duration, loop_type, loop_count=0):
    out = field_varint(1, 0) + field_varint(2, 0) + field_varint(3, 0) + field_varint(4, loop_type)
    out += field_varint(5, loop_count)
    for _ in range(phases):
        out += field_bytes(6, field_varint(1, duration) + field_varint(2, duration))
    return out


def frame_group(fixed, group_id, info):
    return field_varint(1, fixed) + field_varint(2, group_id) + field_bytes(3, info)


def item_flags(item):
    kind = item["kind"]
    out = b""
    if kind in ("ground", "water"):
        out += field_bytes(1, field_varint(1, item["speed"])) + field_varint(32, 1)
    if kind in ("wall", "stairs"):
        out += field_varint(3, 1)
    if kind in ("wall", "blocking", "water"):
        out += field_varint(13, 1)
    if kind in ("wall", "stairs", "blocking"):
        out += field_varint(14, 1)
    if kind == "wall":
        out += field_varint(15, 1)
    if kind == "stackable":
        out += field_varint(6, 1) + field_varint(18, 1)
    if kind == "container":
        out += field_varint(5, 1) + field_varint(18, 1)
    if kind == "item":
        out += field_varint(18, 1)
    if kind in ("ground", "water", "wall"):
        out += field_bytes(30, field_varint(1, minimap_color(item["color"])))
    return out


def appearance(appearance_id, name, groups, flags=b""):
    out = field_varint(1, appearance_id)
    for group in groups:
        out += field_bytes(2, group)
    out += field_bytes(3, flags) + field_bytes(4, name)
    return out


def build_appearances(assets):
    out = b""
    for item, sprites in assets.items:
        opaque = item["kind"] in ("ground", "water", "wall", "stairs")
        group = frame_group(OBJECT_INITIAL, 0, sprite_info(1, 1, sprites, opaque=opaque))
        out += field_bytes(1, appearance(item["id"], item["name"], [group], item_flags(item)))
    for outfit, frames in assets.outfits:
        idle = frame_group(OUTFIT_IDLE, 0, sprite_info(4, 1, frames[0]))
        walking = [s for frame in frames[1:] for s in frame]
        moving = frame_group(OUTFIT_MOVING, 1, sprite_info(4, 1, walking, animation(WALK_FRAMES, 150, LOOP_INFINITE)))
        out += field_bytes(2, appearance(outfit["id"], outfit["name"], [idle, moving]))
    for effect, phases in assets.effects:
        info = sprite_info(1, 1, phases, animation(len(phases), 100, LOOP_COUNTED, 1))
        out += field_bytes(3, appearance(effect["id"], effect["name"], [frame_group(OBJECT_INITIAL, 0, info)]))
    return out


def build_staticdata(desc):
    out = b""
    for race, outfit in enumerate(o for o in desc["outfits"] if o["name"] != "hero"):
        look = field_varint(1, outfit["id"]) + field_bytes(2, b"") + field_varint(3, 0) + field_varint(4, 0)
        creature = field_varint(1, race + 1) + field_bytes(2, outfit["name"].capitalize()) + field_bytes(3, look)
        out += field_bytes(1, creature)
    return out


# ---- sprite sheets --------------------------------------------------------

def sheet_bitmap(pictures):
    """A 384 x 384 BGRA bitmap, bottom row first, holding up to 144 pictures left to right, top down."""
    per_row = SHEET // SIZE
    rows = [bytearray(SHEET * 4) for _ in range(SHEET)]
    for k, picture in enumerate(pictures):
        top, left = (k // per_row) * SIZE, (k % per_row) * SIZE
        for y in range(SIZE):
            row = rows[top + y]
            for x in range(SIZE):
                r, g, b, a = picture.px[y * SIZE + x]
                row[(left + x) * 4:(left + x) * 4 + 4] = bytes((b, g, r, a))
    pixels = b"".join(bytes(row) for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, SHEET, SHEET, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def sheet_file(pictures):
    compressed = lzma.compress(sheet_bitmap(pictures), format=lzma.FORMAT_ALONE,
                               filters=[{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": 1 << 20}])
    # zero padding ended by a non-zero byte, four bytes, a variable-length size, then the .lzma header and data
    return b"\x00\x00\x00\x01" + b"\x00\x00\x00\x00" + varint(len(compressed)) + compressed


# ---- output ---------------------------------------------------------------

def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


def generate(description, out):
    with open(description, encoding="utf-8") as f:
        desc = json.load(f)
    if desc.get("sprite-size", SIZE) != SIZE:
        raise ValueError("only %d-pixel sprites are drawn" % SIZE)
    assets = Assets(desc)
    per_sheet = (SHEET // SIZE) ** 2

    legacy = os.path.join(out, str(LEGACY_VERSION))
    write_file(os.path.join(legacy, "Quelra.dat"), build_dat(assets))
    write_file(os.path.join(legacy, "Quelra.spr"), build_spr(assets))

    modern = os.path.join(out, "1523")
    catalog = [{"type": "appearances", "file": "appearances.dat"},
               {"type": "staticdata", "file": "staticdata.dat"}]
    for first in range(1, len(assets.sprites) + 1, per_sheet):
        pictures = assets.sprites[first - 1:first - 1 + per_sheet]
        name = "sheet-%d.lzma" % first
        write_file(os.path.join(modern, name), sheet_file(pictures))
        catalog.append({"type": "sprite", "file": name, "spritetype": 0, "firstspriteid": first,
                        "lastspriteid": first + len(pictures) - 1})
    appearances = build_appearances(assets)
    write_file(os.path.join(modern, "appearances.dat"), appearances)
    write_file(os.path.join(modern, "staticdata.dat"), build_staticdata(desc))
    catalog_text = (json.dumps(catalog, indent=1) + "\n").encode("utf-8")
    write_file(os.path.join(modern, "catalog-content.json"), catalog_text)
    write_file(os.path.join(modern, "assets.json.sha256"),
                     hashlib.sha256(catalog_text + appearances).hexdigest().encode("ascii"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--description", default=os.path.join(HERE, "appearances.json"))
    parser.add_argument("--out", required=True, help="folder that receives the 760 and 1523 asset folders")
    args = parser.parse_args(argv)
    generate(args.description, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
