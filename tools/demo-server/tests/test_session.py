"""Whole sessions against the demo server started from its command line."""

import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_client import FakeClient, ServerProcess, http_login  # noqa: E402

SPAWN = (112, 112, 7)
GRASS, STONE_FLOOR, WOODEN_FLOOR, CAVE_FLOOR, ROOF, CRATE, GOLD = 100, 101, 102, 103, 104, 108, 109
WANDERER, GUIDE = 0x40000001, 0x80000001


class SessionTest(unittest.TestCase):
    version = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, version, *extra):
        server = ServerProcess(self.tmp.name, version, *extra)
        self.addCleanup(server.kill)
        return server

    def enter(self, server, version):
        client = FakeClient(server.port, version, server.key["key"])
        self.addCleanup(client.close)
        if version == 1523:
            session = http_login(server.port, "1234", "demo")["session"]
            client.login(session_key=session["sessionkey"])
            client.read_until(lambda: client.of("pending"))
            client.send(bytes([0x0F]))
        else:
            client.login()
        client.read_until(lambda: client.of("text"))
        client.send(b"\xA0\x02\x00\x01")  # the fight modes the client sends at game start
        return client

    def walk(self, client, opcode, expect):
        client.send(bytes([opcode]))
        client.read_until(lambda: client.center == expect)
        self.assertIn(client.player_id, client.creature_at(expect))

    def assert_log(self, server, *patterns):
        lines = server.log_lines()
        for pattern in patterns:
            self.assertTrue(any(re.fullmatch(pattern, line) for line in lines),
                            "no log line matches %r in:\n%s" % (pattern, "\n".join(lines)))


class PlayBothVersions(SessionTest):
    def check_world(self, client, version):
        self.assertEqual(client.center, SPAWN)
        self.assertEqual(client.items_at(SPAWN), [GRASS])
        self.assertEqual(client.creature_at(SPAWN), [client.player_id])
        names = {c["name"] for c in client.creatures.values()}
        self.assertEqual(names, {"Hero", "Wanderer", "Guide"})
        self.assertEqual(client.items_at((113, 114, 7)), [GRASS, GOLD])
        self.assertEqual(client.items_at((118, 108, 6)), [ROOF])  # the roof, seen from outside
        welcome_byte = 23 if version == 760 else 21  # the login message mode in each version's band
        self.assertIn((welcome_byte, "Welcome to the demo world, Hero!"), client.of("text"))
        self.assertEqual(client.of("stats")[0], (185, 185, 90, 90))
        self.assertEqual(client.of("effect")[0], (SPAWN, 1))
        # From 1500 the inventory counts travel in one, two and four bytes.
        expected_counts = [{(GOLD, 0): 1037, (GOLD, 2): 70000}] if version == 1523 else []
        self.assertEqual(client.of("inventory"), expected_counts)

    def play(self, version):
        server = self.start(version, "--wander-interval", "0.2", "--ping-interval", "0.3")
        client = self.enter(server, version)
        self.check_world(client, version)

        self.walk(client, 0x65, (112, 111, 7))  # north
        self.walk(client, 0x6B, (113, 112, 7))  # south-east: two strips
        client.send(bytes([0x6F]))  # turn north
        client.read_until(lambda: client.of("turn"))
        self.assertEqual(client.creatures[client.player_id]["direction"], 0)

        client.send(b"\x96\x01" + struct.pack("<H", 2) + b"hi")
        client.read_until(lambda: len(client.of("talk")) >= 2)
        hero, guide = client.of("talk")[:2]
        self.assertEqual(hero[:2], ("Hero", 1))
        self.assertEqual(hero[3], "hi")
        self.assertEqual(guide[0], "Guide")

        client.send(b"\x8C" + struct.pack("<HHBHB", 113, 114, 7, GOLD, 1))
        client.read_until(lambda: any("coins" in t for _, t in client.of("text")))
        self.assertIn((22, "You see 37 gold coins."), client.of("text"))  # the look mode's byte in both bands

        # The wanderer walks its route; the client's copy follows every step.
        client.read_until(lambda: len([m for m in client.of("move") if m[0] == WANDERER]) >= 3)
        wanderer_pos = client.creatures[WANDERER]["pos"]
        self.assertIn(WANDERER, client.creature_at(wanderer_pos))

        client.read_until(lambda: client.of("ping"))
        client.send(b"\x1E")  # the ping's answer
        client.send(b"\x1D")  # the client's own ping
        client.read_until(lambda: client.of("pong"))

        client.send(b"\x14")
        client.expect_closed()
        self.assertEqual(server.wait(), 0)
        self.assert_log(server,
                        r"recv login version=%d os=10 .*character=Hero.*" % version,
                        r"recv walk dir=north", r"recv walk dir=southeast", r"recv turn dir=north",
                        r'recv talk mode=1 channel=0 text="hi" byte=1', r"recv look pos=113,114,7 id=109 stackpos=1",
                        r"recv pong", r"recv ping", r"recv fight-modes values=\d+,\d+,\d+", r"recv logout",
                        r"info wanderer pos=%d,%d,7" % wanderer_pos[:2], r"info game-over")
        self.assertFalse([line for line in server.log_lines() if line.startswith("info sequence")])
        return client

    def test_older_version(self):
        client = self.play(760)
        self.assertEqual(client.compressed_packets, 0)

    def test_newest_version(self):
        client = self.play(1523)
        self.assertEqual(len(client.of("challenge")), 1)
        self.assertGreater(client.compressed_packets, 0)


class FloorsAndStairs(SessionTest):
    def test_stairs_up_down_and_the_cellar(self):
        for version in (760, 1523):
            with self.subTest(version=version):
                server = self.start(version, "--wander-interval", "0")
                client = self.enter(server, version)
                route = [0x67] + [0x66] * 14  # south to y = 113, then east to x = 126
                for opcode in route:
                    client.send(bytes([opcode]))
                client.read_until(lambda: client.center == (126, 113, 7))

                self.walk(client, 0x65, (126, 111, 6))  # onto the stairs up
                self.assertEqual(client.items_at((126, 111, 6)), [WOODEN_FLOOR])
                self.assertEqual(client.of("floor-up")[-1], (127, 114, 6))
                self.walk(client, 0x66, (127, 111, 6))
                self.walk(client, 0x65, (127, 110, 6))
                self.walk(client, 0x66, (128, 110, 6))
                self.walk(client, 0x67, (128, 113, 7))  # onto the stairs down
                self.assertEqual(client.items_at((128, 113, 7)), [GRASS])

                # To the cellar stairs at (108, 106, 7): west along y = 113, then north along x = 108.
                for opcode in [0x68] * 20 + [0x65] * 6:
                    client.send(bytes([opcode]))
                client.read_until(lambda: client.center == (108, 107, 7))
                self.walk(client, 0x65, (108, 107, 8))
                self.assertEqual(client.items_at((108, 107, 8)), [CAVE_FLOOR])
                self.assertEqual(client.items_at((110, 101, 8)), [CAVE_FLOOR])
                for opcode in [0x68, 0x68, 0x65, 0x65]:
                    client.send(bytes([opcode]))
                client.read_until(lambda: client.center == (106, 105, 8))
                self.walk(client, 0x65, (106, 103, 7))
                self.assertEqual(client.items_at((106, 103, 7)), [GRASS])

                client.close()
                self.assertEqual(server.wait(), 0)
                self.assert_log(server, r"info player pos=126,111,6 floor-change from=7",
                                r"info player pos=108,107,8 floor-change from=7",
                                r"info player pos=106,103,7 floor-change from=8", r"info disconnect")

    def test_walls_and_crates_refuse_a_step(self):
        server = self.start(760, "--wander-interval", "0")
        client = self.enter(server, 760)
        for opcode in [0x68] * 1 + [0x65] * 2:
            client.send(bytes([opcode]))
        client.read_until(lambda: client.center == (111, 110, 7))
        client.send(b"\x65")  # the crate at (111, 109, 7)
        client.read_until(lambda: client.of("cancel-walk"))
        self.assertEqual(client.center, (111, 110, 7))
        self.assert_log(server, r"info walk-blocked dir=north")


class LoginFailures(SessionTest):
    def test_wrong_password_then_a_good_login(self):
        server = self.start(760)
        bad = FakeClient(server.port, 760, server.key["key"])
        self.addCleanup(bad.close)
        bad.login(password="wrong")
        bad.read_until(lambda: bad.of("login-error"))
        self.assertEqual(bad.of("login-error"), ["Account name or password is not correct."])
        bad.expect_closed()
        # The server keeps serving after a refused login.
        good = self.enter(server, 760)
        self.assertEqual(good.center, SPAWN)
        self.assert_log(server, r"info login-failed reason=password", r"info login-ok character=Hero")

    def test_newest_version_needs_the_session_key_of_the_account_login(self):
        server = self.start(1523)
        self.assertEqual(http_login(server.port, "1234", "nope"),
                         {"errorCode": 3, "errorMessage": "Account name or password is not correct."})
        reply = http_login(server.port, "1234", "demo")
        self.assertEqual(reply["playdata"]["worlds"][0]["port"], server.port)
        self.assertEqual([c["name"] for c in reply["playdata"]["characters"]], ["Hero"])
        client = FakeClient(server.port, 1523, server.key["key"])
        self.addCleanup(client.close)
        client.login(session_key="not-a-key")
        client.read_until(lambda: client.of("login-error"))
        self.assertEqual(client.of("login-error"), ["Your session has expired. Please log in again."])
        lines = server.log_lines()
        self.assertFalse(any("demo" in line.split() or reply["session"]["sessionkey"] in line for line in lines))

    def test_time_out_without_a_client(self):
        server = self.start(760, "--timeout", "0.3")
        self.assertEqual(server.wait(), 3)
        self.assert_log(server, r"info timeout seconds=0.3")


if __name__ == "__main__":
    unittest.main()
