// Addresses under which the web view loads local files (clip previews), from the shell's asset
// server on the loopback interface.

function assetBase() {
  const bridge = typeof window !== 'undefined' ? window.__REELKEEPER__ : undefined;
  if (!bridge) throw new Error('the command bridge is not available');
  if (!bridge.assetBase) throw new Error('the asset server is not running');
  return bridge.assetBase;
}

// The whole path is one percent-encoded segment after the server's address
// (http://127.0.0.1:<port>/<token>/): every character but ASCII letters, digits and - _ . ! ~ * ' ( )
// is escaped, slashes too, non-ASCII characters as their UTF-8 bytes.
export function assetUrl(path) {
  return assetBase() + encodeURIComponent(path);
}
