#!/usr/bin/env python3
"""Two fake relay servers for the client's relay links, on 127.0.0.1.

Frames in both directions: u16 size (bytes after it), u32 session, u32 packet, u32 argument,
payload; little-endian. Pings (session 0) are answered with a pong after a delay. Once a
session has opened on both relays and sent its first packet, the relays answer with packets
2 (relay A), 1 (relay B) and 1 again (relay A); once the client's next packet came, relay A
closes the session. Prints "PORTS <a> <b>" at start, then every frame it received as a line
(pings with the number of the relay's connection they came over), and "DONE" when a session
for port 7173 has opened and the client has closed every link since (or the time is up).
"""

import socket
import struct
import sys
import threading
import time

PONG_DELAY = {"A": 0.040, "B": 0.045}
CLOSE = 0xFFFFFFFF
TIME_LIMIT = 40.0

lock = threading.Condition()
frames = []  # (relay, connection number, session, packet, argument, payload)
links = {}  # relay name -> list of sockets
open_links = 0


def frame(session, packet, argument, payload=b""):
    return struct.pack("<HIII", 12 + len(payload), session, packet, argument) + payload


def game_frame(text):
    body = struct.pack("<H", len(text)) + text.encode()
    return struct.pack("<H", len(body)) + body


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(name, sock):
    global open_links
    with lock:
        links.setdefault(name, []).append(sock)
        number = len(links[name])
        open_links += 1
    try:
        while True:
            header = read_exact(sock, 2)
            if header is None:
                break
            (size,) = struct.unpack("<H", header)
            body = read_exact(sock, size)
            if body is None:
                break
            session, packet, argument = struct.unpack("<III", body[:12])
            with lock:
                frames.append((name, number, session, packet, argument, body[12:]))
                lock.notify_all()
            if session == 0:
                time.sleep(PONG_DELAY[name])
                sock.sendall(frame(0, 0, 0))
    except OSError:
        pass
    with lock:
        open_links -= 1
        lock.notify_all()


def listen(name):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen()

    def accept_loop():
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=serve, args=(name, client), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return server


def wait_for(predicate, deadline):
    with lock:
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            lock.wait(left)
        return True


def session_frames(name, session):
    return [f for f in frames if f[0] == name and f[2] == session]


def first_session():
    for f in frames:
        if f[2] != 0 and f[3] == 0:
            return f[2]
    return 0


def send(name, data):
    with lock:
        sock = links[name][-1]
    sock.sendall(data)


def main():
    servers = {name: listen(name) for name in ("A", "B")}
    print("PORTS {} {}".format(servers["A"].getsockname()[1], servers["B"].getsockname()[1]), flush=True)
    deadline = time.monotonic() + TIME_LIMIT

    def both_have(session, count):
        return all(len(session_frames(name, session)) >= count for name in ("A", "B"))

    if wait_for(lambda: first_session() and both_have(first_session(), 2), deadline):
        session = first_session()
        send("A", frame(session, 2, 1, game_frame("second")))
        time.sleep(0.05)
        send("B", frame(session, 1, 1, game_frame("first")))
        send("A", frame(session, 1, 1, game_frame("first")))
        if wait_for(lambda: both_have(session, 3), deadline):
            send("A", frame(session, CLOSE, 0))
            wait_for(lambda: both_have(session, 4), deadline)

    wait_for(lambda: any(f[2] != 0 and f[3] == 0 and f[4] == 7173 for f in frames) and open_links == 0, deadline)
    with lock:
        for name, number, session, packet, argument, payload in frames:
            if session == 0:
                print("PING {} {} size {} rtt {}".format(name, number, 12 + len(payload), struct.unpack("<I", payload)[0]))
            elif packet == 0:
                print("OPEN {} {} port {}".format(name, session, argument))
            elif packet == CLOSE:
                print("CLOSE {} {} argument {}".format(name, session, argument))
            else:
                print("DATA {} {} packet {} ack {} {}".format(name, session, packet, argument, payload.hex()))
    print("DONE", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
