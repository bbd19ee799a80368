// Documents and comments in a real browser: Debian's Chromium, headless,
// driven by playwright-core against a running vornserver
// (run-browser-tests.sh starts it). The administrator writes a document
// with bold text, a list, a link and an uploaded picture, publishes it and
// finds it on the start page; another user comments on it, pages through
// the comments and tries script through the editor's source view, which
// the server refuses; the administrator locks the document and removes it.
// Any dialog a page opens by itself (alert, confirm, prompt) fails the test.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import assert from 'node:assert/strict';
import path from 'node:path';

import {openWatchedContext, pageSettled} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const reader = '读者乙';
const title = '术语表 <b>草稿</b>';

// Script through the editor's source view: each is refused by the server
// and runs nowhere, neither in the editing frame nor in a page.
const sourceAttempts = [
  '<img src=x onerror=alert("img")>',
  '<script>alert("script")</script>',
  '<a href="javascript:alert(1)">x</a>',
  '<p style="background:url(javascript:alert(1))">x</p>',
  '<iframe src="javascript:alert(1)"></iframe>',
  '<svg onload=alert("svg")></svg>',
  '<a href="jav&#x09;ascript:alert(1)">x</a>',
  '<div onmouseover=alert(1)>hover</div>',
];

const {context, dialogs, failures, watch, close} = await openWatchedContext({width: 1280, height: 900});

let step = '';
try {
  const page = context.pages()[0] || await context.newPage();
  watch(page);
  const shot = (name) => page.screenshot({path: path.join(output, name), fullPage: true});
  const editorBody = () => page.frameLocator('.cleditorFrame').first().locator('body');
  const control = (name) => page.locator(`.cleditorButton[data-control="${name}"]`).first();

  async function login(name, password) {
    await page.goto(base + '/');
    const answer = await page.evaluate(async ([n, p]) => {
      const reply = await fetch('/login', {method: 'POST', body: new URLSearchParams({username: n, password: p}),
                                           headers: {'X-Requested-With': 'XMLHttpRequest'}});
      return reply.ok ? reply.text() : '';
    }, [name, password]);
    assert.ok(answer, `login of ${name} failed`);
  }
  // A command of the logged-in user from inside the page (same origin).
  const command = (url) => page.evaluate(
      async (u) => (await fetch(u, {headers: {'X-Requested-With': 'XMLHttpRequest'}})).text(), url);
  // A message dialog of the page with this text, closed again.
  async function expectMessage(text) {
    const box = page.locator('.ui-dialog:visible', {hasText: text});
    await box.waitFor();
    await box.locator('button', {hasText: '确定'}).click();
    await box.waitFor({state: 'detached'});
  }

  step = 'administrator and a reader';
  await login('admin', adminPassword);
  assert.match(await command('/add_user?username=' + encodeURIComponent(reader) + '&password=first-Pass1'), /^>\d+$/);

  step = 'write a document with bold text, a list, a link and an uploaded picture';
  await page.goto(base + '/articles/all/list');
  await page.locator('#article_title').fill(title);
  await page.locator('#article_tag').fill('术语');
  await editorBody().click();
  await page.keyboard.type('加粗的文字');
  await page.keyboard.press('Control+A');
  await control('bold').click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await control('bullets').click();
  await page.keyboard.type('第一项');
  await page.keyboard.press('Enter');
  await page.keyboard.type('第二项');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await control('link').click();
  await page.locator('.cleditorPopup input').fill('https://example.com/glossary');
  await page.locator('.cleditorPopup button', {hasText: '确定'}).click();
  const picture = await page.screenshot({clip: {x: 0, y: 0, width: 64, height: 48}});
  const chooser = page.waitForEvent('filechooser');
  await control('upload').click();
  await (await chooser).setFiles({name: 'picture.png', mimeType: 'image/png', buffer: picture});
  await editorBody().locator('img[src^="/upload/image/"]').waitFor();
  assert.equal(await editorBody().locator('b', {hasText: '加粗的文字'}).count(), 1);
  await shot('article_editor.png');
  await page.locator('#new_article').click();
  await page.waitForURL(/\/articles\/\d+$/);
  const articleUrl = page.url();
  const text = page.locator('.document .text');
  assert.equal(await text.locator('b', {hasText: '加粗的文字'}).count(), 1);
  assert.equal(await text.locator('ul li').count(), 2);
  assert.equal(await text.locator('a[href="https://example.com/glossary"]').count(), 1);
  const imageSrc = await text.locator('img').getAttribute('src');
  assert.match(imageSrc, /^\/upload\/image\/\d+$/);
  assert.ok(await text.locator('img').evaluate((img) => img.complete && img.naturalWidth === 64));
  assert.equal(await page.locator('.document .title').innerText(), title);

  step = 'publish and find it on the start page';
  await page.locator('.document .op a', {hasText: '[发布]'}).click();
  await page.locator('.document .op a', {hasText: '[隐藏]'}).waitFor();
  await shot('article_published.png');
  await page.goto(base + '/home?1');
  await page.locator('.recent li a', {hasText: title}).waitFor();
  assert.equal(await page.locator('.recent li a .tag').first().innerText(), '[术语]');
  await shot('start_page.png');

  step = 'another user comments';
  await login(reader, 'first-Pass1');
  await page.goto(articleUrl);
  assert.equal(await page.locator('.document .op').count(), 0);
  await editorBody().click();
  await page.keyboard.type('第一条评论');
  await page.locator('.button_panel button', {hasText: '发表'}).click();
  await page.locator('.reply .text', {hasText: '第一条评论'}).waitFor();
  const id = articleUrl.replace(/.*\//, '');
  for (let i = 2; i <= 12; ++i) {
    const answer = await page.evaluate(async ([doc, n]) => {
      const reply = await fetch('/new_comment', {method: 'POST', headers: {'X-Requested-With': 'XMLHttpRequest'},
        body: new URLSearchParams({id: doc, content: `<p>评论 ${n}</p>`})});
      return reply.text();
    }, [id, i]);
    assert.match(answer, /^>\d+$/);
  }

  step = 'page through the comments';
  await page.goto(articleUrl);
  assert.equal(await page.locator('.reply').count(), 10);
  await page.locator('#pageNav a.page_link[data-page="2"]', {hasText: /^2$/}).click();
  await page.locator('.reply .text', {hasText: '评论 11'}).waitFor();
  assert.equal(await page.locator('.reply').count(), 2);
  assert.equal(await page.locator('#pageNav a.current').innerText(), '2');
  await shot('comments_page_2.png');

  step = 'script through the source view is refused and never runs';
  for (const attempt of sourceAttempts) {
    await control('source').click();
    await page.locator('textarea.cleditorSource').first().fill(attempt);
    await control('source').click();  // back: the markup goes into the editing frame
    await page.locator('.button_panel button', {hasText: '发表'}).click();
    // The editor's frame may rewrite the markup first; whichever part of it
    // the check meets first is named in the refusal.
    await expectMessage(/文档中(不能|的链接|的图片|的样式|含有浏览器)/);
  }
  await shot('source_view_refused.png');
  await page.goto(articleUrl);
  assert.equal(await page.locator('.reply').count(), 10);

  step = 'the owner locks the document';
  await login('admin', adminPassword);
  await page.goto(articleUrl);
  await page.locator('.document .op a', {hasText: '[锁定]'}).click();
  await page.locator('.document .op a', {hasText: '[解锁]'}).waitFor();
  assert.equal(await page.locator('.cleditorMain').count(), 0, 'a locked document shows no comment form');
  await shot('article_locked.png');

  step = 'the owner removes the document';
  await page.goto(base + '/articles/all/list');
  const row = page.locator('.article_list tr', {hasText: '草稿'});
  await row.locator('a[title="删除文档"]').click();
  await page.locator('.ui-dialog:visible button', {hasText: '删除'}).click();
  await row.waitFor({state: 'detached'});
  await page.goto(articleUrl);
  await page.locator('.ui-state-error', {hasText: '文档不存在或者已经删除。'}).waitFor();
  // The upload stays the uploader's until his session ends (he may use it
  // again); with the document gone and the session ended, it goes.
  assert.equal(await command('/logout?x=1'), 'OK');
  assert.equal((await page.request.get(base + imageSrc)).status(), 400, 'the picture went with its document');

  step = 'no script ran';
  await pageSettled(page);
  assert.deepEqual(dialogs, [], 'a text ran as script');
  assert.deepEqual(failures, [], 'a page script failed');
  console.log('articles browser test: passed');
} catch (error) {
  console.error(`articles browser test failed at "${step}":`, error);
  try {
    await context.pages()[0].screenshot({path: path.join(output, 'articles_failure.png'), fullPage: true});
  } catch (e) { /* no page left */ }
  process.exitCode = 1;
} finally {
  await close();
}
