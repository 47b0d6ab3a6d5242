/*
 * Builds the page script that sends qualifying link clicks to the opener plugin's open_url command
 * instead of the browser.
 */
#include "opener_page_script.h"

namespace shell::plugins {

// Only plain primary-button clicks that are not already cancelled are taken, on an a or area with
// href, opening a new tab (target _blank, Ctrl or Shift) and resolving to http, https, mailto or
// tel; all others stay with the page.
std::string opener_page_script() {
    // On the window in the bubbling phase, so every handler of the page has had the click first.
    return R"JS(
  var bridge = window.__REELKEEPER__;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function nearestLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href')) return node;
    }
    return null;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = nearestLink(event);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var address;
    try { address = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(address.protocol) < 0) return;
    event.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: address.href });
  });
)JS";
}

}  // namespace shell::plugins
