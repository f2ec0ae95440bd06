// The pages that hand the module over: OTA into the boot loader's upload
// mode, and WPS (push button and PIN) into a restart with the credentials the
// access point handed out.
'use strict';

const assert = require('node:assert/strict');
const { test, afterEach } = require('node:test');

const { Browser, WEB_WPS_PIN } = require('./lib/browser');
const { logIn, openMenuEntry, startSite, stepOne, storeText } = require('./lib/site');

let fw;
let browser;

async function open(suite, networks = [{ ssid: 'WebNet' }]) {
  fw = await startSite(networks);
  browser = await Browser.launch(suite);
  await logIn(browser, fw.base);
  return browser.page;
}

afterEach(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
  browser = undefined;
  fw = undefined;
});

test('OTA page: the notice names the OTA access point, then the boot loader waits for an upload', async () => {
  const page = await open('ota');
  await openMenuEntry(page, 'Change to OTA Mode');
  await page.waitForURL(/ravio_ota\.html$/);
  await browser.shoot('ota');
  const mac = (await fw.control('radio state')).match(/ mac=([0-9A-Fa-f:]+)/)[1].replace(/:/g, '').toUpperCase();
  fw.pending = '';
  await page.click('input[value="Change to OTA mode"]');
  await page.waitForFunction((name) => document.getElementById('ota_response').textContent
    .includes(`Ravio800 will be restart. Web Server stopped. Reconnect to ${name}`), `RAVIO_OTA_${mac}`);
  await browser.shoot('ota_started');
  // The host link now carries the boot loader's prompt.
  await fw.readUntil('CCCCC', 15000);
});

const WPS_NETWORKS = (wps) => [
  { ssid: 'WebNet' },
  { ssid: 'WpsNet', passphrase: 'wps-pass-1', extra: `wps = ${wps}` },
];

async function wpsFlow(page, method, entry) {
  await openMenuEntry(page, entry);
  await page.waitForURL(new RegExp(`conn_setting_wps\\.html#${method}$`));
  await stepOne(page, { protocol: 'TSN' });
  await page.waitForURL(new RegExp(`${method}\\.html$`));
}

test('WPS push button: the module leaves, runs WPS and restarts with the network it got', async () => {
  const page = await open('wps_pbc', WPS_NETWORKS('{ push_button = true, window_ms = 120000 }'));
  await wpsFlow(page, 'wps_pbc', 'WPS(Push button)');
  await browser.shoot('wps_pbc');
  await fw.control('wps-open WpsNet');
  const starts = fw.startsSeen();
  await page.click('input[value="Go!"]');
  await page.waitForSelector('#dim', { state: 'visible' });
  await browser.shoot('wps_pbc_started');
  await fw.waitForStart(starts + 1, 60000);
  assert.equal(storeText(fw, 'sta_ssid'), 'WpsNet');
  assert.deepEqual(browser.dialogs, []);
});

test('WPS PIN: the page offers the build\'s PIN, and that PIN gets the network', async () => {
  const page = await open('wps_pin', WPS_NETWORKS(`{ pin = "${WEB_WPS_PIN}", window_ms = 120000 }`));
  await wpsFlow(page, 'wps_pin', 'WPS(PIN)');
  assert.equal(await page.inputValue('#pin'), WEB_WPS_PIN);
  await browser.shoot('wps_pin');
  await fw.control('wps-open WpsNet');
  const starts = fw.startsSeen();
  await page.click('input[value="Go!"]');
  await page.waitForSelector('#dim', { state: 'visible' });
  await fw.waitForStart(starts + 1, 60000);
  assert.equal(storeText(fw, 'sta_ssid'), 'WpsNet');
  assert.deepEqual(browser.dialogs, []);
});
