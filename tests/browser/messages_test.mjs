// Mail, chat and the forum in a real browser: two users in two browser
// contexts of Debian's Chromium against a running vornserver
// (run-browser-tests.sh starts it). A mail is sent, read (no longer new)
// and removed; in a group chat both users see each other present and each
// other's messages within the polling interval, then one leaves and drops
// out of the other's list after about 30 s; a topic with eleven replies
// pages to a second page and is locked by the group's leader.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, login} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;

const leader = '张组长';
const member = '李译员';
const group = '讨论组';

async function call(session, url) {
  const reply = await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}});
  return reply.text();
}

const browser = await chromium.launch(chromiumOptions);
const failures = [];
let step = 'set-up';
try {
  const admin = await login('admin', adminPassword);
  for (const name of [leader, member]) {
    assert.match(await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=first-Pass1`), /^>\d+$/);
  }
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(group)}`)).substring(1);
  for (const [name, role] of [[leader, 2], [member, 1]]) {
    assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(group)}&membername=` +
                                    `${encodeURIComponent(name)}&membertype=${role}`), '>OK');
  }

  // One browser context, with its own cookie, per user.
  async function userPage(name) {
    const context = await browser.newContext({viewport: {width: 1100, height: 700}});
    context.setDefaultTimeout(15000);
    await context.addCookies([{name: 'SESSIONID', value: await login(name, 'first-Pass1'), url: base}]);
    const page = await context.newPage();
    page.on('pageerror', (error) => failures.push(`${name}: ${error}`));
    page.on('dialog', (dialog) => {
      failures.push(`${name}: dialog ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    return {context, page};
  }
  const a = await userPage(leader);
  const b = await userPage(member);
  async function submitForm(page, values) {
    const form = page.locator('.ui-dialog:visible .vorn-form');
    for (const [name, value] of Object.entries(values)) await form.locator(`[name="${name}"]`).fill(value);
    await page.locator('.ui-dialog:visible button', {hasText: '确定'}).click();
    await form.waitFor({state: 'detached'});
  }
  const shot = (page, name) => page.screenshot({path: path.join(output, name), fullPage: true});

  step = 'a mail is sent';
  await a.page.goto(base + '/mail/outbox/list');
  await a.page.locator('#write_mail').click();
  await submitForm(a.page, {user_name: member, title: '<b>会议</b> 通知', content: '明天十点开会。\n请准时。'});
  await a.page.locator('.ui-dialog:visible', {hasText: '邮件已发送。'}).waitFor();
  await a.page.reload();
  await a.page.locator('#mail_list tbody tr', {hasText: member}).waitFor();

  step = 'the mail is read and is no longer new';
  await b.page.goto(base + '/message.htm');
  await b.page.locator('#mail_list tbody tr', {hasText: '<b>会议</b> 通知'}).waitFor();
  await b.page.goto(base + '/mail/inbox/list');
  const row = b.page.locator('#mail_list tbody tr', {hasText: '<b>会议</b> 通知'});
  await row.locator('.ui-icon-mail-closed').waitFor();
  assert.match(await call(await login(member, 'first-Pass1'), '/new_mail'), /<tr>/);
  await row.locator('a', {hasText: '<b>会议</b> 通知'}).click();
  const view = b.page.locator('.ui-dialog:visible .mail_text');
  await view.waitFor();
  assert.equal(await view.innerText(), '明天十点开会。\n请准时。');
  // The title, stored as posted, shows as text in the dialog too.
  assert.equal(await b.page.locator('.ui-dialog:visible .ui-dialog-title').innerText(), '<b>会议</b> 通知');
  await shot(b.page, 'mail_read.png');
  await b.page.locator('.ui-dialog:visible button', {hasText: '确定'}).click();
  await b.page.reload();
  await row.locator('.ui-icon-mail-open').waitFor();
  assert.equal(await call(await login(member, 'first-Pass1'), '/new_mail'), '');
  await b.page.goto(base + '/message.htm');
  // The page asks for its unread mail when it is ready, before it has
  // loaded; jQuery counts the request until its answer has been put in.
  await b.page.waitForFunction(() => jQuery.active === 0);
  assert.equal(await b.page.locator('#mail_list tbody tr').count(), 0);
  await b.page.goto(base + '/mail/inbox/list');

  step = 'the mail is removed';
  await row.locator('a', {hasText: '[删除]'}).click();
  // Removing a mail asks first.
  await b.page.locator('.ui-dialog:visible', {hasText: '确定删除这封邮件吗？'})
    .locator('button', {hasText: '确定'}).click();
  await row.waitFor({state: 'detached'});
  assert.equal(await b.page.locator('#mail_list tbody tr').count(), 0);

  step = 'both see each other in the chat';
  await a.page.goto(base + `/message/${gid}`);
  await b.page.goto(base + `/message/${gid}`);
  for (const page of [a.page, b.page]) {
    assert.equal(await page.locator('#project_name').innerText(), group);
    for (const name of [leader, member]) await page.locator('#users li', {hasText: name}).waitFor({timeout: 6000});
  }

  step = 'each sees the other\'s messages within the polling interval';
  await a.page.locator('#text').fill('大家好 <i>not markup</i>');
  await a.page.locator('#send').click();
  await b.page.locator('#messages .chat_message', {hasText: '大家好 <i>not markup</i>'}).waitFor({timeout: 5000});
  await b.page.locator('#text').fill('收到');
  await b.page.locator('#send').click();
  await a.page.locator('#messages .chat_message', {hasText: '收到'}).waitFor({timeout: 5000});
  await shot(a.page, 'chat_leader.png');
  await shot(b.page, 'chat_member.png');

  step = 'one leaves and drops out of the list after about 30 s';
  const left = Date.now();
  await b.page.goto(base + '/mail/inbox/list');
  await a.page.locator('#users li', {hasText: member}).waitFor({state: 'detached', timeout: 45000});
  const gone = (Date.now() - left) / 1000;
  assert.ok(gone > 25, `left the list after ${gone} s`);
  assert.equal(await a.page.locator('#users li').count(), 1);
  await shot(a.page, 'chat_after_leaving.png');

  step = 'a topic with eleven replies';
  await a.page.goto(base + `/forum/group/${gid}/list`);
  await a.page.locator('#new_topic').click();
  await submitForm(a.page, {title: '术语讨论', tag: '术语', content: '请大家讨论。'});
  await a.page.waitForURL(/\/forum\/\d+$/);
  const topic = a.page.url().match(/\/forum\/(\d+)$/)[1];
  await b.page.goto(base + `/forum/${topic}`);
  await b.page.locator('button', {hasText: '回复'}).click();
  await submitForm(b.page, {content: '第 1 条回复'});
  await b.page.waitForURL(/page=/);
  await b.page.evaluate(async (id) => {
    for (let i = 2; i <= 11; ++i) {
      await fetch('/new_reply', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded',
                                                            'X-Requested-With': 'XMLHttpRequest'},
                                 body: `id=${id}&content=${encodeURIComponent('<p>第 ' + i + ' 条回复</p>')}`});
    }
  }, topic);

  step = 'the topic pages to a second page';
  await b.page.goto(base + `/forum/${topic}`);
  assert.equal(await b.page.locator('.floors tr.info').count(), 10);
  assert.equal(await b.page.locator('.reply_count').innerText(), '回复: 11');
  await shot(b.page, 'topic_page_1.png');
  await b.page.locator('#pageNav a.page_link', {hasText: /^2$/}).click();
  await b.page.waitForURL(/page=2$/);
  assert.equal(await b.page.locator('.floors tr.info').count(), 2);
  assert.match(await b.page.locator('.floors').innerText(), /第 10 条回复[\s\S]*第 11 条回复/);
  await shot(b.page, 'topic_page_2.png');

  step = 'the author edits a reply';
  await b.page.locator('.floors a', {hasText: '[编辑]'}).first().click();
  await submitForm(b.page, {content: '第 10 条回复（改）'});
  await b.page.locator('.floors', {hasText: '第 10 条回复（改）'}).waitFor();

  step = 'the leader locks the topic';
  await a.page.goto(base + `/forum/${topic}`);
  await a.page.locator('a', {hasText: '[锁定]'}).click();
  await a.page.locator('#topic_state', {hasText: '[已锁]'}).waitFor();
  await a.page.locator('a', {hasText: '[解锁]'}).waitFor();
  await b.page.goto(base + `/forum/${topic}`);
  assert.equal(await b.page.locator('#topic_state').innerText(), '[已锁]');
  assert.equal(await b.page.locator('button', {hasText: '回复'}).count(), 0);
  assert.equal(await b.page.locator('.floors a', {hasText: '[编辑]'}).count(), 0);
  await shot(b.page, 'topic_locked.png');

  step = 'no page script failed';
  assert.deepEqual(failures, []);
  console.log('messages browser test: passed');
} catch (error) {
  console.error(`messages browser test failed at "${step}":`, error, failures);
  process.exitCode = 1;
} finally {
  await browser.close();
}
