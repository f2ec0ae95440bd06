// A page of another origin (another loopback address) tries to restart the
// module through a browser that is logged in to the site: by image, frame,
// fetch and a top-level form. None of them carries the login, so the module
// answers each with its login failure and keeps running.
'use strict';

const assert = require('node:assert/strict');
const http = require('node:http');
const { test, before, after } = require('node:test');

const { Browser, WEB_LOGIN } = require('./lib/browser');
const { WEB_PORT, expectNoRestart, logIn, startSite } = require('./lib/site');

let fw;
let browser;
let attacker;
let attackerBase;
const reports = new Set();

function attackPage(target) {
  return `<!DOCTYPE html>
<html><head><title>Free prizes</title></head><body>
<script>
function report(what) { fetch('/report?' + what); }
fetch('${target}', { mode: 'no-cors', credentials: 'include' }).then(() => report('fetch'), () => report('fetch'));
</script>
<img src="${target}" onload="report('img')" onerror="report('img')" />
<iframe src="${target}" onload="report('frame')"></iframe>
<form id="attack" action="${target.split('?')[0]}" method="GET"><input type="hidden" name="x" value="1" /></form>
</body></html>`;
}

before(async () => {
  fw = await startSite([{ ssid: 'WebNet' }]);
  browser = await Browser.launch('cross_origin');
  const target = `${fw.base}/s2w_reset?`;
  attacker = http.createServer((request, response) => {
    if (request.url.startsWith('/report?')) reports.add(request.url.slice(8));
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(request.url === '/' ? attackPage(target) : '');
  });
  // Another address of the module's network: another site to the browser.
  const host = fw.host.replace(/\.101$/, '.77');
  await new Promise((resolve) => attacker.listen(0, host, resolve));
  attackerBase = `http://${host}:${attacker.address().port}`;
});

after(async () => {
  if (browser) await browser.close();
  if (attacker) attacker.close();
  if (fw) await fw.stop();
});

test('a logged-in browser restarts nothing for a page of another origin', async () => {
  await logIn(browser, fw.base);
  const starts = fw.startsSeen();
  const page = await browser.context.newPage();
  await page.goto(`${attackerBase}/`);
  // Every request reached the module and was answered.
  const deadline = Date.now() + 20000;
  while (reports.size < 3 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual([...reports].sort(), ['fetch', 'frame', 'img']);
  await browser.shoot('attack_page', page);
  await Promise.all([page.waitForURL(/\/s2w_reset\?x=1$/), page.evaluate(() => document.getElementById('attack').submit())]);
  await page.waitForFunction(() => document.body.textContent.includes('Fail:Login information is wrong'));
  await browser.shoot('attack_navigation', page);
  await expectNoRestart(fw, starts);

  // The browser was logged in all along: the site's own page still reads its menu.
  const menu = await browser.page.evaluate(async () => (await fetch('/s2web_main?')).text());
  assert.match(menu, /S2W Setting &(amp;)? Scan Network/);
  assert.deepEqual(browser.dialogs, []);
});

// DNS rebinding: a page whose own name the attacker points at the module
// (here by the browser's resolver rules) loads nothing from it, so its
// scripts, same-origin to that name, can neither log in nor change anything.
test('a name of another site that points at the module gets no page', async () => {
  const rebound = await Browser.launch('cross_origin_rebinding', [`--host-resolver-rules=MAP rebind.example ${fw.host}`]);
  try {
    const starts = fw.startsSeen();
    const page = rebound.page;
    for (const target of ['/', `/s2wlogin?UN:${WEB_LOGIN}/PW:${WEB_LOGIN}^`, '/s2w_reset?']) {
      await assert.rejects(page.goto(`http://rebind.example:${WEB_PORT}${target}`), /ERR_EMPTY_RESPONSE/);
    }
    await rebound.shoot('rebound_name');
    await expectNoRestart(fw, starts);
    // The site's own name and address still serve.
    await page.goto(`${fw.base}/`);
    await page.waitForSelector('#LoginLayerPop', { state: 'visible' });
  } finally {
    await rebound.close();
  }
});
