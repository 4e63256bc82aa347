// The batch image pages: process-all, resize, EXIF strip and repair.
'use strict';

function batchLog(source, msg) {
  appendLog({ ts: now(), source, level: 'error', msg });
}

// A number field as sent: its number, or the default when it holds 0 or no number.
function batchNum(data, key, def) {
  const n = Number(G(data, key, ''));
  return Number.isFinite(n) && n !== 0 ? n : def;
}

function batchBlank(v) { return !String(v === undefined || v === null ? '' : v).trim(); }

// Writing into a save folder needs one: an empty one would put the files in the working folder.
const BATCH_SAVE_DIR_NEEDED = '保存目录不能为空（或选择覆盖原图）';

const BATCH_OPERATIONS = ['rotateEnabled', 'resizeEnabled', 'grayscale', 'mirrorX', 'mirrorY', 'invert', 'emboss', 'spotEnabled'];

page({
  id: 'process-all',
  title: '旋转镜像反相去重',
  icon: '🔄',
  group: 2,
  desc: '批量 旋转 / 缩放 / 黑白 / 镜像 / 反相 / 浮雕 / 叠加斑点图，可任意叠加（这也是同一张图批量「去重」的常用做法）。处理后会抹除 EXIF 拍摄信息。',
  render() {
    return '<div class="card"><div class="card-title">素材设置</div><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.check('recursive', '读取子目录')
      + '<div></div><div></div></div></div>'
      + '<div class="card"><div class="card-title">处理操作 <em>可多选，按 旋转 → 缩放 → 黑白 → 镜像 → 反相 → 浮雕 → 斑点 的顺序执行</em></div>'
      + '<div class="form-grid">'
      + F.check('rotateEnabled', '图片旋转')
      + F.num('rotateDegrees', '旋转度数', 90)
      + F.check('rotateAutoResize', '旋转后自动改变尺寸（宽高）', true)
      + F.check('resizeEnabled', '缩放图片到指定宽度和高度')
      + F.num('resizeW', '缩放宽度', 1080)
      + F.num('resizeH', '缩放高度', 1920)
      + F.check('grayscale', '转为黑白图像')
      + F.check('mirrorX', '把图像左右镜像')
      + F.check('mirrorY', '把图像上下镜像')
      + F.check('invert', '反相（颜色反转）')
      + F.check('emboss', '浮雕效果')
      + F.check('spotEnabled', '添加斑点图')
      + F.file('spotPath', '斑点图路径', '选择一张图片', ['jpg', 'png'])
      + F.num('spotTransparency', '斑点图透明度(0不透明-100全透明)', 50)
      + '</div>'
      + '<div class="hint plain">勾选「添加斑点图」会按<em>不透明→全透明</em>的顺序把指定图片居中叠在每张图上，配合旋转 / 镜像使用可以让一批图片互不相同。</div>'
      + '</div>'
      + '<div class="card"><div class="card-title">生成图片如何保存</div><div class="form-grid">'
      + F.dir('saveDir', '保存目录', '覆盖原图时无效')
      + F.radio('outMode', '保存方式', [{ v: 'save', label: '保存到下面文件夹' }, { v: 'overwrite', label: '覆盖原图' }], 'save')
      + F.num('quality', '生成图片质量', 90)
      + '<div></div></div>'
      + '<div class="hint plain">注意：使用任意处理功能后，都会对图片的 exif 信息进行抹除，包括拍照时使用的手机型号、曝光度等信息。</div>'
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('综合处理', '素材目录不能为空');
      return null;
    }
    if (!BATCH_OPERATIONS.some((k) => data[k])) {
      batchLog('综合处理', '请至少勾选一项处理操作');
      return null;
    }
    const overwrite = data.outMode === 'overwrite';
    if (!overwrite && batchBlank(data.saveDir)) {
      batchLog('综合处理', BATCH_SAVE_DIR_NEEDED);
      return null;
    }
    return {
      cmd: 'task_process_all',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        recursive: !!data.recursive,
        overwrite,
        quality: batchNum(data, 'quality', 90),
        rotateEnabled: !!data.rotateEnabled,
        rotateDegrees: batchNum(data, 'rotateDegrees', 0),
        rotateAutoResize: data.rotateAutoResize !== false,
        resizeEnabled: !!data.resizeEnabled,
        resizeW: batchNum(data, 'resizeW', 1080),
        resizeH: batchNum(data, 'resizeH', 1920),
        grayscale: !!data.grayscale,
        mirrorX: !!data.mirrorX,
        mirrorY: !!data.mirrorY,
        invert: !!data.invert,
        emboss: !!data.emboss,
        spotEnabled: !!data.spotEnabled,
        spotPath: data.spotPath || '',
        spotTransparency: batchNum(data, 'spotTransparency', 50),
      },
    };
  },
});

page({
  id: 'resize',
  title: '分辨率调整',
  icon: '📐',
  group: 2,
  desc: '尺寸一致直接复制；一边一致从左上裁剪；否则拉伸缩放到目标尺寸。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录')
      + F.num('width', '目标宽度', 1920)
      + F.num('height', '目标高度', 1080)
      + F.num('quality', '图片质量', 90)
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir || batchBlank(data.saveDir)) {
      batchLog('分辨率调整', '素材目录 / 保存目录不能为空');
      return null;
    }
    return {
      cmd: 'task_resize',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir,
        width: batchNum(data, 'width', 1920),
        height: batchNum(data, 'height', 1080),
        quality: batchNum(data, 'quality', 90),
      },
    };
  },
});

page({
  id: 'strip-exif',
  title: '图片信息抹除',
  icon: '🧹',
  group: 2,
  desc: '重新编码图片，抹除 EXIF 拍摄信息（GPS、设备、时间等），并可调整质量压缩。',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.dir('saveDir', '保存目录', '覆盖原图时无效')
      + F.radio('outMode', '输出方式', [{ v: 'save', label: '保存到目录' }, { v: 'overwrite', label: '覆盖原图' }], 'save')
      + F.num('quality', '图片质量', 90)
      + F.check('recursive', '读取子目录')
      + '<div></div></div></div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('信息抹除', '素材目录不能为空');
      return null;
    }
    const overwrite = data.outMode === 'overwrite';
    if (!overwrite && batchBlank(data.saveDir)) {
      batchLog('信息抹除', BATCH_SAVE_DIR_NEEDED);
      return null;
    }
    return {
      cmd: 'task_strip',
      args: {
        srcDir: data.srcDir,
        saveDir: data.saveDir || '',
        recursive: !!data.recursive,
        overwrite,
        quality: batchNum(data, 'quality', 90),
      },
    };
  },
});

page({
  id: 'repair',
  title: '图片修复',
  icon: '🩹',
  group: 2,
  desc: '尝试解码并重写目录中的图片，修复部分制作异常/轻微损坏的图片文件。',
  outputField: 'srcDir',
  outputLabel: '📂 打开素材目录',
  render() {
    return '<div class="card"><div class="form-grid">'
      + F.dir('srcDir', '素材目录')
      + F.check('recursive', '读取子目录', true)
      + '<div></div></div>'
      + '<div class="hint plain">说明：直接在原文件上重写。无法解码的文件会记录在日志中。</div>'
      + '</div>';
  },
  build(data) {
    if (!data.srcDir) {
      batchLog('图片修复', '素材目录不能为空');
      return null;
    }
    return { cmd: 'task_repair', args: { srcDir: data.srcDir, recursive: !!data.recursive } };
  },
});
