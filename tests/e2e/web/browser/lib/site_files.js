// The web site's static files as the firmware embeds them: the list
// firmware/web/web_resources.txt (path, Content-Type, file) and the files
// under firmware/web/resources/, with the build's WPS PIN written into the
// PIN page as the build step does.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const REPO = path.resolve(__dirname, '../../../../..');
const WEB_DIR = path.join(REPO, 'firmware/web');
const RESOURCE_DIR = path.join(WEB_DIR, 'resources');

function siteFiles(wpsPin) {
  return fs.readFileSync(path.join(WEB_DIR, 'web_resources.txt'), 'latin1').split('\n')
    .filter((line) => line.startsWith('/'))
    .map((line) => {
      const [sitePath, mime, file] = line.split(' ');
      let bytes = fs.readFileSync(path.join(RESOURCE_DIR, file));
      if (sitePath === '/s2web/wps_pin.html') {
        bytes = Buffer.from(bytes.toString('latin1').replaceAll('@RAVIO_WEB_WPS_PIN@', wpsPin), 'latin1');
      }
      return { path: sitePath, mime, file, bytes };
    });
}

module.exports = { REPO, RESOURCE_DIR, siteFiles };
