// The page navigation of the portal's list pages: the server writes
// "pageNav.go(page, pages)" and sets pageNav.fn(p, pn), which opens page p
// of pn. go draws the links into every element with the id "pageNav"
// (first, previous, up to nine numbers around the page, next, last).
var pageNav = (function ($) {
  'use strict';

  var nav = {page: 1, pages: 1, fn: null};

  // `state`: 'current' for the shown page's number, 'disabled' for a step
  // that leads nowhere.
  function link(text, page, state) {
    var item = $('<a href="#" class="page_link">').text(text).attr('data-page', page);
    if (state) item.addClass(state);
    item.on('click', function (e) {
      e.preventDefault();
      if (!state && typeof nav.fn === 'function') nav.fn(page, nav.pages);
    });
    return item;
  }

  nav.go = function (page, pages) {
    pages = Math.max(1, parseInt(pages, 10) || 1);
    page = Math.min(pages, Math.max(1, parseInt(page, 10) || 1));
    nav.page = page;
    nav.pages = pages;
    var draw = function () {
      var box = $('#pageNav').empty();
      // One page needs no navigation at all.
      if (pages > 1) {
        var atFirst = page === 1 ? 'disabled' : '';
        var atLast = page === pages ? 'disabled' : '';
        box.append(link('首页', 1, atFirst), link('上一页', Math.max(1, page - 1), atFirst));
        var first = Math.max(1, Math.min(page - 4, pages - 8));
        for (var p = first; p <= Math.min(pages, first + 8); ++p) box.append(link(String(p), p, p === page ? 'current' : ''));
        box.append(link('下一页', Math.min(pages, page + 1), atLast), link('末页', pages, atLast));
        box.append($('<span class="page_info">').text('第' + page + '页 / 共' + pages + '页'));
      }
    };
    $(draw);
  };

  return nav;
})(jQuery);
