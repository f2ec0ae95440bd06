// The station flow in a real browser: step 1 (socket), step 2 (addresses),
// the scan list, the key of the chosen network, and the restart into it. Two
// networks in range carry names that try to run script from the list and
// from the key page; no dialog may appear.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser } = require('./lib/browser');
const { logIn, openMenuEntry, expectSuccess, startSite, stepOne, storeText } = require('./lib/site');

const HOSTILE_SSIDS = ['</script><svg onload=alert(1)>', '";alert(2);//\'-alert(3)-\'<b>'];

let fw;
let browser;

before(async () => {
  fw = await startSite([
    { ssid: 'WebNet' },
    { ssid: 'OtherNet', passphrase: 'other-pass-1' },
    { ssid: HOSTILE_SSIDS[0], rssi: -60 },
    { ssid: HOSTILE_SSIDS[1], rssi: -62 },
  ]);
  browser = await Browser.launch('station');
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

test('scan, choose a network, give its key: the module restarts into it', async () => {
  await logIn(browser, fw.base);
  const page = browser.page;
  await openMenuEntry(page, 'S2W Setting & Scan Network');
  await page.waitForURL(/conn_setting\.html#conn_setting$/);
  await page.selectOption('#sel_mode', 'STATION');
  await page.selectOption('#sel_protocol', 'TCN');
  await page.fill('#Remote_IP', '192.168.12.2');
  await page.fill('#Remote_Port', '6001');
  await page.fill('#Local_Port', '6002');
  await browser.shoot('step1');
  await page.click('#setting_btn');
  await expectSuccess(page);
  await browser.shoot('step1_done');
  assert.equal(storeText(fw, 'scon_socket_type', 4), 'TCN');
  await page.click('#next_btn');

  await page.waitForURL(/conn_setting_station\.html$/);
  await page.selectOption('#sel_dhcp', 'DHCP');
  await browser.shoot('step2_station');
  await page.click('#station_set_btn');
  await expectSuccess(page);
  await page.click('#next_btn');

  await page.waitForURL(/\/config\/scan_page_outer\.html$/);
  const row = page.locator('.SSIDtd', { hasText: /^OtherNet$/ }).locator('xpath=ancestor::tr[1]');
  await row.waitFor({ timeout: 30000 });
  // The hostile names are listed as the text they are.
  for (const ssid of HOSTILE_SSIDS) {
    await page.locator('.SSIDtd', { hasText: ssid }).first().waitFor();
  }
  await browser.shoot('step3_scan');

  // A hostile name travels to the key page as the text it is.
  const hostileRow = page.locator('.SSIDtd', { hasText: HOSTILE_SSIDS[1] }).first().locator('xpath=ancestor::tr[1]');
  await hostileRow.locator('input.joinbtn').click();
  await page.waitForURL(/set_wifi_key\.html#~#/);
  assert.equal(await page.locator('#network_name').textContent(), HOSTILE_SSIDS[1]);
  await browser.shoot('key_hostile');
  await page.click('#cancel_btn');
  await page.waitForURL(/\/config\/scan_page_outer\.html$/);
  await row.waitFor({ timeout: 30000 });
  await row.locator('input.joinbtn').click();

  await page.waitForURL(/set_wifi_key\.html#~#OtherNet#~#4194308#~#$/);
  assert.equal(await page.locator('#network_name').textContent(), 'OtherNet');
  await page.fill('#key', 'other-pass-1');
  await browser.shoot('key');
  const starts = fw.startsSeen();
  await page.click('#confirm_btn');
  await page.waitForSelector('#dim', { state: 'visible' });
  await browser.shoot('key_sent');

  await fw.waitForStart(starts + 1);
  assert.equal(fw.wifiSectionSsid(), 'OtherNet');
  assert.equal(storeText(fw, 'sta_ssid'), 'OtherNet');
  assert.equal(fw.appByte(0x058), 0, 'station mode');
  await fw.waitControl('radio state', 'station=up ssid=OtherNet', 20000);
  assert.deepEqual(browser.dialogs, []);
  assert.deepEqual(browser.errors, []);
});
