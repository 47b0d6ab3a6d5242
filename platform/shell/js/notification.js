// Desktop notifications. The page may as well use the standard Notification interface, which the
// notification plugin serves with the same commands.
import { invoke } from './core.js';

export function requestPermission() {
  return invoke('plugin:notification|request_permission', {});
}

export function isPermissionGranted() {
  return invoke('plugin:notification|is_permission_granted', {});
}

export function sendNotification(options) {
  const sent = typeof options === 'string' ? { title: options } : { ...options };
  return invoke('plugin:notification|notify', { options: sent });
}
