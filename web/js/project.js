// The project pages. The project page lists the group's memories and term
// bases with their reviewed and unreviewed counts, each count linked to its
// browse page, and offers the project leader the forms that create new
// ones; the two browse pages show one page of records at a time, reviewed
// or unreviewed, with a search over the records' words.
//
// The server writes the page's variables before this script runs:
// current_group, is_admin and role on the project page; current_group,
// source_language, target_language, tm_type or mt_type, role and userid on
// the browse pages. Record texts and user names are what users typed: they
// go into the page as text only.
var vornProject = (function ($) {
  'use strict';

  // Language numbers as the server's requests count them (1 to 8).
  var languageNames = ['', '英语', '中文', '日语', '西班牙语', '法语', '俄语', '韩语', '德语'];
  var kChinese = 2;
  // Records per browse page; the worker serves pages of 10 to 100.
  var kPageLength = 20;

  function languageName(code) {
    return languageNames[code] || '语言 ' + code;
  }

  function pairName(src, tar) {
    return languageName(src) + ' → ' + languageName(tar);
  }

  function projectUrl(command, params) {
    return '/project/' + current_group + '/' + command + (params ? '?' + $.param(params) : '');
  }

  // jQuery UI's defaults name the close button in English.
  function dialog(box, options) {
    box.dialog($.extend({modal: true, width: 380, closeText: '关闭', close: function () { box.remove(); }}, options));
  }

  function message(text) {
    var box = $('<div>').attr('title', '提示').append($('<p>').text(text));
    dialog(box, {buttons: [{text: '确定', click: function () { box.dialog('close'); }}]});
  }

  // ------------------------------------------------------------------
  // The project page.

  var kinds = {
    tm: {name: '记忆库', list: 'tm_list', create: 'new_tm_database', browse: 'browse_tm'},
    mt: {name: '术语库', list: 'mt_list', create: 'new_mt_database', browse: 'browse_mt'}
  };

  function browseLink(kind, row, type, count) {
    return $('<a>').attr('href', projectUrl(kind.browse, {src: row.src, tar: row.tar, type: type}))
      .addClass(type ? 'reviewed' : 'unreviewed').text(count + ' 条');
  }

  function showList(kind, table, rows) {
    var body = table.find('tbody').empty();
    $.each(rows, function (i, row) {
      body.append($('<tr>').append(
        $('<td>').text(pairName(row.src, row.tar)),
        $('<td>').append(browseLink(kind, row, 1, row.reviewed)),
        $('<td>').append(browseLink(kind, row, 0, row.not_reviewed))));
    });
    if (!rows.length) {
      body.append($('<tr class="empty">').append($('<td colspan="3">').text('还没有' + kind.name + '。')));
    }
  }

  // The list asked for after a creation must not be overwritten by the
  // page's first list when that answer comes last.
  function loadList(kind, table) {
    kind.order = kind.order || vorn.answerOrder();
    var fresh = kind.order();
    return $.ajax({url: projectUrl(kind.list), dataType: 'json', cache: false})
      .done(function (rows) {
        if (fresh()) showList(kind, table, $.isArray(rows) ? rows : []);
      })
      .fail(function (xhr) {
        if (!fresh()) return;
        table.find('tbody').empty().append(
          $('<tr class="empty">').append($('<td colspan="3">').text(vorn.busyText(xhr) || '无法读取' + kind.name + '列表。')));
      });
  }

  function languageSelect(name, codes, chosen) {
    var select = $('<select>').attr('name', name);
    $.each(codes, function (i, code) {
      select.append($('<option>').val(code).text(languageName(code)));
    });
    return select.val(String(chosen));
  }

  function allLanguages() {
    var codes = [];
    for (var code = 1; code < languageNames.length; ++code) codes.push(code);
    return codes;
  }

  // A memory always translates into Chinese; a term base has Chinese on
  // one side. The server refuses other pairs, so the form offers none.
  function createDialog(kind, memory, done) {
    var box = $('<div>').attr('title', '新建' + kind.name).addClass('vorn-form project-form');
    var others = $.grep(allLanguages(), function (code) { return code !== kChinese; });
    var source = languageSelect('src', memory ? others : allLanguages(), 1);
    var target = languageSelect('tar', memory ? [kChinese] : allLanguages(), kChinese);
    if (memory) target.prop('disabled', true);
    box.append($('<label>').text('源语言').append(source), $('<label>').text('目标语言').append(target));
    box.append($('<p class="hint">').text(memory ? '记忆库的译文总是中文。' : '术语库的源语言和目标语言中须有一种是中文。'));
    var create = function () {
      var src = parseInt(source.val(), 10), tar = parseInt(target.val(), 10);
      if (src === tar || (src !== kChinese && tar !== kChinese)) {
        message('源语言和目标语言须不同，且其中一种是中文。');
        return;
      }
      $.ajax({url: projectUrl(kind.create, {src: src, tar: tar}), dataType: 'json', cache: false})
        .done(function (answer) {
          var ret = answer && answer.ret;
          if (ret === 1) {
            box.dialog('close');
            done();
          } else if (ret === 0) {
            message(pairName(src, tar) + ' 的' + kind.name + '已经存在。');
          } else {
            message('无法建立' + kind.name + '。');
          }
        })
        .fail(function (xhr) { message(vorn.busyText(xhr) || '无法建立' + kind.name + '。'); });
    };
    dialog(box, {buttons: [{text: '建立', click: create}, {text: '取消', click: function () { box.dialog('close'); }}]});
  }

  // Whose records the counts are: a translator's lists count only his own
  // records, as his browse pages show only those.
  var kRoleTranslator = 1;
  function countScopeText(memberRole) {
    return memberRole === kRoleTranslator
      ? '条数只算您自己的记录：译员只能看到和浏览自己提交的记录，组长和审校才能看到全组的记录。'
      : '条数是全组成员的记录。';
  }

  function projectPage() {
    var leader = typeof is_admin !== 'undefined' && is_admin === true;
    $('#count_scope').text(countScopeText(typeof role !== 'undefined' ? role : kRoleTranslator));
    $('#server_address').text(window.location.protocol + '//' + window.location.host + '/');
    $.each([['tm', true], ['mt', false]], function (i, entry) {
      var kind = kinds[entry[0]], table = $('#' + entry[0] + '_list');
      loadList(kind, table);
      var button = $('#new_' + entry[0]);
      if (leader) {
        button.button().on('click', function () {
          createDialog(kind, entry[1], function () { loadList(kind, table); });
        });
      } else {
        button.remove();
      }
    });
    if (!leader) $('#leader_hint').show();
  }

  // ------------------------------------------------------------------
  // The browse pages.

  function browsePage(memory) {
    var kind = memory ? kinds.tm : kinds.mt;
    var type = (memory ? tm_type : mt_type) ? 1 : 0;
    // `start` and `search` are what the next request asks for; `shown` what
    // the page shows: the answer of a request, which may be older than the
    // newest asked.
    var state = {start: 0, search: ''};
    var shown = {start: 0, search: '', total: 0, more: false};

    $('#pair').text(pairName(source_language, target_language));
    document.title = kind.name + ' ' + pairName(source_language, target_language);
    var params = new URLSearchParams(window.location.search);
    $('#states a').each(function () {
      var linkType = parseInt($(this).attr('data-type'), 10);
      params.set('type', String(linkType));
      $(this).attr('href', window.location.pathname + '?' + params.toString());
      if (linkType === type) $(this).addClass('current');
    });
    $('#back').attr('href', '/project/' + current_group);
    if (role === 1) $('#own_only').show();

    function cell(text) {
      return $('<td>').text(text == null ? '' : String(text));
    }

    function showRows(rows) {
      var body = $('#records tbody').empty();
      $.each(rows, function (i, record) {
        body.append($('<tr>').append(cell(record[0]), cell(record[2]), cell(record[3]), cell(record[4]),
                                     cell(record[5])));
      });
      if (!rows.length) {
        body.append($('<tr class="empty">').append(
          $('<td colspan="5">').text(shown.search ? '没有找到含有“' + shown.search + '”的记录。' : '没有记录。')));
      }
    }

    function showPosition() {
      var page = Math.floor(shown.start / kPageLength) + 1;
      var pages = Math.max(1, Math.ceil(shown.total / kPageLength));
      var text;
      if (shown.more) {
        text = '第' + page + '页，后面还有更多记录';
      } else {
        text = '第' + page + '页 / 共' + pages + '页，共' + shown.total + '条';
      }
      $('#position').text(text);
      // What was searched, and what is known of the matches: the worker
      // counts them only up to the end of the shown page, so while more
      // follow nobody knows their total, and a number here would be read
      // as one. The total is said once the last page is reached.
      if (shown.search) {
        $('#search_result').text('在原文中查找“' + shown.search + '”：' + (shown.more
          ? '本页是第 ' + (shown.start + 1) + '–' + shown.total + ' 条，后面还有更多。查找只数到本页为止，' +
            '所以还不知道一共有多少条；请点“下一页”继续查看，到最后一页时显示总数。'
          : '找到 ' + shown.total + ' 条记录。')).show();
      } else {
        $('#search_result').hide();
      }
      var atEnd = !shown.more && shown.start + kPageLength >= shown.total;
      // One page needs no page buttons.
      $('#first, #prev, #next, #last').toggle(shown.start !== 0 || !atEnd);
      $('#first, #prev').button('option', 'disabled', shown.start === 0);
      $('#next').button('option', 'disabled', atEnd);
      $('#last').button('option', 'disabled', shown.more || atEnd)
        .attr('title', shown.more ? '查找只数到本页为止，还不知道哪一页是末页' : null);
    }

    // A page or a search asked for while another was under way (a search
    // typed while the first page loads) must not be overwritten by the
    // older answer when that one comes last. Each answer is read with the
    // request it answers.
    var order = vorn.answerOrder();
    function load() {
      var fresh = order();
      var asked = {start: state.start, search: state.search};
      var query = {sl: source_language, tl: target_language, type: type, user: userid,
                   iDisplayStart: asked.start, iDisplayLength: kPageLength, sEcho: 1};
      if (asked.search) {
        query.sSearch = asked.search;
        // One record beyond the page tells whether another page follows.
        query.iDisplayLength = kPageLength + 1;
      }
      $('#records').addClass('loading');
      $.ajax({url: projectUrl(memory ? 'get_tm_records' : 'get_mt_records', query), dataType: 'json', cache: false})
        .done(function (answer) {
          if (!fresh()) return;
          var rows = $.isArray(answer.aaData) ? answer.aaData : [];
          var total = parseInt(answer.iTotalRecords, 10) || 0;
          var more = false;
          if (asked.search) {
            // A search counts its matches only up to the end of the asked
            // page, so the total of all matches is known only once the last
            // page is reached. The term base answers every match from the
            // first one on, the memory only those of the page: the page is
            // the answer's last (total - start) rows either way.
            more = total > asked.start + kPageLength;
            rows = rows.slice(Math.max(0, rows.length - Math.max(0, total - asked.start)));
            rows = rows.slice(0, kPageLength);
            total = Math.min(total, asked.start + kPageLength);
          }
          shown = {start: asked.start, search: asked.search, total: total, more: more};
          showRows(rows);
          showPosition();
        })
        .fail(function (xhr) {
          if (!fresh()) return;
          $('#records tbody').empty().append(
            $('<tr class="empty">').append($('<td colspan="5">').text(vorn.busyText(xhr) || '无法读取记录。')));
        })
        .always(function () {
          if (fresh()) $('#records').removeClass('loading');
        });
    }

    function go(start) {
      state.start = Math.max(0, start);
      load();
    }

    $('#first').on('click', function () { go(0); });
    $('#prev').on('click', function () { go(state.start - kPageLength); });
    $('#next').on('click', function () { go(state.start + kPageLength); });
    $('#last').on('click', function () { go(Math.floor(Math.max(0, shown.total - 1) / kPageLength) * kPageLength); });
    $('#search_form').on('submit', function (e) {
      e.preventDefault();
      state.search = $.trim($('#search').val());
      go(0);
    });
    $('#clear_search').on('click', function () {
      $('#search').val('');
      state.search = '';
      go(0);
    });
    $('#first, #prev, #next, #last, #search_button, #clear_search').button();
    $('#first, #prev, #next, #last').button('option', 'disabled', true).hide();
    load();
  }

  return {projectPage: projectPage, browsePage: browsePage, languageName: languageName};
})(jQuery);
