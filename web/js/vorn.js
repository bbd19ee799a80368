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
