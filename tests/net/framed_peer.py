#!/usr/bin/env python3
"""A peer outside the client for the network test of the running client.

It speaks the game framing on its own (size field, Adler-32 checksum, XTEA with an
inner length; client versions up to 1404), written from the wire format alone:

1. listens on a port of its choosing and prints "port <n>";
2. accepts the client's Protocol, reads one frame (a string and a 32-bit number),
   answers with a frame holding a string and a 16-bit number;
3. connects to the client's Server on the port given as its argument, sends a
   frame holding a string and prints the string of the answer.

Every step prints one line; "peer done" ends a run in which everything matched.
"""

import socket
import struct
import sys
import zlib

KEY = (0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10)
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def xtea_encrypt(data):
    out = bytearray()
    for offset in range(0, len(data), 8):
        v0, v1 = struct.unpack_from("<2I", data, offset)
        total = 0
        for _ in range(32):
            v0 = (v0 + ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (total + KEY[total & 3]))) & MASK
            total = (total + DELTA) & MASK
            v1 = (v1 + ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (total + KEY[(total >> 11) & 3]))) & MASK
        out += struct.pack("<2I", v0, v1)
    return bytes(out)


def xtea_decrypt(data):
    out = bytearray()
    for offset in range(0, len(data), 8):
        v0, v1 = struct.unpack_from("<2I", data, offset)
        total = (DELTA * 32) & MASK
        for _ in range(32):
            v1 = (v1 - ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (total + KEY[(total >> 11) & 3]))) & MASK
            total = (total - DELTA) & MASK
            v0 = (v0 - ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (total + KEY[total & 3]))) & MASK
        out += struct.pack("<2I", v0, v1)
    return bytes(out)


def frame(body):
    inner = struct.pack("<H", len(body)) + body
    inner += b"\0" * (-len(inner) % 8)
    encrypted = xtea_encrypt(inner)
    checked = struct.pack("<I", zlib.adler32(encrypted) & MASK) + encrypted
    return struct.pack("<H", len(checked)) + checked


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), size))
        data += chunk
    return data


def read_frame(sock):
    (size,) = struct.unpack("<H", read_exactly(sock, 2))
    rest = read_exactly(sock, size)
    (checksum,) = struct.unpack_from("<I", rest)
    encrypted = rest[4:]
    if checksum != zlib.adler32(encrypted) & MASK:
        raise ValueError("bad checksum")
    if len(encrypted) % 8:
        raise ValueError("encrypted part is not whole blocks")
    inner = xtea_decrypt(encrypted)
    (length,) = struct.unpack_from("<H", inner)
    if length + 2 > len(inner):
        raise ValueError("bad inner length")
    return inner[2 : 2 + length]


def string(text):
    data = text.encode()
    return struct.pack("<H", len(data)) + data


def read_string(body, offset=0):
    (length,) = struct.unpack_from("<H", body, offset)
    end = offset + 2 + length
    return body[offset + 2 : end].decode(), end


def say(line):
    print(line, flush=True)


def main():
    server_port = int(sys.argv[1])

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    say("port %d" % listener.getsockname()[1])

    client, _ = listener.accept()
    client.settimeout(30)
    body = read_frame(client)
    text, offset = read_string(body)
    (number,) = struct.unpack_from("<I", body, offset)
    say("peer got: %s %d" % (text, number))
    client.sendall(frame(string("hello from the peer") + struct.pack("<H", 4242)))

    with socket.create_connection(("127.0.0.1", server_port), timeout=30) as link:
        link.sendall(frame(string("hello server")))
        answer, _ = read_string(read_frame(link))
        say("peer got from server: %s" % answer)

    client.close()
    say("peer done")


if __name__ == "__main__":
    main()
