// The media sorting pages: by resolution or format, by orientation, by date, and undo.
'use strict';

// The path separator of the machine the program runs on, for paths the page builds itself.
const PATH_SEP = /^win/i.test(navigator.platform || '') ? '\\' : '/';

function sortingLog(source, level, msg) {
  appendLog({ ts: now(), source, level, msg });
}

function undoLastClassify() {
  const data = collectForm('classify-media');
  const base = String((data.saveInPlace ? data.srcDir : data.saveDir) || '');
  if (!base.trim()) {
    sortingLog('撤销分类', 'error', '请先填写素材目录或保存目录（分类记录保存在该目录下）');
    return;
  }
  const historyFile = base.replace(/[\\/]+$/, '') + PATH_SEP + 'quarmel_classify_history.json';
  sortingLog('撤销分类', 'info', '开始撤销：' + historyFile);
  invoke('task_undo_classify', { taskId: 'undo-classify', args: { historyFile } })
    .catch((e) => sortingLog('撤销分类', 'error', '调用失败：' + errText(e)));
}

page({
  id: 'classify-media',
  title: '分辨率/格式分类',
  icon: '🗂️',
  group: 3,
  desc: '图片按分辨率、视频按 ffprobe 读取的分辨率（或扩展名）自动分文件夹存放。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录', '勾选原目录分类时无效')
      + F.radio('mode', '分类方式', [{ v: 'resolution', label: '按分辨率' }, { v: 'format', label: '按格式/类型' }], 'resolution')
      + F.check('saveInPlace', '在素材原目录创建文件夹分类')
      + F.check('recursive', '读取子目录')
      + '<div></div></div>'
      + '<div class="hint plain">视频分辨率读取依赖 ffprobe（与 ffmpeg 同目录），未找到时视频按扩展名分类。</div>'
      + fieldRow('undo', '', '<button type="button" id="undo-classify-btn" class="btn mini ghost">↩ 撤销上次分类</button>'
        + '<span class="action-status">按分类记录把文件移回原位置（仅最近一次）</span>', '', false)
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      sortingLog('素材分类', 'error', '素材目录不能为空');
      return null;
    }
    // The files must land somewhere the user chose: never in the program's working folder.
    if (!data.saveInPlace && !String(data.saveDir || '').trim()) {
      sortingLog('素材分类', 'error', '保存目录不能为空（或勾选在素材原目录创建文件夹分类）');
      return null;
    }
    return {
      cmd: 'task_classify_media',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        mode: data.mode || 'resolution',
        saveInPlace: !!data.saveInPlace,
        recursive: !!data.recursive,
      },
    };
  },
  onMounted(host) {
    $('#undo-classify-btn', host).addEventListener('click', undoLastClassify);
  },
});

page({
  id: 'classify-orient',
  title: '横竖屏分类',
  icon: '📱',
  group: 3,
  desc: '把图片分为 正方形 / 横屏 / 竖屏 三个文件夹。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + F.check('deleteOriginal', '分类后的文件删除原图（否则复制）')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || !data.saveDir) {
      sortingLog('横竖屏分类', 'error', '素材目录 / 保存目录不能为空');
      return null;
    }
    return { cmd: 'task_classify_orient', args: { srcDir: data.srcDir, saveDir: data.saveDir, deleteOriginal: !!data.deleteOriginal } };
  },
});

page({
  id: 'classify-date',
  title: '按日期分类',
  icon: '📅',
  group: 3,
  desc: '按文件修改日期（yyyy-MM-dd）建文件夹归档，支持图片和视频。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || !data.saveDir) {
      sortingLog('日期分类', 'error', '素材目录 / 保存目录不能为空');
      return null;
    }
    return { cmd: 'task_classify_date', args: { srcDir: data.srcDir, saveDir: data.saveDir } };
  },
});
