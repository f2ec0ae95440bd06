// The GPIO, serial and login pages in a real browser: each really changes the
// module (pins, stored UART settings, stored login), and the two that restart
// it do so only after their setting was stored.
'use strict';

const assert = require('node:assert/strict');
const { test, afterEach } = require('node:test');

const { Browser, WEB_LOGIN } = require('./lib/browser');
const { logIn, openMenuEntry, startSite, storeText, storeU32 } = require('./lib/site');

let fw;
let browser;

async function open(suite) {
  fw = await startSite([{ ssid: 'WebNet' }]);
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

async function gpioRows(page) {
  return page.evaluate(() => [...document.getElementsByClassName('label_id')].map((label, i) => [
    label.textContent, document.getElementsByClassName('gpio_mode')[i].value,
    document.getElementsByClassName('gpio_value')[i].value,
  ]));
}

test('GPIO pages: set a level and a mode, read them back', async () => {
  const page = await open('gpio');
  await openMenuEntry(page, 'GPIO Control');
  await page.waitForURL(/gpio_control_main\.html$/);
  await browser.shoot('gpio_step1');
  await page.selectOption('#sel_menu', 'SET_GPIO');
  await page.click('#next_btn');
  await page.waitForURL(/gpio_control_set\.html$/);
  await page.waitForSelector('.gpio_mode');
  const rows = await gpioRows(page);
  assert.equal(rows.length, 5);
  assert.equal(rows[0][0], 'GPIO_1');
  assert.equal(rows[1][0], 'GPIO_5');

  // GPIO_1 an output driven high, GPIO_5 an input.
  await page.locator('.gpio_mode').nth(0).selectOption('OUTPUT');
  await page.locator('.gpio_value').nth(0).selectOption('HIGH');
  await page.locator('.gpio_mode').nth(1).selectOption('INPUT');
  await browser.shoot('gpio_set');
  await page.click('input[value="Save settings"]');
  await page.waitForFunction(() => document.getElementById('gpio_config_res').textContent
    .includes('Success:GPIO Setting is changed'));
  await fw.waitControl('pins', '0=out:1');

  await fw.control('gpio 4 1');
  await page.goto(`${fw.base}/s2web/gpio_control_main.html`);
  await page.selectOption('#sel_menu', 'GET_GPIO');
  await page.click('#next_btn');
  await page.waitForURL(/gpio_control_get\.html$/);
  await page.waitForSelector('.gpio_mode');
  const read = await gpioRows(page);
  assert.deepEqual(read[0], ['GPIO_1', 'OUTPUT', 'HIGH']);
  assert.deepEqual(read[1], ['GPIO_5', 'INPUT', 'HIGH']);
  await browser.shoot('gpio_get');
  assert.deepEqual(browser.dialogs, []);
});

test('serial page: the UART settings are stored, then the module restarts', async () => {
  const page = await open('serial');
  await openMenuEntry(page, 'Serial Setting');
  await page.waitForURL(/serial_info_setting\.html$/);
  assert.equal(await page.inputValue('#sel_baudrate'), '115200');
  await page.selectOption('#sel_baudrate', '57600');
  await page.selectOption('#sel_flow_ctrl', 'HW');
  await browser.shoot('serial');
  const starts = fw.startsSeen();
  await page.click('#serial_set_btn');
  await fw.waitForStart(starts + 1);
  assert.equal(storeU32(fw, 'uart_baud'), 57600);
});

test('login page: a wrong current login changes nothing, a right one stores the new login and restarts', async () => {
  const page = await open('user_info');
  await openMenuEntry(page, 'User Information Setting');
  await page.waitForURL(/change_user_info\.html$/);

  // A "/" could never reach the module whole: the page refuses it itself.
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.fill('#current_userID', WEB_LOGIN);
  await page.fill('#current_userPW', WEB_LOGIN);
  await page.fill('#new_userID', 'web/admin');
  await page.fill('#new_userPW', 'new-pass-1');
  await page.click('#station_set_btn');
  await page.waitForSelector('#user_info_note.error');
  assert.deepEqual(requests.filter((url) => url.includes('s2w_user_info_setting')), []);

  const before = fw.store();
  await page.fill('#current_userPW', `${WEB_LOGIN}x`);
  await page.fill('#new_userID', 'webadmin');
  await page.click('#station_set_btn');
  await page.waitForFunction(() => document.getElementById('setting_user_info_response').textContent
    .includes('Fail:User Information is wrong'));
  await browser.shoot('user_info_refused');
  assert.ok(fw.store().equals(before), 'the store changed');

  await page.fill('#current_userPW', WEB_LOGIN);
  await browser.shoot('user_info');
  const starts = fw.startsSeen();
  await page.click('#station_set_btn');
  await fw.waitForStart(starts + 1);
  assert.equal(storeText(fw, 'web_user', 21), 'webadmin');
  assert.equal(storeText(fw, 'web_password', 21), 'new-pass-1');
  assert.deepEqual(browser.dialogs, []);
});
