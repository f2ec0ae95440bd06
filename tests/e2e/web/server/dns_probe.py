#!/usr/bin/env python3
"""A raw DNS peer: sends each packet given in hexadecimal to host:port from one
socket and prints every reply (hexadecimal) that arrives until the reply to
the last packet or the time-out; "refused" when the port is closed."""
import socket
import sys
import time


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    packets = [bytes.fromhex(p) for p in sys.argv[3:]]
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.connect((host, port))
    peer.settimeout(5)
    try:
        for packet in packets:
            peer.send(packet)
        last_id = packets[-1][:2]
        deadline = time.time() + 5
        while time.time() < deadline:
            reply = peer.recv(2048)
            print(reply.hex())
            if reply[:2] == last_id:
                return
        print("timeout")
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


main()
