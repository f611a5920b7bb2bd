#!/usr/bin/env python3
"""The demo game server of tools/demo-server turned hostile, for the client's tests: it logs
the client in as usual (same arguments), and once the player has entered the game it sends
one map description whose first square carries 32,751 things, filling the frame. It prints
"hostile frame sent" after queueing it.

Its own options, among the demo server's arguments, each replace that map description:
  --garbage-frames N   N well-framed packets of seeded random bytes, one every 2 ms; prints
                       "garbage frames sent" after the last.
  --creatures N        N creatures the client has never seen, 200 every 50 ms, each added on a
                       square in view (the squares fill up and drop their oldest creatures); then
                       the text message "creatures sent", and it prints "creatures sent FIRST
                       LAST" with the first and last creature id.
  --known-limit K      with --creatures: the server keeps at most K creatures known to the client,
                       as a real server does, and names the one the client may forget in the
                       record of each new one past K.
  --large-texts SIZE   a second after the game starts, four times each: a creature named with SIZE
                       bytes, a speech of SIZE bytes, a speaker named with SIZE bytes and a text
                       message of SIZE bytes; prints "large texts sent".
  --oversized-text SIZE  a text message of SIZE bytes; prints "oversized text sent".
  --imbuement-item ID  half a second after the game starts, one packet: the imbuing window (as
                       from 1510) for the item ID, with one imbuement in the first of its three
                       slots and one on offer, then the text message "imbuement window sent";
                       prints "imbuement window sent".
  --typing-on-step     with the player's first step, in the same packet, the player's typing
                       indicator on, then the text message "typing sent"; prints "typing sent".
  --creature-bound     half a second after the game starts, nameless creatures the client has never
                       seen, on the squares in view but the player's and the one two east of it,
                       until the client knows 16,384 creatures (the client's limit); then the text
                       message "creatures known 16384". When the player says "come": five of those
                       creatures taken off their squares (the client still knows them), one more
                       creature, "Newcomer", described on the free square two east of the player, and
                       the text message "newcomer sent". When the player says "go": the newcomer taken
                       off its square by its id, and the text message "newcomer removed". Each text is
                       printed too."""

import collections
import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo-server"))

import demo_server  # noqa: E402
import server  # noqa: E402
from protocol import MODE_LOOK, MODE_SAY  # noqa: E402
from session import GameSession  # noqa: E402
from wire import Writer  # noqa: E402
from world import Creature  # noqa: E402

THINGS = 32751
OPTIONS = {"--garbage-frames": 0, "--creatures": 0, "--known-limit": 0, "--large-texts": 0, "--oversized-text": 0,
           "--imbuement-item": 0}
FLAGS = {"--typing-on-step": False, "--creature-bound": False}
FIRST_CREATURE = 0x40100000
CREATURES_PER_BATCH = 200
BATCH_INTERVAL = 0.05
KNOWN_CREATURE_LIMIT = 16384


def words(size):
    """Readable text of exactly `size` bytes: words that wrap, as a long speech would."""
    text = ("Quelra lies beyond the sea, and whoever crosses it tells of it for ever. " * (size // 70 + 1))
    return text[:size]


class HostileSession(GameSession):
    def _enter_world(self, entry):
        super()._enter_world(entry)
        if OPTIONS["--garbage-frames"]:
            self.server.at(0.5, lambda: self._garbage(random.Random(7), OPTIONS["--garbage-frames"]))
        elif OPTIONS["--creatures"]:
            self.forgettable = collections.deque()
            self.server.at(0.5, lambda: self._creatures(FIRST_CREATURE, OPTIONS["--creatures"]))
        elif OPTIONS["--large-texts"]:
            self.server.at(1.0, lambda: self._large_texts(OPTIONS["--large-texts"]))
        elif OPTIONS["--imbuement-item"]:
            self.server.at(0.5, lambda: self._imbuement_window(OPTIONS["--imbuement-item"]))
        elif FLAGS["--typing-on-step"]:
            self.typing_sent = False
        elif FLAGS["--creature-bound"]:
            self.crowd = []
            self.server.at(0.5, lambda: self._crowd(FIRST_CREATURE))
        elif OPTIONS["--oversized-text"]:
            self._text(MODE_LOOK, words(OPTIONS["--oversized-text"]))
            print("oversized text sent", flush=True)
        else:
            self._crowded_square()

    def walk(self, direction, paced=False):
        super().walk(direction, paced)
        if FLAGS["--typing-on-step"] and not self.typing_sent:
            self.typing_sent = True
            self.send(Writer().u8(0x38).u32(self.world.player.id).u8(1))
            self._text(MODE_LOOK, "typing sent")
            print("typing sent", flush=True)

    def talk(self, packet):
        super().talk(packet)
        if not FLAGS["--creature-bound"] or not self.in_game:
            return
        if packet.text == "come":
            self._newcomer_comes()
        elif packet.text == "go":
            self._newcomer_goes()

    def _newcomer_square(self):
        x, y, z = self.world.player.pos
        return (x + 2, y, z)

    def _crowd(self, first):
        """Nameless creatures on the squares in view until the client knows as many as it keeps."""
        if not self.in_game or self.closing:
            return
        free = (self.world.player.pos, self._newcomer_square())
        w = Writer()
        cid = first
        for _ in range(500):
            if len(self.messages.known) >= KNOWN_CREATURE_LIMIT:
                break
            pos = self._in_view(cid)
            if pos not in free:
                creature = Creature(cid, "", "monster", 2, pos)
                self._add_creature(w, creature)
                self.crowd.append(cid)
            cid += 1
        self.send(w)
        if len(self.messages.known) < KNOWN_CREATURE_LIMIT:
            self.server.at(0.02, lambda: self._crowd(cid))
        else:
            self._say_and_print("creatures known %d" % len(self.messages.known))

    def _newcomer_comes(self):
        w = Writer()
        for cid in self.crowd[:5]:
            w.u8(0x6C).u16(0xFFFF).u32(cid)  # off its square, by its id
        self.newcomer = Creature(FIRST_CREATURE - 1, "Newcomer", "monster", self.world.appearances.outfits["guide"],
                                 self._newcomer_square())
        self._add_creature(w, self.newcomer)
        self.send(w)
        self._say_and_print("newcomer sent")

    def _newcomer_goes(self):
        self.send(Writer().u8(0x6C).u16(0xFFFF).u32(self.newcomer.id))
        self._say_and_print("newcomer removed")

    def _say_and_print(self, text):
        self._text(MODE_LOOK, text)
        print(text, flush=True)

    def _crowded_square(self):
        ground = self.world.tile(self.center).items[0].type.id
        w = Writer()
        w.u8(0x64).position(self.center)
        for _ in range(THINGS):
            w.u16(ground)
        self.send(w)
        print("hostile frame sent", flush=True)

    def _garbage(self, rng, left):
        self._send_now(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600))))
        if left > 1:
            self.server.at(0.002, lambda: self._garbage(rng, left - 1))
        else:
            print("garbage frames sent", flush=True)

    def _in_view(self, n):
        """The n-th square of the view, row by row."""
        r = self.rules
        x, y, z = self.center
        width = r.left + r.right + 1
        n %= width * (r.top + r.bottom + 1)
        return (x - r.left + n % width, y - r.top + n // width, z)

    def _add_creature(self, w, creature, forget=0):
        record = Writer()
        self.messages.creature(record, creature)
        body = bytearray(record.getvalue())
        body[2:6] = forget.to_bytes(4, "little")  # after the record's 0x61: the id the client may forget
        w.u8(0x6A).position(creature.pos).raw(bytes(body))

    def _creatures(self, first, left):
        if not self.in_game or self.closing:
            return
        w = Writer()
        for cid in range(first, first + min(CREATURES_PER_BATCH, left)):
            forget = 0
            if OPTIONS["--known-limit"]:
                if len(self.forgettable) >= OPTIONS["--known-limit"]:
                    forget = self.forgettable.popleft()
                self.forgettable.append(cid)
            creature = Creature(cid, "Rat %d" % (cid - FIRST_CREATURE), "monster", 2, self._in_view(cid))
            self._add_creature(w, creature, forget)
        self.send(w)
        sent = min(CREATURES_PER_BATCH, left)
        if left > sent:
            self.server.at(BATCH_INTERVAL, lambda: self._creatures(first + sent, left - sent))
        else:
            self._text(MODE_LOOK, "creatures sent")
            print("creatures sent %d %d" % (FIRST_CREATURE, first + sent - 1), flush=True)

    def _large_texts(self, size):
        text = words(size)
        for n in range(4):
            w = Writer()
            self._add_creature(w, Creature(FIRST_CREATURE + n, text, "monster", 2, self._in_view(n * 19 + 2)))
            self.send(w)
            w = Writer()
            self.messages.talk(w, Creature(0, "Crier", "player", 1, self.center), MODE_SAY, text)
            self.send(w)
            w = Writer()
            self.messages.talk(w, Creature(0, text, "player", 1, self._in_view(n * 37 + 40)), MODE_SAY, "hear me")
            self.send(w)
            self._text(MODE_LOOK, text)
        print("large texts sent", flush=True)

    def _imbuement(self, w, iid, name, tier):
        """An imbuement as the window lists it from 1510: no sources, a tier index, no premium byte."""
        w.u32(iid).string(name).string(name + " for a while").u8(tier).u16(iid).u32(72000).u8(0).u32(25000)

    def _imbuement_window(self, item):
        w = Writer()
        w.u8(0xEB).u8(1).u8(0).u16(item).u8(3)  # the item's window, a byte, the item, its slots
        w.u8(1)  # the first slot holds an imbuement, with its time left and the removal cost
        self._imbuement(w, 11, "Vampirism", 1)
        w.u32(3600).u32(500)
        w.u8(0).u8(0)  # the other two are empty
        w.u16(1)  # on offer
        self._imbuement(w, 12, "Strike", 2)
        w.u32(0)  # no items needed
        self.send(w)
        self._text(MODE_LOOK, "imbuement window sent")
        print("imbuement window sent", flush=True)


server.GameSession = HostileSession

if __name__ == "__main__":
    arguments = sys.argv[1:]
    for option in OPTIONS:
        if option in arguments[:-1]:
            at = arguments.index(option)
            OPTIONS[option] = int(arguments[at + 1])
            del arguments[at:at + 2]
    for flag in FLAGS:
        if flag in arguments:
            FLAGS[flag] = True
            arguments.remove(flag)
    sys.exit(demo_server.main(arguments))
