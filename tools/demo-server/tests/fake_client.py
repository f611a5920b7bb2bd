"""A minimal game client for the tests: logs in the way the client does and
reads every server message into a model of the map, failing on any message
it cannot consume exactly. Its readers follow the client's rules, not the
server's writers."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.dirname(HERE)
sys.path.insert(0, SERVER_DIR)

from protocol import FEATURES  # noqa: E402  (the feature set the client is told to use)
from wire import Framing, Reader, RsaKey, WireError, Writer  # noqa: E402

APPEARANCES = os.path.join(SERVER_DIR, "..", "demo-assets", "appearances.json")
PRIORITIES = {"ground": 0, "wall": 2, "stairs": 2}
SEA_FLOOR, UNDERGROUND_FLOOR, AWARE_RANGE, MAX_Z = 7, 8, 2, 15
LEFT, TOP, RIGHT, BOTTOM = 8, 6, 9, 7


class ServerProcess:
    """The demo server started through its command line."""

    def __init__(self, tmp, version, *extra):
        self.log_path = os.path.join(tmp, "server.log")
        self.key_path = os.path.join(tmp, "key", "demo-server.vova")
        script = os.path.join(SERVER_DIR, "demo_server.py")
        self.proc = subprocess.Popen(
            [sys.executable, script, "--port", "0", "--version", str(version), "--log", self.log_path,
             "--key-file", self.key_path, "--timeout", "60"] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 3 or line[0] != "listening":
            raise RuntimeError("server did not start: %s %s" % (line, self.proc.stderr.read()))
        self.port = int(line[2])
        self.key = read_key_file(self.key_path)

    def log_lines(self):
        with open(self.log_path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def wait_log(self, line, timeout=5):
        """Waits until the server has logged a line."""
        deadline = time.monotonic() + timeout
        while line not in self.log_lines():
            if time.monotonic() > deadline:
                raise AssertionError("the server did not log %r" % line)
            time.sleep(0.02)

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()

    def stop(self):
        """Asks the server to stop, as Ctrl-C does; answers its exit code."""
        self.proc.terminate()
        return self.wait()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait()

    def pause(self):
        """Holds the server still, as a busy machine does; the kernel still takes its packets in."""
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)


def read_key_file(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.strip().partition(":")
            if sep:
                values[key.strip()] = value.strip()
    values["key"] = RsaKey(int(values["rsa-n"]), int(values["rsa-e"]), None)
    return values


def http_login(port, account, password):
    body = json.dumps({"email": account, "password": password, "stayloggedin": True, "type": "login"}).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/login" % port, data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as reply:
        return json.loads(reply.read())


class ProtocolFailure(AssertionError):
    pass


class Thing:
    def __init__(self, item=None, creature=None, count=None):
        self.item, self.creature, self.count = item, creature, count


class FakeClient:
    def __init__(self, port, version, key):
        self.version = version
        self.features = FEATURES[version]
        with open(APPEARANCES, encoding="utf-8") as f:
            desc = json.load(f)
        self.kinds = {e["id"]: e["kind"] for e in desc["items"]}
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.key = key
        self.inbox = bytearray()
        self.framing = Framing(version >= 1405)
        self.first_receive = True
        self.tiles = {}
        self.creatures = {}  # id -> dict(name, pos)
        self.center = None
        self.player_id = None
        self.inventory = {}  # slot -> Thing
        self.containers = {}  # id -> dict(name, capacity, parent, items: [Thing])
        self.events = []  # (opcode name, details) in arrival order
        self.compressed_packets = 0
        if version >= 1200:
            self.framing.field = "seq"
        elif self.has(1):
            self.framing.field = "adler"

    def has(self, n):
        return n in self.features

    def close(self):
        self.sock.close()

    # ---- sending ---------------------------------------------------------

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, body):
        self.sock.sendall(self.framing.pack(body))

    def login(self, account="1234", password="demo", character="Hero", session_key="", world="Demo"):
        if self.version >= 1200:
            self.send_raw(world.encode() + b"\n")
        challenge = (0, 0)
        if self.has(3):
            self.read_packet()
            challenge = self.challenge
        w = Writer().u8(0x0A).u16(10).u16(self.version)
        if self.has(64):
            w.u32(self.version)
        if self.version >= 1281:
            w.string(str(self.version))
        if self.version >= 1334:
            w.string("digest-of-the-assets")
        if self.has(62):
            w.u8(0)
        block = Writer()
        xtea = (0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10)
        if self.has(63):
            block.u8(0)
            for word in xtea:
                block.u32(word)
        block.u8(0)
        if self.has(69):
            block.string(session_key).string(character)
        else:
            block.string(account) if self.has(2) else block.u32(int(account) if account.isdigit() else 0)
            block.string(character).string(password)
        if self.has(3):
            block.u32(challenge[0]).u8(challenge[1])
        data = block.getvalue()
        data += bytes(self.key.size - len(data))
        if self.has(63):
            data = self.key.encrypt(data)
        self.send(w.getvalue() + data)
        if self.has(63):
            self.framing.xtea_key = xtea
        if self.has(90):
            self.framing.field = "seq"

    # ---- receiving -------------------------------------------------------

    def _recv_exact(self, n, deadline):
        while len(self.inbox) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("server closed the connection")
            self.inbox += data
        chunk = bytes(self.inbox[:n])
        del self.inbox[:n]
        return chunk

    def read_packet(self, timeout=5):
        deadline = time.monotonic() + timeout
        header = struct.unpack("<H", self._recv_exact(2, deadline))[0]
        frame = self._recv_exact(self.framing.frame_length(header), deadline)
        if self.framing.xtea_key is None and self.framing.newer:
            # Without XTEA the padding count stays in the body: the first packet's extra byte.
            field = struct.unpack_from("<I", frame)[0] if self.framing.field else None
            body = frame[4:] if self.framing.field else frame
        else:
            body, field = self.framing.unpack(frame)
        if field is not None and self.framing.field == "seq" and field & 0x80000000:
            self.compressed_packets += 1
            inflater = zlib.decompressobj(-15)
            body = inflater.decompress(body) + inflater.flush()
            if not inflater.eof:
                raise ProtocolFailure("compressed packet is not a complete deflate stream")
        r = Reader(body)
        if self.first_receive:
            self.first_receive = False
            if self.version >= 1405:
                r.u8()
        while not r.eof():
            self.parse_message(r)

    def read_until(self, predicate, timeout=5):
        deadline = time.monotonic() + timeout
        while not predicate():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise ProtocolFailure("timed out; events: %s" % self.events[-10:])
            self.read_packet(remaining)

    def expect_closed(self, timeout=5):
        deadline = time.monotonic() + timeout
        try:
            while True:
                self.read_packet(max(0.01, deadline - time.monotonic()))
        except EOFError:
            return

    # ---- messages --------------------------------------------------------

    def parse_message(self, r):
        op = r.u8()
        if op == 0x1F:
            self.challenge = (r.u32(), r.u8())
            if self.version >= 1405:
                r.u8()
            self.events.append(("challenge", self.challenge))
        elif op == 0x17 or (op == 0x0A and not self.has(35)):
            self.player_id = r.u32()
            r.u16()
            if not self.has(111):
                r.u8()
            if self.version >= 1054:
                r.u8()
            if self.version >= 1058:
                r.u8()
            if self.version >= 1281:
                r.u8()
            self.events.append(("login", self.player_id))
        elif op == 0x0A:
            self.events.append(("pending", None))
        elif op == 0x0F:
            self.events.append(("enter-game", None))
        elif op == 0x14:
            text = r.text()
            if self.version >= 1523 and not r.eof():
                r.u8()
            self.events.append(("login-error", text))
        elif op in (0x1D, 0x1E):
            ping = (op == 0x1D) == self.has(24)
            self.events.append(("ping" if ping else "pong", None))
        elif op == 0x64:
            pos = r.position()
            self.center = pos
            self.area(r, pos[0] - LEFT, pos[1] - TOP, pos[2], LEFT + RIGHT + 1, TOP + BOTTOM + 1)
            self.events.append(("map", pos))
        elif op in (0x65, 0x66, 0x67, 0x68):
            x, y, z = self.center
            origin, size, center = {
                0x65: ((x - LEFT, y - 1 - TOP), (18, 1), (x, y - 1, z)),
                0x66: ((x + 1 + RIGHT, y - TOP), (1, 14), (x + 1, y, z)),
                0x67: ((x - LEFT, y + 1 + BOTTOM), (18, 1), (x, y + 1, z)),
                0x68: ((x - 1 - LEFT, y - TOP), (1, 14), (x - 1, y, z)),
            }[op]
            self.area(r, origin[0], origin[1], z, size[0], size[1])
            self.center = center
            self.events.append(("step", center))
        elif op == 0xBE:
            x, y, z = self.center
            n = z - 1
            skip = 0
            if n == SEA_FLOOR:
                for f in range(SEA_FLOOR - AWARE_RANGE, -1, -1):
                    skip = self.floor(r, x - LEFT, y - TOP, f, 18, 14, 8 - f, skip)
            elif n > SEA_FLOOR:
                self.floor(r, x - LEFT, y - TOP, n - AWARE_RANGE, 18, 14, 3, 0)
            self.center = (x + 1, y + 1, n)
            self.events.append(("floor-up", self.center))
        elif op == 0xBF:
            x, y, z = self.center
            n = z + 1
            skip = 0
            if n == UNDERGROUND_FLOOR:
                for f in range(n, n + AWARE_RANGE + 1):
                    skip = self.floor(r, x - LEFT, y - TOP, f, 18, 14, z - f, skip)
            elif UNDERGROUND_FLOOR < n < MAX_Z - 1:
                self.floor(r, x - LEFT, y - TOP, n + AWARE_RANGE, 18, 14, -3, 0)
            self.center = (x - 1, y - 1, n)
            self.events.append(("floor-down", self.center))
        elif op == 0x6A:
            pos = r.position()
            thing = self.thing(r)
            self.add(pos, thing)
            self.events.append(("add", pos))
        elif op == 0x6B:
            pos, stackpos = r.position(), r.u8()
            old = self.at(pos, stackpos)
            new = self.thing(r)
            if old.creature is None or old.creature != new.creature:
                raise ProtocolFailure("transform of %s at %s/%d" % (old.__dict__, pos, stackpos))
            self.events.append(("turn", new.creature))
        elif op == 0x6C:
            pos, stackpos = r.position(), r.u8()
            thing = self.at(pos, stackpos)
            self.tiles[pos].remove(thing)
            self.events.append(("remove", pos))
        elif op == 0x6D:
            pos, stackpos = r.position(), r.u8()
            new = r.position()
            thing = self.at(pos, stackpos)
            if thing.creature is None:
                raise ProtocolFailure("creature move of an item at %s/%d" % (pos, stackpos))
            self.tiles[pos].remove(thing)
            self.add(new, thing)
            self.events.append(("move", (thing.creature, pos, new)))
        elif op == 0x82:
            self.events.append(("light", (r.u8(), r.u8())))
        elif op == 0x83:
            pos = r.position()
            if self.version < 1203:
                effect = r.u16() if self.has(16) else r.u8()
            else:
                effect = None
                while True:
                    kind = r.u8()
                    if kind == 0:
                        break
                    if kind != 3:
                        raise ProtocolFailure("effect entry %d" % kind)
                    effect = r.u16() if self.has(105) else r.u8()
            self.events.append(("effect", (pos, effect)))
        elif op == 0x84 and self.version < 1320:
            pos, color = r.position(), r.u8()
            self.events.append(("number", (pos, color, r.text())))
        elif op == 0xA0:
            self.stats(r)
        elif op == 0xF5:
            counts = {}
            for _ in range(r.u16()):
                key = (r.u16(), r.u8())
                if self.version <= 1499:
                    count = r.u16()
                else:
                    first = r.u8()
                    if first < 0x40:
                        count = first
                    elif first < 0x80:
                        count = first * 256 + r.u8() - 0x4000
                    else:
                        count = (r.u8() << 16) | (r.u8() << 8) | r.u8()
                counts[key] = counts.get(key, 0) + count
            self.events.append(("inventory", counts))
        elif op == 0xAA:
            if self.has(45):
                statement = r.u32()
            name = r.text()
            if self.version > 1280 and self.has(45) and statement:
                r.u8()
            if self.has(46):
                r.u16()
            byte = r.u8()
            if byte not in (1, 2, 3):
                raise ProtocolFailure("talk mode byte %d" % byte)
            pos = r.position()
            self.events.append(("talk", (name, byte, pos, r.text())))
        elif op == 0xB4:
            byte = r.u8()
            self.events.append(("text", (byte, r.text())))
        elif op == 0xB5:
            self.events.append(("cancel-walk", r.u8()))
        elif op == 0x78:
            slot = r.u8()
            self.inventory[slot] = self.thing(r)
            self.events.append(("slot", (slot, self.inventory[slot].item)))
        elif op == 0x79:
            slot = r.u8()
            self.inventory.pop(slot, None)
            self.events.append(("slot", (slot, None)))
        elif op == 0x6E:
            cid = r.u8()
            item = self.thing(r).item
            name, capacity, parent = r.text(), r.u8(), r.u8()
            if self.version >= 1281:
                r.u8()
            if self.has(40):
                r.u8(), r.u8(), r.u16(), r.u16()
            items = [self.thing(r) for _ in range(r.u8())]
            if self.version >= 1340:
                r.u8(), r.u8()
            self.containers[cid] = dict(item=item, name=name, capacity=capacity, parent=parent, items=items)
            self.events.append(("open", cid))
        elif op == 0x6F:
            cid = r.u8()
            self.containers.pop(cid, None)
            self.events.append(("close", cid))
        elif op == 0x70:
            cid = r.u8()
            slot = r.u16() if self.has(40) else 0
            self.containers[cid]["items"].insert(slot, self.thing(r))
            self.events.append(("container-add", cid))
        elif op == 0x71:
            cid = r.u8()
            slot = r.u16() if self.has(40) else r.u8()
            self.containers[cid]["items"][slot] = self.thing(r)
            self.events.append(("container-update", (cid, slot)))
        elif op == 0x72:
            cid = r.u8()
            slot = r.u16() if self.has(40) else r.u8()
            if self.has(40) and r.u16():
                raise ProtocolFailure("an item sliding in from a later page")
            del self.containers[cid]["items"][slot]
            self.events.append(("container-remove", (cid, slot)))
        else:
            raise ProtocolFailure("unexpected opcode 0x%02X" % op)

    def stats(self, r):
        wide = self.has(28)
        health = r.u32() if wide else r.u16()
        max_health = r.u32() if wide else r.u16()
        r.u32() if self.has(6) else r.u16()
        if self.version <= 1280 and self.has(8):
            r.u32()
        r.u64() if self.has(7) else r.u32()
        r.u16() if self.has(78) else r.u8()
        r.u16() if self.has(131) else r.u8()
        if self.has(66):
            for _ in range(4 if self.version > 1280 else 5):
                r.u16()
        mana = r.u32() if wide else r.u16()
        max_mana = r.u32() if wide else r.u16()
        if self.version <= 1280:
            r.u8()
            if self.has(9):
                r.u8()
            r.u8()
        if self.has(79):
            r.u8()
        for feature in (43, 9, 10, 20):
            if self.has(feature):
                r.u16()
        if self.version >= 1097:
            r.u16()
            r.u8()
        if self.version >= 1281:
            for _ in range(2):
                r.u32() if wide else r.u16()
        self.events.append(("stats", (health, max_health, mana, max_mana)))

    # Map areas, as the client reads them.

    def area(self, r, x, y, z, width, height):
        floors = (range(z - AWARE_RANGE, min(z + AWARE_RANGE, MAX_Z) + 1) if z > SEA_FLOOR
                  else range(SEA_FLOOR, -1, -1))
        skip = 0
        for nz in floors:
            skip = self.floor(r, x, y, nz, width, height, z - nz, skip)

    def floor(self, r, x, y, z, width, height, offset, skip):
        for nx in range(width):
            for ny in range(height):
                pos = (x + offset + nx, y + offset + ny, z)
                if skip > 0:
                    self.tiles.pop(pos, None)
                    skip -= 1
                else:
                    skip = self.tile(r, pos)
        return skip

    def tile(self, r, pos):
        self.tiles[pos] = []
        for _ in range(256):
            if r.peek_u16() >= 0xFF00:
                return r.u16() & 0xFF
            thing = self.thing(r)
            self.tiles[pos].append(thing)
            if thing.creature is not None:
                self.creatures[thing.creature]["pos"] = pos
        return 0

    def thing(self, r):
        marker = r.u16()
        if marker == 0:
            raise ProtocolFailure("thing id 0")
        if marker in (0x61, 0x62, 0x63):
            return Thing(creature=self.creature(r, marker))
        if marker not in self.kinds:
            raise ProtocolFailure("unknown item id %d" % marker)
        if self.version <= 1280 and self.has(41):
            r.u8()
        count = None
        if self.kinds[marker] == "stackable":
            count = r.u16() if self.has(104) else r.u8()
        return Thing(item=marker, count=count)

    def creature(self, r, marker):
        if marker == 0x63:
            cid = r.u32()
            self.creatures[cid]["direction"] = r.u8()
            if self.version >= 953:
                r.u8()
            return cid
        if marker == 0x62:
            cid = r.u32()
            if cid not in self.creatures:
                raise ProtocolFailure("known-creature record of unknown id %d" % cid)
        else:
            remove, cid = r.u32(), r.u32()
            ctype = r.u8() if self.version >= 910 else None
            if ctype == 3:
                r.u32()
            self.creatures[cid] = {"name": r.text(), "type": ctype}
        c = self.creatures[cid]
        c["health"], c["direction"] = r.u8(), r.u8()
        looktype = r.u16() if self.has(42) else r.u8()
        if looktype:
            r.bytes(4)
            if self.has(44):
                r.u8()
        else:
            r.u16()
        if self.has(12):
            mount = r.u16()
            if mount and self.version >= 1281:
                r.bytes(4)
        c["outfit"] = looktype
        r.u8(), r.u8()  # light
        c["speed"] = r.u16()
        if self.version >= 1281:
            for _ in range(r.u8()):
                r.u8(), r.u8(), r.u16()
        r.u8(), r.u8()  # skull, shield
        if marker == 0x61 and self.has(14):
            r.u8()
        body_type = 0
        if self.has(41):
            body_type = r.u8()
            if self.version >= 1281 and body_type == 0:
                r.u8()
            elif self.version >= 1281 and body_type == 3:
                r.u32()
        if self.has(54):
            r.u8()
        if self.has(41):
            r.u8()
            if self.version < 1281:
                r.u16()
        if self.version >= 1281:
            r.u8()
        if self.version >= 854:
            r.u8()
        return cid

    # The stack of a square.

    def priority(self, thing):
        if thing.creature is not None:
            return 4
        return PRIORITIES.get(self.kinds[thing.item], 5)

    def add(self, pos, thing):
        stack = self.tiles.setdefault(pos, [])
        p = self.priority(thing)
        before_equals = p == 5 or (p == 4 and self.version < 854)
        index = len(stack)
        for i, other in enumerate(stack):
            q = self.priority(other)
            if (before_equals and q >= p) or (not before_equals and q > p):
                index = i
                break
        stack.insert(index, thing)
        if thing.creature is not None:
            self.creatures[thing.creature]["pos"] = pos

    def at(self, pos, stackpos):
        stack = self.tiles.get(pos)
        if not stack or stackpos >= len(stack):
            raise ProtocolFailure("no thing at %s/%d" % (pos, stackpos))
        return stack[stackpos]

    def creature_at(self, pos):
        return [t.creature for t in self.tiles.get(pos, []) if t.creature is not None]

    def contents(self, cid):
        return [(t.item, t.count) for t in self.containers[cid]["items"]]

    def items_at(self, pos):
        return [t.item for t in self.tiles.get(pos, []) if t.item is not None]

    def of(self, kind):
        return [details for name, details in self.events if name == kind]
