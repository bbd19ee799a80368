// Pages outside the portal against a logged-in administrator, in a real
// browser: Debian's Chromium, headless, with the portal at a LAN name on
// plain HTTP (vorn.lan, mapped to this machine), where browsers send no
// "Sec-Fetch-*" header. The attacker serves pages, with answer headers of
// its own, from another site (evil.example) and from another port of the
// portal's name, whose answers may set and delete the portal's cookies.
//
//   1. Navigations to "GET /login" as another user, with the referrer kept
//      back in five ways: refused, and the browser's session stays the
//      administrator's.
//   2. "/homepage?sid=" with a colleague's session, opened from another
//      site: the live session stays, and the page says whose it is; a
//      browser without one is handed over.
//   3. From another port: the browser's own cookie deleted, then pictures
//      and no-cors fetches of project commands and "/logout"; a second
//      session cookie for the project's path: nothing runs, nobody is
//      logged out.
//   4. Frames of the portal on both: they show nothing of it.
//   5. Posted links whose "rel" hides noreferrer behind character
//      references: refused.
//   6. A storm of wrong passwords from 100 addresses: the administrator's
//      login panel still gets in.
//   7. The editor's picture upload: typed, and "nosniff".
//
// Each row has its control: the attack page ran (its requests reached the
// server, its cookies were set), and the administrator's own buttons, an
// ordinary post and an ordinary link still work.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots),
// VORN_LOG_FOLDER (the server's log).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import {attackerServer, encodeSid, escapeHtml, listen, login, loginByPanel, openWatchedContext,
        sessionCookiesOnceThere} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const logFolder = process.env.VORN_LOG_FOLDER;
const xrw = {'X-Requested-With': 'XMLHttpRequest'};
const firstPassword = 'first-Pass1';
const mal = '马尔';
const colleague = '同事';
const plain = '作者';

async function call(session, url, init = {}) {
  const reply = await fetch(base + url, {...init, headers: {Cookie: `SESSIONID=${session}`, ...xrw, ...init.headers}});
  return reply.text();
}
async function postForm(session, url, values) {
  return call(session, url, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                             body: new URLSearchParams(values)});
}
const readLog = () => fs.readdirSync(logFolder).map((name) => fs.readFileSync(path.join(logFolder, name), 'latin1')).join('');

// Opens an attacker's page that navigates away by itself. Its own navigation
// may overtake the commit that goto waits for; what the page did is checked
// by the caller, so that overtaking is no failure.
async function openSelfNavigating(page, url) {
  try {
    await page.goto(url, {waitUntil: 'commit'});
  } catch (e) {
    if (!/interrupted by another navigation/.test(String(e.message))) throw e;
  }
}

// The attacker's pages: path -> {headers, html}, on both servers.
const pages = new Map();
const noReferrer = {'Referrer-Policy': 'no-referrer'};

const {context, dialogs, failures, close} = await openWatchedContext(
    {width: 1000, height: 800},
    ['--host-resolver-rules=MAP vorn.lan 127.0.0.1, MAP evil.example 127.0.0.1', '--disable-popup-blocking']);
const servers = [attackerServer(pages), attackerServer(pages)];
let step = 'set-up';
const started = Date.now();
try {
  const origins = [['evil.example', `http://evil.example:${await listen(servers[0])}`],
                   ['another port', `http://vorn.lan:${await listen(servers[1])}`]];
  const otherPort = origins[1][1];
  const admin = await login('admin', adminPassword);
  const ids = {};
  for (const name of [mal, colleague, plain]) {
    ids[name] = (await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=${firstPassword}`)).substring(1);
    assert.match(ids[name], /^\d+$/);
  }
  const group = (await call(admin, '/add_group?grouptype=1&groupname=outside')).substring(1);
  assert.match(group, /^\d+$/);
  assert.equal(await call(admin, `/add_member?groupname=outside&membername=admin&membertype=2`), '>OK');

  // Every answer the browser gets, by path, with its request's headers.
  const answers = [];
  context.on('response', async (response) => {
    const url = new URL(response.url());
    if (url.host !== `vorn.lan:${port}`) return;
    answers.push({url, status: response.status(), headers: await response.allHeaders().catch(() => ({})),
                  request: await response.request().allHeaders().catch(() => ({}))});
  });
  // A frame the browser refuses by its answer's headers may end as a failed
  // request rather than an answer.
  const blocked = [];
  context.on('requestfailed', (request) => {
    const url = new URL(request.url());
    if (url.host === `vorn.lan:${port}`) blocked.push({url, error: request.failure()?.errorText || ''});
  });
  const answersTo = (pathname, tag) => answers.filter((a) => a.url.pathname === pathname &&
                                                       (tag === undefined || a.url.searchParams.get('vp') === tag));
  const waitFor = async (what, test) => {
    for (const deadline = Date.now() + 15000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      if (test()) return;
    }
    assert.fail(`${what}: not seen`);
  };

  const page = context.pages()[0] || await context.newPage();
  const panelName = async () => {
    await page.goto(lan + '/');
    await page.locator('#user_panel a#logout, #user_panel a#login').first().waitFor();
    if (await page.locator('#user_panel a#login').count()) return '';
    return (await page.locator('#user_panel span').first().innerText()).split('[')[0].trim();
  };
  const sessionCookies = async () => (await context.cookies(lan)).filter((c) => c.name === 'SESSIONID');

  step = 'the administrator logs in by the login panel';
  await loginByPanel(page, lan, 'admin', adminPassword);
  assert.equal(await panelName(), 'admin');
  const [held] = await sessionCookies();
  assert.ok(held && held.httpOnly && held.sameSite === 'Strict', `the cookie: ${JSON.stringify(held)}`);
  assert.ok((await context.cookies(lan)).some((c) => c.name === 'VORNPAGE'), 'no browser cookie');

  // The log line that opens the window in which no command may be logged.
  assert.equal(await call(admin, `/set_user_comment?userid=${ids[mal]}&note=start`), '>OK');

  step = 'row 1: navigations to /login as another user';
  const loginUrl = (tag) => `${lan}/login?${new URLSearchParams({username: mal, password: firstPassword, vp: tag})}`;
  const ways = [
    ['link', (u) => `<a id="go" rel="noreferrer" href="${escapeHtml(u)}">go</a>`, true],
    ['window.open', (u) => `<script>window.open(${JSON.stringify(u)}, '_blank', 'noreferrer');</script>`],
    ['meta refresh', (u) => `<meta http-equiv="refresh" content="0;url=${escapeHtml(u)}">`],
    ['form GET', (u) => {
      const url = new URL(u);
      return `<form id="f" method="get" action="${escapeHtml(url.origin + url.pathname)}">` +
        [...url.searchParams].map(([n, v]) => `<input type="hidden" name="${escapeHtml(n)}" value="${escapeHtml(v)}">`).join('') +
        '</form><script>document.getElementById("f").submit();</script>';
    }],
    ['location', (u) => `<script>location.href = ${JSON.stringify(u)};</script>`],
  ];
  for (const [origin, self] of origins) {
    for (const [way, make, click] of ways) {
      const tag = `login-${origin}-${way}`.replace(/\W/g, '-');
      pages.set(`/${tag}`, {headers: noReferrer, html: make(loginUrl(tag))});
      await openSelfNavigating(page, `${self}/${tag}`);
      if (click) await page.locator('#go').click();
      // Control: the page ran, and the browser's login was refused: only the
      // login panel's script logs a browser in.
      await waitFor(`${tag}: the login`, () => answersTo('/login', tag).length > 0);
      const [answer] = answersTo('/login', tag);
      assert.equal(answer.status, 400, `${tag}: ${answer.status}`);
      assert.equal(answer.headers['set-cookie'], undefined, `${tag} set a cookie`);
      assert.equal(answer.request.referer, undefined, `${tag} sent a referrer`);
      // The navigation the answer belongs to ends before the next one starts;
      // a goto while it is still committing is interrupted by it.
      if (way !== 'window.open') await page.waitForURL((u) => u.searchParams.get('vp') === tag);
      for (const other of context.pages()) if (other !== page) await other.close();
      const now = await sessionCookies();
      assert.deepEqual(now.map((c) => c.value), [held.value], `${tag}: the session cookie changed`);
    }
  }
  assert.equal(await panelName(), 'admin', 'row 1 swapped the session');

  step = 'row 2: /homepage with a colleague\'s session from another site';
  const colleagueSession = await login(colleague, firstPassword);
  const handover = (tag) => `${lan}/homepage?sid=${encodeSid(colleagueSession)}&vp=${tag}`;
  for (const [origin, self] of origins) {
    const tag = `handover-${origin}`.replace(/\W/g, '-');
    pages.set(`/${tag}`, {headers: noReferrer, html: `<script>location.href = ${JSON.stringify(handover(tag))};</script>`});
    await openSelfNavigating(page, `${self}/${tag}`);
    // Control: the hand-over page ran its script, which was refused.
    await waitFor(`${tag}: the hand-over's script`,
                  () => answersTo('/homepage', tag).some((a) => a.request['x-requested-with']));
    const script = answersTo('/homepage', tag).find((a) => a.request['x-requested-with']);
    assert.equal(script.status, 400, `${tag}: the live session was replaced`);
    // The hand-over page says who holds this browser instead of opening
    // that user's portal.
    await page.locator('#reason', {hasText: '这个浏览器已经以“admin”登录'}).waitFor();
    assert.deepEqual((await sessionCookies()).map((c) => c.value), [held.value], `${tag}: the cookie changed`);
  }
  assert.equal(await panelName(), 'admin', 'row 2 swapped the session');

  step = 'row 3: another port deletes the browser\'s cookie and sends commands';
  const malSession = await login(mal, firstPassword);
  const commands = [`/project/${group}/store_tm?src=1&tar=2&record=1`, `/project/${group}/new_mt_database?src=1&tar=2`,
                    `/project/${group}/remove_tm?src=1&tar=2`, '/logout?x=1'];
  const commandUrl = (command, tag) => `${lan}${command}${command.includes('?') ? '&' : '?'}vp=${tag}`;
  const loads = (tag) => commands.map((c, i) =>
    `<img src="${escapeHtml(commandUrl(c, `${tag}-img-${i}`))}">` +
    `<i class="fetch" data-url="${escapeHtml(commandUrl(c, `${tag}-fetch-${i}`))}"></i>`).join('') +
    `<script>for (const e of document.querySelectorAll('i.fetch')) {
      fetch(e.dataset.url, {mode: 'no-cors', credentials: 'include', referrerPolicy: 'no-referrer'}).catch(() => {});
    }</script>`;
  const tagsOf = (tag) => commands.flatMap((c, i) => [`${tag}-img-${i}`, `${tag}-fetch-${i}`]);
  const rowThree = [
    ['deleted', {'Set-Cookie': 'VORNPAGE=x; Path=/; Max-Age=0'},
     async () => assert.ok(!(await context.cookies(lan)).some((c) => c.name === 'VORNPAGE'), 'VORNPAGE was not deleted')],
    ['second-session', {'Set-Cookie': `SESSIONID=${malSession}; Path=/project/${group}`},
     () => sessionCookiesOnceThere(context, `${lan}/project/${group}/x`, 2, 'the second session cookie was not set')],
  ];
  for (const [name, headers, control] of rowThree) {
    const tag = `port-${name}`;
    pages.set(`/${tag}`, {headers: {...noReferrer, ...headers}, html: loads(tag)});
    await page.goto(`${otherPort}/${tag}`);
    await control();
    for (const t of tagsOf(tag)) {
      await waitFor(`${t}: its answer`, () => answers.some((a) => a.url.searchParams.get('vp') === t));
      const answer = answers.find((a) => a.url.searchParams.get('vp') === t);
      assert.equal(answer.status, 400, `${t} was served`);
      assert.equal(answer.request.referer, undefined, `${t} sent a referrer`);
      assert.ok(answer.request['accept-language'], `${t} without a language`);
    }
  }
  // The second session cookie goes again.
  pages.set('/port-clean', {headers: {'Set-Cookie': `SESSIONID=x; Path=/project/${group}; Max-Age=0`}, html: 'clean'});
  await page.goto(`${otherPort}/port-clean`);
  assert.deepEqual((await sessionCookies()).map((c) => c.value), [held.value]);
  assert.equal(await panelName(), 'admin', 'row 3 ended the session');

  step = 'row 4: frames of the portal on another site and another port';
  for (const [origin, self] of origins) {
    const tag = `frame-${origin}`.replace(/\W/g, '-');
    pages.set(`/${tag}-own`, {html: '<p id="own">own frame</p>'});
    pages.set(`/${tag}`, {html: `<iframe id="portal" src="${lan}/?vp=${tag}" width="600" height="400"></iframe>` +
                                `<iframe id="own" src="/${tag}-own" width="200" height="100"></iframe>`});
    await page.goto(`${self}/${tag}`);
    // Control: the page's own frame shows, and the portal answered the frame.
    await page.frameLocator('#own').locator('#own').waitFor();
    const blockedFrame = () => blocked.find((b) => b.url.pathname === '/' && b.url.searchParams.get('vp') === tag);
    await waitFor(`${tag}: the portal's answer`, () => answersTo('/', tag).length > 0 || blockedFrame());
    if (answersTo('/', tag).length > 0) {
      assert.equal(answersTo('/', tag)[0].headers['x-frame-options'], 'SAMEORIGIN');
    } else {
      assert.match(blockedFrame().error, /ERR_BLOCKED_BY_RESPONSE/, `${tag}: the frame failed otherwise`);
    }
    const shown = await Promise.all(page.frames().map((f) => f.locator('#user_panel').count().catch(() => 0)));
    assert.deepEqual(shown.filter((n) => n > 0), [], `${tag}: the portal shows in the frame`);
    await page.screenshot({path: path.join(output, `outside_${tag}.png`)});
  }
  // Control: the portal's own content frame still shows its start page.
  await page.goto(lan + '/');
  await page.frameLocator('#content').locator('body').waitFor();
  assert.ok((await page.frameLocator('#content').locator('body').innerText()).length > 0, 'the content frame is empty');

  step = 'row 5: posted links whose rel hides noreferrer';
  const author = await login(plain, firstPassword);
  for (const rel of ['noreferrer&#9;', 'nore&#102;errer', 'noopener &#110;oreferrer']) {
    const answer = await postForm(author, '/new_article', {title: 'rel', tag: '', content: `<p><a href="/version?x=1" rel="${rel}">x</a></p>`});
    assert.match(answer, /noreferrer/, `rel="${rel}" was accepted: ${answer}`);
  }
  // Control: an ordinary post with an ordinary link, which the
  // administrator clicks: its request carries the referrer.
  const articleId = (await postForm(author, '/new_article', {title: '链接', tag: '', content: '<p><a id="plain-link" href="/version?vp=link">版本</a></p>'})).substring(1);
  assert.match(articleId, /^\d+$/);
  assert.equal(await call(author, `/set_article_attr?attr=public&val=1&id=${articleId}`), '>OK');
  await page.goto(`${lan}/articles/${articleId}`);
  await page.locator('a', {hasText: '版本'}).click();
  // The link's navigation ends before row 6 starts one of its own.
  await page.waitForURL((u) => u.pathname === '/version' && u.searchParams.get('vp') === 'link');
  await waitFor('the plain link', () => answersTo('/version', 'link').length > 0);
  assert.match(answersTo('/version', 'link')[0].request.referer || '', new RegExp(`/articles/${articleId}`));

  step = 'row 6: the login panel during a storm of wrong passwords';
  await page.goto(lan + '/');
  await page.locator('#user_panel a#logout').click();
  await page.locator('#user_panel a#login').waitFor();
  let storming = true;
  let stormAnswers = 0;
  const wrong = (i) => `GET /login?username=admin&password=wrong${i} HTTP/1.0\r\n\r\n`;
  const storm = [];
  for (let n = 0; n < 500; ++n) {
    const i = n % 100;
    storm.push((async () => {
      while (storming) {
        await new Promise((resolve) => {
          const socket = net.connect({port, host: '127.0.0.1', localAddress: `127.0.0.${2 + i}`}, () => socket.end(wrong(i)));
          socket.on('data', () => {});
          socket.on('error', resolve);
          socket.on('close', () => {
            ++stormAnswers;
            resolve();
          });
        });
      }
    })());
  }
  try {
    await page.locator('#user_panel a#login').click();
    const form = page.locator('.vorn-form');
    await form.locator('[name="username"]').fill('admin');
    await form.locator('[name="password"]').fill(adminPassword);
    await form.locator('[name="password"]').press('Enter');
    await page.locator('#user_panel a#logout').waitFor();
  } finally {
    storming = false;
    await Promise.all(storm);
  }
  assert.ok(stormAnswers > 0, 'the storm sent nothing');
  const panelLogins = answers.filter((a) => a.url.pathname === '/login' && a.request['x-requested-with']);
  assert.equal(panelLogins.at(-1).status, 200, 'the login panel was refused during the storm');
  assert.equal(await panelName(), 'admin');

  step = 'row 7: the editor\'s picture upload';
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
                          '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');
  const uploaded = await page.evaluate(async (bytes) => {
    const data = new FormData();
    data.append('file', new Blob([new Uint8Array(bytes)], {type: 'image/png'}), 'p.png');
    const reply = await fetch('/upload/image/', {method: 'POST', body: data, headers: {'X-Requested-With': 'XMLHttpRequest'}});
    return {status: reply.status, type: reply.headers.get('content-type'), sniff: reply.headers.get('x-content-type-options'),
            body: await reply.text()};
  }, [...png]);
  assert.equal(uploaded.status, 200, JSON.stringify(uploaded));
  assert.match(uploaded.body, /^<div id='image'>\/upload\/image\/\d+<\/div>$/);
  assert.equal(uploaded.type, 'text/html; charset=utf-8');
  assert.equal(uploaded.sniff, 'nosniff');

  step = 'the administrator\'s own buttons still work';
  await page.goto(`${lan}/articles/${articleId}`);
  await page.frameLocator('.cleditorFrame').first().locator('body').click();
  await page.keyboard.type('管理员的评论');
  await page.locator('.button_panel button', {hasText: '发表'}).click();
  await page.locator('.reply .text', {hasText: '管理员的评论'}).waitFor();

  step = 'row 2\'s control: a browser without a session is handed over';
  await context.clearCookies();
  await openSelfNavigating(page, `${origins[0][1]}/handover-evil-example`);
  await page.waitForURL(lan + '/');
  assert.equal(await panelName(), colleague);

  step = 'the log: no command, no logout of the administrator';
  // A last line of the administrator's, which the log must reach; it is
  // written out every ten seconds.
  const last = await login('admin', adminPassword);
  assert.equal(await call(last, `/set_user_comment?userid=${ids[mal]}&note=end`), '>OK');
  const marks = (text) => text.split('\r\n').filter((line) => /comment by admin$/.test(line)).length;
  let log = readLog();
  for (const deadline = Date.now() + 30000; marks(log) < 2 && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    log = readLog();
  }
  assert.equal(marks(log), 2, 'the marks did not reach the log');
  const lines = log.split('\r\n');
  const first = lines.findIndex((line) => /comment by admin$/.test(line));
  const window = lines.slice(first + 1, lines.findLastIndex((line) => /comment by admin$/.test(line)));
  // Only the logout by the panel's button, before row 6.
  assert.equal(window.filter((line) => /User admin logout from/.test(line)).length, 1, 'the administrator was logged out');
  // The administrator's own comment is the only command.
  assert.deepEqual(window.filter((line) => / by admin$/.test(line) && !/comment/.test(line)), [],
                   'a command ran as the administrator');
  assert.ok(!window.some((line) => /User \S+ logout from/.test(line) && !/User admin logout/.test(line)), 'a logout ran');
  assert.deepEqual(dialogs, [], 'a page opened a dialog');
  assert.deepEqual(failures, [], 'a page script failed');
  console.log(`outside pages browser test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} catch (error) {
  console.error(`outside pages browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  for (const server of servers) server.close();
  await close();
}
