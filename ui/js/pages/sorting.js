// The media sorting pages: by resolution or format, by orientation, by date, and undo.
'use strict';

// The path separator of the machine the program runs on, for paths the page builds itself.
const PATH_SEP = /^win/i.test(navigator.platform || '') ? '\\' : '/';

// The undo is a task of its own, with its own title in the log.
const UNDO_SOURCE = '撤销分类';

function undoLog(level, msg) {
  appendLog({ ts: now(), source: UNDO_SOURCE, level, msg });
}

function undoLastClassify() {
  const data = collectForm('classify-media');
  const base = String((data.saveInPlace ? data.srcDir : data.saveDir) || '');
  if (!base.trim()) {
    undoLog('error', '请先填写素材目录或保存目录（分类记录保存在该目录下）');
    return;
  }
  const historyFile = base.replace(/[\\/]+$/, '') + PATH_SEP + 'quarmel_classify_history.json';
  undoLog('info', '开始撤销：' + historyFile);
  invoke('task_undo_classify', { taskId: 'undo-classify', args: { historyFile } })
    .catch((e) => undoLog('error', '调用失败：' + errText(e)));
}

page({
  id: 'classify-media',
  title: '分辨率/格式分类',
  source: '素材分类',
  icon: '🗂️',
  group: 3,
  desc: '图片按分辨率、视频按 ffprobe 读取的分辨率（或扩展名）自动分文件夹存放。',
  cmd: 'task_classify_media',
  outputField: 'saveDir',
  fields: [
    card('', [
      { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录不能为空' },
      // The files must land somewhere the user chose: never in the program's working folder.
      { name: 'saveDir', kind: 'dir', label: '保存目录', placeholder: '勾选原目录分类时无效',
        need: (d) => (!d.saveInPlace && !String(d.saveDir || '').trim() ? '保存目录不能为空（或勾选在素材原目录创建文件夹分类）' : '') },
      { name: 'mode', kind: 'radio', label: '分类方式', options: [{ v: 'resolution', label: '按分辨率' }, { v: 'format', label: '按格式/类型' }], def: 'resolution' },
      { name: 'saveInPlace', kind: 'check', label: '在素材原目录创建文件夹分类' },
      { name: 'recursive', kind: 'check', label: '读取子目录' },
      '<div></div>',
    ], {
      after: '<div class="hint plain">视频分辨率读取依赖 ffprobe（与 ffmpeg 同目录），未找到时视频按扩展名分类。</div>'
        + fieldRow('undo', '', '<button type="button" id="undo-classify-btn" class="btn mini ghost">↩ 撤销上次分类</button>'
          + '<span class="action-status">按分类记录把文件移回原位置（仅最近一次）</span>', '', false),
    }),
  ],
  onMounted(host) {
    $('#undo-classify-btn', host).addEventListener('click', undoLastClassify);
  },
});

// Both folders are needed: the sorted copies never go to the program's working folder.
function sortingFolders() {
  return [
    { name: 'srcDir', kind: 'dir', label: '素材目录', need: '素材目录 / 保存目录不能为空' },
    { name: 'saveDir', kind: 'dir', label: '保存目录', need: '素材目录 / 保存目录不能为空' },
  ];
}

page({
  id: 'classify-orient',
  title: '横竖屏分类',
  source: '横竖屏分类',
  icon: '📱',
  group: 3,
  desc: '把图片分为 正方形 / 横屏 / 竖屏 三个文件夹。',
  cmd: 'task_classify_orient',
  outputField: 'saveDir',
  fields: [
    card('', [
      ...sortingFolders(),
      { name: 'deleteOriginal', kind: 'check', label: '分类后的文件删除原图（否则复制）' },
      '<div></div>',
    ]),
  ],
});

page({
  id: 'classify-date',
  title: '按日期分类',
  source: '日期分类',
  icon: '📅',
  group: 3,
  desc: '按文件修改日期（yyyy-MM-dd）建文件夹归档，支持图片和视频。',
  cmd: 'task_classify_date',
  outputField: 'saveDir',
  fields: [card('', [...sortingFolders(), '<div></div>'])],
});
