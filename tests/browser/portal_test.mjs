// The portal in a real browser: Debian's Chromium, headless, driven by
// playwright-core against a running vornserver (run-browser-tests.sh starts
// it). The administrator logs in, creates a user and a project group, makes
// the user the group's leader, sets tag lists and logs out; the user logs
// in and finds the group's project link. Texts that hold markup or script
// end tags (a note, group names, tag texts) must show as text and never run:
// any dialog the page opens by itself fails the test.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import path from 'node:path';

import {openWatchedContext, pageSettled} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;

const xss = {
  note: "<img src=x onerror=alert('note')>",
  group: '<img src=x onerror=alert("group")>',
  groupScript: '</script><script>alert("script")</script>',
  tag: '</script><svg onload=alert("tag")>',
  ownTag: '<img src=x onerror=alert(5)>&amp;',
};
const user = '译员甲';
const project = '项目一';

const {context, dialogs, failures, watch, close} = await openWatchedContext({width: 1280, height: 800});

let step = '';
try {
  const page = context.pages()[0] || await context.newPage();
  watch(page);
  const frame = page.frameLocator('#content');

  // A visible form dialog of the shell or of the page in the frame.
  async function submitForm(scope, values) {
    const form = scope.locator('.ui-dialog:visible .vorn-form');
    for (const [name, value] of Object.entries(values)) {
      const field = form.locator(`[name="${name}"]`);
      if ((await field.evaluate((e) => e.tagName)) === 'SELECT') await field.selectOption(value);
      else await field.fill(value);
    }
    await scope.locator('.ui-dialog:visible button', {hasText: '确定'}).click();
    await form.waitFor({state: 'detached'});
  }
  async function login(name, password) {
    await page.locator('#user_panel a#login').click();
    await submitForm(page, {username: name, password});
    await page.locator('#user_panel a#logout').waitFor();
  }

  step = 'administrator logs in';
  await page.goto(base + '/');
  await login('admin', adminPassword);
  assert.match(await page.locator('#user_panel').innerText(), /^admin\s*\[退出\]/);
  // The cookie the login script set.
  const cookie = (await context.cookies(base)).find((c) => c.name === 'SESSIONID');
  assert.ok(cookie, 'no SESSIONID cookie');
  assert.equal(cookie.path, '/');
  assert.equal(cookie.sameSite, 'Strict');

  step = 'user list and a new user';
  await page.locator('#nav_1 a', {hasText: '用户管理'}).click();
  await frame.locator('#users tbody tr', {hasText: 'admin'}).waitFor();
  await frame.locator('#add_user').click();
  await submitForm(frame, {username: user, password: 'first-Pass1', again: 'first-Pass1', note: xss.note});
  const made = frame.locator('.ui-dialog:visible', {hasText: `帐户 ${user} 已建立。`});
  await made.locator('button', {hasText: '确定'}).click();
  await made.waitFor({state: 'detached'});
  const row = frame.locator('#users tbody tr', {hasText: user});
  await row.waitFor();
  assert.equal(await row.locator('td').nth(6).innerText(), xss.note, 'the note is not shown as text');
  const userId = Number(await row.locator('td').first().innerText());

  step = 'a new user with a generated first password';
  const second = '译员乙';
  await frame.locator('#add_user').click();
  await submitForm(frame, {username: second});
  const shown = frame.locator('.ui-dialog:visible p', {hasText: '初始密码'});
  await shown.waitFor();
  const generated = (await shown.innerText()).match(/初始密码是：(\S+?)（/)[1];
  assert.equal(generated.length, 12, 'the generated password is shown');
  await frame.locator('.ui-dialog:visible button', {hasText: '确定'}).click();
  await frame.locator('#users tbody tr', {hasText: second}).waitFor();
  // From outside the browser: a login in the page would set its cookie,
  // and the administrator's session with it.
  const entered = (await fetch(base + '/login', {method: 'POST', headers: {'X-Requested-With': 'XMLHttpRequest'},
                                                 body: new URLSearchParams({username: second, password: generated})}))
    .status;
  assert.equal(entered, 200, 'the shown password does not open the account');
  await page.screenshot({path: path.join(output, 'user_list.png')});

  step = 'project group, leader, group tags';
  await page.locator('#nav_1 a', {hasText: '群组管理'}).click();
  await frame.locator('#add_group').waitFor();
  for (const name of [project, xss.group, xss.groupScript]) {
    await frame.locator('#add_group').click();
    await submitForm(frame, {groupname: name, note: name === project ? '示例项目' : xss.note});
    await frame.locator('#groups li', {hasText: name}).waitFor();
  }
  for (const [group, role] of [[project, '2'], [xss.group, '1']]) {
    await frame.locator('#groups li', {hasText: group}).click();
    await frame.locator('#add_member').click();
    await submitForm(frame, {membername: user, membertype: role});
    await frame.locator('#members tbody tr', {hasText: user}).waitFor();
  }
  await frame.locator('#groups li', {hasText: project}).click();
  await frame.locator('#members tbody tr', {hasText: '组长'}).waitFor();
  await frame.locator('#group_tags').click();
  await submitForm(frame, {tags: `术语\n${xss.tag}`});
  await frame.locator('#group_note', {hasText: '示例项目'}).waitFor();
  await page.screenshot({path: path.join(output, 'group_page.png')});
  const groupTags = await page.evaluate(async (name) => {
    const reply = await fetch('/get_tag_list?encode=text&groupname=' + encodeURIComponent(name));
    return reply.json();
  }, project);
  assert.deepEqual(groupTags.map((t) => t.name), ['术语', xss.tag]);

  step = 'own tag list';
  await page.locator('#nav_3 a#article_tags').click();
  await submitForm(page, {tags: `分类一\n${xss.ownTag}`});
  await page.locator('#nav_3 a', {hasText: xss.ownTag}).waitFor();

  step = 'a cross-site request is refused';
  const other = await context.newPage();
  await other.goto(base.replace('127.0.0.1', 'localhost') + '/help.htm');
  await other.evaluate(async (url) => {
    await fetch(url, {mode: 'no-cors', credentials: 'include'}).catch(() => {});
  }, `${base}/remove_user?userid=${userId}`);
  await other.close();
  await page.locator('#nav_1 a', {hasText: '用户管理'}).click();
  await frame.locator('#users tbody tr', {hasText: user}).waitFor();

  step = 'logout';
  // A menu asked for just before the logout is answered after it (the
  // answer is held back): the logged-out shell must never show it.
  let releaseMenu;
  const menuHeld = new Promise((resolve) => { releaseMenu = resolve; });
  let menuAsked;
  const menuAskedBefore = new Promise((resolve) => { menuAsked = resolve; });
  await page.route(/\/navigator\?id=1&/, async (route) => {
    const answer = await route.fetch();
    menuAsked();
    await menuHeld;
    await route.fulfill({response: answer});
  }, {times: 1});
  // The shell's own requests, counted by jQuery until their answers are handled.
  const shellRequests = (n) => page.waitForFunction((count) => jQuery.active === count, n);
  await page.evaluate(() => window.vornShell.noticeUser('admin'));
  await menuAskedBefore;
  await shellRequests(1);
  await page.locator('#user_panel a#logout').click();
  await page.locator('#user_panel a#login').waitFor();
  assert.equal(await page.locator('#nav_1').innerHTML(), '');
  await page.evaluate(() => {
    const menu = document.querySelector('#nav_1');
    new MutationObserver(() => { if (menu.innerHTML !== '') window.vornMenuAfterLogout = menu.innerHTML; })
      .observe(menu, {childList: true, subtree: true});
  });
  releaseMenu();
  await shellRequests(0);
  assert.equal(await page.evaluate(() => window.vornMenuAfterLogout), undefined, 'a menu of before the logout');
  assert.equal(await page.locator('#nav_1').innerHTML(), '');

  step = 'the leader logs in and finds his project';
  await login(user, 'first-Pass1');
  const projectLink = page.locator('#nav_2 a', {hasText: project});
  await projectLink.waitFor();
  assert.match(await projectLink.getAttribute('href'), /^\/project\/\d+$/);
  assert.equal(await page.locator('#nav_2 a').nth(1).innerText(), xss.group);
  await page.locator('#nav_1 a', {hasText: '群组管理'}).waitFor();
  await page.screenshot({path: path.join(output, 'leader_navigation.png')});

  step = 'no script ran';
  await pageSettled(page);
  assert.deepEqual(dialogs, [], 'a text ran as script');
  assert.deepEqual(failures, [], 'a page script failed');
  console.log('portal browser test: passed');
} catch (error) {
  console.error(`portal browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  await close();
}
