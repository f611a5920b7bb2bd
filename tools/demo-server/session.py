"""One game connection: framing, login, and the player's game in the demo world."""

import secrets
import struct
import time

from protocol import (F_CHALLENGE, F_CHECKSUM, F_FIRST_PACKET_SIZE, F_GAME_ENTRY, F_SEQUENCED, F_SESSION_KEY,
                      F_XTEA, MODE_LOGIN, MODE_LOOK, MODE_SAY, MessageWriter, describe_packet, read_login, read_packet)
from wire import Framing, WireError, Writer
from world import DIRECTION_NAMES, EAST, SLOTS, STEPS, WEST

MAX_LINE = 64
MAX_PACKET_BODY = 32000
MAX_AUTOWALK = 128
MAX_CONTAINERS = 16
# A step may come this share of the last step's duration early (the client times its steps on
# its own clock, and the network delays some packets more than others).
STEP_TOLERANCE = 0.25
# Positions of items outside the map: x 65535, then the equipment slot, or 64 plus the container id.
OUTSIDE_MAP = 0xFFFF
# Red in the 216-colour palette of map texts.
NUMBER_COLOR = 180
CONTAINER_FLAG = 0x40

BAD_CREDENTIALS = "Account name or password is not correct."
BAD_SESSION = "Your session has expired. Please log in again."


def fmt_pos(pos):
    return "%d,%d,%d" % pos


class Accounts:
    """The accounts the demo knows, and the session keys handed out by the HTTP login."""

    def __init__(self, account, password, characters):
        self.account = account
        self.password = password
        self.characters = list(characters)
        self.session_keys = set()

    def check(self, account, password):
        return account == self.account and secrets.compare_digest(password.encode(), self.password.encode())

    def issue_session_key(self):
        key = secrets.token_hex(16)
        self.session_keys.add(key)
        return key


class GameSession:
    """Protocol state of one game connection; bytes in through feed(), bytes out in `out`."""

    def __init__(self, server, profile):
        self.server = server
        self.profile = profile
        self.world = server.world
        self.rules = server.rules
        self.messages = MessageWriter(profile, server.rules, server.world)
        self.inbox = bytearray()
        self.out = bytearray()
        self.recv_framing = Framing(profile.newer_framing)
        self.send_framing = Framing(profile.newer_framing)
        self.state = "line" if profile.world_name_line else "login"
        if profile.world_name_line:
            self._set_field("seq")
        elif profile.has(F_CHECKSUM):
            self._set_field("adler")
        self.first_send = True
        self.expected_sequence = 0
        self.challenge = None
        self.center = None
        self.in_game = False
        self.greeted = False
        self.closing = False
        self.autowalk = []
        self.autowalk_generation = 0
        self.next_step_at = 0.0  # monotonic time before which a new step is too early
        self.last_step_duration = 0.0
        self.arrival = (time.monotonic(),) * 2  # the earliest and latest time the bytes being handled came in
        self.containers = {}  # container id -> (container item, has parent)
        self.batch = []

    # ---- transport -------------------------------------------------------

    def _set_field(self, field):
        self.recv_framing.field = field
        self.send_framing.field = field

    def log(self, line):
        self.server.log(line)

    def close(self, reason):
        if not self.closing:
            self.closing = True
            self.log("info close reason=%s" % reason)

    def feed(self, data, arrival=None):
        """Takes bytes from the connection; `arrival`: the earliest and the latest monotonic time they can
        have come in (now by default)."""
        self.arrival = arrival or (time.monotonic(),) * 2
        self.inbox += data
        while not self.closing:
            if self.state == "line":
                if not self._read_line():
                    break
                continue
            if len(self.inbox) < 2:
                break
            header = struct.unpack_from("<H", self.inbox)[0]
            try:
                length = self.recv_framing.frame_length(header)
            except WireError as e:
                self.log("info bad-frame error=%s" % e)
                self.close("bad-frame")
                break
            if len(self.inbox) < 2 + length:
                break
            frame = bytes(self.inbox[2:2 + length])
            del self.inbox[:2 + length]
            try:
                body, field = self.recv_framing.unpack(frame)
            except WireError as e:
                self.log("info bad-frame error=%s" % e)
                self.close("bad-frame")
                break
            if self.recv_framing.field == "seq":
                if field != self.expected_sequence:
                    self.log("info sequence expected=%d got=%d" % (self.expected_sequence, field))
                self.expected_sequence = (field + 1) & 0xFFFFFFFF
            self._on_body(body)
        self.flush()

    def _read_line(self):
        end = self.inbox.find(b"\n")
        if end < 0:
            if len(self.inbox) >= MAX_LINE:
                self.log("info bad-frame error=world name line too long")
                self.close("bad-frame")
            return False
        name = bytes(self.inbox[:end]).decode("utf-8", "replace")
        del self.inbox[:end + 1]
        self.log("recv world-name name=%s" % name)
        self.state = "login"
        if self.profile.has(F_CHALLENGE):
            self.challenge = (secrets.randbits(32), secrets.randbits(8))
            w = Writer()
            self.messages.challenge(w, *self.challenge)
            self._send_now(w.getvalue())
        return True

    def send(self, writer):
        """Queues the messages of a writer for the next packet."""
        if len(writer):
            self.batch.append(writer.getvalue())

    def _send_now(self, body):
        if self.first_send and self.profile.has(F_FIRST_PACKET_SIZE) and not self.profile.newer_framing:
            body = struct.pack("<H", len(body)) + body
        self.first_send = False
        self.out += self.send_framing.pack(body, compress=len(body) >= 128)

    def flush(self):
        packet = bytearray()
        for message in self.batch:
            if packet and len(packet) + len(message) > MAX_PACKET_BODY:
                self._send_now(bytes(packet))
                packet = bytearray()
            packet += message
        if packet:
            self._send_now(bytes(packet))
        self.batch = []

    # ---- login -----------------------------------------------------------

    def _on_body(self, body):
        if self.state == "login":
            self._on_login(body)
            return
        try:
            packet = read_packet(self.profile, body)
        except WireError as e:
            self.log("recv malformed opcode=0x%02X error=%s" % (body[0] if body else 0, e))
            return
        self.log("recv " + describe_packet(packet))
        if self.state == "pending":
            if packet.kind == "enter-game":
                self._enter_world(entry=True)
            elif packet.kind == "logout":
                self.close("logout")
            return
        self._on_packet(packet)

    def _login_error(self, text, reason):
        self.log("info login-failed reason=%s" % reason)
        w = Writer()
        self.messages.login_error(w, text)
        self.send(w)
        self.close("login-failed")

    def _on_login(self, body):
        p = self.profile
        key = self.server.key
        try:
            req = read_login(p, body, lambda block: key.decrypt(block[-key.size:]) if len(block) >= key.size
                             else key.decrypt(block))
        except WireError as e:
            self.log("recv login malformed error=%s" % e)
            self.close("bad-login")
            return
        # The reply to the login travels under the key the client just sent.
        if req.xtea_key is not None:
            self.recv_framing.xtea_key = req.xtea_key
            self.send_framing.xtea_key = req.xtea_key
        if p.has(F_SEQUENCED):
            self._set_field("seq")

        who = ("session-key=%s" % ("valid" if req.session_key in self.server.accounts.session_keys else "invalid")
               if p.has(F_SESSION_KEY) else "account=%s" % req.account)
        self.log("recv login version=%d os=%d %s character=%s%s" % (
            req.protocol_version, req.os, who, req.character,
            "" if req.digest is None else " digest=%s" % (req.digest or "-")))

        accounts = self.server.accounts
        if req.protocol_version != p.version:
            return self._login_error("This server serves version %d only." % p.version, "version")
        if req.xtea_key is None and p.has(F_XTEA):
            return self._login_error(BAD_CREDENTIALS, "no-key")
        if p.has(F_CHALLENGE) and req.challenge != self.challenge:
            return self._login_error("The login challenge does not match.", "challenge")
        if p.has(F_SESSION_KEY):
            if req.session_key not in accounts.session_keys:
                return self._login_error(BAD_SESSION, "session-key")
        elif not accounts.check(req.account, req.password):
            return self._login_error(BAD_CREDENTIALS, "password")
        if req.character not in accounts.characters:
            return self._login_error("Character %s does not exist." % req.character, "character")
        if self.server.player_session is not None:
            return self._login_error("A character is already online in this world.", "online")

        self.server.player_session = self
        self.world.player.name = req.character
        self.log("info login-ok character=%s" % req.character)
        w = Writer()
        self.messages.login(w, self.world.player.id)
        if p.has(F_GAME_ENTRY):
            self.messages.pending_game(w)
            self.send(w)
            self.state = "pending"
        else:
            self.send(w)
            self._enter_world(entry=False)

    def _enter_world(self, entry):
        player = self.world.player
        self.world.enter(player)
        self.state = "game"
        self.in_game = True
        self.center = player.pos
        w = Writer()
        if entry:
            self.messages.enter_game(w)
        self.messages.map_description(w, self.center)
        self.messages.magic_effect(w, player.pos, self.world.appearances.effects["sparkle"])
        self.messages.world_light(w)
        self.messages.stats(w, capacity=self.server.config.capacity)
        for slot in SLOTS:
            if slot in self.world.inventory:
                self.messages.inventory_item(w, slot, self.world.inventory[slot])
        if self.profile.version >= 1500:
            # Gold in one-, two- and four-byte counts; the last under tier 2, which the
            # client folds into tier 0 for an item without a classification.
            coin = self.world.appearances.item("gold coin").id
            self.messages.inventory_counts(w, [(coin, 0, 37), (coin, 0, 1000), (coin, 2, 70000)])
        self.messages.text_message(w, MODE_LOGIN, "Welcome to the demo world, %s!" % player.name)
        self.send(w)
        self.log("info entered pos=%s" % fmt_pos(player.pos))
        self.greeted = False
        self.greet()

    def greet(self):
        """The guide greets the player once a game, when it first sees him."""
        if self.greeted or not self.server.config.greeting or not self.sees(self.world.guide.pos):
            return
        self.greeted = True
        self.creature_says(self.world.guide, "Welcome, traveller! Say hi to me.")
        self.log("info guide greets")

    # ---- game ------------------------------------------------------------

    def _on_packet(self, packet):
        kind = packet.kind
        if kind == "walk":
            self.stop_autowalk()
            self.walk(packet.direction)
        elif kind == "autowalk":
            self.stop_autowalk()
            self.autowalk = [d for d in packet.directions[:MAX_AUTOWALK] if d is not None]
            self._autowalk_when_ready(self.autowalk_generation)
        elif kind == "stop":
            self.stop_autowalk()
        elif kind == "turn":
            self.turn(packet.direction)
        elif kind == "talk":
            self.talk(packet)
        elif kind == "look":
            self.look(packet.pos, packet.stackpos)
        elif kind == "look-creature":
            creature = self.world.creatures.get(packet.creature)
            self._text(MODE_LOOK, "You see %s." % creature.name if creature else "You see nothing special.")
        elif kind == "use":
            self.use(packet.pos, packet.stackpos, packet.index)
        elif kind == "close-container":
            self.close_container(packet.container)
        elif kind == "move":
            self.move_item(packet.source, packet.stackpos, packet.target, packet.count)
        elif kind == "ping":
            w = Writer().u8(self.profile.pong_opcode)
            self.send(w)
        elif kind == "logout":
            self.close("logout")

    def _text(self, mode, text):
        w = Writer()
        self.messages.text_message(w, mode, text)
        self.send(w)

    def stop_autowalk(self):
        self.autowalk = []
        self.autowalk_generation += 1

    def _autowalk_when_ready(self, generation):
        """Takes the next step of the path once the last step has ended."""
        if generation != self.autowalk_generation or not self.autowalk or not self.in_game or self.closing:
            return
        wait = self.next_step_at - time.monotonic()
        if wait > 0:
            self.server.at(wait, lambda: self._autowalk_when_ready(generation))
            return
        self.walk(self.autowalk.pop(0), paced=True)
        if self.autowalk:
            self.server.at(max(0.0, self.next_step_at - time.monotonic()), lambda: self._autowalk_when_ready(generation))

    def walk(self, direction, paced=False):
        world = self.world
        player = world.player
        dx, dy = STEPS[direction]
        x, y, z = player.pos
        target = (x + dx, y + dy, z)
        w = Writer()
        now = time.monotonic()
        early = self.next_step_at - now
        if not paced:
            # The client's step counts from when it came in. Where a busy server cannot tell exactly, the
            # step has the benefit of the doubt: it is in time when it can have come in time, and counts as
            # having come when the last step ended.
            earliest, latest = self.arrival
            early = self.next_step_at - latest
            now = min(max(self.next_step_at, earliest), latest)
        if not paced and not self.server.config.free_walking and early > self.last_step_duration * STEP_TOLERANCE:
            # Faster than the player's speed allows: the step is refused and the client takes it back.
            self.messages.cancel_walk(w, player.direction)
            self.log("info walk-too-fast dir=%s early=%dms" % (DIRECTION_NAMES[direction], round(early * 1000)))
            self.send(w)
            return
        destination = world.stairs.get(target, target)
        duration = world.step_duration(player, destination, dx != 0 and dy != 0) / 1000.0
        if target in world.stairs and world.can_enter(world.stairs[target]):
            self._change_floor(w, world.stairs[target], direction)
            self._stepped(now, duration)
        elif world.can_enter(target):
            old = player.pos
            stackpos = world.tile(old).creature_stackpos()
            world.move(player, target)
            player.direction = EAST if dx > 0 else WEST if dx < 0 else direction
            self.messages.creature_move(w, old, stackpos, target)
            self._follow(w, target)
            self._stepped(now, duration)
            self.log("info player pos=%s" % fmt_pos(target))
        else:
            self.stop_autowalk()
            self.messages.cancel_walk(w, player.direction)
            self.log("info walk-blocked dir=%s" % DIRECTION_NAMES[direction])
        self.send(w)
        self.greet()

    def _stepped(self, now, duration):
        # Counted from when the last step ended, so that steps that come a little early do not add up.
        self.last_step_duration = duration
        self.next_step_at = max(self.next_step_at, now) + duration

    def _follow(self, w, target):
        """Strips that move the client's view centre onto the target square."""
        for _ in range(32):
            cx, cy, cz = self.center
            if cy > target[1]:
                self.center = self.messages.step(w, self.center, 0)
            elif cy < target[1]:
                self.center = self.messages.step(w, self.center, 2)
            elif cx < target[0]:
                self.center = self.messages.step(w, self.center, 1)
            elif cx > target[0]:
                self.center = self.messages.step(w, self.center, 3)
            else:
                return

    def _change_floor(self, w, dest, direction):
        world = self.world
        player = world.player
        old = player.pos
        stackpos = world.tile(old).creature_stackpos()
        world.move(player, dest)
        player.direction = direction if direction < 4 else player.direction
        if self.rules.is_aware(self.center, dest):
            self.messages.creature_move(w, old, stackpos, dest)
        else:
            self.messages.remove_thing(w, old, stackpos)
        if dest[2] < old[2]:
            self.center = self.messages.floor_change_up(w, self.center)
        else:
            self.center = self.messages.floor_change_down(w, self.center)
        self._follow(w, dest)
        self.messages.magic_effect(w, dest, world.appearances.effects["sparkle"])
        self.log("info player pos=%s floor-change from=%d" % (fmt_pos(dest), old[2]))

    def turn(self, direction):
        player = self.world.player
        player.direction = direction
        w = Writer()
        self.messages.turn(w, player, self.world.tile(player.pos).creature_stackpos())
        self.send(w)

    def sees(self, pos):
        return self.in_game and self.rules.is_aware(self.center, pos)

    def talk(self, packet):
        player = self.world.player
        if packet.mode in (1, 2, 3):
            w = Writer()
            self.messages.talk(w, player, packet.mode, packet.text)
            self.send(w)
            if packet.text == "!records":
                for message in self.messages.record_samples():
                    self.send(message)
                self.log("info records")
            if packet.text == "!number" and self.profile.version < 1320:
                # A number rising over the player, as damage shows (the message exists before 1320).
                w = Writer()
                self.messages.animated_text(w, player.pos, NUMBER_COLOR, "7")
                self.send(w)
                self.log("info number")
            if packet.text == "!challenge":
                # A login challenge in the running game: the client must ignore it.
                w = Writer()
                self.messages.challenge(w, *(self.challenge or (0, 0)))
                self.send(w)
                self.log("info challenge")
            words = packet.text.lower().split()
            if any(word.strip("!.,?") in ("hi", "hello") for word in words) and self.sees(self.world.guide.pos):
                self.creature_says(self.world.guide, "Hello, %s! The house has a roof, the platform has stairs, "
                                   "and there is a cellar below." % player.name)
        else:
            self._text(MODE_LOOK, "Only the default channel is open in this world.")

    def creature_says(self, creature, text):
        w = Writer()
        self.messages.talk(w, creature, MODE_SAY, text)
        self.send(w)

    # ---- equipment and containers ---------------------------------------

    def _locate(self, pos, stackpos):
        """Where a thing the client names lies: ("slot", slot), ("container", id, index) or ("map", pos),
        and the thing there (None when there is none)."""
        x, y, z = pos
        if x != OUTSIDE_MAP:
            tile = self.world.tile(pos)
            return ("map", pos), tile.thing_at(stackpos) if tile else None
        if y & CONTAINER_FLAG:
            cid = y & ~CONTAINER_FLAG
            container = self.containers.get(cid)
            items = container[0].contents if container else []
            return ("container", cid, z), items[z] if z < len(items) else None
        return ("slot", y), self.world.inventory.get(y)

    def _open_ids(self, container):
        return [cid for cid, (item, _) in sorted(self.containers.items()) if item is container]

    def _sorry(self, text="Sorry, not possible."):
        self._text(MODE_LOOK, text)

    def use(self, pos, stackpos, index):
        place, item = self._locate(pos, stackpos)
        if item is None or not hasattr(item, "type") or not item.type.container:
            self._sorry("You cannot use this object.")
            return
        w = Writer()
        already = self._open_ids(item)
        if already:
            # Using an open container again closes it.
            for cid in already:
                del self.containers[cid]
                self.messages.close_container(w, cid)
        elif index >= MAX_CONTAINERS:
            self._sorry("You cannot open more containers.")
            return
        else:
            has_parent = place[0] == "container"
            self.containers[index] = (item, has_parent)
            self.messages.open_container(w, index, item, has_parent)
        self.send(w)

    def close_container(self, cid):
        if cid in self.containers:
            del self.containers[cid]
            w = Writer()
            self.messages.close_container(w, cid)
            self.send(w)

    def move_item(self, source, stackpos, target, count):
        """Moves an item between the equipment slots and the open containers."""
        place, item = self._locate(source, stackpos)
        if item is None or place[0] == "map" or not hasattr(item, "type"):
            return self._sorry()
        tx, ty, tz = target
        if tx != OUTSIDE_MAP:
            return self._sorry()
        into, slot = None, None
        if ty & CONTAINER_FLAG:
            entry = self.containers.get(ty & ~CONTAINER_FLAG)
            if entry is None:
                return self._sorry()
            into = entry[0]
            contents = into.contents
            if tz < len(contents) and contents[tz].type.container and contents[tz] is not item:
                into = contents[tz]  # dropped onto a container inside it
        elif ty in SLOTS:
            occupant = self.world.inventory.get(ty)
            if occupant is item:
                return
            if occupant is None:
                slot = ty
            elif occupant.type.container:
                into = occupant
            else:
                return self._sorry()
        else:
            return self._sorry()
        if into is not None:
            if item.holds(into):
                return self._sorry("This is impossible.")
            if place[0] == "container" and self.containers[place[1]][0] is into:
                return  # already in that container
            if len(into.contents) >= into.type.capacity:
                return self._sorry("You cannot put more objects in this container.")

        count = max(1, min(count, item.count)) if item.type.stackable else 1
        moved = item
        w = Writer()
        if item.type.stackable and count < item.count:
            item.count -= count
            moved = type(item)(item.type, count)
            self._changed_at(w, place, item)
        else:
            self._removed_from(w, place)
        if slot is not None:
            self.world.inventory[slot] = moved
            self.messages.inventory_item(w, slot, moved)
        else:
            into.contents.insert(0, moved)
            for cid in self._open_ids(into):
                self.messages.container_add(w, cid, moved)
        self.log("info moved item=%s to=%s" % (moved.type.name, "slot %d" % slot if slot is not None else into.type.name))
        self.send(w)

    def _removed_from(self, w, place):
        if place[0] == "slot":
            del self.world.inventory[place[1]]
            self.messages.inventory_item(w, place[1], None)
            return
        container = self.containers[place[1]][0]
        index = place[2]
        del container.contents[index]
        for cid in self._open_ids(container):
            self.messages.container_remove(w, cid, index)

    def _changed_at(self, w, place, item):
        if place[0] == "slot":
            self.messages.inventory_item(w, place[1], item)
            return
        for cid in self._open_ids(self.containers[place[1]][0]):
            self.messages.container_update(w, cid, place[2], item)

    def look(self, pos, stackpos):
        if pos[0] == OUTSIDE_MAP:
            _, item = self._locate(pos, stackpos)
            self._text(MODE_LOOK, "You see %s." % item.type.describe(item.count) if item else "You see nothing special.")
            return
        tile = self.world.tile(pos)
        thing = tile.thing_at(stackpos) if tile else None
        if thing is None and tile is not None:
            stack = tile.stack()
            thing = stack[-1] if stack else None
        if thing is None:
            text = "You see nothing special."
        elif hasattr(thing, "type"):
            text = "You see %s." % thing.type.describe(thing.count)
        else:
            text = "You see %s." % thing.name
        self._text(MODE_LOOK, text)

    # ---- world events ----------------------------------------------------

    def creature_moved(self, creature, old, old_stackpos):
        """Tells the client of another creature's step."""
        new = creature.pos
        old_seen, new_seen = self.sees(old), self.sees(new)
        w = Writer()
        if old_seen and new_seen:
            self.messages.creature_move(w, old, old_stackpos, new)
        elif new_seen:
            self.messages.add_creature(w, new, creature, self.world.tile(new).creature_stackpos())
        elif old_seen:
            self.messages.remove_thing(w, old, old_stackpos)
        self.send(w)

    def ping(self):
        self.send(Writer().u8(self.profile.ping_opcode))
