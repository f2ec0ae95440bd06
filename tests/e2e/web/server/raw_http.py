#!/usr/bin/env python3
"""A raw HTTP peer: sends the request given (Python string escapes allowed) to
host:port, optionally a second one after the first reply's end, and prints
what came back as hexadecimal, then the way the connection ended."""
import socket
import sys


def main():
    host, port, request = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode().decode("unicode_escape").encode("latin-1")
    second = sys.argv[4].encode().decode("unicode_escape").encode("latin-1") if len(sys.argv) > 4 else None
    connection = socket.create_connection((host, port), timeout=10)
    connection.sendall(request)
    received = b""
    ending = "eof"
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
            if second is not None:
                # The server read one request only: the second finds a closing connection.
                try:
                    connection.sendall(second)
                except OSError:
                    pass
                second = None
    except ConnectionResetError:
        ending = "reset"
    except socket.timeout:
        ending = "timeout"
    print(received.hex())
    print(ending)


main()
