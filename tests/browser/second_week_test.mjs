// A team's second week with the portal, in headless Chromium against the
// real server: what each page says is what happened. Replies from one
// topic page show at once, a locked document's comments are frozen (on the
// page and at the server), a new document says it is private until
// published, the leader's group management opens on her group, the public
// forum says why a member cannot post, the start page's document link has
// one name, dialogs speak in the page's size and the pages' buttons share
// the theme's look. (The memory search and its pager are in
// project_test.mjs, which has a worker.)
//
// Every step checks what the user sees; the run must show no page error,
// console error or browser alert. Screenshots go to VORN_OUTPUT as
// second-week-*.png.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT.

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, form, login, openInFrame} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;

const groupName = '翻译组';
const leaderName = 'lead';
const memberName = '李明';
const problems = [];
let step = 'set-up';
let shots = 0;

// Commands as the pages send them (the header marks a script's request).
const headers = (session) => ({Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'});
async function call(session, url) {
  return (await fetch(base + url, {headers: headers(session)})).text();
}
async function post(session, url, form) {
  const reply = await fetch(base + url, {
    method: 'POST', body: form,
    headers: {...headers(session), 'Content-Type': 'application/x-www-form-urlencoded'},
  });
  return reply.text();
}

const browser = await chromium.launch(chromiumOptions);

// One person: a browser context logged in with `session`, the shell open.
async function person(label, session) {
  const context = await browser.newContext({viewport: {width: 1200, height: 760}});
  context.setDefaultTimeout(15000);
  if (session) await context.addCookies([{name: 'SESSIONID', value: session, url: base}]);
  context.on('page', (page) => {
    page.on('pageerror', (error) => problems.push(`${label}, ${step}: page error ${error}`));
    page.on('console', (message) => {
      if (message.type() !== 'error' || /^Blocked script execution in .* sandboxed/.test(message.text())) return;
      problems.push(`${label}, ${step}: console error ${message.text()}`);
    });
    page.on('dialog', (dialog) => {
      problems.push(`${label}, ${step}: browser dialog ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
  });
  const page = await context.newPage();
  await page.goto(base + '/');
  return {label, context, page, frame: page.frameLocator('#content')};
}

async function shot(who, name) {
  await who.page.bringToFront();
  await who.page.screenshot({path: path.join(output, `second-week-${String(++shots).padStart(2, '0')}-${name}.png`)});
}

// Waits until the frame shows a page whose path and query match `pattern`.
async function frameShows(who, pattern) {
  await who.page.waitForFunction((source) => {
    const view = document.querySelector('#content').contentWindow;
    return new RegExp(source).test(view.location.pathname + view.location.search) &&
           view.document.readyState === 'complete';
  }, pattern.source);
}
async function ok(scope) {
  await scope.locator('.ui-dialog:visible button', {hasText: '确定'}).last().click();
}

try {
  begin('the start page names its document link one way, logged out and in');
  const visitor = await person('visitor');
  const visitorLink = visitor.frame.locator('body.home .more a');
  await visitorLink.waitFor();
  const loggedOutLink = [await visitorLink.innerText(), await visitorLink.getAttribute('href')];
  await shot(visitor, 'start-logged-out');

  const adminSession = await login('admin', adminPassword);
  const admin = await person('admin', adminSession);
  await admin.page.locator('#user_panel a#logout').waitFor();
  const adminLink = admin.frame.locator('body.home .more a');
  await adminLink.waitFor();
  assert.deepEqual([await adminLink.innerText(), await adminLink.getAttribute('href')], loggedOutLink);
  assert.equal(loggedOutLink[0], '文档中心');

  begin('group management with no group chosen asks for one');
  await admin.page.locator('#nav_1 a', {hasText: '群组管理'}).click();
  await admin.frame.locator('#members td.dataTables_empty', {hasText: '请选择群组'}).waitFor();
  await shot(admin, 'groups-none-chosen');

  begin('a group of four with a leader');
  for (const name of [leaderName, memberName, 'rev', 'wang']) {
    assert.match(await call(adminSession, `/add_user?username=${enc(name)}&password=first-Pass1`), /^>\d+$/);
  }
  const gid = (await call(adminSession, `/add_group?grouptype=1&groupname=${enc(groupName)}`)).substring(1);
  assert.match(gid, /^\d+$/);
  for (const [name, role] of [[leaderName, 2], [memberName, 1], ['rev', 3], ['wang', 1]]) {
    assert.equal(await call(adminSession, `/add_member?groupname=${enc(groupName)}&membername=${enc(name)}` +
                                          `&membertype=${role}`), '>OK');
  }

  begin("the leader's group management opens on her group with its members");
  const leaderSession = await login(leaderName, 'first-Pass1');
  const leader = await person('leader', leaderSession);
  await leader.page.locator('#nav_1 a', {hasText: '群组管理'}).click();
  await leader.frame.locator('#groups li.selected', {hasText: groupName}).waitFor();
  await leader.frame.locator('#members tbody tr', {hasText: memberName}).waitFor();
  assert.equal(await leader.frame.locator('#members tbody tr').count(), 4);
  assert.equal(await leader.frame.locator('#group_title').innerText(), groupName);
  for (const [name, role] of [[leaderName, '组长'], [memberName, '译员'], ['rev', '审校']]) {
    assert.equal(await leader.frame.locator('#members tbody tr', {hasText: name}).locator('td').nth(2).innerText(),
                 role);
  }
  await shot(leader, 'leader-groups');

  begin('dialogs speak in the page size; the pages buttons share one look');
  await leader.frame.locator('#add_member').click();
  const dialog = leader.frame.locator('.ui-dialog:visible');
  await dialog.waitFor();
  const pageSize = await leader.frame.locator('body').evaluate((e) => getComputedStyle(e).fontSize);
  assert.equal(pageSize, '14px');
  for (const part of ['.ui-dialog-title', '.vorn-form label', '.ui-dialog-buttonpane button']) {
    assert.equal(await dialog.locator(part).first().evaluate((e) => getComputedStyle(e).fontSize), '14px', part);
  }
  await shot(leader, 'dialog-size');
  await leader.frame.locator('.ui-dialog:visible button', {hasText: '取消'}).click();

  begin('two and three replies from one topic page each show at once');
  const topicId = (await post(leaderSession, '/new_topic',
                              `title=${enc('术语统一')}&groupid=${gid}&tag=&content=${enc('<p>请大家补充。</p>')}`))
                      .substring(1);
  assert.match(topicId, /^\d+$/);
  await openInFrame(leader.page, `/forum/${topicId}`);
  const replyButton = leader.frame.locator('.toolbar button', {hasText: '回复'});
  assert.ok(await replyButton.evaluate((b) => b.classList.contains('ui-button')), '回复 is a native button');
  for (let n = 1; n <= 3; ++n) {
    await replyButton.click();
    await form(leader.frame).locator('[name="content"]').fill(`第 ${n} 次回复`);
    await ok(leader.frame);
    await leader.frame.locator('.floors tr.text', {hasText: `第 ${n} 次回复`}).waitFor();
    assert.equal((await leader.frame.locator('.reply_count').innerText()).trim(), `回复: ${n}`);
    assert.ok(await leader.frame.locator('.floors tr.text', {hasText: `第 ${n} 次回复`}).isVisible());
    assert.equal(await leader.frame.locator('.floors tr.text').count(), n + 1);
  }
  // One page of floors: no page navigation.
  assert.equal(await leader.frame.locator('#pageNav').innerText(), '');
  await shot(leader, 'three-replies');

  begin('a new document says it is private until published');
  assert.equal(await call(leaderSession, `/set_tag_list?user=current&${enc('tag_name[]')}=${enc('术语')}` +
                                         `&${enc('tag_name[]')}=${enc('进度')}`), '>OK');
  await leader.page.locator('#nav_3 a', {hasText: '我的文档'}).click();
  await leader.frame.locator('#article_title').waitFor();
  await leader.frame.locator('p.hint', {hasText: '只有你自己能看到'}).waitFor();
  assert.ok(await leader.frame.locator('#new_article').evaluate((b) => b.classList.contains('ui-button')));
  // 文档分类 offers the user's own list and still takes a new name.
  await leader.frame.locator('#article_tag[list="article_tags"]').waitFor();
  assert.deepEqual(await leader.frame.locator('#article_tags option').evaluateAll((o) => o.map((e) => e.value)),
                   ['术语', '进度']);
  await leader.frame.locator('#article_tag').fill('会议');
  await leader.frame.locator('#article_title').fill('第二周的安排');
  await leader.frame.frameLocator('.cleditorFrame').first().locator('body').click();
  await leader.page.keyboard.type('周三统一术语。');
  await shot(leader, 'new-document-form');
  await leader.frame.locator('#new_article').click();
  await frameShows(leader, /^\/articles\/\d+$/);
  const articleId = (await leader.page.evaluate(() =>
    document.querySelector('#content').contentWindow.location.pathname)).split('/')[2];
  await leader.frame.locator('.state_private', {hasText: '只有你自己能看到'}).waitFor();
  assert.equal(await leader.frame.locator('.document .author .tag a').innerText(), '会议');
  await shot(leader, 'new-document-private');

  const memberSession = await login(memberName, 'first-Pass1');
  const member = await person('member', memberSession);
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.ui-state-error', {hasText: '没有访问权限'}).waitFor();

  begin('after 发布 another member sees it');
  await leader.frame.locator('.document .op a', {hasText: '[发布]'}).click();
  await leader.frame.locator('.document .op a', {hasText: '[隐藏]'}).waitFor();
  assert.equal(await leader.frame.locator('.state_private').count(), 0);
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.document .title', {hasText: '第二周的安排'}).waitFor();
  await shot(member, 'published-document');

  begin("a locked document's comments cannot be changed or removed");
  const comment = (await post(memberSession, '/new_comment',
                              `id=${articleId}&content=${enc('<p>我周三有空。</p>')}`)).substring(1);
  assert.match(comment, /^\d+$/);
  await openInFrame(member.page, `/articles/${articleId}`);
  const reply = member.frame.locator('.block .reply', {hasText: '我周三有空。'});
  await reply.waitFor();
  assert.equal(await reply.locator('.op a').allInnerTexts().then((t) => t.join()), '[修改],[删除]');
  assert.equal(await call(leaderSession, `/set_article_attr?id=${articleId}&attr=lock&val=1`), '>OK');
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.state_locked', {hasText: '已锁定'}).waitFor();
  await reply.waitFor();
  assert.equal(await reply.locator('.op a').count(), 0, 'commands on a locked comment');
  assert.equal(await member.frame.locator('#input').count(), 0);
  await openInFrame(leader.page, `/articles/${articleId}`);
  await leader.frame.locator('.block .reply', {hasText: '我周三有空。'}).waitFor();
  assert.equal(await leader.frame.locator('.block .reply .op a').count(), 0, 'the owner may remove it');
  await shot(member, 'locked-comments');
  // The server refuses it too, in words, and keeps the comment.
  assert.equal(await post(memberSession, '/update_comment',
                          `document_id=${articleId}&id=${comment}&content=${enc('<p>（锁定后修改）</p>')}`),
               '文档已锁定，评论不能修改。');
  for (const session of [memberSession, leaderSession]) {
    assert.equal(await call(session, `/remove_comment?document_id=${articleId}&id=${comment}`),
                 '文档已锁定，评论不能删除。');
  }
  await openInFrame(member.page, `/articles/${articleId}`);
  await member.frame.locator('.block .reply', {hasText: '我周三有空。'}).waitFor();
  assert.equal(await member.frame.locator('.block .reply', {hasText: '锁定后修改'}).count(), 0);

  begin('the public forum tells a member why there is no 发贴');
  await member.page.locator('#nav_4 a', {hasText: '公共信息'}).click();
  await frameShows(member, /^\/forum\/public\/list$/);
  await member.frame.locator('#topics tr.empty', {hasText: '暂无帖子'}).waitFor();
  assert.equal(await member.frame.locator('#new_topic').count(), 0);
  assert.match(await member.frame.locator('.toolbar .hint').innerText(), /管理员/);
  await shot(member, 'public-forum-member');
  // The administrator is offered 发贴, in the theme's style, and no reason.
  await admin.page.locator('#nav_4 a', {hasText: '公共信息'}).click();
  await frameShows(admin, /^\/forum\/public\/list$/);
  await admin.frame.locator('#new_topic.ui-button').waitFor();
  assert.equal(await admin.frame.locator('.toolbar .hint').count(), 0);

  begin('a posted list item keeps its bullet in the chat');
  await member.page.locator('#nav_5 a', {hasText: groupName}).click();
  await member.frame.locator('#text').waitFor();
  assert.match(await post(leaderSession, '/send_message',
                          `group=${gid}&content=${enc('<li>第一项</li><ul><li>第二项</li></ul>')}`), /^>/);
  const items = member.frame.locator('#messages .chat_message .what li');
  await items.nth(1).waitFor();
  for (const item of await items.all()) {
    const [style, box, messages] = await item.evaluate((e) => [
      getComputedStyle(e).listStylePosition, e.getBoundingClientRect().left,
      document.querySelector('#messages').getBoundingClientRect().left]);
    assert.equal(style, 'inside');
    assert.ok(box >= messages, 'a bullet left of the message box');
  }
  await shot(member, 'chat-bullets');

  begin('the whole run');
  assert.deepEqual(problems, []);
  console.log('second week browser test: passed');
} catch (error) {
  console.error(`second week browser test failed at "${step}":`, error, problems);
  process.exitCode = 1;
} finally {
  await browser.close();
}

function begin(name) {
  step = name;
  console.log(name);
}
