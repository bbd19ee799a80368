// The project pages in a real browser, against a running vornserver with
// the real tmworker behind it (run-browser-tests.sh starts the server and
// lays the worker into its folder). A project leader creates a memory and a
// term base from the project page; records are then stored through the
// gateway's store commands with plain HTTP and the leader's session, as a
// translation client stores them, some reviewed and some not; the leader
// finds them on the browse pages under both states and through the search
// field and pages through them. An administrator who is not a member of
// the group is told why he cannot enter. A group whose worker waits for an
// earlier one's lock shows the server's answer why, and its lists once the
// lock is free. No page may fail, log an error to the console, or show
// English in a dialog or a tooltip.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots),
// VORN_LOG_FOLDER (the program folder's log/, beside its database/).

import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import path from 'node:path';
import {openWatchedContext, login} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;

const leader = '王组长';
const translator = '赵译员';
const group = '图书<翻译>项目';

// Records stored into the memory: 45 unreviewed sentences of the leader,
// the odd ones about apples (23 of them), one of the translator, and 3
// reviewed ones.
const kUnreviewed = 46;
const kApples = 23;
const kReviewed = 3;
// Unreviewed terms 苹果1 to 苹果24 beside 香蕉 and 葡萄.
const kAppleTerms = 24;

async function call(session, url) {
  const reply = await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}});
  assert.equal(reply.status, 200, url);
  return reply.text();
}
const query = (params) => new URLSearchParams(params).toString();

// What the server answers (503) for a group whose worker still waits for an
// earlier one.
const kGroupBusy = '群组正忙：之前的项目进程仍占用这个群组（可能正在保存），请稍后再试。';

// Until flock(1) started by the test holds `lockPath`: a try of our own
// without waiting fails.
async function waitForLockHeld(lockPath) {
  for (let i = 0; i < 3000; ++i) {
    if (spawnSync('flock', ['-n', lockPath, 'true']).status === 1) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`${lockPath} was not locked`);
}

const failures = [];
const contexts = [];
let step = 'set-up';

// A browser context logged in as `name`; console errors count as failures.
async function userPage(name, session) {
  const watched = await openWatchedContext({width: 1100, height: 760});
  contexts.push(watched);
  await watched.context.addCookies([{name: 'SESSIONID', value: session, url: base}]);
  const page = watched.context.pages()[0] || await watched.context.newPage();
  watched.watch(page);
  page.on('console', (entry) => {
    if (entry.type() === 'error') failures.push(`${name}: console: ${entry.text()} (${entry.location().url})`);
  });
  return {page, watched};
}

const shot = (page, name) => page.screenshot({path: path.join(output, name), fullPage: true});

// English in what the page shows in passing: open dialogs and tooltips.
async function checkNoEnglish(page, where) {
  const found = await page.evaluate(() => {
    const texts = [];
    for (const box of document.querySelectorAll('.ui-dialog')) {
      if (box.offsetParent !== null || getComputedStyle(box).display !== 'none') texts.push(box.innerText);
    }
    for (const element of document.querySelectorAll('[title]')) texts.push(element.getAttribute('title'));
    return texts.filter((text) => /[A-Za-z]/.test(text));
  });
  if (found.length) failures.push(`${where}: English text: ${JSON.stringify(found)}`);
}

try {
  const admin = await login('admin', adminPassword);
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(group)}`)).substring(1);
  for (const [name, role] of [[leader, 2], [translator, 1]]) {
    assert.match(await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=first-Pass1`), /^>\d+$/);
    assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(group)}&membername=` +
                                    `${encodeURIComponent(name)}&membertype=${role}`), '>OK');
  }
  const session = await login(leader, 'first-Pass1');
  const {page} = await userPage(leader, session);
  const dialog = page.locator('.ui-dialog:visible');

  step = 'the project page of an empty project';
  await page.goto(`${base}/project/${gid}`);
  assert.equal(await page.locator('h2').innerText(), `项目 - ${group}`);
  await page.locator('#tm_list tbody tr.empty', {hasText: '还没有记忆库。'}).waitFor();
  await page.locator('#mt_list tbody tr.empty', {hasText: '还没有术语库。'}).waitFor();
  assert.match(await page.locator('#client_note').innerText(), new RegExp(`门户的帐户.*${base}/`));
  await checkNoEnglish(page, 'project page');
  await shot(page, 'project_empty.png');

  step = 'the leader creates an English to Chinese memory';
  await page.locator('#new_tm').click();
  await dialog.locator('select[name="src"]').selectOption({label: '英语'});
  assert.equal(await dialog.locator('select[name="tar"] option:checked').innerText(), '中文');
  await checkNoEnglish(page, 'new memory dialog');
  await shot(page, 'project_new_memory.png');
  await dialog.locator('button', {hasText: '建立'}).click();
  await dialog.waitFor({state: 'detached'});
  const memoryRow = page.locator('#tm_list tbody tr', {hasText: '英语 → 中文'});
  await memoryRow.waitFor();

  step = 'a second memory of the same pair is refused in words';
  await page.locator('#new_tm').click();
  await dialog.locator('button', {hasText: '建立'}).click();
  const exists = page.locator('.ui-dialog:visible', {hasText: '英语 → 中文 的记忆库已经存在。'});
  await exists.waitFor();
  await checkNoEnglish(page, 'memory exists message');
  await exists.locator('button', {hasText: '确定'}).click();
  await page.locator('.ui-dialog:visible button', {hasText: '取消'}).click();
  await dialog.waitFor({state: 'detached'});

  step = 'the leader creates a Chinese to English term base';
  await page.locator('#new_mt').click();
  await dialog.locator('select[name="src"]').selectOption({label: '英语'});
  await dialog.locator('select[name="tar"]').selectOption({label: '日语'});
  await dialog.locator('button', {hasText: '建立'}).click();
  const wrongPair = page.locator('.ui-dialog:visible', {hasText: '其中一种是中文'});
  await wrongPair.waitFor();
  await wrongPair.locator('button', {hasText: '确定'}).click();
  await dialog.locator('select[name="src"]').selectOption({label: '中文'});
  await dialog.locator('select[name="tar"]').selectOption({label: '英语'});
  await checkNoEnglish(page, 'new term base dialog');
  await dialog.locator('button', {hasText: '建立'}).click();
  await dialog.waitFor({state: 'detached'});
  await page.locator('#mt_list tbody tr', {hasText: '中文 → 英语'}).waitFor();

  step = 'a translation client stores records with the leader\'s session';
  const storedAs = async (who, command, params) => assert.match(await call(who, `/project/${gid}/${command}?` +
                                                                              query(params)), /^>\d+$/);
  const stored = (command, params) => storedAs(session, command, params);
  for (let i = 1; i < kUnreviewed; ++i) {
    const fruit = i % 2 ? 'apples' : 'pears';
    await stored('store_tm', {sl: 1, tl: 2, src: `Sentence ${i} is about ${fruit}`, tar: `第${i}句`, type: 0});
  }
  for (let i = 1; i <= kReviewed; ++i) {
    await stored('store_tm', {sl: 1, tl: 2, src: `Reviewed line ${i}`, tar: `已审校的第${i}句`, note: '<b>注</b>', type: 1});
  }
  for (const [term, translation, type] of [['苹果', 'apple', 1], ['梨', 'pear', 1], ['香蕉', 'banana', 0],
                                           ['葡萄', 'grape', 0]]) {
    await stored('store_mt', {sl: 2, tl: 1, src: term, tar: translation, type});
  }
  for (let i = 1; i <= kAppleTerms; ++i) await stored('store_mt', {sl: 2, tl: 1, src: `苹果${i}`, tar: `apple ${i}`});

  await storedAs(await login(translator, 'first-Pass1'), 'store_tm',
                 {sl: 1, tl: 2, src: 'A translator\'s own sentence', tar: '译员自己的句子'});

  step = 'the project page counts them';
  await page.reload();
  await memoryRow.locator('a.reviewed', {hasText: `${kReviewed} 条`}).waitFor();
  await memoryRow.locator('a.unreviewed', {hasText: `${kUnreviewed} 条`}).waitFor();
  const termRow = page.locator('#mt_list tbody tr', {hasText: '中文 → 英语'});
  await termRow.locator('a.reviewed', {hasText: '2 条'}).waitFor();
  await termRow.locator('a.unreviewed', {hasText: `${kAppleTerms + 2} 条`}).waitFor();
  await checkNoEnglish(page, 'project page with lists');
  await shot(page, 'project_lists.png');

  const records = page.locator('#records tbody tr:not(.empty)');
  const position = page.locator('#position');

  step = 'the reviewed memory records';
  await memoryRow.locator('a.reviewed').click();
  await page.waitForURL(/browse_tm\?.*type=1/);
  await position.filter({hasText: `共${kReviewed}条`}).waitFor();
  assert.equal(await records.count(), kReviewed);
  assert.equal(await page.locator('#states a.current').innerText(), '已审校');
  // A note typed with markup shows as the text it is.
  assert.equal(await records.first().locator('td').nth(4).innerText(), '<b>注</b>');
  assert.equal(await records.first().locator('td').nth(1).innerText(), leader);
  assert.ok(await page.locator('#next').isDisabled());
  // One page: no page buttons at all.
  for (const button of ['#first', '#prev', '#next', '#last']) {
    assert.equal(await page.locator(button).isVisible(), false, `${button} on a one-page list`);
  }
  await checkNoEnglish(page, 'reviewed memory records');
  await shot(page, 'browse_tm_reviewed.png');

  step = 'the unreviewed memory records, page by page';
  await page.locator('#states a', {hasText: '未审校'}).click();
  await page.waitForURL(/browse_tm\?.*type=0/);
  await position.filter({hasText: `第1页 / 共3页，共${kUnreviewed}条`}).waitFor();
  assert.equal(await records.count(), 20);
  assert.ok(await page.locator('#next').isVisible(), 'no page buttons on three pages');
  assert.equal(await records.first().locator('td').nth(2).innerText(), 'Sentence 1 is about apples');
  await shot(page, 'browse_tm_unreviewed_1.png');
  await page.locator('#next').click();
  await position.filter({hasText: '第2页 / 共3页'}).waitFor();
  assert.equal(await records.first().locator('td').nth(2).innerText(), 'Sentence 21 is about apples');
  await page.locator('#last').click();
  await position.filter({hasText: '第3页 / 共3页'}).waitFor();
  assert.equal(await records.count(), kUnreviewed - 40);
  assert.ok(await page.locator('#next').isDisabled());
  await shot(page, 'browse_tm_unreviewed_3.png');
  await page.locator('#first').click();
  await position.filter({hasText: '第1页 / 共3页'}).waitFor();

  step = 'the search field finds the memory records about apples';
  assert.equal(await page.locator('label[for="search"]').innerText(), '在原文中查找');
  assert.equal(await page.locator('#search_result').isVisible(), false);
  await page.locator('#search').fill('apples');
  await page.locator('#search_button').click();
  await position.filter({hasText: '第1页，后面还有更多记录'}).waitFor();
  assert.equal(await records.count(), 20);
  // The worker counts matches only to the end of the page: no number that
  // could be read as the total, and the way to the rest.
  assert.equal(await page.locator('#search_result').innerText(),
               '在原文中查找“apples”：本页是第 1–20 条，后面还有更多。查找只数到本页为止，' +
               '所以还不知道一共有多少条；请点“下一页”继续查看，到最后一页时显示总数。');
  for (const text of await records.locator('td:nth-child(3)').allInnerTexts()) assert.match(text, /apples$/);
  await shot(page, 'browse_tm_search_1.png');
  await page.locator('#next').click();
  await position.filter({hasText: `第2页 / 共2页，共${kApples}条`}).waitFor();
  assert.equal(await records.count(), kApples - 20);
  assert.equal(await page.locator('#search_result').innerText(), `在原文中查找“apples”：找到 ${kApples} 条记录。`);
  assert.deepEqual(await records.locator('td:nth-child(3)').allInnerTexts(),
                   ['Sentence 41 is about apples', 'Sentence 43 is about apples', 'Sentence 45 is about apples']);
  await shot(page, 'browse_tm_search_2.png');
  await page.locator('#search').fill('cherries');
  await page.locator('#search').press('Enter');
  await page.locator('#records tbody tr.empty', {hasText: '没有找到含有“cherries”的记录。'}).waitFor();
  assert.equal(await page.locator('#search_result').innerText(), '在原文中查找“cherries”：找到 0 条记录。');
  await page.locator('#clear_search').click();
  await position.filter({hasText: `共${kUnreviewed}条`}).waitFor();
  assert.equal(await page.locator('#search_result').isVisible(), false);
  await checkNoEnglish(page, 'memory search');

  step = 'the term base under both states and by search';
  await page.locator('#back').click();
  await page.waitForURL(new RegExp(`/project/${gid}$`));
  await termRow.locator('a.reviewed').click();
  await page.waitForURL(/browse_mt\?.*type=1/);
  await position.filter({hasText: '共2条'}).waitFor();
  assert.deepEqual((await records.locator('td:nth-child(3)').allInnerTexts()).sort(), ['梨', '苹果'].sort());
  await page.locator('#search').fill('苹果');
  await page.locator('#search_button').click();
  await position.filter({hasText: '共1条'}).waitFor();
  assert.deepEqual(await records.locator('td:nth-child(4)').allInnerTexts(), ['apple']);
  await shot(page, 'browse_mt_search.png');
  await page.locator('#states a', {hasText: '未审校'}).click();
  await page.waitForURL(/browse_mt\?.*type=0/);
  await position.filter({hasText: `第1页 / 共2页，共${kAppleTerms + 2}条`}).waitFor();
  await page.locator('#next').click();
  await position.filter({hasText: '第2页 / 共2页'}).waitFor();
  assert.equal(await records.count(), kAppleTerms + 2 - 20);
  await shot(page, 'browse_mt_unreviewed_2.png');
  // The term base answers a search with every match from the first one on;
  // the page still shows only its own part.
  await page.locator('#search').fill('苹果');
  await page.locator('#search_button').click();
  await position.filter({hasText: '第1页，后面还有更多记录'}).waitFor();
  const firstPage = await records.locator('td:nth-child(3)').allInnerTexts();
  await page.locator('#next').click();
  await position.filter({hasText: `第2页 / 共2页，共${kAppleTerms}条`}).waitFor();
  const secondPage = await records.locator('td:nth-child(3)').allInnerTexts();
  assert.equal(firstPage.length, 20);
  assert.equal(secondPage.length, kAppleTerms - 20);
  const found = new Set([...firstPage, ...secondPage]);
  assert.equal(found.size, kAppleTerms);
  for (const term of found) assert.match(term, /^苹果\d+$/);
  await checkNoEnglish(page, 'term base records');
  await shot(page, 'browse_mt_search_2.png');

  step = 'a translator sees his own records and no forms';
  const {page: own} = await userPage(translator, await login(translator, 'first-Pass1'));
  await own.goto(`${base}/project/${gid}`);
  const ownMemory = own.locator('#tm_list tbody tr', {hasText: '英语 → 中文'});
  await ownMemory.locator('a.unreviewed', {hasText: '1 条'}).waitFor();
  await ownMemory.locator('a.reviewed', {hasText: '0 条'}).waitFor();
  await own.locator('#mt_list tbody tr', {hasText: '中文 → 英语'}).locator('a.unreviewed', {hasText: '0 条'}).waitFor();
  assert.equal(await own.locator('#new_tm, #new_mt').count(), 0);
  assert.ok(await own.locator('#leader_hint').isVisible());
  await shot(own, 'project_translator.png');
  await ownMemory.locator('a.unreviewed').click();
  await own.locator('#position', {hasText: '共1条'}).waitFor();
  assert.ok(await own.locator('#own_only').isVisible());
  assert.deepEqual(await own.locator('#records tbody td:nth-child(3)').allInnerTexts(), ['A translator\'s own sentence']);
  await checkNoEnglish(own, 'translator\'s records');
  await shot(own, 'browse_tm_translator.png');

  step = 'the record columns follow their content at 1280 and 1920';
  // Each page as a team sees it on the two common screens, for a look.
  const shotBoth = async (view, name) => {
    for (const size of [{width: 1280, height: 800}, {width: 1920, height: 1080}]) {
      await view.setViewportSize(size);
      await view.screenshot({path: path.join(output, `${name}_${size.width}.png`), fullPage: true});
    }
    await view.setViewportSize({width: 1100, height: 760});
  };
  // A sentence too long for one line, found by a word of its own.
  const long = 'The marmalade of the season is made from the bitter oranges that arrive in January, ' +
               'boiled slowly with their peel cut thin and sugar added only once the fruit is soft';
  await stored('store_tm', {sl: 1, tl: 2, src: long, tar: '果酱'});
  await page.setViewportSize({width: 1280, height: 800});
  // The search is typed while the page's first records are still on their
  // way; they are held back until the search has been answered, so that
  // the older answer comes last: it must not replace the search's.
  let releaseFirstPage;
  const firstPageHeld = new Promise((resolve) => { releaseFirstPage = resolve; });
  await page.route(/\/get_tm_records\?/, async (route) => {
    await firstPageHeld;
    await route.continue();
  }, {times: 1});
  await page.goto(`${base}/project/${gid}/browse_tm?src=1&tar=2&type=0`);
  await page.locator('#search').fill('marmalade');
  await page.locator('#search_button').click();
  await records.filter({hasText: 'marmalade'}).waitFor();
  releaseFirstPage();
  // jQuery counts the page's requests until their answers are handled.
  await page.waitForFunction(() => jQuery.active === 0);
  assert.equal(await position.innerText(), '第1页 / 共1页，共1条', 'the older answer replaced the search');
  assert.equal(await records.count(), 1);
  const [table, widths] = await page.locator('#records').evaluate((t) => [t.getBoundingClientRect().width,
      [...t.tHead.rows[0].cells].map((cell) => cell.getBoundingClientRect().width)]);
  // The empty 备注 keeps its heading's width and no more; the long source
  // takes the room that it needs.
  assert.ok(widths[4] < 60, `备注 is ${widths[4]} px wide`);
  assert.ok(widths[2] > table / 2, `原文 is ${widths[2]} of ${table} px`);
  await shotBoth(page, 'browse_tm_columns');
  await page.locator('#clear_search').click();
  await position.filter({hasText: `共${kUnreviewed + 1}条`}).waitFor();
  await shotBoth(page, 'browse_tm_records');
  await page.goto(`${base}/project/${gid}`);
  await memoryRow.waitFor();
  await shotBoth(page, 'project_leader');
  await own.goto(`${base}/project/${gid}`);
  await ownMemory.waitFor();
  await shotBoth(own, 'project_translator');

  step = 'an administrator who is not a member is told why';
  const adminView = await userPage('admin', admin);
  const expectedErrors = failures.length;
  const answer = await adminView.page.goto(`${base}/project/${gid}`);
  assert.equal(answer.status(), 400);
  const reason = await adminView.page.locator('#reason').innerText();
  assert.match(reason, /您是管理员，但不是群组“图书<翻译>项目”的成员/);
  assert.match(reason, /群组管理/);
  await checkNoEnglish(adminView.page, 'not a member');
  await shot(adminView.page, 'project_not_member.png');
  await shotBoth(adminView.page, 'project_not_member');
  // The browser reports the page's own refusal (status 400) on the console;
  // that one line is the answer the test asked for, not a fault.
  const refusal = failures.splice(expectedErrors).filter((line) => !/status of 400/.test(line));
  failures.push(...refusal);

  step = 'a group whose worker waits for an earlier one says so, then serves';
  // An earlier worker that still holds its group (saving, or hung on a bad
  // disk) is played by flock(1) holding the lock of a second group's
  // worker; the page's lists wait the gateway's bound and show its answer.
  const busyGroup = `${group}二`;
  const busyGid = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(busyGroup)}`)).substring(1);
  assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(busyGroup)}&membername=` +
                                  `${encodeURIComponent(leader)}&membertype=2`), '>OK');
  const lockPath = path.join(path.dirname(process.env.VORN_LOG_FOLDER), 'database', `GROUP${busyGid}.LCK`);
  // -o: the lock stays with flock itself, which ends when cat's input does.
  const holder = spawn('flock', ['-o', lockPath, 'cat'], {stdio: ['pipe', 'ignore', 'ignore']});
  const holderEnded = new Promise((resolve) => holder.once('exit', resolve));
  try {
    await waitForLockHeld(lockPath);
    const expectedBusy = failures.length;
    await page.goto(`${base}/project/${busyGid}`);
    await page.locator('#tm_list tbody tr.empty', {hasText: kGroupBusy}).waitFor({timeout: 60000});
    await page.locator('#mt_list tbody tr.empty', {hasText: kGroupBusy}).waitFor({timeout: 60000});
    await shot(page, 'project_group_busy.png');
    // The browser reports the two answers 503 on the console: they are the
    // answers the step asked for.
    failures.push(...failures.splice(expectedBusy).filter((line) => !/status of 503/.test(line)));
  } finally {
    holder.stdin.end();
  }
  await holderEnded;
  await page.goto(`${base}/project/${busyGid}`);
  await page.locator('#tm_list tbody tr.empty', {hasText: '还没有记忆库。'}).waitFor({timeout: 60000});

  step = 'no page failed and no dialog of the browser opened';
  for (const watched of contexts) {
    failures.push(...watched.failures, ...watched.dialogs.map((text) => `dialog: ${text}`));
  }
  assert.deepEqual(failures, []);
  console.log('project browser test: passed');
} catch (error) {
  console.error(`project browser test failed at "${step}":`, error, failures);
  process.exitCode = 1;
} finally {
  for (const watched of contexts) await watched.close();
}
