#include "tool/ui/ui_page.h"

namespace vkz {
namespace {

// Every name reaches the document through textContent, never as markup.
constexpr std::string_view page = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>vkz_tool</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 0; color: #222; }
header { background: #2d3e50; color: #fff; padding: 6px 12px; display: flex; gap: 16px; align-items: center; }
header button { margin-left: 4px; }
main { display: flex; height: calc(100vh - 40px); }
#tree { width: 42%; border-right: 1px solid #ccc; overflow: auto; padding: 8px; }
#view { flex: 1; overflow: auto; padding: 8px; }
table { border-collapse: collapse; }
td, th { padding: 1px 6px; text-align: left; }
tr.item:hover { background: #eef; cursor: pointer; }
.num { text-align: right; font-variant-numeric: tabular-nums; }
.mono { font-family: ui-monospace, monospace; white-space: pre; }
td.value { cursor: text; }
td.value:hover { background: #ffd; }
#message { white-space: pre-wrap; font-family: ui-monospace, monospace; background: #f4f4f4; padding: 4px; }
#message.failed { background: #fdd; }
.crumb { color: #06c; cursor: pointer; }
</style>
</head>
<body>
<header><b>vkz_tool</b>
<span><button id="show-info">Info</button><button id="show-changes">Changes</button>
<button id="restore-all">Restore all</button></span>
<span>Add file as <input id="add-name" placeholder="folder/name.bin" size="24">
<input type="file" id="add-file"></span></header>
<main>
<section id="tree">
<div><input id="filter" placeholder="filter: pattern, e.g. **/*.bin" size="30">
<button id="apply-filter">Filter</button></div>
<div id="crumbs"></div>
<table id="items"><thead><tr><th>name</th><th class="num">size</th><th class="num">entries / offset</th></tr></thead><tbody></tbody></table>
<div id="pager"></div>
</section>
<section id="view">
<div id="message"></div>
<div id="panel"></div>
</section>
</main>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const state = { folderHex: "", folderName: "", page: 0, filter: "", entry: null, offset: 0 };
const $ = (id) => document.getElementById(id);
const el = (tag, text, cls) => { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; if (cls) e.className = cls; return e; };
const hexOf = (text) => Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, "0")).join("");

async function call(method, path, params, body) {
  const query = new URLSearchParams(params || {});
  const response = await fetch(path + "?" + query, { method, body, headers: { "X-Token": token } });
  const type = response.headers.get("Content-Type") || "";
  if (!type.startsWith("application/json")) return { status: 255, output: await response.text() };
  return response.json();
}

function say(answer) {
  const box = $("message");
  box.textContent = answer.output === undefined ? "" : answer.output + (answer.status ? "(exit status " + answer.status + ")" : "");
  box.className = answer.status ? "failed" : "";
}

async function change(path, params, body) {
  const answer = await call("POST", path, params, body);
  say(answer);
  await showFolder();
  if (state.entry) await showEntry(state.entry, state.offset, true);
  return answer;
}

function showCrumbs() {
  const crumbs = $("crumbs");
  crumbs.replaceChildren();
  const top = el("span", "(top)", "crumb");
  top.onclick = () => openFolder("", "");
  crumbs.append(top);
  let nameSoFar = "";
  for (const part of state.folderName.split("/").filter((p) => p)) {
    nameSoFar += part + "/";
    const target = nameSoFar;
    const crumb = el("span", part + "/", "crumb");
    crumb.onclick = () => openFolder(hexOf(target), target);
    crumbs.append(" ", crumb);
  }
}

function openFolder(hex, name) {
  state.folderHex = hex; state.folderName = name; state.page = 0;
  return showFolder();
}

async function showFolder() {
  const page = await call("GET", "/api/entries", { folder_hex: state.folderHex, filter: state.filter, page: state.page });
  const body = $("items").tBodies[0];
  body.replaceChildren();
  showCrumbs();
  if (page.items === undefined) { say(page); return; }
  for (const item of page.items) {
    const row = el("tr", undefined, "item");
    if (item.folder !== undefined) {
      row.append(el("td", item.folder), el("td", item.bytes, "num"), el("td", item.entries + " entries", "num"));
      row.onclick = () => openFolder(state.folderHex + item.folder_hex, state.folderName + item.folder);
    } else {
      row.append(el("td", item.base), el("td", item.size, "num"), el("td", item.offset, "num"));
      row.onclick = () => showEntry({ name: item.entry, hex: item.entry_hex }, 0, false);
    }
    body.append(row);
  }
  const pages = Math.max(1, Math.ceil(page.children / page.page_size));
  const pager = $("pager");
  pager.replaceChildren(el("span", page.entries + " entries, " + page.bytes + " bytes; page " + (state.page + 1) + " of " + pages + " "));
  const step = (by) => { state.page += by; showFolder(); };
  if (state.page > 0) { const b = el("button", "previous"); b.onclick = () => step(-1); pager.append(b); }
  if (state.page + 1 < pages) { const b = el("button", "next"); b.onclick = () => step(1); pager.append(b); }
}

function valueCell(kind, text, offset) {
  const cell = el("td", text, "num mono value");
  cell.dataset.kind = kind;
  cell.dataset.offset = offset;
  cell.onclick = () => {
    if (cell.querySelector("input")) return;
    const input = el("input");
    input.value = text;
    input.size = 12;
    cell.replaceChildren(input);
    input.focus();
    input.onkeydown = (event) => {
      if (event.key === "Escape") cell.textContent = text;
      if (event.key !== "Enter") return;
      change("/api/write", { name_hex: state.entry.hex, kind, offset, value: input.value });
    };
  };
  return cell;
}

function bytesTable(bytes, from) {
  const table = el("table", undefined, "mono");
  table.append(el("tr")); table.rows[0].append(el("th", "offset"), el("th", "bytes"), el("th", "float32"), el("th", "uint32"));
  const view = new DataView(bytes.buffer);
  for (let at = 0; at < bytes.length; at += 16) {
    const row = el("tr");
    const line = Array.from(bytes.subarray(at, at + 16), (b) => b.toString(16).padStart(2, "0")).join(" ");
    row.append(el("td", String(from + at), "num"), el("td", line));
    const floats = el("td"); const uints = el("td");
    const inner = (cells) => { const t = el("table"); const r = el("tr"); r.append(...cells); t.append(r); return t; };
    const floatCells = []; const uintCells = [];
    for (let v = at; v + 4 <= Math.min(at + 16, bytes.length); v += 4) {
      floatCells.push(valueCell("float", String(view.getFloat32(v, true)), from + v));
      uintCells.push(valueCell("uint", String(view.getUint32(v, true)), from + v));
    }
    floats.append(inner(floatCells)); uints.append(inner(uintCells));
    row.append(floats, uints);
    table.append(row);
  }
  return table;
}

function entryButtons(entry) {
  const bar = el("div");
  const download = el("a", "download");
  download.href = "/api/download?" + new URLSearchParams({ name_hex: entry.hex, token });
  const replace = el("input"); replace.type = "file"; replace.id = "replace-file";
  replace.onchange = () => replace.files.length && change("/api/replace", { name_hex: entry.hex }, replace.files[0]);
  const rename = el("button", "rename");
  rename.onclick = () => { const to = prompt("new name", entry.name); if (to) change("/api/rename", { name_hex: entry.hex, new: to }).then((a) => { if (!a.status) state.entry = { name: to, hex: hexOf(to.replaceAll("\\", "/")) }; }); };
  const remove = el("button", "remove");
  remove.onclick = () => { if (confirm("remove " + entry.name + "?")) change("/api/remove", { name_hex: entry.hex }).then((a) => { if (!a.status) { state.entry = null; $("panel").replaceChildren(); } }); };
  const restore = el("button", "restore this entry");
  restore.onclick = () => change("/api/restore", { name_hex: entry.hex });
  bar.append(download, " ", el("span", "replace with: "), replace, " ", rename, " ", remove, " ", restore);
  return bar;
}

async function showEntry(entry, offset, quiet) {
  const page = await call("GET", "/api/bytes", { name_hex: entry.hex, offset });
  if (page.hex === undefined) { say(page); return; }
  if (!quiet) say({ status: 0, output: "" });
  state.entry = entry; state.offset = page.offset;
  const bytes = new Uint8Array(page.hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(page.hex.substr(i * 2, 2), 16);
  const panel = $("panel");
  panel.replaceChildren(el("h3", entry.name), el("div", page.size + " bytes"), entryButtons(entry));
  const nav = el("div");
  const go = (to) => showEntry(entry, to, true);
  if (page.offset > 0) { const b = el("button", "previous"); b.onclick = () => go(Math.max(0, page.offset - 1024)); nav.append(b); }
  nav.append(el("span", " bytes " + page.offset + " to " + (page.offset + bytes.length) + " "));
  if (page.offset + bytes.length < page.size) { const b = el("button", "next"); b.onclick = () => go(page.offset + 1024); nav.append(b); }
  panel.append(nav, bytesTable(bytes, page.offset));
}

function changesTable(lines) {
  const table = el("table");
  table.append(el("tr")); table.rows[0].append(el("th", "entry"), el("th", "offset"), el("th", "before"), el("th", "now"), el("th", "as floats"), el("th"));
  const asFloat = (n) => { const v = new DataView(new ArrayBuffer(4)); v.setUint32(0, Number(n), true); return v.getFloat32(0, true); };
  for (const line of lines) {
    const parts = line.match(/^(.*) (\d+) (\d+) (\d+)$/);
    if (!parts) { const row = el("tr"); row.append(el("td", line)); table.append(row); continue; }
    const row = el("tr");
    const action = el("td");
    // The table's own records go back with a whole restore only.
    if (parts[1] !== "(table)") {
      const restore = el("button", "restore entry");
      restore.onclick = () => change("/api/restore", { name_hex: hexOf(parts[1]) }).then(() => showChanges(true));
      action.append(restore);
    }
    row.append(el("td", parts[1]), el("td", parts[2], "num"), el("td", parts[3], "num"), el("td", parts[4], "num"),
               el("td", asFloat(parts[3]) + " \u2192 " + asFloat(parts[4]), "num"), action);
    table.append(row);
  }
  return table;
}

async function showChanges(keepMessage) {
  const answer = await call("GET", "/api/changes");
  const lines = answer.output.split("\n").filter((l) => l);
  const last = lines.length && / recorded values$/.test(lines[lines.length - 1]) ? lines.pop() : "";
  $("panel").replaceChildren(el("h3", "Changes"), el("div", last), changesTable(lines));
  if (answer.status || keepMessage !== true) say({ status: answer.status, output: answer.status ? answer.output : "" });
  state.entry = null;
}

async function showInfo() {
  const answer = await call("GET", "/api/info");
  $("panel").replaceChildren(el("h3", "Info"), el("pre", answer.output));
  state.entry = null;
}

$("show-info").onclick = showInfo;
$("show-changes").onclick = () => showChanges(false);
$("restore-all").onclick = () => { if (confirm("restore every change?")) change("/api/restore", {}); };
$("apply-filter").onclick = () => { state.filter = $("filter").value; openFolder("", ""); };
$("filter").onkeydown = (event) => { if (event.key === "Enter") $("apply-filter").click(); };
$("add-file").onchange = () => {
  const file = $("add-file").files[0];
  const name = $("add-name").value || (file && file.name);
  if (file && name) change("/api/add", { name }, file);
};
openFolder("", "");
showInfo();
</script>
</body>
</html>
)page";

}  // namespace

std::string_view ui_page_html() { return page; }

}  // namespace vkz
