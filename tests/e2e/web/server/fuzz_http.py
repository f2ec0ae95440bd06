#!/usr/bin/env python3
"""Sends count random requests (seeded) to host:port, each on its own
connection: request lines of GET and POST with random paths, escapes, form
texts and header bytes, some cut short, some longer than the server reads.
Prints "done" once every connection was answered or closed."""
import random
import socket
import sys


def main():
    host, port, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    pieces = [b"/", b"?", b"^", b"%", b"%2", b"%2F", b"%%", b"%00", b"%3F", b"/s2wlogin", b"/connect?as0=",
              b"+^&", b"UN:", b"PW:", b"/s2web_main", b"\r\n", b"\n", b" ", b"\x00", b"\xff", b"Cookie: ravio_token=",
              b"/config_save?v0", b"/gpio_config_save?GPIO_", b",OUTPUT,HIGH&", b"/wps_go?pin="]
    for _ in range(count):
        start = rng.choice([b"GET ", b"POST ", b"GET", b"HEAD ", b"G", b""])
        body = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 40)))
        if rng.random() < 0.1:
            body += bytes(rng.getrandbits(8) for _ in range(rng.randint(1000, 3000)))
        try:
            with socket.create_connection((host, port), timeout=20) as connection:
                connection.sendall(start + body)
                if rng.random() < 0.5:
                    connection.shutdown(socket.SHUT_WR)
                while connection.recv(65536):
                    pass
        except OSError:
            pass
    print("done")


main()
