// The demonstration page follows what the host sends with "+FS2WEB=", shows
// hostile text as text, and stops polling once a request fails.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');

const { Browser } = require('./lib/browser');
const { startSite } = require('./lib/site');

const HOSTILE_TEXT = '<script>alert(1)</script><img src=x onerror=alert(2)><svg onload=alert(3)>';

let fw;
let browser;

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }]);
  browser = await Browser.launch('demo');
});

after(async () => {
  if (browser) await browser.close();
  if (fw) await fw.stop();
});

function shown(page, text) {
  return page.waitForFunction((expected) => document.getElementById('currentData').textContent.trim() === expected, text);
}

test('the page follows +FS2WEB= without a login, hostile text stays text', async () => {
  const page = browser.page;
  await page.goto(`${fw.base}/s2web/demo.html`);
  await shown(page, '');
  await fw.command('AT+FS2WEB=Title,abcdefghijklmn');
  await shown(page, 'Title,abcdefghijklmn');
  await browser.shoot('demo');
  await fw.command(`AT+FS2WEB=${HOSTILE_TEXT}`);
  await shown(page, HOSTILE_TEXT);
  await browser.shoot('demo_hostile');
  assert.deepEqual(browser.dialogs, []);
  assert.deepEqual(browser.errors, []);
});

test('polling ends with the first failed request', async () => {
  const page = browser.page;
  const polls = [];
  page.on('request', (request) => { if (request.url().endsWith('/content.html')) polls.push(Date.now()); });
  await page.waitForFunction(() => true);
  await fw.commandUntil('AT+FWEBS=0');
  await page.waitForFunction(() => document.getElementById('currentData').textContent
    .startsWith('There was a problem retrieving data'));
  await browser.shoot('demo_stopped');
  const count = polls.length;
  // Three poll periods of quiet.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.equal(polls.length, count, 'the page kept polling');
});
