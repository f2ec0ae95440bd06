// The soft access point flow in a real browser: step 1 with AP mode, the soft
// AP's name, security, key and addresses, and the restart into AP mode.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser } = require('./lib/browser');
const { logIn, openMenuEntry, startSite, stepOne, storeText, storeU32, RECORD } = require('./lib/site');

let fw;
let browser;

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }]);
  browser = await Browser.launch('softap');
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

test('a wrong setting is refused and nothing stored, a right one restarts the module as that access point', async () => {
  await logIn(browser, fw.base);
  const page = browser.page;
  await openMenuEntry(page, 'S2W Setting & Scan Network');
  await stepOne(page, { mode: 'AP', protocol: 'TSN' });
  await page.waitForURL(/conn_setting_apmode\.html$/);
  assert.equal(await page.isDisabled('#Pre_Shared_Key'), true);
  await page.fill('#SSID', 'WebSoftAP');
  await page.selectOption('#sel_security', 'WPA2AES');
  assert.equal(await page.isEnabled('#Pre_Shared_Key'), true);

  // An address the module cannot take.
  await page.fill('#Wi_Fi_IP', '192.168.12.300');
  await page.fill('#Pre_Shared_Key', 'softap-pass-1');
  const before = fw.store();
  await page.click('#ap_set_btn');
  await page.waitForFunction(() => document.getElementById('setting_apmode_response').textContent
    .includes('Fail:Setting value is wrong'));
  await browser.shoot('ap_refused');
  assert.ok(fw.store().equals(before), 'the store changed');

  await page.fill('#Wi_Fi_IP', '192.168.12.1');
  await browser.shoot('ap_form');
  const starts = fw.startsSeen();
  await page.click('#ap_set_btn');
  await fw.waitForStart(starts + 1);
  assert.equal(storeText(fw, 'ap_ssid'), 'WebSoftAP');
  assert.equal(storeU32(fw, 'ap_security'), 0x400004);
  assert.equal(storeText(fw, 'ap_key', 64), 'softap-pass-1');
  assert.equal(fw.appByte(RECORD.ap_key_length), 13);
  assert.equal(fw.appByte(RECORD.wifi_mode), 1, 'AP mode');
  await fw.waitControl('radio state', 'softap=up softap_ssid=WebSoftAP', 20000);
  assert.deepEqual(browser.dialogs, []);
});
