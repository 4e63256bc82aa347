// The framework, part 3: what the user typed, kept per page across page switches and starts.

function pageHost() { return document.getElementById('page-host'); }

function collectForm(_pageId) {
  const data = {};
  const host = pageHost();
  if (!host) return data;
  for (const e of $$('[name]', host)) {
    const name = e.getAttribute('name');
    if (e.type === 'checkbox') data[name] = e.checked;
    else if (e.type === 'radio') { if (e.checked) data[name] = e.value; }
    else if ('value' in e) data[name] = e.value;
  }
  return data;
}

// Stores the page's form; false when it could not be kept (storage unavailable or full).
function persistForm(id) {
  const def = pageDef(id);
  if (!id || (def && def.storeForm === false)) return true;
  return store('form:' + id, JSON.stringify(collectForm(id)));
}

function restoreForm(id) {
  let saved;
  try { saved = JSON.parse(load('form:' + id)); } catch (_) { return; }
  if (!saved || typeof saved !== 'object') return;
  const host = pageHost();
  for (const key of Object.keys(saved)) {
    const v = saved[key];
    for (const e of $$(`[name="${CSS.escape(key)}"]`, host)) {
      if (e.type === 'checkbox') e.checked = !!v;
      else if (e.type === 'radio') e.checked = e.value === String(v);
      else if ('value' in e) e.value = v === null || v === undefined ? '' : String(v);
    }
  }
}

function bindPickers(host) {
  for (const b of $$('.pick', host)) {
    b.addEventListener('click', () => pickInto(b));
  }
}

function pickInto(button) {
  const target = button.dataset.target;
  const exts = (button.dataset.exts || '').split(',').filter(Boolean);
  let opts;
  if (button.dataset.type === 'dir') opts = { title: '选择文件夹', directory: true, multiple: false };
  else {
    opts = { title: '选择文件', directory: false, multiple: false };
    if (exts.length) opts.filters = [{ name: '文件', extensions: exts }];
  }
  let chosen;
  try { chosen = Promise.resolve(T.dialog.open(opts)); } catch (_) { return; }
  chosen.then((res) => {
    const path = Array.isArray(res) ? res[0] : res;
    if (path === null || path === undefined) return;
    const input = document.querySelector(`[name="${CSS.escape(target)}"]`);
    if (!input) return;
    input.value = path;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    persistForm(currentPageId);
  }).catch(() => {});
}
