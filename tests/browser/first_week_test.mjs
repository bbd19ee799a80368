// A small team's first week with the portal, in headless Chromium against
// the real server: the administrator sets up three users (one with a
// Chinese name) and a group, the leader publishes a document with a
// picture, the others comment, a forum topic grows past one page, users
// mail each other, two chat at once, an account is disabled while its
// user is working, passwords change, another user logs in in a second
// tab, and everybody logs out and presses Back.
//
// Besides what each step checks, the whole run must show no page error, no
// console error, no browser alert, and no English word in any dialog or
// tooltip. A screenshot of every page goes to VORN_OUTPUT as week-*.png.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT.

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, contentFrame, fill, form, frameShowsNew, markFrame, message, openInFrame} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;

const leaderName = 'lead';
const memberName = '李明';
const reviewerName = 'rev';
const groupName = '翻译组';
// Words that may stand in Latin letters in a dialog or tooltip: names the
// test chose, file names it uploads, and the names of file formats.
const latinWords = ['admin', leaderName, reviewerName, 'notes.txt', 'photo.jpg', 'JPEG', 'PNG', 'GIF', 'MB', 'HTML'];

const problems = [];  // page errors, console errors, alerts, English texts
let step = 'set-up';
let shots = 0;
const refusedLoginStep = 'an account is disabled while its user works';
const backStep = 'everybody logs out and presses Back';

// A one-pixel PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
                        'base64');
// Three megabytes that look like a JPEG photo.
const photo = Buffer.alloc(3 * 1024 * 1024, 0x55);
photo[0] = 0xFF; photo[1] = 0xD8; photo[photo.length - 2] = 0xFF; photo[photo.length - 1] = 0xD9;

function latinLeft(text) {
  let rest = String(text);
  for (const word of latinWords) rest = rest.split(word).join('');
  return /[A-Za-z]{2,}/.test(rest) ? rest : null;
}

const browser = await chromium.launch(chromiumOptions);
const started = Date.now();
// Each step names itself in the output with the seconds since the start.
function begin(name) {
  step = name;
  console.log(`${((Date.now() - started) / 1000).toFixed(1)} s: ${name}`);
}

// One person: a browser context of his own with the portal's shell open.
async function person(label) {
  const context = await browser.newContext({viewport: {width: 1200, height: 760}});
  context.setDefaultTimeout(15000);
  // Every jQuery UI dialog, in the shell or in its frame, reports its text
  // and tooltips once it is drawn.
  await context.exposeBinding('vornSawDialog', (source, text) => {
    if (latinLeft(text)) problems.push(`${label}, ${step}: English in a dialog: ${JSON.stringify(text)}`);
  });
  // The count of reports under way lets the run's end wait for the last.
  await context.addInitScript(() => {
    window.vornDialogReports = 0;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1 || !node.classList.contains('ui-dialog')) continue;
          ++window.vornDialogReports;
          requestAnimationFrame(() => {
            const titles = [...node.querySelectorAll('[title]')].map((e) => e.getAttribute('title'));
            window.vornSawDialog([node.innerText, ...titles].join(' | '))
                .finally(() => --window.vornDialogReports);
          });
        }
      }
    }).observe(document, {childList: true, subtree: true});
  });
  const watch = (page) => {
    page.on('pageerror', (error) => problems.push(`${label}, ${step}: page error ${error}`));
    page.on('console', (message) => {
      // The editor's frame is sandboxed without scripts; the test's own
      // init script above is what Chromium refuses to run there.
      if (message.type() !== 'error' || /^Blocked script execution in .* sandboxed/.test(message.text())) return;
      // A refused login is answered 400, which Chromium reports like any
      // failed request; the test tries one on purpose.
      const where = message.location().url ? new URL(message.location().url).pathname : '';
      if (step === refusedLoginStep && where === '/login') return;
      // Back after a logout asks the server for the page again, which
      // refuses it without a session; the shell then says so in words. The
      // menus the shell reloads after the last page may be asked for just
      // after the logout: refused, they are emptied, and the logged-out
      // menus follow.
      if (step === backStep && /^\/(mail\/(inbox|outbox)\/list|navigator)$/.test(where)) return;
      problems.push(`${label}, ${step}: console error ${message.text()} (${message.location().url})`);
    });
    page.on('dialog', (dialog) => {
      problems.push(`${label}, ${step}: browser dialog ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
  };
  context.on('page', watch);
  const page = await context.newPage();
  await page.goto(base + '/');
  return {label, context, page, frame: page.frameLocator('#content')};
}

async function shot(who, name) {
  await who.page.bringToFront();
  const file = `week-${String(++shots).padStart(2, '0')}-${name}.png`;
  await who.page.screenshot({path: path.join(output, file)});
}

// Waits until the frame's page has loaded from a URL (path, query and
// hash) that begins with `prefix` or, for a RegExp, matches it.
async function frameShows(who, prefix) {
  const [source, isPattern] = prefix instanceof RegExp ? [prefix.source, true] : [prefix, false];
  await who.page.waitForFunction(([wanted, pattern]) => {
    const view = document.querySelector('#content').contentWindow;
    const url = view.location.pathname + view.location.search + view.location.hash;
    return (pattern ? new RegExp(wanted).test(url) : url.startsWith(wanted)) &&
           view.document.readyState === 'complete';
  }, [source, isPattern]);
}

async function ok(scope) {
  await scope.locator('.ui-dialog:visible button', {hasText: '确定'}).last().click();
}

async function login(who, name, password) {
  await who.page.locator('#user_panel a#login').click();
  await fill(who.page, {username: name, password});
  // Enter in the password field logs in.
  await form(who.page).locator('[name="password"]').press('Enter');
}
async function loggedIn(who, name) {
  await who.page.locator('#user_panel a#logout').waitFor();
  assert.equal((await who.page.locator('#user_panel span').first().innerText()).split('[')[0].trim(), name);
}

// Asks for a login of `name` until the server accepts one from this
// address again, then ends that session: the wait for a block after a
// failed login to lift. The poll's pace is the only timer.
async function loginsAccepted(name, password) {
  for (const deadline = Date.now() + 15000; ;) {
    const reply = await fetch(base + '/login', {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded', 'X-Requested-With': 'XMLHttpRequest'},
      body: `username=${enc(name)}&password=${enc(password)}`,
    });
    const answer = await reply.text();
    if (reply.status === 200) {
      assert.equal(await call(answer, '/logout?x=1'), 'OK');
      return;
    }
    assert.ok(Date.now() < deadline, `logins from this address stayed refused: ${answer}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
// Every dialog report that a page (or a frame of it) started has reached
// the test.
async function dialogReportsDone() {
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      for (const frame of page.frames()) await frame.waitForFunction(() => !window.vornDialogReports);
    }
  }
}
async function session(who) {
  return (await who.context.cookies(base)).find((c) => c.name === 'SESSIONID').value;
}
async function call(sessionId, url, body) {
  const reply = await fetch(base + url, body === undefined ? {headers: {Cookie: `SESSIONID=${sessionId}`, 'X-Requested-With': 'XMLHttpRequest'}} : {
    method: 'POST', body,
    headers: {Cookie: `SESSIONID=${sessionId}`, 'Content-Type': 'application/x-www-form-urlencoded',
              'X-Requested-With': 'XMLHttpRequest'},
  });
  return reply.text();
}
const enc = encodeURIComponent;

try {
  begin('the administrator logs in with Enter and lands on the start page');
  const admin = await person('admin');
  await admin.frame.locator('body.home .intro').waitFor();
  assert.equal(await admin.page.locator('#nav_1').innerHTML(), '', 'a menu for nobody');
  await shot(admin, 'logged-out');
  // The start page after the login has the visitors' page's address.
  await markFrame(admin.page);
  await login(admin, 'admin', adminPassword);
  await loggedIn(admin, 'admin');
  await frameShowsNew(admin.page, '/home');
  await admin.frame.locator('body.home section.recent').first().waitFor();
  assert.equal(await admin.frame.locator('.intro').count(), 0, 'the start page for visitors after a login');
  await admin.page.locator('#nav_0 a#home', {hasText: '首页'}).waitFor();
  await shot(admin, 'admin-start');

  begin('three users, one with a Chinese name');
  await admin.page.locator('#nav_1 a', {hasText: '用户管理'}).click();
  await admin.frame.locator('#users tbody tr', {hasText: 'admin'}).waitFor();
  const longNote = '负责术语表和审校进度的协调，'.repeat(20);
  for (const name of [leaderName, memberName, reviewerName]) {
    await admin.frame.locator('#add_user').click();
    const type = form(admin.frame).locator('[name="usertype"]');
    assert.equal(await type.evaluate((s) => s.selectedIndex), 0, 'no default in 类型');
    assert.equal(await type.evaluate((s) => s.options[s.selectedIndex].text), '普通用户');
    await fill(admin.frame, {username: name, password: 'first-Pass1', again: 'first-Pass1',
                             note: name === memberName ? longNote : '新同事'});
    await ok(admin.frame);
    await message(admin.frame, `帐户 ${name} 已建立。`);
    await admin.frame.locator('#users tbody tr', {hasText: name}).waitFor();
  }
  const noteRow = admin.frame.locator('#users tbody tr', {hasText: memberName});
  assert.ok((await noteRow.boundingBox()).height < 40, 'a long note makes its row tall');
  const nameCell = await admin.frame.locator('#users thead th').nth(1).boundingBox();
  assert.ok(nameCell.height < 40, 'a narrow heading wraps one character a line');
  await shot(admin, 'user-list');

  begin('a group with a leader, a translator and a reviewer');
  await admin.page.locator('#nav_1 a', {hasText: '群组管理'}).click();
  await admin.frame.locator('#add_group').click();
  await fill(admin.frame, {groupname: groupName, note: '第一个项目'});
  await ok(admin.frame);
  await admin.frame.locator('#groups li', {hasText: groupName}).click();
  const roleWords = [];
  for (const [name, role] of [[leaderName, '2'], [memberName, '1'], [reviewerName, '3']]) {
    await admin.frame.locator('#add_member').click();
    const select = form(admin.frame).locator('[name="membertype"]');
    roleWords.push(await select.evaluate((s, v) => [...s.options].find((o) => o.value === v).text, role));
    await fill(admin.frame, {membername: name, membertype: role});
    await ok(admin.frame);
    await admin.frame.locator('#members tbody tr', {hasText: name}).waitFor();
  }
  for (const [i, name] of [leaderName, memberName, reviewerName].entries()) {
    const row = admin.frame.locator('#members tbody tr', {hasText: name});
    assert.equal(await row.locator('td').nth(2).innerText(), roleWords[i], 'two words for one role');
  }
  // Removing a member asks first.
  await admin.frame.locator('#members tbody tr', {hasText: reviewerName}).click();
  await admin.frame.locator('#remove_member').click();
  await admin.frame.locator('.ui-dialog:visible', {hasText: '移出群组'}).waitFor();
  await shot(admin, 'remove-member-asks');
  await admin.frame.locator('.ui-dialog:visible button', {hasText: '取消'}).click();
  assert.equal(await admin.frame.locator('#members tbody tr', {hasText: reviewerName}).count(), 1);
  await shot(admin, 'group-page');

  begin('the leader logs in and is offered only what he may do');
  const leader = await person('leader');
  await login(leader, leaderName, 'first-Pass1');
  await loggedIn(leader, leaderName);
  await frameShows(leader, '/home');
  await leader.page.locator('#nav_2 a', {hasText: groupName}).waitFor();
  await leader.page.locator('#nav_1 a', {hasText: '群组管理'}).click();
  await leader.frame.locator('#groups li', {hasText: groupName}).waitFor();
  await leader.frame.locator('#update_group_info').waitFor();
  assert.equal(await leader.frame.locator('#add_group').isVisible(), false, '新建群组 offered to a leader');
  assert.equal(await leader.frame.locator('#remove_group').isVisible(), false, '删除群组 offered to a leader');
  await shot(leader, 'leader-groups');
  // A second group for the leader: his menu follows at the next click.
  const adminId = await session(admin);
  const secondGroup = (await call(adminId, `/add_group?grouptype=1&groupname=${enc('审校组')}`)).substring(1);
  assert.match(secondGroup, /^\d+$/);
  assert.equal(await call(adminId, `/add_member?groupname=${enc('审校组')}&membername=${leaderName}&membertype=1`),
               '>OK');
  await leader.page.locator('#nav_0 a#home').click();
  await leader.page.locator('#nav_2 a', {hasText: '审校组'}).waitFor();

  begin('the leader writes a document; failed uploads say why');
  await leader.page.locator('#nav_3 a', {hasText: '我的文档'}).click();
  await leader.frame.locator('#article_title').waitFor();
  const editorBody = leader.frame.frameLocator('.cleditorFrame').first().locator('body');
  const upload = async (file) => {
    const chooser = leader.page.waitForEvent('filechooser');
    await leader.frame.locator('.cleditorButton[data-control="upload"]').click();
    await (await chooser).setFiles(file);
  };
  await upload({name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('这不是图片，只是一些文字。')});
  await leader.frame.locator('.cleditorError', {hasText: 'JPEG、PNG 和 GIF'}).waitFor();
  await shot(leader, 'upload-not-a-picture');
  await upload({name: 'photo.jpg', mimeType: 'image/jpeg', buffer: photo});
  const tooLarge = await leader.frame.locator('.cleditorError', {hasText: '不超过 1 MB'}).innerText();
  assert.match(tooLarge, /3\.0 MB/);
  await shot(leader, 'upload-too-large');
  const tooltips = await leader.frame.locator('.cleditorButton').evaluateAll((b) => b.map((e) => e.title));
  for (const tip of tooltips) if (latinLeft(tip)) problems.push(`English tooltip ${JSON.stringify(tip)}`);
  await leader.frame.locator('.cleditorButton[data-control="style"]').click();
  const styles = await leader.frame.locator('.cleditorPopup .cleditorItem').allInnerTexts();
  for (const name of styles) if (latinLeft(name)) problems.push(`English style name ${JSON.stringify(name)}`);
  await leader.frame.locator('.cleditorPopup .cleditorClose').click();
  await editorBody.click();
  await leader.page.keyboard.type('本周的任务安排如下。');
  await upload({name: 'map.png', mimeType: 'image/png', buffer: png});
  await editorBody.locator('img[src^="/upload/image/"]').waitFor();
  await leader.frame.locator('#article_title').fill('第一周的安排');
  await leader.frame.locator('#new_article').click();
  await frameShows(leader, /^\/articles\/\d+$/);
  const articleId = (await leader.page.evaluate(() =>
    document.querySelector('#content').contentWindow.location.pathname)).split('/')[2];
  await leader.frame.locator('.document .op a', {hasText: '[发布]'}).click();
  await leader.frame.locator('.document .op a', {hasText: '[隐藏]'}).waitFor();
  await shot(leader, 'document');
  await leader.page.locator('#nav_3 a', {hasText: '我的文档'}).click();
  const state = leader.frame.locator('.article_list .ui-icon-mail-open').first();
  assert.equal(await state.evaluate((e) => getComputedStyle(e, '::before').content), '"公开"');
  await shot(leader, 'document-list');

  begin('the eleventh comment: its writer sees it');
  const member = await person('member');
  await login(member, memberName, 'first-Pass1');
  await loggedIn(member, memberName);
  const memberSession = await session(member);
  for (let i = 1; i <= 10; ++i) {
    assert.match(await call(memberSession, '/new_comment', `id=${articleId}&content=${enc(`<p>意见 ${i}</p>`)}`),
                 /^>/);
  }
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.document .text img').waitFor();
  await member.frame.locator('.button_panel button', {hasText: '发表'}).click();
  await message(member.frame, '请输入评论内容。');
  await member.frame.frameLocator('.cleditorFrame').first().locator('body').click();
  await member.page.keyboard.type('第十一条评论：图片很清楚。');
  await member.frame.locator('.button_panel button', {hasText: '发表'}).click();
  await member.frame.locator('.block .reply', {hasText: '第十一条评论'}).waitFor();
  assert.equal(await member.frame.locator('#pageNav .current').innerText(), '2');
  await shot(member, 'eleventh-comment');
  // Locked by its owner: the page says so instead of just lacking the form.
  assert.equal(await call(await session(leader), `/set_article_attr?id=${articleId}&attr=lock&val=1`), '>OK');
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.state_locked', {hasText: '已锁定'}).waitFor();
  assert.equal(await member.frame.locator('#input').count(), 0);
  await shot(member, 'locked-document');

  begin('a topic past one page: the reply is shown on the last page');
  await leader.page.locator('#nav_4 a', {hasText: groupName}).click();
  await leader.frame.locator('#new_topic').click();
  await ok(leader.frame);
  assert.match(await message(leader.frame, '请输入标题。'), /请输入标题/);
  await fill(leader.frame, {title: '术语统一的问题', content: '请大家把发现的术语问题写在这里。'});
  await ok(leader.frame);
  await frameShows(leader, /^\/forum\/\d+$/);
  const topicUrl = await leader.page.evaluate(() => document.querySelector('#content').contentWindow.location.pathname);
  const topicId = topicUrl.split('/')[2];
  const leaderSession = await session(leader);
  for (let i = 1; i <= 9; ++i) {
    assert.match(await call(leaderSession, '/new_reply', `id=${topicId}&content=${enc(`<p>第 ${i} 条回复</p>`)}`),
                 /^>/);
  }
  await openInFrame(member.page, topicUrl);
  await member.frame.locator('a.back_to_forum').waitFor();
  assert.match(await member.frame.locator('a.back_to_forum').getAttribute('href'), /^\/forum\/group\/\d+\/list$/);
  await member.frame.locator('.toolbar button', {hasText: '回复'}).click();
  await ok(member.frame);
  await message(member.frame, '请输入内容。');
  await fill(member.frame, {content: '我来补充第十一楼。'});
  await ok(member.frame);
  await member.frame.locator('.floors tr.text', {hasText: '我来补充第十一楼。'}).waitFor();
  assert.ok(await member.frame.locator('.floors .floor', {hasText: '11#'}).isVisible());
  assert.ok(await member.frame.locator('.floors tr.text', {hasText: '我来补充第十一楼。'}).isVisible());
  await shot(member, 'forum-last-page');

  begin('mail between users');
  await leader.page.locator('#nav_5 a', {hasText: '发件箱'}).click();
  await leader.frame.locator('#write_mail').click();
  const longMail = Array.from({length: 120}, (v, i) => `第 ${i + 1} 项：周五下午三点开会，请准备材料。`).join('\n');
  await fill(leader.frame, {user_name: `  ${memberName} `, title: '会议通知', content: longMail});
  await ok(leader.frame);
  await message(leader.frame, '邮件已发送。');
  await member.page.locator('#nav_5 a', {hasText: '收件箱'}).click();
  const mailRow = member.frame.locator('#mail_list tbody tr', {hasText: '会议通知'});
  await mailRow.waitFor();
  // A long mail scrolls inside its dialog, which stays inside the window.
  await mailRow.locator('a', {hasText: '会议通知'}).click();
  const mailView = member.frame.locator('.ui-dialog:visible', {hasText: '第 120 项'});
  await mailView.waitFor();
  assert.ok((await mailView.boundingBox()).height <= 760, 'a long mail makes its dialog taller than the window');
  await shot(member, 'long-mail');
  await mailView.locator('button', {hasText: '确定'}).click();
  await mailRow.locator('a', {hasText: '[回复]'}).click();
  assert.equal(await form(member.frame).locator('[name="title"]').inputValue(), 'Re: 会议通知');
  assert.equal(await form(member.frame).locator('[name="user_name"]').inputValue(), leaderName);
  await shot(member, 'mail-reply');
  await member.frame.locator('.ui-dialog:visible button', {hasText: '取消'}).click();
  await mailRow.locator('a', {hasText: '[删除]'}).click();
  await member.frame.locator('.ui-dialog:visible', {hasText: '确定删除这封邮件吗？'}).waitFor();
  await shot(member, 'mail-remove-asks');
  await member.frame.locator('.ui-dialog:visible button', {hasText: '取消'}).click();
  assert.equal(await mailRow.count(), 1);

  step = 'two users chat at once; Enter sends, Shift+Enter breaks the line';
  await leader.page.locator('#nav_5 a', {hasText: groupName}).click();
  await member.page.locator('#nav_5 a', {hasText: groupName}).click();
  await member.frame.locator('#text').waitFor();
  await member.frame.locator('#text').fill('大家好，我是李明。');
  await member.frame.locator('#text').press('Enter');
  await leader.frame.locator('#messages .chat_message', {hasText: '大家好，我是李明。'}).waitFor();
  // The input empties when the member's own post is answered, which the
  // leader's poll may overtake.
  await contentFrame(member.page).waitForFunction(() => document.querySelector('#text').value === '');
  await leader.frame.locator('#text').click();
  await leader.page.keyboard.type('欢迎！');
  await leader.page.keyboard.press('Shift+Enter');
  await leader.page.keyboard.type('明天见。');
  await leader.page.keyboard.press('Enter');
  const twoLines = member.frame.locator('#messages .chat_message .what', {hasText: '明天见'});
  await twoLines.waitFor();
  assert.equal(await twoLines.locator('br').count(), 1);
  await shot(member, 'chat-member');
  await shot(leader, 'chat-leader');
  for (const who of [member, leader]) {
    await who.page.locator('#nav_0 a#home').click();
    await frameShows(who, '/home');
  }

  begin('an account is disabled while its user works');
  await admin.page.locator('#nav_1 a', {hasText: '用户管理'}).click();
  await admin.frame.locator('#users tbody tr', {hasText: memberName}).click();
  await admin.frame.locator('#disable_user').click();
  await ok(admin.frame);
  await admin.frame.locator('#users tbody tr', {hasText: memberName}).locator('td', {hasText: '停用'}).waitFor();
  await member.page.locator('#nav_5 a', {hasText: '收件箱'}).click();
  await member.page.locator('.ui-dialog:visible', {hasText: '登录已经结束'}).waitFor();
  await shot(member, 'session-ended');
  const ended = await message(member.page, '登录已经结束');
  assert.match(ended, /请重新登录/);
  assert.match(ended, /管理员“admin”停用了帐户“/, 'the message names what happened');
  assert.doesNotMatch(ended, /30 分钟/, 'the message names what did not happen');
  await member.page.locator('#user_panel a#login').waitFor();
  assert.equal(await member.page.locator('#nav_5').innerHTML(), '');
  // The message leads to the login dialog; the disabled account cannot log in.
  await form(member.page).locator('[name="username"]').fill(memberName);
  await form(member.page).locator('[name="password"]').press('Enter');
  await message(member.page, '停用');
  await shot(member, 'disabled');

  // A failed login blocks the address until the server next resets its
  // block list, about a second later.
  await loginsAccepted(reviewerName, 'first-Pass1');

  begin('passwords change');
  await leader.page.locator('#nav_1 a#set_user_password').click();
  await fill(leader.page, {old_password: 'first-Pass1', password: 'neu-1', again: 'neu-1'});
  await ok(leader.page);
  await message(leader.page, '密码已修改。');

  begin('another user logs in in a second tab');
  const second = await leader.context.newPage();
  await second.goto(base + '/');
  const tab = {label: 'leader tab 2', context: leader.context, page: second, frame: second.frameLocator('#content')};
  await loggedIn(tab, leaderName);
  await tab.page.locator('#user_panel a#logout').click();
  await tab.page.locator('#user_panel a#login').waitFor();
  await login(tab, reviewerName, 'first-Pass1');
  await loggedIn(tab, reviewerName);
  await leader.page.locator('#nav_3 a', {hasText: '我的文档'}).click();
  await leader.page.locator('.ui-dialog:visible', {hasText: '另一窗口'}).waitFor();
  await shot(leader, 'other-user-in-another-tab');
  const changed = await message(leader.page, reviewerName);
  assert.match(changed, /另一窗口/);
  await loggedIn(leader, reviewerName);
  await shot(leader, 'second-tab');
  await second.close();

  begin(backStep);
  const adminSession = await session(admin);
  assert.match(await call(adminSession, '/send_mail',
                          `user_name=${reviewerName}&title=${enc('私人信件标题')}&content=${enc('<p>机密</p>')}`), /^>/);
  await leader.page.locator('#nav_5 a', {hasText: '收件箱'}).click();
  await leader.frame.locator('#mail_list tbody tr', {hasText: '私人信件标题'}).waitFor();
  await leader.page.locator('#user_panel a#logout').click();
  await leader.page.locator('#user_panel a#login').waitFor();
  await frameShows(leader, '/home');
  await leader.page.evaluate(() => history.back());
  await frameShows(leader, '/mail/inbox/list');
  await leader.frame.locator('body', {hasText: '您还没有登录，或者登录已经结束'}).waitFor();
  const afterBack = await leader.page.evaluate(() => document.querySelector('#content').contentDocument.body.innerText);
  assert.ok(!afterBack.includes('私人信件标题') && !afterBack.includes('admin'), `Back shows: ${afterBack}`);
  assert.match(afterBack, /您还没有登录，或者登录已经结束/);
  await shot(leader, 'back-after-logout');

  await admin.page.locator('#nav_5 a', {hasText: '发件箱'}).click();
  await admin.frame.locator('#mail_list tbody tr', {hasText: '私人信件标题'}).waitFor();
  await admin.page.locator('#user_panel a#logout').click();
  await admin.page.locator('#user_panel a#login').waitFor();
  await frameShows(admin, '/home');
  await admin.page.evaluate(() => history.back());
  await frameShows(admin, '/mail/outbox/list');
  await admin.frame.locator('body', {hasText: '您还没有登录，或者登录已经结束'}).waitFor();
  const adminBack = await admin.page.evaluate(() => document.querySelector('#content').contentDocument.body.innerText);
  assert.ok(!adminBack.includes('私人信件标题'), `Back shows: ${adminBack}`);
  assert.match(adminBack, /您还没有登录，或者登录已经结束/);
  await shot(admin, 'back-after-logout');

  begin('the whole run');
  await dialogReportsDone();
  assert.deepEqual(problems, []);
  console.log('first week browser test: passed');
} catch (error) {
  console.error(`first week browser test failed at "${step}":`, error, problems);
  process.exitCode = 1;
} finally {
  await browser.close();
}
