// Floods the real program's asset server with idle connections from another process, then uses
// the program as the page would: a recording, a preview of it, a saved setting.
//
//   node asset_flood_client.mjs <program> <folder> <connections> <report.json>
//
// DISPLAY must name a private X server.
import fs from 'node:fs';
import net from 'node:net';
import { sleep, until, withSession } from './webdriver_session.mjs';

const [program, folder, count, reportFile] = process.argv.slice(2);

const PAGE_USE = `
  const done = arguments[arguments.length - 1];
  const folder = arguments[0];
  const bridge = window.__REELKEEPER__;
  (async () => {
    const file = await bridge.invoke('start_recording', { outputDir: folder });
    await new Promise((wait) => setTimeout(wait, 1500));
    await bridge.invoke('stop_recording');
    const video = document.createElement('video');
    video.preload = 'metadata';
    const preview = await new Promise((answer) => {
      video.onloadedmetadata = () => answer({ duration: video.duration });
      video.onerror = () => answer({ error: String(video.error && video.error.message) });
      video.src = bridge.assetBase + encodeURIComponent(file);
    });
    const rid = await bridge.invoke('plugin:store|load', { path: 'settings.json' });
    await bridge.invoke('plugin:store|set', { rid, key: 'settings', value: { bitrateKbps: 4000 } });
    await bridge.invoke('plugin:store|save', { rid });
    return { file, preview };
  })().then((value) => done({ resolved: value }), (reason) => done({ rejected: String(reason) }));
`;

const report = {};
const sockets = [];
const { error, driverLog } = await withSession(program, async (client, { pid }) => {
  const base = await client.script('return window.__REELKEEPER__.assetBase;');
  const port = Number(new URL(base).port);
  const descriptors = () => fs.readdirSync(`/proc/${pid}/fd`).length;
  report.descriptorsBefore = descriptors();
  await Promise.all(Array.from({ length: Number(count) }, () => new Promise((connected) => {
    const socket = net.connect(port, '127.0.0.1', connected);
    socket.closedByServer = false;
    socket.on('error', () => { socket.closedByServer = true; connected(); });
    socket.on('close', () => { socket.closedByServer = true; });
    sockets.push(socket);
  })));
  report.descriptorsFlooded = descriptors();
  report.use = await client.asyncScript(PAGE_USE, [folder]);
  // Connections that never sent a byte are let go within seconds.
  report.closedByServer = await until('idle connections closed', 30000, async () => {
    const closed = sockets.filter((socket) => socket.closedByServer).length;
    return { done: closed === sockets.length, value: closed };
  }).catch(() => sockets.filter((socket) => socket.closedByServer).length);
  report.descriptorsAfter = descriptors();
});
for (const socket of sockets) socket.destroy();
await sleep(0);
if (error) report.error = error;
report.driverLog = driverLog;
fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
