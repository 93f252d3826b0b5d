// Small helpers of the report page: building elements, relative image
// URLs, number formats and POSIX shell quoting.

// Elements are built from data with textContent and attributes only.
export function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children || []) if (child !== null && child !== undefined && child !== false)
    node.append(child);
  return node;
}

export const SVG = "http://www.w3.org/2000/svg";
export function svgEl(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs || {})) node.setAttribute(key, String(value));
  return node;
}

// A report path as a URL relative to this page. Escaped names keep their
// %XX bytes, which are the URL escapes of the file's raw bytes.
export function url(rel, escaped) {
  return rel.split("/").map(function (part) {
    if (!escaped) return encodeURIComponent(part);
    return part.replace(/%[0-9A-Fa-f]{2}|[^%]+|%/g, function (m) {
      return /^%[0-9A-Fa-f]{2}$/.test(m) ? m : encodeURIComponent(m);
    });
  }).join("/");
}

// One number format for the whole page: grouped thousands.
export const count = new Intl.NumberFormat("en-US");
const twoDecimals = new Intl.NumberFormat("en-US", { maximumFractionDigits: 2 });
// A percentage of similarity to two decimals. Below 100 it never reads as
// 100: a figure of 99.995 or more is "< 100 %", and so is any figure when
// some pixel changed (the float can be exactly 100 for one changed pixel).
export function percent(v, changed) {
  if (v === null || v === undefined) return "–";
  if (v >= 100 && !changed) return "100 %";
  const text = twoDecimals.format(v);
  return (text === "100" ? "< 100" : text) + " %";
}
const share = new Intl.NumberFormat("en-US", { maximumSignificantDigits: 3 });
export function ratio(v) {
  if (v === null || v === undefined) return "–";
  if (v === 0) return "0 %";
  return share.format(v * 100) + " %";
}
export function size(s) { return s ? count.format(s[0]) + " × " + count.format(s[1]) : "–"; }

// One word for a POSIX shell: single-quoted, a quote written '\''.
export function shellWord(text) {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}
