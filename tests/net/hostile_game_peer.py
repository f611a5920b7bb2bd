#!/usr/bin/env python3
"""The demo game server of tools/demo-server turned hostile, for the client's tests: it logs
the client in as usual (same arguments), and once the player has entered the game it sends
one map description whose first square carries 32,751 things, filling the frame. It prints
"hostile frame sent" after queueing it.

With "--garbage-frames N" (taken before the demo server's own arguments) it sends instead,
once the game runs, N well-framed packets of seeded random bytes, one every 2 ms, and prints
"garbage frames sent" after the last."""

import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo-server"))

import demo_server  # noqa: E402
import server  # noqa: E402
from session import GameSession  # noqa: E402
from wire import Writer  # noqa: E402

THINGS = 32751
GARBAGE_FRAMES = 0


class HostileSession(GameSession):
    def _enter_world(self, entry):
        super()._enter_world(entry)
        if GARBAGE_FRAMES:
            self.server.at(0.5, lambda: self._garbage(random.Random(7), GARBAGE_FRAMES))
            return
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


server.GameSession = HostileSession

if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--garbage-frames":
        GARBAGE_FRAMES = int(sys.argv[2])
        del sys.argv[1:3]
    sys.exit(demo_server.main())
