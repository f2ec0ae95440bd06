#!/usr/bin/env python3
"""Sends count random requests (seeded) to host:port, each on its own
connection: request lines of GET and POST with random paths, escapes, form
texts and header bytes, some cut short, some longer than the server reads.
With a cookie header line as the fifth argument, every request is instead a
logged-in GET of a settings page (none that restarts the module) with a
random form. "--from ADDRESS" sends from that client address (its failed
logins then slow down that client only). Prints "done" once every
connection was answered or closed."""
import random
import socket
import sys


def main():
    args = sys.argv[1:]
    source = None
    if "--from" in args:
        at = args.index("--from")
        source = (args[at + 1], 0)
        del args[at:at + 2]
    sys.argv[1:] = args
    host, port, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    pieces = [b"/", b"?", b"^", b"%", b"%2", b"%2F", b"%%", b"%00", b"%3F", b"/s2wlogin", b"/connect?as0=",
              b"+^&", b"UN:", b"PW:", b"/s2web_main", b"\r\n", b"\n", b" ", b"\x00", b"\xff", b"Cookie: ravio_token=",
              b"/config_save?v0", b"/gpio_config_save?GPIO_", b",OUTPUT,HIGH&", b"/wps_go?pin="]
    cookie = sys.argv[5].encode() if len(sys.argv) > 5 else b""
    pages = [b"/s2wconfig_station?", b"/s2wconfig?", b"/s2wconfig_ap?", b"/s2w_user_info_setting?",
             b"/gpio_config_save?", b"/config_save?", b"/s2w_serial_setting?", b"/s2web_main?", b"/get_info_ota?"]
    items = [b"DH:", b"WI:", b"GI:", b"SM:", b"PT:", b"DI:", b"DP:", b"SP:", b"CM:", b"MD:", b"SD:", b"SS:",
             b"PK:", b"CI:", b"CP:", b"NI:", b"NP:", b"BR:", b"PR:", b"WL:", b"SB:", b"FC:", b"GPIO_", b"v0",
             b"v12=", b"STATIC", b"DHCP", b"conn_setting", b"wps_pbc", b"AP", b"STATION", b"WPA2", b"WEP", b"OPEN",
             b"192.168.12.", b"255", b"65535", b"0", b"/", b"&", b",", b"=", b"^", b"%2F", b"%5E", b"x" * 40]
    for _ in range(count):
        if cookie:
            form = b"".join(rng.choice(items) for _ in range(rng.randint(0, 30)))
            start = b"GET " + rng.choice(pages)
            body = form + rng.choice([b"^", b""]) + b" HTTP/1.0\r\n" + cookie + b"\r\n\r\n"
        else:
            start = rng.choice([b"GET ", b"POST ", b"GET", b"HEAD ", b"G", b""])
            body = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 40)))
        if rng.random() < 0.1:
            body += bytes(rng.getrandbits(8) for _ in range(rng.randint(1000, 3000)))
        try:
            with socket.create_connection((host, port), timeout=20, source_address=source) as connection:
                connection.sendall(start + body)
                if rng.random() < 0.5:
                    connection.shutdown(socket.SHUT_WR)
                while connection.recv(65536):
                    pass
        except OSError:
            pass
    print("done")


main()
