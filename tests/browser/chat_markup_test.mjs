// Odd chat messages in a real browser: markup that the server's check for
// posted HTML lets through but that the browser cannot insert as it stands
// (a table row followed by text after "</table>", among others) must not
// stop the reader's chat. After each odd message a plain one is sent; the
// reader's open chat page must show every plain one, and so must a fresh
// load of the chat page and of its history page.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots).

import {chromium} from 'playwright-core';
import assert from 'node:assert/strict';
import path from 'node:path';
import {chromiumOptions, login} from './browser_common.mjs';

const base = process.env.VORN_URL;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;

// Markup the check may accept although no browser can put it where it
// stands; the plain message after each one proves the chat went on.
const oddMessages = [
  '<tr></table>x',
  '<tr><td>a</td></tr></table>after the table',
  '<td>lone cell</td>',
  '<th>lone heading</th></table>y',
  '<tbody></table>z',
  '<caption>c</caption></table>w',
  '<col></table>v',
  '<option>o</option>',
  '<li>item</li></ul></div></div>',
  '<table><tr><td>unclosed',
  '</div></div></div>',
];

async function call(session, url) {
  return (await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, 'X-Requested-With': 'XMLHttpRequest'}})).text();
}
async function say(session, group, html) {
  const reply = await fetch(base + '/send_message', {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded', Cookie: `SESSIONID=${session}`,
              'X-Requested-With': 'XMLHttpRequest'},
    body: `group=${group}&content=${encodeURIComponent(html)}`,
  });
  return {status: reply.status, text: await reply.text()};
}

const browser = await chromium.launch(chromiumOptions);
const failures = [];
let step = 'set-up';
try {
  const admin = await login('admin', adminPassword);
  for (const name of ['writer', '读者']) {
    assert.match(await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=first-Pass1`), /^>\d+$/);
  }
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent('聊天组')}`)).substring(1);
  for (const name of ['writer', '读者']) {
    assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent('聊天组')}&membername=` +
                                    `${encodeURIComponent(name)}&membertype=1`), '>OK');
  }
  const writer = await login('writer', 'first-Pass1');

  const context = await browser.newContext({viewport: {width: 1100, height: 700}});
  context.setDefaultTimeout(15000);
  await context.addCookies([{name: 'SESSIONID', value: await login('读者', 'first-Pass1'), url: base}]);
  const page = await context.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error}`));
  page.on('console', (message) => {
    if (message.type() === 'error') failures.push(`console: ${message.text()}`);
  });
  page.on('dialog', (dialog) => {
    failures.push(`dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  const messages = page.locator('#messages');

  step = 'the reader opens the chat';
  await page.goto(`${base}/message/${gid}`);
  assert.match((await say(writer, gid, '<p>first</p>')).text, /^>/);
  await messages.locator('.chat_message', {hasText: 'first'}).waitFor();

  step = 'odd messages, each followed by a plain one';
  const accepted = [];
  for (const [i, odd] of oddMessages.entries()) {
    step = `odd message ${JSON.stringify(odd)}`;
    const answer = await say(writer, gid, odd);
    if (answer.text.startsWith('>')) accepted.push(odd);
    assert.match((await say(writer, gid, `<p>plain ${i}</p>`)).text, /^>/);
    await messages.locator('.chat_message .what', {hasText: `plain ${i}`}).waitFor();
  }
  // The first one is the case that stopped every reader's chat.
  assert.ok(accepted.includes(oddMessages[0]), 'the check no longer takes the first case: pick another');
  await page.screenshot({path: path.join(output, 'chat_markup_live.png'), fullPage: true});

  step = 'a fresh load shows the newest five, odd ones among them, and goes on';
  await page.reload();
  for (const i of [oddMessages.length - 2, oddMessages.length - 1]) {
    await messages.locator('.chat_message .what', {hasText: `plain ${i}`}).waitFor();
  }
  assert.match((await say(writer, gid, '<p>after the reload</p>')).text, /^>/);
  await messages.locator('.chat_message', {hasText: 'after the reload'}).waitFor();

  step = 'the history page shows them all';
  await page.goto(`${base}/message/history/${gid}`);
  await page.locator('#messages .chat_message', {hasText: 'after the reload'}).waitFor();
  // Its first page holds the newest 20 messages: all but the oldest few.
  for (let i = 2; i < oddMessages.length; ++i) {
    await page.locator('#messages .chat_message .what', {hasText: `plain ${i}`}).waitFor();
  }
  await page.screenshot({path: path.join(output, 'chat_markup_history.png'), fullPage: true});

  step = 'no script failed';
  assert.deepEqual(failures, []);
  await context.close();
  console.log(`chat markup browser test: passed (${accepted.length} of ${oddMessages.length} odd messages accepted)`);
} catch (error) {
  console.error(`chat markup browser test failed at "${step}":`, error, failures);
  process.exitCode = 1;
} finally {
  await browser.close();
}
