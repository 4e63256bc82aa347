// The cover pages: covers placed beside videos under their names.
'use strict';

page({
  id: 'cover-match',
  title: '视频封面匹配',
  source: '封面匹配',
  icon: '🔗',
  group: 1,
  desc: '从封面目录随机取一张图片，与视频同名保存，使视频平台自动识别封面。',
  cmd: 'task_cover_match',
  fields: [
    card('', [
      { name: 'coverDir', kind: 'dir', label: '封面目录(jpg/png)', need: '封面目录 / 视频目录不能为空' },
      { name: 'videoDir', kind: 'dir', label: '视频目录(mp4)', need: '封面目录 / 视频目录不能为空' },
      { name: 'recursive', kind: 'check', label: '读取视频子目录' },
      { name: 'deleteUsed', kind: 'check', label: '使用过的封面删除（否则复制）', def: true },
    ]),
  ],
});
