"""Checksums, ciphers and frames against published vectors and the frame layouts."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from wire import (Framing, RsaKey, WireError, adler32, xtea_decrypt, xtea_decrypt_block,  # noqa: E402
                  xtea_encrypt, xtea_encrypt_block)

ZERO = (0, 0, 0, 0)
COUNTING = (0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F)
KEY = (0x11111111, 0x22222222, 0x33333333, 0x44444444)


class ChecksumAndCiphers(unittest.TestCase):
    def test_adler32_published_value(self):
        self.assertEqual(adler32(b"Wikipedia"), 0x11E60398)
        self.assertEqual(adler32(b""), 1)

    def test_xtea_published_vectors(self):
        vectors = [
            (ZERO, (0x00000000, 0x00000000), (0xDEE9D4D8, 0xF7131ED9)),
            (COUNTING, (0x41424344, 0x45464748), (0x497DF3D0, 0x72612CB5)),
            (COUNTING, (0x41414141, 0x41414141), (0xE78F2D13, 0x744341D8)),
            (ZERO, (0x41424344, 0x45464748), (0xA0390589, 0xF8B8EFA5)),
        ]
        for key, plain, cipher in vectors:
            with self.subTest(key=key, plain=plain):
                self.assertEqual(xtea_encrypt_block(*plain, key), cipher)
                self.assertEqual(xtea_decrypt_block(*cipher, key), plain)

    def test_xtea_buffers_are_little_endian_independent_blocks(self):
        block = struct.pack("<II", 0x41424344, 0x45464748)
        expected = struct.pack("<II", 0x497DF3D0, 0x72612CB5)
        self.assertEqual(xtea_encrypt(block * 2, COUNTING), expected * 2)
        self.assertEqual(xtea_decrypt(expected, COUNTING), block)
        with self.assertRaises(WireError):
            xtea_encrypt(b"1234567", COUNTING)

    def test_rsa_textbook_vector_and_generated_keys(self):
        textbook = RsaKey(3233, 17, 2753)  # p = 61, q = 53
        self.assertEqual(textbook.encrypt((65).to_bytes(2, "big")), (2790).to_bytes(2, "big"))
        self.assertEqual(textbook.decrypt((2790).to_bytes(2, "big")), (65).to_bytes(2, "big"))

        key = RsaKey.generate(1024)
        self.assertEqual(key.size, 128)
        self.assertEqual(key.n.bit_length(), 1024)
        block = b"\x00" + bytes(range(127))
        self.assertEqual(key.decrypt(key.encrypt(block)), block)
        with self.assertRaises(WireError):
            key.decrypt(block[:-1])


def framing(newer, field=None, xtea=None):
    f = Framing(newer)
    f.field = field
    f.xtea_key = xtea
    return f


class Frames(unittest.TestCase):
    def test_older_checksum_without_xtea(self):
        self.assertEqual(framing(False, "adler").pack(b"\x14"), bytes.fromhex("05001500150014"))

    def test_older_xtea_and_checksum(self):
        frame = framing(False, "adler", KEY).pack(b"\x14")
        self.assertEqual(len(frame), 14)
        self.assertEqual(frame[:2], bytes.fromhex("0c00"))
        self.assertEqual(struct.unpack_from("<I", frame, 2)[0], adler32(frame[6:]))
        self.assertEqual(xtea_decrypt(frame[6:], KEY), bytes.fromhex("010014") + bytes(5))

    def test_newer_sequenced_xtea(self):
        f = framing(True, "seq", KEY)
        frame = f.pack(b"\x14")
        self.assertEqual(len(frame), 14)
        self.assertEqual(frame[:6], bytes.fromhex("0100" "00000000"))
        self.assertEqual(xtea_decrypt(frame[6:], KEY), bytes.fromhex("0614") + bytes(6))
        self.assertEqual(struct.unpack_from("<I", f.pack(b"\x14"), 2)[0], 1)  # sequence numbers count up

    def test_newer_padding_fills_whole_blocks(self):
        for body_size, pad, blocks in [(7, 0, 1), (8, 7, 2), (0, 7, 1), (15, 0, 2)]:
            with self.subTest(body_size=body_size):
                frame = framing(True, "seq").pack(bytes(range(1, body_size + 1)))
                self.assertEqual(struct.unpack_from("<H", frame)[0], blocks)
                self.assertEqual(frame[6], pad)
                self.assertEqual(len(frame), 6 + 8 * blocks)

    def test_received_frame_lengths(self):
        self.assertEqual(framing(True).frame_length(1), 12)
        self.assertEqual(framing(False).frame_length(5), 5)
        for newer, header in [(False, 0), (True, 8192)]:
            with self.subTest(newer=newer, header=header):
                with self.assertRaises(WireError):
                    framing(newer).frame_length(header)

    def test_round_trips(self):
        body = bytes(range(200)) * 3
        for newer in (False, True):
            for field in (None, "adler", "seq"):
                for key in (None, KEY):
                    if newer and field is None:
                        continue  # the newer layout always carries the field
                    with self.subTest(newer=newer, field=field, xtea=key is not None):
                        sender, receiver = framing(newer, field, key), framing(newer, field, key)
                        frame = sender.pack(body)
                        length = receiver.frame_length(struct.unpack_from("<H", frame)[0])
                        self.assertEqual(len(frame), 2 + length)
                        self.assertEqual(receiver.unpack(frame[2:])[0], body)

    def test_corrupted_frames_are_refused(self):
        frame = bytearray(framing(False, "adler").pack(b"hello"))
        frame[-1] ^= 1
        with self.assertRaisesRegex(WireError, "checksum"):
            framing(False, "adler").unpack(bytes(frame[2:]))
        clear = framing(True, "seq").pack(b"abc")
        broken = clear[:6] + bytes([9]) + clear[7:]  # padding count beyond the block
        with self.assertRaises(WireError):
            framing(True, "seq").unpack(broken[2:])

    def test_large_sequenced_bodies_are_compressed_with_the_top_bit(self):
        body = b"map " * 500
        frame = framing(True, "seq", KEY).pack(body, compress=True)
        field = struct.unpack_from("<I", frame, 2)[0]
        self.assertEqual(field, 0x80000000)
        payload, _ = framing(True, "seq", KEY).unpack(frame[2:])
        inflater = zlib.decompressobj(-15)
        self.assertEqual(inflater.decompress(payload) + inflater.flush(), body)
        self.assertTrue(inflater.eof)
        # Without a sequence field there is no bit to mark compression.
        self.assertEqual(framing(False, "adler").pack(body, compress=True)[6:], body)


if __name__ == "__main__":
    unittest.main()
