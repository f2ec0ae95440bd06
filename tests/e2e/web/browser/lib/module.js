// One virtual module for the browser tests, in a temporary folder of its own,
// as the C++ suites' harness runs it:
//   <dir>/ravio800.dct   the store          <dir>/air.toml   the air
//   <dir>/ports/COM3     the module's pty   <dir>/control    the control socket
// Every start is reported on stderr as "ravio800-fw: start <n> (<cause>)".
// Every wait has a deadline.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const tty = require('node:tty');

const BOOT_BANNER = '\r\n[Ravio800 Ready]\r\n';
// Ports below 1024 are bound at port + this offset on the module's address.
const PORT_OFFSET = 8000;

// A loopback /24 ("127.a.b") that no other test process is likely to use.
function privateLoopbackPrefix() {
  const a = 20 + Math.floor(Math.random() * 230);
  const b = Math.floor(Math.random() * 256);
  return `127.${a}.${b}`;
}

function printable(text) {
  return JSON.stringify(text).slice(1, -1);
}

// Resolves when test() holds, re-checked on every poke(); rejects at the deadline.
class Waiters {
  constructor() { this.list = []; }
  wait(test, ms, what) {
    const found = test();
    if (found !== undefined && found !== false) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { test, resolve };
      waiter.timer = setTimeout(() => {
        this.list = this.list.filter((w) => w !== waiter);
        reject(new Error(`timed out after ${ms} ms waiting for ${what()}`));
      }, ms);
      this.list.push(waiter);
    });
  }
  poke() {
    for (const waiter of [...this.list]) {
      const found = waiter.test();
      if (found !== undefined && found !== false) {
        clearTimeout(waiter.timer);
        this.list = this.list.filter((w) => w !== waiter);
        waiter.resolve(found);
      }
    }
  }
}

class Module {
  constructor({ air, args = [] } = {}) {
    this.binary = process.env.RAVIO_FW_PATH;
    if (!this.binary) throw new Error('RAVIO_FW_PATH names no module program');
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ravio-web-'));
    this.storePath = path.join(this.dir, 'ravio800.dct');
    this.portsDir = path.join(this.dir, 'ports');
    this.ptyPath = path.join(this.portsDir, 'COM3');
    this.airPath = path.join(this.dir, 'air.toml');
    this.controlPath = path.join(this.dir, 'control');
    fs.mkdirSync(this.portsDir);
    fs.writeFileSync(this.airPath, air);
    this.args = args;
    this.pending = '';     // received from the pty, not yet consumed
    this.stderr = '';
    this.starts = [];      // causes, index n-1 for start n
    this.waiters = new Waiters();
  }

  // Launches the module, picks the UART with a CR (a fresh store leaves the
  // host link to the first byte) and waits for the start behind it.
  async start() {
    this.child = spawn(this.binary, [
      '--uart', `pty:${this.ptyPath}`, '--store', this.storePath, '--air', this.airPath,
      '--control', this.controlPath, '--port-offset', String(PORT_OFFSET), ...this.args,
    ], { cwd: this.dir, env: { ...process.env, RAVIO_PORTS: this.portsDir }, stdio: ['ignore', 'ignore', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stderr.setEncoding('latin1');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      const report = /ravio800-fw: start (\d+) \(([^)]*)\)/g;
      let match;
      while ((match = report.exec(this.stderr)) !== null) this.starts[Number(match[1]) - 1] = match[2];
      this.waiters.poke();
    });
    this.child.on('exit', () => this.waiters.poke());
    await this.waitForStart(1);
    this.openHostSide();
    await this.readUntil(BOOT_BANNER, 10000);
    await this.send('\r');
    await this.expect('[OK]\r\n');
    await this.waitForStart(2);
    await this.readUntil(BOOT_BANNER, 10000);
  }

  openHostSide() {
    const flags = fs.constants.O_RDWR | fs.constants.O_NOCTTY;
    this.readFd = fs.openSync(this.ptyPath, flags);
    this.writeFd = fs.openSync(this.ptyPath, flags);
    this.reader = new tty.ReadStream(this.readFd);
    this.reader.setRawMode(true);
    this.reader.setEncoding('latin1');
    this.reader.on('data', (chunk) => { this.pending += chunk; this.waiters.poke(); });
    this.reader.on('error', () => {});
    this.writer = new tty.WriteStream(this.writeFd);
    this.writer.on('error', () => {});
  }

  startsSeen() { return this.starts.filter((cause) => cause !== undefined).length; }

  waitForStart(n, ms = 15000) {
    return this.waiters.wait(() => this.starts[n - 1] !== undefined || undefined, ms,
                             () => `start ${n} (stderr: ${printable(this.stderr.slice(-400))})`);
  }

  send(bytes) {
    return new Promise((resolve, reject) => this.writer.write(bytes, 'latin1', (error) => (error ? reject(error) : resolve())));
  }

  // Reads up to and including text; returns what was read.
  async readUntil(text, ms = 5000) {
    await this.waiters.wait(() => this.pending.includes(text), ms,
                            () => `"${printable(text)}" (received: "${printable(this.pending.slice(-400))}")`);
    const end = this.pending.indexOf(text) + text.length;
    const received = this.pending.slice(0, end);
    this.pending = this.pending.slice(end);
    return received;
  }

  // The next bytes must be exactly text.
  async expect(text, ms = 5000) {
    await this.waiters.wait(() => this.pending.length >= text.length || !text.startsWith(this.pending), ms,
                            () => `"${printable(text)}" (received: "${printable(this.pending)}")`);
    const received = this.pending.slice(0, text.length);
    if (received !== text) throw new Error(`expected "${printable(text)}", received "${printable(this.pending)}"`);
    this.pending = this.pending.slice(text.length);
  }

  // Sends line and CR; the echo, then answer, must follow exactly.
  async command(line, answer = '[OK]\r\n', ms = 10000) {
    await this.send(`${line}\r`);
    await this.expect(`${line}\r\n${answer}`, ms);
  }

  // Sends line and CR and reads up to and including until.
  async commandUntil(line, until = '[OK]\r\n', ms = 10000) {
    await this.send(`${line}\r`);
    return this.readUntil(until, ms);
  }

  // One control-socket command; its reply line.
  control(line, ms = 5000) {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(this.controlPath);
      let reply = '';
      const timer = setTimeout(() => { socket.destroy(); reject(new Error(`control "${line}": no reply`)); }, ms);
      socket.setEncoding('latin1');
      socket.on('connect', () => socket.write(`${line}\n`));
      socket.on('data', (chunk) => {
        reply += chunk;
        const end = reply.indexOf('\n');
        if (end >= 0) { clearTimeout(timer); socket.end(); resolve(reply.slice(0, end)); }
      });
      socket.on('error', (error) => { clearTimeout(timer); reject(error); });
    });
  }

  // Repeats query until its reply contains text.
  async waitControl(query, text, ms = 10000) {
    const end = Date.now() + ms;
    let reply = '';
    while (Date.now() < end) {
      try { reply = await this.control(query); } catch (error) { reply = String(error); }
      if (reply.includes(text)) return reply;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`control "${query}" never held "${text}" (last reply: ${reply})`);
  }

  // The store's bytes: 16-byte header, application section, Wi-Fi section.
  store() { return fs.readFileSync(this.storePath); }
  appText(offset, size) {
    const bytes = this.store().subarray(16 + offset, 16 + offset + size);
    const end = bytes.indexOf(0);
    return bytes.subarray(0, end < 0 ? bytes.length : end).toString('latin1');
  }
  appByte(offset) { return this.store()[16 + offset]; }
  wifiSectionSsid() {
    const section = this.store().subarray(16 + 876);
    return section.subarray(2, 2 + section[1]).toString('latin1');
  }

  async stop() {
    if (this.reader) this.reader.destroy();
    if (this.writer) this.writer.destroy();
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(killer);
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Resolves once host:port accepts a TCP connection.
async function waitForPort(host, port, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = net.createConnection({ host, port });
      socket.on('connect', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    if (Date.now() > end) throw new Error(`nothing listens on ${host}:${port}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { Module, PORT_OFFSET, privateLoopbackPrefix, waitForPort };
