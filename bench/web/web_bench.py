#!/usr/bin/env python3
"""Web site benchmark: the module's HTTP server against python3 -m http.server.

Both serve the same bytes: the module its built-in files and generated pages,
http.server a folder holding the files the module sent. One client fetches
the whole set in turn (a new connection per request, as HTTP/1.0 with the
close ending the body), several rounds, alternating the two servers; the best
round of each is compared. Then 32 clients at once send 50 requests each to
each server: every request must be answered whole. Last, the module's
resident memory is read after 100 requests and after 10,000."""
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e/web/server"))
from parallel_http import fetch, run as run_parallel  # noqa: E402  (the site tests' own clients)

PORT_OFFSET = 8000
PARALLEL_CLIENTS = 32
PARALLEL_REQUESTS = 50
GENERATED = ["/s2web_main?", "/get_custom_info", "/content.html", "/s2web/gpio_control_get.html",
             "/s2web/gpio_control_set.html", "/get_info_ota?", "/config/device_settings.html"]
ROUNDS = 7


def body(reply):
    return reply[reply.index(b"\r\n\r\n") + 4:]


def wait_listening(host, port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Module:
    def __init__(self, firmware, folder):
        self.prefix = f"127.{random.randint(30, 240)}.{random.randint(0, 255)}"
        air = os.path.join(folder, "air.toml")
        with open(air, "w") as out:
            out.write(f"""[radio]
join_ms = 5
handshake_ms = 5
[[ap]]
ssid = "BenchNet"
security = "WPA2AES"
passphrase = "bench-pass-1"
network = "192.168.12.0/24"
loopback = "{self.prefix}.0/24"
lease = {{ address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1" }}
""")
        pty_path = os.path.join(folder, "COM3")
        self.process = subprocess.Popen(
            [firmware, "--uart", "pty:" + pty_path, "--store", os.path.join(folder, "store.dct"), "--air", air,
             "--port-offset", str(PORT_OFFSET)], stderr=subprocess.DEVNULL)
        end = time.time() + 20
        while not os.path.exists(pty_path):
            if time.time() > end:
                raise RuntimeError("the module published no pty")
            time.sleep(0.05)
        self.fd = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.received = b""
        os.write(self.fd, b"\r")  # a fresh store takes the UART from the first byte and restarts
        self.read_until(b"[Ravio800 Ready]", 20)
        for line, answer in [("AT+WSET=0,BenchNet", b"[OK]"), ("AT+WSEC=0,WPA2AES,bench-pass-1", b"[OK]"),
                             ("AT+WJOIN", b"[OK]"), ("AT+FWEBS=1", b"[OK]")]:
            os.write(self.fd, line.encode() + b"\r")
            self.read_until(answer, 20)
        self.host = self.prefix + ".101"
        self.port = 80 + PORT_OFFSET
        if not wait_listening(self.host, self.port):
            raise RuntimeError("the web site did not start")

    def read_until(self, text, seconds):
        end = time.time() + seconds
        while text not in self.received:
            if time.time() > end:
                raise RuntimeError(f"module did not answer {text!r}: {self.received[-200:]!r}")
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                self.received += os.read(self.fd, 4096)
        self.received = self.received[self.received.index(text) + len(text):]

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def timed_round(host, port, paths, cookie):
    """Seconds for the whole set, and the body bytes it brought."""
    start = time.perf_counter()
    received = 0
    for path in paths:
        received += len(body(fetch(host, port, path, cookie)))
    return time.perf_counter() - start, received


def main():
    firmware, resource_list = sys.argv[1], sys.argv[2]
    static_paths = []
    with open(resource_list) as listing:
        for line in listing:
            if line.strip() and not line.startswith("#"):
                static_paths.append(line.split()[0])
    folder = tempfile.mkdtemp(prefix="ravio-web-bench-")
    module = None
    server = None
    try:
        module = Module(firmware, folder)
        login = body(fetch(module.host, module.port, "/s2wlogin?UN:pqzet/PW:pqzet^")).decode("latin-1")
        marker = "ravio_token="
        cookie = login[login.index(marker):login.index(marker) + len(marker) + 32] if marker in login else ""
        paths = static_paths + GENERATED

        # The same bytes for http.server: what the module sent, under the same paths.
        site = os.path.join(folder, "site")
        for path in paths:
            name = path.split("?")[0]
            target = os.path.join(site, name.lstrip("/")) if name != "/" else os.path.join(site, "index.html")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(body(fetch(module.host, module.port, path, cookie)))
        peer_port = 0
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            peer_port = probe.getsockname()[1]
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(peer_port), "--bind", "127.0.0.1"],
                                  cwd=site, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listening("127.0.0.1", peer_port):
            raise RuntimeError("http.server did not start")

        module_times, peer_times = [], []
        for _ in range(ROUNDS):
            module_times.append(timed_round(module.host, module.port, paths, cookie))
            peer_times.append(timed_round("127.0.0.1", peer_port, paths, ""))
        if {size for _, size in module_times} != {size for _, size in peer_times}:
            raise RuntimeError("the two servers sent different bodies")
        best_module, best_peer = min(t for t, _ in module_times), min(t for t, _ in peer_times)
        ratio = best_module / best_peer
        print(f"web site: {len(paths)} requests ({len(static_paths)} files, {len(GENERATED)} generated pages, "
              f"{module_times[0][1]} body bytes), best of {ROUNDS} rounds")
        print(f"  module      {best_module * 1000:8.1f} ms")
        print(f"  http.server {best_peer * 1000:8.1f} ms")
        print(f"  ratio {ratio:.2f} (goal <= 1.5) {'PASS' if ratio <= 1.5 else 'MISS'}")

        # A flood: the static files, as a browser's page loads bring them.
        for name, host, port in [("module", module.host, module.port), ("http.server", "127.0.0.1", peer_port)]:
            answered, sent, seconds = run_parallel(host, port, static_paths, PARALLEL_CLIENTS, PARALLEL_REQUESTS)
            print(f"parallel: {PARALLEL_CLIENTS} clients x {PARALLEL_REQUESTS} requests to {name:11}: "
                  f"{answered} of {sent} answered in {seconds * 1000:8.1f} ms (goal: all) "
                  f"{'PASS' if answered == sent else 'MISS'}")

        count = 0
        while count < 100:
            fetch(module.host, module.port, paths[count % len(paths)], cookie)
            count += 1
        rss_100 = module.rss_kib()
        while count < 10000:
            fetch(module.host, module.port, paths[count % len(paths)], cookie)
            count += 1
        rss_10000 = module.rss_kib()
        growth = rss_10000 - rss_100
        print(f"memory: RSS after 100 requests {rss_100} KiB, after 10000 {rss_10000} KiB, "
              f"growth {growth} KiB (goal <= 1024) {'PASS' if growth <= 1024 else 'MISS'}")
    finally:
        if server:
            server.terminate()
            server.wait(10)
        if module:
            module.stop()
        shutil.rmtree(folder, ignore_errors=True)


main()
