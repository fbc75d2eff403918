// The view's one page, its style sheet and its script, built into the binary: the page
// is a frame the script fills from the JSON answers, building every element with the
// DOM (text as text nodes, addresses from numbers), so that nothing the database holds
// is ever read as markup.
#include "browse/state.h"

namespace quarnel::browse {

const char* const page_html = R"QB(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quarnel-browse</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head>
<body>
<header><a href="/" id="home">quarnel-browse</a> <span id="db"></span>
<nav><a href="/">database</a> <a href="/findings">findings</a> <a href="/plan">plan</a></nav></header>
<div id="warning" hidden></div>
<main id="main"><p>Loading&hellip;</p></main>
</body>
</html>
)QB";

const char* const page_css =
    R"QB(body { font-family: system-ui, sans-serif; margin: 0; color: #222; background: #fafafa; }
header { background: #2d3e50; color: #fff; padding: 0.5em 1em; }
header a { color: #fff; text-decoration: none; margin-right: 1em; }
header #home { font-weight: bold; }
header nav { display: inline; margin-left: 2em; }
main { padding: 1em; }
#warning { background: #fce4a8; padding: 0.5em 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #eef; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.value { font-family: ui-monospace, monospace; white-space: pre-wrap; word-break: break-all; }
.finding { border-left: 4px solid #c0392b; background: #fdecea; padding: 0.3em 0.6em; margin: 0.3em 0; }
.finding.warning { border-color: #e67e22; background: #fef5e7; }
.bad { background: #fdecea; }
.note { color: #666; }
.error { color: #c0392b; font-weight: bold; }
svg.map rect { stroke: #fff; stroke-width: 0.5; cursor: pointer; }
.legend span { display: inline-block; margin-right: 1em; }
.legend i { display: inline-block; width: 1em; height: 1em; vertical-align: middle; margin-right: 0.3em; border: 1px solid #999; }
pre.hex { font-family: ui-monospace, monospace; }
form { margin: 0.5em 0; }
.plan { border-left: 4px solid #2471a3; background: #eaf2f8; padding: 0.3em 0.6em; margin: 0.3em 0; }
.plan.consent { border-color: #8e44ad; background: #f4ecf7; }
tr.group th { background: #dde; }
svg.map circle.planned-mark { fill: #fff; stroke: #000; stroke-width: 1; pointer-events: none; }
.legend i.planned-mark { border-radius: 50%; background: #fff; border-color: #000; }
)QB";

const char* const page_js = R"QB('use strict';
// Elements are made with the DOM alone: text is text, never markup.
function el(tag, attrs, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  for (const k of kids) {
    if (k === null || k === undefined) continue;
    e.append(k instanceof Node ? k : document.createTextNode(String(k)));
  }
  return e;
}
function link(href, text) { return el('a', {href: href}, text); }
function addr(a) { return '[' + a.file + ':' + a.slot + ']'; }
function recordLink(a) {
  if (!a || (a.file === 0 && a.slot === 0)) return document.createTextNode('[0:0]');
  return link('/record/' + Number(a.file) + '/' + Number(a.slot), addr(a));
}
function table(heads, rows) {
  const t = el('table', {});
  if (heads) t.append(el('tr', {}, ...heads.map(h => el('th', {}, h))));
  for (const r of rows) t.append(el('tr', {}, ...r.map(c => (c instanceof Node && c.tagName === 'TD') ? c : el('td', {}, c))));
  return t;
}
function num(n) { return el('td', {class: 'num'}, String(n)); }
function q(name) { return new URLSearchParams(location.search).get(name); }
function qs(params) {
  const u = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== null && v !== undefined && v !== '') u.set(k, v);
  const s = u.toString();
  return s ? '?' + s : '';
}
async function get(path) {
  const r = await fetch('/api' + path, {credentials: 'same-origin'});
  const j = await r.json();
  if (!r.ok) throw new Error(j.error || ('status ' + r.status));
  return j;
}
function findingBox(f) {
  return el('div', {class: 'finding ' + f.severity}, el('b', {}, f.severity + ' [' + f.kind + ']'), ' ', f.message);
}
function pager(page, pages, make) {
  const p = el('p', {class: 'pager'});
  if (page > 0) p.append(link(make(page - 1), '< previous'), ' ');
  p.append('page ' + (page + 1) + ' of ' + pages);
  if (page + 1 < pages) p.append(' ', link(make(page + 1), 'next >'));
  return p;
}
function colour(shows) {
  if (shows === -1) return '#c0392b';
  if (shows === -2) return '#e67e22';
  if (shows === -3) return '#95a5a6';
  if (shows === -4) return '#ecf0f1';
  // Record types take hues clear of the reds and oranges of damage and locks, each
  // type's hue a golden-ratio step from the one before (so that neighbouring type
  // numbers differ most), and a darker or lighter shade after every sixth type.
  const hue = 60 + Math.floor(((shows * 0.6180339887) % 1) * 270);
  return 'hsl(' + hue + ',55%,' + [52, 38, 66][Math.floor(shows / 6) % 3] + '%)';
}

async function pageDatabase(main) {
  const d = await get('/');
  document.title = d.database + ' - quarnel-browse';
  main.append(el('h1', {}, 'Database ' + d.database), el('p', {class: 'note'}, 'Dictionary ' + d.dictionary + ', served on ' + d.bound));
  if (!d.loopback) {
    const w = document.getElementById('warning');
    w.textContent = 'This view listens on ' + d.bound + ', an address other machines may reach.';
    w.hidden = false;
  }
  main.append(el('h2', {}, 'Files'));
  main.append(table(['#', 'file', 'page size', 'slots a page', 'slot length', 'slots', 'NEXT SLOT', 'live', 'deleted', 'locked', ''],
    d.files.filter(f => f.data).map(f => [num(f.number), f.name, num(f.page_size), num(f.slots_per_page), num(f.slot_length), num(f.slots), num(f.next_slot), num(f.live), num(f.deleted), num(f.locked),
      f.readable ? link('/map/' + f.number, 'map') : 'cannot be read'])));
  main.append(el('h2', {}, 'Record types'));
  main.append(table(['#', 'record type', 'file', 'live', 'deleted', 'locked', 'findings'],
    d.types.map(t => [num(t.number), link('/type/' + t.number, t.name), t.per_file.map(p => p.file + ': ' + p.live).join(', '), num(t.live), num(t.deleted), num(t.locked), num(t.findings)])));
  main.append(el('h2', {}, 'Sets'));
  main.append(table(['#', 'set', 'owner', 'members', 'occurrences', 'members reached', 'broken'],
    d.sets.map(s => [num(s.number), s.name, s.owner_name, s.members.map(m => m.name).join(', '), num(s.occurrences), num(s.members_reached), num(s.broken)])));
  main.append(el('h2', {}, 'Check'));
  main.append(el('p', {}, d.check.errors + ' errors, ' + d.check.warnings + ' warnings'));
  if (d.check.kinds.length) main.append(table(['kind', 'severity', 'findings'],
    d.check.kinds.map(k => [link('/findings' + qs({kind: k.kind}), k.kind), k.severity, num(k.count)])));
  planOfDatabase(main, d);
}

async function pageMap(main, file) {
  const m = await get('/map/' + encodeURIComponent(file));
  main.append(el('h1', {}, 'Map of ' + m.name), el('p', {class: 'note'}, m.slots + ' slots, NEXT SLOT ' + m.next_slot + '; ' + m.cells.length + ' cells'));
  const names = {};
  for (const t of m.types) names[t.number] = t.name;
  const what = s => s === -1 ? 'damaged' : s === -2 ? 'locked' : s === -3 ? 'deleted' : s === -4 ? 'unused' : names[s];
  const legend = el('p', {class: 'legend'});
  const shown = [-1, -2, -3, -4, ...m.types.map(t => t.number)];
  for (const s of shown) { const i = el('i', {}); i.style.background = colour(s); legend.append(el('span', {}, i, what(s))); }
  main.append(legend);
  const cols = Math.ceil(Math.sqrt(m.cells.length)), size = Math.max(6, Math.min(24, Math.floor(768 / Math.max(cols, 1))));
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'map');
  svg.setAttribute('width', cols * size);
  svg.setAttribute('height', Math.ceil(m.cells.length / cols) * size);
  m.cells.forEach((c, k) => {
    const r = document.createElementNS(ns, 'rect');
    r.setAttribute('x', (k % cols) * size);
    r.setAttribute('y', Math.floor(k / cols) * size);
    r.setAttribute('width', size);
    r.setAttribute('height', size);
    r.setAttribute('fill', colour(c[2]));
    r.setAttribute('data-slot', c[3]);
    const title = document.createElementNS(ns, 'title');
    title.textContent = (c[0] === c[1] ? 'slot ' + c[0] : 'slots ' + c[0] + '-' + c[1]) + ': ' + what(c[2]);
    r.append(title);
    r.addEventListener('click', () => { location.href = '/record/' + Number(file) + '/' + Number(c[3]); });
    svg.append(r);
  });
  main.append(svg);
  planOnMap(main, m);
}

async function pageType(main, type) {
  const page = Number(q('page') || 0), field = q('field'), value = q('value'), from = q('from');
  const d = await get('/type/' + encodeURIComponent(type) + qs({page: field ? '' : page, field: field, value: value, from: from}));
  main.append(el('h1', {}, d.name), el('p', {class: 'note'}, d.live + ' live records'));
  const sel = el('select', {name: 'field'}, ...d.fields.map(f => { const o = el('option', {value: f.number}, f.name); if (String(f.number) === field) o.selected = true; return o; }));
  const input = el('input', {name: 'value', type: 'text'});
  input.value = value || '';
  const form = el('form', {method: 'get', action: '/type/' + Number(type)}, 'Filter: ', sel, ' holds ', input, ' ', el('button', {type: 'submit'}, 'filter'));
  main.append(form);
  main.append(table(['record', ...d.fields.map(f => f.name)],
    d.records.map(r => [recordLink(r), ...r.values.map(v => el('td', {class: 'value'}, v))])));
  if (field) {
    main.append(el('p', {class: 'note'}, d.scanned + ' records read'));
    if (d.next !== null) main.append(link('/type/' + Number(type) + qs({field: field, value: value, from: d.next}), 'continue the scan >'));
  } else {
    main.append(pager(d.page, d.pages, p => '/type/' + Number(type) + qs({page: p})));
  }
}

async function pageRecord(main, file, slot) {
  const hex = q('hex'), offset = q('offset'), field = q('field');
  const r = await get('/record/' + encodeURIComponent(file) + '/' + encodeURIComponent(slot) + qs({hex: hex, offset: offset, field: field}));
  const head = el('h1', {}, (r.known ? r.type_name : 'record type ' + r.type) + ' [' + r.file + ':' + r.slot + ']');
  main.append(head, el('p', {class: 'note'}, r.file_name + ', slot ' + r.slot + ' of ' + r.slots + ': ' + r.state));
  const nav = el('p', {});
  if (r.slot > 1) nav.append(link('/record/' + r.file + '/' + (r.slot - 1), '< slot ' + (r.slot - 1)), ' ');
  if (r.slot < r.slots) nav.append(link('/record/' + r.file + '/' + (r.slot + 1), 'slot ' + (r.slot + 1) + ' >'));
  main.append(nav);
  const top = el('div', {id: 'findings'});
  for (const f of r.findings) top.append(findingBox(f));
  main.append(top);
  const h = r.header;
  const rows = [['locked', h.locked ? 'yes' : 'no']];
  if (h.address) rows.push(['address', el('td', {class: h.address_ok ? '' : 'bad'}, addr(h.address))]);
  if (h.chain !== undefined) rows.push(['next deleted slot', String(h.chain)]);
  if (h.created !== undefined) rows.push(['created', String(h.created)], ['updated', String(h.updated)]);
  main.append(el('h2', {}, 'Header'), table(null, rows));
  if (r.keys.length) main.append(el('h2', {}, 'Keys'), table(['key', 'stored'], r.keys.map(k => [k.name, k.stored ? 'yes' : 'no'])));
  main.append(el('h2', {}, 'Fields'), table(['field', 'value'], r.fields.map(f => [f.name,
    el('td', {class: 'value'}, f.text, f.cut ? el('span', {}, ' ', link('/record/' + r.file + '/' + r.slot + qs({field: f.number}), '(cut: the rest)')) : null)])));
  if (r.sets.length) {
    main.append(el('h2', {}, 'Sets owned'));
    main.append(table(['set', 'count', 'first', 'last', ''], r.sets.map(s => [el('td', {}, s.name, ...s.findings.map(findingBox)), num(s.count), el('td', {}, recordLink(s.first)), el('td', {}, recordLink(s.last)),
      el('td', {}, link('/set/' + s.set + '/' + r.file + '/' + r.slot, 'occurrence'))])));
  }
  if (r.members.length) {
    main.append(el('h2', {}, 'Member of'));
    main.append(table(['set', 'owner', 'previous', 'next'], r.members.map(m => [el('td', {}, m.name, ...m.findings.map(findingBox)), el('td', {}, recordLink(m.owner)), el('td', {}, recordLink(m.previous)), el('td', {}, recordLink(m.next))])));
  }
  if (r.hex) {
    const pre = el('pre', {class: 'hex'});
    for (const l of r.hex.lines) pre.append(String(l.offset).padStart(6, ' ') + '  ' + l.hex.padEnd(48, ' ') + ' ' + l.text + '\n');
    main.append(el('h2', {}, 'Bytes'), pre);
    if (r.hex.next !== null) main.append(link('/record/' + r.file + '/' + r.slot + qs({hex: 1, offset: r.hex.next}), 'more bytes >'));
  } else {
    main.append(el('p', {}, link('/record/' + r.file + '/' + r.slot + qs({hex: 1}), 'show the bytes')));
  }
  planOnRecord(main, r);
}

async function pageSet(main, set, file, slot) {
  const page = Number(q('page') || 0);
  const o = await get('/set/' + [set, file, slot].map(encodeURIComponent).join('/') + qs({page: page}));
  main.append(el('h1', {}, 'Set ' + o.name + ' of ' + o.owner_name + ' ', recordLink(o.owner)));
  main.append(el('p', {}, 'stored: count ' + o.count + ', first ', recordLink(o.first), ', last ', recordLink(o.last), '; ' + o.reached + ' members reached'));
  main.append(table(['place', 'member', 'type', 'previous'], o.members.map(m => [num(m.place), el('td', {}, recordLink(m.address)), m.type_name,
    el('td', {class: m.previous_ok ? '' : 'bad'}, m.previous_ok ? 'points back' : 'does not point back to the member before')])));
  const e = o.end;
  const why = {end: 'the walk reached the end', 'bad-address': 'the walk stops at an address that names no slot', 'not-member': 'the walk stops at a record that is no member of the set',
    'other-owner': 'the walk stops at a member whose owner pointer names another owner', loop: 'the walk leads back to a member already reached'}[e.why];
  const end = el('p', {class: e.why === 'end' ? '' : 'error'}, why);
  if (e.at) end.append(': ', recordLink(e.at));
  if (e.why === 'end' && e.last_ok === false) end.append(el('span', {class: 'error'}, '; the stored last is not the last member reached'));
  if (e.why === 'end' && e.count_ok === false) end.append(el('span', {class: 'error'}, '; the stored count is not the number of members reached'));
  main.append(end);
  main.append(pager(o.page, o.pages, p => '/set/' + Number(set) + '/' + Number(file) + '/' + Number(slot) + qs({page: p})));
}

async function pageFindings(main) {
  const kind = q('kind'), file = q('file'), page = Number(q('page') || 0);
  const db = await get('/');
  const d = await get('/findings' + qs({kind: kind, file: file, page: page}));
  main.append(el('h1', {}, 'Findings'), el('p', {class: 'note'}, d.total + ' shown of ' + d.seen + (d.kept < d.seen ? ' (the first ' + d.kept + ' kept)' : '')));
  const option = (value, text, on) => { const o = el('option', {value: value}, text); if (on) o.selected = true; return o; };
  const kinds = el('select', {name: 'kind'}, option('', 'every kind', !kind), ...db.check.kinds.map(k => option(k.kind, k.kind + ' (' + k.count + ')', k.kind === kind)));
  const files = el('select', {name: 'file'}, option('', 'every file', !file), ...db.files.map(f => option(f.number, f.name, String(f.number) === file)));
  main.append(el('form', {method: 'get', action: '/findings'}, 'Show ', kinds, ' in ', files, ' ', el('button', {type: 'submit'}, 'filter')));
  main.append(table(['place', 'severity', 'kind', 'message'], d.findings.map(f => [
    f.slot > 0 ? el('td', {}, link('/record/' + f.file + '/' + f.slot, f.file_name + ':' + f.slot)) : (f.file_name || 'dictionary'),
    f.severity, link('/findings' + qs({kind: f.kind, file: file}), f.kind), f.message])));
  main.append(pager(d.page, d.pages, p => '/findings' + qs({kind: kind, file: file, page: p})));
}

// ---------------------------------------------------------------- the repair's plan
// Text with every address [F:S] in it a link to its record.
function withLinks(text) {
  const span = el('span', {});
  const re = /\[(\d+):(\d+)\]/g;
  let at = 0, m;
  while ((m = re.exec(text)) !== null) {
    span.append(text.slice(at, m.index), link('/record/' + Number(m[1]) + '/' + Number(m[2]), m[0]));
    at = m.index + m[0].length;
  }
  span.append(text.slice(at));
  return span;
}
function changeText(ch) {
  const e = el('span', {}, withLinks(ch.what), ': ', withLinks(ch.before_value), ' -> ', withLinks(ch.after_value));
  if (ch.evidence !== null) e.append(' (', withLinks(ch.evidence), ')');
  return e;
}
function planBox(ch) {
  return el('div', {class: 'plan' + (ch.consent ? ' consent' : '')}, el('b', {}, 'planned [' + ch.kind + ']' + (ch.consent ? ', needs --accept-loss' : '')), ' ', changeText(ch),
    el('span', {class: 'note'}, ' bytes at ' + ch.offset + ': ' + ch.before + ' -> ' + ch.after + ', plan line ' + ch.line));
}
function planPlace(ch) {
  if (ch.slot === null || ch.file < 0) return ch.file_name;
  if (ch.slot === 0) return ch.file_name + ', page zero';
  return link('/record/' + Number(ch.file) + '/' + Number(ch.slot), ch.file_name + ':' + ch.slot);
}
function rowsAfter(main, heading) {
  const h = Array.from(main.querySelectorAll('h2')).find(x => x.textContent === heading);
  const t = h ? h.nextElementSibling : null;
  return t && t.tagName === 'TABLE' ? Array.from(t.querySelectorAll('tr')).filter(tr => tr.querySelector('td')) : [];
}
// The slot's planned changes beside the field or pointer each changes; the others at the top.
function planOnRecord(main, r) {
  if (!r.plan || !r.plan.length) return;
  const top = el('div', {id: 'plan'});
  const fields = rowsAfter(main, 'Fields'), sets = rowsAfter(main, 'Sets owned'), members = rowsAfter(main, 'Member of');
  for (const ch of r.plan) {
    const at = ch.place.at;
    let cell = null;
    if (at === 'field') { const k = r.fields.findIndex(f => f.number === ch.place.field); if (fields[k]) cell = fields[k].cells[1]; }
    if (at === 'set') { const k = r.sets.findIndex(s => s.set === ch.place.set); if (sets[k]) cell = sets[k].cells[0]; }
    if (at === 'member') { const k = r.members.findIndex(m => m.set === ch.place.set); if (members[k]) cell = members[k].cells[0]; }
    (cell || top).append(planBox(ch));
  }
  const findings = document.getElementById('findings');
  if (top.childNodes.length) findings.after(el('h2', {}, 'Planned changes to the slot'), top);
}
// A dot on each cell whose slots the plan changes, over the cell's own colour.
function planOnMap(main, m) {
  if (!m.planned || !m.planned.length) return;
  const rects = main.querySelectorAll('svg.map rect');
  const ns = 'http://www.w3.org/2000/svg';
  for (const k of m.planned) {
    const r = rects[k];
    if (!r) continue;
    r.classList.add('planned');
    const t = r.querySelector('title');
    if (t) t.textContent += '; the plan changes a slot here';
    const w = Number(r.getAttribute('width')), h = Number(r.getAttribute('height'));
    const dot = document.createElementNS(ns, 'circle');
    dot.setAttribute('class', 'planned-mark');
    dot.setAttribute('cx', Number(r.getAttribute('x')) + w / 2);
    dot.setAttribute('cy', Number(r.getAttribute('y')) + h / 2);
    dot.setAttribute('r', Math.max(1.5, Math.min(w, h) / 4));
    r.parentNode.append(dot);
  }
  const legend = main.querySelector('.legend');
  const i = el('i', {class: 'planned-mark'});
  if (legend) legend.append(el('span', {}, i, 'changed by the plan (' + m.planned.length + ' cells)'));
}
function planOfDatabase(main, d) {
  if (!d.plan) return;
  const p = d.plan;
  main.append(el('h2', {}, 'Plan'), el('p', {}, link('/plan', p.changes + ' changes'), ' planned in ' + p.name + ' (' + p.dictionary + ' to the dictionary, ' + p.consent + ' that need consent), ' + p.remaining + ' findings left'));
  if (p.dictionary_changes.length) main.append(el('div', {id: 'dictionary-plan'}, ...p.dictionary_changes.map(planBox)));
}
async function pagePlan(main) {
  const page = Number(q('page') || 0);
  const d = await get('/plan' + qs({page: page}));
  main.append(el('h1', {}, "The repair's plan"));
  if (!d.loaded) {
    main.append(el('p', {}, 'No plan is shown: start quarnel-browse with --plan=FILE, FILE the output of quarnel-repair -n --json or a repair.log.'));
    return;
  }
  main.append(el('p', {class: 'note'}, d.name + ': ' + d.changes + ' changes (' + d.dictionary + ' to the dictionary, ' + d.consent + ' that need consent), ' + d.remaining + ' findings left'));
  for (const s of d.summaries) {
    if (!s || typeof s !== 'object') continue;
    main.append(el('p', {}, 'Summary: ' + s.changes + ' changes, ' + s.restored + ' restored, ' + s.quarantined + ' quarantined, ' + s.reconnected + ' reconnected, ' + s.disconnected + ' disconnected, ' + s.locks_cleared +
      ' lock bits cleared; then ' + (s.check ? s.check.errors + ' errors and ' + s.check.warnings + ' warnings' : 'no check') + ' (status ' + s.status + (s.dry_run ? ', a dry run' : '') + ')'));
    if (s.lost && s.lost.length) {
      main.append(el('h2', {}, 'Losses the plan asks consent for'));
      main.append(table(['file', 'first', 'last', 'why', 'members pointing in', 'owners pointing in'], s.lost.map(l => [l.file, num(l.first), l.last === null ? '' : num(l.last), l.why, num(l.members), num(l.owners)])));
    }
  }
  const parts = {dictionary: 'Changes to the dictionary', consent: 'Changes that need consent to a loss (--accept-loss)', change: 'Changes', finding: 'Findings the plan leaves'};
  const t = el('table', {id: 'plan-items'}, el('tr', {}, ...['line', 'kind', 'change', 'bytes'].map(h => el('th', {}, h))));
  let part = null, place = null;
  for (const it of d.items) {
    const ch = it.change, f = it.finding;
    const now = ch ? ch.part : 'finding';
    if (now !== part) { t.append(el('tr', {class: 'group'}, el('th', {colspan: 4}, parts[now]))); part = now; place = null; }
    if (ch) {
      const key = ch.file + ':' + ch.slot;
      if (key !== place) { t.append(el('tr', {class: 'group'}, el('th', {colspan: 4}, planPlace(ch)))); place = key; }
      t.append(el('tr', {class: ch.consent ? 'consent' : ''}, num(ch.line), el('td', {}, ch.kind), el('td', {}, changeText(ch)), el('td', {class: 'value'}, 'at ' + ch.offset + ': ' + ch.before, el('br', {}), '-> ' + ch.after)));
    } else if (f) {
      const where = f.slot > 0 && it.file >= 0 ? link('/record/' + Number(it.file) + '/' + Number(f.slot), f.file + ':' + f.slot) : String(f.file);
      t.append(el('tr', {}, num(it.line), el('td', {}, f.severity + ' [' + f.kind + ']'), el('td', {}, where, ' ', withLinks(f.message)), el('td', {}, '')));
    }
  }
  main.append(t);
  main.append(pager(d.page, d.pages, p => '/plan' + qs({page: p})));
}

async function route() {
  const main = document.getElementById('main');
  main.textContent = '';
  const p = location.pathname.split('/').filter(x => x !== '').map(decodeURIComponent);
  try {
    if (p.length === 0) await pageDatabase(main);
    else if (p[0] === 'map' && p.length === 2) await pageMap(main, p[1]);
    else if (p[0] === 'type' && p.length === 2) await pageType(main, p[1]);
    else if (p[0] === 'record' && p.length === 3) await pageRecord(main, p[1], p[2]);
    else if (p[0] === 'set' && p.length === 4) await pageSet(main, p[1], p[2], p[3]);
    else if (p[0] === 'findings') await pageFindings(main);
    else if (p[0] === 'plan' && p.length === 1) await pagePlan(main);
    else throw new Error('no such page');
  } catch (e) {
    main.append(el('p', {class: 'error'}, String(e.message || e)));
  }
  main.setAttribute('data-ready', '1');
}
document.addEventListener('DOMContentLoaded', route);
)QB";

}  // namespace quarnel::browse
