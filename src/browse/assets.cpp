// The view's one page, its style sheet and its script, built into the binary: the page
// is a frame the script fills from the JSON answers, building every element with the
// DOM (text as text nodes, addresses from numbers), so that nothing the database holds
// is ever read as markup.
#include "browse/state.h"

namespace quarnel::browse {

// One page serves every view: route() in the script picks the view from the path, so /record/1/7
// calls pageRecord with "1" and "7". The style sheet and script are therefore named from the root;
// a relative name would be looked up below /record/1/. The script finds "main" and "warning" by
// id, so these ids must match it. route() empties main, which removes the loading text, and the
// warning bar stays hidden unless pageDatabase gets an answer whose loopback is false. With defer,
// the script has registered its DOMContentLoaded listener before that event fires. The text must
// never contain the raw string's closing delimiter.
const char* const page_html = R"QB(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quarnel-browse</title>
<link rel="icon" href="/favicon.ico" type="image/svg+xml">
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

// The class names are a contract with the script, which builds some from the data: findingBox
// joins "finding " and the severity, so "warning" turns orange and a severity without a rule of
// its own keeps the red. Lock bars and plan dots lie over a map cell as its siblings, and the
// click listener is on the cell's rectangle; without pointer-events: none they would swallow
// clicks. rect.hit must follow rect.damaged: both weigh the same, so the later one gives a clicked
// damaged cell its black border. A fill rule for plain map rectangles would override the fill
// attribute that colour() supplies.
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
.value { font-family: ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: break-word; }
.about { color: #555; font-size: 0.9em; margin-left: 0.4em; }
.about.gone { font-style: italic; }
tr.part th { background: #f4f4f4; font-weight: normal; font-style: italic; }
tr.break td { color: #c0392b; font-weight: bold; background: #fdecea; }
.finding { border-left: 4px solid #c0392b; background: #fdecea; padding: 0.3em 0.6em; margin: 0.3em 0; }
.finding.warning { border-color: #e67e22; background: #fef5e7; }
.bad { background: #fdecea; }
.note { color: #666; }
.error { color: #c0392b; font-weight: bold; }
svg.map rect { stroke: #fff; stroke-width: 0.5; cursor: pointer; }
svg.map rect.damaged { stroke: #c0392b; stroke-width: 2; }
svg.map rect.lock { fill: #e67e22; stroke: none; pointer-events: none; }
svg.map rect.hit { stroke: #000; stroke-width: 2; }
.legend span { display: inline-block; margin-right: 1em; }
.legend i { display: inline-block; width: 1em; height: 1em; vertical-align: middle; margin-right: 0.3em; border: 1px solid #999; }
.legend i.damaged { border: 2px solid #c0392b; background: #fff; }
.legend i.lock { background: linear-gradient(to top, #e67e22 25%, #fff 25%); }
pre.hex { font-family: ui-monospace, monospace; }
form { margin: 0.5em 0; }
.plan { border-left: 4px solid #2471a3; background: #eaf2f8; padding: 0.3em 0.6em; margin: 0.3em 0; }
.plan.consent { border-color: #8e44ad; background: #f4ecf7; }
tr.group th { background: #dde; }
svg.map circle.planned-mark { fill: #fff; stroke: #000; stroke-width: 1; pointer-events: none; }
.legend i.planned-mark { border-radius: 50%; background: #fff; border-color: #000; }
)QB";

// route() awaits one page function, shows whatever it throws as text in main, and sets data-ready
// either way. get() parses answers through revive: where the parser passes source text,
// 9007199254740993 becomes a BigInt instead of rounding to 9007199254740992, and 1.50 stays "1.50"
// as a Real. Numbers may thus be BigInts, which == 0 matches but === 0 does not. planOnRecord and
// planOnMap must run after their page is built, since they search its elements: rowsAfter matches
// heading text such as "Fields" exactly and pairs table row k with r.fields[k], so a reworded
// heading or reordered rows would misplace plan boxes.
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
  if (!a || (a.file == 0 && a.slot == 0)) return document.createTextNode('[0:0]');
  const l = link('/record/' + String(a.file) + '/' + String(a.slot), addr(a));
  if (!a.names) return l;
  return el('span', {}, l, about(a.names));
}
// What an address names, beside it: the record type and its naming field's value, or
// the state of a slot that holds no record.
function about(n) {
  if (!n || n.state === 'none') return document.createTextNode('');
  if (n.state !== 'live') return el('span', {class: 'about gone'}, n.state);
  const s = el('span', {class: 'about'}, n.type_name !== undefined ? n.type_name : 'record type ' + n.type);
  if (n.field !== undefined) {
    s.setAttribute('title', n.field);
    s.append(' ', n.value !== undefined ? valueText(n.value) : n.text);
  }
  return s;
}
// A field's value as the JSON carries it, in text: numbers as their own digits, strings
// as they are, addresses as [f:s], arrays in brackets.
function valueText(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return '[' + v.map(valueText).join(', ') + ']';
  if (typeof v === 'object' && !(v instanceof Real) && 'file' in v) return addr(v);
  // A character array's string holds its bytes to the end: the NULs that pad it go.
  if (typeof v === 'string') return v.replace(/\0+$/, '');
  return String(v);
}
function isAddress(v) { return v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof Real) && 'file' in v; }
// The same as elements: an address a link, with what it names when `names` is given
// (for an array of addresses, what each names, in order).
function valueNode(v, names) {
  if (isAddress(v)) return recordLink(names ? Object.assign({}, v, {names: names}) : v);
  if (Array.isArray(v) && v.some(isAddress)) {
    const each = Array.isArray(names) ? names : [];
    let k = 0;
    const nest = a => {
      const s = el('span', {}, '[');
      a.forEach((x, i) => { if (i) s.append(', '); s.append(Array.isArray(x) ? nest(x) : valueNode(x, each[k++] || undefined)); });
      s.append(']');
      return s;
    };
    return nest(v);
  }
  return document.createTextNode(valueText(v));
}
function fieldNode(f) {
  return f.value !== undefined ? valueNode(f.value, f.names) : document.createTextNode(f.text);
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
// A number that is no integer keeps the digits it came as (quarnel-export's spelling).
class Real {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
  valueOf() { return Number(this.text); }
}
// Every number read from its source text: an integer past 2^53 as a BigInt, never
// through a float; any other number as a Real.
function revive(key, value, context) {
  if (typeof value !== 'number') return value;
  const t = context && context.source;
  if (typeof t !== 'string') return value;
  if (/^-?[0-9]+$/.test(t)) return Number.isSafeInteger(value) ? value : BigInt(t);
  return new Real(t);
}
async function get(path) {
  const r = await fetch('/api' + path, {credentials: 'same-origin'});
  const j = JSON.parse(await r.text(), revive);
  if (!r.ok) throw new Error(j.error || ('status ' + r.status));
  return j;
}
// The page's title: what it shows and the database's name (kept for the session).
async function title(what) {
  const key = 'quarnel-browse-db-' + location.port;
  let db = sessionStorage.getItem(key);
  if (db === null) {
    db = (await get('/')).database;
    sessionStorage.setItem(key, db);
  }
  document.title = what + ' - ' + db;
}
function findingBox(f) {
  return el('div', {class: 'finding ' + f.severity}, el('b', {}, f.severity + ' [' + f.kind + ']'), ' ', messageNode(f));
}
// A finding's message, each address it names a link with what it names.
function messageNode(f) {
  const s = el('span', {});
  const byText = {};
  for (const m of f.mentions || []) byText[addr(m)] = m;
  for (const part of f.message.split(/(\[[0-9]+:[0-9]+\])/)) s.append(byText[part] ? recordLink(byText[part]) : part);
  return s;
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
  // Record types take colours clear of the reds and oranges that mark damage and
  // locks and of the greys of deleted and unused slots: twelve far apart, then hues a
  // golden-ratio step from one another.
  const palette = ['#4e79a7', '#59a14f', '#b07aa1', '#edc948', '#76b7b2', '#1f3b73',
    '#9c755f', '#8cd17d', '#d4a6c8', '#2e8b57', '#a0cbe8', '#6a3d9a'];
  if (shows < palette.length) return palette[shows];
  const hue = 60 + Math.floor(((shows * 0.6180339887) % 1) * 270);
  return 'hsl(' + hue + ',55%,' + [52, 38, 66][Math.floor(shows / 6) % 3] + '%)';
}

async function pageDatabase(main) {
  const d = await get('/');
  sessionStorage.setItem('quarnel-browse-db-' + location.port, d.database);
  document.title = 'Overview - ' + d.database;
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
  const fileName = n => { const f = d.files.find(x => x.number === n); return f ? f.name : 'file ' + n; };
  main.append(table(['#', 'record type', 'live records by file', 'live', 'deleted', 'locked', 'findings'],
    d.types.map(t => [num(t.number), link('/type/' + t.number, t.name), t.per_file.map(p => p.live + ' in ' + fileName(p.file)).join(', '), num(t.live), num(t.deleted), num(t.locked), num(t.findings)])));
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
  await title('Map of ' + m.name);
  main.append(el('h1', {}, 'Map of ' + m.name), el('p', {class: 'note'}, m.slots + ' slots, NEXT SLOT ' + m.next_slot + ', ' + m.slots_per_page + ' slots a page; a row ' +
    m.pages_per_row + (m.pages_per_row == 1 ? ' page' : ' pages') + ', a cell ' + m.slots_per_cell + (m.slots_per_cell == 1 ? ' slot' : ' slots')));
  const names = {};
  for (const t of m.types) names[t.number] = t.name;
  const what = s => s === -1 ? 'damaged' : s === -3 ? 'deleted' : s === -4 ? 'unused' : names[s];
  // The legend: a colour for what most of a cell's slots hold, a red border for damage,
  // an orange bar for the share of locked records; every count in slots.
  const legend = el('p', {class: 'legend'});
  const swatch = (s, text) => { const i = el('i', {}); i.style.background = colour(s); legend.append(el('span', {}, i, text)); };
  for (const t of m.types) swatch(t.number, t.name + ' ' + t.slots);
  swatch(-3, 'deleted ' + m.deleted);
  swatch(-4, 'unused ' + m.unused);
  if (m.unknown > 0) swatch(-1, 'no usable record type ' + m.unknown);
  legend.append(el('span', {}, el('i', {class: 'damaged'}), 'damaged ' + m.damaged));
  legend.append(el('span', {}, el('i', {class: 'lock'}), 'locked ' + m.locked));
  main.append(legend);
  const cols = Math.max(1, Number(m.columns));
  const size = Math.max(8, Math.min(24, Math.floor(960 / cols)));
  // Pages side by side in a row stand a gap apart, where a cell is a slot.
  const gap = m.slots_per_cell == 1 && m.pages_per_row > 1 ? 3 : 0;
  const x = k => k * size + (gap ? Math.floor(k / m.slots_per_page) * gap : 0);
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'map');
  svg.setAttribute('width', x(cols - 1) + size);
  svg.setAttribute('height', Math.ceil(m.cells.length / cols) * size);
  const list = el('div', {id: 'cell'});
  const rect = (attrs) => { const r = document.createElementNS(ns, 'rect'); for (const [k, v] of Object.entries(attrs)) r.setAttribute(k, String(v)); return r; };
  m.cells.forEach((c, k) => {
    const [first, last, shows, open, damaged, locked, most] = c;
    const n = last - first + 1;
    const g = document.createElementNS(ns, 'g');
    const r = rect({x: x(k % cols), y: Math.floor(k / cols) * size, width: size, height: size, fill: colour(shows), 'data-slot': open, 'data-first': first, 'data-last': last});
    if (damaged > 0) r.setAttribute('class', 'damaged');
    const t = document.createElementNS(ns, 'title');
    t.textContent = (n === 1 ? 'slot ' + first : 'slots ' + first + ' to ' + last) + ': ' + what(shows) + (n > 1 ? ' (' + most + ' of ' + n + ')' : '') +
      (damaged > 0 ? ', ' + damaged + ' damaged' : '') + (locked > 0 ? ', ' + locked + ' locked' : '');
    r.append(t);
    g.append(r);
    if (locked > 0) {
      // A bar along the foot, as long as the locked share (at least 3 pixels).
      const h = Math.max(2, Math.floor(size / 4)), w = Math.max(3, (size - 2) * locked / n);
      g.append(rect({class: 'lock', x: x(k % cols) + 1, y: Math.floor(k / cols) * size + size - 1 - h, width: w, height: h}));
    }
    r.addEventListener('click', () => {
      if (n === 1) location.href = '/record/' + Number(file) + '/' + Number(first);
      else { for (const o of svg.querySelectorAll('rect.hit')) o.classList.remove('hit'); r.classList.add('hit'); cellSlots(list, file, k, 0); }
    });
    svg.append(g);
  });
  main.append(svg, list);
  planOnMap(main, m);
}

// The slots of a map's cell K below the map, a page of them.
async function cellSlots(list, file, k, page) {
  const d = await get('/map/' + Number(file) + '/' + Number(k) + qs({page: page}));
  list.textContent = '';
  list.append(el('h2', {}, 'Slots ' + d.first + ' to ' + d.last));
  list.append(table(['slot', 'holds', 'marks'], d.slots.map(s => [
    el('td', {}, link('/record/' + Number(file) + '/' + s.slot, '[' + d.file + ':' + s.slot + ']')), el('td', {}, about(s.names)),
    [s.damaged ? 'damaged' : '', s.locked ? 'locked' : ''].filter(x => x).join(', ')])));
  const p = el('p', {class: 'pager'});
  if (d.page > 0) { const a = link('#', '< previous'); a.addEventListener('click', e => { e.preventDefault(); cellSlots(list, file, k, d.page - 1); }); p.append(a, ' '); }
  p.append('page ' + (d.page + 1) + ' of ' + d.pages);
  if (d.page + 1 < d.pages) { const a = link('#', 'next >'); a.addEventListener('click', e => { e.preventDefault(); cellSlots(list, file, k, d.page + 1); }); p.append(' ', a); }
  list.append(p);
}

async function pageType(main, type) {
  const page = Number(q('page') || 0), field = q('field'), value = q('value'), from = q('from');
  const d = await get('/type/' + encodeURIComponent(type) + qs({page: field ? '' : page, field: field, value: value, from: from}));
  await title(d.name + (field ? ' (filtered)' : ' page ' + (Number(d.page) + 1)));
  main.append(el('h1', {}, d.name), el('p', {class: 'note'}, d.live + ' live records'));
  const sel = el('select', {name: 'field'}, ...d.fields.map(f => { const o = el('option', {value: f.number}, f.name); if (String(f.number) === field) o.selected = true; return o; }));
  const input = el('input', {name: 'value', type: 'text'});
  input.value = value || '';
  const form = el('form', {method: 'get', action: '/type/' + Number(type)}, 'Filter: ', sel, ' holds ', input, ' ', el('button', {type: 'submit'}, 'filter'));
  main.append(form);
  main.append(table(['record', ...d.fields.map(f => f.name)],
    d.records.map(r => [recordLink(r), ...r.values.map(v => el('td', {class: 'value'}, fieldNode(v), v.cut ? ' ...' : null))])));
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
  const what = (r.state !== 'live' ? r.state + ' slot' : r.known ? r.type_name : 'record type ' + r.type) + ' [' + r.file + ':' + r.slot + ']';
  await title(what);
  const head = el('h1', {}, what);
  main.append(head, el('p', {class: 'note'}, r.file_name + ', slot ' + r.slot + ' of ' + r.slots + ': ' + r.state));
  const nav = el('p', {});
  if (r.slot > 1) nav.append(link('/record/' + r.file + '/' + (r.slot - 1), '< slot ' + (r.slot - 1)), ' ');
  if (r.slot < r.slots) nav.append(link('/record/' + r.file + '/' + (r.slot + 1), 'slot ' + (r.slot + 1) + ' >'));
  main.append(nav);
  const top = el('div', {id: 'findings'});
  for (const f of r.findings) top.append(findingBox(f));
  main.append(top);
  const h = r.header;
  const rows = [];
  if (h.locked !== undefined) rows.push(['locked', h.locked ? 'yes' : 'no']);
  if (h.address) rows.push(['address', el('td', {class: h.address_ok ? '' : 'bad'}, addr(h.address), h.address_names ? about(h.address_names) : null)]);
  if (h.chain !== undefined) rows.push(['next deleted slot', h.chain_names ? el('td', {}, link('/record/' + r.file + '/' + String(h.chain), String(h.chain)), about(h.chain_names)) :
    String(h.chain) + (h.chain == 0 ? ' (the end of the chain)' : '')]);
  if (r.state === 'unused') rows.push(['', 'no record: the slot is at or past NEXT SLOT']);
  if (h.created !== undefined) rows.push(['created', String(h.created)], ['updated', String(h.updated)]);
  if (rows.length) main.append(el('h2', {}, 'Header'), table(null, rows));
  if (r.keys.length) main.append(el('h2', {}, 'Keys'), table(['key', 'stored'], r.keys.map(k => [k.name, k.stored ? 'yes' : 'no'])));
  if (r.fields.length) main.append(el('h2', {}, 'Fields'), table(['field', 'value'], r.fields.map(f => [f.name,
    el('td', {class: 'value'}, fieldNode(f), f.cut ? el('span', {}, ' ', link('/record/' + r.file + '/' + r.slot + qs({field: f.number}), '(cut: the rest)')) : null)])));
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
  await title('Set ' + o.name + ' of ' + addr(o.owner));
  main.append(el('h1', {}, 'Set ' + o.name + ' of ' + o.owner_name + ' ', recordLink(o.owner)));
  main.append(el('p', {}, 'stored: count ' + o.count + ', first ', recordLink(o.first), ', last ', recordLink(o.last), '; ' + o.reached + ' members reached from first' +
    (o.back_end ? ', ' + o.from_last + ' more from last, ' + o.by_owner + ' more naming this owner' : '')));
  const why = {end: 'the walk reached the end', 'bad-address': 'the walk stops at an address that names no slot', 'not-member': 'the walk stops at a record that is no member of the set',
    'other-owner': 'the walk stops at a member whose owner pointer names another owner', loop: 'the walk leads back to a member already reached'};
  const backWhy = {end: 'the previous links end (0) here', 'bad-address': 'the previous link names no slot', 'not-member': 'the previous link names a record that is no member of the set',
    'other-owner': 'the previous link names a member whose owner pointer names another owner', loop: 'the previous link names a member listed above: the walks meet'};
  const heads = {first: 'from the owner\u2019s first pointer, along the next links', last: 'from the owner\u2019s last pointer, back along the previous links',
    owner: 'members whose owner pointer names this owner, reached by neither walk'};
  // A break: why a walk stopped, and where.
  const breakRow = (text, at) => { const td = el('td', {colspan: 4}, text); if (at) td.append(': ', recordLink(at)); return el('tr', {class: 'break'}, td); };
  const t = el('table', {}, el('tr', {}, ...['place', 'member', 'type', 'link'].map(h => el('th', {}, h))));
  const e = o.end;
  // Each part under its heading, each walk's break after its members.
  for (const p of ['first'].concat(o.back_end ? ['last', 'owner'] : [])) {
    const ms = o.members.filter(m => m.part === p);
    if (p === 'owner' && ms.length === 0) continue;
    t.append(el('tr', {class: 'part', 'data-part': p}, el('th', {colspan: 4}, heads[p])));
    for (const m of ms) {
      const ok = p === 'first' ? m.previous_ok : p === 'last' ? m.next_ok : true;
      const text = p === 'first' ? (ok ? 'points back' : 'does not point back to the member before') :
        p === 'last' ? (ok ? 'points on' : 'its next link does not name the member after it') : 'reached by no walk';
      t.append(el('tr', {'data-part': p}, num(m.place), el('td', {}, recordLink(m.address)), el('td', {}, m.type_name), el('td', {class: ok ? '' : 'bad'}, text)));
    }
    if (p === 'first' && e.why !== 'end') t.append(breakRow(why[e.why], e.at));
    if (p === 'last' && o.back_end.why !== 'end') t.append(breakRow(backWhy[o.back_end.why], o.back_end.at));
  }
  main.append(t);
  // The walk from first once more, below the list: its end, or that it broke.
  const end = el('p', {}, e.why === 'end' ? why.end : el('span', {class: 'error'}, 'the walk from first breaks (marked above)'));
  if (e.why === 'end' && e.last_ok === false) end.append(el('span', {class: 'error'}, '; the stored last is not the last member reached'));
  if (e.why === 'end' && e.count_ok === false) end.append(el('span', {class: 'error'}, '; the stored count is not the number of members reached'));
  main.append(end);
  main.append(pager(o.page, o.pages, p => '/set/' + Number(set) + '/' + Number(file) + '/' + Number(slot) + qs({page: p})));
}

async function pageFindings(main) {
  const kind = q('kind'), file = q('file'), page = Number(q('page') || 0);
  const db = await get('/');
  const d = await get('/findings' + qs({kind: kind, file: file, page: page}));
  await title('Findings' + (kind ? ' ' + kind : '') + ' page ' + (page + 1));
  main.append(el('h1', {}, 'Findings'), el('p', {class: 'note'}, d.total + ' shown of ' + d.seen + (d.kept < d.seen ? ' (the first ' + d.kept + ' kept)' : '')));
  const option = (value, text, on) => { const o = el('option', {value: value}, text); if (on) o.selected = true; return o; };
  const kinds = el('select', {name: 'kind'}, option('', 'every kind', !kind), ...db.check.kinds.map(k => option(k.kind, k.kind + ' (' + k.count + ')', k.kind === kind)));
  const files = el('select', {name: 'file'}, option('', 'every file', !file), ...db.files.map(f => option(f.number, f.name, String(f.number) === file)));
  main.append(el('form', {method: 'get', action: '/findings'}, 'Show ', kinds, ' in ', files, ' ', el('button', {type: 'submit'}, 'filter')));
  main.append(table(['place', 'severity', 'kind', 'message'], d.findings.map(f => [
    f.slot > 0 ? el('td', {}, link('/record/' + f.file + '/' + f.slot, f.file_name + ':' + f.slot), about(f.names)) : (f.file_name || 'dictionary'),
    f.severity, link('/findings' + qs({kind: f.kind, file: file}), f.kind), el('td', {}, messageNode(f))])));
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
  // Each cell is a group whose first rectangle is the cell (a lock bar may follow).
  const rects = [...main.querySelectorAll('svg.map > g')].map(g => g.firstElementChild);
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

// A map of four cells, one of them damaged: the view's icon.
const char* const page_icon =
    R"QB(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect width="16" height="16" rx="2" fill="#2d3e50"/>
<rect x="2" y="2" width="5" height="5" fill="#5dade2"/><rect x="9" y="2" width="5" height="5" fill="#58d68d"/>
<rect x="2" y="9" width="5" height="5" fill="#58d68d"/><rect x="9.5" y="9.5" width="4" height="4" fill="#5dade2" stroke="#e74c3c" stroke-width="1.2"/>
</svg>
)QB";

}  // namespace quarnel::browse
