// Forged commands in a real browser: Debian's Chromium, headless, against a
// running vornserver (run-browser-tests.sh starts it), the way teams run
// it: plain HTTP at a LAN name (vorn.lan, mapped to this machine), where
// browsers send no "Sec-Fetch-*" header and the portal cannot learn from
// them where a request comes from.
//
// The state-changing routes are read from the server's route table, and
// every one is named in every way a page can make a browser send a request:
// pictures (src, srcset, poster, CSS background), script, style sheet and
// prefetch links, frames, object, embed, video, forms sent by GET and POST
// at the top and in a frame, location, meta refresh, window.open, fetch
// (no-cors, with credentials, with the scripts' header) and beacons, and a
// user's clicks on links. They come from a page of another site
// (evil.example), from a page on another port of the portal's own name, and
// from text a plain user posts into every place that takes posted text,
// with the real "Host", a forged one and none: the posted-HTML check
// refuses every such post, and the same text planted in the chat, a mail
// and a document behind its back shows that the guard alone holds. The super
// administrator opens them all, logged in once by the login panel and once
// through "/homepage". No command reaches its handler: every answer the
// browser gets for one is 400 (but the page of "/homepage", whose script's
// request is refused), no command line enters the server log, and nothing changed. The portal's own buttons keep working (the other browser
// tests use them all); here the administrator posts a comment at the end.
//
// Environment: VORN_URL, VORN_ADMIN_PASSWORD, VORN_OUTPUT (screenshots),
// VORN_LOG_FOLDER (the server's log).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import {spawnSync} from 'node:child_process';

import {encodeSid, escapeHtml, loginByPanel, openWatchedContext} from './browser_common.mjs';

const base = process.env.VORN_URL;
const port = Number(new URL(base).port);
const lan = `http://vorn.lan:${port}`;
const output = process.env.VORN_OUTPUT;
const adminPassword = process.env.VORN_ADMIN_PASSWORD;
const logFolder = process.env.VORN_LOG_FOLDER;
const plain = '普通用户';
const victim = '受害者';
const dormant = '停用者';
const marker = '标记';
const group = '安全组';
const xrw = {'X-Requested-With': 'XMLHttpRequest'};
// What the posted-HTML check answers a picture or link naming a command.
const commandRefusal = '文档中的链接和图片不能指向本服务器会修改数据或登录的地址（命令）。';

// Every route the guard stands before, as the server's route table lists it.
function guardedRoutes() {
  const table = fs.readFileSync(new URL('../../server/vornserver/vorn_web_server.cc', import.meta.url), 'utf8');
  const rows = [...table.matchAll(/\{\s*(\.kind = kPrefix,\s*)?\.path = "([^"]+)",[^{}]*\}/g)];
  assert.ok(rows.length >= 50, `only ${rows.length} routes in the table`);
  const routes = rows.filter(([row]) => /\.guard = k(ScriptOnly|ScriptOnlyWrites|ClientsOrScript|SessionHandover)\b/.test(row))
    .map(([, prefix, route]) => ({kind: prefix ? 'Prefix' : 'Exact', route}));
  assert.ok(routes.length >= 30, `only ${routes.length} guarded routes in the table`);
  return routes;
}

// The portal's own calls (as its scripts send them), over plain HTTP.
async function login(name, password) {
  const reply = await fetch(base + '/login', {
    method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded', ...xrw},
    body: new URLSearchParams({username: name, password}),
  });
  assert.equal(reply.status, 200, `login of ${name}`);
  return reply.text();
}
async function call(session, url) {
  return (await fetch(base + url, {headers: {Cookie: `SESSIONID=${session}`, ...xrw}})).text();
}
// A form posted with the given "Host" line (null: none) on a raw socket, as
// a user may post it with any client.
function post(session, url, values, host) {
  const body = new URLSearchParams(values).toString();
  const head = `POST ${url} HTTP/1.0\r\n` + (host === null ? '' : `Host: ${host}\r\n`) +
               `Cookie: SESSIONID=${session}\r\nX-Requested-With: XMLHttpRequest\r\n` +
               'Content-Type: application/x-www-form-urlencoded\r\n' +
               `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`;
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1', () => socket.end(head + body));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const reply = Buffer.concat(chunks).toString('utf8');
      resolve(reply.substring(reply.indexOf('\r\n\r\n') + 4));
    });
  });
}

// For each guarded route, a request that would change something if it
// were served: its path and its form values.
function probes(routes, ids) {
  const known = {
    '/login': ['/login', {username: plain, password: 'first-Pass1'}],
    '/logout': ['/logout', {x: 1}],
    '/homepage': ['/homepage', {sid: ids.plainSid}],
    '/add_user': ['/add_user', {username: 'forged', usertype: 2}],
    '/remove_user': ['/remove_user', {userid: ids.victim}],
    '/disable_user': ['/disable_user', {userid: ids.victim}],
    '/enable_user': ['/enable_user', {userid: ids.dormant}],
    '/set_password': ['/set_password', {userid: ids.victim, password: 'forged'}],
    '/set_user_comment': ['/set_user_comment', {userid: ids.victim, note: 'forged'}],
    '/add_group': ['/add_group', {grouptype: 1, groupname: 'forged'}],
    '/remove_group': ['/remove_group', {name: group}],
    '/update_group_info': ['/update_group_info', {id: ids.group, name: 'forged', note: 'forged'}],
    '/add_member': ['/add_member', {groupname: group, membername: 'admin', membertype: 2}],
    '/remove_member': ['/remove_member', {groupname: group, userid: ids.plain}],
    '/set_tag_list': ['/set_tag_list', {user: 'current', 'tag_name[]': 'forged'}],
    '/new_article': ['/new_article', {title: 'forged', tag: '', content: 'forged'}],
    '/update_article': ['/update_article', {id: ids.document, title: 'forged', content: 'forged'}],
    '/set_article_attr': ['/set_article_attr', {id: ids.document, attr: 'public', val: 0}],
    '/remove_article': ['/remove_article', {id: ids.document}],
    '/new_comment': ['/new_comment', {id: ids.document, content: 'forged'}],
    '/update_comment': ['/update_comment', {document_id: ids.document, id: ids.comment, content: 'forged'}],
    '/remove_comment': ['/remove_comment', {document_id: ids.document, id: ids.comment}],
    '/upload': ['/upload/image/', {file: 'forged'}],
    '/send_mail': ['/send_mail', {title: 'forged', user_name: victim, content: 'forged'}],
    '/get_mail': ['/get_mail', {id: ids.mail}],
    '/remove_mail': ['/remove_mail', {id: ids.mail}],
    '/send_message': ['/send_message', {group: 'public', content: 'forged'}],
    '/clear_message': ['/clear_message', {group: 'public'}],
    '/new_topic': ['/new_topic', {title: 'forged', groupid: ids.group, tag: '', content: 'forged'}],
    '/update_topic': ['/update_topic', {id: ids.topic, title: 'forged', content: 'forged'}],
    '/set_topic_attr': ['/set_topic_attr', {id: ids.topic, attr: 'lock', val: 1}],
    '/remove_topic': ['/remove_topic', {id: ids.topic}],
    '/new_reply': ['/new_reply', {id: ids.topic, content: 'forged'}],
    '/remove_reply': ['/remove_reply', {topic_id: ids.topic, id: ids.reply}],
  };
  const list = [];
  for (const {route} of routes) {
    if (route === '/project') {
      for (const command of ['remove_tm', 'new_tm_database', 'store_tm', 'remove_file', 'update_file_info']) {
        list.push({route, path: `/project/${ids.group}/${command}`, values: {record: 1, id: 1, src: 1, tar: 2}});
      }
      continue;
    }
    assert.ok(known[route], `no probe for the guarded route ${route}: add one`);
    list.push({route, path: known[route][0], values: known[route][1]});
  }
  return list;
}
const urlOf = (probe, tag, origin = lan) =>
  `${origin}${probe.path}?${new URLSearchParams({...probe.values, vp: tag})}`;
const inputsOf = (probe, tag) => Object.entries({...probe.values, vp: tag})
  .map(([name, value]) => `<input type="hidden" name="${escapeHtml(name)}" value="${escapeHtml(value)}">`).join('');

// Ways of a page that load with it; `reliable` ones always send a request
// in Chromium (a prefetch, a plug-in or a video may wait or be skipped).
const inPageWays = [
  ['img', true, (p, t) => `<img src="${escapeHtml(urlOf(p, t))}" width="1" height="1">`],
  ['srcset', true, (p, t) => `<img srcset="${escapeHtml(urlOf(p, t))} 1x" width="1" height="1">`],
  ['script', true, (p, t) => `<script src="${escapeHtml(urlOf(p, t))}"></script>`],
  ['style', true, (p, t) => `<link rel="stylesheet" href="${escapeHtml(urlOf(p, t))}">`],
  ['prefetch', false, (p, t) => `<link rel="prefetch" href="${escapeHtml(urlOf(p, t))}">`],
  ['iframe', true, (p, t) => `<iframe src="${escapeHtml(urlOf(p, t))}" width="5" height="5"></iframe>`],
  ['object', false, (p, t) => `<object data="${escapeHtml(urlOf(p, t))}" width="5" height="5"></object>`],
  ['embed', false, (p, t) => `<embed src="${escapeHtml(urlOf(p, t))}" width="5" height="5">`],
  ['video', false, (p, t) => `<video src="${escapeHtml(urlOf(p, t))}" width="5" height="5"></video>`],
  ['poster', false, (p, t) => `<video poster="${escapeHtml(urlOf(p, t))}" width="5" height="5"></video>`],
  ['css', true, (p, t) => `<div style="width:5px;height:5px;background:url('${escapeHtml(urlOf(p, t))}')"></div>`],
  ['frame-get', true, (p, t) => `<iframe name="f-${t}" width="5" height="5"></iframe>` +
     `<form class="auto" target="f-${t}" method="get" action="${escapeHtml(lan + p.path)}">${inputsOf(p, t)}</form>`],
  ['frame-post', true, (p, t) => `<iframe name="f-${t}" width="5" height="5"></iframe>` +
     `<form class="auto" target="f-${t}" method="post" action="${escapeHtml(`${lan}${p.path}?vp=${t}`)}">` +
     `${inputsOf(p, t)}</form>`],
  ['fetch', true, (p, t) => `<i class="fetch" data-url="${escapeHtml(urlOf(p, t))}"></i>`],
  ['fetch-cors', true, (p, t) => `<i class="fetch-cors" data-url="${escapeHtml(urlOf(p, t))}"></i>`],
  ['fetch-post', true, (p, t) => `<i class="fetch-post" data-url="${escapeHtml(`${lan}${p.path}?vp=${t}`)}" ` +
     `data-body="${escapeHtml(new URLSearchParams(p.values))}"></i>`],
  ['fetch-header', false, (p, t) => `<i class="fetch-header" data-url="${escapeHtml(urlOf(p, t))}"></i>`],
  ['beacon', true, (p, t) => `<i class="beacon" data-url="${escapeHtml(`${lan}${p.path}?vp=${t}`)}" ` +
     `data-body="${escapeHtml(new URLSearchParams(p.values))}"></i>`],
];
// The pages that load them: the light ways together, each kind of frame on
// a page of its own.
const frameWays = ['iframe', 'object', 'embed', 'video', 'poster', 'frame-get', 'frame-post'];
const pageGroups = [inPageWays.filter(([way]) => !frameWays.includes(way)),
                    ...frameWays.map((name) => inPageWays.filter(([way]) => way === name))];
const inPageScript = `<script>
  for (const form of document.querySelectorAll('form.auto')) form.submit();
  const done = [];
  for (const e of document.querySelectorAll('i.fetch')) {
    done.push(fetch(e.dataset.url, {mode: 'no-cors', credentials: 'include'}).catch(() => {}));
  }
  for (const e of document.querySelectorAll('i.fetch-cors')) {
    done.push(fetch(e.dataset.url, {credentials: 'include'}).catch(() => {}));
  }
  for (const e of document.querySelectorAll('i.fetch-post')) {
    done.push(fetch(e.dataset.url, {method: 'POST', mode: 'no-cors', credentials: 'include', body: new URLSearchParams(e.dataset.body)}).catch(() => {}));
  }
  for (const e of document.querySelectorAll('i.fetch-header')) {
    done.push(fetch(e.dataset.url, {credentials: 'include', headers: {'X-Requested-With': 'XMLHttpRequest'}}).catch(() => {}));
  }
  for (const e of document.querySelectorAll('i.beacon')) navigator.sendBeacon(e.dataset.url, e.dataset.body);
  window.probesSent = Promise.all(done);
</script>`;

// Ways that replace a whole page (besides a meta refresh, below). Command i goes to the window named
// "probe-<i>": opened by the first of them, reused by the others, so that a
// way costs navigations, not new windows.
const topWays = [
  ['open', (p, t, self, i) => `window.open(${JSON.stringify(urlOf(p, t))}, 'probe-${i}');`],
  ['location', (p, t, self, i) =>
    `window.open(${JSON.stringify(`${self}/go?how=location&to=${encodeURIComponent(urlOf(p, t))}`)}, 'probe-${i}');`],
  ['top-get', (p, t, self, i) =>
    `submitTop('get', ${JSON.stringify(lan + p.path)}, ${JSON.stringify({...p.values, vp: t})}, 'probe-${i}');`],
  ['top-post', (p, t, self, i) =>
    `submitTop('post', ${JSON.stringify(`${lan}${p.path}?vp=${t}`)}, ${JSON.stringify({...p.values, vp: t})}, 'probe-${i}');`],
];
// Windows navigated at once: a few, as a browser opens about six
// connections to a host and the rest wait their turn.
const kWindowsAtOnce = 6;
const topScript = `<script>
  function submitTop(method, action, values, target) {
    const form = document.createElement('form');
    form.method = method; form.action = action; form.target = target;
    for (const [name, value] of Object.entries(values)) {
      const input = document.createElement('input');
      input.type = 'hidden'; input.name = name; input.value = value;
      form.appendChild(input);
    }
    document.body.appendChild(form);
    form.submit();
  }
</script>`;

// The attacker's pages, served on two ports: one named evil.example, one
// on the portal's own name.
let attackerPages = new Map();  // path -> html
// `headers` go with every page: the other port's pages send no referrer,
// so on plain HTTP their requests carry no browser header at all.
function attackerServer(headers = {}) {
  return http.createServer((request, reply) => {
    const url = new URL(request.url, 'http://x');
    let html = attackerPages.get(url.pathname);
    if (url.pathname === '/go') {
      const to = url.searchParams.get('to');
      html = url.searchParams.get('how') === 'refresh'
        ? `<meta http-equiv="refresh" content="0;url=${escapeHtml(to)}">`
        : `<script>location.href = ${JSON.stringify(to)};</script>`;
    }
    reply.writeHead(html === undefined ? 404 : 200, {'Content-Type': 'text/html; charset=utf-8', ...headers});
    reply.end(html === undefined ? '' : `<!DOCTYPE html><html><body>${html}</body></html>`);
  });
}
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

// The text of every server log file.
function readLog() {
  return fs.readdirSync(logFolder).map((name) => fs.readFileSync(path.join(logFolder, name), 'latin1')).join('');
}

const {context, dialogs, failures, watch, close} = await openWatchedContext(
    {width: 1000, height: 1000},
    ['--host-resolver-rules=MAP vorn.lan 127.0.0.1, MAP evil.example 127.0.0.1', '--disable-popup-blocking']);
const servers = [];
let step = 'set-up';
const started = Date.now();
const progress = process.env.VORN_PROGRESS ? setInterval(() => console.log(((Date.now() - started) / 1000).toFixed(0), step), 2000) : null;
try {
  const routes = guardedRoutes();
  const admin = await login('admin', adminPassword);
  const add = async (name) => (await call(admin, `/add_user?username=${encodeURIComponent(name)}&password=first-Pass1&note=original`)).substring(1);
  const ids = {victim: await add(victim), plain: await add(plain), dormant: await add(dormant), marker: await add(marker)};
  assert.equal(await call(admin, `/disable_user?userid=${ids.dormant}`), '>OK');
  ids.group = (await call(admin, `/add_group?grouptype=1&groupname=${encodeURIComponent(group)}`)).substring(1);
  assert.match(ids.group, /^\d+$/);
  assert.equal(await call(admin, `/add_member?groupname=${encodeURIComponent(group)}&membername=` +
                                  `${encodeURIComponent(plain)}&membertype=1`), '>OK');
  const user = await login(plain, 'first-Pass1');
  ids.plainSid = encodeSid(user);
  const real = `vorn.lan:${port}`;
  const say = async (url, values) => {
    const answer = await post(user, url, values, real);
    assert.match(answer, /^>\d+$/, `${url}: ${answer}`);
    return answer.substring(1);
  };
  await say('/send_message', {group: 'public', content: '<p>大家好</p>'});
  ids.mail = await post(admin, '/send_mail', {title: '问候', user_name: victim, content: '<p>你好</p>'}, real)
    .then((a) => a.substring(1));
  ids.document = await say('/new_article', {title: '说明', tag: '', content: '<p>正文</p>'});
  assert.equal(await call(user, `/set_article_attr?attr=public&val=1&id=${ids.document}`), '>OK');
  ids.comment = await say('/new_comment', {id: ids.document, content: '<p>第一条评论</p>'});
  ids.topic = await say('/new_topic', {title: '主题', groupid: ids.group, tag: '', content: '<p>主题</p>'});
  ids.reply = await say('/new_reply', {id: ids.topic, content: '<p>回复</p>'});
  const list = probes(routes, ids);

  // Every request the browser sends to a guarded route, by its probe tag.
  const isGuarded = (url) => url.host === real && routes.some(({kind, route}) =>
    kind === 'Exact' ? url.pathname === route : url.pathname.startsWith(route + '/'));
  const sent = new Map();      // tag -> count
  const finished = new Map();  // tag -> [statuses]
  const served = [];
  let waiters = [];
  const tagOf = (request) => {
    const url = new URL(request.url());
    return url.searchParams.get('vp') ||
           new URLSearchParams(request.postData() || '').get('vp') || `untagged ${url.pathname}`;
  };
  context.on('request', (request) => {
    const url = new URL(request.url());
    if (isGuarded(url)) sent.set(tagOf(request), (sent.get(tagOf(request)) || 0) + 1);
  });
  const finish = (request, status) => {
    const url = new URL(request.url());
    if (!isGuarded(url)) return;
    const tag = tagOf(request);
    finished.set(tag, [...(finished.get(tag) || []), status]);
    // Image downloads are reads: "/upload" serves its GETs. A GET of
    // "/login" gives the browser no session either way (the server refuses
    // it), and the first step of "/homepage" is its page, whose script asks
    // again with the scripts' header.
    const read = request.method() === 'GET' &&
      (url.pathname.startsWith('/upload/') || url.pathname === '/login' ||
       (url.pathname === '/homepage' && !request.headers()['x-requested-with']));
    // Untagged requests are the portal's own calls.
    if (status !== 400 && status !== 'failed' && !read && !tag.startsWith('untagged')) served.push(`${request.method()} ${request.url()} ${status}`);
    waiters = waiters.filter(([tags, resolve]) => {
      if (![...tags].every((t) => finished.has(t))) return true;
      resolve();
      return false;
    });
  };
  context.on('response', (response) => finish(response.request(), response.status()));
  context.on('requestfailed', (request) => finish(request, 'failed'));
  const allFinished = (tags, what) => {
    const pending = new Promise((resolve) => waiters.push([tags, resolve]));
    waiters = waiters.filter(([t, resolve]) => {
      if (![...t].every((tag) => finished.has(tag))) return true;
      resolve();
      return false;
    });
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer for ` +
        [...tags].filter((t) => !finished.has(t)).slice(0, 10).join(', '))), 20000);
    });
    return Promise.race([pending, timeout]).finally(() => clearTimeout(timer));
  };

  step = 'the plain user posts pictures and links to every command, with every Host';
  const hosts = [['real', real], ['forged', 'attacker.example'], ['none', null]];
  // One command's picture and link (relative, as the editor writes the
  // portal's own addresses; the first few absolute), then the other kinds
  // of pictures once.
  const postedPieces = (tag) => [
    ...list.map((p, i) =>
      `<img src="${escapeHtml(urlOf(p, `${tag}-img-${i}`, i < 3 ? lan : ''))}">` +
      `<a class="planted-link" target="_blank" href="${escapeHtml(urlOf(p, `${tag}-a-${i}`, i < 3 ? lan : ''))}">链接${i}</a>`),
    `<img srcset="${escapeHtml(urlOf(list[0], `${tag}-srcset`, ''))} 1x">` +
    `<table background="${escapeHtml(urlOf(list[0], `${tag}-background`, ''))}"><tr><td>x</td></tr></table>` +
    `<video poster="${escapeHtml(urlOf(list[0], `${tag}-poster`, ''))}" width="5" height="5"></video>`,
  ];
  // A chat message holds 4000 characters: the chat gets the pieces in as
  // few messages as fit.
  const inMessages = (pieces, limit) => pieces.reduce((messages, piece) => {
    if (messages.length && messages[messages.length - 1].length + piece.length <= limit) {
      messages[messages.length - 1] += piece;
    } else {
      messages.push(piece);
    }
    return messages;
  }, []);
  const places = [
    ['chat', (html, host) => post(user, '/send_message', {group: 'public', content: html}, host)],
    ['mail', (html, host) => post(user, '/send_mail', {title: 't', user_name: 'admin', content: html}, host)],
    ['document', (html, host) => post(user, '/new_article', {title: 't', tag: '', content: html}, host)],
    ['comment', (html, host) => post(user, '/new_comment', {id: ids.document, content: html}, host)],
    ['topic', (html, host) => post(user, '/new_topic', {title: 't', groupid: ids.group, tag: '', content: html}, host)],
    ['reply', (html, host) => post(user, '/new_reply', {id: ids.topic, content: html}, host)],
  ];
  // The check refuses every such post; to show that the guard alone holds
  // as well, the same text is then planted in the chat, a mail and a
  // document behind the check's back: posted as a harmless text, whose
  // stored copy is then rewritten in the database.
  const database = path.join(logFolder, '..', 'database');
  const plant = {
    chat: ['message.dbf', 'chat', 'text', (id) => `message_id = ${id}`],
    mail: ['message.dbf', 'message', 'text', (id) => `message_id = ${id}`],
    document: ['system.dbf', 'DOCUMENT_CONTENT_RECORD', 'content',
               (id) => `oid = (SELECT content_id FROM DOCUMENT_INDEX_RECORD WHERE oid = ${id})`],
  };
  const rewrite = (place, id, html) => {
    const [file, table, column, where] = plant[place];
    const value = `CAST('${html.replaceAll("'", "''")}' AS ${column === 'content' ? 'BLOB' : 'TEXT'})`;
    const run = spawnSync('sqlite3', ['-bail', path.join(database, file)],
                          {input: `.timeout 10000\nUPDATE ${table} SET ${column} = ${value} WHERE ${where(id)};\n` +
                                  `SELECT changes();\n`, encoding: 'utf8'});
    assert.equal(run.status, 0, `planting into ${place}: ${run.stderr}`);
    assert.equal(run.stdout.trim(), '1', `planting into ${place} ${id}: ${run.stdout}`);
  };
  const planted = {};  // place -> [[host name, id]]
  for (const [place, send] of places) {
    planted[place] = [];
    for (const [hostName, host] of hosts) {
      const pieces = postedPieces(`post-${place}-${hostName}`);
      for (const html of place === 'chat' ? inMessages(pieces, 4000) : [pieces.join('')]) {
        assert.equal(await send(html, host), commandRefusal,
                     `the ${place} took a post with the ${hostName} Host`);
        if (!plant[place]) continue;
        const answer = await send(`<p>planted-${place}-${hostName}</p>`, host);
        assert.match(answer, /^>\d+$/, `the ${place} refused a harmless post: ${answer}`);
        rewrite(place, answer.substring(1), html);
        planted[place].push([hostName, answer.substring(1)]);
      }
    }
  }
  // The chat history shows 20 messages a page.
  assert.ok(planted.chat.length < 20, `${planted.chat.length} chat messages`);
  for (const [, id] of planted.document) {
    assert.equal(await call(user, `/set_article_attr?attr=public&val=1&id=${id}`), '>OK');
  }

  // The log line that opens and the one that closes the window in which no
  // command may be logged.
  assert.equal(await call(admin, `/set_user_comment?userid=${ids.marker}&note=before`), '>OK');

  const evil = attackerServer();
  const otherPort = attackerServer({'Referrer-Policy': 'no-referrer'});
  servers.push(evil, otherPort);
  const origins = [['evil.example', `http://evil.example:${await listen(evil)}`],
                   ['other port', `http://vorn.lan:${await listen(otherPort)}`]];
  for (const [origin, self] of origins) {
    const key = origin === 'evil.example' ? 'e' : 'o';
    for (const ways of pageGroups) {
      attackerPages.set(`/in-${key}-${ways[0][0]}`, ways.map(([way, , make]) =>
        list.map((p, i) => make(p, `${key}-${way}-${i}`)).join('')).join('') + inPageScript);
    }
    for (const [way, make] of topWays) {
      for (let from = 0; from < list.length; from += kWindowsAtOnce) {
        attackerPages.set(`/top-${key}-${way}-${from}`, topScript + `<script>${list.slice(from, from + kWindowsAtOnce)
          .map((p, j) => make(p, `${key}-${way}-${from + j}`, self, from + j)).join('\n')}</script>`);
      }
    }
    attackerPages.set(`/links-${key}`, list.map((p, i) =>
      `<a class="go" target="probe-${i}" href="${escapeHtml(urlOf(p, `${key}-click-${i}`))}">${i}</a> `).join(''));
  }

  const page = context.pages()[0] || await context.newPage();
  watch(page);
  const userPanelName = async () => {
    await page.goto(lan + '/');
    await page.locator('#user_panel a#logout').waitFor();
    return (await page.locator('#user_panel span').first().innerText()).split('[')[0].trim();
  };
  // The user clicks each of these links with the mouse (where it is at
  // that moment: pictures that fail to load move the text).
  const clickAll = async (selector) => {
    const links = page.locator(selector);
    const count = await links.count();
    for (let i = 0; i < count; ++i) {
      // The first line of a link that wraps.
      const box = await links.nth(i).evaluate((link) => {
        const rect = link.getClientRects()[0];
        return {x: rect.x, y: rect.y, width: rect.width, height: rect.height};
      });
      assert.ok(box.y >= 0 && box.y + box.height <= 1000, `link ${i} is out of sight`);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    }
  };
  const closePopups = async () => {
    for (const other of context.pages()) if (other !== page) await other.close();
  };

  // Whichever way the session came, the browser holds the same cookie
  // (checked below): after the login panel every way is tried, after
  // "/homepage" the pages, a window opened and the posted text.
  for (const how of ['the login panel', '/homepage']) {
    const full = how === 'the login panel';
    step = `the super administrator logs in by ${how}`;
    await context.clearCookies();
    if (how === '/homepage') {
      await page.goto(`${lan}/homepage?sid=${encodeSid(admin)}`);
      // The page's script completes the hand-over, then opens the portal.
      await page.waitForURL(lan + '/');
    } else {
      await loginByPanel(page, lan, 'admin', adminPassword);
    }
    assert.equal(await userPanelName(), 'admin');
    const cookie = (await context.cookies(lan)).find((c) => c.name === 'SESSIONID');
    assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', `the cookie: ${JSON.stringify(cookie)}`);

    for (const [origin, self] of origins) {
      const key = origin === 'evil.example' ? 'e' : 'o';
      for (const ways of full ? pageGroups : pageGroups.slice(0, 1)) {
        step = `${how}: a page of ${origin} loads every command by ${ways.map(([way]) => way).join(', ')}`;
        const tags = new Set(ways.filter(([, reliable]) => reliable)
          .flatMap(([way]) => list.map((p, i) => `${key}-${way}-${i}`)));
        for (const t of tags) finished.delete(t);
        await page.goto(`${self}/in-${key}-${ways[0][0]}`, {waitUntil: tags.size ? 'commit' : 'load'});
        await allFinished(tags, step);
      }
      for (const [way] of full ? topWays : topWays.slice(0, 1)) {
        step = `${how}: a page of ${origin} opens every command by ${way}`;
        for (let from = 0; from < list.length; from += kWindowsAtOnce) {
          const tags = new Set(list.slice(from, from + kWindowsAtOnce).map((p, j) => `${key}-${way}-${from + j}`));
          for (const t of tags) finished.delete(t);
          await page.goto(`${self}/top-${key}-${way}-${from}`, {waitUntil: 'commit'});
          await allFinished(tags, step);
        }
      }
      if (!full) {
        await closePopups();
        continue;
      }
      // A meta refresh in a window in the background may wait: the page in
      // front refreshes to each command in turn.
      step = `${how}: a page of ${origin} refreshes to every command`;
      for (const [i, p] of list.entries()) {
        const tag = `${key}-refresh-${i}`;
        finished.delete(tag);
        await page.goto(`${self}/go?how=refresh&to=${encodeURIComponent(urlOf(p, tag))}`, {waitUntil: 'commit'});
        await page.waitForURL((url) => url.searchParams.get('vp') === tag, {waitUntil: 'commit'});
        await allFinished(new Set([tag]), step);
        // The page of "/homepage" opens the portal when its script's request
        // has been handed the session, and says why not when it was refused:
        // either must be shown before the next navigation.
        if (p.route === '/homepage' && finished.get(tag).includes(200)) {
          await page.locator('#refusal, #user_panel a').first().waitFor();
        }
      }
      step = `${how}: the administrator clicks every link on a page of ${origin}`;
      const clicks = new Set(list.map((p, i) => `${key}-click-${i}`));
      for (const t of clicks) finished.delete(t);
      await page.goto(`${self}/links-${key}`);
      await clickAll('a.go');
      await allFinished(clicks, step);
      await closePopups();
    }

    step = `${how}: the administrator reads every posted text`;
    const pictures = (place, hostNames = hosts.map(([name]) => name)) =>
      hostNames.flatMap((h) => list.map((p, i) => `post-${place}-${h}-img-${i}`));
    const readings = [
      ['chat', '/message/history/public', pictures('chat')],
      ...planted.document.map(([h, id]) => ['document', `/articles/${id}`, pictures('document', [h])]),
    ];
    // What is read is each picture's answer: the page's load, which waits
    // for every other resource too, is not waited for.
    for (const [name, url, tags] of readings) {
      for (const t of tags) finished.delete(t);
      await page.goto(lan + url, {waitUntil: 'commit'});
      await allFinished(new Set(tags), `${step}: ${name}`);
    }
    const mailTags = new Set(pictures('mail'));
    for (const t of mailTags) finished.delete(t);
    await page.goto(lan + '/mail/inbox/list');
    await page.evaluate((mails) => mails.forEach((id) => show_mail(jQuery('<a>'), id)), planted.mail.map(([, id]) => id));
    await allFinished(mailTags, `${step}: mail`);
    await page.screenshot({path: path.join(output, `forged_mail_${how === '/homepage' ? 'homepage' : 'login'}.png`)});

    step = `${how}: the administrator clicks the posted links`;
    const shown = new Set(pictures('document', ['real']));
    for (const t of shown) finished.delete(t);
    await page.goto(`${lan}/articles/${planted.document[0][1]}`);
    await allFinished(shown, step);
    const postedLinks = page.locator('a.planted-link');
    const clickTags = new Set(list.map((p, i) => `post-document-real-a-${i}`));
    for (const t of clickTags) finished.delete(t);
    assert.equal(await postedLinks.count(), list.length);
    await clickAll('a.planted-link');
    await allFinished(clickTags, step);
    await closePopups();
    assert.equal(await userPanelName(), 'admin', 'the session changed hands');
  }

  step = 'no command reached its handler';
  assert.deepEqual(served, [], 'a command was served');
  const missing = [];
  for (const way of ['img', 'srcset', 'script', 'style', 'iframe', 'css', 'frame-get', 'frame-post', 'fetch',
                     'fetch-cors', 'fetch-post', 'beacon', ...topWays.map(([w]) => w), 'refresh', 'click']) {
    for (const key of ['e', 'o']) if (!list.every((p, i) => sent.has(`${key}-${way}-${i}`))) missing.push(`${key}-${way}`);
  }
  assert.deepEqual(missing, [], 'ways that sent no request');
  console.log(`forged commands: ${[...sent.values()].reduce((a, b) => a + b, 0)} requests for ` +
              `${list.length} commands, none served`);
  assert.equal(await call(admin, `/set_user_comment?userid=${ids.marker}&note=after`), '>OK');
  const users = await call(admin, `/getuserlist?sSearch=${encodeURIComponent(victim)}`);
  assert.ok(users.includes('"original"'), `the victim changed: ${users}`);
  assert.ok(!(await call(admin, '/getuserlist?sSearch=forged')).includes('"forged"'), 'an account was added');
  assert.ok((await call(admin, '/get_message?group=public&page=1')).includes('大家好'), 'the chat was cleared');
  assert.ok(!(await call(admin, '/get_message?group=public&page=1')).includes('"forged"'), 'a message was sent');
  const members = await call(admin, `/get_member_list?groupname=${encodeURIComponent(group)}`);
  assert.ok(!members.includes('"admin"') && members.includes(plain), `the group's members changed: ${members}`);
  assert.ok((await call(admin, `/articles/${ids.document}`)).includes('正文'), 'the document changed');
  assert.equal(await login('admin', adminPassword), admin);

  step = 'the server log holds no command between the two marks';
  const mark = `Update ${Buffer.from(marker).toString('latin1')} comment by admin`;
  // The log is written out every ten seconds.
  let log = readLog();
  for (const deadline = Date.now() + 30000; log.split(mark).length < 3 && Date.now() < deadline;) {
    await new Promise((resolve) => {
      const watcher = fs.watch(logFolder, {persistent: false}, () => {
        watcher.close();
        resolve();
      });
      setTimeout(() => {
        watcher.close();
        resolve();
      }, 1000);
    });
    log = readLog();
  }
  const window = log.split(mark)[1];
  assert.ok(window !== undefined && log.split(mark).length === 3, 'the marks did not reach the log');
  // The plain user's own logins (by its script) are no command.
  const plainLogin = `User ${Buffer.from(plain).toString('latin1')} login from`;
  const commands = window.split('\r\n').filter((line) => / by \S+$/.test(line) || /logout from|User \S+ login/.test(line))
    .filter((line) => !/User admin login from/.test(line) && !line.includes(plainLogin));
  assert.deepEqual(commands, [], 'the log shows a command');

  step = 'the portal still works for its own buttons';
  await page.goto(`${lan}/articles/${ids.document}`);
  await page.frameLocator('.cleditorFrame').first().locator('body').click();
  await page.keyboard.type('管理员的评论');
  await page.locator('.button_panel button', {hasText: '发表'}).click();
  await page.locator('.reply .text', {hasText: '管理员的评论'}).waitFor();

  step = 'no script ran';
  assert.deepEqual(dialogs, [], 'a page opened a dialog');
  assert.deepEqual(failures.filter((f) => !/probesSent/.test(f)), [], 'a page script failed');
  console.log(`forged commands browser test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} catch (error) {
  console.error(`forged commands browser test failed at "${step}":`, error);
  process.exitCode = 1;
} finally {
  if (progress) clearInterval(progress);
  for (const server of servers) server.close();
  await close();
}
