// The groups an administrator (all) or a leader (his own) manages, and the
// members of the chosen one. Group names and notes come HTML-escaped and are
// inserted as they are; the raw name, needed for the commands, is taken
// back through vorn.unescapeHtml. Member names come raw and are rendered as
// text.
$(function () {
  'use strict';
  $.fn.dataTable.ext.errMode = 'none';
  var text = $.fn.dataTable.render.text();
  var current = null;  // {id, name (raw), html (escaped)}
  var members = $('#members').DataTable({
    data: [], ordering: false, searching: false, paging: false, info: false,
    columns: [{data: 'id', render: text}, {data: 'name', render: text}, {data: 'role', render: text},
              {data: 'login', render: text}, {data: 'ip', render: text}, {data: 'state', render: text},
              {data: 'note'}],
    language: {emptyTable: '没有成员', zeroRecords: '没有成员', processing: '正在读取……'}
  });
  // With no group chosen the empty table asks for one instead of claiming
  // that a group has no members.
  members.on('draw', function () {
    if (!current) $('#members td.dataTables_empty').text('请选择群组');
  });
  $('#members tbody').on('click', 'tr', function () {
    $('#members tbody tr.selected').not(this).removeClass('selected');
    $(this).toggleClass('selected');
  });

  // A group clicked while the one before it still loads: the earlier
  // group's note and members must not land under the later one's title.
  var noteOrder = vorn.answerOrder();
  var memberOrder = vorn.answerOrder();
  function loadMembers() {
    var freshNote = noteOrder();
    var freshMembers = memberOrder();
    members.clear().draw();
    $('#group_title').empty();
    $('#group_note').empty();
    if (!current) {
      freshNote();
      freshMembers();
      return;
    }
    $('#group_title').html(current.html);
    // A group removed meanwhile, or one the leader was taken out of, is
    // said once, by the member list, and the list of groups follows.
    $.ajax({url: '/getgroupinfo?' + vorn.query({name: current.name}), dataType: 'json', cache: false})
      .done(function (info) { if (freshNote()) $('#group_note').html(info.note); })
      .fail(function (xhr) { if (!vorn.refusalText(xhr)) vorn.refused(null, xhr); });
    return $.ajax({url: '/get_member_list?' + vorn.query({groupname: current.name}), dataType: 'json', cache: false})
      .done(function (rows) { if (freshMembers()) members.clear().rows.add(rows).draw(); })
      .fail(function (xhr) {
        vorn.refused(null, xhr);
        if (vorn.refusalText(xhr)) loadGroups();
      });
  }

  // The shown member row of the account `name`, or null.
  function memberRow(name) {
    var found = null;
    members.rows().every(function () {
      if (this.data().name === name) found = this.data();
    });
    return found;
  }

  // Adding a member who is one already changes his role: the list alone
  // would not say so. What the list shows afterwards is told in words.
  function sayRoleOutcome(name, before, asked) {
    var after = memberRow(name);
    if (!after) return;
    if (after.role !== before.role) {
      vorn.message(name + ' 的角色已改为 ' + after.role + '。');
    } else if (after.role === asked) {
      vorn.message(name + ' 已经是 ' + after.role + '，角色没有改变。');
    } else {
      // The server leaves a leader's own role as it is.
      vorn.message(name + ' 的角色仍是 ' + after.role + '：组长不能修改自己的角色。');
    }
  }

  function loadGroups() {
    $.ajax({url: '/getgrouplist?type=1', dataType: 'json', cache: false}).done(function (groups) {
      var list = $('#groups').empty();
      var still = null;
      $.each(groups, function (i, group) {
        var item = $('<li>').html(group.name).data('group', {id: group.id, html: group.name,
                                                            name: vorn.unescapeHtml(group.name)});
        if (current && current.id === group.id) {
          item.addClass('selected');
          still = item.data('group');
        }
        list.append(item);
      });
      // The first group the caller manages opens at once: a leader mostly
      // has one, and a blank page looked like an empty group.
      if (!still && groups.length) still = list.children().first().addClass('selected').data('group');
      current = still;
      loadMembers();
    }).fail(function (xhr) { vorn.refused(null, xhr); });
  }

  function needGroup() {
    if (!current) vorn.message('请先选择一个群组。');
    return current;
  }

  $('#groups').on('click', 'li', function () {
    $('#groups li').removeClass('selected');
    $(this).addClass('selected');
    current = $(this).data('group');
    loadMembers();
  });

  $('button').button();
  $('#add_group').on('click', function () {
    vorn.form('新建群组', [{name: 'groupname', label: '群组名称'}, {name: 'note', label: '说明'}], function (values) {
      vorn.command('/add_group', {groupname: values.groupname, grouptype: 1, note: values.note}, loadGroups);
    });
  });
  // What goes with a group, for the question before it is removed: the
  // server counts its forum topics and chat messages; the memories, term
  // bases and project documents are named without counts (the group's
  // worker holds them).
  function whatGoes(counts) {
    var forum = '论坛', chat = '即时信息';
    if (counts && counts.topics !== undefined) forum += '（' + counts.topics + ' 个帖子）';
    if (counts && counts.chat !== undefined) chat += '（' + counts.chat + ' 条信息）';
    return '群组的记忆库、术语库、项目文档、' + forum + '和' + chat + '将随群组一起删除，无法恢复。';
  }

  $('#remove_group').on('click', function () {
    var group = needGroup();
    if (!group) return;
    function ask(counts) {
      var box = $('<div>').attr('title', '删除群组').append($('<p>').text('删除群组 ' + group.name + '？'))
        .append($('<p class="what_goes">').text(whatGoes(counts)));
      box.dialog({modal: true, width: 420, close: function () { box.remove(); }, buttons: {
        '确定': function () {
          box.dialog('close');
          vorn.command('/remove_group', {name: group.name}, function () {
            current = null;
            loadGroups();
            vorn.refreshShell();
          });
        },
        '取消': function () { box.dialog('close'); }
      }});
    }
    // Asked now, not when the group was chosen: the counts of this moment.
    $.ajax({url: '/getgroupinfo?' + vorn.query({name: group.name, counts: 1}), dataType: 'json', cache: false})
      .done(function (info) { ask(info); })
      .fail(function (xhr) {
        if (vorn.refusalText(xhr)) vorn.refused(null, xhr); else ask(null);
      });
  });
  $('#update_group_info').on('click', function () {
    var group = needGroup();
    if (!group) return;
    vorn.form('修改群组', [{name: 'name', label: '群组名称', value: group.name},
                          {name: 'note', label: '说明', value: vorn.unescapeHtml($('#group_note').html())}],
      function (values) {
        vorn.command('/update_group_info', {id: group.id, name: values.name, note: values.note}, loadGroups);
      });
  });
  $('#group_tags').on('click', function () {
    var group = needGroup();
    if (!group) return;
    $.ajax({url: '/get_tag_list?' + vorn.query({groupname: group.name, encode: 'text'}), dataType: 'json',
            cache: false}).done(function (tags) {
      var lines = $.map(tags, function (tag) { return tag.name; }).join('\n');
      vorn.form('群组分类', [{name: 'tags', label: '每行一个分类', type: 'textarea', value: lines}],
        function (values) {
          vorn.command('/set_tag_list', {groupname: group.name, 'tag_name[]': values.tags.split('\n')});
        });
    });
  });
  var roleOptions = [['1', '译员'], ['2', '组长'], ['3', '审校']];
  $('#add_member').on('click', function () {
    var group = needGroup();
    if (!group) return;
    vorn.form('添加成员', [{name: 'membername', label: '用户名（已是成员则修改其角色）'},
                          {name: 'membertype', label: '角色', type: 'select', options: roleOptions}],
      function (values) {
        var before = memberRow(values.membername);
        var asked = $.grep(roleOptions, function (option) { return option[0] === values.membertype; })[0][1];
        vorn.command('/add_member', {groupname: group.name, membername: values.membername,
                                     membertype: values.membertype}, function () {
          var loaded = loadMembers();
          if (before && loaded) loaded.done(function () { sayRoleOutcome(values.membername, before, asked); });
        });
      });
  });
  $('#remove_member').on('click', function () {
    var group = needGroup();
    var row = members.row('#members tbody tr.selected').data();
    if (!group) return;
    if (!row) {
      vorn.message('请先选择一个成员。');
      return;
    }
    confirm_then('移除成员', '确定把 ' + row.name + ' 移出群组 ' + group.name + ' 吗？', function () {
      vorn.command('/remove_member', {groupname: group.name, userid: row.id}, loadMembers);
    });
  });

  // Only an administrator creates and removes groups; a leader is not
  // offered what the server would refuse him. The first menu block names
  // the user management page for administrators only.
  $('#add_group, #remove_group').hide();
  $.ajax({url: '/navigator?id=1', dataType: 'html', cache: false}).done(function (html) {
    if (html.indexOf('user_manager.htm') >= 0) $('#add_group, #remove_group').show();
  });
  loadGroups();
});
