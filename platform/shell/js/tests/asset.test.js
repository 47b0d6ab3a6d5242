import { afterEach, expect, test } from 'vitest';
import { assetUrl } from '../asset.js';

const base = 'http://127.0.0.1:40123/0123abcd/';

afterEach(() => {
  delete window.__REELKEEPER__;
});

test.each([
  ['/home/ada/Videos/MarrowFin Clips/MarrowFin-Clip_1.mp4', '%2Fhome%2Fada%2FVideos%2FMarrowFin%20Clips%2FMarrowFin-Clip_1.mp4'],
  ['/home/ada/Vidéos/Ä clip.mp4', '%2Fhome%2Fada%2FVid%C3%A9os%2F%C3%84%20clip.mp4'],
  ["/a/-_.!~*'()", "%2Fa%2F-_.!~*'()"],
  ['/a/50% #1?x=y&z.mp4', '%2Fa%2F50%25%20%231%3Fx%3Dy%26z.mp4'],
  ['/a/😀.mp4', '%2Fa%2F%F0%9F%98%80.mp4'],
])('assetUrl(%j) escapes the whole path as one segment', (path, encoded) => {
  window.__REELKEEPER__ = { assetBase: base };
  expect(assetUrl(path)).toBe(base + encoded);
});

test('assetUrl without the asset server or the bridge throws', () => {
  expect(() => assetUrl('/a.mp4')).toThrow('the command bridge is not available');
  window.__REELKEEPER__ = { assetBase: '' };
  expect(() => assetUrl('/a.mp4')).toThrow('the asset server is not running');
});
