#!/usr/bin/env python3
"""A hostile HTTP peer outside the client, for the tests of its time-outs, limits, cancels and
shutdown. It listens on 127.0.0.1, prints "port <n>", then "stuck port <m>": a second port
whose accept queue is full, so that a connection to it stays in its handshake. It prints
"accepted" for each connection, in the order of their arrival, and treats each by what the
client sends first:

  a TLS handshake          never answered                           "connection tls"
  a WebSocket upgrade      never answered                           "connection websocket"
  a request for /silent    never answered                           "connection silent"
  a request for /unread    not read past its head, never answered   "connection unread"
  a request for /drip      "HTTP/1.1 200 OK..." one byte a second    "connection drip"
  a request for /endless   200 with a chunked body that never ends  "connection endless"
  a request for /headers   200 with header lines that never end     "connection headers"
  a request for /longline  200 with one header line that never ends "connection longline"
  a request for /sized/<n> 200 with a body of n bytes               "connection sized"

When the client closes a connection the peer prints "closed <kind> after <n> bytes" with the
bytes of the reply it had sent by then.
"""

import socket
import sys
import threading
import time

CHUNK = 1 << 16


def read_head(conn, first):
    data = first
    while b"\r\n\r\n" not in data and len(data) < 65536:
        more = conn.recv(4096)
        if not more:
            return None
        data += more
    return data


def hold(conn):
    """Reads and drops whatever comes until the client closes."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def send_all(conn, data):
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False


def serve(conn):
    kind = "unknown"
    sent = 0
    try:
        first = conn.recv(4096)
        if not first:
            return
        if first[0] == 0x16:
            kind = "tls"
            print("connection tls", flush=True)
            hold(conn)
            return
        head = read_head(conn, first)
        if head is None:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        path = line.split(" ")[1] if " " in line else ""
        if b"upgrade: websocket" in head.lower():
            kind = "websocket"
        elif path.startswith("/sized/"):
            kind = "sized"
        elif path in ("/silent", "/unread", "/drip", "/endless", "/headers", "/longline"):
            kind = path[1:]
        print("connection " + kind, flush=True)
        if kind in ("websocket", "silent", "unknown"):
            hold(conn)
        elif kind == "unread":
            # The request's body stays in the buffers until the process ends.
            threading.Event().wait()
        elif kind == "drip":
            for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}":
                if not send_all(conn, bytes([byte])):
                    break
                sent += 1
                time.sleep(1)
        elif kind == "endless":
            head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
            chunk = b"%x\r\n" % CHUNK + b" " * CHUNK + b"\r\n"
            # As below: a send blocked for seconds by a client that has gone ends the reply.
            conn.settimeout(5)
            if send_all(conn, head):
                sent += len(head)
                while send_all(conn, chunk):
                    sent += len(chunk)
        elif kind in ("headers", "longline"):
            head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            if kind == "headers":
                block = b"".join(b"X-Pad-%d: %s\r\n" % (i, b"a" * 48) for i in range(CHUNK // 64))
            else:
                head += b"X-Pad: "
                block = b"a" * CHUNK
            # A client that stops reading and closes after a shutdown leaves no reset to end a
            # blocked send: a send that cannot go on for seconds ends the reply.
            conn.settimeout(5)
            if send_all(conn, head):
                sent += len(head)
                while send_all(conn, block):
                    sent += len(block)
        elif kind == "sized":
            size = int(path[len("/sized/"):])
            head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size
            block = b"a" * CHUNK
            if send_all(conn, head):
                sent += len(head)
                left = size
                while left > 0 and send_all(conn, block[:min(left, CHUNK)]):
                    sent += min(left, CHUNK)
                    left -= min(left, CHUNK)
            hold(conn)
    finally:
        print("closed %s after %d bytes" % (kind, sent), flush=True)
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port %d" % listener.getsockname()[1], flush=True)
    # A backlog of 0 holds one connection, which the peer makes itself: the handshake of every
    # later one is dropped, and never accepted.
    stuck = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stuck.bind(("127.0.0.1", 0))
    stuck.listen(0)
    filler = socket.create_connection(stuck.getsockname())
    print("stuck port %d" % stuck.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        print("accepted", flush=True)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
