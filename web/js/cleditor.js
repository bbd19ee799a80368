// A small rich-text editor as a jQuery plugin, called the way the portal's
// pages call it: $('#input').cleditor({width, height, controls, colors,
// fonts, sizes, styles, useCSS, bodyStyle}). It hides the text area and
// shows a toolbar over an editing frame; a source button switches to the
// HTML in the text area and back. The image button inserts a picture by its
// URL, the upload button posts a file to "/upload/image/" and inserts the
// picture the server answers.
//
// The editing frame is sandboxed without scripts: whatever markup the
// source view or a paste brings in, nothing in the frame runs. The server
// checks the posted HTML again in any case.
//
// $('#input').cleditor() on a text area that already has an editor answers
// that editor: [editor], with editor.updateTextArea() (frame -> text area),
// editor.updateFrame() (text area -> frame), editor.clear(), editor.focus().
(function ($) {
  'use strict';

  var defaults = {
    width: '100%',
    height: 250,
    controls: 'bold italic underline | bullets numbering | link unlink | source',
    colors: 'FFF 000 F00 0F0 00F',
    fonts: 'Arial,Verdana',
    sizes: '1,2,3,4,5,6,7',
    styles: [['正文', '<p>']],
    useCSS: false,
    bodyStyle: 'margin:4px; font:10pt Arial,Verdana; cursor:text'
  };

  // Buttons that are one editing command: [title, command].
  var simple = {
    bold: ['粗体', 'bold'], italic: ['斜体', 'italic'], underline: ['下划线', 'underline'],
    strikethrough: ['删除线', 'strikeThrough'], subscript: ['下标', 'subscript'],
    superscript: ['上标', 'superscript'], removeformat: ['清除格式', 'removeFormat'],
    bullets: ['项目符号', 'insertUnorderedList'], numbering: ['编号', 'insertOrderedList'],
    alignleft: ['左对齐', 'justifyLeft'], center: ['居中', 'justifyCenter'],
    alignright: ['右对齐', 'justifyRight'], justify: ['两端对齐', 'justifyFull'],
    rule: ['水平线', 'insertHorizontalRule'], unlink: ['取消链接', 'unlink']
  };
  var labels = {
    bold: 'B', italic: 'I', underline: 'U', strikethrough: 'S', subscript: 'x₂', superscript: 'x²',
    removeformat: '⌫', bullets: '•', numbering: '1.', alignleft: '⇤', center: '≡', alignright: '⇥',
    justify: '☰', rule: '—', unlink: '⛓̸', font: '字体', size: '字号', style: '样式', color: 'A',
    highlight: 'H', icon: '☺', image: '图', upload: '上传', link: '链接', source: '源码'
  };
  var icons = ['☺', '☹', '👍', '★', '✔', '✘', '❤', '☕'];
  // Tooltips of the buttons that are no single command.
  var titles = {
    font: '字体', size: '字号', style: '段落样式', color: '文字颜色', highlight: '背景颜色', icon: '表情符号',
    image: '插入图片地址', upload: '上传图片（JPEG、PNG 或 GIF，不超过 1 MB）', link: '插入链接', source: '查看 HTML 源码'
  };
  // The block styles by their element, whatever names the page passed.
  var styleNames = {
    '<p>': '正文', '<h1>': '标题 1', '<h2>': '标题 2', '<h3>': '标题 3', '<h4>': '标题 4', '<h5>': '标题 5',
    '<h6>': '标题 6', '<pre>': '预设格式', '<blockquote>': '引用'
  };
  // Whether the file's bytes are a picture the server takes: the same test
  // by the first and last bytes that the server makes, so that a wrong file
  // is explained here instead of being refused there.
  function isPicture(file, done) {
    if (file.size <= 8 || !window.FileReader) {
      done(file.size > 8);
      return;
    }
    var reader = new FileReader();
    reader.onload = function () {
      var b = new Uint8Array(reader.result);
      var png = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];
      var isPng = png.every(function (v, i) { return b[i] === v; });
      var isGif = b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38 &&
                  (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61;
      var isJpeg = b[0] === 0xFF && b[1] === 0xD8 && b[8] === 0xFF && b[9] === 0xD9;
      done(isPng || isGif || isJpeg);
    };
    reader.onerror = function () { done(true); };
    // The first eight bytes and the last two, side by side.
    reader.readAsArrayBuffer(new Blob([file.slice(0, 8), file.slice(file.size - 2)]));
  }
  // The largest request body the server takes is 1 MB; the multipart
  // frame around the picture takes a few hundred bytes of it.
  var kMaxUploadBytes = 1048576 - 1024;

  function Editor(area, options) {
    var self = this;
    var $area = $(area);
    self.area = area;
    self.options = options;
    self.sourceMode = false;

    var $main = $('<div class="cleditorMain">').css({width: options.width});
    var $toolbar = $('<div class="cleditorToolbar">');
    var $popup = $('<div class="cleditorPopup">').hide();
    var $frame = $('<iframe class="cleditorFrame" sandbox="allow-same-origin" title="编辑">')
      .css({height: options.height});
    $area.hide().addClass('cleditorSource').css({height: options.height, width: '100%'});
    $area.before($main);
    $main.append($toolbar, $popup, $frame, $area.detach());
    self.$main = $main;
    self.$frame = $frame;

    var doc = $frame[0].contentDocument;
    doc.open();
    doc.write('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="' +
              String(options.bodyStyle).replace(/"/g, '&quot;') + '"></body></html>');
    doc.close();
    doc.body.contentEditable = 'true';
    self.doc = doc;
    self.updateFrame();

    // The selection of the frame while a popup has the focus.
    var saved = null;
    function saveSelection() {
      var selection = doc.getSelection();
      saved = selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
    }
    function exec(command, value) {
      if (self.sourceMode) return;
      doc.body.focus();
      if (saved) {
        var selection = doc.getSelection();
        selection.removeAllRanges();
        selection.addRange(saved);
        saved = null;
      }
      if (command === 'createLink' && doc.getSelection().isCollapsed) {
        // Without selected text the link shows its own address.
        var text = $('<div>').text(value).html();
        command = 'insertHTML';
        value = '<a href="' + text.replace(/"/g, '&quot;') + '">' + text + '</a>';
      }
      try { doc.execCommand('styleWithCSS', false, !!options.useCSS); } catch (e) { /* older engines */ }
      doc.execCommand(command, false, value);
      self.updateTextArea();
    }
    // A choice below the toolbar: `items` [[label, value, css]], `pick`
    // gets the value; or, without items, one text field.
    function popup(items, pick, placeholder) {
      saveSelection();
      $popup.empty().show();
      if (items) {
        $.each(items, function (i, item) {
          $('<a href="#" class="cleditorItem">').text(item[0]).css(item[2] || {}).on('click', function (e) {
            e.preventDefault();
            $popup.hide();
            pick(item[1]);
          }).appendTo($popup);
        });
      } else {
        var input = $('<input type="text" class="cleditorInput">').attr('placeholder', placeholder || '');
        var ok = $('<button type="button">确定</button>').on('click', function () {
          var value = $.trim(input.val());
          $popup.hide();
          if (value) pick(value);
        });
        $popup.append(input, ok);
        input.focus();
      }
      $('<a href="#" class="cleditorItem cleditorClose">×</a>').on('click', function (e) {
        e.preventDefault();
        $popup.hide();
      }).appendTo($popup);
    }
    // A line in the editor that says what went wrong.
    function complain(text) {
      $popup.empty().show().append($('<span class="cleditorError">').text(text));
      $('<a href="#" class="cleditorItem cleditorClose">×</a>').on('click', function (e) {
        e.preventDefault();
        $popup.hide();
      }).appendTo($popup);
    }
    function upload() {
      var input = $('<input type="file" accept="image/png,image/jpeg,image/gif" class="cleditorFile">')
        .css({position: 'absolute', left: '-9999px'}).appendTo($main);
      input.on('change', function () {
        var file = this.files && this.files[0];
        input.remove();
        if (!file) return;
        if (file.size > kMaxUploadBytes) {
          complain('图片“' + file.name + '”有 ' + (file.size / 1048576).toFixed(1) +
                   ' MB，服务器只接受不超过 1 MB 的图片。请先缩小图片再上传。');
          return;
        }
        isPicture(file, function (picture) {
          if (picture) {
            send(file);
          } else {
            complain('“' + file.name + '”不是图片：服务器只接受 JPEG、PNG 和 GIF 格式的图片，不超过 1 MB。');
          }
        });
      });
      input.trigger('click');
    }
    function send(file) {
      var data = new FormData();
      data.append('image', file, file.name);
      $.ajax({url: '/upload/image/', type: 'POST', data: data, processData: false, contentType: false,
              dataType: 'text', cache: false})
        .done(function (answer) {
          var found = /\/upload\/image\/(\d+)/.exec(answer);
          if (found) {
            $popup.hide();
            exec('insertImage', '/upload/image/' + found[1]);
          } else {
            complain('图片上传失败。');
          }
        })
        .fail(function () {
          complain('“' + file.name + '”没有上传：服务器只接受 JPEG、PNG 和 GIF 格式的图片，不超过 1 MB。');
          // The refusal may also mean that the session ended.
          if (window.vorn) {
            vorn.whoIsLoggedIn(function (name) { if (name === null) vorn.refused(); });
          }
          $main.trigger('cleditor:error', ['upload']);
        });
    }

    var controls = String(options.controls).split(/\s+/);
    var group = $('<span class="cleditorGroup">').appendTo($toolbar);
    $.each(controls, function (i, name) {
      if (!name) return;
      if (name === '|') {
        group = $('<span class="cleditorGroup">').appendTo($toolbar);
        return;
      }
      var button = $('<button type="button" class="cleditorButton">')
        .attr('data-control', name).attr('title', simple[name] ? simple[name][0] : (titles[name] || labels[name] || name))
        .text(labels[name] || name)
        .appendTo(group);
      button.on('mousedown', function (e) { e.preventDefault(); });  // keep the frame's selection
      button.on('click', function () {
        if (name === 'source') {
          self.toggleSource();
        } else if (self.sourceMode) {
          return;
        } else if (simple[name]) {
          exec(simple[name][1]);
        } else if (name === 'font') {
          popup($.map(String(options.fonts).split(','), function (f) {
            return [[f, f, {fontFamily: f}]];
          }), function (f) { exec('fontName', f); });
        } else if (name === 'size') {
          popup($.map(String(options.sizes).split(','), function (s) {
            return [[s, s]];
          }), function (s) { exec('fontSize', s); });
        } else if (name === 'style') {
          popup($.map(options.styles, function (s) {
            return [[styleNames[s[1]] || s[0], s[1]]];
          }), function (tag) { exec('formatBlock', tag); });
        } else if (name === 'color' || name === 'highlight') {
          popup($.map(String(options.colors).split(/\s+/), function (c) {
            return [[' ', '#' + c, {background: '#' + c}]];
          }), function (c) { exec(name === 'color' ? 'foreColor' : 'hiliteColor', c); });
        } else if (name === 'icon') {
          popup($.map(icons, function (c) { return [[c, c]]; }), function (c) { exec('insertText', c); });
        } else if (name === 'image') {
          popup(null, function (url) { exec('insertImage', url); }, '图片地址');
        } else if (name === 'upload') {
          upload();
        } else if (name === 'link') {
          popup(null, function (url) { exec('createLink', url); }, 'http://');
        }
      });
    });

    $(doc).on('input keyup blur', function () { self.updateTextArea(); });
    $.data(area, 'cleditor', self);
  }

  Editor.prototype.updateTextArea = function () {
    if (!this.sourceMode) $(this.area).val(this.doc.body.innerHTML);
    return this;
  };
  Editor.prototype.updateFrame = function () {
    // The frame runs no script, so the markup may be set as it is.
    this.doc.body.innerHTML = $(this.area).val();
    return this;
  };
  Editor.prototype.toggleSource = function () {
    if (this.sourceMode) {
      this.sourceMode = false;
      this.updateFrame();
      $(this.area).hide();
      this.$frame.show();
    } else {
      this.updateTextArea();
      this.sourceMode = true;
      this.$frame.hide();
      $(this.area).show().focus();
    }
    this.$main.toggleClass('cleditorSourceMode', this.sourceMode);
    return this;
  };
  // The HTML to post: from the source view when it is open.
  Editor.prototype.html = function () {
    this.updateTextArea();
    return $(this.area).val();
  };
  Editor.prototype.setHtml = function (html) {
    $(this.area).val(html);
    return this.updateFrame();
  };
  Editor.prototype.clear = function () { return this.setHtml(''); };
  Editor.prototype.focus = function () {
    if (this.sourceMode) $(this.area).focus(); else this.doc.body.focus();
    return this;
  };

  $.fn.cleditor = function (options) {
    var settings = $.extend({}, defaults, options || {});
    var editors = [];
    this.each(function () {
      if (this.tagName !== 'TEXTAREA') return;
      editors.push($.data(this, 'cleditor') || new Editor(this, settings));
    });
    return $(editors);
  };
  $.cleditor = {defaultOptions: defaults};
})(jQuery);
