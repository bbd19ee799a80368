// Shared by every page of the portal: commands, messages, the session
// cookie and form dialogs. Texts that users typed are put into pages only
// with .text() (or decoded from the server's HTML escape through a
// textarea, which creates no elements); the server's menus and the fields
// it escaped are inserted as they come.
var vorn = (function ($) {
  'use strict';

  // A query of name=value pairs; an array value gives one pair per item.
  function query(params) {
    var items = [];
    $.each(params || {}, function (name, value) {
      $.each($.isArray(value) ? value : [value], function (i, item) {
        items.push(encodeURIComponent(name) + '=' + encodeURIComponent(item == null ? '' : item));
      });
    });
    return items.join('&');
  }

  // One message in a dialog, as text.
  function message(text) {
    var box = $('<div>').attr('title', 'VORN').append($('<p>').text(text));
    box.dialog({modal: true, width: 360, close: function () { box.remove(); },
                buttons: {'确定': function () { $(this).dialog('close'); }}});
  }

  // A command of the server: ">..." is success (the rest goes to `done`),
  // any other answer is a message; a refused request says so.
  function command(path, params, done) {
    return $.ajax({url: path + '?' + query(params), dataType: 'text', cache: false})
      .done(function (text) {
        if (text.charAt(0) === '>') {
          if (done) done(text.substring(1));
        } else {
          message(text);
        }
      })
      .fail(function () { message('操作失败。'); });
  }

  function setSession(id) {
    document.cookie = 'SESSIONID=' + encodeURIComponent(id) + '; path=/; SameSite=Strict';
  }
  function clearSession() {
    document.cookie = 'SESSIONID=; path=/; SameSite=Strict; expires=Thu, 01 Jan 1970 00:00:00 GMT';
  }

  // The text behind the server's HTML escape.
  function unescapeHtml(html) {
    return $('<textarea>').html(String(html).replace(/<br\/>/g, '\n')).val();
  }

  // A small form dialog: fields [{name, label, type ('text', 'password',
  // 'textarea' or 'select'), value, options: [[value, label], ...]}].
  function form(title, fields, ok) {
    var box = $('<div>').attr('title', title).addClass('vorn-form');
    $.each(fields, function (i, field) {
      var input;
      if (field.type === 'textarea') {
        input = $('<textarea rows="6">');
      } else if (field.type === 'select') {
        input = $('<select>');
        $.each(field.options, function (j, option) {
          input.append($('<option>').val(option[0]).text(option[1]));
        });
      } else {
        input = $('<input>').attr('type', field.type || 'text');
      }
      input.attr('name', field.name).val(field.value == null ? '' : field.value);
      box.append($('<label>').text(field.label).append(input));
    });
    box.dialog({
      modal: true, width: 380, close: function () { box.remove(); },
      buttons: {
        '确定': function () {
          var values = {};
          box.find('[name]').each(function () { values[this.name] = $(this).val(); });
          if (ok(values) !== false) box.dialog('close');
        },
        '取消': function () { box.dialog('close'); }
      }
    });
    return box;
  }

  return {query: query, message: message, command: command, setSession: setSession,
          clearSession: clearSession, unescapeHtml: unescapeHtml, form: form};
})(jQuery);

// A form posted to a command of the server; answers as vorn.command.
vorn.post = function (path, params, done) {
  'use strict';
  return jQuery.ajax({url: path, method: 'POST', data: vorn.query(params), dataType: 'text',
                      contentType: 'application/x-www-form-urlencoded'})
    .done(function (text) {
      if (text.charAt(0) === '>') {
        if (done) done(text.substring(1));
      } else {
        vorn.message(text);
      }
    })
    .fail(function () { vorn.message('操作失败。'); });
};

// Text that a user typed, as the HTML the server stores for posted texts.
vorn.textToHtml = function (text) {
  'use strict';
  return '<p>' + jQuery('<div>').text(text).html().replace(/\r?\n/g, '<br/>') + '</p>';
};

// The mail dialogs that the mail pages, the forum and the start page share.
// send_mail(user id, name, title) from the mail rows, send_mail(name, text)
// from the forum.
function send_mail(a, b, c) {
  'use strict';
  var name = arguments.length >= 3 ? b : a;
  var title = arguments.length >= 3 ? c : '';
  vorn.form('发送邮件', [
    {name: 'user_name', label: '收件人', value: name},
    {name: 'title', label: '标题', value: title},
    {name: 'content', label: '内容', type: 'textarea'}
  ], function (values) {
    vorn.post('/send_mail', {title: values.title, user_name: values.user_name,
                             content: vorn.textToHtml(values.content)},
              function () { vorn.message('邮件已发送。'); });
  });
}

function show_mail(link, id) {
  'use strict';
  jQuery.ajax({url: '/get_mail?id=' + encodeURIComponent(id), dataType: 'json', cache: false})
    .done(function (mail) {
      link.closest('tr').find('.ui-icon-mail-closed').removeClass('ui-icon-mail-closed').addClass('ui-icon-mail-open');
      var box = jQuery('<div class="mail_view">').attr('title', mail.title);
      box.append(jQuery('<p class="mail_head">').text(mail.sender + ' → ' + mail.receiver + '  ' + mail.date));
      // The text passed the server's check for posted HTML.
      box.append(jQuery('<div class="mail_text">').html(mail.content));
      box.dialog({modal: true, width: 480, close: function () { box.remove(); },
                  buttons: {'确定': function () { jQuery(this).dialog('close'); }}});
    })
    .fail(function () { vorn.message('操作失败。'); });
}

function reply_mail(link) {
  'use strict';
  var row = link.closest('tr');
  send_mail('', row.find('td').first().text(), 'Re: ' + row.find('td').eq(1).text());
}

function remove_mail(id) {
  'use strict';
  vorn.command('/remove_mail', {id: id}, function () { location.reload(); });
}
