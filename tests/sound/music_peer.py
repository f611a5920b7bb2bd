#!/usr/bin/env python3
"""The demo game server of tools/demo-server with a music switch, for the client's sound tests: it
logs the client in as usual (same arguments), and when the player says "!music N" it sends the
message that changes the music to N (kind 1) and logs "info music id=N"."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo-server"))

import demo_server  # noqa: E402
import server  # noqa: E402
from session import GameSession  # noqa: E402
from wire import Writer  # noqa: E402

SOUND_MESSAGE = 0x85
KIND_MUSIC = 1


class MusicSession(GameSession):
    def talk(self, packet):
        words = packet.text.split()
        if len(words) == 2 and words[0] == "!music" and words[1].isdigit():
            w = Writer()
            w.u8(SOUND_MESSAGE).u8(KIND_MUSIC).u16(int(words[1]))
            self.send(w)
            self.log("info music id=%s" % words[1])
            return
        super().talk(packet)


server.GameSession = MusicSession

if __name__ == "__main__":
    sys.exit(demo_server.main())
