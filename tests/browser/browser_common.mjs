// What the browser tests share: how Debian's Chromium headless shell starts
// (without the background connections this machine's closed network
// refuses), and a persistent context whose pages record every dialog they
// open by themselves and every script error, so a test can fail on them.

import {chromium} from 'playwright-core';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import assert from 'node:assert/strict';
import path from 'node:path';

// Chromium's headless shell: the same engine without the browser's windows
// and their interface, at about half the CPU time a test takes in the full
// browser. Unlike the browser it sends no "Accept-Language" unless told; a
// user's browser always does, and the portal's guard tells browsers from
// other clients by it (cross_site_guard.h), so the tests give it one.
export const chromiumOptions = {
  executablePath: '/usr/bin/chromium-headless-shell',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--accept-lang=en-US,en'],
};

// A context in a fresh profile folder; `close()` also removes the folder.
// Dialogs are dismissed and their messages kept in `dialogs`, page errors
// in `failures`; call `watch(page)` for a page the context already had.
// `extraArgs` go to Chromium's command line.
export async function openWatchedContext(viewport, extraArgs = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-chromium-'));
  const context = await chromium.launchPersistentContext(
      profile, {...chromiumOptions, args: [...chromiumOptions.args, ...extraArgs], viewport});
  context.setDefaultTimeout(15000);
  const dialogs = [];
  const failures = [];
  const watch = (page) => {
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    page.on('pageerror', (error) => failures.push(String(error)));
  };
  context.on('page', watch);
  const close = async () => {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {context, dialogs, failures, watch, close};
}

// The session id of a login posted as the portal's login form posts it
// (node's fetch sends "Sec-Fetch-Mode" as a browser does, so it needs the
// scripts' header too); a refused login fails the test.
export async function login(name, password) {
  const reply = await fetch(process.env.VORN_URL + '/login', {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded', 'X-Requested-With': 'XMLHttpRequest'},
    body: `username=${encodeURIComponent(name)}&password=${encodeURIComponent(password)}`,
  });
  assert.equal(reply.status, 200, `login of ${name}`);
  return reply.text();
}

// Waits until every frame of `page` has loaded what it asked for and has
// run the tasks queued before now (an animation frame and a task queued
// from it come after them): then a script that a text smuggled into the
// page has had its chance to run, and a test may say that none did.
export async function pageSettled(page) {
  for (const frame of page.frames()) {
    await frame.waitForFunction(() => document.readyState === 'complete');
    await frame.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }
}

// The content frame of the shell in `page`: one frame object, whatever
// page it shows.
export function contentFrame(page) {
  return page.frames().find((frame) => frame.parentFrame() === page.mainFrame());
}

// Marks the document the content frame of the shell in `page` shows now,
// so that `frameShowsNew` waits for a later one: a page the shell or a
// click opens may have the address of the one it replaces (the start page
// after a login), and nothing a test reads next may come from the page
// that is being left.
export async function markFrame(page) {
  await page.evaluate(() => { document.querySelector('#content').contentWindow.vornLeaving = true; });
}

// Waits until the content frame shows a document not marked by
// `markFrame`, loaded from an address whose path and query begin with
// `prefix`.
export async function frameShowsNew(page, prefix) {
  await page.waitForFunction((u) => {
    const view = document.querySelector('#content').contentWindow;
    return !view.vornLeaving && (view.location.pathname + view.location.search).startsWith(u) &&
           view.document.readyState === 'complete';
  }, prefix);
}

// Opens `url` (a path, with its query) in the content frame and waits
// until the frame has loaded it, also when it was the frame's address.
export async function openInFrame(page, url) {
  await markFrame(page);
  await page.evaluate((u) => { document.querySelector('#content').src = u; }, url);
  await frameShowsNew(page, url);
}

// The "sid" of "/homepage" for a session id (first byte 0x37).
export function encodeSid(id) {
  let previous = 0x37;
  let out = previous.toString(16).padStart(2, '0');
  for (const byte of Buffer.from(id, 'latin1')) {
    previous ^= byte;
    out += previous.toString(16).padStart(2, '0');
  }
  return out;
}

// Text made safe inside an attacker page's markup and attribute values.
export const escapeHtml = (text) => String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// The visible form dialog of `scope` (the shell or the frame), and its
// fields filled by name (a select by its option's value).
export function form(scope) { return scope.locator('.ui-dialog:visible .vorn-form'); }
export async function fill(scope, values) {
  for (const [name, value] of Object.entries(values)) {
    const field = form(scope).locator(`[name="${name}"]`);
    if ((await field.evaluate((e) => e.tagName)) === 'SELECT') await field.selectOption(value);
    else await field.fill(value);
  }
}

// The visible dialog of `scope` that holds `text`.
export const visibleDialog = (scope, text) => scope.locator('.ui-dialog:visible', {hasText: text});
// The 确定 of the visible form dialog of `scope`.
export async function formOk(scope) {
  await form(scope).locator('xpath=ancestor::div[contains(@class,"ui-dialog")]').locator('button', {hasText: '确定'}).click();
}
// The message dialog (not a form) of `scope` that holds `text`: its whole
// text; closed with its button.
export async function messageText(scope, text) {
  const box = visibleDialog(scope, text).filter({hasNot: scope.locator('.vorn-form')});
  await box.waitFor();
  const said = await box.locator('.ui-dialog-content').innerText();
  await box.locator('button', {hasText: '确定'}).click();
  await box.waitFor({state: 'detached'});
  return said;
}

// One person of a walk: a context of `browser` with the cookie of
// `session` (none: a visitor) and the shell open. Page errors, console
// errors and browser dialogs go to `problems` with the label and the step
// `stepNow()` names, but for console lines `tolerated(text)` accepts.
export async function openPerson(browser, {label, session, viewport, problems, stepNow,
                                           tolerated = () => false}) {
  const context = await browser.newContext({viewport});
  context.setDefaultTimeout(15000);
  if (session) await context.addCookies([{name: 'SESSIONID', value: session, url: process.env.VORN_URL}]);
  context.on('page', (page) => {
    page.on('pageerror', (error) => problems.push(`${label}, ${stepNow()}: page error ${error}`));
    page.on('console', (message) => {
      if (message.type() === 'error' && !tolerated(message.text())) {
        problems.push(`${label}, ${stepNow()}: console error ${message.text()}`);
      }
    });
    page.on('dialog', (dialog) => {
      problems.push(`${label}, ${stepNow()}: browser dialog ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
  });
  const page = await context.newPage();
  await page.goto(process.env.VORN_URL + '/');
  return {label, context, page, frame: page.frameLocator('#content')};
}

// Logs `page` in at `base` through the portal's own login panel, and waits
// for the panel to offer the logout.
export async function loginByPanel(page, base, name, password) {
  await page.goto(base + '/');
  await page.locator('#user_panel a#login').click();
  const panel = page.locator('.vorn-form');
  await panel.locator('[name="username"]').fill(name);
  await panel.locator('[name="password"]').fill(password);
  await panel.locator('[name="password"]').press('Enter');
  await page.locator('#user_panel a#logout').waitFor();
}

// A message dialog of `scope` with `text`, closed with its button; its text.
export async function message(scope, text) {
  const box = scope.locator('.ui-dialog:visible', {hasText: text});
  await box.waitFor();
  const said = await box.innerText();
  await box.locator('button', {hasText: '确定'}).click();
  await box.waitFor({state: 'detached'});
  return said;
}

// An attacker's web server: `pages` maps a path to {headers, html}, which
// it serves as a page with those answer headers; other paths are 404.
export function attackerServer(pages) {
  return http.createServer((request, reply) => {
    const page = pages.get(new URL(request.url, 'http://x').pathname);
    reply.writeHead(page ? 200 : 404, {'Content-Type': 'text/html; charset=utf-8', ...(page?.headers || {})});
    reply.end(page ? `<!DOCTYPE html><html><body>${page.html}</body></html>` : '');
  });
}
// Starts `server` on a free loopback port; the port.
export const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

// The SESSIONID cookies `context` sends to `url`, once there are `count` of
// them: the browser's cookie store can take an answer's cookie a moment
// after its page has loaded. With `plantAgain` (the step that set the
// cookie), a cookie still missing after 5 s is set again, twice at most:
// in one CI run of many the browser kept none of a planted cookie's
// answer, which is the browser's affair, not the portal's. Fails after
// 15 s with `what` and the cookies it saw.
export async function sessionCookiesOnceThere(context, url, count, what, plantAgain) {
  let cookies = [];
  for (let plants = 1; ; ++plants) {
    for (const deadline = Date.now() + 5000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      cookies = (await context.cookies(url)).filter((c) => c.name === 'SESSIONID');
      if (cookies.length === count) return cookies;
    }
    if (!plantAgain || plants === 3) break;
    console.log(`${what}: ${cookies.length} session cookies after 5 s; set again`);
    await plantAgain();
  }
  const seen = cookies.map((c) => `${c.value.slice(0, 8)}… at ${c.domain}${c.path}`).join(', ');
  assert.fail(`${what}: ${cookies.length} session cookies, not ${count} (${seen})`);
}
