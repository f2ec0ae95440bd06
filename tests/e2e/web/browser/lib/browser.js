// Debian's chromium, driven by playwright-core, for the browser tests: a
// fresh profile per launch, no network of its own, screenshots kept as test
// output, every script dialog recorded (a test that expects none fails on one).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.RAVIO_CHROMIUM || '/usr/bin/chromium';
const SCREENSHOT_DIR = process.env.RAVIO_WEB_SCREENSHOTS || path.join(os.tmpdir(), 'ravio-web-screenshots');
// The factory login of the site, a build setting (user name and password alike).
const WEB_LOGIN = process.env.RAVIO_WEB_LOGIN || 'pqzet';
const WEB_WPS_PIN = process.env.RAVIO_WEB_WPS_PIN || '29186051';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A desktop window, and a phone on the module's soft AP (its viewport and touch).
const DESKTOP = { viewport: { width: 1000, height: 720 } };
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };

class Browser {
  // extraArgs: e.g. ['--host-resolver-rules=MAP name 127.1.2.3']; device: DESKTOP or PHONE.
  static async launch(suite, extraArgs = [], device = DESKTOP) {
    const self = new Browser();
    self.suite = suite;
    self.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ravio-chromium-'));
    self.context = await chromium.launchPersistentContext(self.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...FLAGS, ...extraArgs],
      ...device,
      timeout: 60000,
    });
    self.context.setDefaultTimeout(30000);
    self.dialogs = [];
    self.errors = [];
    self.context.on('page', (page) => self.watch(page));
    for (const page of self.context.pages()) self.watch(page);
    self.page = self.context.pages()[0] || await self.context.newPage();
    return self;
  }

  watch(page) {
    page.on('dialog', (dialog) => {
      this.dialogs.push(`${dialog.type()}: ${dialog.message()} (on ${page.url()})`);
      dialog.dismiss().catch(() => {});
    });
    page.on('pageerror', (error) => this.errors.push(`${page.url()}: ${error.message}`));
  }

  // Keeps a full-page picture of the page as <screenshots>/<suite>/<name>.png.
  async shoot(name, page = this.page) {
    const folder = path.join(SCREENSHOT_DIR, this.suite);
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, `${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }

  async close() {
    await this.context.close().catch(() => {});
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

module.exports = { Browser, DESKTOP, PHONE, SCREENSHOT_DIR, WEB_LOGIN, WEB_WPS_PIN };
