// The "BRAXVELIN" customer's pages: the login leads to the variant menu, and
// its steps stay inside the variant's folder up to the key page.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser, WEB_LOGIN } = require('./lib/browser');
const { expectSuccess, startSite } = require('./lib/site');

const VARIANT = '/customWeb/Braxvelin/';

let fw;
let browser;

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }, { ssid: 'OtherNet', passphrase: 'other-pass-1' }]);
  await fw.command('AT+MCUSTOM=BRAXVELIN');
  browser = await Browser.launch('variant');
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

async function logoShows(page) {
  return page.evaluate(() => {
    const img = document.querySelector('#logo_path img');
    return img.complete && img.naturalWidth === 323 && img.alt === 'Braxvelin Logo';
  });
}

test('login, menu, step 1, step 2, scan and key page of the variant', async () => {
  const page = browser.page;
  await page.goto(`${fw.base}/`);
  await page.fill('#username', WEB_LOGIN);
  await page.fill('#password', WEB_LOGIN);
  await page.click('#login');
  await page.waitForURL(fw.base + VARIANT + 'main_BX.html');
  assert.equal(await page.locator('#title').textContent(), 'WLAN Interface Configuration');
  assert.ok(await logoShows(page));
  await browser.shoot('main_BX');

  await page.locator('.tile', { hasText: 'S2W Setting & Scan Network' }).click();
  await page.waitForURL(fw.base + VARIANT + 'conn_setting_BX.html#conn_setting');
  assert.deepEqual(await page.locator('#sel_protocol option').evaluateAll((options) => options.map((o) => o.value)),
                   ['', 'TSN']);
  await page.selectOption('#sel_mode', 'STATION');
  await page.selectOption('#sel_protocol', 'TSN');
  await page.click('#setting_btn');
  await expectSuccess(page);
  await page.click('#next_btn');

  await page.waitForURL(fw.base + VARIANT + 'conn_setting_station_BX.html');
  await page.selectOption('#sel_dhcp', 'DHCP');
  await page.click('#station_set_btn');
  await expectSuccess(page);
  await page.click('#next_btn');

  await page.waitForURL(fw.base + VARIANT + 'scan_page_outer_BX.html');
  const join = page.locator('#scanres_bx .SSIDtd', { hasText: /^OtherNet$/ }).locator('xpath=ancestor::tr[1]')
    .locator('input.joinbtn');
  await join.waitFor({ timeout: 30000 });
  await browser.shoot('scan_BX');
  await join.click();
  await page.waitForURL(fw.base + VARIANT + 'set_wifi_key_BX.html#~#OtherNet#~#4194308#~#');
  assert.equal(await page.locator('#network_name').textContent(), 'OtherNet');
  await browser.shoot('key_BX');
  await page.click('#cancel_btn');
  await page.waitForURL(fw.base + VARIANT + 'scan_page_outer_BX.html');
  assert.deepEqual(browser.errors, []);
  assert.deepEqual(browser.dialogs, []);
});

test('the variant OTA and login pages open from its menu and lead back to it', async () => {
  const page = browser.page;
  for (const [entry, target] of [['Change to OTA Mode', 'ota_BX.html'], ['User Information Setting', 'user_info_BX.html']]) {
    await page.goto(fw.base + VARIANT + 'main_BX.html');
    await page.locator('.tile', { hasText: entry }).click();
    await page.waitForURL(fw.base + VARIANT + target);
    assert.ok(await logoShows(page));
    await browser.shoot(target.replace('.html', ''));
    await page.click('.back input');
    await page.waitForURL(fw.base + VARIANT + 'main_BX.html');
  }
  assert.deepEqual(browser.errors, []);
});
