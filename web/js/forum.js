// The forum's pages: the topic list with its tag bar and new-topic form,
// and the topic page with its floors and commands. `groupid` is set by the
// page (a group id or 'public'). Texts users type are sent as escaped HTML.
var groupid;

function forum_list_url() {
  'use strict';
  return groupid === 'public' ? '/forum/public/list' : '/forum/group/' + groupid + '/list';
}

function topic_form(title, values, done) {
  'use strict';
  vorn.form(title, [
    {name: 'title', label: '标题', value: values.title},
    {name: 'tag', label: '标签', value: values.tag},
    {name: 'content', label: '内容', type: 'textarea', value: values.content}
  ], done);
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
    vorn.post('/new_reply', {id: id, content: vorn.textToHtml(values.content)}, function () {
      // The new reply is the last floor.
      location.href = '/forum/' + id + '?page=1000000';
    });
  });
}

jQuery(function ($) {
  'use strict';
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
