// The shell: the user box and the menu blocks from the server, the content
// frame, and the dialogs of login, password and document tags.
//
// The shell keeps what it last showed of the user (`shownUser`: the name,
// or null when logged out). Before a menu entry opens a page, after every
// page the frame loads, and whenever a page's request is refused, it asks
// the server again: a session that ended elsewhere (account disabled,
// server restarted, logout in another tab) brings the login panel back with
// a message, another user's login in another tab brings this tab up to
// date, and a change of the user's groups reaches the menu.
$(function () {
  'use strict';
  var content = $('#content');
  var kStartPage = '/home?start';
  var shownUser;  // undefined until the first answer of "/user_panel"
  var panelHtml = null;
  // The menus are one kind of request, a set of them asked together; the
  // user box another. A "/user_panel" answer older than one already shown
  // is read as that one, so that its caller still learns who is shown.
  var menuOrder = vorn.answerOrder();
  var menuSet = menuOrder();  // the newest set asked for
  var panelOrder = vorn.answerOrder();
  // True from a click on 退出 until the shell has its answer: a page's own
  // check may be answered first (the start page the logout opens asks
  // too), and nobody logged in is then the user's own logout, not a login
  // that ended under them.
  var leaving = false;

  function show(url) { content.attr('src', url); }

  function whoIsLoggedIn(done) {
    var fresh = panelOrder();
    return vorn.whoIsLoggedIn(function (name, html, end) {
      if (fresh()) done(name, html, end); else done(shownUser, panelHtml, null);
    });
  }

  function loadMenu(id, fresh) {
    return $.ajax({url: '/navigator?id=' + id, dataType: 'html', cache: false})
      .done(function (html) { if (fresh()) $('#nav_' + id).html(html); })
      .fail(function () { if (fresh()) $('#nav_' + id).empty(); });
  }

  // The menus the caller has: without a session only the help, and the
  // project menu only for a member of some group (the forum menu tells, as
  // it lists one entry per group after the public one).
  function loadMenus(loggedIn) {
    var set = menuSet = menuOrder();
    if (!loggedIn) {
      // Emptied now: no menu of an earlier set may come back after this.
      set();
      for (var id = 1; id <= 5; ++id) $('#nav_' + id).empty();
      loadMenu(6, set);
      return;
    }
    loadMenu(1, set);
    loadMenu(3, set);
    loadMenu(4, set).done(function (html) {
      if (!set()) return;
      if (html.indexOf('/forum/group/') >= 0) loadMenu(2, set); else $('#nav_2').empty();
    });
    loadMenu(5, set);
    loadMenu(6, set);
  }

  // Shows the user box and menus for `name` (null: nobody) and answers
  // whether the user changed from what the page showed.
  function update(name, html) {
    var changed = shownUser !== undefined && name !== shownUser;
    if (html !== panelHtml) {
      $('#user_panel').html(html);
      panelHtml = html;
    }
    shownUser = name;
    loadMenus(name !== null);
    return changed;
  }

  // What a page or the shell learnt of the session; true when the user
  // changed and the shell has taken over (message, login panel, start page).
  // `end` is why the server found no session (vorn.sessionEnd).
  function noticeUser(name, html, end) {
    var before = shownUser;
    if (html === undefined) {
      whoIsLoggedIn(function (n, h, e) { noticeUser(n, h, e); });
      return name !== shownUser && shownUser !== undefined;
    }
    if (!update(name, html)) return false;
    if (name === null && leaving) return true;
    show(kStartPage);
    if (name === null) {
      vorn.message(vorn.sessionEndedText(end), login);
    } else {
      vorn.message('此浏览器已由另一窗口登录为“' + name + '”' + (before ? '（原为“' + before + '”）' : '') +
                   '，页面已经更新。');
    }
    return true;
  }
  window.vornShell = {
    noticeUser: function (name) { return noticeUser(name); },
    // A page learnt that the user's groups changed: the menus follow now.
    refresh: function () { whoIsLoggedIn(function (n, h) { noticeUser(n, h); }); }
  };

  // Asks the server who is logged in; `then()` runs when nothing changed.
  function check(then) {
    whoIsLoggedIn(function (name, html, end) {
      if (!noticeUser(name, html, end) && then) then();
    }).fail(function () { vorn.message('无法连接服务器，请稍后再试。'); });
  }

  function login() {
    vorn.form('用户登录', [
      {name: 'username', label: '用户名'},
      {name: 'password', label: '密码', type: 'password'}
    ], function (values) { postLogin(values, true); });
  }

  // 409: the browser sent two session cookies (a page on another port of
  // the host name set one). The answer expired those it could name, so the
  // login is sent once more; when the pair is still there, the answer's
  // text says what to delete.
  function postLogin(values, again) {
    // Posted, so that the password never stands in a URL.
    $.ajax({url: '/login', method: 'POST', data: vorn.query(values), dataType: 'text',
            contentType: 'application/x-www-form-urlencoded'})
      // The answer's cookie (HttpOnly: no script may set or read it) now
      // names the session.
      .done(function () {
        whoIsLoggedIn(function (name, html) {
          update(name, html);
          // The page the address names (opened logged out, or from the
          // "需要登录" page) is what the user came for.
          show(pageOfAddress() || kStartPage);
          if (!again) vorn.message('浏览器中多出的一个会话 Cookie（很可能由同一主机名下其他端口的网页设置）已被删除，您已登录。');
        });
      })
      .fail(function (xhr) {
        if (xhr.status === 409 && again) postLogin(values, false);
        else if (xhr.status === 409) vorn.message(xhr.responseText);
        else loginRefused(values.username);
      });
  }

  // A refused login says no more than that, unless this browser still
  // holds the account's ended session and the server recorded why: a
  // changed password or a disabled account is then told to the one who
  // was logged in, never to someone who tries names.
  function loginRefused(name) {
    var text = '登录失败：用户名或密码不正确，或者帐户已被停用。连续失败时请稍等一秒再试。';
    vorn.whoIsLoggedIn(function (shown, html, end) {
      var told = end && end.account === name && (end.code === 'password' || end.code === 'disabled');
      vorn.message(told ? '登录失败。' + end.text : text);
    }).fail(function () { vorn.message(text); });
  }

  function logout() {
    leaving = true;
    // The answer expires the cookie.
    $.ajax({url: '/logout?x=1', dataType: 'text', cache: false}).always(function () {
      whoIsLoggedIn(function (name, html) { update(name, html); })
        .always(function () { leaving = false; });
      show(kStartPage);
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
                       function () { loadMenu(3, menuSet); });
        });
    }).fail(function () { vorn.refused(); });
  }

  // The shell's address names the page the frame shows ("/#/forum/23?page=4"),
  // so that a reload (or the address copied) opens that page again instead
  // of the start page. Only a page of this site is taken back, as the URL
  // parser reads it (a blank or a backslash may turn "/x" into another
  // host's address): the frame never opens another site from the shell's.
  function pageOfAddress() {
    var page;
    try {
      page = new URL(decodeURI(window.location.hash.substring(1)), window.location.origin);
    } catch (e) {
      return null;
    }
    if (page.origin !== window.location.origin || page.pathname === '/') return null;
    return page.pathname + page.search + page.hash;
  }
  var pageToReopen = pageOfAddress();

  function nameInAddress(view) {
    if (view.location.protocol === 'about:') return;
    var page = view.location.pathname + view.location.search + view.location.hash;
    var address = page === kStartPage ? '/' : '/#' + encodeURI(page);
    if (window.location.pathname + window.location.hash !== address) history.replaceState(null, '', address);
  }

  // A page the server refused says why itself; the shell hands over to the
  // login panel when the session ended meanwhile.
  content.on('load', function () {
    try {
      nameInAddress(content[0].contentWindow);
    } catch (e) {
      return;
    }
    whoIsLoggedIn(function (name, html, end) { noticeUser(name, html, end); });
  });

  $('#side').on('click', 'a', function (event) {
    var link = $(this);
    var id = link.attr('id') || '';
    var href = link.attr('href') || '#';
    event.preventDefault();
    if (id === 'login') login();
    else if (id === 'logout') logout();
    else if (id.indexOf('help_') === 0) show('/help.htm#' + id);
    else if (id === 'home') check(function () { show(kStartPage); });
    else if (id === 'set_user_password') check(setPassword);
    else if (id === 'article_tags') check(editTags);
    else if (href !== '#') check(function () { show(href); });
  });

  // An address pasted into this tab, or Back and Forward between two of
  // them: the frame follows. The shell's own renaming replaces the entry
  // and fires no "hashchange", and a frame already at that page stays.
  $(window).on('hashchange', function () {
    var page = pageOfAddress() || kStartPage;
    var view = content[0].contentWindow;
    try {
      if (view && view.location.pathname + view.location.search + view.location.hash === page) return;
    } catch (e) {
      // Another site's page in the frame: open ours.
    }
    show(page);
  });

  show(pageToReopen || kStartPage);
  whoIsLoggedIn(function (name, html) { update(name, html); });
});
