// A team's fourth week with the portal, in headless Chromium against the
// real server with the real tmworker behind it: every way in says where
// the person is, and no reset locks anyone out.
//
//   1. The administrator's 设置密码 asks for the new password twice: a
//      mistyped confirmation is refused and the old password still opens
//      the account; the super administrator sees no old-password field, a
//      plain administrator is asked for it when the server wants it.
//   2. A bookmarked project page, the inner pages and an ended hand-over
//      opened without a session, and a mistyped address, keep their status
//      and show a Chinese page with a link to the start page; scripts and
//      programs still get the bare status line.
//   3. A translator's project page says whose records its counts are.
//   4. The client's hand-over into a browser where a colleague is logged in
//      says so, and leaves the colleague's session.
//   5. Reload keeps the page being read: a topic's fourth page, a browse
//      page, the chat.
//
// The run must show no page error, console error or browser alert beyond
// the refusals it asks for. Screenshots at 1280x800 go to VORN_OUTPUT as
// fourth-week-*.png.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT.

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, contentFrame, encodeSid, fill, form, formOk, login, messageText, openInFrame, openPerson,
        visibleDialog} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;

const groupName = '第四周项目';
const leaderName = 'li_na';
const translatorName = '张伟';
const firstPassword = 'first-Pass1';
const viewport = {width: 1280, height: 800};
// Floors of the topic: the first post and 35 replies, four pages of ten.
const kReplies = 35;

const problems = [];
let step = 'set-up';
let shots = 0;
// The refusals a step asks for are reported by the browser on the console
// ("the server responded with a status of 400"); those are not faults.
let refusalsExpected = false;

const headers = (session) => ({Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'});
async function call(session, url, body) {
  const reply = await fetch(base + url, body === undefined ? {headers: headers(session)} : {
    method: 'POST', body, headers: {...headers(session), 'Content-Type': 'application/x-www-form-urlencoded'},
  });
  assert.equal(reply.status, 200, url);
  return reply.text();
}
// Whether `password` opens `name`'s account (a refused login is a 400).
async function opens(name, password) {
  const reply = await fetch(base + '/login', {
    method: 'POST', body: `username=${enc(name)}&password=${enc(password)}`,
    headers: {'Content-Type': 'application/x-www-form-urlencoded', 'X-Requested-With': 'XMLHttpRequest'},
  });
  return reply.status === 200;
}

const browser = await chromium.launch(chromiumOptions);

// One person: a browser context with `session` (none: a visitor), the
// shell open and its user panel shown.
async function person(label, session) {
  const who = await openPerson(browser, {
    label, session, viewport, problems, stepNow: () => step,
    tolerated: (text) => refusalsExpected && /status of 40[04]/.test(text),
  });
  await who.page.locator(session ? '#user_panel a#logout' : '#user_panel a#login').waitFor();
  return who;
}

async function shot(page, name) {
  const file = `fourth-week-${String(++shots).padStart(2, '0')}-${name}.png`;
  await page.screenshot({path: path.join(output, file)});
}

const ok = formOk;
const message = messageText;
const shownLabels = async (scope) =>
  (await form(scope).locator('label:visible').allInnerTexts()).map((text) => text.split('\n')[0].trim());

// Waits until the shell in `page` shows, after a reload, the page `url`
// (path and query) in its frame, and its address names it (`address`).
async function reopened(page, url, address = `/#${url}`) {
  await page.waitForFunction(([u, a]) => {
    const view = document.querySelector('#content').contentWindow;
    return view.location.pathname + view.location.search === u && view.document.readyState === 'complete' &&
           location.pathname + location.hash === a;
  }, [url, address]);
}

try {
  const admin = await login('admin', adminPassword);
  await call(admin, `/add_group?grouptype=1&groupname=${enc(groupName)}`);
  for (const name of [leaderName, translatorName, 'wang_fang', 'chen_jie', 'zhou_min']) {
    assert.match(await call(admin, `/add_user?username=${enc(name)}&password=${firstPassword}`), /^>\d+$/);
  }
  assert.match(await call(admin, `/add_user?username=admin_two&password=${firstPassword}&usertype=1`), /^>\d+$/);
  for (const [name, role] of [[leaderName, 2], [translatorName, 1]]) {
    assert.equal(await call(admin, `/add_member?groupname=${enc(groupName)}&membername=${enc(name)}&membertype=${role}`),
                 '>OK');
  }
  const leaderSession = await login(leaderName, firstPassword);
  const translatorSession = await login(translatorName, firstPassword);
  const gid = JSON.parse(await call(leaderSession, '/getgrouplist?type=2')).find((g) => g.name === groupName).id;
  const topicId = (await call(leaderSession, '/new_topic',
                              `title=${enc('术语表')}&groupid=${gid}&tag=&content=${enc('<p>请补充。</p>')}`)).substring(1);
  assert.match(topicId, /^\d+$/);
  for (let i = 1; i <= kReplies; ++i) {
    assert.match(await call(leaderSession, '/new_reply', `id=${topicId}&content=${enc(`<p>第 ${i} 条</p>`)}`), /^>/);
  }
  assert.equal(JSON.parse(await call(leaderSession, `/project/${gid}/new_tm_database?src=1&tar=2`)).ret, 1);
  for (let i = 0; i < 3; ++i) {
    const record = new URLSearchParams({sl: 1, tl: 2, type: 0, src: `Line ${i}: the printer`, tar: `第${i}行`});
    assert.match(await call(leaderSession, `/project/${gid}/store_tm?${record}`), /^>\d+$/);
  }

  step = 'row 1: the super administrator sets a password, typed twice';
  const administrator = await person('admin', admin);
  await openInFrame(administrator.page, '/user_manager.htm');
  const users = administrator.frame;
  await users.locator('#users tbody tr', {hasText: 'wang_fang'}).click();
  await users.locator('#set_password').click();
  assert.deepEqual(await shownLabels(users), ['新密码', '确认新密码']);
  await fill(users, {password: 'Wang-2027', again: 'Wang-2O27'});
  await ok(users);
  await visibleDialog(users, '不一致').waitFor();
  await shot(administrator.page, 'set-password-mistyped');
  assert.equal(await message(users, '不一致'), '两次输入的密码不一致。');
  // Nothing was sent: the password she had still opens the account, and the
  // dialog still holds what was typed.
  assert.ok(await opens('wang_fang', firstPassword), 'the old password no longer opens the account');
  assert.equal(await form(users).locator('[name="password"]').inputValue(), 'Wang-2027');
  await fill(users, {again: 'Wang-2027'});
  await ok(users);
  assert.equal(await message(users, '已修改'), '帐户 wang_fang 的密码已修改。');
  await form(users).waitFor({state: 'detached'});
  assert.ok(await opens('wang_fang', 'Wang-2027'), 'the new password does not open the account');

  step = 'row 1: a plain administrator is asked for the account\'s old password';
  const plainAdmin = await person('admin_two', await login('admin_two', firstPassword));
  await openInFrame(plainAdmin.page, '/user_manager.htm');
  await plainAdmin.frame.locator('#users tbody tr', {hasText: 'chen_jie'}).click();
  await plainAdmin.frame.locator('#set_password').click();
  assert.deepEqual(await shownLabels(plainAdmin.frame), ['新密码', '确认新密码']);
  await fill(plainAdmin.frame, {password: 'Chen-2027', again: 'Chen-2027'});
  await ok(plainAdmin.frame);
  await visibleDialog(plainAdmin.frame, '原密码').filter({hasNot: plainAdmin.frame.locator('.vorn-form')}).waitFor();
  await shot(plainAdmin.page, 'set-password-old-asked');
  assert.match(await message(plainAdmin.frame, '原密码'), /^只有超级管理员可以不用原密码/);
  assert.deepEqual(await shownLabels(plainAdmin.frame), ['新密码', '确认新密码', '这个帐户的原密码']);
  await fill(plainAdmin.frame, {old_password: firstPassword});
  await ok(plainAdmin.frame);
  assert.equal(await message(plainAdmin.frame, '已修改'), '帐户 chen_jie 的密码已修改。');
  assert.ok(await opens('chen_jie', 'Chen-2027'));

  step = 'rows 2 and 4: pages opened without a session, and a mistyped address';
  const visitor = await person('visitor', null);
  const ended = await login('zhou_min', firstPassword);
  await call(ended, '/logout?x=1');
  const loginText = '您还没有登录，或者登录已经结束';
  const cases = [
    [`/project/${gid}`, 400, loginText],
    [`/project/${gid}/browse_tm?src=1&tar=2&type=1`, 400, loginText],
    [`/forum/${topicId}`, 400, loginText],
    [`/forum/group/${gid}/list`, 400, loginText],
    ['/mail/inbox/list', 400, loginText],
    [`/message/${gid}`, 400, loginText],
    [`/homepage?sid=${encodeSid(ended)}`, 400, loginText],
    ['/no_such_page.htm', 404, '这个地址没有页面'],
  ];
  refusalsExpected = true;
  for (const [url, status, reason] of cases) {
    // What scripts and programs get stays the bare status line.
    for (const accept of [{}, {Accept: 'text/html', 'X-Requested-With': 'XMLHttpRequest'}]) {
      const bare = await fetch(base + url, {headers: accept});
      assert.equal(bare.status, status, `${url} as a script`);
      assert.equal(await bare.text(), `HTTP/1.0 ${status} ${status === 400 ? 'Bad Request' : 'Not Found'}\r\n`);
    }
    const answer = await visitor.page.goto(base + url);
    assert.equal(answer.status(), status, url);
    assert.match(answer.headers()['content-type'], /^text\/html/);
    assert.match(await visitor.page.locator('#reason').innerText(), new RegExp(reason), url);
    const link = visitor.page.locator('a#start');
    assert.equal(await link.getAttribute('href'), '/');
    assert.doesNotMatch(await visitor.page.locator('body').innerText(), /HTTP|Bad Request|Not Found/);
    if (url === `/project/${gid}` || status === 404) await shot(visitor.page, `no-session-${status}`);
  }
  // The link leads to the login.
  await visitor.page.goto(`${base}/project/${gid}`);
  await visitor.page.locator('a#start').click();
  await visitor.page.waitForURL(base + '/');
  await visitor.page.locator('#user_panel a#login').waitFor();
  // A logged-in member's mistyped address says it is not there, not that
  // the login ended; shown in the shell's frame.
  const leader = await person(leaderName, leaderSession);
  await openInFrame(leader.page, '/no_such_page.htm');
  assert.match(await leader.frame.locator('#reason').innerText(), /这个地址没有页面/);
  await shot(leader.page, 'mistyped-in-shell-404');
  refusalsExpected = false;

  step = 'row 3: a translator\'s project page says whose records it counts';
  const translator = await person(translatorName, translatorSession);
  await openInFrame(translator.page, `/project/${gid}`);
  await translator.frame.locator('#tm_list tbody tr a').first().waitFor();
  assert.match(await translator.frame.locator('#count_scope').innerText(), /^条数只算您自己的记录/);
  await shot(translator.page, 'project-translator');
  await openInFrame(leader.page, `/project/${gid}`);
  await leader.frame.locator('#tm_list tbody tr a', {hasText: '3 条'}).waitFor();
  assert.equal(await leader.frame.locator('#count_scope').innerText(), '条数是全组成员的记录。');
  await shot(leader.page, 'project-leader');

  step = 'row 5: the client\'s hand-over into a colleague\'s browser says so';
  refusalsExpected = true;
  const clientSession = await login(translatorName, firstPassword);
  await leader.page.goto(`${base}/homepage?sid=${encodeSid(clientSession)}`);
  const refusal = leader.page.locator('#reason', {hasText: '已经以'});
  await refusal.waitFor();
  assert.equal(await refusal.innerText(), `这个浏览器已经以“${leaderName}”登录；客户端的用户没有接替这个登录。` +
                                          '请先在门户中退出，再从客户端打开门户。');
  assert.equal(await leader.page.locator('a#portal').innerText(), `以“${leaderName}”继续使用门户`);
  await shot(leader.page, 'handover-refused');
  const held = (await leader.context.cookies(base)).filter((c) => c.name === 'SESSIONID').map((c) => c.value);
  assert.deepEqual(held, [leaderSession]);
  refusalsExpected = false;
  // Control: a browser without a session is handed over.
  await visitor.page.goto(`${base}/homepage?sid=${encodeSid(clientSession)}`);
  await visitor.page.waitForURL(base + '/');
  await visitor.page.locator('#user_panel a#logout').waitFor();
  assert.match(await visitor.page.locator('#user_panel span').first().innerText(), new RegExp(translatorName));

  step = 'row 6: reload keeps the topic\'s fourth page';
  await leader.page.locator('a#portal').click();
  await leader.page.waitForURL(base + '/');
  await openInFrame(leader.page, `/forum/${topicId}`);
  await leader.frame.locator('#pageNav a.page_link', {hasText: '4'}).click();
  await reopened(leader.page, `/forum/${topicId}?page=4`);
  await leader.frame.locator('.floors tr.text', {hasText: `第 ${kReplies} 条`}).waitFor();
  await leader.page.reload();
  await reopened(leader.page, `/forum/${topicId}?page=4`);
  await leader.frame.locator('#pageNav a.current', {hasText: '4'}).waitFor();
  await leader.frame.locator('.floors tr.text', {hasText: `第 ${kReplies} 条`}).waitFor();
  await shot(leader.page, 'topic-page-4-reloaded');

  step = 'row 6: reload keeps a browse page and the chat';
  const browse = `/project/${gid}/browse_tm?src=1&tar=2&type=0`;
  await openInFrame(leader.page, browse);
  await leader.frame.locator('#position', {hasText: '共3条'}).waitFor();
  await leader.page.reload();
  await reopened(leader.page, browse);
  await leader.frame.locator('#position', {hasText: '共3条'}).waitFor();
  await shot(leader.page, 'browse-reloaded');
  await openInFrame(leader.page, '/message/public');
  await leader.page.reload();
  await reopened(leader.page, '/message/public');
  await contentFrame(leader.page).locator('#send').waitFor();
  await shot(leader.page, 'chat-reloaded');
  // The start page leaves nothing in the address.
  await leader.page.locator('#nav_0 a#home').click();
  await leader.page.waitForURL(base + '/');
  // An address that names another site's page, as the URL parser reads
  // it, opens the start page.
  for (const hash of ['//evil.example/', '/%09/evil.example/', '/\\evil.example/', 'javascript:alert(1)']) {
    await leader.page.goto(`${base}/#${hash}`);
    await leader.page.reload();
    await reopened(leader.page, '/home?start', '/');
  }

  step = 'no page failed and no dialog of the browser opened';
  assert.deepEqual(problems, []);
  console.log('fourth week browser test: passed');
} catch (error) {
  console.error(`fourth week browser test failed at "${step}":`, error, problems);
  process.exitCode = 1;
} finally {
  await browser.close();
}
