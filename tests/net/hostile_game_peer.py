#!/usr/bin/env python3
"""The demo game server of tools/demo-server turned hostile, for the client's tests: it logs
the client in as usual (same arguments), and once the player has entered the game it sends
one map description whose first square carries 32,751 things, filling the frame. It prints
"hostile frame sent" after queueing it."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo-server"))

import demo_server  # noqa: E402
import server  # noqa: E402
from session import GameSession  # noqa: E402
from wire import Writer  # noqa: E402

THINGS = 32751


class HostileSession(GameSession):
    def _enter_world(self, entry):
        super()._enter_world(entry)
        ground = self.world.tile(self.center).items[0].type.id
        w = Writer()
        w.u8(0x64).position(self.center)
        for _ in range(THINGS):
            w.u16(ground)
        self.send(w)
        print("hostile frame sent", flush=True)


server.GameSession = HostileSession

if __name__ == "__main__":
    sys.exit(demo_server.main())
