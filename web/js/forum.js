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

function topic_form(title, values, done) {
  'use strict';
  vorn.form(title, [
    {name: 'title', label: '标题', value: values.title},
    {name: 'tag', label: '标签', value: values.tag},
    {name: 'content', label: '内容', type: 'textarea', value: values.content}
  ], function (filled) {
    if (!forum_filled(filled, ['title', 'content'])) return false;
    return done(filled);
  });
}

function remove_topic(id) {
  'use strict';
  vorn.command('/remove_topic', {id: id}, function () { location.href = forum_list_url(); });
}

function lock_topic(id, lock) {
  'use strict';
  vorn.command('/set_topic_attr', {id: id, attr: 'lock', val: lock}, function () { location.reload(); });
}

function edit_topic(id) {
  'use strict';
  var title = jQuery('.topic_head .title').text();
  var tag = jQuery('.topic_head .tag').text().replace(/^\[|\]$/g, '');
  var content = jQuery('.floors tr.text').first().find('td').eq(1).text();
  topic_form('编辑帖子', {title: title, tag: tag, content: content}, function (values) {
    vorn.post('/update_topic', {id: id, title: values.title, tag: values.tag,
                                content: vorn.textToHtml(values.content)},
              function () { location.reload(); });
  });
}

function edit_reply(link, topic, reply) {
  'use strict';
  var text = link.closest('tr').next('tr.text').find('td').eq(1).text();
  vorn.form('编辑回复', [{name: 'content', label: '内容', type: 'textarea', value: text}], function (values) {
    if (!forum_filled(values, ['content'])) return false;
    vorn.post('/update_comment', {document_id: topic, id: reply, content: vorn.textToHtml(values.content)},
              function () { location.reload(); });
  });
}

function remove_reply(topic, reply) {
  'use strict';
  vorn.command('/remove_reply', {topic_id: topic, id: reply}, function () { location.reload(); });
}

function new_reply(id) {
  'use strict';
  vorn.form('回复', [{name: 'content', label: '内容', type: 'textarea'}], function (values) {
    if (!forum_filled(values, ['content'])) return false;
    vorn.post('/new_reply', {id: id, content: vorn.textToHtml(values.content)}, function () {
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
      $('<span class="hint">公共信息由管理员发布，成员可以在自己群组的论坛中发贴。</span>').appendTo('.toolbar');
    }
  }
  if (location.hash === '#last_floor') {
    var last = $('.floors tr.text').last();
    if (last.length) last[0].scrollIntoView();
  }
  $('#new_topic').on('click', function () {
    topic_form('发贴', {}, function (values) {
      vorn.post('/new_topic', {title: values.title, groupid: groupid, tag: values.tag,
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
