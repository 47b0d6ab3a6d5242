// Events between the native side and the page; see core.js.
export { listen, emit } from './core.js';
