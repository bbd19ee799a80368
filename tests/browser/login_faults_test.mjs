// Three ways a browser used to be kept out of the portal or left in it, in
// headless Chromium with the portal at a LAN name on plain HTTP (vorn.lan,
// mapped to this machine):
//
//   1. A page of another site loads wrong-password "GET /login" pictures
//      four times a second in another tab: the login panel still logs in,
//      12 times of 12 (a counted failure would block the address).
//   2. A page on another port of the portal's name sets a session cookie
//      for the whole name ("Domain=vorn.lan"): the panel's login gets in,
//      or says in Chinese which cookies to delete.
//   3. Two browsers on one account: after 修改密码 in one, the other's next
//      page asks for a login; the same after 设置密码 by an administrator,
//      for both.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import path from 'node:path';

import {attackerServer, fill, form, listen, login, loginByPanel, message, openWatchedContext,
        sessionCookiesOnceThere} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const xrw = {'X-Requested-With': 'XMLHttpRequest'};
const userName = '换密码';
const firstPassword = 'first-Pass1';

async function call(session, url) {
  const reply = await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, ...xrw}});
  return reply.text();
}

// The attacker's pages: path -> {headers, html}.
const pages = new Map();

// The attacker's tab keeps its pace while it is not in front.
const resolverRules = ['--host-resolver-rules=MAP vorn.lan 127.0.0.1, MAP evil.example 127.0.0.1',
                       '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
const first = await openWatchedContext({width: 1000, height: 800}, resolverRules);
const second = await openWatchedContext({width: 1000, height: 800}, resolverRules);
const servers = [attackerServer(pages), attackerServer(pages)];
let step = 'set-up';
const started = Date.now();
try {
  const evil = `http://evil.example:${await listen(servers[0])}`;
  const otherPort = `http://vorn.lan:${await listen(servers[1])}`;
  const admin = await login('admin', adminPassword);
  const userId = (await call(admin, `/add_user?username=${encodeURIComponent(userName)}&password=${firstPassword}`)).substring(1);
  assert.match(userId, /^\d+$/);

  // Every answer of the portal to the first browser, with its request's headers.
  const answers = [];
  first.context.on('response', async (response) => {
    const url = new URL(response.url());
    if (url.host !== `vorn.lan:${port}`) return;
    answers.push({url, at: Date.now(), status: response.status(), headers: await response.allHeaders().catch(() => ({})),
                  body: url.pathname === '/login' ? await response.text().catch(() => '') : '',
                  request: await response.request().allHeaders().catch(() => ({}))});
  });
  const waitFor = async (what, test) => {
    for (const deadline = Date.now() + 15000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      if (test()) return;
    }
    assert.fail(`${what}: not seen`);
  };
  const pictures = () => answers.filter((a) => a.url.pathname === '/login' && a.url.searchParams.has('vp'));
  const page = first.context.pages()[0] || await first.context.newPage();
  const otherPage = second.context.pages()[0] || await second.context.newPage();

  // The panel's login: true when it got in, false when it said something
  // instead (the dialog is then closed).
  const panelLogin = async (where, name, password) => {
    // A dialog left open would hold the click for its whole time-out:
    // what it says is the failure.
    const open = where.locator('.ui-dialog:visible');
    if (await open.count() > 0) {
      await where.screenshot({path: path.join(output, 'login_faults_dialog_before_login.png')});
      assert.fail(`a dialog was open before the panel's login: ${(await open.first().innerText()).trim()}`);
    }
    await where.locator('#user_panel a#login').click();
    await fill(where, {username: name, password});
    await form(where).locator('[name="password"]').press('Enter');
    await where.locator('#user_panel a#logout, .ui-dialog:visible:not(:has(.vorn-form))').first().waitFor();
    return await where.locator('#user_panel a#logout').count() > 0;
  };

  step = 'row 1: wrong-password pictures four times a second in another tab';
  pages.set('/pictures', {html: `<script>
    let n = 0;
    setInterval(() => {
      const picture = new Image();
      picture.src = ${JSON.stringify(lan)} + '/login?username=nobody&password=x&vp=' + (++n);
    }, 250);
  </script>`});
  const attacker = await first.context.newPage();
  await attacker.goto(`${evil}/pictures`);
  // Control: the pictures reach the server, and each is refused unseen.
  await waitFor('the first pictures', () => pictures().length >= 2);
  await page.bringToFront();
  await page.goto(lan + '/');
  let gotIn = 0;
  const rounds = 12;
  for (let round = 0; round < rounds; ++round) {
    const before = pictures().length;
    if (await panelLogin(page, 'admin', adminPassword)) {
      ++gotIn;
      await page.locator('#user_panel a#logout').click();
      await page.locator('#user_panel a#login').waitFor();
    } else {
      await page.screenshot({path: path.join(output, `login_faults_refused_${round}.png`)});
      await message(page, '登录失败');
    }
    // The pictures went on during the round.
    await waitFor(`round ${round}: a picture`, () => pictures().length > before);
  }
  assert.equal(gotIn, rounds, `the panel got in ${gotIn} of ${rounds} times`);
  const seconds = (pictures().at(-1).at - pictures()[0].at) / 1000;
  console.log(`row 1: ${pictures().length} pictures in ${seconds.toFixed(1)} s`);
  for (const picture of pictures()) {
    assert.equal(picture.status, 400, `picture ${picture.url.searchParams.get('vp')} was served`);
    assert.equal(picture.headers['set-cookie'], undefined, 'a picture set a cookie');
    assert.ok(picture.request['accept-language'], 'a picture without the browser\'s language');
  }
  await attacker.close();

  step = 'row 2: another port sets a session cookie for the whole name';
  assert.ok(await panelLogin(page, 'admin', adminPassword), 'the administrator did not get in');
  pages.set('/plant', {headers: {'Set-Cookie': 'SESSIONID=planted; Domain=vorn.lan; Path=/'}, html: 'planted'});
  await page.goto(`${otherPort}/plant`);
  const sessionCookies = async () => (await first.context.cookies(lan)).filter((c) => c.name === 'SESSIONID');
  // Control: the browser now sends two, and the portal takes neither.
  await sessionCookiesOnceThere(first.context, lan, 2, 'the second session cookie was not set',
                                () => page.goto(`${otherPort}/plant`));
  await page.goto(lan + '/');
  await page.locator('#user_panel a#login').waitFor();
  assert.ok(await panelLogin(page, 'admin', adminPassword), 'the panel did not get in with two session cookies');
  const said = await message(page, '会话 Cookie');
  assert.match(said, /已被删除/);
  const conflict = answers.find((a) => a.url.pathname === '/login' && a.status === 409);
  assert.ok(conflict, 'the login met no second cookie');
  assert.match(conflict.body, /两个名为 SESSIONID 的会话 Cookie/);
  assert.match(conflict.body, /站点“vorn\.lan”/);
  assert.equal((await sessionCookies()).length, 1, 'a session cookie is left over');
  // A guarded command works again.
  const list = await page.evaluate(async () => {
    const reply = await fetch('/getuserlist?sSearch=admin', {headers: {'X-Requested-With': 'XMLHttpRequest'}});
    return reply.status;
  });
  assert.equal(list, 200);
  await page.locator('#user_panel a#logout').click();
  await page.locator('#user_panel a#login').waitFor();

  step = 'row 3: 修改密码 in one browser';
  await otherPage.goto(lan + '/');
  for (const where of [page, otherPage]) {
    await loginByPanel(where, lan, userName, firstPassword);
  }
  await page.locator('#nav_1 a#set_user_password').click();
  await fill(page, {old_password: firstPassword, password: 'neu-1', again: 'neu-1'});
  await page.locator('.ui-dialog:visible button', {hasText: '确定'}).last().click();
  await message(page, '密码已修改。');
  // The other browser's next page asks for a login; this one goes on.
  await otherPage.locator('#nav_3 a', {hasText: '我的文档'}).click();
  assert.match(await message(otherPage, '请重新登录'), /登录已经结束/);
  await otherPage.screenshot({path: path.join(output, 'login_faults_password_changed.png')});
  await fill(otherPage, {username: userName, password: 'neu-1'});
  await form(otherPage).locator('[name="password"]').press('Enter');
  await otherPage.locator('#user_panel a#logout').waitFor();
  await page.goto(lan + '/');
  await page.locator('#user_panel a#logout').waitFor();

  step = 'row 3: 设置密码 by the administrator';
  // The browser's logouts above ended the administrator's session of this
  // address, which the set-up's login shared.
  const administrator = await login('admin', adminPassword);
  assert.equal(await call(administrator, `/set_password?userid=${userId}&password=neu-2`), '>OK');
  for (const where of [page, otherPage]) {
    await where.locator('#nav_3 a', {hasText: '我的文档'}).click();
    assert.match(await message(where, '请重新登录'), /登录已经结束/);
  }
  // The administrator's own session goes on.
  assert.match(await call(administrator, '/getuserlist?sSearch=admin'), /admin/);

  assert.deepEqual([...first.dialogs, ...second.dialogs], [], 'a page opened a dialog');
  assert.deepEqual([...first.failures, ...second.failures], [], 'a page script failed');
  console.log(`login faults browser test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} catch (error) {
  console.error(`login faults browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  for (const server of servers) server.close();
  await first.close();
  await second.close();
}
