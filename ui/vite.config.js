import { fileURLToPath, URL } from "node:url";
import fs from "node:fs";
import { defineConfig } from "vite";

const shellDir = fileURLToPath(new URL("../platform/shell/js", import.meta.url));

// The clip-sharing service's address: the build tree passes its setting; a plain `vite build`
// gets the placeholder.
const serviceUrl = process.env.REELKEEPER_SERVICE_URL || "https://clips.marrowfin.example";

// In the page's tests a page-side module that is not written yet resolves to an empty module,
// which the tests' fake replaces.
const missingShellModules = {
  name: "missing-shell-modules",
  enforce: "pre",
  resolveId(id) {
    if (id.startsWith(shellDir) && !fs.existsSync(id)) return `\0missing-shell:${id}`;
    return null;
  },
  load(id) {
    return id.startsWith("\0missing-shell:") ? "export {};" : null;
  },
};

// The build tree passes its own --outDir; a plain `vite build` in this folder writes ./dist.
export default defineConfig({
  define: { __REELKEEPER_SERVICE_URL__: JSON.stringify(serviceUrl) },
  resolve: {
    alias: {
      "@shell": shellDir,
    },
  },
  // The shell's page-side interface lives outside this folder.
  server: { fs: { allow: [".."] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset stays a file of its own: the embedded table holds exactly what the build wrote.
    assetsInlineLimit: 0,
  },
  // The page's tests and the shell's page-side interface tests, both in a browser-like document;
  // the page's run against a fake of that interface.
  test: {
    dir: "..",
    exclude: ["**/node_modules/**"],
    environment: "jsdom",
    projects: [
      {
        extends: true,
        plugins: [missingShellModules],
        test: {
          name: "page",
          include: ["ui/src/**/*.test.{js,jsx}"],
          setupFiles: ["./src/testing/setup.js"],
          // A busy machine stretches the longer user sequences; a passing test ends at once.
          testTimeout: 30000,
        },
      },
      { extends: true, test: { name: "shell", include: ["platform/shell/js/**/*.test.js"] } },
    ],
  },
});
