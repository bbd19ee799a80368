// The forum's pages: the topic list with its tag bar and new-topic form,
// and the topic page with its floors and commands. `groupid` is set by the
// page (a group id or 'public'). Texts users type are sent as escaped HTML.
var groupid;

function forum_list_url() {
  'use strict';
  return groupid === 'public' ? '/forum/public/list' : '/forum/group/' + groupid + '/list';
}

// False, with a message, when the user left a field blank: an empty topic
// would be stored as a blank row that nobody can click.
function forum_filled(values, names) {
  'use strict';
  for (var i = 0; i < names.length; ++i) {
    if (jQuery.trim(values[names[i]] || '') === '') {
      vorn.message(names[i] === 'title' ? '请输入标题。' : '请输入内容。');
      return false;
    }
  }
  return true;
}

// Posts a form dialog's command. The dialog stays open, with what was
// typed, until the server has taken it: a refusal (the group removed
// meanwhile, say) or a message costs nothing that was typed. One post at
// a time, however often 确定 is pressed. False, for vorn.form.
function post_form(box, path, params, done) {
  'use strict';
  if (box.data('sending')) return false;
  box.data('sending', true);
  vorn.post(path, params, function (answer) {
    vorn.closeForm(box);
    done(answer);
  }).always(function () { box.data('sending', false); });
  return false;
}

function topic_form(title, values, done) {
  'use strict';
  return vorn.form(title, [
    {name: 'title', label: '标题', value: values.title},
    {name: 'tag', label: '标签', value: values.tag},
    {name: 'content', label: '内容', type: 'textarea', value: values.content}
  ], function (filled) {
    if (!forum_filled(filled, ['title', 'content'])) return false;
    return done(filled);
  });
}

// A topic goes with all its replies and nothing brings them back: the
// question names the topic and counts what goes with it.
function remove_topic(id) {
  'use strict';
  var title = jQuery('.topic_head .title').text();
  var replies = parseInt((jQuery('.topic_head .reply_count').text().match(/\d+/) || ['0'])[0], 10);
  confirm_then('删除帖子', '确定删除帖子“' + title + '”' + (replies ? '和它的 ' + replies + ' 条回复' : '') + '吗？',
               function () {
                 vorn.command('/remove_topic', {id: id}, function () { location.href = forum_list_url(); });
               });
}

function lock_topic(id, lock) {
  'use strict';
  vorn.command('/set_topic_attr', {id: id, attr: 'lock', val: lock}, function () { location.reload(); });
}

// The text a member typed, read back from the floor that shows it: the
// inverse of vorn.textToHtml, whose line feeds became <br/> and whose
// paragraph is one <p>. Text read with .text() would lose the lines, and
// saving it would store them joined. Other markup (a text posted by
// another client) gives its words, each block on a line of its own.
function posted_text(cell) {
  'use strict';
  var text = '';
  var newLine = false;
  function put(part) {
    if (newLine && text !== '' && text.charAt(text.length - 1) !== '\n') text += '\n';
    newLine = false;
    text += part;
  }
  (function walk(node) {
    jQuery(node).contents().each(function () {
      if (this.nodeType === 3) {
        put(this.nodeValue);
      } else if (this.nodeName === 'BR') {
        put('\n');
      } else if (this.nodeType === 1) {
        var block = /^(P|DIV|LI|UL|OL|TABLE|TR|H[1-6]|BLOCKQUOTE|PRE)$/.test(this.nodeName);
        if (block) newLine = true;
        walk(this);
        if (block) newLine = true;
      }
    });
  })(cell);
  return text;
}

function floor_text(row) {
  'use strict';
  return posted_text(row.find('td').eq(1)[0]);
}

// A form left as it was changes nothing: nothing is posted, so the floor
// keeps its text and its date. A title or tag changed alone leaves the
// text as stored.
function edit_topic(id) {
  'use strict';
  var title = jQuery('.topic_head .title').text();
  var tag = jQuery('.topic_head .tag').text().replace(/^\[|\]$/g, '');
  var content = floor_text(jQuery('.floors tr.text').first());
  var box = topic_form('编辑帖子', {title: title, tag: tag, content: content}, function (values) {
    var changed = {id: id, title: values.title, tag: values.tag};
    if (values.content !== content) changed.content = vorn.textToHtml(values.content);
    if (values.title === title && values.tag === tag && changed.content === undefined) return true;
    return post_form(box, '/update_topic', changed, function () { location.reload(); });
  });
}

function edit_reply(link, topic, reply) {
  'use strict';
  var text = floor_text(link.closest('tr').next('tr.text'));
  var box = vorn.form('编辑回复', [{name: 'content', label: '内容', type: 'textarea', value: text}], function (values) {
    if (!forum_filled(values, ['content'])) return false;
    if (values.content === text) return true;
    return post_form(box, '/update_comment',
                     {document_id: topic, id: reply, content: vorn.textToHtml(values.content)},
                     function () { location.reload(); });
  });
}

// Somebody's reply, once removed, is gone: the question names whose reply
// on which floor.
function remove_reply(topic, reply) {
  'use strict';
  var info = jQuery('.floors a[onclick="remove_reply(' + topic + ',' + reply + ');"]').closest('tr');
  var author = jQuery.trim(info.find('td').first().text());
  var floor = (info.find('.floor').text().match(/\d+/) || [''])[0];
  var which = author && floor ? ' ' + author + ' 在 ' + floor + ' 楼的回复' : '这条回复';
  confirm_then('删除回复', '确定删除' + which + '吗？', function () {
    vorn.command('/remove_reply', {topic_id: topic, id: reply}, function () { location.reload(); });
  });
}

function new_reply(id) {
  'use strict';
  var box = vorn.form('回复', [{name: 'content', label: '内容', type: 'textarea'}], function (values) {
    if (!forum_filled(values, ['content'])) return false;
    return post_form(box, '/new_reply', {id: id, content: vorn.textToHtml(values.content)}, function () {
      // The new reply is the last floor; the server shows the last page
      // for any number beyond it. From that very address (a second reply)
      // the browser would only jump to the hash, so the page is reloaded.
      var last = '/forum/' + id + '?page=1000000';
      if (location.pathname + location.search === last) {
        location.hash = 'last_floor';
        location.reload();
      } else {
        location.href = last + '#last_floor';
      }
    });
  });
}

jQuery(function ($) {
  'use strict';
  // The topic page: a way back to its forum, and the newest floor in view
  // after a reply.
  if ($('#forum .floors').length && groupid !== undefined) {
    $('<a class="back_to_forum">').attr('href', forum_list_url()).text('« 返回论坛').prependTo('#forum');
  }
  // The topic list: an empty forum says so, and a forum where the user may
  // not post says why instead of just lacking the button.
  if ($('#topics').length) {
    if ($('#topics tbody tr').length === 0) {
      $('<tr class="empty"><td colspan="4">暂无帖子</td></tr>').appendTo('#topics tbody');
    }
    if (groupid === 'public' && $('#new_topic').length === 0) {
      $('<span class="hint">公共信息由管理员发布，成员可以在自己群组的论坛中发帖。</span>').appendTo('.toolbar');
    }
  }
  if (location.hash === '#last_floor') {
    var last = $('.floors tr.text').last();
    if (last.length) last[0].scrollIntoView();
  }
  $('#new_topic').on('click', function () {
    // The server's button writes the verb with 贴, the pages with 帖: a
    // title in other words puts no second spelling beside the button.
    var box = topic_form('发表帖子', {}, function (values) {
      return post_form(box, '/new_topic', {title: values.title, groupid: groupid, tag: values.tag,
                                           content: vorn.textToHtml(values.content)},
                       function (id) { location.href = '/forum/' + id; });
    });
  });
  $('#edit_tags').on('click', function (e) {
    e.preventDefault();
    var names = $('.tag_bar li a').slice(1).map(function () { return $(this).text(); }).get();
    vorn.form('设置标签', [{name: 'tags', label: '每行一个标签', type: 'textarea', value: names.join('\n')}],
              function (values) {
                var tags = $.grep(values.tags.split('\n'), function (t) { return $.trim(t) !== ''; });
                vorn.command('/set_tag_list', {groupid: groupid, 'tag_name[]': tags},
                             function () { location.reload(); });
              });
  });
});
