// The global settings page: tool paths and the defaults every page shares.
'use strict';

const THEME_CHOICES = [{ v: 'light', label: '浅色' }, { v: 'dark', label: '深色' }];

function settingsField(name) { return $(`#page-body [name="${name}"]`); }

function settingsText(name) {
  const e = settingsField(name);
  return e ? e.value : '';
}

function settingsNumber(name) {
  const n = Number(settingsText(name));
  return Number.isFinite(n) ? n : 0;
}

// The settings record as the form gives it, with empty or zero fields replaced by their defaults.
function settingsFromForm() {
  let threads = settingsNumber('threadCount');
  if (threads === 0) threads = 4;
  threads = Math.min(16, Math.max(1, threads));
  const exif = settingsField('autoFixExif');
  return {
    ffmpegPath: settingsText('ffmpegPath'),
    defaultOutputDir: settingsText('defaultOutputDir'),
    fontName: settingsText('fontName') || '微软雅黑',
    theme: settingsText('theme') || 'light',
    maxLogLines: settingsNumber('maxLogLines') || 2000,
    jpegQuality: settingsNumber('jpegQuality') || 90,
    autoFixExif: exif ? exif.checked : true,
    threadCount: threads,
  };
}

function fillSettingsForm(s) {
  const set = (name, v) => { const e = settingsField(name); if (e) e.value = v; };
  const orDefault = (v, def) => (v === undefined || v === null ? def : v);
  set('ffmpegPath', s.ffmpegPath || '');
  set('defaultOutputDir', s.defaultOutputDir || '');
  set('fontName', s.fontName || '微软雅黑');
  set('theme', s.theme || 'light');
  set('jpegQuality', orDefault(s.jpegQuality, 90));
  set('maxLogLines', orDefault(s.maxLogLines, 2000));
  set('threadCount', orDefault(s.threadCount, 4));
  const exif = settingsField('autoFixExif');
  if (exif) exif.checked = s.autoFixExif !== false;
}

function saveSettingsForm() {
  const settings = settingsFromForm();
  const status = $('#settings-save-status');
  invoke('save_settings', { settings }).then(() => {
    globalSettings = settings;
    settingsConfirmed = true;
    applyTheme(settings.theme);
    logState.max = settings.maxLogLines;
    if (status) status.textContent = '✓ 已保存';
    frameworkLog('ok', '全局设置已保存');
  }, (e) => {
    if (status) status.textContent = '保存失败：' + errText(e);
  });
}

function detectFfmpeg() {
  const status = $('#ffmpeg-detect-status');
  const say = (text) => { if (status) status.textContent = text; };
  say('检测中…');
  invoke('detect_ffmpeg', { settingsFfmpeg: settingsText('ffmpegPath') }).then((r) => {
    say(r && r.found ? '✓ 已找到：' + r.path : '✗ 未找到 ffmpeg');
  }, (e) => say('检测失败：' + errText(e)));
}

function addSettingsSaveBar(host) {
  const pg = $('.page', host);
  if (!pg || $('#action-bar', pg)) return;
  const bar = el('div', 'action-bar');
  bar.id = 'action-bar';
  const save = el('button', 'btn', '💾 保存设置');
  save.type = 'button';
  save.id = 'settings-save-btn';
  save.addEventListener('click', saveSettingsForm);
  const status = el('span', 'action-status');
  status.id = 'settings-save-status';
  bar.append(save, status);
  pg.append(bar);
}

page({
  id: 'settings',
  title: '全局设置',
  icon: '⚙',
  group: 6,
  desc: '公共设置项，对所有功能生效。',
  render() {
    return `<div class="card"><div class="card-title">工具路径</div><div class="form-grid single">`
      + F.file('ffmpegPath', 'ffmpeg 路径', '留空则使用 PATH 中的 ffmpeg', ['exe'])
      + `<div class="field"><label class="flabel">&nbsp;</label><div class="fvalue">`
      + `<button type="button" class="btn mini" id="ffmpeg-detect-btn">自动检测</button>`
      + `<span class="detect-status" id="ffmpeg-detect-status"></span></div></div>`
      + `</div></div>`
      + `<div class="card"><div class="card-title">默认参数</div><div class="form-grid">`
      + F.dir('defaultOutputDir', '默认输出目录')
      + F.select('fontName', '默认字体', fontChoices(), '微软雅黑')
      + F.select('theme', '界面主题', THEME_CHOICES, 'light')
      + F.num('jpegQuality', '默认图片质量', 90)
      + F.num('maxLogLines', '日志最大条数', 2000)
      + F.num('threadCount', '批处理并发线程数', 4)
      + F.check('autoFixExif', '载入照片时按 EXIF 方向自动旋转（修正手机照片）', true)
      + `</div></div>`
      + `<div class="hint plain">EXIF 纠正作用于拼图/裂变/封面/批处理等载入图片的功能；并发线程数作用于 综合处理/信息抹除/分辨率调整/图片修复。</div>`
      + `<div class="card"><div class="card-title">数据</div>`
      + `<button type="button" class="btn ghost" id="open-data-dir-btn">打开数据目录</button></div>`
      + `<div class="hint plain">各功能页面的表单填写内容保存在本机浏览器存储中，会自动恢复。</div>`;
  },
  onMounted(host) {
    fillSettingsForm(globalSettings || {});
    $('#ffmpeg-detect-btn', host).addEventListener('click', detectFfmpeg);
    $('#open-data-dir-btn', host).addEventListener('click', () => openDir(settingsText('defaultOutputDir')));
    addSettingsSaveBar(host);
  },
});
