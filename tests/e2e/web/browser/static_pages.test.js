// The site's static files in a real browser, without a module: each page is
// served by a small file server of the test (generators answer 404), opened
// with a login in sessionStorage, and must load without a script error, well
// formed, with every file it loads in the site's list and every image of the
// size the site promises. The images must come out of their script unchanged.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');

const { Browser, WEB_WPS_PIN } = require('./lib/browser');
const { REPO, RESOURCE_DIR, siteFiles } = require('./lib/site_files');

const GENERATORS = new Set([
  '/s2web_main', '/config/device_settings.html', '/connect', '/scan_results.html', '/config_save', '/ota_go',
  '/get_info_ota', '/wps_go', '/content.html', '/s2wconfig', '/s2wconfig_ap', '/s2w_reset',
  '/s2web/gpio_control_set.html', '/s2web/gpio_control_get.html', '/gpio_config_save', '/s2wlogin',
  '/s2wconfig_station', '/s2w_serial_setting', '/s2w_user_info_setting', '/scan_results_bx.html',
  '/get_custom_info',
]);

// Pixel sizes the pages and the menu are laid out for.
const IMAGE_SIZES = {
  '/images/wps_icon.png': [187, 87],
  '/images/scan_icon.png': [100, 100],
  '/images/favicon.ico': [32, 32],
  '/images/over_the_air_logo.png': [90, 74],
  '/images/ostrel_logo.png': [120, 40],
  '/images/s2web_logo.png': [178, 47],
  '/images/gpio_icon.png': [239, 151],
  '/images/serial_setting_icon.png': [240, 161],
  '/images/user_information_icon.png': [343, 141],
  '/customWeb/Braxvelin/image/BraxvelinLogo.jpg': [323, 96],
  '/images/talmore_logo.png': [180, 29],
  '/images/dummy_logo.png': [1, 1],
};

const files = siteFiles(WEB_WPS_PIN);
const byPath = new Map(files.map((file) => [file.path, file]));
let server;
let base;
let browser;
const requested = [];

before(async () => {
  server = http.createServer((request, response) => {
    const sitePath = decodeURIComponent(request.url.split('?')[0]);
    requested.push({ path: sitePath, from: request.headers.referer || '' });
    const file = byPath.get(sitePath);
    if (file) {
      response.writeHead(200, { 'Content-Type': file.mime });
      response.end(file.bytes);
    } else {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not here');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await Browser.launch('static');
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

test('the site lists 39 files, each below 64 KiB', () => {
  assert.equal(files.length, 39);
  assert.equal(new Set(files.map((file) => file.path)).size, 39);
  for (const file of files) assert.ok(file.bytes.length < 65536, `${file.path}: ${file.bytes.length} bytes`);
  assert.ok(!byPath.get('/s2web/wps_pin.html').bytes.includes('@RAVIO_WEB_WPS_PIN@'));
});

test('the image script writes the same images again', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ravio-web-images-'));
  try {
    const run = spawnSync('python3', [path.join(REPO, 'scripts/make_web_images.py'), folder], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const made = [];
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full); else made.push(path.relative(folder, full));
      }
    };
    walk(folder);
    assert.equal(made.length, 12);
    for (const file of made) {
      assert.ok(fs.readFileSync(path.join(folder, file)).equals(fs.readFileSync(path.join(RESOURCE_DIR, file))),
                `${file} differs from what the script writes`);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('every image has its size and shows, whatever its Content-Type', async () => {
  const page = browser.page;
  await page.goto(`${base}/styles/buttons.css`);
  for (const [sitePath, [width, height]] of Object.entries(IMAGE_SIZES)) {
    const size = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, base + sitePath);
    assert.deepEqual(size, [width, height], sitePath);
  }
});

test('the proxy file sends everything direct', () => {
  const text = byPath.get('/scripts/wpad.dat').bytes.toString('latin1');
  const FindProxyForURL = new Function(`${text}; return FindProxyForURL;`)();
  assert.equal(FindProxyForURL('http://example.test/', 'example.test'), 'DIRECT');
});

test('every page is well formed, loads without a script error and only loads listed files', async () => {
  const page = browser.page;
  await page.goto(`${base}/`);
  await page.waitForLoadState('networkidle');
  requested.length = 0;
  for (const file of files.filter((f) => f.mime === 'text/html')) {
    const parseError = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
      const error = doc.getElementsByTagName('parsererror')[0];
      return error ? error.textContent : '';
    }, file.bytes.toString('utf8'));
    assert.equal(parseError, '', `${file.path} is not well formed`);

    // A login in sessionStorage, as the login page leaves it.
    await page.evaluate(() => {
      sessionStorage.setItem('userid', 'user');
      sessionStorage.setItem('login_token', 'token');
      sessionStorage.setItem('logo_path', '../images/ostrel_logo.png');
      sessionStorage.setItem('dev_name', 'Ravio800');
    });
    const errorsBefore = browser.errors.length;
    const suffix = file.path.includes('set_wifi_key') ? '#~#RavioNet#~#4194308#~#' : '';
    await page.goto(base + file.path + suffix, { waitUntil: 'load' });
    await page.waitForLoadState('networkidle');
    assert.equal(new URL(page.url()).pathname, file.path, `${file.path} sent the browser elsewhere`);
    assert.deepEqual(browser.errors.slice(errorsBefore), [], `${file.path} has script errors`);
    const name = file.path === '/' ? 'index' : file.path.slice(1).replace(/\//g, '_').replace(/\.html$/, '');
    await browser.shoot(name);
  }
  const strays = requested.filter((r) => !byPath.has(r.path) && !GENERATORS.has(r.path));
  assert.deepEqual(strays, [], 'pages load files the site does not hold');
  assert.deepEqual(browser.dialogs, []);
});

test('a page opened without a login leaves for the login page', async () => {
  const page = await browser.context.newPage();
  try {
    await page.goto(`${base}/`);
    await page.evaluate(() => sessionStorage.clear());
    const leaving = page.waitForRequest((request) => request.url().endsWith('/s2web/index.html'));
    await page.goto(`${base}/s2web/s2w_main.html`);
    await leaving;
  } finally {
    await page.close();
  }
});

test('step 1 offers the socket rows only with a mode and a type', async () => {
  const page = browser.page;
  await page.goto(`${base}/`);
  await page.evaluate(() => { sessionStorage.setItem('userid', 'user'); sessionStorage.setItem('login_token', 'token'); });
  await page.goto(`${base}/s2web/conn_setting.html#conn_setting`);
  await page.selectOption('#sel_protocol', 'UCN');
  assert.equal(await page.isDisabled('#setting_btn'), true);
  assert.equal(await page.isVisible('#Remote_IP'), false);
  await page.selectOption('#sel_mode', 'STATION');
  assert.equal(await page.isDisabled('#setting_btn'), false);
  assert.equal(await page.isEnabled('#Remote_IP'), true);
  await page.selectOption('#sel_protocol', 'TSN');
  assert.equal(await page.isDisabled('#Remote_IP'), true);
  assert.equal(await page.isDisabled('#Remote_Port'), true);
  assert.equal(await page.isEnabled('#Local_Port'), true);
  assert.equal(await page.inputValue('#Remote_IP'), '192.168.12.101');
});

test('the PIN field falls back to the default PIN', async () => {
  const page = browser.page;
  await page.goto(`${base}/s2web/wps_pin.html`);
  assert.equal(await page.inputValue('#pin'), WEB_WPS_PIN);
  await page.focus('#pin');
  assert.equal(await page.inputValue('#pin'), '');
  await page.focus('body');
  await page.locator('#pin').blur();
  assert.equal(await page.inputValue('#pin'), WEB_WPS_PIN);
});

test('the key page refuses a key that cannot fit the network, the PIN page a PIN that is no PIN', async () => {
  const page = browser.page;
  const sent = [];
  const record = (request) => sent.push(new URL(request.url()).pathname);
  page.on('request', record);
  try {
    await page.goto(`${base}/`);
    await page.evaluate(() => { sessionStorage.setItem('userid', 'user'); sessionStorage.setItem('login_token', 'token'); });
    const cases = [
      // security value, key, fits
      ['4194308', 'short', false],
      ['4194308', 'x'.repeat(64), false],
      ['4194308', 'a'.repeat(64), true],
      ['4194308', 'eight-ch', true],
      ['1', 'abcd', false],
      ['1', '0123456789', true],
      ['1', 'abcde', true],
      ['0', '', true],
    ];
    for (const [security, key, fits] of cases) {
      await page.goto('about:blank');
      await page.goto(`${base}/s2web/set_wifi_key.html#~#RavioNet#~#${security}#~#`);
      sent.length = 0;
      await page.fill('#key', key);
      if (fits) {
        const request = page.waitForRequest((r) => new URL(r.url()).pathname === '/connect');
        await page.click('#confirm_btn');
        await request;
        assert.equal(await page.isVisible('#dim'), true);
      } else {
        await page.click('#confirm_btn');
        await page.waitForFunction(() => document.getElementById('key_note').textContent !== '');
        assert.ok(!sent.includes('/connect'), `${security}/${key}: sent`);
        assert.equal(await page.isVisible('#dim'), false);
        if (key === 'short') await browser.shoot('set_wifi_key_refused');
      }
    }

    for (const [pin, usable] of [['1234567', false], ['12a45670', false], ['1234', true], ['12345670', true]]) {
      await page.goto('about:blank');
      await page.goto(`${base}/s2web/wps_pin.html`);
      sent.length = 0;
      await page.fill('#pin', pin);
      if (usable) {
        const request = page.waitForRequest((r) => r.url().endsWith(`/wps_go?pin=${pin}`));
        await page.click('input[value="Go!"]');
        await request;
      } else {
        await page.click('input[value="Go!"]');
        await page.waitForFunction(() => document.getElementById('pin_note').textContent !== '');
        assert.ok(!sent.includes('/wps_go'), `${pin}: sent`);
      }
    }
  } finally {
    page.off('request', record);
  }
});
