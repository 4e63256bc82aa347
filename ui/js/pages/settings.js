// The global settings page: tool paths and the defaults every page shares.
'use strict';

const THEME_CHOICES = [{ v: 'light', label: '浅色' }, { v: 'dark', label: '深色' }];

// The settings record's fields; a number field left at 0 or empty takes its default.
const SETTINGS_FIELDS = [
  card('工具路径', [
    { name: 'ffmpegPath', kind: 'file', label: 'ffmpeg 路径', placeholder: '留空则使用 PATH 中的 ffmpeg', exts: ['exe'] },
    '<div class="field"><label class="flabel">&nbsp;</label><div class="fvalue">'
      + '<button type="button" class="btn mini" id="ffmpeg-detect-btn">自动检测</button>'
      + '<span class="detect-status" id="ffmpeg-detect-status"></span></div></div>',
  ], { single: true }),
  card('默认参数', [
    { name: 'defaultOutputDir', kind: 'dir', label: '默认输出目录' },
    { name: 'fontName', kind: 'select', label: '默认字体', options: fontChoices, def: '微软雅黑' },
    { name: 'theme', kind: 'select', label: '界面主题', options: THEME_CHOICES, def: 'light' },
    { name: 'jpegQuality', kind: 'num', label: '默认图片质量', def: 90 },
    { name: 'maxLogLines', kind: 'num', label: '日志最大条数', def: 2000 },
    { name: 'threadCount', kind: 'num', label: '批处理并发线程数', def: 4, min: 1, max: 16 },
    { name: 'autoFixExif', kind: 'check', label: '载入照片时按 EXIF 方向自动旋转（修正手机照片）', def: true },
  ]),
  '<div class="hint plain">EXIF 纠正作用于拼图/裂变/封面/批处理等载入图片的功能；并发线程数作用于 综合处理/信息抹除/分辨率调整/图片修复。</div>',
  '<div class="card"><div class="card-title">数据</div>'
    + '<button type="button" class="btn ghost" id="open-data-dir-btn">打开数据目录</button></div>',
  '<div class="hint plain">各功能页面的表单填写内容保存在本机浏览器存储中，会自动恢复。</div>',
];

// The settings record's keys in the order the record is kept.
const SETTINGS_KEYS = ['ffmpegPath', 'defaultOutputDir', 'fontName', 'theme', 'maxLogLines', 'jpegQuality',
  'autoFixExif', 'threadCount'];

function settingsText(name) {
  const e = $(`#page-body [name="${name}"]`);
  return e ? e.value : '';
}

// The settings record as the form gives it, with empty or zero fields replaced by their defaults.
function settingsFromForm() {
  return recordFrom(SETTINGS_FIELDS, collectForm('settings'), SETTINGS_KEYS);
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
  if (!pg || document.getElementById('action-bar')) return;
  const bar = el('div', 'action-bar');
  bar.id = 'action-bar';
  const save = el('button', 'btn', '💾 保存设置');
  save.type = 'button';
  save.id = 'settings-save-btn';
  save.addEventListener('click', saveSettingsForm);
  const status = el('span', 'action-status');
  status.id = 'settings-save-status';
  bar.append(save, status);
  host.after(bar);  // below the scrolling host, as the function pages' bar
}

page({
  id: 'settings',
  title: '全局设置',
  icon: '⚙',
  group: 6,
  desc: '公共设置项，对所有功能生效。',
  // Reached from the gear at the sidebar's foot; its form shows the stored settings.
  nav: false,
  storeForm: false,
  fields: SETTINGS_FIELDS,
  onMounted(host) {
    fillFields(SETTINGS_FIELDS, globalSettings || {}, host);
    $('#ffmpeg-detect-btn', host).addEventListener('click', detectFfmpeg);
    $('#open-data-dir-btn', host).addEventListener('click', () => openDir(settingsText('defaultOutputDir')));
    addSettingsSaveBar(host);
  },
  onTheme(theme) {
    const sel = document.getElementById('f-theme');
    if (sel) sel.value = theme;
  },
});
