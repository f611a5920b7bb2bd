"""Byte-level pieces of the game wire: little-endian fields, Adler-32, XTEA,
raw RSA and the two frame layouts. Standard library only."""

import secrets
import struct
import zlib

MAX_FRAME = 65535


class WireError(Exception):
    """A frame or a message that cannot be read."""


class Reader:
    """Reads little-endian fields from a byte string; every read is checked."""

    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos

    def remaining(self):
        return len(self.data) - self.pos

    def eof(self):
        return self.pos >= len(self.data)

    def _take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError("message too short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self._take(1)[0]

    def u16(self):
        return struct.unpack("<H", self._take(2))[0]

    def u32(self):
        return struct.unpack("<I", self._take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self._take(8))[0]

    def i8(self):
        return struct.unpack("<b", self._take(1))[0]

    def bytes(self, n):
        return self._take(n)

    def string(self):
        return self._take(self.u16())

    def text(self):
        return self.string().decode("utf-8", "replace")

    def position(self):
        return (self.u16(), self.u16(), self.u8())

    def peek_u16(self):
        if self.pos + 2 > len(self.data):
            raise WireError("message too short")
        return struct.unpack_from("<H", self.data, self.pos)[0]

    def rest(self):
        return self._take(self.remaining())


class Writer:
    """Builds a message body from little-endian fields."""

    def __init__(self):
        self.buf = bytearray()

    def u8(self, v):
        self.buf += struct.pack("<B", v & 0xFF)
        return self

    def u16(self, v):
        self.buf += struct.pack("<H", v & 0xFFFF)
        return self

    def u32(self, v):
        self.buf += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def u64(self, v):
        self.buf += struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
        return self

    def i8(self, v):
        self.buf += struct.pack("<b", v)
        return self

    def raw(self, data):
        self.buf += data
        return self

    def string(self, value):
        data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
        if len(data) > 0xFFFF:
            raise WireError("string too long")
        self.u16(len(data))
        self.buf += data
        return self

    def position(self, pos):
        x, y, z = pos
        return self.u16(x).u16(y).u8(z)

    def double(self, value, precision=2):
        """Scaled decimal: precision byte, then value * 10^p + 0x7FFFFFFF as u32."""
        self.u8(precision)
        return self.u32(int(round(value * 10 ** precision)) + 0x7FFFFFFF)

    def getvalue(self):
        return bytes(self.buf)

    def __len__(self):
        return len(self.buf)


def adler32(data):
    return zlib.adler32(data) & 0xFFFFFFFF


# XTEA: 32 cycles, delta 0x9E3779B9, blocks of two little-endian words, no chaining.
_DELTA = 0x9E3779B9
_MASK = 0xFFFFFFFF


def xtea_encrypt_block(v0, v1, key):
    total = 0
    for _ in range(32):
        v0 = (v0 + ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (total + key[total & 3]))) & _MASK
        total = (total + _DELTA) & _MASK
        v1 = (v1 + ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (total + key[(total >> 11) & 3]))) & _MASK
    return v0, v1


def xtea_decrypt_block(v0, v1, key):
    total = (_DELTA * 32) & _MASK
    for _ in range(32):
        v1 = (v1 - ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (total + key[(total >> 11) & 3]))) & _MASK
        total = (total - _DELTA) & _MASK
        v0 = (v0 - ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (total + key[total & 3]))) & _MASK
    return v0, v1


def _xtea_apply(data, key, block_fn):
    if len(data) % 8:
        raise WireError("encrypted data is not a multiple of 8 bytes")
    out = bytearray(len(data))
    for off in range(0, len(data), 8):
        v0, v1 = struct.unpack_from("<II", data, off)
        struct.pack_into("<II", out, off, *block_fn(v0, v1, key))
    return bytes(out)


def xtea_encrypt(data, key):
    return _xtea_apply(data, key, xtea_encrypt_block)


def xtea_decrypt(data, key):
    return _xtea_apply(data, key, xtea_decrypt_block)


# Raw RSA (no padding scheme): big-endian integers of the modulus size.
def _is_probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def _random_prime(bits, e):
    # Bounded: a random odd number of this size is prime with probability about 2 / (bits * ln 2).
    for _ in range(100000):
        candidate = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if candidate % e != 1 and _is_probable_prime(candidate):
            return candidate
    raise RuntimeError("no prime found")


class RsaKey:
    """An RSA key pair; the public half is what the client needs."""

    def __init__(self, n, e, d):
        self.n, self.e, self.d = n, e, d
        self.size = (n.bit_length() + 7) // 8

    @classmethod
    def generate(cls, bits=1024, e=65537):
        while True:
            p = _random_prime(bits // 2, e)
            q = _random_prime(bits // 2, e)
            n = p * q
            if p != q and n.bit_length() == bits:
                phi = (p - 1) * (q - 1)
                return cls(n, e, pow(e, -1, phi))

    def encrypt(self, block):
        return self._apply(block, self.e)

    def decrypt(self, block):
        return self._apply(block, self.d)

    def _apply(self, block, exponent):
        if len(block) != self.size:
            raise WireError("RSA block of %d bytes, key size %d" % (len(block), self.size))
        value = int.from_bytes(block, "big")
        if value >= self.n:
            raise WireError("RSA block not below the modulus")
        return pow(value, exponent, self.n).to_bytes(self.size, "big")


class Framing:
    """One direction's frame state of a connection.

    newer: client versions from 1405 (block-count header, padding-count byte);
    otherwise the older layout (byte-count header, inner length inside XTEA).
    field: None, "adler" or "seq" for the 4-byte field after the header.
    """

    COMPRESSED = 0x80000000

    def __init__(self, newer):
        self.newer = newer
        self.field = None
        self.xtea_key = None
        self.sequence = 0

    # Sending (server to client).

    def pack(self, body, compress=False):
        if self.newer and self.field is None:
            raise WireError("the newer framing needs a checksum or sequence field")
        payload = body
        compressed = False
        if compress and self.field == "seq":
            deflater = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = deflater.compress(body) + deflater.flush()
            if len(packed) < len(body):
                payload, compressed = packed, True
        if self.newer:
            pad = 7 - len(payload) % 8
            clear = bytes([pad]) + payload + bytes(pad)
        elif self.xtea_key is not None:
            clear = struct.pack("<H", len(payload)) + payload
            clear += bytes(-len(clear) % 8)
        else:
            clear = payload
        inner = xtea_encrypt(clear, self.xtea_key) if self.xtea_key is not None else clear
        if self.field == "seq":
            value = self.sequence | (self.COMPRESSED if compressed else 0)
            self.sequence = (self.sequence + 1) & 0x7FFFFFFF
            inner = struct.pack("<I", value) + inner
        elif self.field == "adler":
            inner = struct.pack("<I", adler32(inner)) + inner
        if self.newer:
            header = (len(inner) - 4) // 8
            if header > 0xFFFF or (len(inner) - 4) % 8:
                raise WireError("frame too large")
        else:
            header = len(inner)
        if header > MAX_FRAME:
            raise WireError("frame too large")
        return struct.pack("<H", header) + inner

    # Receiving (client to server).

    def frame_length(self, header):
        """Bytes that follow the 2-byte header, or a WireError."""
        length = header * 8 + 4 if self.newer else header
        if length == 0 or length > MAX_FRAME:
            raise WireError("invalid packet size = %d" % length)
        return length

    def unpack(self, data):
        """The body of one received frame (without its 2-byte header).

        Returns (body, field value); the field value is None without a field."""
        field_value = None
        if self.field is not None:
            if len(data) < 4:
                raise WireError("frame shorter than its field")
            field_value = struct.unpack_from("<I", data)[0]
            data = data[4:]
            if self.field == "adler" and field_value != adler32(data):
                raise WireError("invalid checksum")
        if self.xtea_key is not None:
            data = xtea_decrypt(data, self.xtea_key)
        if self.newer:
            if not data:
                raise WireError("empty frame")
            pad = data[0]
            if pad + 1 > len(data):
                raise WireError("invalid decrypted network message")
            return data[1:len(data) - pad], field_value
        if self.xtea_key is not None:
            if len(data) < 2:
                raise WireError("invalid decrypted network message")
            length = struct.unpack_from("<H", data)[0]
            if length + 2 > len(data):
                raise WireError("invalid decrypted network message")
            return data[2:2 + length], field_value
        return data, field_value
