// Network names that are not ASCII: the scan list shows the name as it is,
// the key page shows the same, and "/connect" stores its very bytes, so the
// module restarts into that network. Bytes that are no UTF-8 go back to the
// module as they came.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser } = require('./lib/browser');
const { logIn, startSite, stepOne, storeText } = require('./lib/site');

const CAFE = 'Café ☕ Net';
const SIGNAL = '📶 Zone';

let fw;
let browser;

before(async () => {
  fw = await startSite([
    { ssid: 'WebNet' },
    { ssid: CAFE, passphrase: 'cafe-pass-1' },
    { ssid: SIGNAL, passphrase: 'zone-pass-1', rssi: -60 },
  ]);
  browser = await Browser.launch('network_names');
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

test('a name that is not bytes of its own (no UTF-8) goes back as those bytes', async () => {
  await logIn(browser, fw.base);
  const page = browser.page;
  // What the scan list hands over for the bytes FF "ab" C3 (lone surrogates
  // for the bytes that are no UTF-8) and for two UTF-8 names.
  const found = await page.evaluate(() => [
    name_to_uri('\uDCFFab\uDCC3'), shown_name('\uDCFFab\uDCC3'),
    name_to_uri('Caf\u00E9 \u2615'), name_to_uri('\uD83D\uDCF6'),
  ]);
  assert.deepEqual(found, ['%FFab%C3', '\uFFFDab\uFFFD', 'Caf%C3%A9%20%E2%98%95', '%F0%9F%93%B6']);
  // The key page sends the bytes as they came; the request is held here.
  let sent = null;
  await page.route('**/connect?*', (route) => { sent = route.request().url(); return route.abort(); });
  await page.goto(`${fw.base}/s2web/set_wifi_key.html#~#%FFab%C3#~#0#~#`);
  assert.equal(await page.locator('#network_name').textContent(), '\uFFFDab\uFFFD');
  await page.click('#confirm_btn');
  await page.waitForSelector('#dim', { state: 'visible' });
  await page.unroute('**/connect?*');
  assert.ok(sent && sent.includes('/connect?as0=%FFab%C3+^&at0=0+^&ap0='), sent);
});

test('the scan list shows a UTF-8 name as it is, and joining it stores its bytes', async () => {
  const page = browser.page;
  // Step 1 in station mode: the module opens its socket, and so joins, at its next start.
  await page.goto(`${fw.base}/s2web/conn_setting.html#conn_setting`);
  await stepOne(page, { mode: 'STATION' });
  await page.goto(`${fw.base}/config/scan_page_outer.html`);
  const row = page.locator('.SSIDtd', { hasText: CAFE }).locator('xpath=ancestor::tr[1]');
  await row.waitFor({ timeout: 30000 });
  const names = await page.locator('.SSIDtd').allTextContents();
  assert.ok(names.includes(CAFE) && names.includes(SIGNAL), JSON.stringify(names));
  await browser.shoot('scan');

  await row.locator('input.joinbtn').click();
  await page.waitForURL(/set_wifi_key\.html#~#/);
  assert.equal(await page.locator('#network_name').textContent(), CAFE);
  await page.fill('#key', 'cafe-pass-1');
  await browser.shoot('key');
  const starts = fw.startsSeen();
  await page.click('#confirm_btn');
  await page.waitForSelector('#dim', { state: 'visible' });

  await fw.waitForStart(starts + 1);
  const bytes = Buffer.from(CAFE, 'utf8').toString('latin1');
  assert.equal(fw.wifiSectionSsid(), bytes);
  assert.equal(storeText(fw, 'sta_ssid'), bytes);
  await fw.waitControl('radio state', `station=up ssid=${bytes}`, 20000);
  assert.deepEqual(browser.dialogs, []);
  assert.deepEqual(browser.errors, []);
});
