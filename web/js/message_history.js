// The history page of a chat: 20 messages a page, newest page first, and
// for the one in charge the button that clears the chat.
$(function () {
  'use strict';
  var group = current_group;
  // Pages clicked in quick succession: the page asked for last stays.
  var order = vorn.answerOrder();

  function show(page) {
    var fresh = order();
    $.ajax({url: '/get_message', data: {group: group, page: page}, dataType: 'json', cache: false})
      .done(function (answer) {
        if (!fresh()) return;
        var box = $('#messages').empty();
        // Each message on its own: one that cannot be shown is shown as text.
        $.each(answer.message || [], function (i, m) {
          var item = $('<div class="chat_message">');
          item.append($('<span class="who">').text(vorn.unescapeHtml(m.username)));
          item.append($('<span class="when">').text(m.date + ' ' + m.time));
          item.append(vorn.insertPosted($('<div class="what">'), m.content));
          box.append(item);
        });
        pageNav.fn = function (p) { show(p); };
        pageNav.go(page, Math.max(answer.max_page, 1));
      })
      .fail(function (xhr) { vorn.refused(null, xhr); });
  }

  $('#back').attr('href', '/message/' + group);
  $('#clear_message').on('click', function () {
    confirm_then('清空记录', '确定清空这个群组的全部聊天记录吗？', function () {
      vorn.command('/clear_message', {group: group}, function () { show(1); });
    });
  });
  show(1);
});
