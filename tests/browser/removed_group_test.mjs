// A group or a membership that ends under open pages, and the shell's
// address, in headless Chromium with the portal at a LAN name on plain
// HTTP (vorn.lan, mapped to this machine):
//
//   1. The administrator's question before a group goes names what goes
//      with it, with the counts the server has (forum topics, chat
//      messages).
//   2. A member's open chat of that group stops polling once the group is
//      removed and says why ("群组“临时项目”已被删除。"), while a chat of
//      another tab goes on; the sidebar follows without a new page.
//   3. A member taken out of a group while its new-topic dialog is open is
//      told so ("您已不是群组“留守项目”的成员。") and the dialog keeps what
//      he typed.
//   4. Pages of the removed group and of the group he left say the same on
//      their status page (the project page included), and scripts and
//      programs keep the bare status line, the words in a header.
//   5. An address "/#/..." pasted into the tab that shows the portal opens
//      that page; opened logged out, the login keeps the page it names.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import path from 'node:path';

import {fill, form, formOk, frameShowsNew, login, markFrame, messageText, openInFrame, openWatchedContext,
        visibleDialog} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const enc = encodeURIComponent;
const xrw = {'X-Requested-With': 'XMLHttpRequest'};

const removedGroup = '临时项目';
const keptGroup = '留守项目';
const memberName = 'zhao_lei';
const password = 'first-Pass1';
const groupGone = `群组“${removedGroup}”已被删除。`;
const memberGone = `您已不是群组“${keptGroup}”的成员。`;

async function call(session, url, body) {
  const reply = await fetch(base + url, body === undefined ? {headers: {Cookie: `SESSIONID=${session}`, ...xrw}} : {
    method: 'POST', body,
    headers: {Cookie: `SESSIONID=${session}`, ...xrw, 'Content-Type': 'application/x-www-form-urlencoded'},
  });
  assert.equal(reply.status, 200, url);
  return reply.text();
}

// A refused request of a script: the bare status line stays the body, the
// words come in the header.
async function refusal(session, url, body) {
  const reply = await fetch(base + url, body === undefined ? {headers: {Cookie: `SESSIONID=${session}`, ...xrw}} : {
    method: 'POST', body,
    headers: {Cookie: `SESSIONID=${session}`, ...xrw, 'Content-Type': 'application/x-www-form-urlencoded'},
  });
  assert.equal(reply.status, 400, url);
  assert.equal(await reply.text(), 'HTTP/1.0 400 Bad Request\r\n', url);
  const words = reply.headers.get('x-refusal-text');
  return words === null ? null : decodeURIComponent(words);
}

const resolverRules = ['--host-resolver-rules=MAP vorn.lan 127.0.0.1',
                       '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
const viewport = {width: 1280, height: 800};
const adminBrowser = await openWatchedContext(viewport, resolverRules);
const memberBrowser = await openWatchedContext(viewport, resolverRules);
const visitorBrowser = await openWatchedContext(viewport, resolverRules);
let step = 'set-up';
let shots = 0;
const shot = async (page, name) =>
  page.screenshot({path: path.join(output, `removed-group-${String(++shots).padStart(2, '0')}-${name}.png`)});

try {
  const admin = await login('admin', adminPassword);
  for (const name of [removedGroup, keptGroup]) {
    assert.match(await call(admin, `/add_group?grouptype=1&groupname=${enc(name)}`), /^>\d+$/);
  }
  assert.match(await call(admin, `/add_user?username=${memberName}&password=${password}`), /^>\d+$/);
  for (const [group, role] of [[removedGroup, 2], [keptGroup, 1]]) {
    assert.equal(await call(admin, `/add_member?groupname=${enc(group)}&membername=${memberName}&membertype=${role}`),
                 '>OK');
  }
  const member = await login(memberName, password);
  const groups = JSON.parse(await call(member, '/getgrouplist?type=2'));
  const gone = groups.find((g) => g.name === removedGroup).id;
  const kept = groups.find((g) => g.name === keptGroup).id;
  for (const title of ['排版', '术语']) {
    assert.match(await call(member, '/new_topic', `title=${enc(title)}&groupid=${gone}&tag=&content=${enc('<p>x</p>')}`),
                 /^>\d+$/);
  }
  for (const text of ['早', '你好', '开会']) {
    assert.match(await call(member, '/send_message', `group=${gone}&content=${enc(`<p>${text}</p>`)}`), /^>\d+$/);
  }

  // The member's polls of each chat, counted as the browser sends them.
  const polls = {};
  memberBrowser.context.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/get_new_message') {
      const group = url.searchParams.get('group');
      polls[group] = (polls[group] || 0) + 1;
    }
  });
  const pollsOf = (group) => polls[String(group)] || 0;
  await memberBrowser.context.addCookies([{name: 'SESSIONID', value: member, url: lan}]);
  const chatTab = memberBrowser.context.pages()[0] || await memberBrowser.context.newPage();
  memberBrowser.watch(chatTab);
  await chatTab.goto(lan + '/');
  const chat = chatTab.frameLocator('#content');
  await markFrame(chatTab);
  await chatTab.locator('#nav_5 a', {hasText: removedGroup}).click();
  await frameShowsNew(chatTab, `/message/${gone}`);
  await chat.locator('.chat_message', {hasText: '开会'}).waitFor();
  // The clock of the test: the public chat of another tab, which polls
  // every two seconds all along.
  const clockTab = await memberBrowser.context.newPage();
  await clockTab.goto(lan + '/message/public');
  // The leader's group management, open on his group.
  const managerTab = await memberBrowser.context.newPage();
  await managerTab.goto(lan + '/group_manager.htm');
  await managerTab.locator('#group_title', {hasText: removedGroup}).waitFor();

  step = 'row 4: the removal question names what goes with the group';
  await adminBrowser.context.addCookies([{name: 'SESSIONID', value: admin, url: lan}]);
  const adminTab = adminBrowser.context.pages()[0] || await adminBrowser.context.newPage();
  adminBrowser.watch(adminTab);
  await adminTab.goto(lan + '/');
  await adminTab.locator('#user_panel a#logout').waitFor();
  await openInFrame(adminTab, '/group_manager.htm');
  const manager = adminTab.frameLocator('#content');
  await manager.locator('#groups li', {hasText: removedGroup}).click();
  await manager.locator('#group_title', {hasText: removedGroup}).waitFor();
  await manager.locator('#remove_group').click();
  const question = visibleDialog(manager, `删除群组 ${removedGroup}？`);
  await question.waitFor();
  assert.equal(await question.locator('.ui-dialog-content').innerText(),
               `删除群组 ${removedGroup}？\n\n群组的记忆库、术语库、项目文档、论坛（2 个帖子）和即时信息（3 条信息）将随群组一起删除，无法恢复。`);
  await shot(adminTab, 'removal-question');
  await question.locator('button', {hasText: '确定'}).click();
  await manager.locator('#groups li', {hasText: removedGroup}).waitFor({state: 'detached'});

  step = 'row 4: the open chat of the removed group stops polling and says why';
  const stopped = chat.locator('#chat_stopped');
  await stopped.waitFor();
  assert.equal(await stopped.locator('.why').innerText(), groupGone);
  assert.equal(await stopped.innerText(), `${groupGone}此页已停止接收新信息。`);
  assert.equal(await chat.locator('#send').isDisabled(), true);
  const pollsAtStop = pollsOf(gone);
  // The sidebar follows without a new page: no chat or forum of the group.
  await chatTab.waitForFunction((name) => !document.querySelector('#navigator').innerText.includes(name) &&
                                          document.querySelector('#nav_5').innerText.includes('公共信息'),
                                removedGroup);
  await shot(chatTab, 'chat-stopped');
  // Three polls of the other chat later (four seconds or more, two of the
  // stopped chat's periods), the stopped chat has asked nothing more.
  const clockAtStop = pollsOf('public');
  while (pollsOf('public') < clockAtStop + 3) {
    await memberBrowser.context.waitForEvent('request', {timeout: 10000});
  }
  assert.equal(pollsOf(gone), pollsAtStop, 'polls of the removed group\'s chat after it stopped');
  await clockTab.close();

  step = 'row 4: the leader\'s group management says the group is gone, once, and lists it no more';
  await managerTab.locator('#groups li', {hasText: removedGroup}).click();
  const said = visibleDialog(managerTab, groupGone);
  await said.waitFor();
  await managerTab.locator('#groups li', {hasText: removedGroup}).waitFor({state: 'detached'});
  assert.equal(await said.count(), 1);
  await shot(managerTab, 'group-manager-said');
  assert.equal(await messageText(managerTab, groupGone), groupGone);
  await managerTab.close();

  step = 'row 4: the new-topic dialog keeps what was typed when the membership ended';
  await openInFrame(chatTab, `/forum/group/${kept}/list`);
  const forum = chatTab.frameLocator('#content');
  await forum.locator('#new_topic').click();
  await fill(forum, {title: '下周的排期', content: '周一交稿，\n周三审校。'});
  assert.equal(await call(admin, `/remove_member?groupname=${enc(keptGroup)}&userid=${
    JSON.parse(await call(admin, `/get_member_list?groupname=${enc(keptGroup)}`))[0].id}`), '>OK');
  await formOk(forum);
  await visibleDialog(forum, memberGone).filter({hasNot: forum.locator('.vorn-form')}).waitFor();
  await shot(chatTab, 'new-topic-refused');
  assert.equal(await messageText(forum, memberGone), memberGone);
  assert.equal(await form(forum).locator('[name="title"]').inputValue(), '下周的排期');
  assert.equal(await form(forum).locator('[name="content"]').inputValue(), '周一交稿，\n周三审校。');
  // The sidebar follows: neither group is offered any more.
  await chatTab.waitForFunction((name) => !document.querySelector('#navigator').innerText.includes(name) &&
                                          document.querySelector('#nav_4').innerText.includes('公共信息'),
                                keptGroup);

  step = 'row 4: pages of the groups say what happened on their status page';
  for (const [url, words] of [[`/project/${gone}`, groupGone], [`/forum/group/${gone}/list`, groupGone],
                              [`/message/history/${gone}`, groupGone],
                              [`/project/${kept}/browse_tm?src=1&tar=2&type=0`, memberGone],
                              [`/forum/group/${kept}/list`, memberGone]]) {
    await openInFrame(chatTab, url);
    assert.equal(await chatTab.frameLocator('#content').locator('#reason').innerText(), words, url);
  }
  await shot(chatTab, 'status-page');
  // The sidebar at the next page lists neither group.
  const sidebar = await chatTab.locator('#navigator').innerText();
  assert.ok(!sidebar.includes(removedGroup) && !sidebar.includes(keptGroup), sidebar);

  step = 'row 4: scripts and programs keep the bare status line, the words in a header';
  for (const [url, body, words] of [
    [`/get_new_message?group=${gone}&last_message=0&last_state=0`, undefined, groupGone],
    ['/send_message', `group=${gone}&content=${enc('<p>还在吗</p>')}`, groupGone],
    ['/new_topic', `title=t&groupid=${kept}&tag=&content=${enc('<p>x</p>')}`, memberGone],
    [`/get_tag_list?groupid=${kept}`, undefined, memberGone],
    [`/getgroupinfo?name=${enc(removedGroup)}`, undefined, groupGone],
    [`/project/${kept}/tm_list`, undefined, memberGone],
  ]) {
    assert.equal(await refusal(member, url, body), words, url);
  }
  // Somebody who never was a member learns nothing of the group.
  const outsider = (await call(admin, `/add_user?username=wu_di&password=${password}`)).substring(1);
  assert.match(outsider, /^\d+$/);
  assert.equal(await refusal(await login('wu_di', password), `/get_message?group=${gone}&page=1`), null);

  step = 'row 5: an address pasted into the tab that shows the portal opens its page';
  await markFrame(chatTab);
  await chatTab.goto(`${lan}/#/forum/public/list?page=1`);
  await frameShowsNew(chatTab, '/forum/public/list?page=1');
  await chatTab.frameLocator('#content').locator('#topics').waitFor();
  assert.equal(await chatTab.evaluate(() => location.pathname + location.hash), '/#/forum/public/list?page=1');
  await shot(chatTab, 'address-pasted');
  // Back returns to the page before it.
  await markFrame(chatTab);
  await chatTab.goBack();
  await frameShowsNew(chatTab, `/forum/group/${kept}/list`);

  step = 'row 5: opened logged out, the login keeps the page the address names';
  const visitorTab = visitorBrowser.context.pages()[0] || await visitorBrowser.context.newPage();
  visitorBrowser.watch(visitorTab);
  await visitorTab.goto(`${lan}/#/mail/inbox/list`);
  await visitorTab.frameLocator('#content').locator('body.status_page').waitFor();
  await visitorTab.locator('#user_panel a#login').click();
  await markFrame(visitorTab);
  await fill(visitorTab, {username: 'wu_di', password});
  await form(visitorTab).locator('[name="password"]').press('Enter');
  await visitorTab.locator('#user_panel a#logout').waitFor();
  await frameShowsNew(visitorTab, '/mail/inbox/list');
  await visitorTab.frameLocator('#content').locator('body:not(.status_page)').waitFor();
  assert.equal(await visitorTab.evaluate(() => location.pathname + location.hash), '/#/mail/inbox/list');
  await shot(visitorTab, 'login-kept-page');

  step = 'no page failed and no dialog of the browser opened';
  for (const watched of [adminBrowser, memberBrowser, visitorBrowser]) {
    assert.deepEqual(watched.failures, []);
    assert.deepEqual(watched.dialogs, []);
  }
  console.log('removed group browser test: passed');
} catch (error) {
  console.error(`removed group browser test failed at "${step}":`, error,
                adminBrowser.failures, memberBrowser.failures, visitorBrowser.failures);
  process.exitCode = 1;
} finally {
  for (const watched of [adminBrowser, memberBrowser, visitorBrowser]) await watched.close();
}
