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
    styles: [['Paragraph', '<p>']],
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
    function upload() {
      var input = $('<input type="file" accept="image/png,image/jpeg,image/gif" class="cleditorFile">')
        .css({position: 'absolute', left: '-9999px'}).appendTo($main);
      input.on('change', function () {
        var file = this.files && this.files[0];
        input.remove();
        if (!file) return;
        var data = new FormData();
        data.append('image', file, file.name);
        $.ajax({url: '/upload/image/', type: 'POST', data: data, processData: false, contentType: false,
                dataType: 'text', cache: false})
          .done(function (answer) {
            var found = /\/upload\/image\/(\d+)/.exec(answer);
            if (found) exec('insertImage', '/upload/image/' + found[1]);
          })
          .fail(function () { $main.trigger('cleditor:error', ['upload']); });
      });
      input.trigger('click');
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
        .attr('data-control', name).attr('title', (simple[name] || [name])[0]).text(labels[name] || name)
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
            return [[s[0], s[1]]];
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
