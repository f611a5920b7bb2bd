"""The loopback server: one listening port for the HTTP account login and the
game protocol, a bounded event loop, timers for the world, and the log."""

import heapq
import json
import os
import selectors
import socket
import struct
import sys
import tempfile
import time

from session import BAD_CREDENTIALS, GameSession, fmt_pos
from world import World, read_setup_map, MapRules, Appearances, DEFAULT_APPEARANCES
from wire import RsaKey, WireError

HOST = "127.0.0.1"
MAX_CONNECTIONS = 8
MAX_HTTP_REQUEST = 65536
MAX_INBOX = 1 << 20
RECV_SIZE = 65536
# The loop looks at its connections at least this often (seconds), so that it knows when each was last
# quiet: what it reads later came in after that, however late a busy server gets round to it.
LOOK_INTERVAL = 0.1
# The kernel's receive time of what is read (Linux), the latest moment it can have come in.
SO_TIMESTAMPNS = 35 if sys.platform.startswith("linux") else None
TIMESPEC = struct.Struct("@ll")
ANCILLARY_SIZE = socket.CMSG_SPACE(TIMESPEC.size)


def arrival_window(conn, ancillary):
    """When the bytes just read came in, as the earliest and the latest monotonic time it can have been."""
    latest = time.monotonic()
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= TIMESPEC.size:
            seconds, nanoseconds = TIMESPEC.unpack_from(data)
            latest -= max(0.0, time.time() - (seconds + nanoseconds / 1e9))
    return min(conn.quiet_at, latest), latest


KEY_PAIR_TEXT = (
    "// The demo game server's RSA key pair, kept across its starts. Secret: readable by its owner only.\n"
    "demo-server-key\n"
    "  rsa-n: %d\n"
    "  rsa-e: %d\n"
    "  rsa-d: %d\n"
)


def read_key_pair(path):
    """The key pair of a file written by key_pair; ValueError when it holds none that works."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, sep, value = line.strip().partition(":")
            if sep:
                values[name.strip()] = value.strip()
    try:
        key = RsaKey(int(values["rsa-n"]), int(values["rsa-e"]), int(values["rsa-d"]))
        block = b"\x00" + bytes(range(1, key.size))
        usable = key.n.bit_length() >= 512 and key.decrypt(key.encrypt(block)) == block
    except (KeyError, ValueError, WireError):
        usable = False
    if not usable:
        raise ValueError("the key file %s holds no usable RSA key pair (remove it to have a new one made)" % path)
    return key


def key_pair(path, bits):
    """The key pair kept in the file; made and written there, readable by its owner only, when the
    file does not exist yet. Without a file, a new pair for this run."""
    if not path:
        return RsaKey.generate(bits)
    try:
        return read_key_pair(path)
    except FileNotFoundError:
        pass
    key = RsaKey.generate(bits)
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".demo-server-key-")  # mode 0600
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(KEY_PAIR_TEXT % (key.n, key.e, key.d))
        # Never over another file: a server started at the same moment takes the pair written first.
        os.link(tmp, path)
    except FileExistsError:
        return read_key_pair(path)
    finally:
        os.unlink(tmp)
    return key


class Stopped(Exception):
    """Raised by a signal handler to end the loop."""


class Config:
    """Everything the command line sets."""

    def __init__(self, **values):
        self.port = 0
        self.version = 760
        self.timeout = 300.0
        self.log_file = None
        self.key_file = None
        self.private_key_file = None
        self.world_name = "Demo"
        self.account = "1234"
        self.password = "demo"
        self.character = "Hero"
        self.setup_file = None
        self.appearances = DEFAULT_APPEARANCES
        self.wander_interval = 2.0
        self.wanderer_name = "Wanderer"
        self.wanderer_says = None
        self.wanderer_speed = 220
        self.greeting = True
        self.ping_interval = 3.0
        self.capacity = 400
        self.speed = 220
        self.free_walking = False
        self.key_bits = 1024
        self.key = None
        for k, v in values.items():
            if not hasattr(self, k):
                raise TypeError("unknown setting %s" % k)
            setattr(self, k, v)


class Connection:
    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.out = bytearray()
        self.http = None  # bytearray of the request while this is an HTTP connection
        self.game = None
        self.sniff = bytearray()
        self.closing = False
        self.quiet_at = time.monotonic()  # the last time the loop saw nothing waiting to be read


class DemoServer:
    def __init__(self, config, profile):
        from session import Accounts
        self.config = config
        self.profile = profile
        self.key = config.key or key_pair(config.private_key_file, config.key_bits)
        self.appearances = Appearances(config.appearances)
        self.world = World(self.appearances, config.character)
        self.rules = MapRules(**read_setup_map(config.setup_file)) if config.setup_file else MapRules()
        self.accounts = Accounts(config.account, config.password, [config.character])
        self.world.player.speed = config.speed
        self.world.wanderer.name = config.wanderer_name
        self.world.wanderer.speed = config.wanderer_speed
        self.player_session = None
        self.finished = None  # exit code once the server is to stop
        self.timers = []
        self.timer_seq = 0
        self.connections = {}
        self.sel = selectors.DefaultSelector()
        self.listener = None
        self.port = None
        self._log = open(config.log_file, "a", encoding="utf-8") if config.log_file else None

    # ---- log -------------------------------------------------------------

    def log(self, line):
        if self._log:
            self._log.write(line + "\n")
            self._log.flush()

    # ---- timers ----------------------------------------------------------

    def at(self, delay, fn):
        self.timer_seq += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.timer_seq, fn))

    def every(self, interval, fn):
        if interval <= 0:
            return

        def tick():
            fn()
            self.at(interval, tick)
        self.at(interval, tick)

    # ---- start -----------------------------------------------------------

    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((HOST, self.config.port))
        self.listener.listen(MAX_CONNECTIONS)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.sel.register(self.listener, selectors.EVENT_READ, None)
        if self.config.key_file:
            self._write_key_file(self.config.key_file)
        self.log("info listening host=%s port=%d version=%d world=%s" % (HOST, self.port, self.profile.version,
                                                                          self.config.world_name))
        self.every(self.config.wander_interval, self._wander)
        self.every(self.config.ping_interval, self._ping)

    def _write_key_file(self, path):
        text = (
            "// Written by the demo game server at start; valid while it runs.\n"
            "demo-server\n"
            "  host: %s\n"
            "  port: %d\n"
            "  version: %d\n"
            "  world: %s\n"
            "  account: %s\n"
            "  character: %s\n"
            "  rsa-n: %d\n"
            "  rsa-e: %d\n"
        ) % (HOST, self.port, self.profile.version, self.config.world_name, self.config.account,
             self.config.character, self.key.n, self.key.e)
        folder = os.path.dirname(os.path.abspath(path))
        os.makedirs(folder, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=folder, prefix=".demo-server-")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)

    # ---- loop ------------------------------------------------------------

    def run(self, announce=None):
        """Serves until stopped or until no client has been connected for the time-out; returns the exit code.
        `announce` runs first, where a stop that comes while it runs already ends the server in order."""
        try:
            if announce:
                announce()
            self._loop()
        except Stopped:
            self.finished = 0
        finally:
            self.shutdown()
        return self.finished

    def _loop(self):
        deadline = time.monotonic() + self.config.timeout
        while self.finished is None:
            now = time.monotonic()
            if self.connections:
                deadline = now + self.config.timeout
            if now >= deadline:
                self.log("info timeout seconds=%g" % self.config.timeout)
                self.finished = 3
                break
            while self.timers and self.timers[0][0] <= now:
                _, _, fn = heapq.heappop(self.timers)
                fn()
                self._flush_game()
            wait = min(deadline - now, LOOK_INTERVAL)
            if self.timers:
                wait = min(wait, max(0.0, self.timers[0][0] - now))
            # A connection that the select does not find readable was quiet all the while it waited.
            looking = time.monotonic()
            ready = self.sel.select(timeout=wait)
            readable = [key.data for key, events in ready if events & selectors.EVENT_READ]
            for conn in self.connections.values():
                if conn not in readable:
                    conn.quiet_at = looking
            for key, events in ready:
                if key.data is None:
                    self._accept()
                else:
                    conn = key.data
                    if events & selectors.EVENT_READ:
                        self._read(conn)
                    if events & selectors.EVENT_WRITE and conn.sock.fileno() >= 0:
                        self._write(conn)

    def shutdown(self):
        for conn in list(self.connections.values()):
            self._drop(conn)
        if self.listener:
            self.sel.unregister(self.listener)
            self.listener.close()
            self.listener = None
        self.sel.close()
        self.log("info stopped code=%d" % (self.finished or 0))
        if self._log:
            self._log.close()
            self._log = None

    def _accept(self):
        try:
            sock, peer = self.listener.accept()
        except BlockingIOError:
            return
        if len(self.connections) >= MAX_CONNECTIONS:
            sock.close()
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if SO_TIMESTAMPNS is not None:
            try:
                sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            except OSError:
                pass  # the time of reading is then the latest
        conn = Connection(sock, peer)
        self.connections[sock.fileno()] = conn
        self.sel.register(sock, selectors.EVENT_READ, conn)

    def _read(self, conn):
        try:
            data, ancillary, _, _ = conn.sock.recvmsg(RECV_SIZE, ANCILLARY_SIZE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data, ancillary = b"", []
        if not data:
            self._lost(conn)
            return
        if conn.game is None and conn.http is None:
            conn.sniff += data
            if conn.sniff[:1] in (b"P", b"G") and b"\n" not in conn.sniff[:5] and len(conn.sniff) < 5:
                return
            if conn.sniff.startswith((b"POST ", b"GET ")):
                conn.http = bytearray()
            else:
                conn.game = GameSession(self, self.profile)
                self.log("info connect kind=game")
            data, conn.sniff = bytes(conn.sniff), None
        if conn.http is not None:
            conn.http += data
            self._http(conn)
        else:
            if len(conn.game.inbox) + len(data) > MAX_INBOX:
                conn.game.close("flood")
            else:
                conn.game.feed(data, arrival_window(conn, ancillary))
            self._pump(conn)

    def _pump(self, conn):
        game = conn.game
        if game.out:
            conn.out += game.out
            game.out.clear()
        if game.closing:
            conn.closing = True
        self._write(conn)

    def _write(self, conn):
        if conn.out:
            try:
                sent = conn.sock.send(conn.out)
                del conn.out[:sent]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                conn.out.clear()
                self._lost(conn)
                return
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.out else 0)
        self.sel.modify(conn.sock, events, conn)
        if conn.closing and not conn.out:
            self._lost(conn)

    def _flush_game(self):
        session = self.player_session
        if session is None:
            return
        session.flush()
        for conn in self.connections.values():
            if conn.game is session:
                self._pump(conn)
                break

    def _drop(self, conn):
        fd = conn.sock.fileno()
        if fd >= 0:
            self.sel.unregister(conn.sock)
            self.connections.pop(fd, None)
            conn.sock.close()

    def _lost(self, conn):
        self._drop(conn)
        game = conn.game
        if game is None:
            return
        if not game.closing:
            self.log("info disconnect")
        if game is self.player_session:
            # The character leaves the world; the next login finds it where it left.
            self.player_session = None
            game.in_game = False
            self.world.leave(self.world.player)
            self.log("info game-over")

    # ---- world timers ----------------------------------------------------

    def _wander(self):
        world = self.world
        old = world.wanderer.pos
        old_stackpos = world.tile(old).creature_stackpos()
        target = world.next_wander_step()
        if target is None:
            return
        session = self.player_session
        # It speaks where it stands, then steps away at once.
        if self.config.wanderer_says and session and session.sees(old):
            session.creature_says(world.wanderer, self.config.wanderer_says)
        world.move(world.wanderer, target)
        self.log("info wanderer pos=%s" % fmt_pos(target))
        if session:
            session.creature_moved(world.wanderer, old, old_stackpos)

    def _ping(self):
        if self.player_session and self.player_session.in_game:
            self.player_session.ping()

    # ---- HTTP account login ----------------------------------------------

    def _http(self, conn):
        data = conn.http
        if len(data) > MAX_HTTP_REQUEST:
            return self._http_reply(conn, 413, {"errorCode": 1, "errorMessage": "Request too large."})
        head_end = data.find(b"\r\n\r\n")
        if head_end < 0:
            return
        head = bytes(data[:head_end]).decode("latin-1").split("\r\n")
        method, _, rest = head[0].partition(" ")
        path = rest.rpartition(" ")[0] or rest
        length = 0
        for line in head[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                try:
                    length = int(value.strip())
                except ValueError:
                    length = -1
        if length < 0 or length > MAX_HTTP_REQUEST:
            return self._http_reply(conn, 400, {"errorCode": 1, "errorMessage": "Bad request."})
        body = bytes(data[head_end + 4:])
        if len(body) < length:
            return
        conn.http = bytearray()  # handled once
        if self._peer_closed(conn):
            # The client gave the login up and closed its end: nobody reads an answer.
            self.log("http %s %s result=client-gone" % (method, path))
            conn.closing = True
            return self._write(conn)
        if method != "POST":
            self.log("http %s %s result=not-found" % (method, path))
            return self._http_reply(conn, 404, {"errorCode": 1, "errorMessage": "Not found."})
        try:
            request = json.loads(body[:length].decode("utf-8"))
            email, password = str(request.get("email", "")), str(request.get("password", ""))
        except (ValueError, AttributeError):
            self.log("http POST %s result=bad-json" % path)
            return self._http_reply(conn, 400, {"errorCode": 1, "errorMessage": "Bad request."})
        if request.get("type") != "login" or not self.accounts.check(email, password):
            self.log("http POST %s account=%s result=bad-password" % (path, email))
            return self._http_reply(conn, 200, {"errorCode": 3, "errorMessage": BAD_CREDENTIALS})
        self.log("http POST %s account=%s result=ok" % (path, email))
        world = {"id": 0, "name": self.config.world_name, "host": HOST, "port": self.port,
                 "version": self.profile.version}
        characters = [{"worldid": 0, "name": name, "level": 8, "vocation": "none", "outfit": 1}
                      for name in self.accounts.characters]
        self._http_reply(conn, 200, {
            "session": {"sessionkey": self.accounts.issue_session_key(), "account": email},
            "playdata": {"worlds": [world], "characters": characters},
        })

    @staticmethod
    def _peer_closed(conn):
        try:
            return conn.sock.recv(1, socket.MSG_PEEK) == b""
        except (BlockingIOError, InterruptedError):
            return False
        except OSError:
            return True

    def _http_reply(self, conn, status, payload):
        reasons = {200: "OK", 400: "Bad Request", 404: "Not Found", 413: "Payload Too Large"}
        body = json.dumps(payload, sort_keys=True).encode("utf-8")
        head = ("HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                "Connection: close\r\n\r\n" % (status, reasons[status], len(body))).encode("latin-1")
        conn.out += head + body
        conn.closing = True
        self._write(conn)
