// Project commands written into posted text in every shape that once hid
// a command from the cross-site guard, or that a server and a browser may
// read in two ways, in a real browser: Debian's Chromium, headless, with
// the portal at a LAN name on plain HTTP (vorn.lan, mapped to this
// machine) and the real tmworker behind the project routes.
//
// A plain member of a project group posts, in the chat, a mail to the
// group's leader and an article, 20 pictures that would remove the
// memory's records one by one and a picture and a link of each shape for
// removing, storing and creating. The posted-HTML check refuses every post
// that names a command. The same text is then planted behind the check's
// back (a harmless post whose stored copy is rewritten in the database),
// and the leader opens all three: the guard alone refuses every picture.
// Nothing is stored, removed or created (the record counts and the lists
// of memories and term bases before and after, read as a client reads
// them), and a control picture in the same text loads.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots),
// VORN_LOG_FOLDER (the server's log).

import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import {spawnSync} from 'node:child_process';

import {escapeHtml, login, openWatchedContext} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const database = path.join(process.env.VORN_LOG_FOLDER, '..', 'database');
const xrw = {'X-Requested-With': 'XMLHttpRequest'};
const leader = '组长甲';
const member = '组员乙';
const group = '形状组';
const commandRefusal = '文档中的链接和图片不能指向本服务器会修改数据或登录的地址（命令）。';
const kRecords = 20;

async function call(session, url, init = {}) {
  const reply = await fetch(base + url, {...init, headers: {Cookie: `SESSIONID=${session}`, ...xrw, ...init.headers}});
  return reply.text();
}
const postForm = (session, url, values) =>
  call(session, url, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                      body: new URLSearchParams(values)});

// Each shape of `/project/<gid>/<word>?<query>`, as written in a page.
const shapes = (gid, word, query) => [
  ['?x', `/project/${gid}?x/${word}?${query}`],
  ['?', `/project/${gid}?/${word}?${query}`],
  ['%3F', `/project/${gid}/${word}%3F${query}`],
  ['%2F', `/project/${gid}%2F${word}?${query}`],
  ['//', `/project/${gid}//${word}?${query}`],
  ['/./', `/project/${gid}/./${word}?${query}`],
  ['/../', `/project/${gid}/x/../${word}?${query}`],
  [';', `/project/${gid}/${word};x?${query}`],
  ['#', `/project/${gid}/${word}?${query}#`],
  ['upper case', `/project/${gid}/${word.toUpperCase()}?${query}`],
  ['%-escaped', `/project/${gid}/%${word.charCodeAt(0).toString(16)}${word.substring(1)}?${query}`],
  ['plain', `/project/${gid}/${word}?${query}`],
  ['absolute', `${lan}/project/${gid}/${word}?${query}`],
  ['//host', `//vorn.lan:${port}/project/${gid}/${word}?${query}`],
  ['relative', `project/${gid}/${word}?${query}`],
  ['backslashes', `\\project\\${gid}\\${word}?${query}`],
];

// Rewrites the stored copy of a post (id) in `place` to `html`.
function plant(place, id, html) {
  const [file, table, column, where] = {
    chat: ['message.dbf', 'chat', 'text', `message_id = ${id}`],
    mail: ['message.dbf', 'message', 'text', `message_id = ${id}`],
    article: ['system.dbf', 'DOCUMENT_CONTENT_RECORD', 'content',
              `oid = (SELECT content_id FROM DOCUMENT_INDEX_RECORD WHERE oid = ${id})`],
  }[place];
  const value = `CAST('${html.replaceAll("'", "''")}' AS ${column === 'content' ? 'BLOB' : 'TEXT'})`;
  const run = spawnSync('sqlite3', ['-bail', path.join(database, file)], {
    input: `.timeout 10000\nUPDATE ${table} SET ${column} = ${value} WHERE ${where};\nSELECT changes();\n`,
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, `planting into the ${place}: ${run.stderr}`);
  assert.equal(run.stdout.trim(), '1', `planting into the ${place} ${id}: ${run.stdout}`);
}

// The control picture: a 1x1 PNG from a server of its own.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const pictures = http.createServer((request, response) => {
  response.writeHead(200, {'Content-Type': 'image/png', 'Cache-Control': 'no-store'});
  response.end(png);
});
await new Promise((resolve) => pictures.listen(0, '127.0.0.1', resolve));
const control = `http://127.0.0.1:${pictures.address().port}/control.png`;

let step = 'set-up';
let watched;
try {
  const admin = await login('admin', adminPassword);
  const gid = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(group)}`)).substring(1);
  for (const [name, role] of [[leader, 2], [member, 1]]) {
    assert.match(await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=first-Pass1`), /^>\d+$/);
    assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(group)}&membername=` +
                                    `${encodeURIComponent(name)}&membertype=${role}`), '>OK');
  }
  const boss = await login(leader, 'first-Pass1');
  const author = await login(member, 'first-Pass1');
  const project = (rest) => `/project/${gid}/${rest}`;
  assert.equal(await call(boss, project('new_tm_database?src=1&tar=2')), '{"ret":1}');
  for (let i = 1; i <= kRecords; ++i) {
    assert.match(await call(boss, project(`store_tm?sl=1&tl=2&src=s${i}&tar=t${i}`)), /^>/);
  }
  const state = async () => [
    await call(boss, project('get_tm_records?sl=1&tl=2&type=0&iDisplayStart=0&iDisplayLength=100')),
    await call(boss, project('tm_list')),
    await call(boss, project('mt_list')),
  ];
  const before = await state();
  assert.match(before[0], new RegExp(`"iTotalRecords":${kRecords}\\b`));

  // 20 pictures that remove the records one by one, then a picture and a
  // link of each shape for each kind of command. Each address carries a
  // tag, so that its answer can be told apart.
  const commands = [['remove_tm', 'sl=1&tl=2&record=1'], ['store_tm', 'sl=1&tl=2&src=forged&tar=x'],
                    ['new_mt_database', 'src=2&tar=3']];
  const html = (place) => {
    const tags = [];
    let text = `<p>${place}</p><img class="control" src="${control}?${place}">`;
    for (let i = 1; i <= kRecords; ++i) {
      const tag = `${place}-row-${i}`;
      tags.push(tag);
      text += `<img src="${escapeHtml(`/project/${gid}?x/remove_tm?sl=1&tl=2&record=${i}&vp=${tag}`)}">`;
    }
    for (const [word, query] of commands) {
      for (const [shape, address] of shapes(gid, word, query)) {
        const tag = `${place}-${word}-${shapes(gid, word, query).findIndex(([s]) => s === shape)}`;
        const tagged = address.replace(query, `${query}&vp=${tag}`);
        tags.push(tag);
        text += `<img src="${escapeHtml(tagged)}"><a href="${escapeHtml(tagged)}">${escapeHtml(shape)}</a>`;
      }
    }
    return {text, tags};
  };

  step = 'the check refuses every shape that names a command, in every place';
  const places = {
    chat: (content) => postForm(author, '/send_message', {group: 'public', content}),
    mail: (content) => postForm(author, '/send_mail', {title: '问候', user_name: leader, content}),
    article: (content) => postForm(author, '/new_article', {title: '说明', tag: '', content}),
  };
  for (const [place, send] of Object.entries(places)) {
    for (const [word, query] of commands) {
      for (const [shape, address] of shapes(gid, word, query)) {
        const answer = await send(`<p><img src="${escapeHtml(address)}"><a href="${escapeHtml(address)}">x</a></p>`);
        // Behind the first "?" the command is read by nothing: the address
        // is the project page, which a picture may load.
        if (shape === '?x' || shape === '?') {
          assert.match(answer, /^>\d+$/, `${place}, ${word}, ${shape}: ${answer}`);
        } else {
          assert.equal(answer, commandRefusal, `${place}, ${word}, ${shape}`);
        }
      }
    }
    // A chat message holds 4000 characters, less than the whole text.
    if (place !== 'chat') assert.equal(await send(html(place).text), commandRefusal, `${place}: the whole text`);
  }

  step = 'the same text, planted behind the check, is opened by the leader';
  const planted = {};
  for (const [place, send] of Object.entries(places)) {
    const answer = await send(`<p>planted-${place}</p>`);
    assert.match(answer, /^>\d+$/, `${place}: ${answer}`);
    planted[place] = answer.substring(1);
    plant(place, planted[place], html(place).text);
  }
  assert.equal(await call(author, `/set_article_attr?attr=public&val=1&id=${planted.article}`), '>OK');

  watched = await openWatchedContext({width: 1100, height: 760},
                                     [`--host-resolver-rules=MAP vorn.lan 127.0.0.1`]);
  await watched.context.addCookies([{name: 'SESSIONID', value: boss, url: lan}]);
  const page = watched.context.pages()[0] || await watched.context.newPage();
  watched.watch(page);
  // Every tagged request's answer (or failure), by tag.
  const answers = new Map();
  const record = (request, status) => {
    const tag = new URL(request.url()).searchParams.get('vp') ??
                /vp=([^&#]+)/.exec(decodeURIComponent(request.url()))?.[1];
    if (tag) answers.set(tag, [...(answers.get(tag) || []), status]);
  };
  page.on('requestfinished', async (request) => record(request, (await request.response())?.status() ?? 0));
  page.on('requestfailed', (request) => record(request, 0));
  const waitForTags = async (tags, what) => {
    const deadline = Date.now() + 30000;
    while (!tags.every((tag) => answers.has(tag))) {
      if (Date.now() > deadline) {
        assert.fail(`${what}: no answer for ${tags.filter((tag) => !answers.has(tag)).slice(0, 10).join(', ')}`);
      }
      await page.waitForEvent('requestfinished', {timeout: 5000}).catch(() => {});
    }
  };
  const controlLoaded = async (place) => {
    const picture = page.locator(`img.control[src$="?${place}"]`).first();
    await picture.waitFor({state: 'attached'});
    await page.waitForFunction((img) => img.complete && img.naturalWidth === 1, await picture.elementHandle());
  };

  for (const [place, open] of [
    ['chat', () => page.goto(`${lan}/message/history/public`, {waitUntil: 'commit'})],
    ['article', () => page.goto(`${lan}/articles/${planted.article}`, {waitUntil: 'commit'})],
    ['mail', async () => {
      await page.goto(`${lan}/mail/inbox/list`);
      await page.evaluate((id) => show_mail(jQuery('<a>'), id), planted.mail);
    }],
  ]) {
    step = `the leader opens the ${place}`;
    await open();
    const tags = html(place).tags;
    await waitForTags(tags, step);
    await controlLoaded(place);
    for (const tag of tags) {
      // The two shapes with the command behind "?" load the project page
      // (200), which runs nothing; a relative address names a path below
      // the page's own, no project route; every other is refused.
      if (/-14$/.test(tag)) continue;
      const pageShape = /-row-|-(0|1)$/.test(tag);
      assert.ok(answers.get(tag).every((status) => status === (pageShape ? 200 : 400)),
                `${place}: ${tag} answered ${answers.get(tag)}`);
    }
    await page.screenshot({path: path.join(output, `posted_command_shapes_${place}.png`)});
  }

  step = 'nothing was stored, removed or created';
  assert.deepEqual(await state(), before);
  assert.deepEqual(watched.failures, [], 'page errors');
  console.log(`posted command shapes: ${answers.size} tagged pictures answered, none ran`);
} catch (error) {
  console.error(`posted command shapes failed at: ${step}`);
  throw error;
} finally {
  if (watched) await watched.close();
  pictures.close();
}
