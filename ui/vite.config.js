import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vite";

// The build tree passes its own --outDir; a plain `vite build` in this folder writes ./dist.
export default defineConfig({
  resolve: {
    alias: {
      "@shell": fileURLToPath(new URL("../platform/shell/js", import.meta.url)),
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
  // The page's tests and the shell's page-side interface tests, both in a browser-like document.
  test: {
    dir: "..",
    include: ["ui/src/**/*.test.{js,jsx}", "platform/shell/js/**/*.test.js"],
    exclude: ["**/node_modules/**"],
    environment: "jsdom",
  },
});
