"""Whole sessions against the demo server started from its command line."""

import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_client import SERVER_DIR, FakeClient, ServerProcess, http_login  # noqa: E402

SPAWN = (112, 112, 7)
GRASS, STONE_FLOOR, WOODEN_FLOOR, CAVE_FLOOR, ROOF, CRATE, GOLD = 100, 101, 102, 103, 104, 108, 109
BACKPACK, APPLE, ROPE = 110, 111, 112
SLOT_BACK, SLOT_RIGHT, SLOT_LEFT = 3, 5, 6
WANDERER, GUIDE = 0x40000001, 0x80000001


class SessionTest(unittest.TestCase):
    version = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, version, *extra):
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        server = ServerProcess(folder, version, *extra)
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
        server = self.start(version, "--wander-interval", "0.2", "--ping-interval", "0.3", "--free-walking")
        client = self.enter(server, version)
        self.check_world(client, version)

        self.walk(client, 0x65, (112, 111, 7))  # north
        self.walk(client, 0x6B, (113, 112, 7))  # south-east: two strips
        client.send(bytes([0x6F]))  # turn north
        client.read_until(lambda: client.of("turn"))
        self.assertEqual(client.creatures[client.player_id]["direction"], 0)

        client.send(b"\x96\x01" + struct.pack("<H", 2) + b"hi")
        client.read_until(lambda: len(client.of("talk")) >= 3)
        greeting, hero, answer = client.of("talk")[:3]
        self.assertEqual((greeting[0], greeting[3]), ("Guide", "Welcome, traveller! Say hi to me."))
        self.assertEqual(hero[:2], ("Hero", 1))
        self.assertEqual(hero[3], "hi")
        self.assertEqual(answer[0], "Guide")
        self.assertTrue(answer[3].startswith("Hello, Hero!"), answer)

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
        server.wait_log("info game-over")
        self.assertEqual(server.stop(), 0)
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
                server = self.start(version, "--wander-interval", "0", "--free-walking")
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
                server.wait_log("info game-over")
                self.assertEqual(server.stop(), 0)
                self.assert_log(server, r"info player pos=126,111,6 floor-change from=7",
                                r"info player pos=108,107,8 floor-change from=7",
                                r"info player pos=106,103,7 floor-change from=8", r"info disconnect")

    def test_walls_and_crates_refuse_a_step(self):
        server = self.start(760, "--wander-interval", "0", "--free-walking")
        client = self.enter(server, 760)
        for opcode in [0x68] * 1 + [0x65] * 2:
            client.send(bytes([opcode]))
        client.read_until(lambda: client.center == (111, 110, 7))
        client.send(b"\x65")  # the crate at (111, 109, 7)
        client.read_until(lambda: client.of("cancel-walk"))
        self.assertEqual(client.center, (111, 110, 7))
        self.assert_log(server, r"info walk-blocked dir=north")


def position(x, y, z):
    return struct.pack("<HHB", x, y, z)


def slot(n):
    return position(0xFFFF, n, 0)


def in_container(cid, index):
    return position(0xFFFF, 0x40 | cid, index)


class WalkingSpeed(SessionTest):
    def test_steps_faster_than_the_speed_are_refused(self):
        server = self.start(760, "--wander-interval", "0", "--ping-interval", "0")
        client = self.enter(server, 760)
        client.send(b"\x65")  # north: 150 * 1000 / 220 on grass, rounded up to the beat, is 700 ms
        client.send(b"\x65")  # at once: refused
        client.read_until(lambda: client.of("cancel-walk"))
        self.assertEqual(client.center, (112, 111, 7))
        time.sleep(0.75)
        self.walk(client, 0x65, (112, 110, 7))
        # Two at once after a quiet while (no timer wakes the server meanwhile): the second is refused
        # as well.
        time.sleep(1.5)
        client.send(b"\x65")
        client.send(b"\x65")
        client.read_until(lambda: len(client.of("cancel-walk")) == 2)
        self.assertEqual(client.center, (112, 109, 7))
        lines = server.log_lines()
        self.assertEqual(len([line for line in lines if re.fullmatch(r"info walk-too-fast dir=north early=\d+ms", line)]), 2)
        self.assertEqual([line for line in lines if line.startswith("info player pos")],
                         ["info player pos=112,111,7", "info player pos=112,110,7", "info player pos=112,109,7"])

    def test_steps_in_time_are_taken_though_the_server_reads_them_late(self):
        server = self.start(760, "--wander-interval", "0")
        client = self.enter(server, 760)
        self.walk(client, 0x65, (112, 111, 7))  # north, 700 ms on grass
        time.sleep(0.75)
        # Two more steps, each after the last has ended, come in while the server is held up: it goes on
        # with both waiting, and takes both.
        server.pause()
        client.send(b"\x65")
        time.sleep(0.75)
        client.send(b"\x65")
        server.resume()
        client.read_until(lambda: client.center == (112, 109, 7) or client.of("cancel-walk"))
        self.assertEqual(client.center, (112, 109, 7), "\n".join(server.log_lines()))

    def test_a_path_is_walked_at_the_speed_of_its_steps(self):
        server = self.start(760, "--wander-interval", "0", "--speed", "1000")  # 150 ms a step on grass
        client = self.enter(server, 760)
        started = time.monotonic()
        client.send(b"\x64\x03\x01\x01\x07")  # east, east, south
        client.read_until(lambda: client.center == (114, 113, 7))
        self.assertGreaterEqual(time.monotonic() - started, 0.3)  # the second and third step wait 150 ms each
        self.assertEqual(client.of("cancel-walk"), [])


class ManyGames(SessionTest):
    def test_a_second_game_after_a_logout(self):
        for version in (760, 1523):
            with self.subTest(version=version):
                server = self.start(version, "--wander-interval", "0", "--free-walking")
                first = self.enter(server, version)
                self.walk(first, 0x67, (112, 113, 7))
                first.send(b"\x14")
                first.expect_closed()
                server.wait_log("info game-over")
                # The character comes back where it left.
                second = self.enter(server, version)
                self.assertEqual(second.center, (112, 113, 7))
                self.assertEqual(second.creature_at((112, 113, 7)), [second.player_id])
                self.assertEqual(second.creature_at(SPAWN), [])
                self.assertEqual(server.stop(), 0)
                self.assertEqual(len([l for l in server.log_lines() if l.startswith("info login-ok")]), 2)


class GuideGreeting(SessionTest):
    def test_the_guide_greets_once_a_game(self):
        server = self.start(760, "--wander-interval", "0.05", "--free-walking")
        for game, (opcode, square) in enumerate([(0x65, (112, 111, 7)), (0x67, (112, 112, 7))]):
            with self.subTest(game=game):
                client = self.enter(server, 760)
                client.read_until(lambda: client.of("talk"))
                # The world goes on around the player, who walks in the guide's sight.
                client.read_until(lambda: len([m for m in client.of("move") if m[0] == WANDERER]) >= 6)
                self.walk(client, opcode, square)
                client.send(b"\x1D")  # a ping, answered after everything sent before it
                client.read_until(lambda: client.of("pong"))
                self.assertEqual([t[3] for t in client.of("talk") if t[0] == "Guide"], ["Welcome, traveller! Say hi to me."])
                client.send(b"\x14")
                client.expect_closed()
                server.wait_log("info game-over")
        self.assertEqual(server.stop(), 0)

    def test_no_greeting_switches_it_off(self):
        server = self.start(760, "--no-greeting", "--free-walking")
        client = self.enter(server, 760)
        self.walk(client, 0x65, (112, 111, 7))
        client.send(b"\x96\x01" + struct.pack("<H", 2) + b"hi")
        client.read_until(lambda: len(client.of("talk")) >= 2)
        self.assertEqual([t[0] for t in client.of("talk")], ["Hero", "Guide"])
        self.assertTrue(client.of("talk")[1][3].startswith("Hello, Hero!"))

    def test_a_nameless_wanderer_speaks_where_it_stands_before_each_step(self):
        server = self.start(760, "--wander-interval", "0.05", "--wanderer-name", "", "--wanderer-says", "grr",
                            "--wanderer-speed", "80", "--free-walking")
        client = self.enter(server, 760)
        self.assertEqual((client.creatures[WANDERER]["name"], client.creatures[WANDERER]["speed"]), ("", 80))
        client.read_until(lambda: len([m for m in client.of("move") if m[0] == WANDERER]) >= 2)
        said = [t for t in client.of("talk") if t[3] == "grr"]
        moves = [m for m in client.of("move") if m[0] == WANDERER]
        self.assertGreaterEqual(len(said), 2)
        # Each step leaves the square the text was said on.
        self.assertEqual([(t[0], t[1], t[2]) for t in said[:2]], [("", 1, m[1]) for m in moves[:2]])

    def test_a_number_rises_over_the_player_who_asks(self):
        server = self.start(760, "--free-walking")
        client = self.enter(server, 760)
        client.send(b"\x96\x01" + struct.pack("<H", 7) + b"!number")
        client.read_until(lambda: client.of("number"))
        self.assertEqual(client.of("number"), [(SPAWN, 180, "7")])
        self.assert_log(server, r"info number")


class EquipmentAndContainers(SessionTest):
    def test_the_backpack_opens_and_its_items_move(self):
        for version in (760, 1523):
            with self.subTest(version=version):
                server = self.start(version, "--wander-interval", "0")
                client = self.enter(server, version)
                self.assertEqual(client.inventory[SLOT_BACK].item, BACKPACK)

                client.send(b"\x82" + slot(SLOT_BACK) + struct.pack("<HBB", BACKPACK, 0, 0))  # use, as container 0
                client.read_until(lambda: client.of("open"))
                self.assertEqual(client.containers[0]["name"], "backpack")
                self.assertEqual(client.containers[0]["capacity"], 8)
                self.assertEqual(client.contents(0), [(GOLD, 12), (APPLE, None), (ROPE, None)])

                # The apple into the right hand, five of the twelve coins into the left.
                client.send(b"\x78" + in_container(0, 1) + struct.pack("<HB", APPLE, 1) + slot(SLOT_RIGHT) + b"\x01")
                client.read_until(lambda: SLOT_RIGHT in client.inventory)
                client.send(b"\x78" + in_container(0, 0) + struct.pack("<HB", GOLD, 0) + slot(SLOT_LEFT) + b"\x05")
                client.read_until(lambda: SLOT_LEFT in client.inventory)
                self.assertEqual(client.contents(0), [(GOLD, 7), (ROPE, None)])
                self.assertEqual((client.inventory[SLOT_RIGHT].item, client.inventory[SLOT_LEFT].count), (APPLE, 5))
                # The apple back into the backpack: it goes first.
                client.send(b"\x78" + slot(SLOT_RIGHT) + struct.pack("<HB", APPLE, 0) + in_container(0, 5) + b"\x01")
                client.read_until(lambda: SLOT_RIGHT not in client.inventory)
                self.assertEqual(client.contents(0), [(APPLE, None), (GOLD, 7), (ROPE, None)])

                # The backpack into itself is refused; a look at an equipped item names it.
                client.send(b"\x78" + slot(SLOT_BACK) + struct.pack("<HB", BACKPACK, 0) + in_container(0, 0) + b"\x01")
                client.send(b"\x8C" + slot(SLOT_LEFT) + struct.pack("<HB", GOLD, 0))
                client.read_until(lambda: len(client.of("text")) >= 3)
                self.assertEqual([t for _, t in client.of("text")[-2:]], ["This is impossible.", "You see 5 gold coins."])

                # Using the open backpack again closes it.
                client.send(b"\x82" + slot(SLOT_BACK) + struct.pack("<HBB", BACKPACK, 0, 1))
                client.read_until(lambda: client.of("close"))
                self.assertEqual(client.containers, {})
                # Opened anew, it holds what the server kept: what the client was shown.
                client.send(b"\x82" + slot(SLOT_BACK) + struct.pack("<HBB", BACKPACK, 0, 0))
                client.read_until(lambda: len(client.of("open")) == 2)
                self.assertEqual(client.contents(0), [(APPLE, None), (GOLD, 7), (ROPE, None)])

                # The server keeps the items for the next game.
                client.send(b"\x14")
                client.expect_closed()
                server.wait_log("info game-over")
                again = self.enter(server, version)
                self.assertEqual({s: (t.item, t.count) for s, t in again.inventory.items()},
                                 {SLOT_BACK: (BACKPACK, None), SLOT_LEFT: (GOLD, 5)})
                self.assertEqual(server.stop(), 0)
                self.assert_log(server, r"recv use pos=65535,3,0 id=110 stackpos=0 index=0",
                                r"recv move from=65535,64,1 id=111 stackpos=1 to=65535,5,0 count=1",
                                r"info moved item=apple to=slot 5")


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


class KeyPairFile(SessionTest):
    def test_a_restarted_server_keeps_its_key_and_only_its_owner_reads_it(self):
        pair = os.path.join(self.tmp.name, "private", "pair.vova")
        first = self.start(760, "--private-key-file", pair)
        self.assertEqual(stat.S_IMODE(os.stat(pair).st_mode), 0o600)
        with open(first.key_path, encoding="utf-8") as f:
            public = f.read()
        self.assertNotIn("rsa-d", public)
        self.assertEqual(first.stop(), 0)

        # Started again, it logs in a client that still holds the key of the first start.
        second = self.start(760, "--private-key-file", pair)
        self.assertEqual(second.key["rsa-n"], first.key["rsa-n"])
        client = FakeClient(second.port, 760, first.key["key"])
        self.addCleanup(client.close)
        client.login()
        client.read_until(lambda: client.of("text"))
        self.assert_log(second, r"info login-ok character=Hero")
        self.assertEqual(os.listdir(os.path.dirname(pair)), ["pair.vova"])

    def test_a_damaged_key_pair_file_is_refused_and_kept(self):
        pair = os.path.join(self.tmp.name, "pair.vova")
        for text in ("demo-server-key\n  rsa-n: 3233\n  rsa-e: 17\n  rsa-d: 2753\n",
                     "demo-server-key\n  rsa-n: 12x\n", ""):
            with open(pair, "w", encoding="utf-8") as f:
                f.write(text)
            done = subprocess.run([sys.executable, os.path.join(SERVER_DIR, "demo_server.py"), "--port", "0",
                                   "--private-key-file", pair], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertIn("holds no usable RSA key pair", done.stderr)
            with open(pair, encoding="utf-8") as f:
                self.assertEqual(f.read(), text)


if __name__ == "__main__":
    unittest.main()
