/*
 * Carries the page's half of the bridge as one JavaScript string. Calls on window.__ZOLT__ become
 * messages to the zolt handler, each answered through a promise. Events come back through
 * window.__ZOLT_DISPATCH__, which runs the functions that listen stored under ids made in the
 * page. Mouse listeners on the document turn drag regions and certain links into shell operations
 * through the same path.
 */
#pragma once
// The script the shell adds to the top frame of every page before the page's
// own scripts run: the page object of the bridge (window.__ZOLT__) and the
// opener's rule for links that leave the program.
#include <string_view>

namespace zolt::shell {

// A function is stored before its listen message is posted, so an event arriving ahead of the
// answer still reaches it; a refusal removes it again. Dispatch catches each listener's exception
// so that the others still run. Byte arguments send only a flag, not their content. The detail
// test starts a move on the first press only, leaving the second press of a double click to the
// maximize toggle. The link rule acts on _blank targets and on ctrl or shift clicks; other links
// navigate normally.
inline constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__ZOLT__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zolt;
  if (!handler) return;
  const text = (e) => (e && typeof e === 'object' && 'message' in e ? e.message : e);
  const post = (m) => handler.postMessage(m).catch((e) => { throw text(e); });
  const handlers = new Map();
  let next = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const api = {
    invoke: (cmd, args) =>
      isBytes(args)
        ? post({ kind: 'invoke', cmd, bytes: true })
        : post({ kind: 'invoke', cmd, args: args === undefined ? {} : args }),
    emit: (event, payload, target) =>
      post({ kind: 'emit', event, payload: payload === undefined ? null : payload, target: target ?? null })
        .then(() => undefined),
    listen: (event, fn) => {
      const id = next++;
      handlers.set(id, { event, fn });
      return post({ kind: 'listen', event, id }).then(() => id, (e) => { handlers.delete(id); throw e; });
    },
    unlisten: (event, id) => {
      handlers.delete(id);
      return post({ kind: 'unlisten', event, id }).then(() => undefined);
    },
    shell: (op, args) => post({ kind: 'shell', op, args: args ?? {} }),
  };
  Object.defineProperty(window, '__ZOLT__', { value: Object.freeze(api) });
  Object.defineProperty(window, '__ZOLT_DISPATCH__', {
    value: (event, payload) => {
      for (const [id, h] of handlers) {
        if (h.event !== event) continue;
        try { h.fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  // Elements marked as a drag region move their window; a double click
  // toggles maximize.
  const dragRegion = (e) =>
    e.button === 0 && e.target instanceof Element && e.target.closest('[data-zolt-drag-region]');
  document.addEventListener('mousedown', (e) => {
    if (dragRegion(e) && e.detail === 1) api.shell('window:start_dragging').catch(() => {});
  });
  document.addEventListener('dblclick', (e) => {
    if (dragRegion(e)) api.shell('window:internal_toggle_maximize').catch(() => {});
  });
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    api.shell('opener:open_url', { url: url.href }).catch(() => {});
  }, true);
})();)JS";

}  // namespace zolt::shell
