// The shell: the user box and the six menu blocks from the server, the
// content frame, and the dialogs of login, password and document tags.
$(function () {
  'use strict';
  var content = $('#content');

  function show(url) { content.attr('src', url); }

  function loadMenu(id) {
    $.ajax({url: '/navigator?id=' + id, dataType: 'html', cache: false})
      .done(function (html) { $('#nav_' + id).html(html); })
      .fail(function () { $('#nav_' + id).empty(); });
  }

  function loadPanels() {
    $.ajax({url: '/user_panel', dataType: 'html', cache: false})
      .done(function (html) { $('#user_panel').html(html); })
      .fail(function () { $('#user_panel').empty(); });
    for (var id = 1; id <= 6; ++id) loadMenu(id);
  }

  function login() {
    vorn.form('用户登录', [
      {name: 'username', label: '用户名'},
      {name: 'password', label: '密码', type: 'password'}
    ], function (values) {
      // Posted, so that the password never stands in a URL.
      $.ajax({url: '/login', method: 'POST', data: vorn.query(values), dataType: 'text',
              contentType: 'application/x-www-form-urlencoded'})
        .done(function (id) {
          vorn.setSession(id);
          loadPanels();
          show('/help.htm');
        })
        .fail(function () { vorn.message('用户名或密码不正确。'); });
    });
  }

  function logout() {
    $.ajax({url: '/logout?x=1', dataType: 'text', cache: false}).always(function () {
      vorn.clearSession();
      loadPanels();
      show('/help.htm');
    });
  }

  function setPassword() {
    vorn.form('修改密码', [
      {name: 'old_password', label: '原密码', type: 'password'},
      {name: 'password', label: '新密码', type: 'password'},
      {name: 'again', label: '确认新密码', type: 'password'}
    ], function (values) {
      if (values.password !== values.again) {
        vorn.message('两次输入的密码不一致。');
        return false;
      }
      vorn.command('/set_password', {old_password: values.old_password, password: values.password},
                   function () { vorn.message('密码已修改。'); });
    });
  }

  function editTags() {
    $.ajax({url: '/get_tag_list?user=current&encode=text', dataType: 'json', cache: false}).done(function (tags) {
      var lines = $.map(tags, function (tag) { return tag.name; }).join('\n');
      vorn.form('分类设置', [{name: 'tags', label: '每行一个分类', type: 'textarea', value: lines}],
        function (values) {
          vorn.command('/set_tag_list', {user: 'current', 'tag_name[]': values.tags.split('\n')},
                       function () { loadMenu(3); });
        });
    });
  }

  $('#side').on('click', 'a', function (event) {
    var link = $(this);
    var id = link.attr('id') || '';
    var href = link.attr('href') || '#';
    event.preventDefault();
    if (id === 'login') login();
    else if (id === 'logout') logout();
    else if (id === 'set_user_password') setPassword();
    else if (id === 'article_tags') editTags();
    else if (id.indexOf('help_') === 0) show('/help.htm#' + id);
    else if (href !== '#') show(href);
  });

  loadPanels();
});
