"""Game messages of the served versions: the feature set the client is
expected to have on, the readers of client packets and the writers of server
messages, each field switched by version and feature as the client reads it."""

from wire import Reader, WireError, Writer
from world import DIRECTION_NAMES

# Feature numbers used below.
F_CHECKSUM = 1
F_ACCOUNT_TEXT = 2
F_CHALLENGE = 3
F_FREE_CAP_U32 = 6
F_EXPERIENCE_U64 = 7
F_TOTAL_CAP = 8
F_BASE_STATS = 9
F_REGENERATION = 10
F_MOUNTS = 12
F_TILE_ENVIRONMENT = 13
F_EMBLEM = 14
F_EFFECT_U16_LEGACY = 16
F_OFFLINE_TRAINING = 20
F_CLIENT_PING = 24
F_HEALTH_U32 = 28
F_MOVE_CENTER = 31
F_GAME_ENTRY = 35
F_SPEED_FORMULA = 36
F_CREATURE_TYPE = 41
F_LOOKTYPE_U16 = 42
F_STAMINA = 43
F_ADDONS = 44
F_STATEMENT_IDS = 45
F_SPEAKER_LEVELS = 46
F_CONTAINER_PAGES = 40
F_CREATURE_ICON = 54
F_FIRST_PACKET_SIZE = 61
F_LOGIN_PREAMBLE = 62
F_XTEA = 63
F_CLIENT_VERSION = 64
F_CONTENT_REVISION = 65
F_EXPERIENCE_RATES = 66
F_AUTH_TOKEN = 67
F_SESSION_KEY = 69
F_STORE_INIT = 73
F_STORE_CATEGORY_STATE = 74
F_LEVEL_U16 = 78
F_SOUL = 79
F_SEQUENCED = 90
F_EXTRA_COINS = 92
F_ITEM_SHADERS = 101
F_CREATURE_SHADERS = 102
F_ATTACHED_EFFECTS = 103
F_COUNT_U16 = 104
F_EFFECT_U16 = 105
F_NO_BUG_FLAG = 111
F_CONTAINER_CATEGORIES = 113
F_ITEM_TOOLTIPS = 117
F_OUTFIT_EXTENSIONS = 118
F_ADD_STACKPOS = 124
F_PAPERDOLLS = 128
F_LEVEL_PERCENT_U16 = 131
F_EFFECT_SOURCE = 132

# The feature bits the client's scripts switch on for each served version. The
# server writes and reads every message by these; the client must agree.
FEATURES = {
    760: frozenset({F_XTEA}),
    1523: frozenset({
        F_CHECKSUM, F_ACCOUNT_TEXT, F_CHALLENGE, F_FREE_CAP_U32, F_EXPERIENCE_U64, F_BASE_STATS,
        F_REGENERATION, F_MOUNTS, F_EMBLEM, F_OFFLINE_TRAINING, F_CLIENT_PING, F_HEALTH_U32,
        F_GAME_ENTRY, F_CREATURE_TYPE, F_LOOKTYPE_U16, F_STAMINA, F_ADDONS, F_STATEMENT_IDS,
        F_SPEAKER_LEVELS, F_CREATURE_ICON, F_LOGIN_PREAMBLE, F_XTEA, F_CLIENT_VERSION,
        F_EXPERIENCE_RATES, F_SESSION_KEY, F_LEVEL_U16, F_SOUL, F_SEQUENCED, F_EFFECT_U16,
        F_LEVEL_PERCENT_U16,
    }),
}
VERSIONS = sorted(FEATURES)

# Message modes (the client's numbers) the server uses.
MODE_SAY = 1
MODE_LOGIN = 19
MODE_LOOK = 20


def _modes_740():
    return {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 4, 7: 5, 8: 12, 12: 9, 13: 10, 14: 11, 15: 11, 16: 20, 17: 18,
            18: 19, 19: 23, 20: 22, 28: 21, 43: 17, 44: 16, 45: 25, 46: 24, 47: 6, 48: 7, 49: 8}


def _modes_1055():
    table = {m: m for m in range(10)}
    table[51] = 10
    table.update({m: m + 1 for m in range(10, 19)})
    table[50] = 20
    table.update({m: m + 2 for m in range(19, 43)})
    table.update({m: m - 4 for m in range(52, 57)})
    return table


class Profile:
    """What one client version puts on the wire."""

    def __init__(self, version, features=None):
        if version not in FEATURES:
            raise ValueError("version %d is not served (served: %s)" % (version, VERSIONS))
        self.version = version
        self.features = FEATURES[version] if features is None else frozenset(features)
        if 740 <= version < 840:
            self.modes = _modes_740()
        elif version >= 1055:
            self.modes = _modes_1055()
        else:
            raise ValueError("no message-mode table for version %d" % version)

    def has(self, feature):
        return feature in self.features

    @property
    def newer_framing(self):
        return self.version >= 1405

    @property
    def world_name_line(self):
        return self.version >= 1200

    def mode_byte(self, mode):
        return self.modes[mode]

    def modes_of_byte(self, byte):
        return [m for m, b in self.modes.items() if b == byte]

    @property
    def ping_opcode(self):
        return 0x1D if self.has(F_CLIENT_PING) else 0x1E

    @property
    def pong_opcode(self):
        return 0x1E if self.has(F_CLIENT_PING) else 0x1D


# ---- Client packets -------------------------------------------------------

class LoginRequest:
    """The fields of the login message; the block is decrypted by the caller."""

    def __init__(self):
        self.os = 0
        self.protocol_version = 0
        self.client_version = None
        self.version_text = None
        self.digest = None
        self.content_revision = None
        self.xtea_key = None
        self.account = None
        self.character = None
        self.password = None
        self.token = None
        self.session_key = None
        self.challenge = None
        self.extended = None


def read_login(profile, body, decrypt_block):
    """Reads a login message (opcode included); decrypt_block(bytes) -> bytes."""
    r = Reader(body)
    if r.u8() != 0x0A:
        raise WireError("not a login message")
    req = LoginRequest()
    req.os = r.u16()
    req.protocol_version = r.u16()
    if profile.has(F_CLIENT_VERSION):
        req.client_version = r.u32()
    if profile.version >= 1281:
        req.version_text = r.text()
    if profile.version >= 1334:
        req.digest = r.text()
    if profile.version < 1334 and profile.has(F_CONTENT_REVISION):
        req.content_revision = r.u16()
    if profile.has(F_LOGIN_PREAMBLE):
        r.u8()
    block = r.rest()
    if profile.has(F_XTEA):
        block = decrypt_block(block)
    b = Reader(block)
    if profile.has(F_XTEA):
        if b.u8() != 0:
            raise WireError("RSA block does not start with zero")
        req.xtea_key = (b.u32(), b.u32(), b.u32(), b.u32())
    if b.u8() != 0:
        raise WireError("login block marker is not zero")
    if profile.has(F_SESSION_KEY):
        req.session_key = b.text()
        req.character = b.text()
    else:
        req.account = b.text() if profile.has(F_ACCOUNT_TEXT) else str(b.u32())
        req.character = b.text()
        req.password = b.text()
        if profile.has(F_AUTH_TOKEN):
            req.token = b.text()
    if profile.has(F_CHALLENGE):
        req.challenge = (b.u32(), b.u8())
    # What follows is either an extended-data string or the zero padding.
    rest = b.data[b.pos:]
    if len(rest) >= 2 and any(rest):
        length = rest[0] | rest[1] << 8
        if 0 < length <= len(rest) - 2:
            req.extended = rest[2:2 + length].decode("utf-8", "replace")
    return req


AUTOWALK_CODES = {3: 0, 1: 1, 7: 2, 5: 3, 2: 4, 8: 5, 6: 6, 4: 7}
WALK_OPCODES = {0x65: 0, 0x66: 1, 0x67: 2, 0x68: 3, 0x6A: 4, 0x6B: 5, 0x6C: 6, 0x6D: 7}
TURN_OPCODES = {0x6F: 0, 0x70: 1, 0x71: 2, 0x72: 3}


class Packet:
    """One client packet after its opcode: a kind and its fields."""

    def __init__(self, kind, **fields):
        self.kind = kind
        self.fields = fields

    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None


def _read_talk(profile, r):
    byte = r.u8()
    start = r.pos
    candidates = profile.modes_of_byte(byte) or [None]
    for mode in candidates:
        r.pos = start
        try:
            channel, receiver = 0, ""
            if mode in (6, 7, 8, 13):
                channel = r.u16()
            elif mode in (5, 15, 48):
                receiver = r.text()
            text = r.text()
        except WireError:
            continue
        if r.eof():
            return Packet("talk", mode=mode, byte=byte, channel=channel, receiver=receiver, text=text)
    raise WireError("talk with mode byte %d does not match its fields" % byte)


def read_packet(profile, body):
    """Parses one client packet body; unknown opcodes keep their bytes."""
    r = Reader(body)
    op = r.u8()
    if op in WALK_OPCODES:
        p = Packet("walk", direction=WALK_OPCODES[op])
    elif op in TURN_OPCODES:
        p = Packet("turn", direction=TURN_OPCODES[op])
    elif op == 0x0F:
        p = Packet("enter-game")
    elif op == 0x14:
        p = Packet("logout")
    elif op == 0x1D:
        p = Packet("ping")
    elif op == 0x1E:
        p = Packet("pong")
    elif op == 0x32:
        p = Packet("extended-opcode", opcode=r.u8(), data=r.string())
    elif op == 0x33:
        p = Packet("aware-range", width=r.u8(), height=r.u8())
    elif op == 0x38:
        p = Packet("typing", typing=r.u8())
    elif op == 0x64:
        count = r.u8()
        p = Packet("autowalk", directions=[AUTOWALK_CODES.get(r.u8()) for _ in range(count)])
    elif op == 0x69:
        p = Packet("stop")
    elif op == 0x78:
        p = Packet("move", source=r.position(), thing=r.u16(), stackpos=r.u8(), target=r.position(),
                   count=r.u16() if profile.has(F_COUNT_U16) else r.u8())
    elif op == 0x82:
        p = Packet("use", pos=r.position(), thing=r.u16(), stackpos=r.u8(), index=r.u8())
    elif op == 0x87:
        p = Packet("close-container", container=r.u8())
    elif op == 0x8C:
        p = Packet("look", pos=r.position(), thing=r.u16(), stackpos=r.u8())
    elif op == 0x8D:
        p = Packet("look-creature", creature=r.u32())
    elif op == 0x96:
        p = _read_talk(profile, r)
    elif op == 0xA0:
        # fight, chase and safe-fight bytes (the PvP byte is not in the served feature sets)
        p = Packet("fight-modes", values=list(r.rest()))
    else:
        return Packet("unknown", opcode=op, data=r.rest())
    if not r.eof():
        raise WireError("%d bytes left after a %s packet" % (r.remaining(), p.kind))
    return p


def describe_packet(p):
    """The log line of one client packet: its kind and key=value fields."""
    f = p.fields
    if p.kind in ("walk", "turn"):
        return "%s dir=%s" % (p.kind, DIRECTION_NAMES[p.direction])
    if p.kind == "talk":
        return 'talk mode=%d channel=%d text="%s" byte=%d' % (-1 if p.mode is None else p.mode, p.channel,
                                                            p.text.replace('"', "'"), p.byte)
    if p.kind == "look":
        return "look pos=%d,%d,%d id=%d stackpos=%d" % (p.pos + (p.thing, p.stackpos))
    if p.kind == "look-creature":
        return "look-creature id=%d" % p.creature
    if p.kind == "use":
        return "use pos=%d,%d,%d id=%d stackpos=%d index=%d" % (p.pos + (p.thing, p.stackpos, p.index))
    if p.kind == "move":
        return "move from=%d,%d,%d id=%d stackpos=%d to=%d,%d,%d count=%d" % (
            p.source + (p.thing, p.stackpos) + p.target + (p.count,))
    if p.kind == "close-container":
        return "close-container id=%d" % p.container
    if p.kind == "autowalk":
        return "autowalk steps=%s" % ",".join("?" if d is None else DIRECTION_NAMES[d] for d in p.directions)
    if p.kind == "unknown":
        return "unknown opcode=0x%02X bytes=%d" % (p.opcode, len(p.data))
    if p.kind == "fight-modes":
        return "fight-modes values=%s" % ",".join(str(v) for v in p.values)
    if p.kind == "extended-opcode":
        return "extended-opcode opcode=%d bytes=%d" % (p.opcode, len(p.data))
    parts = [p.kind] + ["%s=%s" % (k, v) for k, v in sorted(f.items())]
    return " ".join(parts)


# ---- Server messages ------------------------------------------------------

CREATURE_TYPES = {"player": 0, "monster": 1, "npc": 2}


class MessageWriter:
    """Writes server messages of one profile into a Writer."""

    def __init__(self, profile, rules, world):
        self.p = profile
        self.rules = rules
        self.world = world
        self.known = set()  # creature ids the client has been told about

    # Records shared by many messages.

    def outfit(self, w, creature):
        p = self.p
        looktype = creature.outfit
        w.u16(looktype) if p.has(F_LOOKTYPE_U16) else w.u8(looktype)
        if looktype:
            w.u8(0).u8(0).u8(0).u8(0)
            if p.has(F_ADDONS):
                w.u8(0)
        else:
            w.u16(0)
        if p.has(F_MOUNTS):
            w.u16(0)
        if p.has(F_OUTFIT_EXTENSIONS):
            w.u16(0).u16(0).u16(0).string("")

    def creature(self, w, c):
        p = self.p
        known = c.id in self.known
        ctype = CREATURE_TYPES[c.kind]
        if known:
            w.u16(0x62).u32(c.id)
        else:
            self.known.add(c.id)
            w.u16(0x61).u32(0).u32(c.id)
            if p.version >= 910:
                w.u8(ctype)
            w.string(c.name)
        w.u8(c.health).u8(c.direction)
        self.outfit(w, c)
        w.u8(0).u8(215)  # light: none
        w.u16(c.speed)
        if p.version >= 1281:
            w.u8(0)  # icons
        w.u8(0).u8(0)  # skull, shield
        if not known and p.has(F_EMBLEM):
            w.u8(0)
        if p.has(F_CREATURE_TYPE):
            w.u8(ctype)
            if p.version >= 1281 and ctype == 0:
                w.u8(0)  # vocation
        if p.has(F_CREATURE_ICON):
            w.u8(0)
        if p.has(F_CREATURE_TYPE):
            w.u8(255)  # no square mark
            if p.version < 1281:
                w.u16(0)
        if p.version >= 1281:
            w.u8(0)
        if p.version >= 854:
            w.u8(1)  # not passable
        if p.has(F_PAPERDOLLS):
            w.u8(0)
        if p.has(F_CREATURE_SHADERS):
            w.string("")
        if p.has(F_ATTACHED_EFFECTS):
            w.u8(0)

    def creature_turn(self, w, c):
        w.u16(0x63).u32(c.id).u8(c.direction)
        if self.p.version >= 953:
            w.u8(1)

    def item(self, w, item):
        p = self.p
        w.u16(item.type.id)
        if p.version <= 1280 and p.has(F_CREATURE_TYPE):
            w.u8(0)
        if item.type.stackable:
            w.u16(item.count) if p.has(F_COUNT_U16) else w.u8(item.count)
        if p.has(F_ITEM_SHADERS):
            w.string("")
        if p.has(F_ITEM_TOOLTIPS):
            w.string("")

    def thing(self, w, thing):
        if hasattr(thing, "type"):
            self.item(w, thing)
        else:
            self.creature(w, thing)

    def tile(self, w, tile):
        if self.p.has(F_TILE_ENVIRONMENT):
            w.u16(0)
        for thing in tile.stack()[:256]:
            self.thing(w, thing)

    # Areas: squares column by column, floors as the client expects them.

    def floor(self, w, x, y, z, width, height, offset, skip):
        for nx in range(width):
            for ny in range(height):
                tile = self.world.tile((x + offset + nx, y + offset + ny, z))
                if tile is not None and (tile.items or tile.creature):
                    if skip >= 0:
                        w.u8(skip).u8(0xFF)
                    skip = 0
                    self.tile(w, tile)
                elif skip == 0xFE:
                    w.u8(0xFF).u8(0xFF)
                    skip = -1
                else:
                    skip += 1
        return skip

    def area(self, w, x, y, z, width, height):
        skip = -1
        for nz in self.rules.floors(z):
            skip = self.floor(w, x, y, nz, width, height, z - nz, skip)
        self._end_skip(w, skip)

    def floors(self, w, x, y, floors, width, height, offset_of):
        skip = -1
        for nz in floors:
            skip = self.floor(w, x, y, nz, width, height, offset_of(nz), skip)
        self._end_skip(w, skip)

    @staticmethod
    def _end_skip(w, skip):
        if skip >= 0:
            w.u8(skip).u8(0xFF)

    # Messages.

    def login(self, w, player_id, beat=50):
        p = self.p
        w.u8(0x17 if p.has(F_GAME_ENTRY) else 0x0A)
        w.u32(player_id).u16(beat)
        if p.has(F_SPEED_FORMULA):
            w.double(857.36, 3).double(261.29, 3).double(-4795.01, 3)
        if not p.has(F_NO_BUG_FLAG):
            w.u8(0)
        if p.version >= 1054:
            w.u8(0)
        if p.version >= 1058:
            w.u8(0)
        if p.has(F_STORE_INIT):
            w.string("").u16(0)
        if p.version >= 1281:
            w.u8(0)  # no exiva options
            if p.has(F_EXTRA_COINS):
                w.u8(0)

    def challenge(self, w, timestamp, random):
        w.u8(0x1F).u32(timestamp).u8(random)
        if self.p.version >= 1405:
            w.u8(0)

    def login_error(self, w, text):
        w.u8(0x14).string(text)
        if self.p.version >= 1523:
            w.u8(0)

    def map_description(self, w, center):
        x, y, z = center
        r = self.rules
        w.u8(0x64).position(center)
        self.area(w, x - r.left, y - r.top, z, r.width, r.height)

    def _map_position(self, w, center):
        if self.p.has(F_MOVE_CENTER):
            w.position(center)

    def step(self, w, center, direction):
        """A one-square strip as the view moves; returns the new centre."""
        x, y, z = center
        r = self.rules
        if direction == 0:
            w.u8(0x65)
            self._map_position(w, center)
            self.area(w, x - r.left, y - 1 - r.top, z, r.width, 1)
            return (x, y - 1, z)
        if direction == 1:
            w.u8(0x66)
            self._map_position(w, center)
            self.area(w, x + 1 + r.right, y - r.top, z, 1, r.height)
            return (x + 1, y, z)
        if direction == 2:
            w.u8(0x67)
            self._map_position(w, center)
            self.area(w, x - r.left, y + 1 + r.bottom, z, r.width, 1)
            return (x, y + 1, z)
        w.u8(0x68)
        self._map_position(w, center)
        self.area(w, x - 1 - r.left, y - r.top, z, 1, r.height)
        return (x - 1, y, z)

    def floor_change_up(self, w, center):
        x, y, z = center
        r = self.rules
        n = z - 1
        w.u8(0xBE)
        self._map_position(w, center)
        if n == r.sea_floor:
            floors = list(range(r.sea_floor - r.aware_range, -1, -1))
            if floors:
                self.floors(w, x - r.left, y - r.top, floors, r.width, r.height, lambda f: 8 - f)
        elif n > r.sea_floor:
            self.floors(w, x - r.left, y - r.top, [n - r.aware_range], r.width, r.height, lambda f: 3)
        return (x + 1, y + 1, n)

    def floor_change_down(self, w, center):
        x, y, z = center
        r = self.rules
        n = z + 1
        w.u8(0xBF)
        self._map_position(w, center)
        if n == r.underground_floor:
            floors = list(range(n, n + r.aware_range + 1))
            self.floors(w, x - r.left, y - r.top, floors, r.width, r.height, lambda f: z - f)
        elif r.underground_floor < n < r.max_z - 1:
            self.floors(w, x - r.left, y - r.top, [n + r.aware_range], r.width, r.height, lambda f: -3)
        return (x - 1, y - 1, n)

    def creature_move(self, w, old_pos, stackpos, new_pos):
        w.u8(0x6D).position(old_pos).u8(stackpos).position(new_pos)

    def add_creature(self, w, pos, creature, stackpos):
        w.u8(0x6A).position(pos)
        if self.p.has(F_ADD_STACKPOS):
            w.u8(stackpos)
        self.creature(w, creature)

    def remove_thing(self, w, pos, stackpos):
        w.u8(0x6C).position(pos).u8(stackpos)

    def turn(self, w, creature, stackpos):
        w.u8(0x6B).position(creature.pos).u8(stackpos)
        self.creature_turn(w, creature)

    def world_light(self, w, intensity=250, color=215):
        w.u8(0x82).u8(intensity).u8(color)

    def magic_effect(self, w, pos, effect):
        p = self.p
        w.u8(0x83).position(pos)
        if p.version < 1203:
            effect_id = effect - 1 if p.version < 751 else effect
            w.u16(effect_id) if p.has(F_EFFECT_U16_LEGACY) else w.u8(effect_id)
        else:
            w.u8(3)
            w.u16(effect) if p.has(F_EFFECT_U16) else w.u8(effect)
            if p.has(F_EFFECT_SOURCE):
                w.u8(0)
            w.u8(0)

    def stats(self, w, health=185, max_health=185, mana=90, max_mana=90, level=8, experience=4200, capacity=400):
        p = self.p
        w.u8(0xA0)
        u32_or_16 = (lambda v: w.u32(v)) if p.has(F_HEALTH_U32) else (lambda v: w.u16(v))
        u32_or_16(health)
        u32_or_16(max_health)
        free_cap = capacity * 100 if p.version > 772 else capacity
        w.u32(free_cap) if p.has(F_FREE_CAP_U32) else w.u16(free_cap)
        if p.version <= 1280 and p.has(F_TOTAL_CAP):
            w.u32(capacity * 100)
        w.u64(experience) if p.has(F_EXPERIENCE_U64) else w.u32(experience)
        w.u16(level) if p.has(F_LEVEL_U16) else w.u8(level)
        w.u16(5000) if p.has(F_LEVEL_PERCENT_U16) else w.u8(50)
        if p.has(F_EXPERIENCE_RATES):
            if p.version <= 1096:
                w.double(1.0)
            else:
                w.u16(100)
                if p.version <= 1280:
                    w.u16(100)
                w.u16(100).u16(100).u16(100)
        u32_or_16(mana)
        u32_or_16(max_mana)
        if p.version <= 1280:
            w.u8(3)  # magic level
            if p.has(F_BASE_STATS):
                w.u8(3)
            w.u8(20)
        if p.has(F_SOUL):
            w.u8(100)
        if p.has(F_STAMINA):
            w.u16(2520)
        if p.has(F_BASE_STATS):
            w.u16(220)
        if p.has(F_REGENERATION):
            w.u16(0)
        if p.has(F_OFFLINE_TRAINING):
            w.u16(0)
        if p.version >= 1097:
            w.u16(0).u8(0)
        if p.version >= 1281:
            u32_or_16(0)
            u32_or_16(0)

    def inventory_counts(self, w, entries):
        """The inventory count message: (item id, tier, count) entries; above 1499 each count
        takes one, two or four bytes by its size."""
        w.u8(0xF5).u16(len(entries))
        for item_id, tier, count in entries:
            w.u16(item_id).u8(tier)
            if self.p.version <= 1499:
                w.u16(count)
            elif count < 0x40:
                w.u8(count)
            elif count < 0x4000:
                w.u8(0x40 | (count >> 8)).u8(count & 0xFF)
            else:
                w.u8(0x80).u8((count >> 16) & 0xFF).u8((count >> 8) & 0xFF).u8(count & 0xFF)

    def talk(self, w, creature, mode, text, statement=0):
        p = self.p
        w.u8(0xAA)
        if p.has(F_STATEMENT_IDS):
            w.u32(statement)
        w.string(creature.name)
        if p.version > 1280 and p.has(F_STATEMENT_IDS) and statement:
            w.u8(0)
        if p.has(F_SPEAKER_LEVELS):
            w.u16(8 if creature.kind == "player" else 0)
        w.u8(p.mode_byte(mode))
        if mode in (1, 2, 3, 9, 11, 34, 35, 43, 44, 51, 56):
            w.position(creature.pos)
        elif mode in (6, 7, 8, 13):
            w.u16(0)
        w.string(text)

    def animated_text(self, w, pos, color, text):
        w.u8(0x84).position(pos).u8(color).string(text)

    def text_message(self, w, mode, text):
        # Only modes whose layout is the text alone are used.
        w.u8(0xB4).u8(self.p.mode_byte(mode)).string(text)

    def cancel_walk(self, w, direction):
        w.u8(0xB5).u8(direction)

    # Equipment and containers.

    def inventory_item(self, w, slot, item):
        if item is None:
            w.u8(0x79).u8(slot)
        else:
            w.u8(0x78).u8(slot)
            self.item(w, item)

    def open_container(self, w, cid, container, has_parent):
        p = self.p
        w.u8(0x6E).u8(cid)
        self.item(w, container)
        w.string(container.type.name)
        w.u8(container.type.capacity).u8(1 if has_parent else 0)
        if p.version >= 1281:
            w.u8(0)
        if p.has(F_CONTAINER_PAGES):
            w.u8(1).u8(0).u16(len(container.contents)).u16(0)
        items = container.contents[:container.type.capacity]
        w.u8(len(items))
        for item in items:
            self.item(w, item)
        if p.has(F_CONTAINER_CATEGORIES):
            w.u8(0).u8(0)
        if p.version >= 1340:
            w.u8(0).u8(0)

    def close_container(self, w, cid):
        w.u8(0x6F).u8(cid)

    def _container_slot(self, w, slot):
        w.u16(slot) if self.p.has(F_CONTAINER_PAGES) else w.u8(slot)

    def container_add(self, w, cid, item):
        """The item goes first into the container (slot 0)."""
        w.u8(0x70).u8(cid)
        if self.p.has(F_CONTAINER_PAGES):
            w.u16(0)
        self.item(w, item)

    def container_update(self, w, cid, slot, item):
        w.u8(0x71).u8(cid)
        self._container_slot(w, slot)
        self.item(w, item)

    def container_remove(self, w, cid, slot):
        w.u8(0x72).u8(cid)
        self._container_slot(w, slot)
        if self.p.has(F_CONTAINER_PAGES):
            w.u16(0)  # no item slides in from a later page

    def enter_game(self, w):
        w.u8(0x0F)

    def pending_game(self, w):
        w.u8(0x0A)

    def record_samples(self):
        """One message of each family of game records the scripts receive as tables (blessings,
        store, bestiary, character statistics, item summary, forge history), written for the
        newer versions; none at the older ones."""
        p = self.p
        if p.version < 1332:
            return []
        bless = Writer().u8(0x9B).u8(1).u16(4).u8(1).u8(0)
        for value in range(1, 10):
            bless.u8(value)
        bless.u8(1).u32(100).u8(2).string("blessed")
        store = Writer().u8(0xFB).u16(2)
        store.string("Top")
        if p.has(F_STORE_CATEGORY_STATE):
            store.u8(1)
        store.u8(1).string("top.png").string("")
        store.string("Sub")
        if p.has(F_STORE_CATEGORY_STATE):
            store.u8(0)
        store.u8(0).string("Top")
        store.u8(0).u8(0)
        bestiary = Writer().u8(0xD5).u16(1).string("Mammals").u16(3).u16(1)
        stats = Writer().u8(0xDA).u8(1).u8(0).u64(5000000000).u16(20)
        if p.has(F_LEVEL_PERCENT_U16):
            stats.u16(4599)
        else:
            stats.u8(45)
        stats.u16(100)
        if p.has(F_EXTRA_COINS):
            stats.u32(0)
        stats.u16(1).u16(2).u16(3).u16(4).u8(1).u32(100).u32(200).u32(30).u32(40).u8(5)
        stats.u16(6).u16(7).u16(8).u16(9).u16(10).u32(11).u32(12).u32(13).u8(0).u8(0).u16(14).u16(15).u16(16).u16(17)
        for skill in range(7):
            stats.u8(skill).u16(10).u16(9).u16(0).u16(5050)
        stats.u8(1).u8(2).u16(3)
        summary = Writer().u8(0xDA).u8(6).u8(0)
        for amount in range(5):
            summary.u16(1).u16(60000).u32(amount)
        forge = Writer().u8(0x88).u16(0).u16(1).u8(1).u32(3).u8(4).string("fused").u8(5)
        return [bless, store, bestiary, stats, summary, forge]
