// The chat page: polls the server for new messages and for who is present
// (well inside the 30 s after which a silent user leaves the list), shows
// them, and posts what the user types. Names come HTML-escaped and go in
// as text; message texts passed the server's check for posted HTML.
$(function () {
  'use strict';
  var kPollMs = 2000;
  var group = current_group;
  var lastMessage = '0';
  var lastState = '0';
  var timer = null;

  function addMessages(messages) {
    var box = $('#messages');
    $.each(messages, function (i, m) {
      var item = $('<div class="chat_message">').attr('data-id', m.id);
      item.append($('<span class="who">').text(vorn.unescapeHtml(m.username)));
      item.append($('<span class="when">').text(m.date + ' ' + m.time));
      item.append($('<div class="what">').html(m.content));
      box.append(item);
    });
    box.scrollTop(box.prop('scrollHeight'));
  }

  function showUsers(users) {
    var list = $('#users').empty();
    $.each(users, function (i, u) {
      list.append($('<li>').attr('data-id', u.id).text(vorn.unescapeHtml(u.name)));
    });
  }

  function poll() {
    timer = null;
    $.ajax({url: '/get_new_message', data: {group: group, last_message: lastMessage, last_state: lastState},
            dataType: 'json', cache: false})
      .done(function (answer) {
        if (answer.message) addMessages(answer.message);
        if (answer.last_message) lastMessage = answer.last_message;
        if (answer.userlist) showUsers(answer.userlist);
        if (answer.last_state) lastState = answer.last_state;
      })
      .always(function () { timer = setTimeout(poll, kPollMs); });
  }

  $('#send').on('click', function () {
    var text = $('#text').val();
    if ($.trim(text) === '') return;
    vorn.post('/send_message', {group: group, content: vorn.textToHtml(text)}, function () {
      $('#text').val('');
      if (timer !== null) clearTimeout(timer);
      poll();
    });
  });
  $('#history').attr('href', '/message/history/' + group);
  poll();
});
