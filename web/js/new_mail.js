// The page the start page's new-mail notice leads to: the rows of unread
// mail as the server writes them (names and titles escaped there), with
// the mail dialogs of vorn.js.
$(function () {
  'use strict';
  $.ajax({url: '/new_mail', dataType: 'html', cache: false})
    .done(function (rows) { $('#mail_list tbody').html(rows); })
    .fail(function () { vorn.refused(); });
});
