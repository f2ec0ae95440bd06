// Logging in to the fw's site and its main menu, in a real browser
// against the built fw on its simulated network.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { test, before, after } = require('node:test');

const { Browser } = require('./lib/browser');
const { WEB_PORT, logIn, startSite } = require('./lib/site');

let fw;
let browser;

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }]);
  // The site's fixed name, resolved as the fw's redirector would answer it.
  browser = await Browser.launch('login', [`--host-resolver-rules=MAP config.ravio800.lan ${fw.host}`]);
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

async function menuTexts(page) {
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('s2web_main_response').textContent.includes('Loading'));
  return page.locator('#s2web_main_response .tile p').allTextContents();
}

test('a page opened without a login ends on the login page', async () => {
  const page = browser.page;
  await page.goto(`${fw.base}/s2web/s2w_main.html`);
  await page.waitForURL(`${fw.base}/`);
  await page.waitForSelector('#LoginLayerPop', { state: 'visible' });
  assert.equal(await page.locator('title').textContent(), ' Index ');
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Ravio800 Configuration');
  await browser.shoot('login_page');
});

test('a wrong password is refused, the right login opens the main menu', async () => {
  await logIn(browser, fw.base, { wrongFirst: true });
  const page = browser.page;
  assert.equal(await page.locator('#title').textContent(), 'Ravio800 Configuration');
  assert.deepEqual(await page.locator('#s2web_main_response .tile p').allTextContents(), [
    'S2W Setting & Scan Network', 'WPS(Push button)', 'WPS(PIN)', 'Change to OTA Mode', 'GPIO Control',
    'Serial Setting', 'User Information Setting',
  ]);
  // Every entry's icon has arrived and shows.
  const broken = await page.evaluate(() => [...document.querySelectorAll('#s2web_main_response img')]
    .filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.src));
  assert.deepEqual(broken, []);
  await browser.shoot('main_menu');
});

test('the main menu shows the entries that +FWEBM= leaves on', async () => {
  const page = browser.page;
  await fw.command('AT+FWEBM=1000000');
  assert.deepEqual(await menuTexts(page), ['S2W Setting & Scan Network']);
  await fw.command('AT+FWEBM=0101011');
  assert.deepEqual(await menuTexts(page), ['WPS(Push button)', 'Change to OTA Mode', 'Serial Setting',
                                           'User Information Setting']);
  await browser.shoot('main_menu_0101011');
  await fw.command('AT+FWEBM=0000000');
  assert.deepEqual(await menuTexts(page), []);
  await fw.command('AT+FWEBM=1111111');
});

test('each entry of the menu opens its page', async () => {
  const page = browser.page;
  const entries = [
    ['S2W Setting & Scan Network', '/s2web/conn_setting.html#conn_setting'],
    ['WPS(Push button)', '/s2web/conn_setting_wps.html#wps_pbc'],
    ['WPS(PIN)', '/s2web/conn_setting_wps.html#wps_pin'],
    ['Change to OTA Mode', '/s2web/ravio_ota.html'],
    ['GPIO Control', '/s2web/gpio_control_main.html'],
    ['Serial Setting', '/s2web/serial_info_setting.html'],
    ['User Information Setting', '/s2web/change_user_info.html'],
  ];
  for (const [text, target] of entries) {
    await page.goto(`${fw.base}/s2web/s2w_main.html`);
    await page.locator('#s2web_main_response .tile', { hasText: text }).locator('img').click();
    await page.waitForURL(fw.base + target);
    assert.match(await page.locator('#title').textContent(), /^Ravio800 /);
    await page.click('.back input');
    await page.waitForURL(/s2w_main\.html|conn_setting\.html/);
  }
});

test('the title and logo follow the customer and the first +MEXT1= value', async () => {
  const page = browser.page;
  const cases = [
    ['AT+MCUSTOM=TALMORE', 'Pylox Configuration', '/images/talmore_logo.png'],
    ['AT+MEXT1=101,0', ' Configuration', '/images/dummy_logo.png'],
  ];
  for (const [command, title, logo] of cases) {
    await fw.command(command);
    await logIn(browser, fw.base);
    assert.equal(await page.locator('#title').textContent(), title);
    assert.equal(new URL(await page.locator('#logo_path img').evaluate((img) => img.src)).pathname, logo);
    await browser.shoot(`main_menu_${command.slice(3).replace(/[=,]/g, '_')}`);
  }
  await fw.command('AT+MEXT1=0,0');
  await fw.command('AT+MCUSTOM=OSTREL');
});

test('the site answers under its fixed name', async () => {
  const page = await browser.context.newPage();
  try {
    await page.goto(`http://config.ravio800.lan:${WEB_PORT}/`);
    await page.waitForSelector('#LoginLayerPop', { state: 'visible' });
    await page.waitForFunction(() => sessionStorage.getItem('dev_name') === 'Ravio800');
  } finally {
    await page.close();
  }
  assert.deepEqual(browser.dialogs, []);
  assert.deepEqual(browser.errors, []);
});

// Other clients load the site at the same time, as a phone's and a laptop's
// browsers do: the menu still comes up whole, with its style sheet, script
// and icons, and every other client's request is answered too.
test('the main menu comes up whole while other clients flood the site', async () => {
  const flood = spawn('python3', [path.join(__dirname, '../server/parallel_http.py'), fw.host, String(WEB_PORT), '24',
                                  '40', '/', '/styles/buttons.css', '/scripts/general_ajax_script.js',
                                  '/images/wps_icon.png', '/get_custom_info']);
  let report = '';
  flood.stdout.on('data', (chunk) => { report += chunk; });
  const ended = new Promise((resolve) => flood.on('exit', resolve));
  const page = browser.page;
  for (let round = 0; round < 3; ++round) {
    await page.goto(`${fw.base}/s2web/s2w_main.html`);
    await page.waitForFunction(() => document.querySelectorAll('#s2web_main_response .tile').length === 7);
    const styled = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(styled, 'rgb(238, 242, 246)', 'the style sheet arrived');
    // Each icon has come (or failed) once the browser calls it complete.
    await page.waitForFunction(() => [...document.querySelectorAll('#s2web_main_response img')]
      .every((img) => img.complete));
    const broken = await page.evaluate(() => [...document.querySelectorAll('#s2web_main_response img')]
      .filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.src));
    assert.deepEqual(broken, []);
  }
  await browser.shoot('main_menu_under_load');
  await ended;
  assert.equal(report, 'answered 960 of 960\n');
});
