// Every page of the site on a phone that joined the module's soft AP
// (390 x 844): nothing runs past the viewport's edge, so no page scrolls
// sideways, and a picture of each is kept. On a desktop, the longest
// network name stays inside the scan list's card and a long unbroken
// "+FS2WEB=" text wraps. The result tables' buttons stand in their row.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser, DESKTOP, PHONE } = require('./lib/browser');
const { expectSuccess, logIn, startSite } = require('./lib/site');

// The longest name a network can have, with no place to break it.
const LONG_SSID = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345';
const LONG_TEXT = `Title,${'0123456789'.repeat(24)}`;

let fw;

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }, { ssid: LONG_SSID, rssi: -52 }]);
  await fw.command(`AT+FS2WEB=${LONG_TEXT}`);
});

after(async () => {
  if (fw) await fw.stop();
});

// How far the page reaches past the viewport's width, and the elements that do.
function sideways(page, width) {
  return page.evaluate((viewport) => {
    const reach = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
    const past = [...document.querySelectorAll('body *')]
      .filter((element) => element.getBoundingClientRect().right > viewport + 0.5)
      .map((element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}` +
                        `${typeof element.className === 'string' && element.className ? `.${element.className}` : ''}`);
    return { reach, past: past.slice(0, 6) };
  }, width);
}

// Each page as a person reaches it, with what it fills in by request.
const PAGES = [
  ['main_menu', '/s2web/s2w_main.html', '#s2web_main_response .tile'],
  ['step1', '/s2web/conn_setting.html#conn_setting', null, async (page) => {
    await page.selectOption('#sel_mode', 'STATION');
    await page.selectOption('#sel_protocol', 'TCN');
    await page.click('#setting_btn');
    await expectSuccess(page);
  }],
  ['step1_wps', '/s2web/conn_setting_wps.html#wps_pbc', null, async (page) => {
    await page.selectOption('#sel_protocol', 'TSN');
  }],
  ['step2_ap', '/s2web/conn_setting_apmode.html', null, async (page) => {
    // A key too short for WPA2: the failure row of the reply.
    await page.selectOption('#sel_security', 'WPA2');
    await page.fill('#Pre_Shared_Key', 'short');
    await page.click('input[value="Set AP"]');
    await page.locator('#setting_apmode_response', { hasText: 'Fail:Setting value is wrong' }).waitFor();
  }],
  ['step2_station', '/s2web/conn_setting_station.html', null, async (page) => {
    await page.selectOption('#sel_dhcp', 'STATIC');
    await page.click('#station_set_btn');
    await expectSuccess(page);
  }],
  ['scan', '/config/scan_page_outer.html', '.SSIDtd'],
  ['key', `/s2web/set_wifi_key.html#~#${LONG_SSID}#~#4194308#~#`],
  ['wps_pbc', '/s2web/wps_pbc.html'],
  ['wps_pin', '/s2web/wps_pin.html'],
  ['ota', '/s2web/ravio_ota.html'],
  ['gpio_step1', '/s2web/gpio_control_main.html'],
  ['gpio_get', '/s2web/gpio_control_get.html', '.gpio_mode'],
  ['gpio_set', '/s2web/gpio_control_set.html', '.gpio_mode'],
  ['serial', '/s2web/serial_info_setting.html'],
  ['user_info', '/s2web/change_user_info.html'],
  ['demo', '/s2web/demo.html', null, async (page) => {
    await page.waitForFunction(() => document.getElementById('currentData').textContent.includes('0123456789'));
  }],
  ['join', '/config/join.html'],
  ['device_settings', '/config/device_settings.html'],
  ['bx_main', '/customWeb/Braxvelin/main_BX.html'],
  ['bx_step1', '/customWeb/Braxvelin/conn_setting_BX.html#conn_setting'],
  ['bx_step2_ap', '/customWeb/Braxvelin/conn_setting_apmode_BX.html'],
  ['bx_step2_station', '/customWeb/Braxvelin/conn_setting_station_BX.html'],
  ['bx_scan', '/customWeb/Braxvelin/scan_page_outer_BX.html', '.SSIDtd'],
  ['bx_key', `/customWeb/Braxvelin/set_wifi_key_BX.html#~#${LONG_SSID}#~#4194308#~#`],
  ['bx_ota', '/customWeb/Braxvelin/ota_BX.html'],
  ['bx_user_info', '/customWeb/Braxvelin/user_info_BX.html'],
];

test('every page fits a phone without sideways scrolling', async () => {
  const browser = await Browser.launch('phone', [], PHONE);
  try {
    const page = browser.page;
    const width = PHONE.viewport.width;
    const wide = [];
    await page.goto(`${fw.base}/`);
    await page.waitForSelector('#LoginLayerPop', { state: 'visible' });
    await page.waitForFunction(() => document.getElementById('title').textContent !== '');
    const login = await sideways(page, width);
    if (login.reach > width) wide.push(['login', login]);
    await browser.shoot('login');
    await logIn(browser, fw.base);
    for (const [name, path, selector, act] of PAGES) {
      await page.goto(fw.base + path);
      if (selector) await page.locator(selector).first().waitFor();
      if (act) await act(page);
      const found = await sideways(page, width);
      if (found.reach > width) wide.push([name, found]);
      await browser.shoot(name);
    }
    assert.deepEqual(wide, []);
    assert.deepEqual(browser.dialogs, []);
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
  }
});

test('on a desktop, a long network name and a long text stay inside their card', async () => {
  const browser = await Browser.launch('desktop_long', [], DESKTOP);
  try {
    const page = browser.page;
    await logIn(browser, fw.base);
    await page.goto(`${fw.base}/config/scan_page_outer.html`);
    await page.locator('.SSIDtd', { hasText: LONG_SSID }).waitFor();
    const [list, card] = await page.evaluate(() => [
      document.querySelector('#scanres table').getBoundingClientRect().right,
      document.querySelector('.page').getBoundingClientRect().right,
    ]);
    assert.ok(list <= card, `scan list reaches ${list}, its card ends at ${card}`);
    await browser.shoot('scan_long_name');

    await page.goto(`${fw.base}/s2web/demo.html`);
    await page.waitForFunction(() => document.getElementById('currentData').textContent.includes('0123456789'));
    const demo = await sideways(page, DESKTOP.viewport.width);
    assert.ok(demo.reach <= DESKTOP.viewport.width, JSON.stringify(demo));
    await browser.shoot('demo_long_text');

    // The buttons of a result table stand level in their row, each over the
    // start of its column's field.
    await page.goto(`${fw.base}/s2web/conn_setting.html#conn_setting`);
    await page.selectOption('#sel_mode', 'STATION');
    await page.selectOption('#sel_protocol', 'TSN');
    await page.click('#setting_btn');
    await expectSuccess(page);
    const [setting, next, label, result] = await page.evaluate(() => [
      '#setting_response #setting_btn', '#next_btn', '#setting_response tr:nth-child(2) td', '#resp_result',
    ].map((selector) => document.querySelector(selector).getBoundingClientRect())
      .map((box) => ({ left: Math.round(box.left), top: Math.round(box.top), bottom: Math.round(box.bottom) })));
    const level = Math.abs(setting.top - next.top) <= 1 && Math.abs(setting.bottom - next.bottom) <= 1;
    const columns = Math.abs(setting.left - label.left) <= 2 && Math.abs(next.left - result.left) <= 2;
    assert.ok(level && columns, JSON.stringify({ setting, next, label, result }));
    await browser.shoot('result_table');
    assert.deepEqual(browser.dialogs, []);
  } finally {
    await browser.close();
  }
});
