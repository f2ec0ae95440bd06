// A module whose configuration site runs on its station interface, and the
// steps a person takes in the browser to reach each page.
'use strict';

const assert = require('node:assert/strict');

const { Module, PORT_OFFSET, privateLoopbackPrefix, waitForPort } = require('./module');
const { WEB_LOGIN } = require('./browser');

const WEB_PORT = 80 + PORT_OFFSET;
const STATION_ADDRESS = '.101';  // the lease of every network below

// Offsets in the application section of the store.
const RECORD = {
  uart_baud: 0x010,
  sta_ssid: 0x024,
  wifi_mode: 0x058,
  sta_key: 0x060,
  sta_key_length: 0x0a0,
  dhcp: 0x0a1,
  scon_socket_type: 0x0f8,
  scon_local_port: 0x10e,
  ap_ssid: 0x122,
  ap_security: 0x144,
  ap_key: 0x148,
  ap_key_length: 0x188,
  web_user: 0x1e0,
  web_password: 0x1f5,
};

function tomlString(text) {
  return JSON.stringify(text);
}

// One WPA2 network per entry: { ssid, passphrase, prefix, extra } (extra: more
// fields of its table). The first is the one the module joins to serve the site.
function air(networks, softapPrefix) {
  let text = '[radio]\njoin_ms = 5\nhandshake_ms = 5\n';
  networks.forEach((network, i) => {
    text += `
[[ap]]
ssid = ${tomlString(network.ssid)}
bssid = "02:A1:00:00:00:${String(i + 1).padStart(2, '0')}"
channel = ${1 + i * 5 % 11}
rssi = ${network.rssi || -48 - i * 3}
security = "WPA2AES"
passphrase = ${tomlString(network.passphrase || 'web-pass-1')}
network = "192.168.12.0/24"
loopback = "${network.prefix}.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = ["192.168.12.1"] }
${network.extra || ''}
`;
  });
  return `${text}
[softap]
network = "192.168.12.0/24"
loopback = "${softapPrefix}.0/24"
pool_start = "192.168.12.100"
`;
}

// Starts a module, joins the first network and starts the site on it.
// networks as for air(); each gets a loopback /24 of its own.
async function startSite(networks) {
  for (const network of networks) network.prefix = privateLoopbackPrefix();
  const softapPrefix = privateLoopbackPrefix();
  const module = new Module({ air: air(networks, softapPrefix) });
  module.softapPrefix = softapPrefix;
  try {
    await module.start();
    const home = networks[0];
    await module.command(`AT+WSET=0,${home.ssid}`);
    await module.command(`AT+WSEC=0,WPA2,${home.passphrase || 'web-pass-1'}`);
    await module.commandUntil('AT+WJOIN', '[OK]\r\n', 15000);
    await module.waitControl('radio state', 'station=up');
    await module.commandUntil('AT+FWEBS=1', '[OK]\r\n');
    module.host = home.prefix + STATION_ADDRESS;
    module.base = `http://${module.host}:${WEB_PORT}`;
    await waitForPort(module.host, WEB_PORT);
  } catch (error) {
    error.message += `\nmodule output: ${JSON.stringify(module.pending)}\nstderr: ${module.stderr.slice(-2000)}`;
    await module.stop();
    throw error;
  }
  return module;
}

// The login page, a wrong password first when asked, then the right one:
// the browser lands on the main menu.
async function logIn(browser, base, { user = WEB_LOGIN, password = WEB_LOGIN, wrongFirst = false } = {}) {
  const page = browser.page;
  await page.goto(`${base}/`);
  await page.waitForSelector('#LoginLayerPop', { state: 'visible' });
  if (wrongFirst) {
    await page.fill('#username', user);
    await page.fill('#password', `${password}x`);
    await page.click('#login');
    await page.waitForFunction(() => document.getElementById('s2w_login_response').textContent
      .includes('Fail:Login information is wrong'));
    await browser.shoot('login_failed');
  }
  await page.fill('#username', user);
  await page.fill('#password', password);
  await page.click('#login');
  await page.waitForURL(/\/s2web\/s2w_main\.html$/);
  await page.waitForSelector('#s2web_main_response .tile');
}

// Clicks the main menu's entry with this text.
async function openMenuEntry(page, text) {
  await page.locator('#s2web_main_response .tile', { hasText: text }).locator('p').click();
}

// Waits until a result table in the page says Success.
async function expectSuccess(page) {
  await page.waitForFunction(() => {
    const result = document.getElementById('resp_result');
    return result && result.value === 'Success';
  });
}

// Step 1 with a mode and socket type, then its "Next_Step".
async function stepOne(page, { mode, protocol = 'TSN' }) {
  if (mode) await page.selectOption('#sel_mode', mode);
  await page.selectOption('#sel_protocol', protocol);
  await page.click('#setting_btn');
  await expectSuccess(page);
  await page.click('#next_btn');
}

function storeText(module, field, size = 33) {
  return module.appText(RECORD[field], size);
}

function storeU32(module, field) {
  return module.store().readUInt32LE(16 + RECORD[field]);
}

async function expectNoRestart(module, startsBefore) {
  // The module still answers on its UART, and no start was reported.
  await module.commandUntil('AT', '[OK]\r\n');
  assert.equal(module.startsSeen(), startsBefore, 'the module restarted');
}

module.exports = {
  RECORD, WEB_PORT, air, expectNoRestart, expectSuccess, logIn, openMenuEntry, startSite, stepOne, storeText,
  storeU32,
};
