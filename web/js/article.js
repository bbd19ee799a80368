// The document pages: the list with its new-document form and the row
// icons, and the page of one document with its comments. The server's
// generated HTML calls the functions below by name.
(function ($) {
  'use strict';

  function editor() { return $('#input').cleditor()[0]; }

  // A posted form; a ">" answer goes to `done`, any other text is shown.
  function post(path, values, done) {
    return $.ajax({url: path, type: 'POST', data: vorn.query(values), dataType: 'text', cache: false,
                   contentType: 'application/x-www-form-urlencoded'})
      .done(function (text) {
        if (text.charAt(0) === '>') done(text.substring(1)); else vorn.message(text);
      })
      .fail(function () { vorn.refused(); });
  }

  // The row icons pass the link first; the document page passes the id and
  // the wanted value.
  function toggle(attr, first, second, iconOn, iconOff, titleOn, titleOff) {
    if (first instanceof $) {
      var icon = first.find('span');
      var on = icon.hasClass(iconOn);
      vorn.command('/set_article_attr', {id: second, attr: attr, val: on ? 0 : 1}, function () {
        icon.toggleClass(iconOn, !on).toggleClass(iconOff, on);
        first.attr('title', on ? titleOff : titleOn);
      });
    } else {
      vorn.command('/set_article_attr', {id: first, attr: attr, val: second}, function () { location.reload(); });
    }
  }

  window.set_public = function (first, second) {
    toggle('public', first, second, 'ui-icon-mail-open', 'ui-icon-mail-closed', '公共文档', '私有文档');
  };
  window.lock_article = function (first, second) {
    toggle('lock', first, second, 'ui-icon-locked', 'ui-icon-unlocked', '文档锁定', '文档解锁');
  };

  window.remove_article = function (first, second) {
    var row = first instanceof $ ? first.closest('tr') : null;
    var id = row ? second : first;
    var box = $('<div title="删除文档">').append($('<p>').text('确定删除这篇文档和它的评论吗？'));
    box.dialog({modal: true, width: 360, close: function () { box.remove(); }, buttons: {
      '删除': function () {
        box.dialog('close');
        vorn.command('/remove_article', {id: id}, function () {
          if (row) row.remove(); else location.href = '/articles/all/list';
        });
      },
      '取消': function () { box.dialog('close'); }
    }});
  };

  // A dialog with a rich-text editor; `save(html, values)` posts it.
  function editDialog(title, html, withTitle, docTitle, save) {
    var box = $('<div class="edit_dialog">').attr('title', title);
    if (withTitle) {
      box.append($('<label>').text('文档标题:').append($('<input type="text" name="title">').val(docTitle)));
    }
    var area = $('<textarea name="edit_input">').appendTo(box);
    box.dialog({modal: true, width: 760, close: function () { box.remove(); }, buttons: {
      '保存': function () {
        var values = {title: box.find('[name=title]').val()};
        save(area.cleditor()[0].html(), values, function () { box.dialog('close'); });
      },
      '取消': function () { box.dialog('close'); }
    }});
    area.val(html).cleditor({width: '100%', height: 260, controls: $.cleditor.editorControls ||
      'bold italic underline strikethrough | color highlight removeformat | bullets numbering | ' +
      'rule image upload link unlink | source'});
  }

  window.edit_article = function (id) {
    var tag = $('.author .tag a').text();
    editDialog('编辑文档', $('.text').first().html(), true, $('.title').first().text(), function (html, values, close) {
      post('/update_article', {id: id, title: values.title, tag: tag, content: html}, function () {
        close();
        location.reload();
      });
    });
  };

  // True when the editor's HTML holds nothing but white space and empty
  // paragraphs or line breaks. Parsed inertly: nothing in it may load or
  // run here (the server judges the rest).
  function blank(html) {
    var body = new DOMParser().parseFromString('<body>' + html, 'text/html').body;
    return $.trim(body.textContent) === '' &&
           $(body).find('*').not('p, div, span, br').length === 0;
  }

  window.new_comment = function (id) {
    var html = editor().html();
    if (blank(html)) {
      vorn.message('请输入评论内容。');
      return;
    }
    post('/new_comment', {id: id, content: html}, function () {
      // The new comment is the last one: the reloaded page opens the last
      // comment page, so that the writer sees it.
      location.hash = 'last_comment';
      location.reload();
    });
  };

  window.edit_comment = function (link, documentId, commentId) {
    var text = link.closest('.reply').find('.text');
    editDialog('修改评论', text.html(), false, '', function (html, values, close) {
      post('/update_comment', {document_id: documentId, id: commentId, content: html}, function () {
        close();
        text.html(html);
      });
    });
  };

  // A document's owner may remove anybody's comment: the question names
  // whose comment goes.
  window.remove_comment = function (documentId, commentId) {
    var info = $('.reply .op a[onclick="remove_comment(' + documentId + ',' + commentId + ');"]').closest('.info');
    var author = $.trim(info.find('span').not('.op').first().find('a').first().text());
    confirm_then('删除评论', '确定删除' + (author ? ' ' + author + ' 的' : '') + '这条评论吗？', function () {
      vorn.command('/remove_comment', {document_id: documentId, id: commentId}, function () {
        // The server has no comment page past the last comment: the last
        // one of a page shows the page before, the last of all the page
        // without comments.
        var page = pageNav.page;
        if ($('.block .reply').length <= 1) {
          if (page <= 1) {
            location.reload();
            return;
          }
          page -= 1;
        }
        set_current_page(documentId, page);
      });
    });
  };

  window.set_current_page = function (documentId, page) {
    return $.ajax({url: '/get_comment_info?' + vorn.query({document_id: documentId, page: page}), dataType: 'text',
            cache: false})
      .done(function (html) {
        // The server's own comment block: its texts passed the posted-HTML
        // check and its names are escaped.
        $('.block').first().html(html);
        pageNav.go(page, pageNav.pages);
      })
      .fail(function () { location.reload(); });
  };

  // The document page: say when it is locked (the server then sends no
  // comment form), and open the last comment page after a new comment.
  $(function () {
    if (!$('.document').length) return;
    var id = parseInt(location.pathname.replace(/^\/articles\//, ''), 10);
    var ownLocked = $('.document .op a[onclick^="lock_article("][onclick$=",0);"]').length > 0;
    function sayLocked() {
      $('<p class="state_locked">').text('此文档已锁定，不能再发表评论。').insertAfter('.document .author');
    }
    // A hidden document is seen by its writer alone; say so where the
    // writer looks, beside the [发布] that changes it.
    if ($('.document .op a[onclick^="set_public("][onclick$=",1);"]').length) {
      $('<p class="state_private">').text('此文档尚未发布，只有你自己能看到；点 [发布] 后其他成员才能看到。')
        .insertAfter('.document .author');
    }
    if (ownLocked) {
      sayLocked();
    } else if (!$('#input').length) {
      vorn.whoIsLoggedIn(function (name) { if (name !== null) sayLocked(); });
    }
    // After the page's own script has drawn the navigation.
    setTimeout(function () {
      if (location.hash !== '#last_comment' || !id) return;
      history.replaceState(null, '', location.pathname + location.search);
      var last = function () { var r = $('.block .reply').last(); if (r.length) r[0].scrollIntoView(); };
      if (pageNav.pages > 1) {
        $.when(window.set_current_page(id, pageNav.pages)).done(last);
      } else {
        last();
      }
    }, 0);
  });

  // The 文档分类 field offers the user's own list (分类设置) and still takes
  // a new name.
  function offerTags(field) {
    $.ajax({url: '/get_tag_list?user=current&encode=text', dataType: 'json', cache: false}).done(function (tags) {
      var list = $('<datalist id="article_tags">');
      $.each(tags, function (i, tag) { list.append($('<option>').attr('value', tag.name)); });
      field.attr({list: 'article_tags', placeholder: tags.length ? '选择或输入分类' : '输入分类'}).after(list);
    });
  }

  // The new-document form of the list pages.
  $(function () {
    var rows = $('.article_list tbody');
    if (rows.length && !rows.find('tr').length) {
      rows.append($('<tr>').append($('<td colspan="5" class="empty">').text('暂无文档。')));
    }
    var form = $('#new_article');
    if (form.length) {
      $('<p class="hint">').text('新文档发表后只有你自己能看到，在文档页点 [发布] 后其他成员才能看到。')
        .insertBefore(form.closest('.button_panel'));
      offerTags($('#article_tag'));
    }
    form.on('click', function () {
      var title = $.trim($('#article_title').val());
      if (!title) {
        vorn.message('请输入文档标题。');
        return;
      }
      post('/new_article', {title: title, tag: $('#article_tag').val(), content: editor().html()}, function (id) {
        location.href = '/articles/' + id;
      });
    });
  });
})(jQuery);
