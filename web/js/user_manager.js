// The account list (DataTables in its legacy server-side mode, which sends
// sEcho, iDisplayStart, iDisplayLength and sSearch) and the account
// commands. The name comes raw and is rendered as text; groups and note
// come HTML-escaped from the server and are inserted as they are.
$(function () {
  'use strict';
  $.fn.dataTable.ext.legacy.ajax = true;
  // A list that cannot be read says so on the page, not in an English
  // alert: most often the session ended, which the shell then handles.
  $.fn.dataTable.ext.errMode = 'none';
  $('#users').on('error.dt', function () { vorn.refused('帐户列表无法读取。'); });
  var text = $.fn.dataTable.render.text();
  var table = $('#users').DataTable({
    serverSide: true,
    ordering: false,
    ajax: {url: '/getuserlist', dataSrc: 'aaData'},
    pageLength: 10,
    lengthMenu: [10, 25, 50, 100],
    columns: [{render: text}, {render: text}, null, {render: text}, {render: text}, {render: text}, null],
    language: {
      search: '查找：', lengthMenu: '每页 _MENU_ 个帐户', info: '第 _START_ 至 _END_ 个，共 _TOTAL_ 个',
      infoEmpty: '没有帐户', infoFiltered: '（共 _MAX_ 个）', zeroRecords: '没有符合条件的帐户',
      paginate: {first: '首页', last: '末页', next: '下一页', previous: '上一页'}, processing: '正在读取……',
      emptyTable: '没有帐户', loadingRecords: '正在读取……', infoPostFix: '', thousands: ',',
      aria: {sortAscending: '：升序排列', sortDescending: '：降序排列'}
    }
  });

  $('#users tbody').on('click', 'tr', function () {
    $('#users tbody tr.selected').not(this).removeClass('selected');
    $(this).toggleClass('selected');
  });

  function selected() {
    var row = table.row('#users tbody tr.selected').data();
    if (!row) vorn.message('请先选择一个帐户。');
    return row;
  }
  function reload() { table.ajax.reload(null, false); }

  $('button').button();
  // A first password nobody has to type: 12 characters without the ones
  // that are easily mixed up when read aloud or copied by hand.
  function generatedPassword() {
    var letters = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789';
    var bytes = new Uint8Array(12);
    window.crypto.getRandomValues(bytes);
    var text = '';
    for (var i = 0; i < bytes.length; ++i) text += letters.charAt(bytes[i] % letters.length);
    return text;
  }
  // The first password is typed twice, as a changed one is: a typo or a
  // blank carried along by a paste would leave an account nobody can
  // enter. The dialog stays open until the server made the account, so a
  // refusal costs nothing typed.
  $('#add_user').on('click', function () {
    var creating = false;  // one account per click, however often 确定 is pressed
    var box = vorn.form('新建用户', [
      {name: 'username', label: '用户名'},
      {name: 'password', label: '初始密码（留空则自动生成）', type: 'password'},
      {name: 'again', label: '确认初始密码', type: 'password'},
      {name: 'note', label: '备注'},
      {name: 'usertype', label: '类型', type: 'select',
       options: [['0', '普通用户'], ['1', '管理员'], ['2', '超级管理员']]}
    ], function (values) {
      if (values.password !== values.again) {
        vorn.message('两次输入的密码不一致。');
        return false;
      }
      if (creating) return false;
      creating = true;
      var generated = values.password === '';
      var password = generated ? generatedPassword() : values.password;
      vorn.command('/add_user', {username: values.username, password: password, note: values.note,
                                 usertype: values.usertype}, function () {
        vorn.closeForm(box);
        reload();
        // Shown this once only: the server keeps no readable copy.
        vorn.message('帐户 ' + values.username + ' 已建立。' +
                     (generated ? '初始密码是：' + password + '（只显示这一次，请转告用户）' : ''));
      }).always(function () { creating = false; });
      return false;
    });
  });
  $.each({remove_user: '删除', disable_user: '停用', enable_user: '启用'}, function (command, verb) {
    $('#' + command).on('click', function () {
      var row = selected();
      if (!row) return;
      var box = $('<div>').attr('title', verb + '帐户').append($('<p>').text(verb + '帐户 ' + row[1] + '？'));
      box.dialog({modal: true, close: function () { box.remove(); }, buttons: {
        '确定': function () { box.dialog('close'); vorn.command('/' + command, {userid: row[0]}, reload); },
        '取消': function () { box.dialog('close'); }
      }});
    });
  });
  $('#set_user_comment').on('click', function () {
    var row = selected();
    if (!row) return;
    vorn.form('修改备注', [{name: 'note', label: '备注', value: vorn.unescapeHtml(row[6])}], function (values) {
      vorn.command('/set_user_comment', {userid: row[0], note: values.note}, reload);
    });
  });
  // A new password set for someone is typed twice, as a first or a changed
  // one is: a typo would leave the user with a password nobody told her.
  // The account's old password is asked for only once the server wants it
  // (an administrator who is not the super administrator), and the dialog
  // stays open until the password is set.
  $('#set_password').on('click', function () {
    var row = selected();
    if (!row) return;
    var setting = false;  // one change per click, however often 确定 is pressed
    var box = vorn.form('设置密码：' + row[1], [
      {name: 'password', label: '新密码', type: 'password'},
      {name: 'again', label: '确认新密码', type: 'password'},
      {name: 'old_password', label: '这个帐户的原密码', type: 'password', hidden: true}
    ], function (values) {
      if (values.password !== values.again) {
        vorn.message('两次输入的密码不一致。');
        return false;
      }
      if (setting) return false;
      setting = true;
      var params = {userid: row[0], password: values.password};
      if (values.old_password !== undefined) params.old_password = values.old_password;
      $.ajax({url: '/set_password?' + vorn.query(params), dataType: 'text', cache: false})
        .done(function (text) {
          if (text.charAt(0) === '>') {
            vorn.closeForm(box);
            vorn.message('帐户 ' + row[1] + ' 的密码已修改。');
          } else if (text === '不正确的用户密码。' && values.old_password === undefined) {
            box.find('[name="old_password"]').closest('label').show().end().focus();
            vorn.message('只有超级管理员可以不用原密码设置别人的密码：请填写这个帐户的原密码。');
          } else {
            vorn.message(text === '不正确的用户密码。' ? '原密码不正确，密码没有修改。' : text);
          }
        })
        .fail(function () { vorn.refused(); })
        .always(function () { setting = false; });
      return false;
    });
  });
});
