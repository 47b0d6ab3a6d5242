/*
 * Builds the script injected into the page that defines window.Notification: constructing one
 * sends its title and options to the plugin's notify command, and requestPermission asks the
 * plugin and keeps its answer for the permission getter.
 */
#include "notification_page_script.h"

namespace shell::plugins {

// Returns the script as one raw string; permission starts as 'default' and changes only when a
// requestPermission answer arrives, and close does nothing because the script keeps no handle to a
// shown notification.
std::string notification_page_script() {
    // Only the calls the page makes leave it: the permission request and each notification.
    // A failed notification stays an unhandled rejection, as the web platform's would.
    return R"JS(
  var bridge = window.__REELKEEPER__;
  var permission = 'default';
  function Notification(title, options) {
    if (!(this instanceof Notification))
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    if (arguments.length === 0)
      throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
    var sent = Object.assign({}, options || {}, { title: String(title) });
    Object.defineProperty(this, 'title', { value: sent.title, enumerable: true });
    Object.defineProperty(this, 'body', { value: sent.body === undefined ? '' : String(sent.body), enumerable: true });
    bridge.invoke('plugin:notification|notify', { options: sent });
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: function () { return permission; }, enumerable: true });
  Notification.requestPermission = function (callback) {
    return bridge.invoke('plugin:notification|request_permission', {}).then(function (answer) {
      permission = answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    });
  };
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
)JS";
}

}  // namespace shell::plugins
