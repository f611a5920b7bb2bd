"""The demo world: item types from the shared appearance description, the map
on floors 6 to 8, its creatures, and the view rules the client applies to it."""

import json
import os

DEFAULT_APPEARANCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo-assets", "appearances.json")

# Directions as the client numbers them, with their steps.
NORTH, EAST, SOUTH, WEST, NORTHEAST, SOUTHEAST, SOUTHWEST, NORTHWEST = range(8)
STEPS = {
    NORTH: (0, -1), EAST: (1, 0), SOUTH: (0, 1), WEST: (-1, 0),
    NORTHEAST: (1, -1), SOUTHEAST: (1, 1), SOUTHWEST: (-1, 1), NORTHWEST: (-1, -1),
}
DIRECTION_NAMES = ["north", "east", "south", "west", "northeast", "southeast", "southwest", "northwest"]

# Stack priorities of the client: things of a lower priority lie below.
PRIORITY = {"ground": 0, "water": 0, "wall": 2, "stairs": 2, "blocking": 5, "stackable": 5, "container": 5, "item": 5}

# Equipment slots as the client numbers them.
SLOT_HEAD, SLOT_NECKLACE, SLOT_BACK, SLOT_ARMOR, SLOT_RIGHT, SLOT_LEFT, SLOT_LEGS, SLOT_FEET, SLOT_RING, SLOT_AMMO = \
    range(1, 11)
SLOTS = range(SLOT_HEAD, SLOT_AMMO + 1)

# Step durations: the player's diagonal steps take this many straight ones, and every step is
# rounded up to the server beat, as the client's walking formula does.
DIAGONAL_FACTOR = 3
SERVER_BEAT = 50
DEFAULT_GROUND_SPEED = 150


class ItemType:
    def __init__(self, entry):
        self.id = entry["id"]
        self.name = entry["name"]
        self.article = entry.get("article", "")
        self.kind = entry["kind"]
        self.color = tuple(entry["color"])
        self.speed = entry.get("speed", 0)
        self.capacity = entry.get("capacity", 0)
        self.priority = PRIORITY[self.kind]

    @property
    def walkable(self):
        return self.kind not in ("water", "wall", "blocking")

    @property
    def stackable(self):
        return self.kind == "stackable"

    @property
    def container(self):
        return self.kind == "container"

    @property
    def pickupable(self):
        return self.kind in ("stackable", "container", "item")

    def describe(self, count=1):
        if self.stackable and count > 1:
            return "%d %ss" % (count, self.name)
        return (self.article + " " + self.name).strip()


class Appearances:
    """Item, outfit and effect ids by name, read from the shared description."""

    def __init__(self, path=DEFAULT_APPEARANCES):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.items = {e["id"]: ItemType(e) for e in data["items"]}
        self.item_ids = {t.name: t.id for t in self.items.values()}
        self.outfits = {e["name"]: e["id"] for e in data["outfits"]}
        self.effects = {e["name"]: e["id"] for e in data["effects"]}

    def item(self, name):
        return self.items[self.item_ids[name]]


class Item:
    def __init__(self, item_type, count=1, contents=None):
        self.type = item_type
        self.count = count
        # A container's items, the first shown first.
        self.contents = list(contents or []) if item_type.container else None

    def holds(self, other):
        """Whether `other` is this item or lies somewhere inside it."""
        if other is self:
            return True
        return any(inner.holds(other) for inner in self.contents or [])


class Creature:
    def __init__(self, cid, name, kind, outfit, pos, direction=SOUTH, speed=220):
        self.id = cid
        self.name = name
        self.kind = kind  # "player", "monster" or "npc"
        self.outfit = outfit
        self.pos = pos
        self.direction = direction
        self.speed = speed
        self.health = 100


class Tile:
    def __init__(self):
        self.items = []  # in the client's stack order, bottom first
        self.creature = None

    def add(self, item):
        # A new item goes after the things of its priority, common items before the other common ones.
        index = len(self.items)
        for i, other in enumerate(self.items):
            if (item.type.priority == 5 and other.type.priority >= 5) or other.type.priority > item.type.priority:
                index = i
                break
        self.items.insert(index, item)

    def walkable(self):
        return bool(self.items) and self.items[0].type.kind == "ground" and all(i.type.walkable for i in self.items) \
            and self.creature is None

    def stack(self):
        """Things in stack order: items below creatures, the creature, then common items."""
        below = [i for i in self.items if i.type.priority < 4]
        above = [i for i in self.items if i.type.priority >= 4]
        return below + ([self.creature] if self.creature else []) + above

    def creature_stackpos(self):
        return sum(1 for i in self.items if i.type.priority < 4)

    def thing_at(self, stackpos):
        stack = self.stack()
        return stack[stackpos] if 0 <= stackpos < len(stack) else None

    def ground_speed(self):
        if self.items and self.items[0].type.kind == "ground" and self.items[0].type.speed:
            return self.items[0].type.speed
        return DEFAULT_GROUND_SPEED


PLAYER_ID = 0x10000001
WANDERER_ID = 0x40000001
GUIDE_ID = 0x80000001


class World:
    """A 48 x 48 island at (100, 100) on floors 6, 7 and 8, in water as far as the player can see from its shore."""

    ORIGIN = 100
    SIZE = 48
    SHORE = 10  # squares of water around the island on floor 7
    SPAWN = (112, 112, 7)
    WANDER_ROUTE = [EAST] * 4 + [SOUTH] * 2 + [WEST] * 4 + [NORTH] * 2

    def __init__(self, appearances, player_name="Hero"):
        self.appearances = appearances
        self.tiles = {}
        self.stairs = {}  # position of a staircase -> where it leads
        a = appearances
        lo, hi = self.ORIGIN, self.ORIGIN + self.SIZE - 1

        for x in range(lo - self.SHORE, hi + self.SHORE + 1):
            for y in range(lo - self.SHORE, hi + self.SHORE + 1):
                self._put((x, y, 7), a.item("grass" if lo <= x <= hi and lo <= y <= hi else "water"))

        # A house: stone floor inside walls, a door in the south wall, a roof on the floor above.
        for x in range(115, 123):
            for y in range(103, 110):
                inside = 116 <= x <= 121 and 104 <= y <= 108
                door = (x, y) == (118, 109)
                self._reset((x, y, 7), a.item("stone floor"))
                if not inside and not door:
                    self._put((x, y, 7), a.item("stone wall"))
                self._reset((x, y, 6), a.item("roof"))

        # A wooden platform on floor 6 reached by a staircase.
        for x in range(124, 130):
            for y in range(106, 112):
                self._reset((x, y, 6), a.item("wooden floor"))
        self._stairs((126, 112, 7), "staircase up", (126, 111, 6))
        self._stairs((128, 111, 6), "staircase down", (128, 113, 7))

        # A cellar on floor 8.
        for x in range(104, 113):
            for y in range(100, 109):
                self._reset((x, y, 8), a.item("cave floor"))
        self._stairs((108, 106, 7), "staircase down", (108, 107, 8))
        self._stairs((106, 104, 8), "staircase up", (106, 103, 7))

        self._put((111, 109, 7), a.item("crate"))
        self._put((113, 114, 7), a.item("gold coin"), 37)

        self.creatures = {}
        self.player = self._spawn(Creature(PLAYER_ID, player_name, "player", a.outfits["hero"], self.SPAWN))
        # The player's equipment: a backpack with a few things in it.
        backpack = Item(a.item("backpack"), contents=[Item(a.item("gold coin"), 12), Item(a.item("apple")),
                                                      Item(a.item("rope"))])
        self.inventory = {SLOT_BACK: backpack}
        self.leave(self.player)  # until a game starts
        self.wanderer = self._spawn(Creature(WANDERER_ID, "Wanderer", "monster", a.outfits["wanderer"], (105, 115, 7)))
        self.guide = self._spawn(Creature(GUIDE_ID, "Guide", "npc", a.outfits["guide"], (114, 110, 7)))
        self.wander_step = 0

    def _reset(self, pos, item_type):
        self.tiles[pos] = Tile()
        self._put(pos, item_type)

    def _put(self, pos, item_type, count=1):
        self.tiles.setdefault(pos, Tile()).add(Item(item_type, count))

    def _stairs(self, pos, name, target):
        self._put(pos, self.appearances.item(name))
        self.stairs[pos] = target

    def _spawn(self, creature):
        self.creatures[creature.id] = creature
        self.tiles[creature.pos].creature = creature
        return creature

    def tile(self, pos):
        return self.tiles.get(pos)

    def can_enter(self, pos):
        tile = self.tiles.get(pos)
        return tile is not None and tile.walkable()

    def move(self, creature, pos):
        self.tiles[creature.pos].creature = None
        creature.pos = pos
        self.tiles[pos].creature = creature

    def leave(self, creature):
        """Takes a creature off the map (a player who logged out)."""
        tile = self.tiles.get(creature.pos)
        if tile is not None and tile.creature is creature:
            tile.creature = None

    def enter(self, creature):
        """Puts a creature back on the map where it left, or on the spawn when that square is taken."""
        tile = self.tiles.get(creature.pos)
        if tile is None or (tile.creature is not None and tile.creature is not creature):
            creature.pos = self.SPAWN
            tile = self.tiles[creature.pos]
        tile.creature = creature

    def step_duration(self, creature, pos, diagonal):
        """Milliseconds a step onto `pos` takes for the creature."""
        tile = self.tiles.get(pos)
        ground = tile.ground_speed() if tile else DEFAULT_GROUND_SPEED
        duration = ground * 1000 // max(1, creature.speed)
        duration = -(-duration // SERVER_BEAT) * SERVER_BEAT
        return duration * DIAGONAL_FACTOR if diagonal else duration

    def next_wander_step(self):
        """The wanderer's next position on its route, or None while the way is blocked."""
        direction = self.WANDER_ROUTE[self.wander_step % len(self.WANDER_ROUTE)]
        dx, dy = STEPS[direction]
        x, y, z = self.wanderer.pos
        target = (x + dx, y + dy, z)
        if not self.can_enter(target):
            return None
        self.wander_step += 1
        self.wanderer.direction = direction
        return target


class MapRules:
    """The client's floor and view rules, with the values of its setup file."""

    def __init__(self, viewport=(8, 6), max_z=15, sea_floor=7, underground_floor=8, aware_range=2):
        w, h = viewport
        self.left, self.top, self.right, self.bottom = w, h, w + 1, h + 1
        self.width = self.left + self.right + 1
        self.height = self.top + self.bottom + 1
        self.max_z = max_z
        self.sea_floor = sea_floor
        self.underground_floor = underground_floor
        self.aware_range = aware_range

    def floors(self, z):
        """Floors a description from floor z carries, in wire order."""
        if z > self.sea_floor:
            return list(range(z - self.aware_range, min(z + self.aware_range, self.max_z) + 1))
        return list(range(self.sea_floor, -1, -1))

    def aware_floors(self, z):
        if z > self.sea_floor:
            return z - self.aware_range, min(z + self.aware_range, self.max_z)
        return 0, self.sea_floor

    def is_aware(self, center, pos):
        """Whether a client centred at `center` holds the square at `pos`."""
        cx, cy, cz = center
        x, y, z = pos
        first, last = self.aware_floors(cz)
        if not first <= z <= last:
            return False
        while z < cz:
            if x == 0 or y == 0:
                return False
            x, y, z = x - 1, y - 1, z + 1
        while z > cz:
            if x == 65535 or y == 65535:
                return False
            x, y, z = x + 1, y + 1, z - 1
        return cx - self.left <= x <= cx + self.right and cy - self.top <= y <= cy + self.bottom


def read_setup_map(path):
    """The "map" node of the client's setup file (only the keys the view rules use)."""
    values = {}
    stack = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("//", 1)[0].rstrip()
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            indent = len(line) - len(line.lstrip())
            text = line.strip()
            while stack and stack[-1][0] >= indent:
                stack.pop()
            key, sep, value = text.partition(":")
            key = key.strip()
            if not sep or not value.strip():
                stack.append((indent, key))
                continue
            if [k for _, k in stack] == ["game", "map"]:
                values[key] = value.strip()
    rules = {}
    if "viewport" in values:
        w, h = values["viewport"].split()
        rules["viewport"] = (int(w), int(h))
    for key, name in (("max-z", "max_z"), ("sea-floor", "sea_floor"), ("underground-floor", "underground_floor"),
                      ("aware-underground-floor-range", "aware_range")):
        if key in values:
            rules[name] = int(values[key])
    return rules
