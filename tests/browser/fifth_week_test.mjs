// A team's fifth week, in headless Chromium with the portal at a LAN name
// on plain HTTP (vorn.lan, mapped to this machine): whatever ends a login
// under a user, the page says what happened, and no page is left without
// a way out that clicks can take.
//
//   1. The login ends by the administrator's 设置密码, by a login of the
//      same account from another address, by the user's own 修改密码 in a
//      second browser: the next click says which, in words, and not the old
//      list of guesses; the old password's refusal then says that the
//      password was changed, but only to the browser that held the session.
//      A bookmark opened meanwhile says the same on the "需要登录" page.
//   2. A page on another port of the name sets a session cookie for the
//      whole name: the first click says that two session cookies came, and
//      the login that follows gets in.
//   3. The same for the project's path only ("Path=/project/<id>"), which
//      the login never meets: the project page says so, and its own link
//      opens the project, by clicks alone.
//   6. The "需要登录" page leads back to the page that was asked for.
//   7. A login typed into the address bar gets a page that says to log in
//      in the login window of 首页, with the link.
//   8. The user's own 退出 says nothing, also when the start page's check
//      of the session is answered before the shell's own.
//
// Screenshots at 1280x800 go to VORN_OUTPUT as fifth-week-*.png.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT.

import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';

import {attackerServer, fill, form, listen, login, message, messageText, openWatchedContext,
        sessionCookiesOnceThere} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;
const userName = 'sofia';
const groupName = '第五周项目';
const viewport = {width: 1280, height: 800};
const oldList = /超过 30 分钟没有操作、帐户被停用、服务器重新启动或在其他窗口中退出/;

async function call(session, url) {
  const reply = await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}});
  assert.equal(reply.status, 200, url);
  return reply.text();
}

// A login of a desktop client at another address of this machine.
function loginFrom(address, name, password) {
  const body = `username=${enc(name)}&password=${enc(password)}`;
  return new Promise((resolve, reject) => {
    const request = http.request(base + '/login', {
      method: 'POST', localAddress: address,
      headers: {'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body)},
    }, (reply) => {
      let text = '';
      reply.on('data', (chunk) => { text += chunk; });
      reply.on('end', () => (reply.statusCode === 200 ? resolve(text) : reject(new Error(`login from ${address}: ${reply.statusCode}`))));
    });
    request.on('error', reject);
    request.end(body);
  });
}

const pages = new Map();
const rules = ['--host-resolver-rules=MAP vorn.lan 127.0.0.1'];
const first = await openWatchedContext(viewport, rules);
const second = await openWatchedContext(viewport, rules);
const planter = attackerServer(pages);
let step = 'set-up';
let shots = 0;
const started = Date.now();

async function shot(page, name) {
  await page.screenshot({path: path.join(output, `fifth-week-${String(++shots).padStart(2, '0')}-${name}.png`)});
}

// The panel's login in `where`: true when it got in, false when it said
// something instead (the dialog stays for the test to read).
async function panelLogin(where, name, password, dialogOpen = false) {
  if (!dialogOpen) await where.locator('#user_panel a#login').click();
  await fill(where, {username: name, password});
  await form(where).locator('[name="password"]').press('Enter');
  await where.locator('#user_panel a#logout, .ui-dialog:visible:not(:has(.vorn-form))').first().waitFor();
  return await where.locator('#user_panel a#logout').count() > 0;
}

// The message of `where` that holds `expected`, photographed as `name`
// before it is closed: its text.
async function shownMessage(where, expected, name) {
  await where.locator('.ui-dialog:visible', {hasText: expected}).waitFor();
  await shot(where, name);
  return messageText(where, expected);
}

// A click on 我的文档, which finds the session ended: the message's text.
// Its 确定 leads to the login dialog. The page in the frame may find the
// end first, by its own check as it loads: the shell then empties the
// menus and says the same, and there is nothing to click.
async function clickFindsEnded(where, expected, name) {
  const link = where.locator('#nav_3 a', {hasText: '我的文档'});
  await link.or(where.locator('.ui-dialog:visible')).first().waitFor();
  // In the page, so that the menus cannot be emptied between the look and
  // the click.
  await where.evaluate(() => {
    if ([...document.querySelectorAll('.ui-dialog')].some((d) => d.offsetParent !== null)) return;
    const mine = [...document.querySelectorAll('#nav_3 a')].find((a) => a.textContent.trim() === '我的文档');
    if (mine) mine.click();
  });
  const said = await shownMessage(where, expected, name);
  await form(where).waitFor();
  return said;
}

try {
  const otherPort = `http://vorn.lan:${await listen(planter)}`;
  const admin = await login('admin', adminPassword);
  const userId = (await call(admin, `/add_user?username=${userName}&password=first-1`)).substring(1);
  assert.match(userId, /^\d+$/);
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${enc(groupName)}`)).substring(1);
  assert.equal(await call(admin, `/add_member?groupname=${enc(groupName)}&membername=${userName}&membertype=2`), '>OK');
  const page = first.context.pages()[0] || await first.context.newPage();
  const otherPage = second.context.pages()[0] || await second.context.newPage();
  await page.goto(lan + '/');
  assert.ok(await panelLogin(page, userName, 'first-1'));

  step = 'row 1: the administrator sets the password';
  assert.equal(await call(admin, `/set_password?userid=${userId}&password=second-2`), '>OK');
  // Control for row 6: a bookmark opened now says why, on its page.
  await otherPage.goto(lan + '/');
  const bookmark = `/forum/group/${gid}/list`;
  await page.goto(lan + bookmark);
  const reason = await page.locator('#reason').innerText();
  assert.match(reason, /^您的登录已经结束：管理员“admin”修改了帐户“sofia”的密码。/);
  assert.doesNotMatch(reason, oldList);
  assert.equal(await page.locator('h2').innerText(), '需要登录');
  await shot(page, 'bookmark-password-set');

  step = 'row 6: the "需要登录" page leads back to the page asked for';
  assert.equal(await page.locator('a#back').innerText(), '登录后回到这个页面');
  await page.locator('a#back').click();
  await page.waitForURL(lan + '/#' + bookmark);
  await page.waitForFunction((u) => document.querySelector('#content').contentWindow.location.pathname === u, bookmark);
  await page.locator('#user_panel a#login').click();
  await form(page).waitFor();
  // The old password: the browser that held the account's session hears
  // that it was changed; another browser hears no more than before.
  assert.equal(await panelLogin(page, userName, 'first-1', true), false);
  assert.match(await shownMessage(page, '登录失败', 'old-password-refused'), /^登录失败。您的登录已经结束：管理员“admin”修改了帐户“sofia”的密码/);
  assert.equal(await panelLogin(otherPage, userName, 'first-1'), false);
  const outsider = await shownMessage(otherPage, '登录失败', 'old-password-outsider');
  assert.doesNotMatch(outsider, /修改|sofia/);
  // The block of the failed logins lifts within about a second.
  for (let round = 0; ; ++round) {
    if (await panelLogin(page, userName, 'second-2')) break;
    assert.ok(round < 20, 'the new password never got in');
    await message(page, '登录失败');
  }

  step = 'row 1: a login of the same account from another address';
  await loginFrom('127.0.0.3', userName, 'second-2');
  const elsewhere = await clickFindsEnded(page, '登录已经结束', 'login-elsewhere');
  assert.match(elsewhere, /帐户“sofia”已从另一个地址（127\.0\.0\.3）登录/);
  assert.doesNotMatch(elsewhere, oldList);
  assert.ok(await panelLogin(page, userName, 'second-2', true));

  step = 'row 1: 修改密码 in the second browser of the same address';
  await otherPage.goto(lan + '/');
  assert.ok(await panelLogin(otherPage, userName, 'second-2'));
  await otherPage.locator('#nav_1 a#set_user_password').click();
  await fill(otherPage, {old_password: 'second-2', password: 'third-3', again: 'third-3'});
  await otherPage.locator('.ui-dialog:visible button', {hasText: '确定'}).last().click();
  await message(otherPage, '密码已修改。');
  const changed = await clickFindsEnded(page, '登录已经结束', 'own-password-changed');
  assert.match(changed, /帐户“sofia”的密码已在另一个浏览器或程序中修改。请重新登录/);
  assert.doesNotMatch(changed, oldList);
  assert.ok(await panelLogin(page, userName, 'third-3', true));

  step = 'row 2: another port sets a session cookie for the whole name';
  const sessionCookies = async (url) => (await first.context.cookies(url)).filter((c) => c.name === 'SESSIONID');
  pages.set('/plant-all', {headers: {'Set-Cookie': 'SESSIONID=planted; Domain=vorn.lan; Path=/'}, html: 'planted'});
  const plantPage = await first.context.newPage();
  await plantPage.goto(`${otherPort}/plant-all`);
  await sessionCookiesOnceThere(first.context, lan, 2, 'the second session cookie was not set',
                                () => plantPage.goto(`${otherPort}/plant-all`));
  const two = await clickFindsEnded(page, '会话 Cookie', 'two-cookies-click');
  assert.match(two, /^浏览器同时发来了两个名为 SESSIONID 的会话 Cookie/);
  assert.match(two, /请重新登录：登录会请浏览器删除多出的那个。$/);
  assert.doesNotMatch(two, oldList);
  assert.ok(await panelLogin(page, userName, 'third-3', true), 'the login did not get out of two cookies');
  await message(page, '已被删除');
  assert.equal((await sessionCookies(lan)).length, 1);

  step = 'row 3: another port sets a session cookie for the project\'s path';
  pages.set('/plant-project', {
    headers: {'Set-Cookie': `SESSIONID=planted; Domain=vorn.lan; Path=/project/${gid}`}, html: 'planted'});
  await plantPage.goto(`${otherPort}/plant-project`);
  await sessionCookiesOnceThere(first.context, `${lan}/project/${gid}`, 2, 'the project\'s cookie was not set',
                                () => plantPage.goto(`${otherPort}/plant-project`));
  await plantPage.close();
  await page.bringToFront();
  const frame = page.frameLocator('#content');
  await page.locator('#nav_2 a', {hasText: groupName}).click();
  await frame.locator('body.status_page').waitFor();
  const deeper = await frame.locator('#reason').innerText();
  assert.match(deeper, /^浏览器同时发来了两个名为 SESSIONID 的会话 Cookie/);
  assert.match(deeper, new RegExp(`站点“vorn\\.lan”的名为 SESSIONID、路径为 /project/${gid} 或其上级路径的 Cookie`));
  assert.doesNotMatch(deeper, /您还没有登录/);
  await shot(page, 'two-cookies-project');
  // The user's own click, and the project opens.
  await frame.locator('a#again').click();
  await frame.locator('#tm_list').waitFor();
  assert.match(await frame.locator('h2').innerText(), new RegExp(groupName));
  assert.equal((await sessionCookies(`${lan}/project/${gid}`)).length, 1, 'the planted cookie is still there');
  await page.locator('#user_panel a#logout').click();
  await page.locator('#user_panel a#login').waitFor();

  step = 'row 7: a login typed into the address bar';
  await page.goto(`${lan}/login?username=${userName}&password=third-3`);
  assert.equal(await page.locator('h2').innerText(), '请在首页登录');
  const typed = await page.locator('#reason').innerText();
  assert.match(typed, /在地址栏中输入的登录（\/login\?username=…&password=…）不会被接受/);
  assert.match(typed, /请打开首页，在左侧的“用户登录”窗口中输入用户名和密码。/);
  assert.doesNotMatch(await page.content(), /third-3/);
  await shot(page, 'typed-login');
  assert.equal(await page.locator('a#start').innerText(), '打开首页登录');
  await page.locator('a#start').click();
  await page.waitForURL(lan + '/');
  assert.ok(await panelLogin(page, userName, 'third-3'));

  step = 'row 8: the user\'s own logout, the shell\'s check answered last';
  // The first check after the click is the shell's: held until the start
  // page's own has been answered and shown.
  let held = null;
  let holding = true;
  await page.route(/\/user_panel/, (route) => {
    if (holding && held === null) held = route;
    else route.continue();
  });
  await page.locator('#user_panel a#logout').click();
  await page.locator('#user_panel a#login').waitFor();
  assert.ok(held !== null, 'the shell asked nothing after the logout');
  assert.equal(await page.locator('.ui-dialog:visible').count(), 0,
               `the logout opened a dialog: ${await page.locator('.ui-dialog:visible').allInnerTexts()}`);
  holding = false;
  const shellAnswer = page.waitForResponse((response) => response.request() === held.request());
  await held.continue();
  await shellAnswer;
  await page.unroute(/\/user_panel/);
  await shot(page, 'own-logout');
  // The next login is a click away, with no dialog in its way.
  assert.ok(await panelLogin(page, userName, 'third-3'));

  assert.deepEqual([...first.dialogs, ...second.dialogs], [], 'a page opened a browser dialog');
  assert.deepEqual([...first.failures, ...second.failures], [], 'a page script failed');
  console.log(`fifth week browser test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} catch (error) {
  console.error(`fifth week browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  planter.close();
  await first.close();
  await second.close();
}
