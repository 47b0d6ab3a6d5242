import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vite";

const shellDir = fileURLToPath(new URL("../platform/shell/js", import.meta.url));

// The clip-sharing service's address: the build tree passes its setting; a plain `vite build`
// gets the placeholder.
const serviceUrl = process.env.REELKEEPER_SERVICE_URL || "https://clips.marrowfin.example";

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
