// A team's third week with the portal, in headless Chromium against the
// real server with the real tmworker behind it: every answer names what
// happened. A mail to a list of names, to nobody or to a name nobody has
// says which; a mail to a disabled account is kept and says the account is
// disabled; a new account's first password is typed twice and its making
// is told; a search whose matches the worker counts only up to the shown
// page says so instead of giving a number that reads as the total; a
// member added again with another role is told as a role change; the chat
// box follows the window, and its input is as wide as the boxes above it.
//
// Each step checks what the member sees; the run must show no page error,
// console error or browser alert. Screenshots of each page at 1280x800 and
// 1920x1080 go to VORN_OUTPUT as third-week-*.png.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT.

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, contentFrame, fill, form, formOk, login, messageText, openInFrame,
        visibleDialog} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;

const groupName = '第三周项目';
const leaderName = 'li_na';
const memberName = '张伟';
const firstPassword = 'first-Pass1';
// The memory of the search: 2,003 records, 200 of them about printers.
const kRecords = 2003;
const kPrinters = 200;
const sizes = [{width: 1280, height: 800}, {width: 1920, height: 1080}];

const problems = [];
let step = 'set-up';
let shots = 0;

const headers = (session) => ({Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'});
async function call(session, url) {
  const reply = await fetch(base + url, {headers: headers(session)});
  assert.equal(reply.status, 200, url);
  return reply.text();
}

const browser = await chromium.launch(chromiumOptions);

// One person: a browser context logged in with `session`, the shell open at
// the smaller size.
async function person(label, session) {
  const context = await browser.newContext({viewport: sizes[0]});
  context.setDefaultTimeout(15000);
  await context.addCookies([{name: 'SESSIONID', value: session, url: base}]);
  context.on('page', (page) => {
    page.on('pageerror', (error) => problems.push(`${label}, ${step}: page error ${error}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`${label}, ${step}: console error ${message.text()}`);
    });
    page.on('dialog', (dialog) => {
      problems.push(`${label}, ${step}: browser dialog ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
  });
  const page = await context.newPage();
  await page.goto(base + '/');
  return {label, page, frame: page.frameLocator('#content')};
}


// A screenshot at each size; open dialogs are centred again after the
// window changed, as they are when opened at that size.
async function shotBoth(who, name) {
  const frame = contentFrame(who.page);
  for (const size of sizes) {
    await who.page.setViewportSize(size);
    await frame.evaluate(() => {
      if (window.jQuery) jQuery('.ui-dialog-content').dialog('option', 'position', {my: 'center', at: 'center', of: window});
    });
    const file = `third-week-${String(++shots).padStart(2, '0')}-${name}-${size.width}x${size.height}.png`;
    await who.page.screenshot({path: path.join(output, file)});
  }
  await who.page.setViewportSize(sizes[0]);
}

const ok = formOk;
const message = messageText;

try {
  const admin = await login('admin', adminPassword);
  await call(admin, `/add_group?grouptype=1&groupname=${enc(groupName)}`);
  for (const name of [leaderName, memberName, 'sofia', 'wang_fang', 'dormant']) {
    assert.match(await call(admin, `/add_user?username=${enc(name)}&password=${firstPassword}`), /^>\d+$/);
  }
  for (const [name, role] of [[leaderName, 2], [memberName, 1]]) {
    assert.equal(await call(admin, `/add_member?groupname=${enc(groupName)}&membername=${enc(name)}&membertype=${role}`),
                 '>OK');
  }
  const dormantId = JSON.parse(await call(admin, '/getuserlist?sSearch=dormant&sEcho=1')).aaData[0][0];
  assert.equal(await call(admin, `/disable_user?userid=${dormantId}`), '>OK');
  const leaderSession = await login(leaderName, firstPassword);
  const leader = await person(leaderName, leaderSession);

  step = 'row 1: a mail to a list of names, to nobody, to an unknown name';
  await openInFrame(leader.page, '/mail/outbox/list');
  await leader.frame.locator('#write_mail').click();
  await fill(leader.frame, {title: '周会', content: '周五下午三点开会。'});
  for (const receiver of ['sofia, wang_fang', 'sofia,wang_fang', 'sofia；wang_fang']) {
    await fill(leader.frame, {user_name: receiver});
    await ok(leader.frame);
    await visibleDialog(leader.frame, '一封邮件只能发给一个收件人').waitFor();
    if (receiver === 'sofia, wang_fang') await shotBoth(leader, 'mail-two-receivers');
    assert.equal(await message(leader.frame, '一封邮件只能发给一个收件人'),
                 `一封邮件只能发给一个收件人：“${receiver}”不是一个用户名。` +
                 '请只填写一个用户名（例如 sofia），再给其他人分别写信。');
    // Nothing typed is lost: the mail's dialog is still there.
    assert.equal(await form(leader.frame).locator('[name="content"]').inputValue(), '周五下午三点开会。');
  }
  await fill(leader.frame, {user_name: '  '});
  await ok(leader.frame);
  assert.equal(await message(leader.frame, '请输入收件人'), '请输入收件人。');
  await fill(leader.frame, {user_name: 'sofiaa'});
  await ok(leader.frame);
  assert.equal(await message(leader.frame, '没有名为'), '用户不存在。没有名为“sofiaa”的帐户，请检查收件人的名字。');
  await fill(leader.frame, {user_name: 'sofia'});
  await ok(leader.frame);
  assert.equal(await message(leader.frame, '邮件已发送'), '邮件已发送。');
  await form(leader.frame).waitFor({state: 'detached'});
  assert.match(await call(await login('sofia', firstPassword), '/new_mail'), /周会/);

  step = 'row 2: a mail to a disabled account is kept and says so';
  await leader.frame.locator('#write_mail').click();
  await fill(leader.frame, {user_name: 'dormant', title: '交接', content: '请查收交接文档。'});
  await ok(leader.frame);
  const kept = visibleDialog(leader.frame, '停用');
  await kept.waitFor();
  assert.equal(await form(leader.frame).count(), 0, 'the mail dialog stayed open');
  assert.equal(await kept.locator('.ui-dialog-content').innerText(),
               '邮件已保存，但收件人的帐户已停用：帐户重新启用之前，对方无法登录阅读。');
  await shotBoth(leader, 'mail-disabled-receiver');
  await message(leader.frame, '停用');
  assert.equal(await call(admin, `/enable_user?userid=${dormantId}`), '>OK');
  assert.match(await call(await login('dormant', firstPassword), '/new_mail'), /交接/);

  step = 'row 3: a new account\'s first password is confirmed and its making told';
  const administrator = await person('admin', admin);
  await openInFrame(administrator.page, '/user_manager.htm');
  await administrator.frame.locator('#users tbody tr', {hasText: 'admin'}).waitFor();
  await administrator.frame.locator('#add_user').click();
  const labels = await form(administrator.frame).locator('label').allInnerTexts();
  assert.deepEqual(labels.map((text) => text.split('\n')[0].trim()),
                   ['用户名', '初始密码（留空则自动生成）', '确认初始密码', '备注', '类型']);
  // A blank carried along by a paste into one of the two fields.
  await fill(administrator.frame, {username: 'chen_jie', password: 'Spring-2027', again: 'Spring-2027 '});
  await ok(administrator.frame);
  assert.equal(await message(administrator.frame, '不一致'), '两次输入的密码不一致。');
  assert.equal(await form(administrator.frame).locator('[name="username"]').inputValue(), 'chen_jie');
  await shotBoth(administrator, 'new-user-dialog');
  await fill(administrator.frame, {again: 'Spring-2027'});
  await ok(administrator.frame);
  const made = visibleDialog(administrator.frame, '已建立');
  await made.waitFor();
  await shotBoth(administrator, 'new-user-made');
  assert.equal(await message(administrator.frame, '已建立'), '帐户 chen_jie 已建立。');
  await administrator.frame.locator('#users tbody tr', {hasText: 'chen_jie'}).waitFor();
  assert.ok(await login('chen_jie', 'Spring-2027'));

  step = 'row 5: the leader adds an existing member again with another role';
  await openInFrame(leader.page, '/group_manager.htm');
  const memberRow = leader.frame.locator('#members tbody tr', {hasText: memberName});
  await memberRow.locator('td', {hasText: '译员'}).waitFor();
  const cases = [
    [memberName, '3', `${memberName} 的角色已改为 审校。`, '审校'],
    [memberName, '3', `${memberName} 已经是 审校，角色没有改变。`, '审校'],
    [leaderName, '1', `${leaderName} 的角色仍是 组长：组长不能修改自己的角色。`, '组长'],
  ];
  for (const [name, role, said, shown] of cases) {
    await leader.frame.locator('#add_member').click();
    await fill(leader.frame, {membername: name, membertype: role});
    await ok(leader.frame);
    const box = visibleDialog(leader.frame, said);
    await box.waitFor();
    if (said.includes('已改为')) await shotBoth(leader, 'member-role-changed');
    assert.equal(await message(leader.frame, said), said);
    await leader.frame.locator('#members tbody tr', {hasText: name}).locator('td', {hasText: shown}).waitFor();
  }

  step = 'row 4: a search counted only to the shown page says so';
  const gid = JSON.parse(await call(leaderSession, '/getgrouplist?type=2')).find((g) => g.name === groupName).id;
  assert.equal(JSON.parse(await call(leaderSession, `/project/${gid}/new_tm_database?src=1&tar=2`)).ret, 1);
  // Stored as a translation client stores them, a few at a time.
  const store = (i) => call(leaderSession, `/project/${gid}/store_tm?` + new URLSearchParams({
    sl: 1, tl: 2, type: 0,
    src: i % 10 === 0 && i / 10 < kPrinters ? `Line ${i}: the printer is out of paper` : `Line ${i}: the scanner is ready`,
    tar: `第${i}行`,
  }));
  for (let i = 0; i < kRecords; i += 8) {
    const batch = [];
    for (let j = i; j < Math.min(kRecords, i + 8); ++j) batch.push(store(j));
    for (const answer of await Promise.all(batch)) assert.match(answer, /^>\d+$/);
  }
  await openInFrame(leader.page, `/project/${gid}/browse_tm?src=1&tar=2&type=0`);
  const browse = leader.frame;
  await browse.locator('#position', {hasText: `共${kRecords}条`}).waitFor();
  await browse.locator('#search').fill('printer');
  await browse.locator('#search_button').click();
  await browse.locator('#position', {hasText: '第1页，后面还有更多记录'}).waitFor();
  const result = await browse.locator('#search_result').innerText();
  assert.equal(result, '在原文中查找“printer”：本页是第 1–20 条，后面还有更多。查找只数到本页为止，' +
                       '所以还不知道一共有多少条；请点“下一页”继续查看，到最后一页时显示总数。');
  assert.doesNotMatch(result, /以上/);
  assert.ok(await browse.locator('#last').isDisabled());
  assert.equal(await browse.locator('#last').getAttribute('title'), '查找只数到本页为止，还不知道哪一页是末页');
  await shotBoth(leader, 'search-first-page');
  await browse.locator('#next').click();
  await browse.locator('#search_result', {hasText: '本页是第 21–40 条'}).waitFor();
  for (let page = 3; page <= kPrinters / 20; ++page) {
    await browse.locator('#next').click();
    await browse.locator('#position', {hasText: `第${page}页`}).waitFor();
  }
  await browse.locator('#position', {hasText: `第10页 / 共10页，共${kPrinters}条`}).waitFor();
  assert.equal(await browse.locator('#search_result').innerText(), `在原文中查找“printer”：找到 ${kPrinters} 条记录。`);
  assert.ok(await browse.locator('#next').isDisabled());
  await shotBoth(leader, 'search-last-page');

  step = 'row 9: the chat box follows the window';
  await openInFrame(leader.page, '/message/public');
  const chat = contentFrame(leader.page);
  await chat.locator('#text').fill('大家好，打印机的术语已经更新。');
  await chat.locator('#send').click();
  await chat.locator('#messages .chat_message', {hasText: '打印机的术语'}).waitFor();
  const measure = () => chat.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    return {view: window.innerHeight, messages: box('#messages').height, inputBottom: box('#send').bottom,
            chatLeft: box('.chat').left, chatRight: box('.chat').right,
            textLeft: box('#text').left, textRight: box('#text').right,
            scrolls: document.documentElement.scrollHeight > window.innerHeight};
  });
  const heights = [];
  for (const size of sizes) {
    await leader.page.setViewportSize(size);
    await chat.waitForFunction((h) => window.innerHeight > h, size.height - 200);
    const m = await measure();
    heights.push(m.messages);
    // No half-empty screen: what is below the input is the page's margin.
    assert.ok(m.view - m.inputBottom < 40, `${size.width}x${size.height}: ${m.view - m.inputBottom} px empty below`);
    assert.equal(m.scrolls, false, `${size.width}x${size.height}: the chat page scrolls`);
    assert.ok(Math.abs(m.textLeft - m.chatLeft) < 1 && Math.abs(m.textRight - m.chatRight) < 1,
              `the input box is not as wide as the boxes above it: ${JSON.stringify(m)}`);
    const file = `third-week-${String(++shots).padStart(2, '0')}-chat-${size.width}x${size.height}.png`;
    await leader.page.screenshot({path: path.join(output, file)});
  }
  // The window grew by 280 px; so did the box.
  assert.ok(Math.abs(heights[1] - heights[0] - (sizes[1].height - sizes[0].height)) < 4,
            `message box heights ${heights}`);

  step = 'no page failed and no dialog of the browser opened';
  assert.deepEqual(problems, []);
  console.log('third week browser test: passed');
} catch (error) {
  console.error(`third week browser test failed at "${step}":`, error, problems);
  process.exitCode = 1;
} finally {
  await browser.close();
}
