// Shared by every page of the portal: commands, messages and form
// dialogs. Texts that users typed are put into pages only
// with .text() (or decoded from the server's HTML escape through a
// textarea, which creates no elements); the server's menus and the fields
// it escaped are inserted as they come.
var vorn = (function ($) {
  'use strict';

  // The dialogs' close button says its name in the users' language.
  if ($.ui && $.ui.dialog) $.ui.dialog.prototype.options.closeText = '关闭';

  // The pages' own buttons (写邮件, 回复, 发送, 发表文章, a forum's new
  // topic, ...) in the theme's style, like the buttons of the dialogs and
  // the managers' pages beside them. The editor's toolbar keeps its own
  // small buttons.
  $(function () {
    if ($.fn.button) $('body.page button').not('.ui-button, .cleditorButton').button();
  });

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

  // One message in a dialog, as text; `closed` runs when it is closed.
  function message(text, closed) {
    var box = $('<div>').attr('title', '提示').append($('<p>').text(text));
    box.dialog({modal: true, width: 360, maxHeight: Math.max(200, $(window).height() - 20),
                close: function () { box.remove(); if (closed) closed(); },
                buttons: {'确定': function () { $(this).dialog('close'); }}});
  }

  // HTML that passed the server's check for posted HTML, into `element`.
  // The check leaves markup that the browser cannot insert (a table row
  // after "</table>", for instance): such a text is shown as text, so that
  // one odd message never stops the script that shows the others.
  function insertPosted(element, html) {
    try {
      element.html(html);
    } catch (e) {
      element.text(String(html));
    }
    return element;
  }

  // Why the server found no session for the request of `xhr`, as its
  // answer says: {code ('idle', 'password', 'two_cookies', ...), text (what
  // happened and what to do), account (whose session it was, for an end
  // the server recorded)}; null when it says nothing.
  function sessionEnd(xhr) {
    var code = headerText(xhr, 'X-Session-End');
    if (!code) return null;
    return {code: code, text: headerText(xhr, 'X-Session-End-Text'),
            account: headerText(xhr, 'X-Session-End-Account')};
  }

  // A header of the answer to `xhr` as the server %-encodes its words, or
  // '' when there is none (or it cannot be read back).
  function headerText(xhr, name) {
    var text = xhr && xhr.getResponseHeader ? xhr.getResponseHeader(name) : null;
    if (!text) return '';
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return '';
    }
  }

  // The portal's shell (index.htm), from the page itself or its frame.
  function shell() {
    return window.top !== window ? window.top.vornShell : window.vornShell;
  }

  // The name of the logged-in user as "/user_panel" shows it, or null when
  // nobody is logged in, then the answer and why there is no session
  // (sessionEnd); `done` is not called when the server does not answer at
  // all.
  function whoIsLoggedIn(done) {
    return $.ajax({url: '/user_panel', dataType: 'html', cache: false}).done(function (html, status, xhr) {
      var panel = $('<div>').html(html);
      done(panel.find('#logout').length ? panel.find('span').first().contents().first().text() : null, html,
           sessionEnd(xhr));
    });
  }

  // Said only when the server gave no reason of its own.
  var kSessionEnded = '您的登录已经结束，请重新登录。';

  // What a page says when its session has ended: the server's reason. Two
  // session cookies are left by logging in again, which expires them.
  function sessionEndedText(end) {
    if (!end || !end.text) return kSessionEnded;
    return end.code === 'two_cookies' ? end.text + '请重新登录：登录会请浏览器删除多出的那个。' : end.text;
  }

  // Answers come back in any order, and a page must not replace what it
  // shows with an answer to an older request: a menu asked for just before
  // a logout, a list asked for before a creation, a first page of records
  // asked for before a search. `answerOrder()` is one kind of request; each
  // request of it takes a ticket (`var fresh = order();`), and the answer
  // may be shown while `fresh()` is true: no answer to a later request of
  // the kind has been shown yet. `fresh()` marks its own as shown, so one
  // ticket serves a request's several answers (a set of menus), and a
  // ticket taken and called at once stands for something shown without
  // asking (the menus emptied at a logout).
  function answerOrder() {
    var asked = 0;
    var shown = 0;
    return function () {
      var mine = ++asked;
      return function () {
        if (mine < shown) return false;
        shown = mine;
        return true;
      };
    };
  }

  // The server's words for a refused request ("群组“X”已被删除。"), or ''
  // when it gave none: they come in a header, since the body stays the
  // status line that programs read.
  function refusalText(xhr) {
    return headerText(xhr, 'X-Refusal-Text');
  }

  // The shell's menus follow the user's groups: asked again when a page
  // learns that a group is gone.
  function refreshShell() {
    var frame = shell();
    if (frame && frame.refresh) frame.refresh();
  }

  // A request for a logged-in page was refused. The commonest reason is a
  // session that ended (account disabled, server restarted, logout in
  // another tab): the shell then brings the user back to the login panel.
  // Otherwise the refusal is said in words: the server's own, when it gave
  // them with the refusal of `xhr`.
  //
  // A refusal for two session cookies has asked the browser to drop the
  // second one (a page of another port set it for this page's path): the
  // next try finds the portal's own alone.
  function refused(fallback, xhr) {
    var own = sessionEnd(xhr);
    if (own && own.code === 'two_cookies') {
      message(own.text + '服务器已请浏览器删除多出的那个，请再试一次；如果仍然不行，请重新登录。');
      return;
    }
    var words = refusalText(xhr);
    if (words) {
      refreshShell();
      message(words);
      return;
    }
    whoIsLoggedIn(function (name, html, end) {
      var frame = shell();
      if (frame && frame.noticeUser(name)) return;
      if (name === null && !frame) {
        message(sessionEndedText(end), function () { window.top.location.href = '/'; });
        return;
      }
      message(fallback || '操作失败：服务器拒绝了这个请求。');
    }).fail(function () { message('无法连接服务器，请稍后再试。'); });
  }

  // What the server said when it answered a request 503: a project group
  // whose worker still waits for an earlier one (the text is the server's,
  // shown as text); null for every other failure.
  function busyText(xhr) {
    return xhr && xhr.status === 503 && xhr.responseText ? String(xhr.responseText) : null;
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
      .fail(function (xhr) { refused(undefined, xhr); });
  }

  // The text behind the server's HTML escape.
  function unescapeHtml(html) {
    return $('<textarea>').html(String(html).replace(/<br\/>/g, '\n')).val();
  }

  // A small form dialog: fields [{name, label, type ('text', 'password',
  // 'textarea' or 'select'), value, options: [[value, label], ...], hidden}].
  // A hidden field is left out of the values until its label is shown.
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
      var label = $('<label>').text(field.label).append(input);
      // A field that the answer to a first try may ask for.
      if (field.hidden) label.hide();
      box.append(label);
    });
    function submit() {
      var values = {};
      box.find('[name]').each(function () {
      if ($(this).closest('label')[0].style.display !== 'none') values[this.name] = $(this).val();
    });
      if (ok(values) !== false) box.dialog('close');
    }
    // Enter in a one-line field is the OK button, as in any login form.
    box.on('keydown', 'input', function (event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        submit();
      }
    });
    box.dialog({
      modal: true, width: 380, maxHeight: Math.max(200, $(window).height() - 20),
      close: function () { box.remove(); },
      buttons: {'确定': submit, '取消': function () { box.dialog('close'); }}
    });
    var selects = box.find('select');
    $.each(fields, function (i, field) {
      if (field.type === 'select' && field.value == null) selects.filter('[name="' + field.name + '"]').prop('selectedIndex', 0);
    });
    return box;
  }

  return {query: query, message: message, command: command, unescapeHtml: unescapeHtml, form: form,
          insertPosted: insertPosted, whoIsLoggedIn: whoIsLoggedIn, refused: refused,
          answerOrder: answerOrder, sessionEnd: sessionEnd, sessionEndedText: sessionEndedText,
          busyText: busyText, refusalText: refusalText, refreshShell: refreshShell};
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
    .fail(function (xhr) { vorn.refused(undefined, xhr); });
};

// Closes a form dialog that waited for the server's answer, unless the
// user closed it meanwhile.
vorn.closeForm = function (box) {
  'use strict';
  if (jQuery.contains(document.documentElement, box[0])) box.dialog('close');
};

// Text that a user typed, as the HTML the server stores for posted texts.
vorn.textToHtml = function (text) {
  'use strict';
  return '<p>' + jQuery('<div>').text(text).html().replace(/\r?\n/g, '<br/>') + '</p>';
};

// The mail dialogs that the mail pages, the forum and the start page share.
// send_mail(user id, name, title) from the mail rows, send_mail(name, text)
// from the forum.
//
// The dialog stays open until the server has kept the mail, so that a
// refused receiver costs nothing that was typed. A mail has one receiver:
// a list of names ("sofia, wang_fang") is no account's name, and the
// server's "用户不存在。" is then explained as that.
function send_mail(a, b, c) {
  'use strict';
  var name = arguments.length >= 3 ? b : a;
  var title = arguments.length >= 3 ? c : '';
  var sending = false;  // one mail per click, however often 确定 is pressed
  var box = vorn.form('发送邮件', [
    {name: 'user_name', label: '收件人（一个用户名）', value: name},
    {name: 'title', label: '标题', value: title},
    {name: 'content', label: '内容', type: 'textarea'}
  ], function (values) {
    var receiver = jQuery.trim(values.user_name);
    if (receiver === '') {
      vorn.message('请输入收件人。');
      return false;
    }
    if (sending) return false;
    sending = true;
    jQuery.ajax({url: '/send_mail', method: 'POST', dataType: 'text',
                 contentType: 'application/x-www-form-urlencoded',
                 data: vorn.query({title: values.title, user_name: receiver,
                                   content: vorn.textToHtml(values.content)})})
      .done(function (text) {
        if (text.charAt(0) === '>') {
          vorn.closeForm(box);
          vorn.message(vorn.mailSentText(text.substring(1)));
        } else {
          vorn.message(vorn.mailRefusalText(receiver, text));
        }
      })
      .fail(function () { vorn.refused(); })
      .always(function () { sending = false; });
    return false;
  });
}

// Names that a receiver field holds when someone listed several people:
// user names have no blanks, and commas, semicolons and the enumeration
// comma are what lists are written with.
vorn.receiverNames = function (text) {
  'use strict';
  return jQuery.grep(String(text).split(/[\s,，;；、]+/), function (part) { return part !== ''; });
};

// What the page says when "/send_mail" refused the receiver: what is
// wrong first. A list of names is refused as one name nobody has, while
// the people listed may well exist: the page says that a mail has one
// receiver, not that a user is missing.
vorn.mailRefusalText = function (receiver, answer) {
  'use strict';
  if (answer !== '用户不存在。') return answer;
  var names = vorn.receiverNames(receiver);
  if (names.length > 1) {
    return '一封邮件只能发给一个收件人：“' + receiver + '”不是一个用户名。请只填写一个用户名（例如 ' +
           names[0] + '），再给其他人分别写信。';
  }
  return answer + '没有名为“' + receiver + '”的帐户，请检查收件人的名字。';
};

// What the page says when "/send_mail" kept the mail: a line after the id
// says what stands in the receiver's way (a disabled account).
vorn.mailSentText = function (rest) {
  'use strict';
  var notice = rest.indexOf('\n');
  return notice < 0 ? '邮件已发送。' : rest.substring(notice + 1);
};

function show_mail(link, id) {
  'use strict';
  jQuery.ajax({url: '/get_mail?id=' + encodeURIComponent(id), dataType: 'json', cache: false})
    .done(function (mail) {
      link.closest('tr').find('.ui-icon-mail-closed').removeClass('ui-icon-mail-closed').addClass('ui-icon-mail-open');
      var box = jQuery('<div class="mail_view">').attr('title', mail.title);
      box.append(jQuery('<p class="mail_head">').text(mail.sender + ' → ' + mail.receiver + '  ' + mail.date));
      box.append(vorn.insertPosted(jQuery('<div class="mail_text">'), mail.content));
      box.dialog({modal: true, width: 480, maxHeight: Math.max(200, jQuery(window).height() - 20),
                  close: function () { box.remove(); },
                  buttons: {'确定': function () { jQuery(this).dialog('close'); }}});
    })
    .fail(function () { vorn.refused(); });
}

function reply_mail(link) {
  'use strict';
  var row = link.closest('tr');
  var title = jQuery.trim(row.find('td').eq(1).text()).replace(/^(Re:\s*)+/i, '');
  send_mail('', jQuery.trim(row.find('td').first().text()), 'Re: ' + title);
}

function remove_mail(id) {
  'use strict';
  confirm_then('删除邮件', '确定删除这封邮件吗？', function () {
    vorn.command('/remove_mail', {id: id}, function () { location.reload(); });
  });
}

// A question with 确定 and 取消; `yes` runs after 确定.
function confirm_then(title, question, yes) {
  'use strict';
  var box = jQuery('<div>').attr('title', title).append(jQuery('<p>').text(question));
  box.dialog({modal: true, width: 360, close: function () { box.remove(); }, buttons: {
    '确定': function () { box.dialog('close'); yes(); },
    '取消': function () { box.dialog('close'); }
  }});
}
