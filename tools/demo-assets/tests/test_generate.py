"""The generated asset set read back the way the client reads each format."""

import json
import lzma
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import generate_demo_assets  # noqa: E402

DESCRIPTION = os.path.join(os.path.dirname(HERE), "appearances.json")
SIZE = 32


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- legacy readers ---------------------------------------------------------

# Flag bits after the 760 remapping (attribute 23 is the floor change there).
FLAG_OF_ATTR = {0: "ground", 2: "bottom", 4: "container", 5: "stackable", 12: "unpass", 13: "unmove", 14: "unsight",
                16: "take", 23: "floorchange", 28: "minimap", 30: "fullground"}
PAYLOAD = {0: 2, 8: 2, 9: 2, 21: 4, 25: 2, 28: 2, 29: 2, 32: 2}


def read_dat(data):
    signature, items, outfits, effects, missiles = struct.unpack_from("<IHHHH", data)
    pos = 12
    types = {}
    for category, first, last in ((0, 100, items), (1, 1, outfits), (2, 1, effects), (3, 1, missiles)):
        for cid in range(first, last + 1):
            flags, values = set(), {}
            for _ in range(255):
                attr = data[pos]
                pos += 1
                if attr == 255:
                    break
                flags.add(FLAG_OF_ATTR.get(attr, attr))
                if attr in PAYLOAD:
                    values[attr] = struct.unpack_from("<H", data, pos)[0]
                    pos += PAYLOAD[attr]
            width, height = data[pos], data[pos + 1]
            pos += 2
            if width > 1 or height > 1:
                pos += 1
            layers, px, py, pz, phases = data[pos:pos + 5]
            pos += 5
            count = width * height * layers * px * py * pz * phases
            sprites = list(struct.unpack_from("<%dH" % count, data, pos))
            pos += 2 * count
            types[(category, cid)] = dict(flags=flags, values=values, size=(width, height), layers=layers,
                                          patterns=(px, py, pz), phases=phases, sprites=sprites)
    assert pos == len(data), "bytes left after the last record"
    return signature, types


def decode_spr(data, sprite_id):
    count = struct.unpack_from("<H", data, 4)[0]
    assert 1 <= sprite_id <= count
    address = struct.unpack_from("<I", data, 6 + (sprite_id - 1) * 4)[0]
    size = struct.unpack_from("<H", data, address + 3)[0]
    runs = data[address + 5:address + 5 + size]
    pixels = [(0, 0, 0, 0)] * (SIZE * SIZE)
    read_pos, write = 0, 0
    while read_pos + 4 <= len(runs) and write < SIZE * SIZE:
        transparent, colored = struct.unpack_from("<HH", runs, read_pos)
        write += transparent
        read_pos += 4
        for _ in range(colored):
            pixels[write] = tuple(runs[read_pos:read_pos + 3]) + (255,)
            write += 1
            read_pos += 3
    assert read_pos == len(runs)
    return pixels


# ---- protobuf and sheet readers ---------------------------------------------

def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def fields(data):
    """Field number -> list of values (ints, or bytes for length-delimited fields)."""
    out, pos = {}, 0
    while pos < len(data):
        tag, pos = read_varint(data, pos)
        number, wire_type = tag >> 3, tag & 7
        if wire_type == 0:
            value, pos = read_varint(data, pos)
        elif wire_type == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        else:
            raise AssertionError("wire type %d" % wire_type)
        out.setdefault(number, []).append(value)
    return out


def read_sheet(data):
    """Decoded 384 x 384 RGBA rows, top row first."""
    pos = 0
    while data[pos] == 0:
        pos += 1
    pos += 1 + 4
    while data[pos] & 0x80:
        pos += 1
    pos += 1
    props = data[pos]
    dict_size = struct.unpack_from("<I", data, pos + 1)[0]
    pos += 1 + 4 + 8
    lc, lp, pb = props % 9, (props // 9) % 5, props // 45
    decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    bitmap = decoder.decompress(data[pos:])
    assert decoder.eof, "the stream has no end"
    assert len(bitmap) <= 589946
    offset = struct.unpack_from("<I", bitmap, 10)[0]
    assert offset <= 122
    rows = []
    for y in range(384):
        row = bitmap[offset + y * 1536:offset + (y + 1) * 1536]
        pixels = []
        for x in range(384):
            b, g, r, a = row[x * 4:x * 4 + 4]
            pixels.append((0, 0, 0, 0) if (r, g, b) == (255, 0, 255) else (r, g, b, a))
        rows.append(pixels)
    rows.reverse()
    return rows


def cut(rows, k):
    top, left = (k // 12) * SIZE, (k % 12) * SIZE
    return [rows[top + y][left + x] for y in range(SIZE) for x in range(SIZE)]


class GeneratedAssets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        generate_demo_assets.generate(DESCRIPTION, cls.tmp.name)
        with open(DESCRIPTION, encoding="utf-8") as f:
            cls.desc = json.load(f)
        cls.legacy = os.path.join(cls.tmp.name, "760")
        cls.modern = os.path.join(cls.tmp.name, "1523")
        cls.signature, cls.types = read_dat(read(os.path.join(cls.legacy, "Quelra.dat")))
        cls.spr = read(os.path.join(cls.legacy, "Quelra.spr"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def item(self, name):
        return next(i for i in self.desc["items"] if i["name"] == name)

    def test_legacy_items_have_their_flags_and_flat_colours(self):
        expected_flags = {
            "ground": {"ground", "fullground", "minimap"},
            "water": {"ground", "fullground", "unpass", "minimap"},
            "wall": {"bottom", "unpass", "unmove", "unsight", "minimap"},
            "stairs": {"bottom", "unmove", "floorchange"},
            "blocking": {"unpass", "unmove"},
            "stackable": {"stackable", "take"},
            "container": {"container", "take"},
            "item": {"take"},
        }
        for item in self.desc["items"]:
            with self.subTest(item=item["name"]):
                t = self.types[(0, item["id"])]
                self.assertEqual(t["flags"], expected_flags[item["kind"]])
                self.assertEqual((t["size"], t["patterns"], t["phases"]), ((1, 1), (1, 1, 1), 1))
                if item["kind"] in ("ground", "water"):
                    self.assertEqual(t["values"][0], item["speed"])
                pixels = decode_spr(self.spr, t["sprites"][0])
                self.assertEqual(pixels[16 * SIZE + 16], tuple(item["color"]) + (255,))
                corner_transparent = item["kind"] in ("blocking", "stackable", "container", "item")
                self.assertEqual(pixels[0][3] == 0, corner_transparent)

    def test_legacy_outfits_face_their_direction_and_walk(self):
        for outfit in self.desc["outfits"]:
            with self.subTest(outfit=outfit["name"]):
                t = self.types[(1, outfit["id"])]
                self.assertEqual((t["patterns"], t["phases"], len(t["sprites"])), ((4, 1, 1), 3, 12))
                body = tuple(outfit["color"]) + (255,)
                frames = [[decode_spr(self.spr, t["sprites"][phase * 4 + d]) for d in range(4)] for phase in range(3)]
                for phase in frames:
                    for pixels in phase:
                        self.assertEqual(pixels[16 * SIZE + 16], body)
                        self.assertEqual(pixels[0], (0, 0, 0, 0))
                self.assertEqual(len({tuple(p) for p in frames[0]}), 4, "each direction looks different")
                self.assertEqual(len({tuple(f[2]) for f in frames}), 3, "each walking frame looks different")
        effect = self.types[(2, 1)]
        self.assertEqual(effect["phases"], 3)

    def test_protobuf_appearances_match_the_legacy_pictures(self):
        catalog = json.loads(read(os.path.join(self.modern, "catalog-content.json")))
        by_type = {}
        for entry in catalog:
            by_type.setdefault(entry["type"], []).append(entry)
        (sheet,) = by_type["sprite"]
        self.assertEqual((sheet["firstspriteid"], sheet["spritetype"]), (1, 0))
        self.assertLess(sheet["lastspriteid"], sheet["firstspriteid"] + 144)
        rows = read_sheet(read(os.path.join(self.modern, sheet["file"])))
        self.assertTrue(read(os.path.join(self.modern, "assets.json.sha256")))

        root = fields(read(os.path.join(self.modern, by_type["appearances"][0]["file"])))
        categories = {1: 0, 2: 1, 3: 2}
        seen = 0
        for number, category in categories.items():
            for raw in root.get(number, []):
                a = fields(raw)
                cid = a[1][0]
                legacy = self.types[(category, cid)]
                sprites = []
                phases = 0
                for group_raw in a[2]:
                    group = fields(group_raw)
                    info = fields(group[3][0])
                    animation = fields(info[6][0]) if 6 in info else {}
                    group_phases = max(1, len(animation.get(6, [])))
                    pattern = info[1][0] * info[2][0] * info[3][0] * info[4][0]
                    self.assertEqual(len(info[5]), pattern * group_phases)
                    sprites += info[5]
                    phases += group_phases
                self.assertEqual(phases, legacy["phases"], (category, cid))
                self.assertEqual(sprites, legacy["sprites"])
                for sprite_id in sprites:
                    self.assertEqual(cut(rows, sprite_id - 1), decode_spr(self.spr, sprite_id))
                seen += 1
        self.assertEqual(seen, len(self.desc["items"]) + len(self.desc["outfits"]) + len(self.desc["effects"]))

        grass = next(fields(o) for o in root[1] if fields(o)[1][0] == self.item("grass")["id"])
        flags = fields(grass[3][0])
        self.assertEqual(fields(flags[1][0])[1][0], self.item("grass")["speed"])  # bank waypoints
        wall = next(fields(o) for o in root[1] if fields(o)[1][0] == self.item("stone wall")["id"])
        self.assertEqual(set(fields(wall[3][0])), {3, 13, 14, 15, 30})
        backpack = next(fields(o) for o in root[1] if fields(o)[1][0] == self.item("backpack")["id"])
        self.assertEqual(set(fields(backpack[3][0])), {5, 18})  # container, take

        races = [fields(m) for m in fields(read(os.path.join(self.modern, "staticdata.dat")))[1]]
        self.assertEqual([r[2][0] for r in races], [b"Wanderer", b"Guide"])

    def test_generation_is_reproducible(self):
        with tempfile.TemporaryDirectory() as other:
            generate_demo_assets.generate(DESCRIPTION, other)
            for folder in ("760", "1523"):
                for name in os.listdir(os.path.join(self.tmp.name, folder)):
                    self.assertEqual(read(os.path.join(other, folder, name)),
                                     read(os.path.join(self.tmp.name, folder, name)), name)


if __name__ == "__main__":
    unittest.main()
