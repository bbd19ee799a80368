// What one click can lose, in a real browser against the real server: a
// forum topic with its replies, somebody's reply and somebody's comment are
// removed only after a question that names them, and 取消 keeps them (the
// server still has them); a reply or topic written on three lines opens in
// [编辑] with its three lines, and saving it unchanged leaves the stored
// text byte for byte as it was (read from the server's page, not from the
// browser's copy), its date too; a changed line is stored with the lines
// kept. The help and the forum say where things happen, in the pages'
// words.
//
// Every question and page is also photographed at 1280x800 and 1920x1080.
// No page may fail, log an error to the console, or open a dialog of the
// browser.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import path from 'node:path';
import {openWatchedContext, login} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;

const group = '校对<组>';
const leader = '张伟';
const member = '王芳';
const sizes = [{width: 1280, height: 800}, {width: 1920, height: 1080}];

// Three lines with what HTML would read as markup, an ampersand and
// leading blanks: each must come back as typed.
const threeLines = '第一行 <b>不是粗体</b>\n第二行 & 第三个词\n  第三行';
const threeLinesStored = '<p>第一行 &lt;b&gt;不是粗体&lt;/b&gt;<br/>第二行 &amp; 第三个词<br/>  第三行</p>';

const failures = [];
const contexts = [];
let step = 'set-up';

async function call(session, url) {
  const reply = await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}});
  assert.equal(reply.status, 200, url);
  return reply.text();
}
async function post(session, url, form) {
  const reply = await fetch(base + url, {
    method: 'POST', body: form,
    headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest',
              'Content-Type': 'application/x-www-form-urlencoded'},
  });
  assert.equal(reply.status, 200, url);
  return reply.text();
}

// The floors of a topic page as the server sends them: for each, whether
// it says 更新于 and the stored text, unchanged.
async function storedFloors(session, topic) {
  const html = await call(session, `/forum/${topic}`);
  const floors = [];
  const pattern = /<span class='date'>(发表于|更新于) .*?<tr class='text'><td class='first'><\/td><td>(.*?)<\/td><\/tr>/gs;
  for (const [, date, text] of html.matchAll(pattern)) floors.push({edited: date === '更新于', text});
  return floors;
}

// A browser context logged in as `name`; console errors count as failures.
async function userPage(name, session) {
  const watched = await openWatchedContext(sizes[0]);
  contexts.push(watched);
  await watched.context.addCookies([{name: 'SESSIONID', value: session, url: base}]);
  const page = watched.context.pages()[0] || await watched.context.newPage();
  watched.watch(page);
  page.on('console', (entry) => {
    if (entry.type() === 'error') failures.push(`${name}: console: ${entry.text()} (${entry.location().url})`);
  });
  return page;
}

// Opens the question with `click` at each window size, checks its title
// and words, photographs it and answers 取消; the page is the same after.
async function askedAndCancelled(page, click, title, question, name) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await click();
    const box = page.locator('.ui-dialog:visible');
    await box.waitFor();
    assert.equal(await box.locator('.ui-dialog-title').innerText(), title);
    assert.equal(await box.locator('.ui-dialog-content').innerText(), question);
    await page.screenshot({path: path.join(output, `removals-${name}-${size.width}.png`)});
    await box.locator('button', {hasText: '取消'}).click();
    await box.waitFor({state: 'detached'});
  }
  await page.setViewportSize(sizes[0]);
}

// The page at each window size, whole.
async function shotBoth(page, name) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.screenshot({path: path.join(output, `${name}-${size.width}.png`), fullPage: true});
  }
  await page.setViewportSize(sizes[0]);
}

async function answerYes(page, click) {
  await click();
  await page.locator('.ui-dialog:visible button', {hasText: '确定'}).click();
}

try {
  const admin = await login('admin', adminPassword);
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${enc(group)}`)).substring(1);
  assert.match(gid, /^\d+$/);
  for (const [name, role] of [[leader, 2], [member, 1]]) {
    assert.match(await call(admin, `/add_user?username=${enc(name)}&password=first-Pass1`), /^>\d+$/);
    assert.equal(await call(admin, `/add_member?groupname=${enc(group)}&membername=${enc(name)}` +
                                    `&membertype=${role}`), '>OK');
  }
  const leaderSession = await login(leader, 'first-Pass1');
  const memberSession = await login(member, 'first-Pass1');
  const lead = await userPage(leader, leaderSession);
  const writer = await userPage(member, memberSession);
  const dialog = (page) => page.locator('.ui-dialog:visible');

  step = 'the help tells a reviewer where review happens';
  await writer.goto(`${base}/help.htm#help_2_3`);
  assert.match(await writer.locator('#help_2_3').innerText(), /审校在翻译客户端中进行，不在浏览器中/);
  await shotBoth(writer, 'help');

  step = 'the public forum tells a member where to post';
  await writer.goto(`${base}/forum/public/list`);
  assert.equal(await writer.locator('.toolbar .hint').innerText(),
               '公共信息由管理员发布，成员可以在自己群组的论坛中发帖。');
  await shotBoth(writer, 'public-forum-member');

  step = 'the leader writes a topic on three lines';
  await lead.goto(`${base}/forum/group/${gid}/list`);
  await lead.locator('#new_topic').click();
  assert.equal(await dialog(lead).locator('.ui-dialog-title').innerText(), '发表帖子');
  await shotBoth(lead, 'new-topic');
  await dialog(lead).locator('[name="title"]').fill('第三周的术语');
  await dialog(lead).locator('[name="content"]').fill(threeLines);
  await dialog(lead).locator('button', {hasText: '确定'}).click();
  await lead.waitForURL(/\/forum\/\d+$/);
  const topic = lead.url().split('/').pop();
  assert.deepEqual(await storedFloors(leaderSession, topic), [{edited: false, text: threeLinesStored}]);

  step = 'a member replies on three lines';
  await writer.goto(`${base}/forum/${topic}`);
  await writer.locator('.toolbar button', {hasText: '回复'}).click();
  await dialog(writer).locator('[name="content"]').fill(threeLines);
  await dialog(writer).locator('button', {hasText: '确定'}).click();
  await writer.locator('.floors tr.text').nth(1).filter({hasText: '第二行 & 第三个词'}).waitFor();
  assert.match(await post(memberSession, '/new_reply', `id=${topic}&content=${enc('<p>我来补充。</p>')}`), /^>\d+$/);
  const before = await storedFloors(memberSession, topic);
  assert.deepEqual(before.map((f) => f.text), [threeLinesStored, threeLinesStored, '<p>我来补充。</p>']);

  step = '[编辑] of the three-line reply shows its lines; saved unchanged, nothing changes';
  await writer.reload();
  const posted = [];
  writer.on('request', (request) => { if (/update_/.test(request.url())) posted.push(request.url()); });
  const replyEdit = writer.locator('.floors tr.info', {hasText: '2#'}).locator('a', {hasText: '[编辑]'});
  await replyEdit.click();
  assert.equal(await dialog(writer).locator('textarea[name="content"]').inputValue(), threeLines);
  await shotBoth(writer, 'removals-edit-reply');
  await dialog(writer).locator('button', {hasText: '确定'}).click();
  await dialog(writer).waitFor({state: 'detached'});
  assert.deepEqual(await storedFloors(memberSession, topic), before);
  assert.deepEqual(posted, []);

  step = 'a changed line is stored with the lines kept';
  await replyEdit.click();
  await dialog(writer).locator('textarea[name="content"]')
    .fill(threeLines.replace('第二行', '第二行（改）'));
  await dialog(writer).locator('button', {hasText: '确定'}).click();
  await writer.locator('.floors tr.text', {hasText: '第二行（改）'}).waitFor();
  const changed = await storedFloors(memberSession, topic);
  // (Its date is kept to the second, so 更新于 may not show yet.)
  assert.equal(changed[1].text, threeLinesStored.replace('第二行', '第二行（改）'));
  assert.deepEqual(changed[0], before[0]);

  step = "[编辑] of the three-line topic shows its lines; saved unchanged, nothing changes";
  await lead.reload();
  const topicEdit = lead.locator('.floors tr.info', {hasText: '1#'}).locator('a', {hasText: '[编辑]'});
  await topicEdit.click();
  assert.equal(await dialog(lead).locator('textarea[name="content"]').inputValue(), threeLines);
  assert.equal(await dialog(lead).locator('[name="title"]').inputValue(), '第三周的术语');
  await dialog(lead).locator('button', {hasText: '确定'}).click();
  await dialog(lead).waitFor({state: 'detached'});
  assert.deepEqual((await storedFloors(leaderSession, topic))[0], before[0]);
  // A new title alone leaves the text as stored.
  await topicEdit.click();
  await dialog(lead).locator('[name="title"]').fill('第三周的术语（定稿）');
  await dialog(lead).locator('button', {hasText: '确定'}).click();
  await lead.locator('.topic_head .title', {hasText: '（定稿）'}).waitFor();
  assert.equal((await storedFloors(leaderSession, topic))[0].text, threeLinesStored);

  step = "the leader's [删除] of a member's reply asks first; 取消 keeps it";
  const removeReply = () => lead.locator('.floors tr.info', {hasText: '3#'}).locator('a', {hasText: '[删除]'}).click();
  await askedAndCancelled(lead, removeReply, '删除回复', `确定删除 ${member} 在 3 楼的回复吗？`, 'reply');
  assert.equal((await storedFloors(leaderSession, topic)).length, 3);
  await answerYes(lead, removeReply);
  await lead.locator('.floors tr.text', {hasText: '我来补充。'}).waitFor({state: 'detached'});
  assert.equal((await storedFloors(leaderSession, topic)).length, 2);

  step = 'the topic\'s [删除] asks first, naming the topic and its replies; 取消 keeps them';
  const removeTopic = () => lead.locator('.topic_head a', {hasText: '[删除]'}).click();
  await askedAndCancelled(lead, removeTopic, '删除帖子', '确定删除帖子“第三周的术语（定稿）”和它的 1 条回复吗？',
                          'topic');
  assert.equal((await storedFloors(leaderSession, topic)).length, 2);
  await answerYes(lead, removeTopic);
  await lead.waitForURL(new RegExp(`/forum/group/${gid}/list$`));
  await lead.locator('#topics tr.empty', {hasText: '暂无帖子'}).waitFor();
  assert.match(await call(leaderSession, `/forum/${topic}`), /帖子不存在或者已经删除。/);

  step = "the owner's [删除] of a member's comment asks first; 取消 keeps it";
  const article = (await post(leaderSession, '/new_article',
                              `title=${enc('术语说明')}&tag=&content=${enc('<p>见附件。</p>')}`)).substring(1);
  assert.equal(await call(leaderSession, `/set_article_attr?id=${article}&attr=public&val=1`), '>OK');
  assert.match(await post(memberSession, '/new_comment', `id=${article}&content=${enc('<p>已读。</p>')}`), /^>\d+$/);
  const comments = async () => (await call(leaderSession, `/articles/${article}`)).match(/<div class='reply'>/g)?.length ?? 0;
  assert.equal(await comments(), 1);
  await lead.goto(`${base}/articles/${article}`);
  const removeComment = () => lead.locator('.block .reply .op a', {hasText: '[删除]'}).click();
  await askedAndCancelled(lead, removeComment, '删除评论', `确定删除 ${member} 的这条评论吗？`, 'comment');
  assert.equal(await comments(), 1);
  await answerYes(lead, removeComment);
  await lead.locator('.block .reply', {hasText: '已读。'}).waitFor({state: 'detached'});
  assert.equal(await comments(), 0);

  step = 'no page failed and no dialog of the browser opened';
  for (const watched of contexts) {
    failures.push(...watched.failures, ...watched.dialogs.map((text) => `dialog: ${text}`));
  }
  assert.deepEqual(failures, []);
  console.log('removals and edits browser test: passed');
} catch (error) {
  console.error(`removals and edits browser test failed at "${step}":`, error, failures);
  process.exitCode = 1;
} finally {
  for (const watched of contexts) await watched.close();
}
