#!/usr/bin/env python3
"""Logins in quick succession from one client address: for each password
given, a GET of /s2wlogin with the user name and that password, each on a
connection of its own from SOURCE. Prints one word per reply: "token" when
the login passed, "refused" when the site answered its login failure,
"other" for anything else."""
import socket
import sys


def login(host, port, source, user, password):
    request = f"GET /s2wlogin?UN:{user}/PW:{password}^ HTTP/1.0\r\n\r\n".encode()
    with socket.create_connection((host, port), timeout=20, source_address=(source, 0)) as connection:
        connection.sendall(request)
        reply = bytearray()
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            reply += chunk
    if b"ravio_token=" in reply:
        return "token"
    return "refused" if b"Fail:Login information is wrong" in reply else "other"


def main():
    host, port, source, user = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    print(" ".join(login(host, port, source, user, password) for password in sys.argv[5:]))


main()
