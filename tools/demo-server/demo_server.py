#!/usr/bin/env python3
"""Demo game server for the sample work directory: a small world on the
loopback interface for one player at a time, at one of the served versions.

Prints "listening 127.0.0.1 <port>" on standard output once it accepts
connections, writes its public key to --key-file (the pair is kept in
--private-key-file across starts, or made anew at each start), logs one line
per client packet to --log, and serves one game after another until it is
stopped (SIGINT or SIGTERM, exit code 0) or no client has been connected for
--timeout seconds (3)."""

import argparse
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from protocol import VERSIONS, Profile  # noqa: E402
from server import Config, DemoServer, Stopped  # noqa: E402
from world import DEFAULT_APPEARANCES  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=7171, help="TCP port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--version", type=int, default=760, choices=VERSIONS, help="client version to serve")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds without a connected client before the server gives up")
    parser.add_argument("--log", dest="log_file", help="file that receives one line per client packet")
    parser.add_argument("--key-file", help="VOVA file to write the address and the RSA public key into")
    parser.add_argument("--private-key-file",
                        help="file that keeps the RSA key pair across starts (made at the first start, readable by "
                             "its owner only); without it every start makes a new pair")
    parser.add_argument("--setup", dest="setup_file", help="the client's setup file, for its map values")
    parser.add_argument("--appearances", default=DEFAULT_APPEARANCES, help="the appearance description")
    parser.add_argument("--world", dest="world_name", default="Demo", help="world name")
    parser.add_argument("--account", default="1234", help="account name (a number for versions without text accounts)")
    parser.add_argument("--password", default="demo", help="account password")
    parser.add_argument("--character", default="Hero", help="the account's character")
    parser.add_argument("--wander-interval", type=float, default=2.0, help="seconds between the wanderer's steps")
    parser.add_argument("--wanderer-name", default="Wanderer", help="the wandering monster's name (may be empty)")
    parser.add_argument("--wanderer-speed", type=int, default=220, help="the wanderer's speed, which sets how long its steps take")
    parser.add_argument("--wanderer-says", help="what the wanderer says in the player's sight right before each step")
    parser.add_argument("--no-greeting", dest="greeting", action="store_false",
                        help="the guide does not greet the player (he still answers a hi)")
    parser.add_argument("--capacity", type=int, default=400, help="the player's free capacity as the client shows it")
    parser.add_argument("--ping-interval", type=float, default=3.0, help="seconds between the server's pings")
    parser.add_argument("--speed", type=int, default=220, help="the player's speed, which sets how long a step takes")
    parser.add_argument("--free-walking", action="store_true",
                        help="take every step at once, however fast they come (for scripted clients)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    config = Config(**vars(args))

    def stop(signum, frame):
        raise Stopped()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    try:
        server = DemoServer(config, Profile(config.version))
        server.listen()
    except Stopped:
        return 0
    except (OSError, ValueError, KeyError) as e:
        print("cannot start: %s" % e, file=sys.stderr)
        return 1
    return server.run(announce=lambda: print("listening 127.0.0.1 %d" % server.port, flush=True))


if __name__ == "__main__":
    sys.exit(main())
