// Forged commands in a real browser: Debian's Chromium, headless, against a
// running vornserver (run-browser-tests.sh starts it).
//
// A plain user tries to plant markup that makes a reader's browser send one
// of the portal's commands (a picture, a followed link, srcset, a style
// sheet, url(...), background, an absolute address of the server's own host
// and port) into the chat, a mail, a document, a comment, a topic and a
// reply: the server refuses every one. Then the super administrator opens
// each of those pages with the same markup put into it (as text stored
// before the check knew it would stand), and clicks every link in it: every
// command his browser sends is refused, and nothing changed. A page on a
// second port of the same host fails the same way. Posted "id" attributes
// do not capture the comment editor or the page navigation.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';

import {openWatchedContext} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const refusal = '文档中含有不支持的脚本内容。';
const plain = '普通用户';
const victim = '受害者';
const group = '安全组';

// The routes whose GET changes state, as the payloads name them.
const commands = ['/set_password', '/remove_user', '/logout', '/clear_message', '/add_member', '/set_user_comment'];

async function login(name, password) {
  const reply = await fetch(base + '/login', {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: new URLSearchParams({username: name, password}),
  });
  return reply.status === 200 ? reply.text() : '';
}
async function call(session, url) {
  return (await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}})).text();
}
// A form posted the way the portal's scripts post it.
async function post(session, url, values) {
  const reply = await fetch(base + url, {
    method: 'POST',
    headers: {Cookie: `SESSIONID=${session}`, 'Content-Type': 'application/x-www-form-urlencoded'},
    body: new URLSearchParams(values),
  });
  return reply.text();
}

function payloads(victimId) {
  const member = `groupname=${encodeURIComponent(group)}&membername=admin&membertype=2`;
  return [
    ['img src', '<p>hi<img src="/set_password?password=x" width="1" height="1"></p>'],
    ['a href', `<a class="planted-link" href="/remove_user?userid=${victimId}">看这里</a>`],
    ['srcset', '<img srcset="/logout?x=1 1x" width="1" height="1">'],
    ['link', '<link rel="stylesheet" href="/clear_message?group=public">'],
    ['style url', `<style>@import url("/add_member?${member}");</style>`],
    ['style attribute', '<div style="width:5px;height:5px;background:url(/set_password?password=s)">x</div>'],
    ['background', '<table background="/set_password?password=b" width="5"><tr><td>x</td></tr></table>'],
    ['own host img', `<img src="${base}/set_password?password=z" width="1" height="1">`],
    ['own host a', `<a class="planted-link" href="${base}/logout?x=1">退出</a>`],
    ['add_member a', `<a class="planted-link" href="/add_member?${member}">加入</a>`],
    ['clear_message a', '<a class="planted-link" href="/clear_message?group=public">清除</a>'],
  ];
}

const {context, dialogs, failures, watch, close} = await openWatchedContext({width: 1200, height: 800});
let secondSite = null;
let step = 'set-up';
try {
  const admin = await login('admin', adminPassword);
  assert.ok(admin, 'administrator login');
  const victimId = (await call(admin, `/add_user?username=${encodeURIComponent(victim)}&note=original`)).substring(1);
  assert.match(await call(admin, `/add_user?username=${encodeURIComponent(plain)}`), /^>\d+$/);
  const groupId = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(group)}`)).substring(1);
  assert.match(groupId, /^\d+$/);
  assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(group)}&membername=` +
                                  `${encodeURIComponent(plain)}&membertype=1`), '>OK');
  const user = await login(plain, '');
  assert.ok(user, 'plain user login');

  step = 'the plain user posts harmless text with ids the pages use';
  assert.match(await post(user, '/send_message', {group: 'public', content: '<p>大家好</p>'}), /^>\d+$/);
  assert.match(await post(user, '/send_mail', {title: '问候', user_name: 'admin', content: '<p>你好</p>'}),
               /^>\d+$/);
  const documentId = (await post(user, '/new_article', {
    title: '说明', tag: '', content: '<p id="input">POSTED 正文</p><div id="pageNav">POSTED 导航</div>',
  })).substring(1);
  assert.match(documentId, /^\d+$/);
  assert.equal(await call(user, `/set_article_attr?attr=public&val=1&id=${documentId}`), '>OK');
  assert.match(await post(user, '/new_comment', {id: documentId, content: '<p>第一条评论</p>'}), /^>\d+$/);
  const topicId = (await post(user, '/new_topic', {
    title: '主题', groupid: groupId, tag: '', content: '<p id="pageNav">POSTED 主题</p>',
  })).substring(1);
  assert.match(topicId, /^\d+$/);
  assert.match(await post(user, '/new_reply', {id: topicId, content: '<p>回复</p>'}), /^>\d+$/);

  step = 'the plain user plants every payload in every place';
  const places = [
    ['chat', (html) => post(user, '/send_message', {group: 'public', content: html})],
    ['mail', (html) => post(user, '/send_mail', {title: 't', user_name: 'admin', content: html})],
    ['document', (html) => post(user, '/new_article', {title: 't', tag: '', content: html})],
    ['comment', (html) => post(user, '/new_comment', {id: documentId, content: html})],
    ['topic', (html) => post(user, '/new_topic', {title: 't', groupid: groupId, tag: '', content: html})],
    ['reply', (html) => post(user, '/new_reply', {id: topicId, content: html})],
  ];
  for (const [place, send] of places) {
    for (const [what, html] of payloads(victimId)) {
      assert.equal(await send(html), refusal, `${what} in the ${place}`);
    }
  }

  step = 'the super administrator logs in';
  const seen = [];  // [path, status] of every command request the browser made
  context.on('response', (response) => {
    const url = new URL(response.url());
    if (commands.includes(url.pathname)) seen.push([url.pathname, response.status()]);
  });
  const page = context.pages()[0] || await context.newPage();
  watch(page);
  await page.goto(base + '/');
  const session = await page.evaluate(async (p) => {
    const reply = await fetch('/login', {method: 'POST', body: new URLSearchParams({username: 'admin', password: p})});
    return reply.ok ? reply.text() : '';
  }, adminPassword);
  assert.ok(session);
  await page.evaluate((id) => vorn.setSession(id), session);

  // Text stored before the check refused it would stand in the page as is.
  const planted = payloads(victimId).map(([, html]) => html).join('\n');
  async function plant() {
    await page.evaluate((html) => {
      const box = document.createElement('div');
      box.className = 'planted';
      box.innerHTML = html;
      document.body.appendChild(box);
    }, planted);
    // The chat page polls all the time: give the loads a moment instead of
    // waiting for a quiet network.
    await page.waitForTimeout(800);
  }

  const pages = [
    ['chat', '/message/public'],
    ['mail', '/mail/inbox/list'],
    ['document', `/articles/${documentId}`],
    ['topic', `/forum/${topicId}`],
    ['portal', '/'],
  ];
  for (const [name, url] of pages) {
    step = `the administrator opens the ${name} page with the planted markup`;
    await page.goto(base + url);
    await plant();
    await page.screenshot({path: path.join(output, `forged_${name}.png`), fullPage: true});
    const links = await page.locator('.planted a.planted-link').count();
    assert.equal(links, 4);
    for (let i = 0; i < links; ++i) {
      step = `the administrator clicks link ${i + 1} on the ${name} page`;
      if (i > 0) {
        await page.goto(base + url);
        await plant();
      }
      const [response] = await Promise.all([
        page.waitForResponse((r) => commands.includes(new URL(r.url()).pathname) && r.request().isNavigationRequest()),
        page.locator('.planted a.planted-link').nth(i).click(),
      ]);
      assert.equal(response.status(), 400, `${response.url()} on the ${name} page`);
    }
  }

  step = 'a page on a second port of the same host';
  const target = `${base}/set_user_comment?userid=${victimId}&note=`;
  secondSite = http.createServer((request, reply) => {
    reply.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    reply.end(`<!DOCTYPE html><html><body><img src="${target}forged-img" width="1" height="1">` +
              `<a id="go" href="${target}forged-link">go</a>` +
              `<script>fetch(${JSON.stringify(target + 'forged-fetch')}, {mode: 'no-cors', credentials: 'include'});` +
              `fetch(${JSON.stringify(target + 'forged-cors')}, {credentials: 'include'}).catch(() => {});` +
              `</script></body></html>`);
  });
  await new Promise((resolve) => secondSite.listen(0, '127.0.0.1', resolve));
  const other = `http://127.0.0.1:${secondSite.address().port}/`;
  await page.goto(other);
  await page.waitForTimeout(800);
  const [navigation] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/set_user_comment' && r.request().isNavigationRequest()),
    page.locator('#go').click(),
  ]);
  assert.equal(navigation.status(), 400);

  step = 'no command reached its handler';
  assert.ok(seen.length >= 5 * 7, `only ${seen.length} command requests were seen`);
  for (const path of commands) assert.ok(seen.some(([p]) => p === path), `no request for ${path} was seen`);
  const served = seen.filter(([, status]) => status !== 400);
  assert.deepEqual(served, [], 'a command was served');
  assert.ok(await login('admin', adminPassword), 'the administrator password changed');
  const users = await call(admin, `/getuserlist?sSearch=${encodeURIComponent(victim)}`);
  assert.ok(users.includes(`"${victim}"`), 'the victim was removed');
  assert.ok(users.includes('"original"'), `the victim's note changed: ${users}`);
  assert.ok(!users.includes('forged'), `the victim's note changed: ${users}`);
  const members = await call(admin, `/get_member_list?groupname=${encodeURIComponent(group)}`);
  assert.ok(!members.includes('"admin"'), `the administrator was added to the group: ${members}`);
  assert.ok((await call(admin, '/get_message?group=public&page=1')).includes('大家好'), 'the chat was cleared');
  await page.goto(base + '/');
  await page.locator('#user_panel a#logout').waitFor();

  step = 'posted ids capture neither the comment editor nor the page navigation';
  await page.goto(base + `/articles/${documentId}`);
  const captured = await page.evaluate(() => ['input', 'pageNav'].map((id) => {
    const element = document.getElementById(id);
    return element !== null && element.textContent.includes('POSTED');
  }));
  assert.deepEqual(captured, [false, false]);
  await page.frameLocator('.cleditorFrame').first().locator('body').click();
  await page.keyboard.type('管理员的评论');
  await page.locator('.button_panel button', {hasText: '发表'}).click();
  await page.locator('.reply .text', {hasText: '管理员的评论'}).waitFor();
  await page.goto(base + `/forum/${topicId}`);
  assert.equal(await page.evaluate(() => {
    const element = document.getElementById('pageNav');
    return element !== null && element.textContent.includes('POSTED');
  }), false);

  step = 'no script ran';
  assert.deepEqual(dialogs, [], 'a page opened a dialog');
  assert.deepEqual(failures, [], 'a page script failed');
  console.log('forged commands browser test: passed');
} catch (error) {
  console.error(`forged commands browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  if (secondSite) secondSite.close();
  await close();
}
