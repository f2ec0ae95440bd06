#!/usr/bin/env python3
"""Parallel clients against a web server: each of CLIENTS threads sends
REQUESTS GETs in turn, each on a connection of its own (HTTP/1.0 naming
the address as Host), going round the paths. A request counts as answered
when its reply is whole: status 200 and the body that the same path
brought when fetched alone before the run. Prints "answered N of M" (the
bench imports run())."""
import socket
import sys
import threading
import time


def fetch(host, port, path, cookie="", timeout=60):
    """One GET on its own connection, with an optional cookie ("name=value");
    the reply's bytes (b"" when none came)."""
    request = f"GET {path} HTTP/1.0\r\nHost: {host}\r\n"
    if cookie:
        request += f"Cookie: {cookie}\r\n"
    try:
        with socket.create_connection((host, port), timeout=timeout) as connection:
            connection.sendall((request + "\r\n").encode())
            reply = bytearray()
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    return bytes(reply)
                reply += chunk
    except OSError:
        return b""


def whole_body(reply):
    """The body of a 200 reply; None for any other reply or none."""
    head, mark, body = reply.partition(b"\r\n\r\n")
    return body if mark and head.split(b"\r\n")[0].split(b" ")[1:2] == [b"200"] else None


def run(host, port, paths, clients, requests):
    """(answered, sent, seconds) of the parallel run."""
    expected = {path: whole_body(fetch(host, port, path)) for path in paths}
    if None in expected.values():
        raise RuntimeError("a path brought no whole reply when fetched alone")
    answered = [0] * clients
    start_line = threading.Barrier(clients)

    def client(index):
        start_line.wait()
        for k in range(requests):
            path = paths[(index + k) % len(paths)]
            if whole_body(fetch(host, port, path)) == expected[path]:
                answered[index] += 1

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return sum(answered), clients * requests, time.perf_counter() - start


def main():
    host, port, clients, requests = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    answered, sent, _ = run(host, port, sys.argv[5:], clients, requests)
    print(f"answered {answered} of {sent}")


if __name__ == "__main__":
    main()
