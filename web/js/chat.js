// The chat page: polls the server for new messages and for who is present
// (well inside the 30 s after which a silent user leaves the list), shows
// them, and posts what the user types. Names come HTML-escaped and go in
// as text; message texts passed the server's check for posted HTML.
//
// Nothing a message holds may stop the polling: each message is put in on
// its own (vorn.insertPosted), and the next poll is armed before the
// answer is looked at. Only a session that ended stops it, or a chat the
// user no longer has (its group removed, or he was taken out of it): the
// page then says so, in the server's words, and keeps what he typed.
$(function () {
  'use strict';
  var kPollMs = 2000;
  var group = current_group;
  var lastMessage = '0';
  var lastState = '0';
  var timer = null;
  var stopped = false;
  var busy = false;     // one poll at a time: two would both bring the same news
  var again = false;    // a poll was asked for while one was under way
  var shown = {};       // ids of the messages on the page

  function addMessage(box, m) {
    if (shown[m.id]) return;
    shown[m.id] = true;
    try {
      var item = $('<div class="chat_message">').attr('data-id', m.id);
      item.append($('<span class="who">').text(vorn.unescapeHtml(m.username)));
      item.append($('<span class="when">').text(m.date + ' ' + m.time));
      item.append(vorn.insertPosted($('<div class="what">'), m.content));
      box.append(item);
    } catch (e) {
      // A message that cannot be shown at all is left out.
    }
  }

  function addMessages(messages) {
    var box = $('#messages');
    $.each(messages, function (i, m) { addMessage(box, m); });
    box.scrollTop(box.prop('scrollHeight'));
  }

  function showUsers(users) {
    var list = $('#users').empty();
    $.each(users, function (i, u) {
      list.append($('<li>').attr('data-id', u.id).text(vorn.unescapeHtml(u.name)));
    });
  }

  // The chat is no longer the user's: no more polls, and the page says
  // why where the messages were coming in.
  function stop(words) {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if ($('#chat_stopped').length) return;
    $('<p id="chat_stopped" class="chat_stopped">')
      .append($('<span class="why">').text(words))
      .append($('<span>').text('此页已停止接收新信息。'))
      .insertBefore('.chat');
    var button = $('#send').prop('disabled', true);
    if (button.hasClass('ui-button')) button.button('disable');
    // Who is present is no longer known.
    $('#users').empty();
    vorn.refreshShell();
  }

  function arm() {
    busy = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (stopped) return;
    if (again) {
      again = false;
      poll();
    } else {
      timer = setTimeout(poll, kPollMs);
    }
  }

  function poll() {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    $.ajax({url: '/get_new_message', data: {group: group, last_message: lastMessage, last_state: lastState},
            dataType: 'json', cache: false})
      .done(function (answer) {
        // The state first, then the next poll, then the page: whatever the
        // messages hold, the chat goes on.
        if (answer.last_message) lastMessage = answer.last_message;
        if (answer.last_state) lastState = answer.last_state;
        arm();
        if (answer.message) addMessages(answer.message);
        if (answer.userlist) showUsers(answer.userlist);
      })
      .fail(function (xhr) {
        if (xhr.status !== 400) {
          arm();  // the server is away for a moment: keep asking
          return;
        }
        var words = vorn.refusalText(xhr);
        if (words) {
          busy = false;
          stop(words);
          return;
        }
        vorn.whoIsLoggedIn(function (name) {
          if (name === null) {
            stopped = true;
            vorn.refused();
          } else {
            arm();
          }
        }).fail(arm);
      });
  }

  function send() {
    var text = $('#text').val();
    if ($.trim(text) === '' || stopped) return;
    vorn.post('/send_message', {group: group, content: vorn.textToHtml(text)}, function () {
      $('#text').val('');
      poll();
    }).fail(function (xhr) {
      var words = vorn.refusalText(xhr);
      if (words) stop(words);
    });
  }

  $('#send').on('click', send);
  // Enter sends, Shift+Enter starts a new line.
  $('#text').on('keydown', function (event) {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      send();
    }
  });
  $('#history').attr('href', '/message/history/' + group);
  poll();
});
