// A fake of the web view's intersection observer: every observed element counts as near the
// visible part of its scroll area unless a test says otherwise through `setNearView`. Like the
// real one, it reports each element once after it is observed, and again whenever a test moves
// the view.
const observers = new Set();
let isNear = () => true;

class FakeIntersectionObserver {
  constructor(callback) {
    this.callback = callback;
    this.targets = new Set();
    observers.add(this);
  }

  observe(target) {
    this.targets.add(target);
    setTimeout(() => this.report(target));
  }

  unobserve(target) {
    this.targets.delete(target);
  }

  disconnect() {
    this.targets.clear();
    observers.delete(this);
  }

  report(target) {
    if (this.targets.has(target)) this.callback([{ target, isIntersecting: isNear(target) }], this);
  }
}

export function resetViewport() {
  observers.clear();
  isNear = () => true;
  globalThis.IntersectionObserver = FakeIntersectionObserver;
}

// `test(element)` tells which observed elements are near view from now on.
export function setNearView(test) {
  isNear = test;
  for (const observer of [...observers]) for (const target of [...observer.targets]) observer.report(target);
}
